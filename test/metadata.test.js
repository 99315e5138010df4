'use strict';
// velmora/promises' metadata: what imdecode would give, read from the file's header by the
// library's own rules, without decoding. Every case is checked against the real decode of
// the same bytes, so the suite holds on each build (the system's OpenCV 4.6, the bundled
// 4.10); scripts/check-headers.js does the same over Debian's corpus of real files.

const test = require('node:test');
const assert = require('node:assert/strict');
const { velmora, promises, matrix, patternBytes } = require('./helpers');
const c = require('../constants');

const SHAPE = ['rows', 'cols', 'channels', 'depth', 'type'];
const FLAGS = [
  c.IMREAD_COLOR,
  c.IMREAD_UNCHANGED,
  c.IMREAD_GRAYSCALE,
  c.IMREAD_ANYDEPTH,
  c.IMREAD_ANYCOLOR,
  c.IMREAD_ANYDEPTH | c.IMREAD_ANYCOLOR,
  c.IMREAD_REDUCED_COLOR_2,
  c.IMREAD_REDUCED_GRAYSCALE_4,
  c.IMREAD_REDUCED_COLOR_8,
  c.IMREAD_IGNORE_ORIENTATION | c.IMREAD_COLOR,
];

async function ending(call) {
  try {
    return { value: await call() };
  } catch (error) {
    return { kind: error.constructor.name, message: error.message };
  }
}

// metadata(bytes, flags) against imdecode(bytes, flags), for every flag of FLAGS.
async function assertAgrees(bytes, label) {
  for (const flags of FLAGS) {
    const decoded = await ending(() => promises.imdecode(bytes, flags));
    const read = await ending(() => promises.metadata(bytes, flags));
    if (decoded.kind) {
      assert.equal(read.kind, 'Error', `${label}, flags ${flags}: the decode refuses it`);
      continue;
    }
    assert.ok(read.value, `${label}, flags ${flags}: ${read.message}`);
    for (const key of SHAPE) assert.equal(read.value[key], decoded.value[key], `${label}, flags ${flags}: ${key}`);
  }
}

function picture(rows, cols, type = c.CV_8UC3) {
  const channels = (type >> 3) + 1;
  const depth = type & 7;
  const length = rows * cols * channels;
  const data = depth === c.CV_16U ? new Uint16Array(length).map((_, i) => (i * 257) & 0xffff)
    : depth === c.CV_32F ? new Float32Array(length).map((_, i) => (i % 97) / 97)
      : patternBytes(length);
  return matrix(rows, cols, type, data);
}

// A JPEG APP1 segment: EXIF with the orientation given (big- or little-endian), or XMP.
function exifSegment(orientation, little = false) {
  const tiff = Buffer.alloc(26);
  const u16 = (at, value) => (little ? tiff.writeUInt16LE(value, at) : tiff.writeUInt16BE(value, at));
  const u32 = (at, value) => (little ? tiff.writeUInt32LE(value, at) : tiff.writeUInt32BE(value, at));
  tiff.write(little ? 'II' : 'MM', 0, 'latin1');
  u16(2, 42);
  u32(4, 8);
  u16(8, 1); // one entry: orientation, a short
  u16(10, 0x0112);
  u16(12, 3);
  u32(14, 1);
  u16(18, orientation);
  return segment(0xe1, Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]));
}
const xmpSegment = () => segment(0xe1, Buffer.from('http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x="adobe:ns:meta/"/>', 'latin1'));
function segment(marker, body) {
  return Buffer.concat([Buffer.from([0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff]), body]);
}

// The JPEG with `segments` inserted after SOI, or after its frame header.
function withSegments(jpeg, segments, { afterFrame = false } = {}) {
  let at = 2;
  if (afterFrame) {
    while (!(jpeg[at + 1] >= 0xc0 && jpeg[at + 1] <= 0xc2)) at += 2 + jpeg.readUInt16BE(at + 2);
    at += 2 + jpeg.readUInt16BE(at + 2);
  }
  return Buffer.concat([jpeg.subarray(0, at), ...segments, jpeg.subarray(at)]);
}

// The JPEG's frame header declaring another size.
function declaring(jpeg, width, height) {
  const copy = Buffer.from(jpeg);
  let at = 2;
  while (!(copy[at + 1] >= 0xc0 && copy[at + 1] <= 0xc2)) at += 2 + copy.readUInt16BE(at + 2);
  copy.writeUInt16BE(height, at + 5);
  copy.writeUInt16BE(width, at + 7);
  return copy;
}

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return ~crc >>> 0;
}

// The PNG with an eXIf chunk of `exif` inserted before its first IDAT, or before IEND.
function withExifChunk(png, exif, { afterImage = false } = {}) {
  const name = Buffer.from('eXIf', 'latin1');
  const length = Buffer.alloc(4);
  length.writeUInt32BE(exif.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([name, exif])));
  const chunk = Buffer.concat([length, name, exif, crc]);
  const at = png.indexOf(afterImage ? 'IEND' : 'IDAT', 8, 'latin1') - 4;
  return Buffer.concat([png.subarray(0, at), chunk, png.subarray(at)]);
}
const exifBlock = (orientation) => exifSegment(orientation).subarray(10);

let JPEG;
let TURNED;
test.before(async () => {
  JPEG = await promises.imencode('.jpg', picture(36, 64));
  TURNED = withSegments(JPEG, [exifSegment(6)]);
});

