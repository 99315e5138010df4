'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { velmora: cv, promises, probe, inChild, SANITIZED, EMULATED } = require('./helpers');
const { PROBE, ADDON } = require('./addon-path');
const errors = require('../errors');
const chained = require('../lib/chain').withChain(promises);

const { messages, kindOf } = errors;
const image = { rows: 2, cols: 2, type: 16, data: new Uint8Array(12) };

// What a call raised or rejected with.
async function failure(call) {
  try {
    await call();
  } catch (error) {
    return error;
  }
  assert.fail('expected the call to fail');
}

// [name, call, kind, how the message is made from the text]: every fixed text the exports,
// the Promise functions and the converters can be made to raise.
const RAISED = [
  ['EXPECT_NUMBER', () => cv.setNumThreads('4'), 'argument'],
  ['EXPECT_STRING', () => cv.imread(), 'argument'],
  ['EXPECT_STRING_AND_MAT', () => cv.imwrite('x.png'), 'argument'],
  ['EXPECT_MAT_SIZE_NUMBER', () => cv.gaussianBlur(image), 'argument'],
  ['EXPECT_MAT_SIZE', () => cv.resize(image, 320), 'argument'],
  ['EXPECT_MAT_NUMBER', () => cv.cvtColor(image, 'COLOR_BGR2GRAY'), 'argument'],
  ['EXPECT_BYTES', () => promises.imdecode('not bytes'), 'argument'],
  ['EXPECT_ENCODER_PARAMS', () => promises.imencode('.jpg', image, [1]), 'argument'],
  ['EXPECT_OPTIONS', () => promises.imdecode(Buffer.alloc(4), 1, 'options'), 'argument'],
  ['EXPECT_SHRINK_ON_LOAD', () => chained.chain(Buffer.alloc(4)).imdecode(1, { shrinkOnLoad: 'yes' }), 'argument'],
  ['EXPECT_LIMIT_INPUT_PIXELS', () => promises.imread('x.png', 1, { limitInputPixels: -1 }), 'argument'],
  ['EXPECT_MAT_OBJECT', () => probe.matRoundTrip(null), 'argument'],
  ['EXPECT_POINT_OBJECT', () => probe.pointRoundTrip('x'), 'argument'],
  ['EXPECT_RECT_OBJECT', () => probe.rectRoundTrip(4), 'argument'],
  ['EXPECT_SIZE_OBJECT', () => probe.sizeRoundTrip(null), 'argument'],
  ['EXPECT_SCALAR', () => probe.scalarRoundTrip([]), 'argument'],
  ['EXPECT_POINT_ARRAY', () => probe.pointsRoundTrip('points'), 'argument'],
  ['EXPECT_RECT_ARRAY', () => probe.rectsRoundTrip('rects'), 'argument'],
  ['NUMBER_EXPECTED', () => cv.resize({ rows: 2, cols: '2', type: 16 }, { width: 1, height: 1 }), 'argument'],
  ['INVALID_ARGUMENT', () => cv.resize({ ...image, data: [1, 2, 3] }, { width: 1, height: 1 }), 'argument'],
  ['CANNOT_READ_IMAGE', () => cv.imread('no-such-file.png'), 'not-an-image', (text) => `${text}no-such-file.png`],
  ['CANNOT_READ_IMAGE', () => promises.imread(__dirname), 'not-an-image', (text) => text + __dirname],
  ['CANNOT_DECODE_IMAGE', () => promises.imdecode(Buffer.from('plain text, no image')), 'not-an-image'],
  ['CANNOT_DECODE_IMAGE', () => promises.imdecode([]), 'not-an-image'],
  // A PNG header declaring 20000 x 20000 pixels, over the default bound.
  ['INPUT_PIXELS_OVER_LIMIT', () => promises.imdecode(Buffer.from('89504e470d0a1a0a0000000d4948445200004e2000004e200802000000', 'hex')), 'too-large'],
  // A 1x1 image is too small for the JPEG 2000 encoder.
  ['CANNOT_ENCODE_IMAGE', () => promises.imencode('.jp2', { rows: 1, cols: 1, type: 16, data: new Uint8Array(3) }), 'encode-failed', (text) => `${text}.jp2`],
  ['LIBRARY_PREFIX', () => cv.resize(image, { width: 0, height: 0 }), 'library', (text) => new RegExp(`^${text}OpenCV\\(.*inv_scale_x > 0`)],
  ['LIBRARY_PREFIX', () => cv.resize({ rows: 2 ** 31 - 1, cols: 2 ** 31 - 1, type: 5 }, { width: 1, height: 1 }), 'out-of-memory', (text) => new RegExp(`^${text}.*Insufficient memory`)],
  ['CHAIN_EMPTY', () => chained.chain(Buffer.alloc(4)), 'argument'],
  ['CHAIN_STARTED', () => { const started = chained.chain({ rows: 2, cols: 2, type: 16, data: new Uint8Array(12) }).cvtColor(6); started.then(() => {}); started.resize({ width: 1, height: 1 }); }, 'argument'],
  ['NOT_IMPLEMENTED', () => cv.add(), 'not-implemented', (text) => `Add${text}`],
  ['NOT_IMPLEMENTED', () => cv.claheCreate(), 'not-implemented', (text) => `CLAHE_Create${text}`],
];

