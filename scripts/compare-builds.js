#!/usr/bin/env node
'use strict';
// Whether two builds of the addon give the same bytes: every working pixel function over a
// table of types, sizes and arguments on seeded pictures, and every format written and
// read back; with folders of image files, each file read and then blurred, resized and
// converted. Errors count as results, by their message. For a change to the bundle's recipe:
//   node scripts/compare-builds.js <a.node> <b.node> [image folder ...]
// Prints the number of cases and each that differs; exits 1 when any does.

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// A few of OpenCV's paths read memory it never wrote (a planar 16-bit TIFF, a 16-bit Sun
// raster), which differs from run to run: glibc fills each new block with one byte when told.
if (!process.env.MALLOC_PERTURB_) {
  const again = require('node:child_process').spawnSync(process.execPath, process.argv.slice(1), { stdio: 'inherit', env: { ...process.env, MALLOC_PERTURB_: '165' } });
  process.exit(again.status ?? 1);
}

const [first, second, ...folders] = process.argv.slice(2);
if (!first || !second) {
  console.error('usage: node scripts/compare-builds.js <a.node> <b.node> [image folder ...]');
  process.exit(2);
}
// The library's own log of what it cannot read says nothing here: the outcomes are compared.
process.env.OPENCV_LOG_LEVEL = 'SILENT';
const builds = [first, second].map((file) => require(path.resolve(file)));

const DEPTH_BYTES = { 0: 1, 2: 2, 3: 2, 5: 4, 6: 8 };
const type = (depth, channels) => depth + ((channels - 1) << 3);

// A seeded picture: a gradient with noise on it, so that both smooth and busy rows occur.
function picture(rows, cols, depth, channels, seed) {
  const count = rows * cols * channels;
  const data = Buffer.alloc(count * DEPTH_BYTES[depth]);
  let state = seed >>> 0 || 1;
  const noise = () => {
    state = (state * 1103515245 + 12345) >>> 0;
    return (state >>> 16) / 65536;
  };
  for (let i = 0; i < count; i++) {
    const gradient = ((i / channels) % cols) / cols;
    const value = 0.7 * gradient + 0.3 * noise();
    if (depth === 0) data.writeUInt8(Math.round(value * 255), i);
    else if (depth === 2) data.writeUInt16LE(Math.round(value * 65535), i * 2);
    else if (depth === 3) data.writeInt16LE(Math.round(value * 65535 - 32768), i * 2);
    else if (depth === 5) data.writeFloatLE(value, i * 4);
    else data.writeDoubleLE(value, i * 8);
  }
  return { rows, cols, type: type(depth, channels), data };
}

function digest(value) {
  if (value === undefined || value === null || typeof value !== 'object') return JSON.stringify(value);
  const hash = crypto.createHash('sha256').update(JSON.stringify([value.rows, value.cols, value.type]));
  if (value.data) hash.update(value.data);
  return hash.digest('hex').slice(0, 16);
}

function outcome(call) {
  try {
    return digest(call());
  } catch (error) {
    return `error: ${error.message}`;
  }
}

let cases = 0;
const differences = [];
function same(label, call) {
  cases++;
  const [a, b] = builds.map((velmora) => outcome(() => call(velmora)));
  if (a !== b) differences.push(`${label}: ${a} against ${b}`);
}

const SHAPES = [[1, 1], [5, 7], [48, 64], [479, 641], [1080, 1920]];
const TYPES = [[0, 1], [0, 3], [0, 4], [2, 1], [2, 3], [3, 1], [5, 1], [5, 3], [6, 1]];
const BLURS = [[[1, 1], 0, 0], [[3, 3], 0, 0], [[5, 5], 1.5, 0], [[5, 5], 0, 0], [[7, 7], 2, 0], [[3, 5], 0.8, 1.3], [[9, 9], 0, 0], [[0, 0], 1.2, 0], [[11, 11], 4, 4]];
const INTERPOLATIONS = [0, 1, 2, 3, 4, 5, 6];
const SCALES = [0.5, 0.3, 0.75, 1.5, 2];

