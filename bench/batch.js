#!/usr/bin/env node
'use strict';
// The folder batch against sharp: examples/thumbnails.js as its users run it, and a sharp
// script doing the same job (bench/sides/batch-sharp.js), over the 4K JPEG photographs of
// Debian's wallpaper packages (scripts/fetch-corpus.js puts them in
// ~/.cache/velmora/corpus/photos-4k), 320 pixels wide at quality 85, 4 at a time, in
// interleaved rounds: the wall time from start to exit and the peak resident size of each
// process (medians). Then every thumbnail of the last round against Python's cv2 of the same
// OpenCV, which decides everything itself: the displayed size from a full decode, the
// largest IMREAD_REDUCED_COLOR_ reduction that still covers the thumbnail, INTER_AREA, the
// encoder at the same quality; byte for byte.
//   npm run bench:batch [-- --rounds N] [-- --folder DIR] [-- --concurrency N] [-- --quick]

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const util = require('node:util');
const { cv2Python } = require('./sides/cv2-python');

const ROOT = path.join(__dirname, '..');
const WIDTH = 320;
const QUALITY = 85;
const PHOTOS = path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'velmora', 'corpus', 'photos-4k');

const PEER = `
import json, math, sys, cv2
width, quality = int(sys.argv[1]), int(sys.argv[2])
same, differ = 0, []
for case in json.load(sys.stdin):
    rows, cols = cv2.imread(case['input'], cv2.IMREAD_COLOR).shape[:2]
    w = min(width, cols)
    h = max(1, math.floor(rows * w / cols + 0.5))
    k = next((k for k in (8, 4, 2) if math.ceil(cols / k) >= w and math.ceil(rows / k) >= h), 1)
    flag = {1: cv2.IMREAD_COLOR, 2: cv2.IMREAD_REDUCED_COLOR_2, 4: cv2.IMREAD_REDUCED_COLOR_4, 8: cv2.IMREAD_REDUCED_COLOR_8}[k]
    small = cv2.resize(cv2.imread(case['input'], flag), (w, h), interpolation=cv2.INTER_AREA)
    ok, jpeg = cv2.imencode('.jpg', small, [cv2.IMWRITE_JPEG_QUALITY, quality])
    if ok and jpeg.tobytes() == open(case['output'], 'rb').read(): same += 1
    else: differ.append(case['input'])
print(json.dumps({'version': cv2.__version__, 'same': same, 'differ': differ}))
`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One run of a batch in a process of its own: its wall time in seconds and peak RSS in MB.
function timed(args) {
  return new Promise((resolve, reject) => {
    const begin = process.hrtime.bigint();
    const child = spawn(process.execPath, ['-r', path.join(__dirname, 'sides', 'peak-rss.js'), ...args], {
      cwd: ROOT,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, OPENCV_LOG_LEVEL: 'ERROR' },
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
    });
    child.stderr.on('data', (chunk) => {
      err += chunk;
    });
    child.on('close', (code) => {
      const seconds = Number(process.hrtime.bigint() - begin) / 1e9;
      const peak = /^peak-rss (\d+)$/m.exec(err);
      if (code !== 0 || !peak) return reject(new Error(`${args.join(' ')} ended with ${code}:\n${out}\n${err}`));
      resolve({ seconds, rssMB: Number(peak[1]) / 1024, out });
    });
  });
}

async function batchBenchmark({ folder = PHOTOS, rounds = 5, concurrency = 4 } = {}) {
  if (!fs.existsSync(folder)) return { missing: `${folder} is missing: run scripts/fetch-corpus.js (npm run corpus) first` };
  const files = fs.readdirSync(folder).sort();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-batch-'));
  const ways = {
    velmora: (out) => [path.join(ROOT, 'examples', 'thumbnails.js'), folder, out, '--width', String(WIDTH), '--quality', String(QUALITY), '--concurrency', String(concurrency)],
    sharp: (out) => [path.join(__dirname, 'sides', 'batch-sharp.js'), folder, out, String(WIDTH), String(QUALITY), String(concurrency)],
  };
  const figures = { velmora: [], sharp: [] };
  try {
    for (let round = 0; round < rounds; round++) {
      for (const [name, args] of Object.entries(ways)) {
        const out = path.join(work, `${name}-${round}`);
        figures[name].push(await timed(args(out)));
        if (round < rounds - 1) fs.rmSync(out, { recursive: true, force: true });
      }
    }
    const made = path.join(work, `velmora-${rounds - 1}`);
    const done = /^done (\d+), failed (\d+)/m.exec(figures.velmora.at(-1).out);
    const python = cv2Python();
    let equality = { note: 'no Python with cv2 here' };
    if (python) {
      const cases = files.map((name) => ({ input: path.join(folder, name), output: path.join(made, `${path.parse(name).name}.jpg`) }));
      const peer = spawnSync(python, ['-c', PEER, String(WIDTH), String(QUALITY)], { input: JSON.stringify(cases), encoding: 'utf8', maxBuffer: 1 << 26 });
      if (peer.status !== 0) throw new Error(`cv2 failed:\n${peer.stderr}`);
      equality = JSON.parse(peer.stdout);
      const ours = Object.values(require(path.join(ROOT, 'index.js')).version).join('.');
      if (equality.version !== ours) equality = { note: `cv2 is of OpenCV ${equality.version}, the addon of ${ours}: not compared` };
    }
    const summary = (name) => ({ seconds: median(figures[name].map((f) => f.seconds)), rssMB: median(figures[name].map((f) => f.rssMB)) });
    return { files: files.length, concurrency, rounds, made: Number(done?.[1]), failed: Number(done?.[2]), velmora: summary('velmora'), sharp: summary('sharp'), equality };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

function printBatchTable(result) {
  if (result.missing) return console.log(`\nfolder batch: ${result.missing}`);
  const { velmora, sharp, equality } = result;
  console.log(`\nfolder batch: ${result.files} 4K JPEG photographs to 320-pixel thumbnails at quality 85, ${result.concurrency} at a time; medians of ${result.rounds} interleaved rounds`);
  console.log('| batch | wall s | peak RSS MB | wall : sharp | RSS : sharp |');
  console.log('|---|--:|--:|--:|--:|');
  console.log(`| examples/thumbnails.js | ${velmora.seconds.toFixed(2)} | ${velmora.rssMB.toFixed(0)} | ${(velmora.seconds / sharp.seconds).toFixed(2)} | ${(velmora.rssMB / sharp.rssMB).toFixed(2)} |`);
  console.log(`| sharp | ${sharp.seconds.toFixed(2)} | ${sharp.rssMB.toFixed(0)} | 1.00 | 1.00 |`);
  const compared = equality.note ?? `${equality.same} of ${result.files} byte-identical to cv2 ${equality.version}${equality.differ.length > 0 ? `; differ: ${equality.differ.map((file) => path.basename(file)).join(', ')}` : ''}`;
  console.log(`thumbnails made ${result.made}, failed ${result.failed}; ${compared}`);
}

module.exports = { batchBenchmark, printBatchTable };

if (require.main === module) {
  const { values } = util.parseArgs({
    options: { rounds: { type: 'string', default: '5' }, folder: { type: 'string' }, concurrency: { type: 'string', default: '4' }, quick: { type: 'boolean', default: false } },
  });
  batchBenchmark({ folder: values.folder, rounds: values.quick ? 1 : Number(values.rounds), concurrency: Number(values.concurrency) }).then((result) => {
    printBatchTable(result);
    if (process.env.BATCH_JSON) fs.writeFileSync(process.env.BATCH_JSON, `${JSON.stringify(result, null, 2)}\n`);
  });
}
