#!/usr/bin/env node
'use strict';
// Checks velmora/promises' metadata against the real decode, file by file, over the image
// corpus of Debian's source packages (scripts/corpus-files.js): for every file the decode
// accepts, with each of the flags below, metadata's rows, cols, channels and depth must be
// the decode's, and the orientation it reports the one that turns the decode without
// orientation into the decode with it. The decode's verdict and shapes are the library's
// own, from Python's cv2 of the same OpenCV (scripts/cv2-decode.js), or else velmora's
// imdecode; the turn is seen in velmora's decoded pixels. Prints a table per format, and
// with --details every file that differs or that metadata cannot read while the decode can.
//   node --expose-gc scripts/check-headers.js [--details] [--match REGEX] [--limit N] [--json file]
// The addon is this checkout's build, or the one VELMORA_TEST_ADDON names (the prebuilt
// addon, as deps/test-prebuilt.js sets it, with VELMORA_TEST_CV2 for its cv2). The exit
// code is 1 when any file differs.

const fs = require('node:fs');
const path = require('node:path');
const util = require('node:util');
const { ADDON } = require('../test/addon-path');
const { loadPromises } = require('../lib/binding');
const c = require('../constants');
const { tagged } = require('./util');
const { corpusFiles } = require('./corpus-files');
const { findCv2, decodeAll } = require('./cv2-decode');

const { say, fail } = tagged('check:headers');

const FLAGS = {
  IMREAD_COLOR: c.IMREAD_COLOR,
  IMREAD_UNCHANGED: c.IMREAD_UNCHANGED,
  IMREAD_GRAYSCALE: c.IMREAD_GRAYSCALE,
  IMREAD_REDUCED_COLOR_2: c.IMREAD_REDUCED_COLOR_2,
  IMREAD_REDUCED_COLOR_4: c.IMREAD_REDUCED_COLOR_4,
  IMREAD_REDUCED_COLOR_8: c.IMREAD_REDUCED_COLOR_8,
  'IMREAD_IGNORE_ORIENTATION|IMREAD_COLOR': c.IMREAD_IGNORE_ORIENTATION | c.IMREAD_COLOR,
};
const SHAPE = ['rows', 'cols', 'channels', 'depth'];
// Files declaring more pixels than this are not decoded here: a progressive JPEG of that
// size takes its whole coefficient array, gigabytes, even at a reduction.
const MOST_PIXELS = 2 ** 28;

// The pixel that orientation `k` (ExifTransform) puts at (x, y) of the turned image, in
// an image of `rows` by `cols` before turning.
const SOURCE = {
  1: (x, y) => [x, y],
  2: (x, y, _rows, cols) => [cols - 1 - x, y],
  3: (x, y, rows, cols) => [cols - 1 - x, rows - 1 - y],
  4: (x, y, rows) => [x, rows - 1 - y],
  5: (x, y) => [y, x],
  6: (x, y, rows) => [y, rows - 1 - x],
  7: (x, y, rows, cols) => [cols - 1 - y, rows - 1 - x],
  8: (x, y, _rows, cols) => [cols - 1 - y, x],
};

// The orientations that turn `plain` into `turned`, pixel for pixel.
function orientationsBetween(plain, turned) {
  const found = [];
  const bytes = plain.data.length / (plain.rows * plain.cols);
  for (const [k, source] of Object.entries(SOURCE)) {
    const quarter = k >= 5;
    if (turned.rows !== (quarter ? plain.cols : plain.rows) || turned.cols !== (quarter ? plain.rows : plain.cols)) continue;
    let same = true;
    for (let y = 0; y < turned.rows && same; y++) {
      for (let x = 0; x < turned.cols && same; x++) {
        const [sx, sy] = source(x, y, plain.rows, plain.cols);
        const from = (sy * plain.cols + sx) * bytes;
        const to = (y * turned.cols + x) * bytes;
        for (let b = 0; b < bytes && same; b++) same = plain.data[from + b] === turned.data[to + b];
      }
    }
    if (same) found.push(Number(k));
  }
  return found;
}

