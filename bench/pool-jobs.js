'use strict';
// The thumbnail chain with shrink-on-load at 64 jobs in flight: the CPU each job costs
// against the one-core limit, the work itself on one core (libjpeg-turbo's decode at the
// scale shrink-on-load picks, timed by its own tjbench, plus the resize and the encode,
// timed through the library with one thread). For a 1920x1080 and a 12 MP photograph,
// with libuv pools of 4 and 15 threads, and for each addon given (this checkout's, and
// another to compare with), the configurations taking turns in child processes. Then
// one 3840x2160 blur at a time through velmora/promises on an idle pool, where the
// library keeps its threads. The photographs are made from a wallpaper photograph of
// Debian's when the image corpus is in the cache (npm run corpus), otherwise from the
// benchmark's own picture.
//   node bench/pool-jobs.js [--quick] [--addon file]... [--seconds n]

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const util = require('node:util');

const INTER_AREA = 3;
const TARGET = { width: 320, height: 180 };
const PARAMS = [1, 80];
const PHOTOS = [['1920x1080', 1920, 1080], ['12 MP', 4000, 3000]];
const POOLS = [4, 15];
const IN_FLIGHT = 64;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function loadPromises(addon) {
  return require('../lib/chain.js').withChain(require('../lib/binding').loadPromises(addon));
}

// A wallpaper photograph of at least 4000x3000 from the corpus, or null.
function wallpaper() {
  const dir = path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'velmora', 'corpus', 'photos-4k');
  if (!fs.existsSync(dir)) return null;
  const names = fs.readdirSync(dir).filter((name) => /SeaSunset|\.jpe?g$/i.test(name)).sort();
  const preferred = names.find((name) => /SeaSunset/.test(name)) ?? names[0];
  return preferred ? path.join(dir, preferred) : null;
}

// The photographs as JPEG files of quality 90 in `dir`: { name: file }.
function writePhotos(velmora, dir) {
  const source = wallpaper();
  const original = source ? velmora.imread(source) : require('./images').picture([4000, 3000]);
  const files = {};
  for (const [name, width, height] of PHOTOS) {
    files[name] = path.join(dir, `${width}x${height}.jpg`);
    velmora.imwrite(files[name], velmora.resize(original, { width, height }, INTER_AREA), [1, 90]);
  }
  return { files, source: source ? path.basename(source) : 'the benchmark picture' };
}

// The largest reduction of the decoder's (1/2, 1/4, 1/8) that still covers the target.
function reduction(width, height) {
  let chosen = 1;
  for (const scale of [2, 4, 8]) {
    if (Math.ceil(width / scale) >= TARGET.width && Math.ceil(height / scale) >= TARGET.height) chosen = scale;
  }
  return chosen;
}

// Milliseconds of one decode at `scale` on one core, by tjbench.
function tjbenchDecode(file, scale, seconds) {
  const out = execFileSync('tjbench', [file, ...(scale > 1 ? ['-scale', `1/${scale}`] : []), '-benchtime', String(seconds), '-warmup', '1'], { encoding: 'utf8' });
  const fps = Number(/Decompress[^\n]*Frame rate:\s*([\d.]+)/.exec(out)?.[1]);
  if (!fps) throw new Error(`tjbench gave no frame rate:\n${out}`);
  return 1000 / fps;
}

// In a child: the resize and the encode after a decode at `scale`, one thread, ms each
// (the encode as imwrite of the small thumbnail, the synchronous entry having no imencode).
function workOnOneCore({ addon, file, scale }) {
  const velmora = require(addon);
  velmora.setNumThreads(1);
  const flags = { 1: 1, 2: 17, 4: 33, 8: 65 }[scale];
  const decoded = velmora.imread(file, flags);
  const small = velmora.resize(decoded, TARGET, INTER_AREA);
  const time = (work) => {
    const rounds = [];
    for (let round = 0; round < 9; round++) {
      const begin = process.hrtime.bigint();
      for (let i = 0; i < 50; i++) work();
      rounds.push(Number(process.hrtime.bigint() - begin) / 50 / 1e6);
    }
    return median(rounds);
  };
  return { resizeMs: time(() => velmora.resize(decoded, TARGET, INTER_AREA)), encodeMs: time(() => velmora.imwrite(`${file}.thumbnail.jpg`, small, PARAMS)) };
}

// In a child: `inFlight` chains at a time for `ms`; CPU (user + system) per job.
async function chainsInFlight({ addon, file, inFlight, ms }) {
  const p = loadPromises(addon);
  const jpeg = fs.readFileSync(file);
  const job = () => p.chain(jpeg).imdecode(1, { shrinkOnLoad: true }).resize(TARGET, INTER_AREA).imencode('.jpg', PARAMS);
  const lanes = (until, count) => Promise.all(Array.from({ length: inFlight }, async () => {
    while (Date.now() < until) {
      await job();
      count.jobs++;
    }
  }));
  await lanes(Date.now() + Math.min(500, ms / 4), { jobs: 0 });
  const count = { jobs: 0 };
  const cpu = process.cpuUsage();
  const begin = process.hrtime.bigint();
  await lanes(Date.now() + ms, count);
  const used = process.cpuUsage(cpu);
  const seconds = Number(process.hrtime.bigint() - begin) / 1e9;
  return { cpuMsPerJob: (used.user + used.system) / 1000 / count.jobs, jobsPerSecond: count.jobs / seconds };
}

