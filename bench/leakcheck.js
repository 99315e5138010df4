#!/usr/bin/env node
'use strict';
// Leak check: every working function (with destinations, and Promise functions and chains
// awaited one at a time too), and every way a call can fail, called 100 000 times
// (`--calls N` to change) on a 640x480 BGR image, with the garbage collector run between
// rounds. Prints the growth of resident memory per 100 000 calls and fails above
// LIMIT_BYTES. A call that leaked even 48 bytes (the smallest block the allocator hands out
// for a matrix header or an error message) would grow the process by 4.8 MB per 100 000
// calls; what the allocator and V8 keep in reserve after warm-up stays well under 1 MB.
//   npm run leakcheck [-- --calls N] [-- --only text]   (the cases whose names hold it)

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const util = require('node:util');
const { ADDON } = require('../test/addon-path');

// OpenCV's warnings about each unreadable file would drown everything else.
process.env.OPENCV_LOG_LEVEL ??= 'ERROR';
const velmora = require(ADDON);
const promises = require('../lib/chain.js').withChain(require('../lib/binding').loadPromises(ADDON));

const LIMIT_BYTES = 4 * 2 ** 20;
const ROUNDS = 10;
const COLLECT_EVERY = 500;
const WARM_UP = 2000;
const MB = 2 ** 20;

// With glibc's default, freed blocks of images sizes stay in the heap for reuse, and the
// resident size swings by hundreds of MB with the timing of garbage collection. A fixed
// mmap threshold returns every block of 128 kB or more to the system when it is freed, so
// what remains resident is what is still allocated. The script runs itself again with it.
const TUNABLE = 'glibc.malloc.mmap_threshold=131072';
if (process.platform === 'linux' && !(process.env.GLIBC_TUNABLES || '').includes(TUNABLE)) {
  const { spawnSync } = require('node:child_process');
  const env = { ...process.env, GLIBC_TUNABLES: [process.env.GLIBC_TUNABLES, TUNABLE].filter(Boolean).join(':') };
  const child = spawnSync(process.execPath, [...process.execArgv, ...process.argv.slice(1)], { stdio: 'inherit', env });
  process.exit(child.status ?? 1);
}

if (typeof global.gc !== 'function') {
  console.error('run with node --expose-gc (npm run leakcheck does)');
  process.exit(2);
}

const { values } = util.parseArgs({ options: { calls: { type: 'string', default: '100000' }, only: { type: 'string' } } });
const CALLS = Number(values.calls);

const scratchRoot = fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir();
const dir = fs.mkdtempSync(path.join(scratchRoot, 'velmora-leakcheck-'));
const image = { rows: 480, cols: 640, type: 16, data: Buffer.alloc(480 * 640 * 3) };
for (let i = 0; i < image.data.length; i++) image.data[i] = (i * 7 + (i >> 11)) & 0xff;
const bmp = path.join(dir, 'image.bmp');
velmora.imwrite(bmp, image);
const threads = velmora.getNumThreads();
const sameShape = { rows: 480, cols: 640, type: 16, data: Buffer.alloc(480 * 640 * 3) };
const grey = { rows: 480, cols: 640, type: 0, data: Buffer.alloc(480 * 640) };
const throwingGetter = {
  get rows() {
    throw new Error('getter');
  },
};

function afterTurn(build) {
  try {
    build();
  } catch {
    // measured
  }
  return new Promise(setImmediate);
}

