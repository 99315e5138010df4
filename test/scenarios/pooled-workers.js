'use strict';
// Workers make synchronous and Promise results, keep some, release or move some and drop
// the rest; half are terminated in the middle of their work, when their environments go
// with pooled Buffers still alive. The others' results must stay right, and the process
// must exit cleanly. Prints "ok" at the very end.

const assert = require('node:assert/strict');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');

const ROUNDS = 60;

function picture(seed) {
  return { rows: 480, cols: 640, type: 16, data: Buffer.alloc(640 * 480 * 3, seed) };
}

async function work(addon, report) {
  const velmora = require(addon);
  const promises = require('../../lib/binding').loadPromises(addon);
  const kept = [];
  for (let i = 0; i < ROUNDS; i++) {
    const seed = i & 0xff;
    const results = [velmora.gaussianBlur(picture(seed), { width: 1, height: 1 }, 0),
      await promises.gaussianBlur(picture(seed), { width: 1, height: 1 }, 0)];
    if (i % 4 === 0) kept.push([seed, results[0].data.subarray(1000)], [seed, results[1].data]);
    else if (i % 4 === 1) results.forEach(promises.release);
    else if (i % 4 === 2) await promises.cvtColor(promises.move(results[1]), 6);
    for (const [value, bytes] of kept) assert.ok(bytes.every((byte) => byte === value), `round ${i}`);
    report(i);
  }
}

if (!isMainThread) {
  work(workerData.addon, (i) => parentPort.postMessage(i));
} else {
  const addon = process.argv[2];
  const workers = Array.from({ length: 4 }, (_, n) => new Promise((resolve, reject) => {
    const worker = new Worker(__filename, { workerData: { addon } });
    worker.on('message', (i) => {
      if (n % 2 === 0 && i === ROUNDS / 2) worker.terminate();
    });
    worker.on('error', reject);
    worker.on('exit', resolve);
  }));
  work(addon, () => {})
    .then(() => Promise.all(workers))
    .then(() => process.on('exit', () => process.stdout.write('ok\n')));
}