test('every fixed text the calls raise is published under its name, with its kind', async () => {
  for (const [name, call, kind, make = (text) => text] of RAISED) {
    const error = await failure(call);
    const expected = make(messages[name]);
    if (expected instanceof RegExp) assert.match(error.message, expected, name);
    else assert.equal(error.message, expected, name);
    assert.equal(kindOf(error), kind, `${name}: ${error.message}`);
    assert.ok(errors.KINDS.includes(kind));
    assert.equal(Object.hasOwn(error, 'code'), false, name);
  }
});

test('the texts only a failing host or allocator produces: raised in a child where they can be', (t) => {
  // Windows has no address-space limit for a process to set on itself.
  if (!SANITIZED && !EMULATED && process.platform !== 'win32') {
    // The probe limits the child's address space before it throws.
    const { value } = inChild(`
      const probe = require(${JSON.stringify(PROBE)});
      try { probe.throwWithoutRoomForMessage(64 * 2 ** 20); } catch (error) { report(error.message); }`);
    assert.equal(value, messages.OUT_OF_MEMORY);
    assert.equal(kindOf(new Error(value)), 'out-of-memory');
  }
  const publishes = spawnSync('nm', ['-D', '--defined-only', ADDON], { encoding: 'utf8' }).stdout?.includes('velmora_library_lock_v1');
  if (publishes) {
    // A stand-in for an earlier release: its exported Velmora::Init, without a lock to share.
    const { value } = inChild(`
      const fs = require('node:fs'), path = require('node:path');
      const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'velmora-old-'));
      fs.writeFileSync(path.join(dir, 'old.c'), 'void init(void) __asm__("_ZN7Velmora4InitEN4Napi3EnvENS_6ObjectE");\\nvoid init(void) {}\\n');
      require('node:child_process').execFileSync('gcc', ['-shared', '-fPIC', '-o', path.join(dir, 'old.node'), path.join(dir, 'old.c')]);
      require(${JSON.stringify(PROBE)}).loadLibrary(path.join(dir, 'old.node'));
      fs.rmSync(dir, { recursive: true });
      try { v.setNumThreads(3); } catch (error) { report(error.message); }`);
    assert.equal(value, messages.THREADS_NOT_SHARED);
    assert.equal(kindOf(new Error(value)), 'conflict');
  } else {
    t.diagnostic('this build has a library of its own: no lock to refuse sharing');
  }
});

test('kindOf names the texts no call here reaches, and nothing that is not Velmora\'s', () => {
  // A cancelled Promise, a non-standard exception, a result larger than a Buffer can hold.
  const cases = [
    [new Error(messages.CANCELLED), 'cancelled'],
    [new Error(messages.UNKNOWN), 'internal'],
    [new Error(`${messages.STANDARD_PREFIX}vector::reserve`), 'internal'],
    [Object.assign(new RangeError('Cannot create a Buffer larger than 4294967296 bytes'), { code: 'ERR_BUFFER_TOO_LARGE' }), 'out-of-memory'],
    [new Error('what a getter threw'), null],
    [new TypeError('期望数字参数 and more'), null],
    [{ message: messages.CANNOT_DECODE_IMAGE }, null],
    ['无法解码图像', null],
    [undefined, null],
  ];
  for (const [error, kind] of cases) assert.equal(kindOf(error), kind, String(error?.message ?? error));
});

test('the published texts are the addon\'s own list, and the ES module has the same values', async () => {
  const result = spawnSync(process.execPath, [path.join(__dirname, '..', 'scripts', 'generate-errors.js'), '--check'], { encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  const names = require('../scripts/generate-errors').readMessages().map(({ name }) => name);
  assert.deepEqual(Object.keys(messages), names);
  assert.ok(Object.isFrozen(messages));
  const esm = await import('../errors.mjs');
  assert.equal(esm.default, errors);
  assert.deepEqual([esm.messages, esm.KINDS, esm.kindOf], [messages, errors.KINDS, kindOf]);
  assert.equal(require('velmora/errors'), errors);
});
