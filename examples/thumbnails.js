#!/usr/bin/env node
'use strict';
// Thumbnails of every image under a folder, a few at a time, off the event loop:
//   node examples/thumbnails.js <folder> <out> [--width N] [--quality Q] [--concurrency N] [--overwrite]
// <folder>/<path>/<name>.<ext> becomes <out>/<path>/<name>.jpg, N pixels wide (320 unless
// given; narrower images keep their size), of JPEG quality Q (85). Nothing is destroyed: a
// thumbnail never replaces a file that is there already, unless --overwrite says so, and
// never an input; two inputs that would make the same thumbnail (a.png and a.jpg) are
// reported and neither is made. Folders are walked to any depth, links followed, each
// folder once. On a terminal one progress line is redrawn, every other line (the image
// libraries' warnings too) printed above it; otherwise each file gets a line of its own.
// The exit status is 0 when every thumbnail was made, 1 when any was not, 2 for a wrong
// command line.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const util = require('node:util');
const { chain, metadata } = require('velmora/promises');
const { kindOf, messages } = require('velmora/errors');
const { IMREAD_COLOR, INTER_AREA, IMWRITE_JPEG_QUALITY } = require('velmora/constants');

const USAGE = 'usage: thumbnails.js <folder> <out> [--width N] [--quality Q] [--concurrency N] [--overwrite]';
const RELAYED = 'VELMORA_THUMBNAILS_RELAYED'; // set in the child that a terminal's parent reads

function parse(argv) {
  const { values, positionals } = util.parseArgs({
    args: argv,
    allowPositionals: true,
    options: {
      width: { type: 'string', default: '320' },
      quality: { type: 'string', default: '85' },
      concurrency: { type: 'string', default: String(Number(process.env.UV_THREADPOOL_SIZE) || 4) },
      overwrite: { type: 'boolean', default: false },
      help: { type: 'boolean', short: 'h', default: false },
    },
  });
  if (values.help) return { help: true };
  const [width, quality, concurrency] = [values.width, values.quality, values.concurrency].map(Number);
  const counts = [width, concurrency].every((value) => Number.isInteger(value) && value > 0);
  if (positionals.length !== 2 || !counts || !(Number.isInteger(quality) && quality >= 0 && quality <= 100)) throw usageError(USAGE);
  const [folder, out] = positionals;
  return { folder, out, width, quality, concurrency, overwrite: values.overwrite };
}

const usageError = (text) => Object.assign(new Error(text), { usage: true });
const failure = (kind, text) => Object.assign(new Error(text), { kind });
const idOf = (stats) => `${stats.dev}:${stats.ino}`;
const statOrNull = (file) => fs.promises.stat(file).catch(() => null);

// Every regular file under `folder` (relative path, full path, identity), links followed;
// each folder is walked once, since a link may lead back up, and `out` is never walked.
async function walk(folder, outId) {
  const files = [];
  const notes = [];
  const walked = new Map([[idOf(await fs.promises.stat(folder)), '.']]);
  for (const pending = ['']; pending.length > 0;) {
    const relative = pending.shift();
    let names;
    try {
      names = (await fs.promises.readdir(path.join(folder, relative))).sort();
    } catch (error) {
      files.push({ relative: relative + path.sep, error });
      continue;
    }
    for (const name of names) {
      const entry = { relative: path.join(relative, name), full: path.join(folder, relative, name) };
      const stats = await fs.promises.stat(entry.full).catch((error) => {
        entry.error = error; // a dangling link, a link to itself, a file that went
      });
      if (!stats) files.push(entry);
      else if (stats.isFile()) files.push({ ...entry, id: idOf(stats) });
      else if (!stats.isDirectory()) notes.push(`skipped ${entry.relative}: not a file or a folder`);
      else if (idOf(stats) === outId) notes.push(`skipped ${entry.relative}${path.sep}: the output folder`);
      else if (walked.has(idOf(stats))) notes.push(`skipped ${entry.relative}${path.sep}: ${walked.get(idOf(stats))} again, through a link`);
      else {
        walked.set(idOf(stats), entry.relative);
        pending.push(entry.relative);
      }
    }
  }
  return { files, notes };
}

// Each file's thumbnail path; files that share one are marked, and none of them is made.
function plan(files, out) {
  const byTarget = new Map();
  for (const file of files.filter((entry) => !entry.error)) {
    const { dir, name } = path.parse(file.relative);
    file.target = path.join(dir, `${name}.jpg`);
    byTarget.set(file.target, [...(byTarget.get(file.target) ?? []), file]);
  }
  for (const [target, group] of byTarget) {
    for (const file of group) {
      const others = group.filter((other) => other !== file).map((other) => other.relative);
      if (others.length > 0) file.error = failure('collision', `${others.join(', ')} would make ${target} too; neither is made`);
      file.target = path.join(out, target);
    }
  }
}

function unreadable(file) {
  throw new Error(`${messages.CANNOT_READ_IMAGE}${file}`);
}

// The file's header (what its decode gives), from as few first bytes as hold it, read into
// the worker's buffer, grown as needed: a large file that is no image is never read whole.
async function readHeader(file, worker) {
  const handle = await fs.promises.open(file);
  try {
    const { size } = await handle.stat();
    let read = 0;
    for (let wanted = 65536; ; wanted *= 2) {
      const end = Math.min(wanted, size);
      if (worker.buffer.length < end) worker.buffer = Buffer.concat([worker.buffer.subarray(0, read)], end);
      while (read < end) {
        const { bytesRead } = await handle.read(worker.buffer, read, end - read, read);
        if (bytesRead === 0) break; // the file is shorter than it was
        read += bytesRead;
      }
      const head = worker.buffer.subarray(0, read);
      // No image there: said as imread says it, whichever decoders the library has.
      const header = read > 0 ? await metadata(head).catch(() => unreadable(file)) : null;
      if (header !== null) return header;
      if (read < wanted) unreadable(file); // empty, or cut short
    }
  } finally {
    await handle.close();
  }
}

