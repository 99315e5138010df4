'use strict';
// Call overhead and memory of the addon's functions. Prints one line per case:
// calls per second and how much the process's memory grew over the run.

const velmora = require('..');

const cases = {
  'getTickCount()': () => velmora.getTickCount(),
  'getNumThreads()': () => velmora.getNumThreads(),
  'placeholder add() throwing': () => {
    try {
      velmora.add();
    } catch {
      // expected
    }
  },
};

function measure(name, fn, seconds = 1) {
  for (let i = 0; i < 1000; i++) fn();
  global.gc?.();
  const before = process.memoryUsage();
  const deadline = process.hrtime.bigint() + BigInt(seconds * 1e9);
  let calls = 0;
  const start = process.hrtime.bigint();
  while (process.hrtime.bigint() < deadline) {
    for (let i = 0; i < 100; i++) fn();
    calls += 100;
  }
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  global.gc?.();
  const after = process.memoryUsage();
  const grew = (key) => ((after[key] - before[key]) / 2 ** 20).toFixed(1);
  console.log(
    `${name.padEnd(34)} ${(calls / elapsed).toFixed(0).padStart(10)} calls/s` +
      `   rss ${grew('rss')} MiB, external ${grew('external')} MiB`,
  );
}

for (const [name, fn] of Object.entries(cases)) measure(name, fn);
