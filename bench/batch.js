#!/usr/bin/env node
'use strict';
// The folder batch against sharp: examples/thumbnails.js as its users run it (from the
// packed package installed in a project of its own, which loads the prebuilt addon, when
// prebuilds/ has one; and from this checkout, with its build), and a sharp script doing
// the same job (bench/sides/batch-sharp.js), over the 4K JPEG photographs of
// Debian's wallpaper packages (scripts/fetch-corpus.js puts them in
// ~/.cache/velmora/corpus/photos-4k), 320 pixels wide at quality 85, 4 at a time, in
// interleaved rounds: the wall time from start to exit and the peak resident size of each
// process (medians). Then every thumbnail of the last round against Python's cv2 of the same
// OpenCV, which decides everything itself: the displayed size from a full decode, the
// largest IMREAD_REDUCED_COLOR_ reduction that still covers the thumbnail, INTER_AREA, the
// encoder at the same quality; byte for byte, for each addon whose OpenCV version is cv2's:
// Debian's python3-opencv for a build against the system's OpenCV, and for the prebuilt
// addon the cv2 built from the bundle's own OpenCV (deps/build-cv2.js; VELMORA_TEST_CV2
// names its folder), which runs in its Debian 11 root.
//   npm run bench:batch [-- --rounds N] [-- --folder DIR] [-- --concurrency N] [-- --quick]

const { execFileSync, spawn, spawnSync } = require('node:child_process');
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

