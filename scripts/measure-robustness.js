#!/usr/bin/env node
'use strict';
// The figures of docs/ROBUSTNESS.md about hostile image files: tiny PNGs and JPEGs
// declaring huge sizes or chunks (how long the read takes, how much the process grows,
// what OPENCV_IO_MAX_IMAGE_PIXELS and velmora/promises' pixel bound change), and the file
// descriptors failed reads of damaged Radiance HDR files keep. Each read runs in a child
// process of its own.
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

// A PNG of 1 x 1 pixel whose first chunk after the header is an iTXt declaring 1 GiB of
// text, and nothing after it: libpng's huge_iTXt_chunk.png, made here.
function pngChunkBomb() {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const header = Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 1, 3, 0, 0, 0]);
  const declared = Buffer.from([0x3f, 0xff, 0xff, 0xff, 0x69, 0x54, 0x58, 0x74]);
  return Buffer.concat([signature, chunk('IHDR', header), declared, Buffer.from('29d583800000000049454e44ae426082', 'hex')]);
}

// How `file` is read in a child, given the exports as `cv` and velmora/promises as `p`.
const WAYS = {
  imread: (file) => `cv.imread(${JSON.stringify(file)})`,
  'promises.imdecode': (file) => `p.imdecode(fs.readFileSync(${JSON.stringify(file)}))`,
  'promises.imdecode, limitInputPixels: false': (file) => `p.imdecode(fs.readFileSync(${JSON.stringify(file)}), 1, { limitInputPixels: false })`,
  'a chain, shrinking on load': (file) =>
    `p.chain(fs.readFileSync(${JSON.stringify(file)})).imdecode(1, { shrinkOnLoad: true }).resize({ width: 320, height: 240 })`,
};

// Reads `file` one way in a child; its time, the growth of its peak memory, and the outcome.
function read(file, way = 'imread', env = {}) {
  const script = `
    const fs = require('node:fs');
    const cv = require(${JSON.stringify(ROOT)});
    const p = require(${JSON.stringify(path.join(ROOT, 'promises.js'))});
    (async () => {
      // A small image read the same way first, as a running server has: what is measured
      // is the file's own cost, not the library's first use.
      if (${JSON.stringify(way)} !== 'imread') {
        const small = ${JSON.stringify(path.join(dir, 'small.png'))};
        fs.writeFileSync(small, await p.imencode('.png', { rows: 8, cols: 8, type: 16, data: Buffer.alloc(192, 9) }));
        await ${WAYS[way](path.join(dir, 'small.png'))};
      }
      const before = process.resourceUsage().maxRSS;
      const start = process.hrtime.bigint();
      let outcome;
      try { const m = await ${WAYS[way](file)}; outcome = 'decoded ' + m.cols + 'x' + m.rows; }
      catch (error) { outcome = 'Error "' + error.message.slice(0, 90).replace(${JSON.stringify(dir)}, '…') + (error.message.length > 90 ? '…' : '') + '"'; }
      const ms = Number(process.hrtime.bigint() - start) / 1e6;
      const grownMb = (process.resourceUsage().maxRSS - before) / 1024;
      // Once the pool's threads run, what a refusal costs: the mean of 100 more.
      let warmMs = null;
      if (${JSON.stringify(way)} !== 'imread' && ms < 100) {
        const again = process.hrtime.bigint();
        for (let i = 0; i < 100; i++) await ${WAYS[way](file)}.catch(() => {});
        warmMs = Number(process.hrtime.bigint() - again) / 1e8;
      }
      console.log(JSON.stringify({ ms, warmMs, grownMb, outcome }));
    })();`;
  const child = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', env: { ...process.env, OPENCV_LOG_LEVEL: 'OFF', ...env } });
  if (child.status !== 0) return { ms: NaN, grownMb: NaN, outcome: `the child ended with ${child.signal ?? child.status}` };
  return JSON.parse(child.stdout.trim().split('\n').pop());
}

function row(label, way, file, result) {
  const warm = result.warmMs === null || result.warmMs === undefined ? '' : result.warmMs.toFixed(2);
  console.log(`| ${label} | ${way} | ${fs.statSync(file).size} | ${result.ms.toFixed(1)} | ${warm} | ${result.grownMb.toFixed(1)} | ${result.outcome} |`);
}

function main() {
  const heavy = process.argv.includes('--heavy');
  const file = (name, bytes) => {
    fs.writeFileSync(path.join(dir, name), bytes);
    return path.join(dir, name);
  };
  const png = file('bomb.png', pngBomb(100000, 100000));
  const jpeg = file('bomb.jpg', jpegBomb(30000, 30000));
  const filled = file('filled.jpg', Buffer.concat([jpegBomb(30000, 30000).subarray(0, 2), Buffer.from([0xff]), jpegBomb(30000, 30000).subarray(2)]));
  const widest = file('widest.jpg', jpegBomb(65535, 65535));
  const text = file('huge_iTXt_chunk.png', pngChunkBomb());
  console.log('| file | read by | bytes | ms | ms, mean of 100 more | MB grown | outcome |');
  console.log('|---|---|--:|--:|--:|--:|---|');
  row('PNG declaring 100000 x 100000', 'imread', png, read(png));
  row('JPEG declaring 30000 x 30000, OPENCV_IO_MAX_IMAGE_PIXELS=50000000', 'imread', jpeg, read(jpeg, 'imread', { OPENCV_IO_MAX_IMAGE_PIXELS: '50000000' }));
  if (heavy) row('JPEG declaring 30000 x 30000, the default limits', 'imread', jpeg, read(jpeg));
  for (const [label, bomb] of [['JPEG declaring 30000 x 30000', jpeg], ['the same after a fill byte', filled], ['JPEG declaring 65535 x 65535', widest]]) {
    for (const way of ['promises.imdecode', 'a chain, shrinking on load']) row(label, way, bomb, read(bomb, way));
  }
  if (heavy) row('JPEG declaring 30000 x 30000', 'promises.imdecode, limitInputPixels: false', jpeg, read(jpeg, 'promises.imdecode, limitInputPixels: false'));
  for (const way of ['imread', 'promises.imdecode']) row('PNG of 1 x 1 declaring an iTXt chunk of 1 GiB (libpng\'s huge_iTXt_chunk.png)', way, text, read(text, way));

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
