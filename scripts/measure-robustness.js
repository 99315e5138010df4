#!/usr/bin/env node
'use strict';
// The figures of docs/ROBUSTNESS.md about hostile image files: a tiny PNG and a tiny JPEG
// declaring huge sizes (how long the read takes, how much the process grows, and what
// OPENCV_IO_MAX_IMAGE_PIXELS changes), and the file descriptors failed reads of damaged
// Radiance HDR files keep. Each read runs in a child process of its own.
//   node scripts/measure-robustness.js [--heavy]   (--heavy: the full 30000 x 30000 decode,
//                                                  several GB and tens of seconds)

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');

const ROOT = path.resolve(__dirname, '..');
const cv = require(ROOT);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-robustness-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A PNG whose header declares `width` x `height` and whose data is a few zero bytes.
function pngBomb(width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(Buffer.alloc(8))), chunk('IEND', Buffer.alloc(0))]);
}

// An 8x8 JPEG whose frame header is made to declare `width` x `height`.
function jpegBomb(width, height) {
  const small = path.join(dir, 'small.jpg');
  cv.imwrite(small, { rows: 8, cols: 8, type: 0, data: Buffer.alloc(64, 128) });
  const bytes = fs.readFileSync(small);
  for (let i = 2; i + 9 < bytes.length; i += 2 + bytes.readUInt16BE(i + 2)) {
    if (bytes[i + 1] === 0xc0) {
      bytes.writeUInt16BE(height, i + 5);
      bytes.writeUInt16BE(width, i + 7);
      return bytes;
    }
  }
  throw new Error('no frame header');
}

// Reads `file` in a child; its time, the growth of its peak memory, and the outcome.
function read(file, env = {}) {
  const script = `
    const cv = require(${JSON.stringify(ROOT)});
    const before = process.resourceUsage().maxRSS;
    const start = process.hrtime.bigint();
    let outcome;
    try { const m = cv.imread(${JSON.stringify(file)}); outcome = 'decoded ' + m.cols + 'x' + m.rows; }
    catch (error) { outcome = 'Error "' + error.message.slice(0, 90).replace(${JSON.stringify(dir)}, '…') + '…"'; }
    console.log(JSON.stringify({ ms: Number(process.hrtime.bigint() - start) / 1e6, grownMb: (process.resourceUsage().maxRSS - before) / 1024, outcome }));`;
  const child = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', env: { ...process.env, OPENCV_LOG_LEVEL: 'OFF', ...env } });
  if (child.status !== 0) return { ms: NaN, grownMb: NaN, outcome: `the child ended with ${child.signal ?? child.status}` };
  return JSON.parse(child.stdout.trim().split('\n').pop());
}

function row(label, file, result) {
  console.log(`| ${label} | ${fs.statSync(file).size} | ${result.ms.toFixed(1)} | ${result.grownMb.toFixed(0)} | ${result.outcome} |`);
}

function main() {
  const heavy = process.argv.includes('--heavy');
  const png = path.join(dir, 'bomb.png');
  fs.writeFileSync(png, pngBomb(100000, 100000));
  const jpeg = path.join(dir, 'bomb.jpg');
  fs.writeFileSync(jpeg, jpegBomb(30000, 30000));
  console.log('| file | bytes | ms | MB grown | outcome |');
  console.log('|---|--:|--:|--:|---|');
  row('PNG declaring 100000 x 100000', png, read(png));
  row('JPEG declaring 30000 x 30000, OPENCV_IO_MAX_IMAGE_PIXELS=50000000', jpeg, read(jpeg, { OPENCV_IO_MAX_IMAGE_PIXELS: '50000000' }));
  if (heavy) row('JPEG declaring 30000 x 30000, the default limits', jpeg, read(jpeg));

  // Damaged HDR files: a valid one cut short, read and refused 50 times in one process.
  const hdr = path.join(dir, 'cut.hdr');
  cv.imwrite(hdr, { rows: 64, cols: 64, type: 21, data: new Float32Array(64 * 64 * 3).fill(0.5) });
  fs.truncateSync(hdr, 120);
  const script = `
    const cv = require(${JSON.stringify(ROOT)});
    const fds = () => require('node:fs').readdirSync('/proc/self/fd').length;
    const before = fds();
    for (let i = 0; i < 50; i++) { try { cv.imread(${JSON.stringify(hdr)}); } catch {} }
    console.log(fds() - before);`;
  const kept = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', env: { ...process.env, OPENCV_LOG_LEVEL: 'OFF' } }).stdout.trim();
  console.log(`\n50 failed reads of a damaged .hdr file: ${kept} file descriptors more (OpenCV ${cv.version.major}.${cv.version.minor}.${cv.version.revision})`);
}

main();
