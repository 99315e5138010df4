'use strict';
// Speed and memory of the addon's functions. Prints one line per case: calls per second
// and how much the process's memory grew over about a second of calls (a steady value
// near zero means nothing is kept between calls).

const velmora = require('..');

// A 1920 x 1080 colour frame, the size most callers work with.
const frame = { rows: 1080, cols: 1920, type: 16, data: Buffer.alloc(1080 * 1920 * 3) };
for (let i = 0; i < frame.data.length; i++) frame.data[i] = (i * 7) & 0xff;

const cases = {
  'resize 1080p to itself (copy in + out)': () => velmora.resize(frame, { width: 1920, height: 1080 }, 0),
  'resize 1080p to 640x360': () => velmora.resize(frame, { width: 640, height: 360 }),
  'gaussianBlur 1080p 5x5': () => velmora.gaussianBlur(frame, { width: 5, height: 5 }, 0),
  'cvtColor 1080p BGR to grey': () => velmora.cvtColor(frame, 6),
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
  for (let i = 0; i < 20; i++) fn();
  global.gc?.();
  const before = process.memoryUsage();
  const deadline = process.hrtime.bigint() + BigInt(seconds * 1e9);
  let calls = 0;
  const start = process.hrtime.bigint();
  const batch = 10;
  while (process.hrtime.bigint() < deadline) {
    for (let i = 0; i < batch; i++) fn();
    calls += batch;
  }
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  global.gc?.();
  const after = process.memoryUsage();
  const grew = (key) => ((after[key] - before[key]) / 2 ** 20).toFixed(1);
  console.log(
    `${name.padEnd(40)} ${(calls / elapsed).toFixed(0).padStart(10)} calls/s` +
      `   rss ${grew('rss')} MiB, external ${grew('external')} MiB`,
  );
}

for (const [name, fn] of Object.entries(cases)) measure(name, fn);
