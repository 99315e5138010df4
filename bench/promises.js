'use strict';
// The Promise entry against its synchronous twins, and under a server's load: for
// gaussianBlur, resize and cvtColor at 640x480 and 1920x1080, the synchronous call, the
// Promise call awaited one at a time (and the part of it the JavaScript thread spends
// before the call returns: reading the arguments and copying the source), the same with a
// destination (an earlier result, passed back), and eight Promise calls at a time; 1x1
// images show what the hop alone costs; then a pipeline of 1080p JPEGs decoded,
// resized and encoded through velmora/promises at concurrency 32, three ways (separate
// calls; separate calls, each frame moved into the next call; one chain), with jobs per
// second, the event loop's delay (p50, p99, max), the time the JavaScript thread spends in
// the calls before they return, and V8's mark-compacts. Each figure is timed for this checkout's
// build ("pooled") and for the same code built without its pool of warm memory
// ("ordinary"), round after round in one process, so both meet the same machine.
//   node --expose-gc bench/promises.js [--quick] [--pooled addon] [--ordinary addon]

const path = require('node:path');
const util = require('node:util');
const { loadPromises } = require('../lib/binding');
const { picture } = require('./images');
const { runLanes } = require('./lanes');

const INTER_AREA = 3;

const CALLS = [
  ['gaussianBlur 3x3', (v, image, dst) => v.gaussianBlur(image, { width: 3, height: 3 }, 0, 0, dst)],
  ['resize half', (v, image, dst) => v.resize(image, { width: Math.ceil(image.cols / 2), height: Math.ceil(image.rows / 2) }, 1, dst)],
  ['cvtColor BGR2GRAY', (v, image, dst) => v.cvtColor(image, 6, dst)],
];
const SIZES = [[1, 1], [640, 480], [1920, 1080]];

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const nsSince = (start) => Number(process.hrtime.bigint() - start);

async function perCall(calls, run) {
  const begin = process.hrtime.bigint();
  for (let i = 0; i < calls; i++) await run();
  return nsSince(begin) / calls;
}

// The part of each call that runs before `start` returns, awaited one at a time.
async function startPart(calls, start) {
  let total = 0;
  for (let i = 0; i < calls; i++) {
    const begin = process.hrtime.bigint();
    const pending = start();
    total += nsSince(begin);
    await pending;
  }
  return total / calls;
}

// `calls` calls through `start`, at most `width` of them running at once.
async function atOnce(calls, width, start) {
  let next = 0;
  const lane = async () => {
    while (next++ < calls) await start();
  };
  const begin = process.hrtime.bigint();
  await Promise.all(Array.from({ length: width }, lane));
  return nsSince(begin) / calls;
}

// One round of the call figures for one build: microseconds per call.
async function callRound(build, call, image, calls) {
  const { exports: v, promises: p } = build;
  const dst = await call(p, image);
  for (let i = 0; i < 5; i++) {
    call(v, image);
    await call(p, image);
  }
  global.gc();
  return {
    sync: (await perCall(calls, () => call(v, image))) / 1000,
    promise: (await perCall(calls, () => call(p, image))) / 1000,
    promiseStart: (await startPart(calls, () => call(p, image))) / 1000,
    promiseDst: (await perCall(calls, () => call(p, image, dst))) / 1000,
    promise8: (await atOnce(calls, 8, () => call(p, image))) / 1000,
  };
}

// The pipeline's job, each way: `timed` wraps every call, up to the Promise it returns.
const PIPELINE_WAYS = {
  separate: (p, timed) => async (jpeg) => {
    const image = await timed(() => p.imdecode(jpeg));
    const small = await timed(() => p.resize(image, { width: image.cols / 4, height: image.rows / 4 }, INTER_AREA));
    return timed(() => p.imencode('.jpg', small));
  },
  // As docs/API.md recommends for separate calls.
  moved: (p, timed) => async (jpeg) => {
    const image = await timed(() => p.imdecode(jpeg));
    const size = { width: image.cols / 4, height: image.rows / 4 };
    const small = await timed(() => p.resize(p.move(image), size, INTER_AREA));
    return timed(() => p.imencode('.jpg', p.move(small)));
  },
  chain: (p, timed) => (jpeg) => timed(() => p.chain(jpeg).imdecode().resize({ width: 480, height: 270 }, INTER_AREA).imencode('.jpg')),
};

// Jobs a second, the loop's delay, the JavaScript thread's time in the calls (ms per job)
// and mark-compacts a second while `concurrency` jobs at a time decode a 1920x1080 JPEG,
// resize it to a quarter and encode the result, for `ms` milliseconds.
async function pipelineRound(build, jpeg, concurrency, ms, way) {
  let inCalls = 0;
  const timed = (start) => {
    const begin = process.hrtime.bigint();
    const pending = start();
    inCalls += nsSince(begin);
    return pending;
  };
  const job = PIPELINE_WAYS[way](build.promises, timed);
  for (let i = 0; i < concurrency; i++) await job(jpeg);
  global.gc();
  inCalls = 0;
  const { jobs, ...figures } = await runLanes(job, jpeg, concurrency, ms);
  return { ...figures, inCallsMs: inCalls / 1e6 / jobs };
}

