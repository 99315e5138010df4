'use strict';
// The thumbnail job: a 1920x1080 JPEG decoded from memory, resized to 320x180 with
// INTER_AREA and encoded as a JPEG of quality 80, done six ways: separate velmora/promises
// calls, one chain, each also with no more jobs started than the pool has threads, the
// chain with shrink-on-load, and sharp (which shrinks on load by itself). Each way runs at 1, 4, 16 and 64 jobs in flight with libuv pools of 4 (Node's
// default) and 15 threads, each configuration in a child process of its own (the pool's
// size is fixed for a process's life); the configurations take turns, round after round,
// so that all meet the same machine. Per configuration: jobs/s, the event loop's delay
// (p50, p99, max), the child's peak resident size and V8's mark-compacts per second.
// Then chains of 1, 2 and 3 steps on a matrix against the same separate calls (µs per
// job, one at a time), which shows the hops and copies a chain saves, and the PSNR that
// shrink-on-load costs on the picture.
//   node --expose-gc bench/thumbnail.js [--quick] [--addon file] [--limit pools]

const { spawn } = require('node:child_process');
const path = require('node:path');
const util = require('node:util');
const { picture } = require('./images');
const { runLanes } = require('./lanes');

const INTER_AREA = 3;
const IMREAD_COLOR = 1;
const IMWRITE_JPEG_QUALITY = 1;
const TARGET = { width: 320, height: 180 };
const PARAMS = [IMWRITE_JPEG_QUALITY, 80];
const WAYS = ['separate', 'separate, bounded', 'chain', 'chain, bounded', 'chain+shrink', 'sharp'];
const IN_FLIGHT = [1, 4, 16, 64];
const POOLS = [4, 15];

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const nsSince = (start) => Number(process.hrtime.bigint() - start);

function loadPromises(addon) {
  const { withChain } = require('../lib/chain.js');
  return withChain(require('../lib/binding').loadPromises(addon));
}

function jobOf(way, addon) {
  if (way === 'sharp') {
    const sharp = require('sharp');
    sharp.cache(false);
    return (jpeg) => sharp(jpeg).resize(TARGET.width, TARGET.height, { fit: 'fill' }).jpeg({ quality: 80 }).toBuffer();
  }
  const p = loadPromises(addon);
  if (way.startsWith('separate')) {
    return async (jpeg) => p.imencode('.jpg', await p.resize(await p.imdecode(jpeg, IMREAD_COLOR), TARGET, INTER_AREA), PARAMS);
  }
  const options = { shrinkOnLoad: way === 'chain+shrink' };
  return (jpeg) => p.chain(jpeg).imdecode(IMREAD_COLOR, options).resize(TARGET, INTER_AREA).imencode('.jpg', PARAMS);
}

// In the child: `inFlight` lanes of jobs for `ms` milliseconds, after a warm-up.
async function measure({ way, addon, inFlight, ms, limit }) {
  const jpeg = await loadPromises(addon).imencode('.jpg', picture([1920, 1080]));
  let job = jobOf(way, addon);
  // No more jobs started than the pool has threads, the bound an application puts on
  // them: one held back has neither copied its input nor made a frame yet.
  if (way.endsWith(', bounded')) job = bounded(job, Number(process.env.UV_THREADPOOL_SIZE));
  // A limit in pools: so many times the pool's threads.
  if (limit > 0 && way !== 'sharp') job = bounded(job, Math.round(limit * Number(process.env.UV_THREADPOOL_SIZE)));
  const warmUntil = Date.now() + Math.min(500, ms / 4);
  await Promise.all(Array.from({ length: inFlight }, async () => {
    while (Date.now() < warmUntil) await job(jpeg);
  }));
  const figures = await runLanes(job, jpeg, inFlight, ms);
  return { ...figures, rssMB: (process.resourceUsage().maxRSS * 1024) / 1e6 };
}

// At most `limit` jobs running; the rest wait their turn in order.
function bounded(job, limit) {
  let running = 0;
  const waiting = [];
  return async (input) => {
    if (running >= limit) await new Promise((resolve) => waiting.push(resolve));
    running++;
    try {
      return await job(input);
    } finally {
      running--;
      waiting.shift()?.();
    }
  };
}

function runChild(config, pool) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['--expose-gc', __filename, '--child', JSON.stringify(config)], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, UV_THREADPOOL_SIZE: String(pool), OPENCV_LOG_LEVEL: 'ERROR' },
    });
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
    });
    child.once('exit', (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`thumbnail child ${JSON.stringify(config)} exited with ${code}`))));
  });
}

// Chains of 1, 2 and 3 steps on a 1920x1080 matrix against the same separate calls, one
// job at a time: µs per job. The separate calls copy each step's source and take two hops
// each; the chain copies once and takes two hops.
const LENGTHS = [
  [['gaussianBlur', { width: 3, height: 3 }, 0]],
  [['gaussianBlur', { width: 3, height: 3 }, 0], ['cvtColor', 40]],
  [['gaussianBlur', { width: 3, height: 3 }, 0], ['cvtColor', 40], ['resize', TARGET, INTER_AREA]],
];

