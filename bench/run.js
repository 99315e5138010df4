#!/usr/bin/env node
'use strict';
// Side-by-side benchmark: each operation through Velmora (new results in a tight loop,
// into a reused destination, once per event-loop turn, through velmora/promises one call
// at a time, and with glibc settings that keep large blocks in the heap), through Python's cv2 (new results and into a destination),
// through the library called from C++ (bare, and with the copies a binding cannot avoid:
// the floor), and through sharp, at 640x480 and 1920x1080, with the library's default
// thread count and with one thread. Builds of the addon (the prebuilt one, and any that
// --build names) run each in a process of their own beside this build's, into a destination
// (codecs: new results), in turn in every round, for their ratios to this build. Then the
// Promise calls against their synchronous twins and under a pipeline's load (promises.js),
// and the thumbnail job six ways, chains
// included (thumbnail.js), and the folder batch against sharp on real photographs (batch.js).
// Prints tables of medians and ratios and writes results.json, results.svg, promises.json,
// thumbnail.json and batch.json into build/bench/, or into bench/
// (the copies the README shows) with --save.
//   npm run bench [-- --quick] [-- --rounds N] [-- --out dir | --save] [-- --build name=addon.node ...] [-- --builds-only]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const util = require('node:util');
const sharp = require('sharp');
const { ADDON } = require('../test/addon-path');
const { cv2Python } = require('./sides/cv2-python');
const { nativeBenchmark } = require('./sides/build-floor');
const { startServer, batchCommand } = require('./sides/server');
const { createVelmoraSide } = require('./sides/velmora');
const { SIZES, sizeName, picture, writeInputFiles } = require('./images');
const { OPERATIONS, sharpRun } = require('./operations');
const { writeChart } = require('./chart');
const { printTable, printBuildsTable } = require('./table');
const { promiseBenchmark, printPromiseTable } = require('./promises');
const { thumbnailBenchmark, printThumbnailTable } = require('./thumbnail');
const { newResultsBenchmark, printNewResultsTable } = require('./new-results');
const { poolJobsBenchmark, printPoolJobsTable } = require('./pool-jobs');
const { batchBenchmark, printBatchTable } = require('./batch');

const velmora = require(ADDON);

if (typeof global.gc !== 'function') {
  console.error('run with node --expose-gc (npm run bench does)');
  process.exit(2);
}

const { values: options } = util.parseArgs({
  options: {
    quick: { type: 'boolean', default: false },
    save: { type: 'boolean', default: false },
    out: { type: 'string', default: path.join(__dirname, '..', 'build', 'bench') },
    build: { type: 'string', multiple: true, default: [] },
    'builds-only': { type: 'boolean', default: false },
    rounds: { type: 'string' },
  },
});
if (options.save) options.out = __dirname;
// Several rounds of batches, each batch long enough to time; the median counts.
const ROUNDS = options.rounds ? Number(options.rounds) : options.quick ? 3 : 9;
const MIN_BATCH_MS = options.quick ? 2 : 40;
const TRIVIAL_CALLS = options.quick ? 10000 : 200000;
// glibc maps each block of 128 kB or more afresh (up to a limit it raises as such blocks
// are freed), and returns freed memory at the top of the heap beyond 128 kB: every new
// 1920x1080 result then starts on fresh pages. These settings keep blocks of up to 32 MB in
// the heap, and freed memory in the process, for the rows that show what that is worth.
const LARGE_BLOCKS_IN_HEAP = 'glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=268435456';

// The builds compared with this one: the prebuilt addon for this machine when it is there,
// and those named on the command line.
function otherBuilds() {
  const prebuilt = path.join(__dirname, '..', 'prebuilds', `${process.platform}-${process.arch}`, 'velmora.node');
  const builds = fs.existsSync(prebuilt) ? { prebuilt } : {};
  for (const entry of options.build) {
    const [name, file] = entry.split('=');
    if (!file || !fs.existsSync(file)) throw new Error(`--build ${entry}: expected name=<an addon file>`);
    builds[name] = path.resolve(file);
  }
  return builds;
}

