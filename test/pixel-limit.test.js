'use strict';
// velmora/promises' decodes refuse, from the header alone, an image declaring more pixels
// than their limitInputPixels allows; the synchronous exports keep the library's limits.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ADDON, velmora, inChild } = require('./helpers');
const { messages, kindOf } = require('../errors');
const { withChain } = require('../lib/chain');
const { jpegBomb, pngBomb } = require('../bench/images');

const { chain, imdecode, imread, imencode, metadata } = withChain(require('../lib/binding').loadPromises(ADDON));

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-pixel-limit-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));
const file = (name, bytes) => {
  const written = path.join(folder, name);
  fs.writeFileSync(written, bytes);
  return written;
};

// A baseline JPEG's headers declaring width x height, with no scan: 632 bytes in all.
function jpegHeader(width, height, { fillByte = false } = {}) {
  const frame = [0xff, 0xc0, 0, 17, 8, height >> 8, height & 255, width >> 8, width & 255, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1];
  const head = Buffer.from([0xff, 0xd8, ...(fillByte ? [0xff] : []), ...frame]);
  return Buffer.concat([head, Buffer.alloc(632 - head.length)]);
}

const size = (width, height) => ({ width, height });
const BOMBS = [
  ['JPEG, 30000 x 30000', jpegHeader(30000, 30000)],
  ['JPEG, 30000 x 30000 after a fill byte', jpegHeader(30000, 30000, { fillByte: true })],
  ['JPEG, 65535 x 65535', jpegHeader(65535, 65535)],
  ['PNG, 20000 x 20000', Buffer.from('89504e470d0a1a0a0000000d4948445200004e2000004e200802000000', 'hex')],
];
const WAYS = [
  ['imdecode', (bytes) => imdecode(bytes)],
  ['imdecode in chunks', (bytes) => imdecode([bytes.subarray(0, 3), bytes.subarray(3)])],
  ['imread', (bytes, name) => imread(file(name, bytes))],
  ['a chain', (bytes) => chain(bytes).imdecode().resize(size(320, 240)).imencode('.jpg')],
  ['a chain, shrinking on load', (bytes) => chain(bytes).imdecode(1, { shrinkOnLoad: true }).resize(size(320, 240)).imencode('.jpg')],
  ['a chain from a file', (bytes, name) => chain(file(name, bytes)).imread().resize(size(320, 240)).imencode('.jpg')],
];

test('headers declaring more pixels than the default bound are refused, by every way of decoding', async () => {
  for (const [label, bytes] of BOMBS) {
    for (const [way, decode] of WAYS) {
      const error = await decode(bytes, `${label.replace(/\W+/g, '-')}.img`).then(
        () => assert.fail(`${label}, ${way}: resolved`),
        (rejection) => rejection,
      );
      assert.equal(error.message, messages.INPUT_PIXELS_OVER_LIMIT, `${label}, ${way}`);
      assert.equal(kindOf(error), 'too-large');
      if (way.startsWith('a chain')) assert.equal(error.step.index, 0);
    }
  }
});

test('the bound is the caller\'s to set: lower, lifted, or the default again', async () => {
  const image = { rows: 20, cols: 30, type: 16, data: Buffer.alloc(1800, 7) };
  const png = await imencode('.png', image);
  const refused = { message: messages.INPUT_PIXELS_OVER_LIMIT };
  await assert.rejects(imdecode(png, 1, { limitInputPixels: 599 }), refused);
  assert.equal((await imdecode(png, 1, { limitInputPixels: 600 })).cols, 30);
  await assert.rejects(imread(file('small.png', png), 1, { limitInputPixels: 599 }), refused);
  await assert.rejects(chain(png).imdecode(1, { limitInputPixels: 10 }), refused);
  // Lifted, the library judges the header itself: these hold no pixel data.
  for (const limitInputPixels of [false, 0]) {
    await assert.rejects(imdecode(BOMBS[0][1], 1, { limitInputPixels }), { message: messages.CANNOT_DECODE_IMAGE });
  }
  await assert.rejects(imdecode(BOMBS[0][1], 1, { limitInputPixels: true }), refused);
  await assert.rejects(imdecode(BOMBS[0][1], 1, { limitInputPixels: 900000000 }), { message: messages.CANNOT_DECODE_IMAGE });
});