async function lengthRows(addon, quick) {
  const p = loadPromises(addon);
  const rows = [];
  for (const size of [[1, 1], [1920, 1080]]) {
    const image = picture(size);
    const calls = quick ? 20 : size[0] > 1 ? 150 : 3000;
    for (const steps of LENGTHS) {
      const separate = async () => {
        let current = image;
        for (const [name, ...args] of steps) current = await p[name](current, ...(size[0] === 1 && name === 'resize' ? [{ width: 1, height: 1 }] : args));
        return current;
      };
      const chained = () => {
        let built = p.chain(image);
        for (const [name, ...args] of steps) built = built[name](...(size[0] === 1 && name === 'resize' ? [{ width: 1, height: 1 }] : args));
        return built;
      };
      const figures = { separate: [], chain: [] };
      for (let round = 0; round < (quick ? 2 : 7); round++) {
        for (const [name, run] of [['separate', separate], ['chain', chained]]) {
          for (let i = 0; i < 3; i++) await run();
          global.gc?.();
          const begin = process.hrtime.bigint();
          for (let i = 0; i < calls; i++) await run();
          figures[name].push(nsSince(begin) / calls / 1000);
        }
      }
      rows.push({ size: `${size[0]}x${size[1]}`, steps: steps.map(([name]) => name).join(' → '), separate_us: median(figures.separate), chain_us: median(figures.chain) });
    }
  }
  return rows;
}

// PSNR of the shrunk thumbnail against the fully decoded one, on the benchmark's picture.
async function shrinkPsnr(addon) {
  const p = loadPromises(addon);
  const jpeg = await p.imencode('.jpg', picture([1920, 1080]));
  const full = await p.chain(jpeg).imdecode(IMREAD_COLOR).resize(TARGET, INTER_AREA);
  const shrunk = await p.chain(jpeg).imdecode(IMREAD_COLOR, { shrinkOnLoad: true }).resize(TARGET, INTER_AREA);
  let squares = 0;
  for (let i = 0; i < full.data.length; i++) squares += (full.data[i] - shrunk.data[i]) ** 2;
  const mse = squares / full.data.length;
  return mse === 0 ? Infinity : 10 * Math.log10((255 * 255) / mse);
}

async function thumbnailBenchmark({ addon, quick = false, limit = 0 }) {
  const ms = quick ? 400 : 2500;
  const rounds = 1;
  const figures = new Map();
  for (let round = 0; round < rounds; round++) {
    for (const pool of POOLS) {
      for (const inFlight of IN_FLIGHT) {
        for (const way of WAYS) {
          const key = `${pool}/${inFlight}/${way}`;
          if (!figures.has(key)) figures.set(key, []);
          figures.get(key).push(await runChild({ way, addon, inFlight, ms, limit }, pool));
        }
      }
    }
  }
  const rows = [];
  for (const [key, list] of figures) {
    const [pool, inFlight, way] = key.split('/');
    const row = { pool: Number(pool), inFlight: Number(inFlight), way };
    for (const name of Object.keys(list[0])) row[name] = median(list.map((figure) => figure[name]));
    rows.push(row);
  }
  return { jobs: rows, lengths: await lengthRows(addon, quick), shrinkPsnr: await shrinkPsnr(addon), limit };
}

const fixed = (value, digits = 0) => (value === undefined || value === null ? '' : Number.isFinite(value) ? value.toFixed(digits) : String(value));

function printThumbnailTable({ jobs, lengths, shrinkPsnr: psnr, limit }) {
  console.log(`\nthumbnail: 1920x1080 JPEG → 320x180 INTER_AREA → JPEG q80${limit ? `; Velmora's ways at most ${limit} × the pool's threads running` : ''}`);
  console.log('(loop delay in ms; RSS = peak resident size of the child; MC/s = mark-compacts per second)');
  console.log('pool | in flight | way | jobs/s | delay p50 | p99 | max | peak RSS MB | MC/s');
  for (const row of jobs) {
    console.log([row.pool, row.inFlight, row.way, fixed(row.jobsPerSecond), fixed(row.p50, 2), fixed(row.p99, 2), fixed(row.max, 1), fixed(row.rssMB), fixed(row.compactsPerSecond, 1)].join(' | '));
  }
  console.log('\nchains against the same separate calls, one job at a time (µs per job, medians)');
  console.log('size | steps | separate | chain | chain / separate');
  for (const row of lengths) console.log([row.size, row.steps, fixed(row.separate_us), fixed(row.chain_us), fixed(row.chain_us / row.separate_us, 2)].join(' | '));
  console.log(`\nshrink-on-load on the picture: PSNR ${fixed(psnr, 2)} dB against the full decode (320x180 after INTER_AREA)`);
}

module.exports = { thumbnailBenchmark, printThumbnailTable };

if (require.main === module) {
  const { values } = util.parseArgs({
    options: {
      child: { type: 'string' },
      quick: { type: 'boolean', default: false },
      addon: { type: 'string' },
      limit: { type: 'string', default: '0' },
    },
  });
  if (values.child) {
    measure(JSON.parse(values.child)).then((result) => process.stdout.write(JSON.stringify(result)));
  } else {
    const { ADDON } = require('../test/addon-path');
    thumbnailBenchmark({ addon: path.resolve(values.addon ?? ADDON), quick: values.quick, limit: Number(values.limit) }).then((result) => {
      printThumbnailTable(result);
      if (process.env.THUMBNAIL_JSON) require('node:fs').writeFileSync(process.env.THUMBNAIL_JSON, `${JSON.stringify(result, null, 2)}\n`);
    });
  }
}
