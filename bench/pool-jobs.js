'use strict';
// Pool jobs at saturation. The thumbnail chain at 64 jobs in flight, with shrink-on-load
// and with a full decode: the CPU each job costs against the one-core limit, the work
// itself on one core (libjpeg-turbo's decode at the scale the chain decodes at, timed by
// its own tjbench, plus the resize and the encode, timed through the library with one
// thread), and the part of it spent on OpenCV's own threads. For a 1920x1080 and a 12 MP
// photograph, with libuv pools of 4 and 15 threads, and for each addon given (this
// checkout's, and another to compare with), the configurations taking turns in child
// processes. Then 3840x2160 blurs through velmora/promises, 8 in flight on a pool of 4,
// whose calls OpenCV does spread over its threads, and one blur at a time on an idle pool,
// where the library keeps its threads. The photographs are made from a wallpaper
// photograph of Debian's when the image corpus is in the cache (npm run corpus), otherwise
// from the benchmark's own picture.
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
const MODES = ['shrink', 'full'];
const BLURS_IN_FLIGHT = 8;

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

// The largest reduction of the decoder's (1/2, 1/4, 1/8) that still covers the target; 1
// for a full decode.
function reduction(width, height, mode) {
  let chosen = 1;
  if (mode === 'full') return chosen;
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
// (the encode through velmora/promises, awaited one at a time, as the chain encodes: the
// synchronous imwrite takes no encoder parameters and writes a file), and the library's own
// decode at that scale (imread, each result released so that it lands in warm memory).
async function workOnOneCore({ addon, file, scale, quick }) {
  const velmora = require(addon);
  const promises = require('../lib/binding').loadPromises(addon);
  velmora.setNumThreads(1);
  const flags = { 1: 1, 2: 17, 4: 33, 8: 65 }[scale];
  const decoded = velmora.imread(file, flags);
  const small = velmora.resize(decoded, TARGET, INTER_AREA);
  const time = async (work) => {
    const rounds = [];
    const calls = quick ? 5 : 50;
    for (let round = 0; round < (quick ? 3 : 9); round++) {
      const begin = process.hrtime.bigint();
      for (let i = 0; i < calls; i++) await work();
      rounds.push(Number(process.hrtime.bigint() - begin) / calls / 1e6);
    }
    return median(rounds);
  };
  return {
    resizeMs: await time(() => promises.release(velmora.resize(decoded, TARGET, INTER_AREA))),
    encodeMs: await time(() => promises.imencode('.jpg', small, PARAMS)),
    libraryDecodeMs: await time(() => promises.release(velmora.imread(file, flags))),
  };
}

// CPU seconds of each thread of this process, by thread id (Linux, whose /proc counts in
// hundredths of a second).
function threadCpu() {
  const seconds = new Map();
  for (const id of fs.readdirSync('/proc/self/task')) {
    const stat = fs.readFileSync(`/proc/self/task/${id}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    seconds.set(id, (Number(fields[11]) + Number(fields[12])) / 100);
  }
  return seconds;
}

// OpenCV's own threads: those one synchronous call that OpenCV spreads starts, before any
// pool job has run.
function libraryThreads(velmora) {
  const before = new Set(fs.readdirSync('/proc/self/task'));
  velmora.gaussianBlur(require('./images').picture([1920, 1080]), { width: 5, height: 5 }, 1.5);
  return fs.readdirSync('/proc/self/task').filter((id) => !before.has(id));
}

// `inFlight` lanes of `job` for `ms` after a warm-up: CPU (user + system) per job, the part
// of it on OpenCV's threads, jobs per second.
async function lanesOf(velmora, job, inFlight, ms) {
  const library = libraryThreads(velmora);
  const lanes = (until, count) => Promise.all(Array.from({ length: inFlight }, async () => {
    while (Date.now() < until) {
      await job();
      count.jobs++;
    }
  }));
  await lanes(Date.now() + Math.min(500, ms / 4), { jobs: 0 });
  const count = { jobs: 0 };
  const threadsBefore = threadCpu();
  const cpu = process.cpuUsage();
  const begin = process.hrtime.bigint();
  await lanes(Date.now() + ms, count);
  const used = process.cpuUsage(cpu);
  const threadsAfter = threadCpu();
  const seconds = Number(process.hrtime.bigint() - begin) / 1e9;
  const onLibrary = library.reduce((sum, id) => sum + (threadsAfter.get(id) ?? 0) - (threadsBefore.get(id) ?? 0), 0);
  return {
    cpuMsPerJob: (used.user + used.system) / 1000 / count.jobs,
    libraryMsPerJob: (onLibrary * 1000) / count.jobs,
    jobsPerSecond: count.jobs / seconds,
  };
}

// In a child: `inFlight` chains at a time for `ms`.
async function chainsInFlight({ addon, file, inFlight, ms, mode }) {
  const p = loadPromises(addon);
  const jpeg = fs.readFileSync(file);
  const job = () => p.chain(jpeg).imdecode(1, { shrinkOnLoad: mode === 'shrink' }).resize(TARGET, INTER_AREA).imencode('.jpg', PARAMS);
  return lanesOf(require(addon), job, inFlight, ms);
}

// In a child: `inFlight` 3840x2160 blurs through velmora/promises at a time for `ms`.
async function blursInFlight({ addon, inFlight, ms }) {
  const p = loadPromises(addon);
  const image = require('./images').picture([3840, 2160]);
  return lanesOf(require(addon), () => p.gaussianBlur(image, { width: 5, height: 5 }, 1.5), inFlight, ms);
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

const CHILDREN = { workOnOneCore, chainsInFlight, blursInFlight, idleBlur };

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
      for (const mode of MODES) {
        const scale = reduction(width, height, mode);
        const decodeMs = tjbenchDecode(files[name], scale, quick ? 0.3 : 2);
        const { resizeMs, encodeMs, libraryDecodeMs } = await child('workOnOneCore', { addon: addons[0].file, file: files[name], scale, quick });
        limits[`${name}|${mode}`] = { photo: name, mode, scale, decodeMs, resizeMs, encodeMs, limitMs: decodeMs + resizeMs + encodeMs,
          libraryDecodeMs, libraryLimitMs: libraryDecodeMs + resizeMs + encodeMs };
      }
    }
    const figures = new Map();
    const blurs = new Map(addons.map((addon) => [addon.name, []]));
    const add = (key, figure) => (figures.get(key) ?? figures.set(key, []).get(key)).push(figure);
    for (let round = 0; round < rounds; round++) {
      for (const [name] of PHOTOS) {
        for (const mode of MODES) {
          for (const pool of POOLS) {
            for (const addon of addons) {
              const config = { addon: addon.file, file: files[name], inFlight: IN_FLIGHT, ms, mode };
              add(`${name}|${mode}|${pool}|${addon.name}`, await child('chainsInFlight', config, { UV_THREADPOOL_SIZE: String(pool) }));
            }
          }
        }
      }
      for (const addon of addons) {
        blurs.get(addon.name).push(await child('blursInFlight', { addon: addon.file, inFlight: BLURS_IN_FLIGHT, ms }, { UV_THREADPOOL_SIZE: '4' }));
      }
    }
    const summary = (list) => {
      const cpu = list.map((figure) => figure.cpuMsPerJob);
      return { cpuMsPerJob: median(cpu), spread: [Math.min(...cpu), Math.max(...cpu)], libraryMsPerJob: median(list.map((f) => f.libraryMsPerJob)),
        jobsPerSecond: median(list.map((figure) => figure.jobsPerSecond)) };
    };
    const jobs = [...figures].map(([key, list]) => {
      const [photo, mode, pool, addon] = key.split('|');
      const row = { photo, mode, pool: Number(pool), addon, ...summary(list) };
      const limit = limits[`${photo}|${mode}`];
      return { ...row, overLimit: row.cpuMsPerJob / limit.limitMs, overLibraryLimit: row.cpuMsPerJob / limit.libraryLimitMs };
    });
    const blurRows = [...blurs].map(([addon, list]) => ({ addon, ...summary(list) }));
    const idle = Object.fromEntries(addons.map((addon) => [addon.name, []]));
    for (let round = 0; round < rounds; round++) {
      for (const addon of addons) idle[addon.name].push((await child('idleBlur', { addon: addon.file })).ms);
    }
    return { source, limits, jobs, blurs: blurRows, idleBlur: Object.fromEntries(Object.entries(idle).map(([name, list]) => [name, { ms: median(list), spread: [Math.min(...list), Math.max(...list)] }])) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const fixed = (value, digits = 2) => value.toFixed(digits);

function printPoolJobsTable({ source, limits, jobs, blurs, idleBlur: idle }) {
  console.log(`\nthumbnail chain, ${IN_FLIGHT} in flight: CPU per job against the one-core limit (photographs made from ${source})`);
  console.log('photo | decode | one core: decode (tjbench) + resize + encode = limit | the library\'s decode, and the limit with it, ms');
  for (const limit of Object.values(limits)) {
    console.log(`${limit.photo} | ${limit.mode === 'shrink' ? `shrink-on-load, 1/${limit.scale}` : 'full'} | ${fixed(limit.decodeMs)} + ${fixed(limit.resizeMs)} + ${fixed(limit.encodeMs)} = ${fixed(limit.limitMs)}` +
      ` | ${fixed(limit.libraryDecodeMs)}, ${fixed(limit.libraryLimitMs)}`);
  }
  console.log('photo | decode | pool | addon | CPU ms per job (rounds\' range) | × limit | × the library\'s limit | of which on OpenCV\'s threads, ms | jobs/s');
  for (const row of jobs) {
    console.log([row.photo, row.mode, row.pool, row.addon, `${fixed(row.cpuMsPerJob)} (${fixed(row.spread[0])}–${fixed(row.spread[1])})`, fixed(row.overLimit),
      fixed(row.overLibraryLimit), fixed(row.libraryMsPerJob), fixed(row.jobsPerSecond, 0)].join(' | '));
  }
  console.log(`\n3840x2160 gaussianBlur 5x5 through velmora/promises, ${BLURS_IN_FLIGHT} in flight, pool of 4`);
  console.log('addon | CPU ms per job (rounds\' range) | of which on OpenCV\'s threads, ms | jobs/s');
  for (const row of blurs) console.log([row.addon, `${fixed(row.cpuMsPerJob)} (${fixed(row.spread[0])}–${fixed(row.spread[1])})`, fixed(row.libraryMsPerJob), fixed(row.jobsPerSecond, 0)].join(' | '));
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
    const addons = (values.addon ?? [ADDON]).map((file) => path.resolve(file)).map((file) => ({ name: file === path.resolve(ADDON) ? 'this build' : path.relative(process.cwd(), file), file }));
    poolJobsBenchmark({ addons, quick: values.quick, seconds: values.seconds && Number(values.seconds) }).then(printPoolJobsTable);
  }
}
