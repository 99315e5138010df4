'use strict';
// Image files for the decoders: a small valid file of each format, then copies that are
// truncated, corrupted byte by byte, or patched to declare dimensions the library's own
// limits refuse.

const fs = require('node:fs');
const path = require('node:path');

const FORMATS = [
  { ext: '.png', type: 16 }, { ext: '.png', type: 2 }, { ext: '.jpg', type: 16 }, { ext: '.jpg', type: 0 },
  { ext: '.bmp', type: 16 }, { ext: '.tiff', type: 16 }, { ext: '.tiff', type: 5 }, { ext: '.webp', type: 16 },
  { ext: '.pgm', type: 0 }, { ext: '.ppm', type: 16 }, { ext: '.pbm', type: 0 }, { ext: '.pfm', type: 21 },
  { ext: '.sr', type: 16 }, { ext: '.hdr', type: 21 }, { ext: '.jp2', type: 16 },
];

// Sizes no decoder may start on: each side is within what a header can say, but the
// product is beyond the library's pixel limit, or a side beyond its width limit.
const HUGE_SIDES = [100000, 65535, 1 << 20, (1 << 20) + 1, 2 ** 31 - 1, 2 ** 32 - 1];

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pattern(length, seed) {
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < length; i++) bytes[i] = (i * 73 + seed * 29 + ((i >> 5) * 11)) & 0xff;
  return bytes;
}

// Writes one valid file per format into `dir`; the formats this build cannot write are left out.
function makeCorpus(velmora, dir) {
  const files = [];
  FORMATS.forEach(({ ext, type }, index) => {
    const elem = [1, 1, 2, 2, 4, 4, 8, 2][type & 7] * ((type >> 3) + 1);
    const rows = 24 + index;
    const cols = 32;
    const file = path.join(dir, `corpus-${index}${ext}`);
    const image = { rows, cols, type, data: pattern(rows * cols * elem, index) };
    if (type === 5 || type === 21) image.data = Buffer.from(new Float32Array(rows * cols * ((type >> 3) + 1)).map((_, i) => (i % 97) / 97).buffer);
    if (velmora.imwrite(file, image)) files.push({ file, ext, bytes: fs.readFileSync(file) });
  });
  return files;
}

function declare(bytes, ext, width, height) {
  const out = Buffer.from(bytes);
  if (ext === '.png' && out.length > 33) {
    out.writeUInt32BE(width >>> 0, 16);
    out.writeUInt32BE(height >>> 0, 20);
    out.writeUInt32BE(crc32(out.subarray(12, 29)), 29);
  } else if (ext === '.bmp' && out.length > 26) {
    out.writeInt32LE(width | 0, 18);
    out.writeInt32LE(height | 0, 22);
  } else if (ext === '.jpg') {
    for (let i = 2; i + 9 < out.length; i++) {
      if (out[i] === 0xff && out[i + 1] >= 0xc0 && out[i + 1] <= 0xc2) {
        out.writeUInt16BE(height & 0xffff, i + 5);
        out.writeUInt16BE(width & 0xffff, i + 7);
        break;
      }
    }
  } else if (ext === '.sr' && out.length > 12) {
    out.writeUInt32BE(width >>> 0, 4);
    out.writeUInt32BE(height >>> 0, 8);
  } else if (['.pgm', '.ppm', '.pbm', '.pfm'].includes(ext)) {
    const text = out.toString('latin1');
    const header = /^(P[1-6f]|PF|Pf)\s+(\d+)\s+(\d+)/.exec(text);
    if (header) {
      const rest = out.subarray(header[0].length);
      return Buffer.concat([Buffer.from(`${header[1]}\n${width >>> 0} ${height >>> 0}`, 'latin1'), rest]);
    }
  } else if (ext === '.hdr') {
    return Buffer.from(out.toString('latin1').replace(/-Y \d+ \+X \d+/, `-Y ${height >>> 0} +X ${width >>> 0}`), 'latin1');
  }
  return out;
}

// A damaged copy of one corpus file. Declared sizes are kept among those the library
// refuses from the header, or among small ones, never the huge-but-allowed middle.
function damaged(random, corpus) {
  const { bytes, ext } = random.pick(corpus);
  return random.weighted([
    [3, () => bytes.subarray(0, random.int(bytes.length))],
    [4, () => {
      const out = Buffer.from(bytes);
      for (let n = 1 + random.int(8); n > 0; n--) out[random.int(out.length)] = random.int(256);
      return out;
    }],
    [3, () => {
      const [width, height] = random.chance(0.5)
        ? [random.pick(HUGE_SIDES), random.pick(HUGE_SIDES)]
        : [random.int(70), random.int(70)];
      const patched = declare(bytes, ext, width, height);
      return random.chance(0.5) ? patched : patched.subarray(0, Math.min(patched.length, 300));
    }],
    [1, () => bytes],
    [1, () => Buffer.alloc(random.int(64))],
  ])();
}

module.exports = { makeCorpus, damaged, declare };
