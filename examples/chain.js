'use strict';
// The thumbnail job as one chain on libuv's pool: a JPEG's bytes decoded (at a reduction
// when shrink-on-load finds one that still covers the thumbnail), resized with INTER_AREA
// and encoded as a JPEG of quality 80. The decoded frame never becomes a JavaScript
// Buffer; only the thumbnail's bytes do. Without an argument it makes a 1920x1080 JPEG of
// its own first.
//
//   node examples/chain.js                  # on the sample picture
//   node examples/chain.js photo.jpg        # on your JPEG: writes photo.thumbnail.jpg

const fs = require('node:fs');
const path = require('node:path');
const { chain, imencode } = require('../promises');
const { CV_8UC3, IMREAD_COLOR, IMREAD_REDUCED_COLOR_8, INTER_AREA, IMWRITE_JPEG_QUALITY } = require('../constants');

const WIDTH = 320;

function samplePicture(width, height) {
  const data = Buffer.alloc(width * height * 3);
  for (let y = 0, i = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      data[i++] = (x * 255) / width;
      data[i++] = (y * 255) / height;
      data[i++] = ((x >> 5) ^ (y >> 5)) & 1 ? 200 : 40;
    }
  }
  return { rows: height, cols: width, type: CV_8UC3, data };
}

async function thumbnail(jpeg, size) {
  return chain(jpeg)
    .imdecode(IMREAD_COLOR, { shrinkOnLoad: true })
    .resize(size, INTER_AREA)
    .imencode('.jpg', [IMWRITE_JPEG_QUALITY, 80]);
}

async function main() {
  const file = process.argv[2];
  const jpeg = file ? fs.readFileSync(file) : await imencode('.jpg', samplePicture(1920, 1080));
  // The picture's proportions, from a decode at an eighth: cheap, and exact enough.
  const { rows, cols } = await chain(jpeg).imdecode(IMREAD_REDUCED_COLOR_8);
  const size = { width: WIDTH, height: Math.max(1, Math.round((rows * WIDTH) / cols)) };
  try {
    const bytes = await thumbnail(jpeg, size);
    const out = file ? file.replace(/(\.[^./]*)?$/, '.thumbnail.jpg') : path.join(process.cwd(), 'thumbnail.jpg');
    fs.writeFileSync(out, bytes);
    console.log(`${size.width}x${size.height} thumbnail, ${bytes.length} bytes: ${out}`);
  } catch (error) {
    // A failed step names itself beside its function's message.
    console.error(`step ${error.step?.index} (${error.step?.name}) failed: ${error.message}`);
    process.exitCode = 1;
  }
}

main();
