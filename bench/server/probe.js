'use strict';
// Preloaded into each server the server benchmark starts (node -r probe.js server.js), so
// that the servers run as their users run them: it watches the process's event loop and
// resident memory and answers the benchmark over the IPC channel. 'reset' starts a window,
// 'stats' ends it with the loop delay's p50, p99 and max in milliseconds, the largest
// resident size seen in it and the current one, in MB.

const { monitorEventLoopDelay } = require('node:perf_hooks');

const delay = monitorEventLoopDelay({ resolution: 1 });
delay.enable();
const rss = () => process.memoryUsage.rss() / 1048576;
let peak = rss();
setInterval(() => {
  peak = Math.max(peak, rss());
}, 10).unref();

process.on('message', (message) => {
  if (message === 'reset') {
    delay.reset();
    peak = rss();
    return process.send({ reset: true });
  }
  if (message === 'stats') {
    const ms = (ns) => ns / 1e6;
    process.send({ p50: ms(delay.percentile(50)), p99: ms(delay.percentile(99)), max: ms(delay.max), rss: Math.max(peak, rss()), now: rss() });
  }
});