async function settle(promise) {
  try {
    return { value: await promise };
  } catch (error) {
    return { error: error.message };
  }
}

const shapeOf = (value) => SHAPE.map((key) => value[key]);

// One file: metadata and velmora's imdecode for each flag, against `truth` (cv2's shapes,
// or null to take velmora's own).
async function checkFile(promises, bytes, truth) {
  const result = { flags: {}, format: null, orientation: null, decoderDiffers: [] };
  const names = Object.keys(FLAGS);
  for (const [i, name] of names.entries()) {
    const flags = FLAGS[name];
    const meta = await settle(promises.metadata(bytes, flags));
    const decoded = await settle(promises.imdecode(bytes, flags));
    const own = decoded.error ? null : shapeOf(decoded.value);
    const expected = truth ? truth[i] : own;
    if (truth && JSON.stringify(own) !== JSON.stringify(expected)) result.decoderDiffers.push(name);
    const entry = { decodes: expected !== null, shape: expected?.join('x') };
    if (meta.error) entry.metadata = 'unknown';
    else if (meta.value === null) entry.metadata = 'truncated';
    else {
      entry.metadata = 'read';
      result.format ??= meta.value.format;
      result.orientation ??= meta.value.orientation;
      if (expected) {
        const read = shapeOf(meta.value);
        const differs = SHAPE.filter((_key, k) => read[k] !== expected[k]);
        if (differs.length > 0) entry.differs = differs.map((key) => `${key} ${meta.value[key]}, decode ${expected[SHAPE.indexOf(key)]}`);
      }
    }
    result.flags[name] = entry;
  }
  // The orientation the decode applies: the turn from the decode that ignores it.
  const colour = result.flags.IMREAD_COLOR;
  if (colour.decodes && colour.metadata === 'read' && result.flags['IMREAD_IGNORE_ORIENTATION|IMREAD_COLOR'].decodes) {
    const turned = await settle(promises.imdecode(bytes, c.IMREAD_COLOR));
    const plain = await settle(promises.imdecode(bytes, c.IMREAD_COLOR | c.IMREAD_IGNORE_ORIENTATION));
    if (turned.value && plain.value) {
      const found = orientationsBetween(plain.value, turned.value);
      // TIFF's decoder turns its pixels itself, with or without the flag.
      const expected = result.format === 'tiff' ? 1 : result.orientation;
      if (!found.includes(expected)) result.orientationDiffers = `metadata ${result.orientation}, decode turns by ${found.join(' or ') || 'none of the eight'}`;
    }
  }
  return result;
}