// The Pythons with cv2 here, by OpenCV version: each a function giving the command that
// runs a script with arguments (and the folders it reads bound into a root, for the built one).
function oracles() {
  const found = {};
  const python = cv2Python();
  if (python) {
    const version = spawnSync(python, ['-c', 'import cv2; print(cv2.__version__)'], { encoding: 'utf8' }).stdout.trim();
    found[version] = (script, args) => [python, ['-c', script, ...args]];
  }
  const built = process.env.VELMORA_TEST_CV2;
  if (built && fs.existsSync(path.join(built, 'cv2.json'))) {
    const record = JSON.parse(fs.readFileSync(path.join(built, 'cv2.json'), 'utf8'));
    const { inRoot } = require('../deps/build-root');
    found[record.opencv] = (script, args, binds) => inRoot(record.root, record.python, ['-c', script, ...args], { env: { PYTHONPATH: record.pythonPath }, binds: [built, ...binds] });
  }
  return found;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The package as npm packs it, unpacked into <work>/installed/node_modules/velmora; null
// when there is no prebuilt addon to pack.
function installed(work) {
  if (!fs.existsSync(path.join(ROOT, 'prebuilds', `${process.platform}-${process.arch}`, 'velmora.node'))) return null;
  const project = path.join(work, 'installed');
  const folder = path.join(project, 'node_modules', 'velmora');
  fs.mkdirSync(folder, { recursive: true });
  const [npm, ...npmArgs] = process.env.npm_execpath ? [process.execPath, process.env.npm_execpath] : ['npm'];
  const [record] = JSON.parse(execFileSync(npm, [...npmArgs, 'pack', '--json', '--pack-destination', work], { cwd: ROOT, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
  execFileSync('tar', ['-xzf', path.join(work, record.filename), '-C', folder, '--strip-components', '1']);
  return project;
}

// The OpenCV version a project's velmora loads.
const versionIn = (cwd) => execFileSync(process.execPath, ['-p', "Object.values(require('velmora').version).join('.')"], { cwd, encoding: 'utf8' }).trim();

// One run of a batch in a process of its own: its wall time in seconds and peak RSS in MB.
function timed(cwd, args) {
  return new Promise((resolve, reject) => {
    const begin = process.hrtime.bigint();
    const child = spawn(process.execPath, ['-r', path.join(__dirname, 'sides', 'peak-rss.js'), ...args], {
      cwd,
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
  const batch = (out) => [folder, out, '--width', String(WIDTH), '--quality', String(QUALITY), '--concurrency', String(concurrency)];
  const project = installed(work);
  const ways = {
    ...(project && { installed: { cwd: project, args: (out) => [path.join('node_modules', 'velmora', 'examples', 'thumbnails.js'), ...batch(out)] } }),
    checkout: { cwd: ROOT, args: (out) => [path.join(ROOT, 'examples', 'thumbnails.js'), ...batch(out)] },
    sharp: { cwd: ROOT, args: (out) => [path.join(__dirname, 'sides', 'batch-sharp.js'), folder, out, String(WIDTH), String(QUALITY), String(concurrency)] },
  };
  const figures = Object.fromEntries(Object.keys(ways).map((name) => [name, []]));
  try {
    for (let round = 0; round < rounds; round++) {
      for (const [name, { cwd, args }] of Object.entries(ways)) {
        const out = path.join(work, `${name}-${round}`);
        figures[name].push(await timed(cwd, args(out)));
        if (round < rounds - 1) fs.rmSync(out, { recursive: true, force: true });
      }
    }
    const pythons = oracles();
    const rows = Object.keys(ways).map((name) => {
      const row = { name, seconds: median(figures[name].map((f) => f.seconds)), rssMB: median(figures[name].map((f) => f.rssMB)) };
      if (name === 'sharp') return row;
      const done = /^done (\d+), failed (\d+)/m.exec(figures[name].at(-1).out);
      Object.assign(row, { opencv: versionIn(ways[name].cwd), made: Number(done?.[1]), failed: Number(done?.[2]) });
      const made = path.join(work, `${name}-${rounds - 1}`);
      const cases = files.map((file) => ({ input: path.join(folder, file), output: path.join(made, `${path.parse(file).name}.jpg`) }));
      const oracle = pythons[row.opencv];
      if (!oracle) {
        row.equality = `not compared: no cv2 of OpenCV ${row.opencv} here`;
        return row;
      }
      const [program, programArgs] = oracle(PEER, [String(WIDTH), String(QUALITY)], [fs.realpathSync(path.dirname(folder)), work]);
      const peer = spawnSync(program, programArgs, { input: JSON.stringify(cases), encoding: 'utf8', maxBuffer: 1 << 26 });
      if (peer.status !== 0) throw new Error(`cv2 failed:\n${peer.stderr}`);
      const equality = JSON.parse(peer.stdout);
      row.equality = `${equality.same} of ${files.length} byte-identical to cv2 ${equality.version}${equality.differ.length > 0 ? ` (differ: ${equality.differ.map((file) => path.basename(file)).join(', ')})` : ''}`;
      return row;
    });
    return { files: files.length, concurrency, rounds, rows };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

const LABELS = { installed: 'examples/thumbnails.js, installed package', checkout: 'examples/thumbnails.js, this checkout', sharp: 'sharp' };

function printBatchTable(result) {
  if (result.missing) return console.log(`\nfolder batch: ${result.missing}`);
  const sharp = result.rows.find((row) => row.name === 'sharp');
  console.log(`\nfolder batch: ${result.files} 4K JPEG photographs to 320-pixel thumbnails at quality 85, ${result.concurrency} at a time; medians of ${result.rounds} interleaved rounds`);
  console.log('| batch | OpenCV | wall s | peak RSS MB | wall : sharp | RSS : sharp | thumbnails |');
  console.log('|---|---|--:|--:|--:|--:|---|');
  for (const row of result.rows) {
    const made = row.name === 'sharp' ? '' : `${row.made} made, ${row.failed} failed; ${row.equality}`;
    console.log(`| ${LABELS[row.name]} | ${row.opencv ?? ''} | ${row.seconds.toFixed(2)} | ${row.rssMB.toFixed(0)} | ${(row.seconds / sharp.seconds).toFixed(2)} | ${(row.rssMB / sharp.rssMB).toFixed(2)} | ${made} |`);
  }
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
