'use strict';
// The benchmark's test pictures: 8-bit BGR, made the same way as bench/native/floor.cc
// makes them, and written as the PNG and JPEG files the read benchmarks open.

const path = require('node:path');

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

module.exports = { SIZES, sizeName, picture, writeInputFiles };