async function main() {
  const { values } = util.parseArgs({
    options: { details: { type: 'boolean' }, progress: { type: 'boolean' }, match: { type: 'string' }, limit: { type: 'string' }, json: { type: 'string' } },
  });
  const promises = loadPromises(ADDON);
  if (typeof promises.metadata !== 'function') fail(`${ADDON} has no metadata`);
  const version = Object.values(require(ADDON).version).join('.');
  const { dir, files } = await corpusFiles();
  const matching = values.match ? files.filter((file) => new RegExp(values.match, 'i').test(file)) : files;
  const chosen = values.limit ? matching.slice(0, Number(values.limit)) : matching;
  // Left out: what declares too many pixels to decode here.
  const tooLarge = [];
  const checked = [];
  for (const file of chosen) {
    const stored = await settle(promises.metadata(fs.readFileSync(path.join(dir, file)), c.IMREAD_UNCHANGED));
    if (stored.value && stored.value.width * stored.value.height > MOST_PIXELS) {
      tooLarge.push(`${file} (${stored.value.format}, ${stored.value.width}x${stored.value.height})`);
    } else {
      checked.push(file);
    }
  }
  const cv2 = findCv2(version);
  say(`${path.relative(process.cwd(), ADDON)} (OpenCV ${version}) on ${checked.length} files of ${dir}; ` +
    `the decode: ${cv2 ? `cv2, ${cv2.where}` : "velmora's imdecode (no cv2 of this version here)"}`);
  const truths = cv2 ? decodeAll(cv2, checked.map((file) => path.join(dir, file)), Object.values(FLAGS), [dir]) : null;

  const rows = new Map();
  const details = [];
  const decoderDiffers = [];
  let differing = 0;
  for (const [index, file] of checked.entries()) {
    if (values.progress) say(file);
    const result = await checkFile(promises, fs.readFileSync(path.join(dir, file)), truths?.[index] ?? null);
    // Decoded frames are pooled Buffers that only the collector gives back.
    global.gc?.();
    if (result.decoderDiffers.length > 0) decoderDiffers.push(`${file} (${result.decoderDiffers.join(', ')})`);
    const entries = Object.values(result.flags);
    const decodes = entries.some((entry) => entry.decodes);
    const format = result.format ?? (decodes ? '(unread)' : '(no image)');
    const row = rows.get(format) ?? { files: 0, decodes: 0, read: 0, equal: 0, unknown: 0, truncated: 0, differ: 0, readRefused: 0 };
    rows.set(format, row);
    row.files++;
    if (decodes) row.decodes++;
    if (entries.some((entry) => entry.metadata === 'read')) row.read++;
    const problems = [];
    for (const [name, entry] of Object.entries(result.flags)) {
      if (!entry.decodes) {
        if (entry.metadata === 'read') problems.push({ kind: 'readRefused', name });
      } else if (entry.metadata === 'unknown') {
        problems.push({ kind: 'unknown', name, shape: entry.shape });
      } else if (entry.metadata === 'truncated') {
        problems.push({ kind: 'truncated', name, shape: entry.shape });
      } else if (entry.differs) {
        problems.push({ kind: 'differ', name, what: entry.differs.join('; ') });
      }
    }
    if (result.orientationDiffers) problems.push({ kind: 'differ', name: 'orientation', what: result.orientationDiffers });
    const kinds = new Set(problems.map((problem) => problem.kind));
    kinds.delete('readRefused');
    if (decodes && kinds.size === 0) row.equal++;
    if (kinds.has('differ')) {
      row.differ++;
      differing++;
    } else if (kinds.has('unknown')) {
      row.unknown++;
    } else if (kinds.has('truncated')) {
      row.truncated++;
    }
    if (problems.some((problem) => problem.kind === 'readRefused')) row.readRefused++;
    if (kinds.size > 0) details.push({ file, format, problems: problems.filter((problem) => problem.kind !== 'readRefused') });
  }

  const total = { files: 0, decodes: 0, read: 0, equal: 0, unknown: 0, truncated: 0, differ: 0, readRefused: 0 };
  const lines = [
    '| format | files | decoded | metadata read | equal | unknown | null | differ | read, but the decode refuses some flags |',
    '|---|--:|--:|--:|--:|--:|--:|--:|--:|',
  ];
  for (const [format, row] of [...rows].sort((a, b) => b[1].files - a[1].files)) {
    for (const key of Object.keys(total)) total[key] += row[key];
    lines.push(`| ${format} | ${Object.values(row).join(' | ')} |`);
  }
  lines.push(`| all | ${Object.values(total).join(' | ')} |`);
  console.log(lines.join('\n'));
  if (tooLarge.length > 0) console.log(`not decoded, declaring more than ${MOST_PIXELS} pixels: ${tooLarge.join(', ')}`);
  if (cv2) console.log(`velmora's imdecode differs from cv2 on ${decoderDiffers.length} files${values.details && decoderDiffers.length ? `: ${decoderDiffers.join(', ')}` : ''}`);
  if (values.details) {
    for (const { file, format, problems } of details) {
      console.log(`${file} (${format}): ${problems.map((p) => `${p.kind} with ${p.name}${p.what ? `: ${p.what}` : p.shape ? ` (decode ${p.shape})` : ''}`).join('; ')}`);
    }
  }
  if (values.json) fs.writeFileSync(values.json, `${JSON.stringify({ addon: ADDON, version, oracle: cv2?.where ?? null, rows: Object.fromEntries(rows), details, tooLarge, decoderDiffers }, null, 1)}\n`);
  process.exitCode = differing > 0 ? 1 : 0;
}

main().catch((error) => fail(error.stack));