function load(addon) {
  return { exports: require(addon), promises: require('../lib/chain.js').withChain(loadPromises(addon)) };
}

const fixed = (value, digits = 0) => (value === undefined || value === null ? '' : value.toFixed(digits));

async function promiseBenchmark({ pooled, ordinary, quick }) {
  const builds = { pooled: load(pooled), ...(ordinary ? { ordinary: load(ordinary) } : {}) };
  const rounds = quick ? 2 : 7;
  const callRows = [];
  for (const [op, call] of CALLS) {
    for (const size of SIZES) {
      const image = picture(size);
      const calls = quick ? 20 : size[0] > 1000 ? 150 : 600;
      const figures = Object.fromEntries(Object.keys(builds).map((name) => [name, []]));
      for (let round = 0; round < rounds; round++) {
        for (const [name, build] of Object.entries(builds)) figures[name].push(await callRound(build, call, image, calls));
      }
      const row = { op, size: `${size[0]}x${size[1]}` };
      for (const [name, list] of Object.entries(figures)) {
        for (const key of ['sync', 'promise', 'promiseStart', 'promiseDst', 'promise8']) row[`${name}_${key}_us`] = median(list.map((figure) => figure[key]));
      }
      callRows.push(row);
    }
  }
  const jpeg = await builds.pooled.promises.imencode('.jpg', picture([1920, 1080]));
  const pipeline = {};
  for (let round = 0; round < (quick ? 1 : 3); round++) {
    for (const way of Object.keys(PIPELINE_WAYS)) {
      for (const [name, build] of Object.entries(builds)) {
        const key = `${name}|${way}`;
        pipeline[key] = [...(pipeline[key] ?? []), await pipelineRound(build, jpeg, 32, quick ? 500 : 4000, way)];
      }
    }
  }
  const pipelineRows = Object.entries(pipeline).map(([key, list]) => {
    const [build, way] = key.split('|');
    const p99 = list.map((figure) => figure.p99);
    return {
      build,
      way,
      ...Object.fromEntries(['jobsPerSecond', 'p50', 'p99', 'max', 'inCallsMs', 'compactsPerSecond'].map((name) => [name, median(list.map((figure) => figure[name]))])),
      p99Spread: [Math.min(...p99), Math.max(...p99)],
    };
  });
  return { calls: callRows, pipeline: pipelineRows };
}

function printPromiseTable({ calls, pipeline }) {
  const names = [...new Set(pipeline.map((row) => row.build))];
  console.log('\nvelmora/promises against the synchronous calls (µs per call, medians; before return = the part on the');
  console.log('JavaScript thread before the call returns, the copy of the source included; ratio = Promise / synchronous)');
  const heading = ['operation', 'size', 'sync', ...names.flatMap((name) => [`${name} promise`, 'before return', 'dst', 'x8', 'ratio'])];
  console.log(heading.join(' | '));
  for (const row of calls) {
    const sync = row.pooled_sync_us;
    const cells = names.flatMap((name) => [fixed(row[`${name}_promise_us`]), fixed(row[`${name}_promiseStart_us`]), fixed(row[`${name}_promiseDst_us`]),
      fixed(row[`${name}_promise8_us`]), fixed(row[`${name}_promise_us`] / sync, 2)]);
    console.log([row.op, row.size, fixed(sync), ...cells].join(' | '));
  }
  console.log('\n1920x1080 JPEG decode, resize to a quarter, encode; 32 jobs at a time (event-loop delay in ms, medians of the rounds; p99\'s range;');
  console.log('in calls = the JavaScript thread\'s time in the calls before they return, ms per job)');
  console.log('build | way | jobs/s | delay p50 | p99 (range) | max | in calls | mark-compacts/s');
  for (const row of pipeline) {
    console.log([row.build, row.way, fixed(row.jobsPerSecond), fixed(row.p50, 1), `${fixed(row.p99, 1)} (${fixed(row.p99Spread[0], 1)}–${fixed(row.p99Spread[1], 1)})`,
      fixed(row.max, 1), fixed(row.inCallsMs, 2), fixed(row.compactsPerSecond, 1)].join(' | '));
  }
}

module.exports = { promiseBenchmark, printPromiseTable };

if (require.main === module) {
  const { ADDON } = require('../test/addon-path');
  const { values } = util.parseArgs({
    options: { quick: { type: 'boolean', default: false }, pooled: { type: 'string', default: ADDON }, ordinary: { type: 'string' } },
  });
  if (typeof global.gc !== 'function') {
    console.error('run with node --expose-gc');
    process.exit(2);
  }
  promiseBenchmark({ pooled: path.resolve(values.pooled), ordinary: values.ordinary && path.resolve(values.ordinary), quick: values.quick })
    .then(printPromiseTable);
}
