#!/usr/bin/env node
'use strict';
// Leak check: every working function, and every way a call can fail, called 100 000 times
// (`--calls N` to change) on a 640x480 BGR image, with the garbage collector run between
// rounds. Prints the growth of resident memory per 100 000 calls and fails above
// LIMIT_BYTES. A call that leaked even 48 bytes (the smallest block the allocator hands out
// for a matrix header or an error message) would grow the process by 4.8 MB per 100 000
// calls; what the allocator and V8 keep in reserve after warm-up stays well under 1 MB.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const util = require('node:util');
const { addonPath } = require('../scripts/addon-path');

const velmora = require(addonPath('velmora'));

const LIMIT_BYTES = 4 * 2 ** 20;
const ROUNDS = 10;
const WARM_UP = 2000;
const MB = 2 ** 20;

if (typeof global.gc !== 'function') {
  console.error('run with node --expose-gc (npm run leakcheck does)');
  process.exit(2);
}

const { values } = util.parseArgs({ options: { calls: { type: 'string', default: '100000' } } });
const CALLS = Number(values.calls);

const scratchRoot = fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir();
const dir = fs.mkdtempSync(path.join(scratchRoot, 'velmora-leakcheck-'));
const image = { rows: 480, cols: 640, type: 16, data: Buffer.alloc(480 * 640 * 3) };
for (let i = 0; i < image.data.length; i++) image.data[i] = (i * 7 + (i >> 11)) & 0xff;
const bmp = path.join(dir, 'image.bmp');
velmora.imwrite(bmp, image);
const threads = velmora.getNumThreads();
const throwingGetter = {
  get rows() {
    throw new Error('getter');
  },
};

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
];

function rounds(call, count) {
  const perRound = Math.ceil(count / ROUNDS);
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < perRound; i++) {
      try {
        call();
      } catch {
        // The failing cases fail on purpose; only memory is measured here.
      }
    }
    global.gc();
  }
}

function residentAfterCollection() {
  global.gc();
  global.gc();
  return process.memoryUsage.rss();
}

let failed = 0;
console.log(`resident memory growth per 100 000 calls (limit ${LIMIT_BYTES / MB} MB), ${CALLS} calls each`);
for (const [name, call] of CASES) {
  rounds(call, WARM_UP);
  const before = residentAfterCollection();
  const started = process.hrtime.bigint();
  rounds(call, CALLS);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const growth = ((residentAfterCollection() - before) * 100000) / CALLS;
  const over = growth > LIMIT_BYTES;
  if (over) failed++;
  console.log(`${over ? 'FAIL' : 'ok  '} ${name.padEnd(36)} ${(growth / MB).toFixed(2).padStart(7)} MB  (${seconds.toFixed(1)} s)`);
}
fs.rmSync(dir, { recursive: true, force: true });
console.log(failed === 0 ? 'leakcheck: no case grew beyond the limit' : `leakcheck: ${failed} cases grew beyond the limit`);
process.exitCode = failed === 0 ? 0 : 1;