function median(values) {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function nsSince(start) {
  return Number(process.hrtime.bigint() - start);
}

async function timeSharp(operation, size, dir, calls) {
  const image = picture(size);
  const run = () => sharpRun(sharp, operation, image, dir);
  global.gc();
  for (let i = 0; i < Math.min(calls, 5); i++) await run();
  const begin = process.hrtime.bigint();
  for (let i = 0; i < calls; i++) await run();
  return nsSince(begin) / calls;
}

// Medians over rounds; each round times one batch of the same number of calls on every
// side, one after the other, so that all of them meet the same state of the machine.
async function compare(sides, operation, size, dir) {
  const calls = sides.velmora.callsFor(operation, size, MIN_BATCH_MS);
  const figures = {
    velmora: [], velmora_dst: [], velmora_turn: [], velmora_promise: [], velmora_glibc: [], cv2: [], cv2_dst: [], bare: [], floor: [], sharp: [],
  };
  const builds = Object.fromEntries(Object.keys(sides.builds).map((name) => [name, { ns: [], cpu: [] }]));
  const plain = `${operation.op}:${sizeName(size)} ${calls}`;
  const buildBatch = batchCommand(operation, size, calls, operation.into ? 'dst' : 'new');
  for (let round = 0; round < ROUNDS; round++) {
    // The builds in turn, each round starting one further along.
    const names = Object.keys(builds);
    for (let i = 0; i < names.length; i++) {
      const name = names[(round + i) % names.length];
      const { ns, cpu_ns: cpu } = await sides.builds[name].ask(buildBatch);
      builds[name].ns.push(ns);
      builds[name].cpu.push(cpu);
    }
    if (options['builds-only']) continue;
    // Velmora and cv2 run back to back, the pair that the main ratios compare.
    figures.velmora.push(await sides.velmora.time(operation, size, calls, 'new'));
    const cv2 = sides.cv2 ? await sides.cv2.ask(plain) : null;
    if (operation.into) figures.velmora_dst.push(await sides.velmora.time(operation, size, calls, 'dst'));
    if (cv2) {
      figures.cv2.push(cv2.new_ns);
      if (cv2.dst_ns !== null) figures.cv2_dst.push(cv2.dst_ns);
    }
    figures.velmora_promise.push(await sides.velmora.time(operation, size, calls, 'promise'));
    if (operation.into) {
      figures.velmora_turn.push(await sides.velmora.time(operation, size, calls, 'turn'));
      figures.velmora_glibc.push((await sides.glibc.ask(batchCommand(operation, size, calls, 'new'))).ns);
    }
    const { bare_ns, floor_ns } = await sides.native.ask(plain);
    figures.bare.push(bare_ns);
    figures.floor.push(floor_ns);
    figures.sharp.push(await timeSharp(operation, size, dir, calls));
  }
  return { ...Object.fromEntries(Object.entries(figures).map(([side, values]) => [`${side}_ns`, median(values)])), builds: buildFigures(builds) };
}

// Each build's median, its ratio to this build's, and the lowest and highest of the rounds'
// own ratios (each round times every build once): the run's noise; the same of the CPU time.
function buildFigures(builds) {
  if (!builds.system) return {};
  const figures = (values, system) => {
    const rounds = values.map((ns, round) => ns / system[round]);
    return { ns: median(values), ratio: median(values) / median(system), low: Math.min(...rounds), high: Math.max(...rounds) };
  };
  return Object.fromEntries(Object.entries(builds).map(([name, { ns, cpu }]) => [name, { ...figures(ns, builds.system.ns), cpu: figures(cpu, builds.system.cpu) }]));
}

// Calls whose cost is the binding's own: a trivial call, one that takes the library lock,
// a placeholder and an argument error.
function trivialRecords(threads) {
  const swallow = (call) => () => {
    try {
      call();
    } catch {
      // measured
    }
  };
  const cases = [
    ['getVersionMajor', () => velmora.getVersionMajor()],
    ['getNumThreads (library lock)', () => velmora.getNumThreads()],
    ['placeholder throw+catch', swallow(() => velmora.add())],
    ['argument error throw+catch', swallow(() => velmora.resize())],
  ];
  return cases.map(([op, run]) => {
    for (let i = 0; i < 1000; i++) run();
    const perCall = [];
    for (let round = 0; round < ROUNDS; round++) {
      const begin = process.hrtime.bigint();
      for (let i = 0; i < TRIVIAL_CALLS; i++) run();
      perCall.push(nsSince(begin) / TRIVIAL_CALLS);
    }
    return { op, size: null, threads, velmora_ns: median(perCall) };
  });
}

async function main() {
  const dir = fs.mkdtempSync(path.join(fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir(), 'velmora-bench-'));
  writeInputFiles(velmora, dir);
  sharp.cache(false);
  const python = cv2Python();
  const node = [process.execPath, ['--expose-gc', path.join(__dirname, 'sides', 'velmora.js'), dir]];
  const others = otherBuilds();
  const builds = Object.keys(others).length > 0 ? { system: ADDON, ...others } : {};
  const only = options['builds-only'];
  const sides = {
    velmora: createVelmoraSide(velmora, require('../lib/binding').loadPromises(ADDON), dir),
    glibc: !only && startServer(node[0], node[1], { ...process.env, GLIBC_TUNABLES: LARGE_BLOCKS_IN_HEAP }),
    native: !only && startServer(nativeBenchmark(), [dir]),
    cv2: !only && python && startServer(python, [path.join(__dirname, 'sides', 'cv2_peer.py'), dir]),
    builds: Object.fromEntries(Object.entries(builds).map(([name, file]) => [name, startServer(node[0], node[1], { ...process.env, VELMORA_TEST_ADDON: file })])),
  };
  const servers = [sides.glibc, sides.native, sides.cv2, ...Object.values(sides.builds)].filter(Boolean);
  const records = [];
  try {
    for (const threads of ['default', 1]) {
      sides.velmora.setThreads(threads);
      sharp.concurrency(threads === 'default' ? 0 : threads);
      await Promise.all(servers.map((server) => server.ask(`threads ${threads}`)));
      for (const operation of OPERATIONS) {
        for (const size of SIZES) {
          records.push({ op: operation.op, size: sizeName(size), threads, ...(await compare(sides, operation, size, dir)) });
        }
      }
      if (!only) records.push(...trivialRecords(threads));
    }
  } finally {
    for (const server of servers) server.close();
    sides.velmora.setThreads('default');
    fs.rmSync(dir, { recursive: true, force: true });
  }
  fs.mkdirSync(options.out, { recursive: true });
  const buildRecords = records.filter((record) => record.builds && Object.keys(record.builds).length > 0)
    .map(({ op, size, threads, builds: figures }) => ({ op, size, threads, builds: figures }));
  if (buildRecords.length > 0) fs.writeFileSync(path.join(options.out, 'builds.json'), `${JSON.stringify({ builds, records: buildRecords }, null, 2)}\n`);
  if (only) {
    printBuildsTable(buildRecords, { builds, defaultThreads: sides.velmora.defaultThreads, rounds: ROUNDS });
    return;
  }
  const ordinary = path.join(__dirname, '..', 'build-ordinary', 'build', 'Release', 'velmora.node');
  const promiseFigures = await promiseBenchmark({ pooled: ADDON, ordinary: fs.existsSync(ordinary) ? ordinary : null, quick: options.quick });
  const thumbnailFigures = await thumbnailBenchmark({ addon: ADDON, quick: options.quick });
  const newResultFigures = await newResultsBenchmark({ quick: options.quick });
  const poolJobFigures = await poolJobsBenchmark({ addons: [{ name: 'this build', file: ADDON }], quick: options.quick });
  const batchFigures = await batchBenchmark({ rounds: options.quick ? 1 : 5 });
  fs.writeFileSync(path.join(options.out, 'batch.json'), `${JSON.stringify(batchFigures, null, 2)}\n`);
  fs.writeFileSync(path.join(options.out, 'thumbnail.json'), `${JSON.stringify(thumbnailFigures, null, 2)}\n`);
  fs.writeFileSync(path.join(options.out, 'results.json'), `${JSON.stringify(records, null, 2)}\n`);
  fs.writeFileSync(path.join(options.out, 'promises.json'), `${JSON.stringify(promiseFigures, null, 2)}\n`);
  fs.writeFileSync(path.join(options.out, 'new-results.json'), `${JSON.stringify({ newResults: newResultFigures, poolJobs: poolJobFigures }, null, 2)}\n`);
  writeChart(path.join(options.out, 'results.svg'), records);
  printTable(records, { defaultThreads: sides.velmora.defaultThreads, cpus: os.cpus().length, quick: options.quick });
  if (!python) console.log('\nno Python with cv2 here (Debian: apt-get install python3-opencv): its columns are empty');
  console.log('\nsharp stands in for each operation with:');
  for (const { op, sharpNote } of OPERATIONS) console.log(`  ${op.padEnd(22)} ${sharpNote}`);
  if (buildRecords.length > 0) printBuildsTable(buildRecords, { builds, defaultThreads: sides.velmora.defaultThreads, rounds: ROUNDS });
  printPromiseTable(promiseFigures);
  printThumbnailTable(thumbnailFigures);
  printNewResultsTable(newResultFigures);
  printPoolJobsTable(poolJobFigures);
  printBatchTable(batchFigures);
  console.log(`\nwrote ${path.join(options.out, 'results.json')}, results.svg, promises.json, thumbnail.json, new-results.json and batch.json`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
