'use strict';
// Several Workers, each loading the addon, make mixed calls while the main thread does too;
// half of them are terminated in the middle of their work. The rest and the main thread must
// keep giving the same answers, and the process must exit cleanly once all environments are
// torn down. Prints "ok" at the very end; any other ending is a failure.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker, isMainThread, parentPort, workerData, threadId } = require('node:worker_threads');

const WORKERS = 4;
const ROUNDS = 150;

// One round of mixed calls; returns a digest of their results so threads can be compared.
function round(velmora, dir, i) {
  const image = { rows: 48, cols: 64, type: 16, data: Buffer.alloc(48 * 64 * 3, i & 0xff) };
  const blurred = velmora.gaussianBlur(image, { width: 5, height: 5 }, 1.5);
  const small = velmora.resize(blurred, { width: 32, height: 24 });
  const grey = velmora.cvtColor(small, 6);
  const file = path.join(dir, `round-${i % 3}.png`);
  assert.equal(velmora.imwrite(file, grey), true);
  const back = velmora.imread(file, 0);
  // Errors are thrown often, so that a termination is likely to land while one is raised.
  for (let n = 0; n < 20; n++) {
    assert.throws(() => velmora.add(), { message: 'Add 函数尚未实现' });
    assert.throws(() => velmora.resize(null), TypeError);
  }
  assert.throws(() => velmora.gaussianBlur(image, { width: 4, height: 4 }, 0), /^Error: OpenCV 错误: /);
  velmora.getBuildInformation();
  return `${back.rows}x${back.cols}:${back.data.reduce((sum, value) => sum + value, 0)}`;
}

// Each thread works in a folder of its own inside the main thread's, which the main thread
// removes at the end: a terminated Worker cannot clean up after itself.
function work(velmora, scratch, rounds, onRound) {
  const dir = fs.mkdtempSync(path.join(scratch, `thread-${threadId}-`));
  for (let i = 0; i < rounds; i++) onRound(i, round(velmora, dir, i));
  fs.rmSync(dir, { recursive: true, force: true });
}

if (!isMainThread) {
  const velmora = require(workerData.addon);
  work(velmora, workerData.scratch, ROUNDS, (i, digest) => parentPort.postMessage({ i, digest }));
} else {
  const addon = process.argv[2];
  const velmora = require(addon);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-threads-'));
  process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
  const expected = [];
  work(velmora, scratch, ROUNDS, (_i, digest) => expected.push(digest));

  const workers = Array.from({ length: WORKERS }, (_, n) => {
    const worker = new Worker(__filename, { workerData: { addon, scratch } });
    const state = { worker, rounds: 0, doomed: n % 2 === 0, exit: null };
    worker.on('message', ({ i, digest }) => {
      assert.equal(digest, expected[i], `worker ${n}, round ${i}`);
      state.rounds++;
      // Terminated while it is still calling into the addon.
      if (state.doomed && state.rounds === 10) worker.terminate();
    });
    worker.on('error', (error) => {
      throw error;
    });
    state.exited = new Promise((resolve) => worker.on('exit', resolve));
    return state;
  });

  // The main thread keeps calling while the Workers run and die.
  const main = setInterval(() => work(velmora, scratch, 3, (i, digest) => assert.equal(digest, expected[i])), 1);

  Promise.all(workers.map((state) => state.exited)).then((codes) => {
    clearInterval(main);
    workers.forEach((state, n) => {
      if (state.doomed) assert.ok(state.rounds < ROUNDS, `worker ${n} was terminated before it finished`);
      else assert.equal(state.rounds, ROUNDS, `worker ${n} finished`);
      assert.equal(codes[n], state.doomed ? 1 : 0);
    });
    work(velmora, scratch, 5, (i, digest) => assert.equal(digest, expected[i]));
    process.on('exit', () => process.stdout.write('ok\n'));
  });
}
