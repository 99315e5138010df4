'use strict';
// `lanes` chains of `job(input)` for `ms` milliseconds, watched as an application sees them:
// jobs a second, the event loop's delay (ms) and the collector's mark-compacts a second.

const { PerformanceObserver, constants, monitorEventLoopDelay } = require('node:perf_hooks');

async function runLanes(job, input, lanes, ms) {
  let compacts = 0;
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) if (entry.detail?.kind === constants.NODE_PERFORMANCE_GC_MAJOR) compacts++;
  });
  observer.observe({ entryTypes: ['gc'] });
  const delay = monitorEventLoopDelay({ resolution: 1 });
  let jobs = 0;
  const deadline = Date.now() + ms;
  delay.enable();
  const begin = process.hrtime.bigint();
  await Promise.all(Array.from({ length: lanes }, async () => {
    while (Date.now() < deadline) {
      await job(input);
      jobs++;
    }
  }));
  const seconds = Number(process.hrtime.bigint() - begin) / 1e9;
  delay.disable();
  // Entries are delivered asynchronously: let the last ones arrive.
  await new Promise((resolve) => setTimeout(resolve, 20));
  observer.disconnect();
  return {
    jobs,
    jobsPerSecond: jobs / seconds,
    p50: delay.percentile(50) / 1e6,
    p99: delay.percentile(99) / 1e6,
    max: delay.max / 1e6,
    compactsPerSecond: compacts / seconds,
  };
}

module.exports = { runLanes };
