#!/usr/bin/env node
'use strict';
// Side-by-side benchmark: each operation through Velmora, through the library called from
// C++ (bare, and with the copies a binding cannot avoid: the floor), and through sharp,
// at 640x480 and 1920x1080, with the library's default thread count and with one thread.
// Prints a table of medians and ratios and writes results.json and results.svg into
// build/bench/, or into bench/ (the copies the README shows) with --save.
//   npm run bench [-- --quick] [-- --out dir | --save]

const { spawn } = require('node:child_process');
const readline = require('node:readline');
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

if (typeof global.gc !== 'function') {
  console.error('run with node --expose-gc (npm run bench does)');
  process.exit(2);
}

const { values: options } = util.parseArgs({
  options: {
    quick: { type: 'boolean', default: false },
    save: { type: 'boolean', default: false },
    out: { type: 'string', default: path.join(__dirname, '..', 'build', 'bench') },
  },
});
if (options.save) options.out = __dirname;
// Several rounds of batches, each batch long enough to time; the median counts.
const ROUNDS = options.quick ? 3 : 9;
const MIN_BATCH_MS = options.quick ? 2 : 40;
const TRIVIAL_CALLS = options.quick ? 10000 : 200000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function nsSince(start) {
  return Number(process.hrtime.bigint() - start);
}

// The C++ program, driven one command at a time.
function startNative(program, dir) {
  const child = spawn(program, [dir], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, OPENCV_LOG_LEVEL: 'ERROR' } });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift().resolve(JSON.parse(line)));
  child.on('exit', (code) => waiting.splice(0).forEach(({ reject }) => reject(new Error(`${program} exited with ${code}`))));
  return {
    ask: (command) => new Promise((resolve, reject) => {
      waiting.push({ resolve, reject });
      child.stdin.write(`${command}\n`);
    }),
    close: () => child.stdin.end(),
  };
}

// Medians over rounds; each round times one batch of the same number of calls through
// Velmora, the C++ program (bare and floor) and sharp, one after the other, so that all
// of them meet the same state of the machine.
async function compare(native, operation, size, dir) {
  const image = picture(size);
  const velmoraCall = () => operation.velmora(velmora, image, dir);
  const sharpCall = () => sharpRun(sharp, operation, image, dir);
  velmoraCall();
  await sharpCall();
  const start = process.hrtime.bigint();
  velmoraCall();
  const calls = Math.max(1, Math.round((MIN_BATCH_MS * 1e6) / Math.max(nsSince(start), 1)));
  const figures = { velmora: [], bare: [], floor: [], sharp: [] };
  const warmUp = Math.min(calls, 5);
  for (let round = 0; round < ROUNDS; round++) {
    // Each side starts its batch with no garbage left by the others, and warmed up again.
    global.gc();
    for (let i = 0; i < warmUp; i++) velmoraCall();
    const begin = process.hrtime.bigint();
    for (let i = 0; i < calls; i++) velmoraCall();
    figures.velmora.push(nsSince(begin) / calls);
    const { bare_ns, floor_ns } = await native.ask(`${operation.op}:${sizeName(size)} ${calls}`);
    figures.bare.push(bare_ns);
    figures.floor.push(floor_ns);
    global.gc();
    for (let i = 0; i < warmUp; i++) await sharpCall();
    const sharpBegin = process.hrtime.bigint();
    for (let i = 0; i < calls; i++) await sharpCall();
    figures.sharp.push(nsSince(sharpBegin) / calls);
  }
  return {
    velmora_ns: median(figures.velmora),
    floor_ns: median(figures.floor),
    bare_ns: median(figures.bare),
    sharp_ns: median(figures.sharp),
  };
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
    for (let round = 0; round < ROUNDS; round++) {
      const begin = process.hrtime.bigint();
      for (let i = 0; i < TRIVIAL_CALLS; i++) run();
      perCall.push(nsSince(begin) / TRIVIAL_CALLS);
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
  const native = startNative(program, dir);
  try {
    for (const threads of ['default', 1]) {
      velmora.setNumThreads(threads === 'default' ? defaultThreads : threads);
      sharp.concurrency(threads === 'default' ? 0 : threads);
      await native.ask(`threads ${threads}`);
      for (const operation of OPERATIONS) {
        for (const size of SIZES) {
          records.push({ op: operation.op, size: sizeName(size), threads, ...(await compare(native, operation, size, dir)) });
        }
      }
      records.push(...trivialRecords(threads));
    }
  } finally {
    native.close();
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