// In a child: one 3840x2160 blur through velmora/promises at a time, on an idle pool.
async function idleBlur({ addon }) {
  const p = loadPromises(addon);
  const image = require('./images').picture([3840, 2160]);
  const rounds = [];
  for (let i = 0; i < 5; i++) await p.gaussianBlur(image, { width: 3, height: 3 }, 0);
  for (let round = 0; round < 9; round++) {
    const begin = process.hrtime.bigint();
    for (let i = 0; i < 20; i++) await p.gaussianBlur(image, { width: 3, height: 3 }, 0);
    rounds.push(Number(process.hrtime.bigint() - begin) / 20 / 1e6);
  }
  return { ms: median(rounds) };
}

const CHILDREN = { workOnOneCore, chainsInFlight, idleBlur };

function child(task, config, env = {}) {
  return new Promise((resolve, reject) => {
    const spawned = spawn(process.execPath, [__filename, '--child', JSON.stringify({ task, ...config })], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, OPENCV_LOG_LEVEL: 'ERROR', ...env },
    });
    let out = '';
    spawned.stdout.on('data', (chunk) => {
      out += chunk;
    });
    spawned.once('exit', (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`${task} child exited with ${code}`))));
  });
}

async function poolJobsBenchmark({ addons, quick = false, seconds }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-pool-jobs-'));
  try {
    const { files, source } = writePhotos(require(addons[0].file), dir);
    const ms = (seconds ?? (quick ? 0.5 : 3)) * 1000;
    const rounds = quick ? 1 : 3;
    const limits = {};
    for (const [name, width, height] of PHOTOS) {
      const scale = reduction(width, height);
      const decodeMs = tjbenchDecode(files[name], scale, quick ? 0.3 : 2);
      const { resizeMs, encodeMs } = await child('workOnOneCore', { addon: addons[0].file, file: files[name], scale });
      limits[name] = { scale, decodeMs, resizeMs, encodeMs, limitMs: decodeMs + resizeMs + encodeMs };
    }
    const figures = new Map();
    for (let round = 0; round < rounds; round++) {
      for (const [name] of PHOTOS) {
        for (const pool of POOLS) {
          for (const addon of addons) {
            const key = `${name}|${pool}|${addon.name}`;
            if (!figures.has(key)) figures.set(key, []);
            figures.get(key).push(await child('chainsInFlight', { addon: addon.file, file: files[name], inFlight: IN_FLIGHT, ms }, { UV_THREADPOOL_SIZE: String(pool) }));
          }
        }
      }
    }
    const jobs = [...figures].map(([key, list]) => {
      const [photo, pool, addon] = key.split('|');
      const cpuMsPerJob = median(list.map((figure) => figure.cpuMsPerJob));
      return { photo, pool: Number(pool), addon, cpuMsPerJob, spread: [Math.min(...list.map((f) => f.cpuMsPerJob)), Math.max(...list.map((f) => f.cpuMsPerJob))],
        jobsPerSecond: median(list.map((figure) => figure.jobsPerSecond)), overLimit: cpuMsPerJob / limits[photo].limitMs };
    });
    const idle = Object.fromEntries(addons.map((addon) => [addon.name, []]));
    for (let round = 0; round < rounds; round++) {
      for (const addon of addons) idle[addon.name].push((await child('idleBlur', { addon: addon.file })).ms);
    }
    return { source, limits, jobs, idleBlur: Object.fromEntries(Object.entries(idle).map(([name, list]) => [name, { ms: median(list), spread: [Math.min(...list), Math.max(...list)] }])) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const fixed = (value, digits = 2) => value.toFixed(digits);

function printPoolJobsTable({ source, limits, jobs, idleBlur: idle }) {
  console.log(`\nthumbnail chain with shrink-on-load, ${IN_FLIGHT} in flight: CPU per job against the one-core limit (photographs made from ${source})`);
  console.log('photo | reduction | one core: decode (tjbench) + resize + encode = limit, ms');
  for (const [photo, limit] of Object.entries(limits)) {
    console.log(`${photo} | 1/${limit.scale} | ${fixed(limit.decodeMs)} + ${fixed(limit.resizeMs)} + ${fixed(limit.encodeMs)} = ${fixed(limit.limitMs)}`);
  }
  console.log('photo | pool | addon | CPU ms per job (rounds' + "'" + ' range) | × limit | jobs/s');
  for (const row of jobs) {
    console.log([row.photo, row.pool, row.addon, `${fixed(row.cpuMsPerJob)} (${fixed(row.spread[0])}–${fixed(row.spread[1])})`, fixed(row.overLimit), fixed(row.jobsPerSecond, 0)].join(' | '));
  }
  console.log('\none 3840x2160 gaussianBlur 3x3 through velmora/promises at a time, idle pool (ms, median and range)');
  for (const [name, { ms, spread }] of Object.entries(idle)) console.log(`${name} | ${fixed(ms)} (${fixed(spread[0])}–${fixed(spread[1])})`);
}

module.exports = { poolJobsBenchmark, printPoolJobsTable };

if (require.main === module) {
  const { values } = util.parseArgs({
    options: {
      child: { type: 'string' },
      quick: { type: 'boolean', default: false },
      addon: { type: 'string', multiple: true },
      seconds: { type: 'string' },
    },
  });
  if (values.child) {
    const { task, ...config } = JSON.parse(values.child);
    Promise.resolve(CHILDREN[task](config)).then((result) => process.stdout.write(JSON.stringify(result)));
  } else {
    const { ADDON } = require('../test/addon-path');
    const addons = (values.addon ?? [ADDON]).map((file, i) => ({ name: i === 0 ? 'this build' : path.basename(path.dirname(path.dirname(path.dirname(file)))), file: path.resolve(file) }));
    poolJobsBenchmark({ addons, quick: values.quick, seconds: values.seconds && Number(values.seconds) }).then(printPoolJobsTable);
  }
}
