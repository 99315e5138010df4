'use strict';
// What a new result costs: each pixel operation (gaussianBlur 3x3, resize to half,
// cvtColor BGR2GRAY and BGR2RGB) at 640x480, 1920x1080 and 3840x2160, synchronously
// through Velmora with and without a destination, and without one with each result
// released once made (velmora/promises' release), against the same library call from C++
// with a destination reused ("bare"), with a new cv::Mat per call ("bare new", what the
// calls without a destination compare with, its memory warm from the allocator) and with
// the new matrix in memory never used before ("bare fresh", where a result lands that no
// allocator had warm). Batches of every side take turns, round after round; the medians'
// ratios and their geomeans are printed. Then 1,000 synchronous 3840x2160 blurs without a
// destination, each in a process of its own, results dropped or released: the growth of
// the peak resident size through Velmora and through Python's cv2.
//   node --expose-gc bench/new-results.js [--quick] [--threads n]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const util = require('node:util');
const { ADDON } = require('../test/addon-path');
const { nativeBenchmark } = require('./sides/build-floor');
const { cv2Python } = require('./sides/cv2-python');
const { startServer } = require('./sides/server');
const { createVelmoraSide } = require('./sides/velmora');
const { sizeName } = require('./images');
const { OPERATIONS } = require('./operations');

const SIZES = [[640, 480], [1920, 1080], [3840, 2160]];
const NAMES = ['gaussianBlur 3x3', 'resize half linear', 'cvtColor BGR2GRAY', 'cvtColor BGR2RGB'];
const RSS_CALLS = 1000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const geomean = (values) => Math.exp(values.reduce((sum, value) => sum + Math.log(value), 0) / values.length);

async function timeRows({ quick, threads }) {
  const velmora = require(ADDON);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-new-results-'));
  const side = createVelmoraSide(velmora, require('../lib/binding').loadPromises(ADDON), dir);
  const native = startServer(nativeBenchmark(), [dir]);
  const rounds = quick ? 3 : 9;
  const rows = [];
  try {
    side.setThreads(threads);
    await native.ask(`threads ${threads}`);
    for (const name of NAMES) {
      const operation = OPERATIONS.find((entry) => entry.op === name);
      for (const size of SIZES) {
        const calls = side.callsFor(operation, size, quick ? 5 : 60);
        const figures = { new: [], released: [], dst: [], bare: [], bareNew: [], bareFresh: [] };
        for (let round = 0; round < rounds; round++) {
          figures.new.push(await side.time(operation, size, calls, 'new'));
          figures.released.push(await side.time(operation, size, calls, 'released'));
          figures.dst.push(await side.time(operation, size, calls, 'dst'));
          const { bare_ns, bare_new_ns, bare_fresh_ns } = await native.ask(`${name}:${sizeName(size)} ${calls}`);
          figures.bare.push(bare_ns);
          figures.bareNew.push(bare_new_ns);
          figures.bareFresh.push(bare_fresh_ns);
        }
        const row = { op: name, size: sizeName(size), ...Object.fromEntries(Object.entries(figures).map(([key, list]) => [`${key}_ns`, median(list)])) };
        // The run's noise: the spread of the bare call's own rounds.
        row.bareSpread = (Math.max(...figures.bare) - Math.min(...figures.bare)) / row.bare_ns;
        rows.push(row);
      }
    }
  } finally {
    native.close();
    side.setThreads('default');
    fs.rmSync(dir, { recursive: true, force: true });
  }
  return rows;
}