test('metadata gives the shape and type the decode gives, for every format and flag', async () => {
  const images = [
    ['.jpg', picture(36, 64)],
    ['.jpg', picture(37, 61, c.CV_8UC1)],
    ['.png', picture(20, 30)],
    ['.png', picture(21, 13, c.CV_8UC4)],
    ['.png', picture(9, 17, c.CV_16UC1)],
    ['.png', picture(9, 17, c.CV_16UC3)],
    ['.webp', picture(20, 30)],
    ['.webp', picture(20, 30, c.CV_8UC4)],
    ['.bmp', picture(15, 9)],
    ['.bmp', picture(15, 9, c.CV_8UC1)],
    ['.bmp', picture(15, 9, c.CV_8UC4)],
    ['.ppm', picture(11, 7)],
    ['.pgm', picture(11, 7, c.CV_16UC1)],
    ['.pbm', picture(11, 7, c.CV_8UC1)],
    ['.pam', picture(11, 7)],
    ['.tiff', picture(19, 23)],
    ['.tiff', picture(19, 23, c.CV_16UC1)],
    ['.tiff', picture(19, 23, c.CV_32FC3)],
    ['.jp2', picture(48, 64)],
    ['.hdr', picture(9, 14, c.CV_32FC3)],
    ['.pfm', picture(9, 14, c.CV_32FC1)],
    ['.sr', picture(9, 14)],
  ];
  for (const [ext, image] of images) {
    const bytes = await promises.imencode(ext, image);
    const stored = await promises.metadata(bytes, c.IMREAD_UNCHANGED);
    assert.deepEqual([stored.width, stored.height], [image.cols, image.rows], ext);
    await assertAgrees(bytes, `${ext} of type ${image.type}`);
  }
  // Chunks read as the bytes they make up, however they split the header.
  const chunks = [TURNED.subarray(0, 3), new Uint8Array(0), TURNED.subarray(3, 25), new DataView(TURNED.buffer, TURNED.byteOffset + 25, TURNED.length - 25)];
  assert.deepEqual(await promises.metadata(chunks), await promises.metadata(TURNED));
});

test('the orientation is what the decode applies: the first APP1 of any kind, read up to the scan, or PNG eXIf', async () => {
  const png = await promises.imencode('.png', picture(20, 30));
  // [label, bytes, the orientation the decode applies]
  const cases = [
    ['EXIF after SOI', TURNED, 6],
    ['little-endian EXIF', withSegments(JPEG, [exifSegment(8, true)]), 8],
    ['XMP before the EXIF: the XMP is the one read', withSegments(JPEG, [xmpSegment(), exifSegment(6)]), 1],
    ['EXIF after the frame header', withSegments(JPEG, [exifSegment(6)], { afterFrame: true }), 6],
    ['two EXIF segments: the first', withSegments(JPEG, [exifSegment(3), exifSegment(6)]), 3],
    ['an orientation out of range', withSegments(JPEG, [exifSegment(9)]), 1],
    ['PNG eXIf before the pixels', withExifChunk(png, exifBlock(5)), 5],
    ['PNG eXIf after the pixels', withExifChunk(png, exifBlock(7), { afterImage: true }), 7],
    ['PNG eXIf on both sides: the first', withExifChunk(withExifChunk(png, exifBlock(2)), exifBlock(6), { afterImage: true }), 2],
  ];
  for (const [label, bytes, orientation] of cases) {
    const read = await promises.metadata(bytes);
    assert.equal(read.orientation, orientation, label);
    const quarter = orientation >= 5;
    assert.deepEqual([read.rows, read.cols], quarter ? [read.width, read.height] : [read.height, read.width], label);
    await assertAgrees(bytes, label);
  }
});

test('bytes that end before the header does give null; no image, or one the library refuses, is rejected', async () => {
  // Every prefix of a JPEG's header, and of a whole PNG, whose orientation may follow its pixels.
  const png = await promises.imencode('.png', picture(5, 6));
  const scan = TURNED.indexOf(Buffer.from([0xff, 0xda])) + 14;
  for (const [bytes, end] of [[TURNED, scan], [png, png.length]]) {
    for (let length = 0; length < end; length++) assert.equal(await promises.metadata(bytes.subarray(0, length)), null, `${length} bytes`);
    assert.ok(await promises.metadata(bytes.subarray(0, end)));
  }
  const refused = [
    Buffer.from('no image here, and long enough to say so for sure: '.repeat(4)),
    declaring(JPEG, 65535, 65535), // more than libjpeg-turbo takes
    withSegments(JPEG, [segment(0xc3, Buffer.alloc(15))]), // a lossless frame
    Buffer.concat([png.subarray(0, 16), Buffer.alloc(4), png.subarray(20)]), // width 0, and a bad CRC
  ];
  for (const bytes of refused) {
    await assert.rejects(promises.metadata(bytes), { constructor: Error, message: '无法解码图像' });
    await assert.rejects(promises.imdecode(bytes), Error);
  }
});

test('a large image is told by its header, before any pixel is decoded', async () => {
  const large = declaring(JPEG, 30000, 20000);
  const read = await promises.metadata(large);
  assert.deepEqual([read.width, read.height, read.rows, read.cols], [30000, 20000, 20000, 30000]);
  // The JPEG decoder reduces each side to its ceiling.
  const eighth = await promises.metadata(declaring(JPEG, 30001, 20001), c.IMREAD_REDUCED_COLOR_8);
  assert.deepEqual([eighth.rows, eighth.cols], [2501, 3751]);
});

test('the bytes are read when metadata is called, and its argument errors are imdecode\'s', async () => {
  const bytes = Buffer.from(TURNED);
  const pending = promises.metadata(bytes);
  bytes.fill(0);
  assert.equal((await pending).orientation, 6);
  for (const args of [[], ['bytes'], [7], [[TURNED, 'chunk']], [null]]) {
    const read = await ending(() => promises.metadata(...args));
    assert.equal(read.kind, 'TypeError');
    assert.deepEqual(read, await ending(() => promises.imdecode(...args)));
  }
  assert.equal(velmora.metadata, undefined);
});
