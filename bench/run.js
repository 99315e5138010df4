#!/usr/bin/env node
'use strict';
// Side-by-side benchmark: each operation through Velmora, through the library called from
// C++ (bare, and with the copies a binding cannot avoid: the floor), and through sharp,
// at 640x480 and 1920x1080, with the library's default thread count and with one thread.
// Prints a table of medians and ratios and writes results.json and results.svg.
//   npm run bench [-- --quick] [-- --out dir]

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const util = require('node:util');
const sharp = require('sharp');
const { addonPath } = require('../scripts/addon-path');
const { nativeBenchmark } = require('./build-native');
const { SIZES, sizeName, picture, writeInputFiles } = require('./images');
const { OPERATIONS, sharpRun } = require('./operations');
const { writeChart } = require('./chart');
const { printTable } = require('./table');

const velmora = require(addonPath('velmora'));

const { values: options } = util.parseArgs({
  options: { quick: { type: 'boolean', default: false }, out: { type: 'string', default: __dirname } },
});
// Several batches, each long enough to time; the median batch counts.
const BATCHES = options.quick ? 3 : 7;
const MIN_BATCH_MS = options.quick ? 2 : 40;
const TRIVIAL_CALLS = options.quick ? 10000 : 200000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function callsPerBatch(singleNs) {
  return Math.max(1, Math.round((MIN_BATCH_MS * 1e6) / Math.max(singleNs, 1)));
}

function medianNs(run) {
  run();
  const start = process.hrtime.bigint();
  run();
  const calls = callsPerBatch(Number(process.hrtime.bigint() - start));
  const perCall = [];
  for (let b = 0; b < BATCHES; b++) {
    const begin = process.hrtime.bigint();
    for (let i = 0; i < calls; i++) run();
    perCall.push(Number(process.hrtime.bigint() - begin) / calls);
  }
  return median(perCall);
}

async function medianNsAsync(run) {
  await run();
  const start = process.hrtime.bigint();
  await run();
  const calls = callsPerBatch(Number(process.hrtime.bigint() - start));
  const perCall = [];
  for (let b = 0; b < BATCHES; b++) {
    const begin = process.hrtime.bigint();
    for (let i = 0; i < calls; i++) await run();
    perCall.push(Number(process.hrtime.bigint() - begin) / calls);
  }
  return median(perCall);
}

// Bare and floor figures from the C++ program, keyed by "op@size".
function nativeFigures(program, dir, threads) {
  const specs = OPERATIONS.flatMap(({ op }) => SIZES.map((size) => `${op}:${sizeName(size)}`));
  const output = execFileSync(program, [dir, String(threads), String(BATCHES), String(MIN_BATCH_MS), ...specs], {
    encoding: 'utf8',
    env: { ...process.env, OPENCV_LOG_LEVEL: 'ERROR' },
  });
  return new Map(output.trim().split('\n').map((line) => {
    const record = JSON.parse(line);
    return [`${record.op}@${record.size}`, record];
  }));
}

// Calls whose cost is the binding's own: a trivial call, a placeholder and an argument error.
function trivialRecords(threads) {
  const cases = [
    ['getVersionMajor', () => velmora.getVersionMajor()],
    ['placeholder throw+catch', () => {
      try {
        velmora.add();
      } catch {
        // measured
      }
    }],
    ['argument error throw+catch', () => {
      try {
        velmora.resize();
      } catch {
        // measured
      }
    }],
  ];
  return cases.map(([op, run]) => {
    for (let i = 0; i < 1000; i++) run();
    const perCall = [];
    for (let b = 0; b < BATCHES; b++) {
      const begin = process.hrtime.bigint();
      for (let i = 0; i < TRIVIAL_CALLS; i++) run();
      perCall.push(Number(process.hrtime.bigint() - begin) / TRIVIAL_CALLS);
    }
    return { op, size: null, threads, velmora_ns: median(perCall), floor_ns: null, bare_ns: null, sharp_ns: null };
  });
}

async function main() {
  const program = nativeBenchmark();
  const dir = fs.mkdtempSync(path.join(fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir(), 'velmora-bench-'));
  writeInputFiles(velmora, dir);
  sharp.cache(false);
  const defaultThreads = velmora.getNumThreads();
  const records = [];
  try {
    for (const threads of ['default', 1]) {
      velmora.setNumThreads(threads === 'default' ? defaultThreads : threads);
      sharp.concurrency(threads === 'default' ? 0 : threads);
      const native = nativeFigures(program, dir, threads);
      for (const operation of OPERATIONS) {
        for (const size of SIZES) {
          const image = picture(size);
          const { bare_ns, floor_ns } = native.get(`${operation.op}@${sizeName(size)}`);
          records.push({
            op: operation.op,
            size: sizeName(size),
            threads,
            velmora_ns: medianNs(() => operation.velmora(velmora, image, dir)),
            floor_ns,
            bare_ns,
            sharp_ns: await medianNsAsync(() => sharpRun(sharp, operation, image, dir)),
          });
        }
      }
      records.push(...trivialRecords(threads));
    }
  } finally {
    velmora.setNumThreads(defaultThreads);
    fs.rmSync(dir, { recursive: true, force: true });
  }
  fs.mkdirSync(options.out, { recursive: true });
  fs.writeFileSync(path.join(options.out, 'results.json'), JSON.stringify(records, null, 2) + '\n');
  writeChart(path.join(options.out, 'results.svg'), records);
  printTable(records, { defaultThreads, cpus: os.cpus().length, quick: options.quick });
  console.log('\nsharp stands in for each operation with:');
  for (const { op, sharpNote } of OPERATIONS) console.log(`  ${op.padEnd(22)} ${sharpNote}`);
  console.log(`\nwrote ${path.join(options.out, 'results.json')} and results.svg`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