// Creates `target` (never replacing a file, unless told to, and then only by renaming a
// new file over it), and removes what it made if the write fails.
async function write(target, bytes, overwrite) {
  const made = overwrite ? `${target}.${process.pid}.partial` : target;
  const handle = await fs.promises.open(made, 'wx');
  try {
    await handle.writeFile(bytes);
    await handle.close();
    if (made !== target) await fs.promises.rename(made, target);
  } catch (error) {
    await handle.close().catch(() => {});
    await fs.promises.rm(made, { force: true });
    throw error;
  }
}

// One file: its thumbnail made and written; resolves with its size.
async function thumbnail(file, { width, quality, overwrite }, inputs, worker) {
  if (file.error) throw file.error;
  const there = await statOrNull(file.target);
  if (there && inputs.has(idOf(there))) throw failure('input', `${file.target} is an input; it is never replaced`);
  if (there && !overwrite) throw failure('exists', `${file.target} is there already; --overwrite replaces it`);
  const header = await readHeader(file.full, worker);
  const to = Math.min(width, header.cols);
  const size = { width: to, height: Math.max(1, Math.round((header.rows * to) / header.cols)) };
  // One job on the pool, which reads the file itself (its bytes never become a Buffer) and
  // decodes a JPEG at the largest reduction that still covers the thumbnail.
  const jpeg = await chain(file.full)
    .imread(IMREAD_COLOR, { shrinkOnLoad: true })
    .resize(size, INTER_AREA)
    .imencode('.jpg', [IMWRITE_JPEG_QUALITY, quality]);
  await fs.promises.mkdir(path.dirname(file.target), { recursive: true });
  await write(file.target, jpeg, overwrite);
  return `${size.width}x${size.height}`;
}

// The batch; `say` takes each line, `progress` the progress line (a terminal's only).
async function run(settings, { say, progress = () => {} }) {
  const { folder, out, concurrency } = settings;
  const folderId = idOf(await fs.promises.stat(folder));
  const outStats = await statOrNull(out);
  if (outStats && idOf(outStats) === folderId) throw usageError('the output folder must not be the input folder: its thumbnails would replace the originals');
  const { files, notes } = await walk(folder, outStats && idOf(outStats));
  for (const note of notes) say(note);
  plan(files, out);
  const inputs = new Set(files.map((file) => file.id));
  const start = process.hrtime.bigint();
  const failed = new Map(); // kind -> count
  let done = 0;
  let next = 0;
  const shown = () => progress(`${done + [...failed.values()].reduce((a, b) => a + b, 0)}/${files.length} (${done} done)`);
  await Promise.all(Array.from({ length: Math.min(concurrency, files.length) }, async () => {
    const worker = { buffer: Buffer.alloc(0) };
    while (next < files.length) {
      const file = files[next++];
      try {
        const size = await thumbnail(file, settings, inputs, worker);
        done++;
        say(`ok ${file.relative} -> ${path.relative(out, file.target)} ${size}`, { ok: true });
      } catch (error) {
        const kind = error.kind ?? kindOf(error) ?? error.code ?? 'other';
        failed.set(kind, (failed.get(kind) ?? 0) + 1);
        say(`failed ${file.relative}: ${kind} (${error.message})`);
      }
      shown();
    }
  }));
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const count = [...failed.values()].reduce((a, b) => a + b, 0);
  const reasons = [...failed].map(([kind, n]) => `${kind} ${n}`).join(', ');
  progress('');
  say(`done ${done}, failed ${count}${count > 0 ? ` (${reasons})` : ''}, ${seconds.toFixed(2)} s`);
  return count === 0;
}

// On a terminal: the batch runs in a child whose lines, and whatever the image libraries
// write to its stderr (C code writes there directly), are printed above the progress line.
function relay(argv) {
  const child = spawn(process.execPath, [__filename, ...argv], { stdio: ['ignore', 'pipe', 'pipe', 'ipc'], env: { ...process.env, [RELAYED]: '1' } });
  const terminal = process.stdout;
  let line = '';
  const above = (stream, text) => {
    terminal.write('\r\x1b[K');
    stream.write(`${text}\n`);
    terminal.write(line);
  };
  child.on('message', (message) => {
    if (message.progress === undefined) return above(terminal, message.say);
    line = message.progress;
    terminal.write(`\r\x1b[K${line}`);
  });
  readline.createInterface({ input: child.stdout }).on('line', (text) => above(terminal, text));
  readline.createInterface({ input: child.stderr }).on('line', (text) => above(process.stderr, text));
  return new Promise((resolve) => child.on('close', (code) => resolve(code ?? 1)));
}

async function main(argv) {
  let settings;
  try {
    settings = parse(argv);
  } catch (error) {
    console.error(error.usage ? error.message : `${error.message}\n${USAGE}`);
    return 2;
  }
  if (settings.help) {
    console.log(USAGE);
    return 0;
  }
  if (process.stdout.isTTY && !process.env[RELAYED]) return relay(argv);
  const sinks = process.env[RELAYED]
    ? { say: (text, { ok } = {}) => ok || process.send({ say: text }), progress: (text) => process.send({ progress: text }) }
    : { say: (text) => process.stdout.write(`${text}\n`) };
  try {
    return (await run(settings, sinks)) ? 0 : 1;
  } catch (error) {
    console.error(error.message);
    return 2;
  }
}

module.exports = { main, run };

if (require.main === module) {
  main(process.argv.slice(2)).then((code) => {
    process.exitCode = code;
    process.disconnect?.();
  });
}