test('a header beyond the library\'s own bound is too large for metadata and every decode, lifted bound or not', async () => {
  // Complete headers (a PNG with its data and end, a JPEG up to its scan), so that only the
  // size can refuse them: 1.6 and 3.6 billion pixels, over OpenCV's 2^30.
  const jpeg = jpegBomb(60000, 60000, { scan: true });
  for (const [label, bytes] of [['PNG, 40000 x 40000', pngBomb(40000, 40000)], ['JPEG, 60000 x 60000', jpeg]]) {
    const refusals = [
      () => metadata(bytes),
      () => imdecode(bytes),
      () => imdecode(bytes, 1, { limitInputPixels: false }),
      async () => chain(bytes).imdecode(1, { limitInputPixels: 0 }),
    ];
    for (const refusal of refusals) await assert.rejects(refusal, { message: messages.INPUT_PIXELS_OVER_LIMIT }, label);
  }
  // Reduced as it decodes, the JPEG is within the library's bound: only the caller's applies.
  await assert.rejects(imdecode(jpeg, 65, { limitInputPixels: false }), { message: messages.CANNOT_DECODE_IMAGE });
});

test('a refusal takes no memory for pixels', () => {
  // Decoded, each of these would take gigabytes before the library found no scan.
  const { grownKb } = inChild(`
    const bombs = ${JSON.stringify(BOMBS.map(([, bytes]) => bytes.toString('base64')))}.map((b) => Buffer.from(b, 'base64'));
    (async () => {
      for (let i = 0; i < 20; i++) for (const bomb of bombs) await p.chain(bomb).imdecode().catch(() => {});
      report(null);
    })();`);
  assert.ok(grownKb < 64 * 1024, `grew by ${grownKb} kB`);
});

test('options of the wrong kind are refused with their own TypeError', async () => {
  const bytes = Buffer.alloc(4);
  const cases = [
    ['options', 'not an object', messages.EXPECT_OPTIONS],
    ['options', 5, messages.EXPECT_OPTIONS],
    ['shrinkOnLoad', { shrinkOnLoad: 'yes' }, messages.EXPECT_SHRINK_ON_LOAD],
    ['shrinkOnLoad', { shrinkOnLoad: 1 }, messages.EXPECT_SHRINK_ON_LOAD],
    ['limitInputPixels', { limitInputPixels: -1 }, messages.EXPECT_LIMIT_INPUT_PIXELS],
    ['limitInputPixels', { limitInputPixels: 1.5 }, messages.EXPECT_LIMIT_INPUT_PIXELS],
    ['limitInputPixels', { limitInputPixels: Number.NaN }, messages.EXPECT_LIMIT_INPUT_PIXELS],
    ['limitInputPixels', { limitInputPixels: '1000' }, messages.EXPECT_LIMIT_INPUT_PIXELS],
  ];
  for (const [label, options, message] of cases) {
    const expected = { name: 'TypeError', message };
    await assert.rejects(imdecode(bytes, 1, options), expected, label);
    await assert.rejects(imread('x.png', 1, options), expected, label);
    assert.throws(() => chain(bytes).imdecode(1, options), expected, label);
  }
  // Absent, null or undefined options are the defaults.
  for (const options of [undefined, null, {}]) await assert.rejects(imdecode(BOMBS[0][1], 1, options), { message: messages.INPUT_PIXELS_OVER_LIMIT });
});

test('the synchronous imread keeps the library\'s own limits and messages', () => {
  const name = file('bomb.jpg', BOMBS[0][1]);
  assert.throws(() => velmora.imread(name), { message: messages.CANNOT_READ_IMAGE + name });
});
