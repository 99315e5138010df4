#!/usr/bin/env node
'use strict';
// Thumbnails of every image in a folder, a few at a time, off the event loop:
//   node examples/thumbnails.js <folder> <out> [--width N] [--concurrency N]
// Each image becomes <out>/<name>.jpg, N pixels wide (320 unless given; smaller images keep
// their size). Files that are no image are reported and skipped. On a terminal one progress
// line is redrawn; otherwise each file gets a line of its own. The summary says how many
// were done, how many failed and why, and the time; the exit status is 1 when any failed.

const fs = require('node:fs');
const path = require('node:path');
const util = require('node:util');
const { imread, resize, imwrite } = require('velmora/promises');
const { kindOf } = require('velmora/errors');
const { INTER_AREA, IMWRITE_JPEG_QUALITY } = require('velmora/constants');

function parse(argv) {
  const { values, positionals } = util.parseArgs({
    args: argv,
    allowPositionals: true,
    options: { width: { type: 'string', default: '320' }, concurrency: { type: 'string', default: String(Number(process.env.UV_THREADPOOL_SIZE) || 4) } },
  });
  const width = Number(values.width);
  const concurrency = Number(values.concurrency);
  if (positionals.length !== 2 || !(Number.isInteger(width) && width > 0) || !(Number.isInteger(concurrency) && concurrency > 0)) {
    throw new Error('usage: thumbnails.js <folder> <out> [--width N] [--concurrency N]');
  }
  return { folder: positionals[0], out: positionals[1], width, concurrency };
}

// One file: read, shrink, write. Resolves with the thumbnail's size.
async function thumbnail(file, target, width) {
  const image = await imread(file);
  const small = image.cols <= width ? image : await resize(image, { width, height: Math.max(1, Math.round((image.rows * width) / image.cols)) }, INTER_AREA);
  if (!(await imwrite(target, small, [IMWRITE_JPEG_QUALITY, 85]))) throw new Error(`could not write ${target}`);
  return `${small.cols}x${small.rows}`;
}

// The outputs' names: <name>.jpg, or the whole file name + .jpg where two inputs share a name.
function targets(files, out) {
  const stems = files.map((file) => path.parse(file).name);
  return files.map((file, i) => path.join(out, `${stems.indexOf(stems[i]) === stems.lastIndexOf(stems[i]) ? stems[i] : file}.jpg`));
}

async function main(argv, output = process.stdout) {
  const { folder, out, width, concurrency } = parse(argv);
  const files = fs.readdirSync(folder, { withFileTypes: true }).filter((entry) => entry.isFile()).map((entry) => entry.name).sort();
  const outputs = targets(files, out);
  fs.mkdirSync(out, { recursive: true });
  const start = process.hrtime.bigint();
  const failed = new Map(); // kind -> names
  let done = 0;
  let next = 0;
  const report = (line) => {
    if (output.isTTY) output.write(`\r\x1b[K${line}\n`);
    else output.write(`${line}\n`);
  };
  const progress = () => {
    if (output.isTTY) output.write(`\r\x1b[K${done + [...failed.values()].flat().length}/${files.length} (${done} done)`);
  };

  // `concurrency` workers, each taking the next file until none is left.
  await Promise.all(Array.from({ length: Math.min(concurrency, files.length) }, async () => {
    while (next < files.length) {
      const i = next++;
      try {
        const size = await thumbnail(path.join(folder, files[i]), outputs[i], width);
        done++;
        if (!output.isTTY) report(`ok ${files[i]} -> ${path.basename(outputs[i])} ${size}`);
      } catch (error) {
        const kind = kindOf(error) ?? 'other';
        failed.set(kind, [...(failed.get(kind) ?? []), files[i]]);
        report(`failed ${files[i]}: ${kind} (${error.message})`);
      }
      progress();
    }
  }));

  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const reasons = [...failed].map(([kind, names]) => `${kind} ${names.length}`).join(', ');
  const count = [...failed.values()].flat().length;
  if (output.isTTY) output.write('\r\x1b[K');
  output.write(`done ${done}, failed ${count}${count > 0 ? ` (${reasons})` : ''}, ${seconds.toFixed(2)} s\n`);
  return count === 0;
}

module.exports = { main };

if (require.main === module) {
  main(process.argv.slice(2)).then(
    (ok) => {
      process.exitCode = ok ? 0 : 1;
    },
    (error) => {
      console.error(error.message);
      process.exitCode = 2;
    },
  );
}