// [name, call]: the calls that succeed, then those that fail at each place a call can fail.
const CASES = [
  ['getBuildInformation', () => velmora.getBuildInformation()],
  ['getNumThreads', () => velmora.getNumThreads()],
  ['setNumThreads', () => velmora.setNumThreads(threads)],
  ['getTickCount', () => velmora.getTickCount()],
  ['getTickFrequency', () => velmora.getTickFrequency()],
  ['getVersionMajor', () => velmora.getVersionMajor()],
  ['getVersionMinor', () => velmora.getVersionMinor()],
  ['getVersionRevision', () => velmora.getVersionRevision()],
  ['gaussianBlur 3x3', () => velmora.gaussianBlur(image, { width: 3, height: 3 }, 0)],
  ['resize to 320x240', () => velmora.resize(image, { width: 320, height: 240 })],
  ['cvtColor BGR2GRAY', () => velmora.cvtColor(image, 6)],
  ['imread .bmp', () => velmora.imread(bmp)],
  ['imwrite .bmp', () => velmora.imwrite(bmp, image)],
  ['gaussianBlur 3x3 into a destination', () => velmora.gaussianBlur(image, { width: 3, height: 3 }, 0, 0, sameShape)],
  ['cvtColor BGR2GRAY into a destination', () => velmora.cvtColor(image, 6, grey)],
  ['promises.resize to 320x240', () => promises.resize(image, { width: 320, height: 240 })],
  ['promises.imencode .bmp', () => promises.imencode('.bmp', image)],
  ['argument check fails', () => velmora.gaussianBlur(image)],
  ['setNumThreads argument check fails', () => velmora.setNumThreads('4')],
  ['library refuses a kernel', () => velmora.gaussianBlur(image, { width: 4, height: 4 }, 0)],
  ['library refuses a size', () => velmora.resize(image, { width: 0, height: 0 })],
  ['library refuses a colour code', () => velmora.cvtColor(image, 9999)],
  ['converter refuses a non-object', () => velmora.cvtColor(null, 6)],
  ['converter meets a numeric string', () => velmora.resize({ rows: '480', cols: 640, type: 16 }, { width: 2, height: 2 })],
  ['converter meets a throwing getter', () => velmora.cvtColor(throwingGetter, 6)],
  ['imread of a missing file', () => velmora.imread(path.join(dir, 'missing.png'))],
  ['imwrite with no writer', () => velmora.imwrite(path.join(dir, 'image.unknown'), image)],
  ['placeholder', () => velmora.add()],
  ['promises argument check fails', () => promises.resize(null)],
  ['promises library refuses a kernel', () => promises.gaussianBlur(image, { width: 4, height: 4 }, 0)],
  ['chain blur, resize, encode .bmp', () => promises.chain(image).gaussianBlur({ width: 3, height: 3 }, 0).resize({ width: 320, height: 240 }).imencode('.bmp')],
  ['chain read, grey, to a matrix', () => promises.chain(bmp).imread().cvtColor(6).then((m) => m)],
  ['chain middle step refused', () => promises.chain(image).resize({ width: 0, height: 0 }).cvtColor(6).imencode('.bmp')],
  ['chain bytes that are no image', () => promises.chain(image.data.subarray(0, 64)).imdecode().resize({ width: 2, height: 2 }).then((m) => m)],
  // A chain's handles are freed by finalizers, which run once the event loop turns.
  ['chain step argument check throws', () => afterTurn(() => promises.chain(image).resize({ width: 2, height: 2 }).gaussianBlur())],
  ['chain built and never run', () => afterTurn(() => promises.chain(image).resize({ width: 2, height: 2 }).cvtColor(6))],
];

// Promise functions are awaited one call at a time, as the synchronous ones run.
async function callRepeatedly(call, count) {
  for (let i = 1; i <= count; i++) {
    try {
      const result = call();
      if (result instanceof Promise) await result;
    } catch {
      // The failing cases fail on purpose; only memory is measured here.
    }
    if (i % COLLECT_EVERY === 0) global.gc();
  }
}

function residentAfterCollection() {
  global.gc();
  global.gc();
  return process.memoryUsage.rss();
}

// Growth of resident memory per 100 000 calls, from the end of the first round (by then the
// allocator holds what this case needs) to the end of the last.
async function measure(call) {
  await callRepeatedly(call, WARM_UP);
  const perRound = Math.ceil(CALLS / ROUNDS);
  let first = 0;
  let last = 0;
  for (let round = 0; round < ROUNDS; round++) {
    await callRepeatedly(call, perRound);
    last = residentAfterCollection();
    if (round === 0) first = last;
  }
  return ((last - first) * 100000) / (perRound * (ROUNDS - 1));
}

async function main() {
  let failed = 0;
  console.log(`resident memory growth per 100 000 calls (limit ${LIMIT_BYTES / MB} MB), ${CALLS} calls each`);
  for (const [name, call] of CASES.filter(([name]) => values.only === undefined || name.includes(values.only))) {
    const started = process.hrtime.bigint();
    const growth = await measure(call);
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const over = growth > LIMIT_BYTES;
    if (over) failed++;
    console.log(`${over ? 'FAIL' : 'ok  '} ${name.padEnd(36)} ${(growth / MB).toFixed(2).padStart(7)} MB  (${seconds.toFixed(1)} s)`);
  }
  fs.rmSync(dir, { recursive: true, force: true });
  console.log(failed === 0 ? 'leakcheck: no case grew beyond the limit' : `leakcheck: ${failed} cases grew beyond the limit`);
  process.exitCode = failed === 0 ? 0 : 1;
}

main();