for (const [rows, cols] of SHAPES) {
  for (const [depth, channels] of TYPES) {
    if (rows * cols > 100000 && !(depth === 0 && channels === 3)) continue;
    const src = picture(rows, cols, depth, channels, rows * 31 + cols + depth * 7 + channels);
    const label = `${cols}x${rows} depth ${depth} x${channels}`;
    for (const [ksize, sx, sy] of BLURS) same(`${label} gaussianBlur ${ksize} ${sx} ${sy}`, (v) => v.gaussianBlur(src, { width: ksize[0], height: ksize[1] }, sx, sy));
    for (const scale of SCALES) {
      const dsize = { width: Math.max(1, Math.round(cols * scale)), height: Math.max(1, Math.round(rows * scale)) };
      for (const interpolation of INTERPOLATIONS) same(`${label} resize ${scale} ${interpolation}`, (v) => v.resize(src, dsize, interpolation));
    }
    for (let code = 0; code < 150; code++) same(`${label} cvtColor ${code}`, (v) => v.cvtColor(src, code));
  }
}

// Each format written by both, the files compared, and each read back by both.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-compare-'));
const FORMATS = ['png', 'jpg', 'webp', 'tif', 'jp2', 'bmp', 'ppm', 'pgm', 'pam', 'hdr', 'ras', 'pfm'];
try {
  for (const [rows, cols] of [[5, 7], [479, 641], [1080, 1920]]) {
    for (const [depth, channels] of [[0, 1], [0, 3], [0, 4], [2, 3], [5, 3]]) {
      const src = picture(rows, cols, depth, channels, rows + cols + depth + channels);
      for (const format of FORMATS) {
        const label = `${cols}x${rows} depth ${depth} x${channels} .${format}`;
        const files = builds.map((velmora, i) => {
          const file = path.join(scratch, `${i}.${format}`);
          fs.rmSync(file, { force: true });
          const written = outcome(() => velmora.imwrite(file, src));
          return { written, bytes: fs.existsSync(file) ? digest({ data: fs.readFileSync(file) }) : null, file };
        });
        cases++;
        if (files[0].written !== files[1].written || files[0].bytes !== files[1].bytes) {
          differences.push(`${label} imwrite: ${files[0].written} ${files[0].bytes} against ${files[1].written} ${files[1].bytes}`);
        }
        if (files[0].bytes) for (const flags of [-1, 0, 1]) same(`${label} imread ${flags}`, (v) => v.imread(files[0].file, flags));
      }
    }
  }
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
}

// Real files: read, then the pixel functions on what was read.
const files = folders.flatMap((folder) => fs.readdirSync(folder, { recursive: true }).map((name) => path.join(folder, name)))
  .filter((file) => fs.statSync(file).isFile());
for (const file of files) {
  same(`${file} imread`, (v) => v.imread(file, -1));
  let src;
  try {
    src = builds[0].imread(file, 1);
  } catch {
    continue;
  }
  if (!src?.rows) continue;
  same(`${file} gaussianBlur 5x5`, (v) => v.gaussianBlur(src, { width: 5, height: 5 }, 1.5, 0));
  same(`${file} gaussianBlur 3x3`, (v) => v.gaussianBlur(src, { width: 3, height: 3 }, 0, 0));
  same(`${file} resize area`, (v) => v.resize(src, { width: Math.max(1, src.cols >> 1), height: Math.max(1, src.rows >> 1) }, 3));
  same(`${file} resize cubic`, (v) => v.resize(src, { width: src.cols + 13, height: src.rows + 7 }, 2));
  same(`${file} cvtColor BGR2GRAY`, (v) => v.cvtColor(src, 6));
  same(`${file} cvtColor BGR2HSV`, (v) => v.cvtColor(src, 40));
  same(`${file} cvtColor BGR2Lab`, (v) => v.cvtColor(src, 44));
}

for (const line of differences.slice(0, 50)) console.log(`differs: ${line}`);
console.log(`${cases} cases, ${differences.length} differ (${files.length} files)`);
process.exit(differences.length > 0 ? 1 : 0);
