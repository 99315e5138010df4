'use strict';
// The benchmark's test pictures: 8-bit BGR, made the same way as bench/native/floor.cc
// makes them, and written as the PNG and JPEG files the read benchmarks open.

const path = require('node:path');
const zlib = require('node:zlib');

const SIZES = [
  [640, 480],
  [1920, 1080],
];

function sizeName([width, height]) {
  return `${width}x${height}`;
}

const pictures = new Map();

// The same object every time for a size: the callers only read it.
function picture([width, height]) {
  const key = `${width}x${height}`;
  if (!pictures.has(key)) pictures.set(key, makePicture(width, height));
  return pictures.get(key);
}

function makePicture(width, height) {
  const data = Buffer.alloc(width * height * 3);
  let i = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      for (let c = 0; c < 3; c++) data[i++] = (x + 2 * y + 40 * c + ((x * y) >> 6)) & 255;
    }
  }
  return { rows: height, cols: width, type: 16, data };
}

// Writes <dir>/<W>x<H>.png and .jpg with the library's default settings.
function writeInputFiles(velmora, dir) {
  for (const size of SIZES) {
    const image = picture(size);
    for (const ext of ['png', 'jpg']) velmora.imwrite(path.join(dir, `${sizeName(size)}.${ext}`), image);
  }
}

// A baseline JPEG's headers declaring width x height, 632 bytes in all. Without a scan the
// header reader waits for more (the decoders read on to the first scan) and only the
// decoder's own bound refuses it; with one (a Huffman table and a scan header) the header is
// complete.
function jpegBomb(width, height, { scan = false } = {}) {
  const frame = [0xff, 0xc0, 0, 17, 8, height >> 8, height & 255, width >> 8, width & 255, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1];
  const table = [0xff, 0xc4, 0, 0x1f, 0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11];
  const start = [0xff, 0xda, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3f, 0];
  const head = Buffer.from([0xff, 0xd8, ...frame, ...(scan ? [...table, ...start] : [])]);
  return Buffer.concat([head, Buffer.alloc(632 - head.length)]);
}

// PNG's CRC-32 (zlib.crc32 is newer than the Node this package supports).
function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

// A complete PNG declaring width x height (its IHDR, a little data and its end), under
// 100 bytes: only its size can refuse it.
function pngBomb(width, height) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const framed = Buffer.alloc(body.length + 8);
    framed.writeUInt32BE(data.length);
    body.copy(framed, 4);
    framed.writeUInt32BE(crc32(body), body.length + 4);
    return framed;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2], 8);
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(Buffer.alloc(64))), chunk('IEND', Buffer.alloc(0))]);
}

module.exports = { SIZES, sizeName, picture, writeInputFiles, jpegBomb, pngBomb };