// The peak resident size's growth over 1,000 synchronous 4K blurs, results dropped (or
// released): the peak during the loop (Linux's VmHWM, reset just before it: making the
// picture leaves a higher peak behind in Python) over the resident size just before it.
function rssGrowth() {
  const velmoraScript = (released) => `
    const v = require(${JSON.stringify(ADDON)});
    const { release } = require(${JSON.stringify(require.resolve('../lib/binding'))}).loadPromises(${JSON.stringify(ADDON)});
    const image = require(${JSON.stringify(require.resolve('./images'))}).picture([3840, 2160]);
    const fs = require('node:fs');
    const peak = () => Number(/VmHWM:\\s*(\\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);
    const before = process.memoryUsage.rss() / 1024;
    fs.writeFileSync('/proc/self/clear_refs', '5');
    const begin = process.hrtime.bigint();
    for (let i = 0; i < ${RSS_CALLS}; i++) ${released ? 'release(' : ''}v.gaussianBlur(image, { width: 3, height: 3 }, 0)${released ? ')' : ''};
    const ms = Number(process.hrtime.bigint() - begin) / 1e6 / ${RSS_CALLS};
    console.log(JSON.stringify({ mb: (peak() - before) / 1024, ms }));`;
  const cv2Script = `
import json, resource, time
import cv2, numpy as np
y, x = np.mgrid[0:2160, 0:3840]
img = np.stack([(x + 2 * y + 40 * c + ((x * y) >> 6)) & 255 for c in range(3)], axis=-1).astype(np.uint8)
def peak():
    with open('/proc/self/status') as status:
        return int(next(line for line in status if line.startswith('VmHWM:')).split()[1])
with open('/proc/self/statm') as statm:
    before = int(statm.read().split()[1]) * resource.getpagesize() / 1024
with open('/proc/self/clear_refs', 'w') as clear:
    clear.write('5')
begin = time.perf_counter()
for _ in range(${RSS_CALLS}):
    cv2.GaussianBlur(img, (3, 3), 0)
ms = (time.perf_counter() - begin) * 1000 / ${RSS_CALLS}
print(json.dumps({"mb": (peak() - before) / 1024, "ms": ms}))`;
  const run = (command, args) => {
    const child = spawnSync(command, args, { encoding: 'utf8', env: { ...process.env, OPENCV_LOG_LEVEL: 'ERROR' } });
    if (child.status !== 0) throw new Error(`${command} failed: ${child.stderr}`);
    return JSON.parse(child.stdout.trim().split('\n').pop());
  };
  const python = cv2Python();
  const figures = { velmora: [], released: [], cv2: [] };
  for (let round = 0; round < 3; round++) {
    figures.velmora.push(run(process.execPath, ['-e', velmoraScript(false)]));
    figures.released.push(run(process.execPath, ['-e', velmoraScript(true)]));
    if (python) figures.cv2.push(run(python, ['-c', cv2Script]));
  }
  const summary = (list) => (list.length ? { mb: median(list.map((f) => f.mb)), ms: median(list.map((f) => f.ms)) } : null);
  return { velmora: summary(figures.velmora), released: summary(figures.released), cv2: summary(figures.cv2) };
}

async function newResultsBenchmark({ quick = false, threads = 'default' } = {}) {
  const rows = await timeRows({ quick, threads });
  return {
    threads,
    rows,
    geomeanNew: geomean(rows.map((row) => row.new_ns / row.bareNew_ns)),
    geomeanReleased: geomean(rows.map((row) => row.released_ns / row.bareNew_ns)),
    geomeanFresh: geomean(rows.map((row) => row.new_ns / row.bareFresh_ns)),
    geomeanDst: geomean(rows.map((row) => row.dst_ns / row.bare_ns)),
    rss: rssGrowth(),
  };
}

function printNewResultsTable({ threads, rows, geomeanNew, geomeanReleased, geomeanFresh, geomeanDst, rss }) {
  const us = (ns) => (ns / 1000).toFixed(0);
  const ratio = (a, b) => (a / b).toFixed(2);
  console.log(`\nnew results against bare C++ (µs per call, medians; threads ${threads}; noise = half the spread of the bare call's rounds)`);
  console.log('operation | size | velmora | released | bare new cv::Mat | bare fresh | velmora / bare new | released / bare new | velmora / bare fresh | velmora into dst | bare into dst | ratio | noise');
  for (const row of rows) {
    console.log([row.op, row.size, us(row.new_ns), us(row.released_ns), us(row.bareNew_ns), us(row.bareFresh_ns), ratio(row.new_ns, row.bareNew_ns),
      ratio(row.released_ns, row.bareNew_ns), ratio(row.new_ns, row.bareFresh_ns), us(row.dst_ns), us(row.bare_ns), ratio(row.dst_ns, row.bare_ns),
      `±${((row.bareSpread * 100) / 2).toFixed(0)}%`].join(' | '));
  }
  console.log(`geomeans over ${rows.length} rows: without a destination ${geomeanNew.toFixed(2)} × bare new, released ${geomeanReleased.toFixed(2)} × bare new, ` +
    `without a destination ${geomeanFresh.toFixed(2)} × bare fresh; into a destination ${geomeanDst.toFixed(2)} × bare`);
  const figure = (f) => `${f.mb.toFixed(0)} MB (${f.ms.toFixed(2)} ms per call)`;
  const cv2 = rss.cv2 ? figure(rss.cv2) : 'no Python with cv2 here';
  console.log(`${RSS_CALLS} synchronous 3840x2160 blurs, peak RSS growth: Velmora, results dropped, ${figure(rss.velmora)}; released ${figure(rss.released)}; cv2 ${cv2}` +
    (rss.cv2 ? `; ratios to cv2 ${(rss.velmora.mb / rss.cv2.mb).toFixed(2)} and ${(rss.released.mb / rss.cv2.mb).toFixed(2)}` : ''));
}

module.exports = { newResultsBenchmark, printNewResultsTable, rssGrowth };

if (require.main === module) {
  const { values } = util.parseArgs({ options: { quick: { type: 'boolean', default: false }, threads: { type: 'string', default: 'default' } } });
  if (typeof global.gc !== 'function') {
    console.error('run with node --expose-gc');
    process.exit(2);
  }
  const threads = values.threads === 'default' ? 'default' : Number(values.threads);
  newResultsBenchmark({ quick: values.quick, threads }).then(printNewResultsTable);
}
