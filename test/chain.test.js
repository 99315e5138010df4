'use strict';
// velmora/promises' chains: one job on the pool that must give exactly what the same
// Promise calls give one after another (and the synchronous functions, where there are
// any), fail as they fail, and read the caller's input once, when its step is added.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ADDON, velmora, matrix, patternBytes } = require('./helpers');
const { withChain } = require('../lib/chain.js');
const c = require('../constants');

const promises = withChain(require('../lib/binding').loadPromises(ADDON));
const { chain } = promises;
const size = (width, height) => ({ width, height });
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-chain-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));
const file = (name) => path.join(folder, name);

// A picture with edges and gradients, so that resampling and encoding have work to do.
function picture(rows, cols) {
  const data = Buffer.alloc(rows * cols * 3);
  for (let y = 0; y < rows; y++) {
    for (let x = 0; x < cols; x++) {
      const at = (y * cols + x) * 3;
      data[at] = (x * 255) / cols;
      data[at + 1] = (y * 255) / rows;
      data[at + 2] = ((x >> 3) ^ (y >> 3)) & 1 ? 220 : 30;
    }
  }
  return matrix(rows, cols, c.CV_8UC3, data);
}

const PICTURE = picture(90, 160);
let JPEG;
let PNG;
test.before(async () => {
  JPEG = await promises.imencode('.jpg', PICTURE, [c.IMWRITE_JPEG_QUALITY, 90]);
  PNG = await promises.imencode('.png', PICTURE);
  fs.writeFileSync(file('picture.png'), PNG);
});

// The steps one after another as separate calls of `functions`; each takes the previous
// result (the input, for the first) in its function's image place. An error says, as a
// chain's does, at which step it came.
async function separately(functions, input, steps) {
  let current = input;
  for (const [index, [name, ...args]] of steps.entries()) {
    try {
      if (name === 'imencode' || name === 'imwrite') current = await functions[name](args[0], current, ...args.slice(1));
      else current = await functions[name](current, ...args);
    } catch (error) {
      error.step = { index, name };
      throw error;
    }
  }
  return current;
}

function chained(input, steps) {
  let built = chain(input);
  for (const [name, ...args] of steps) built = built[name](...args);
  return built;
}

// How a run ended, comparable across the ways of running it.
async function ending(run) {
  try {
    const value = await run();
    return { value: Buffer.isBuffer(value) ? value : value?.data ? { ...value } : value };
  } catch (error) {
    return { kind: error.constructor.name, message: error.message, step: error.step };
  }
}

const CHUNKS = () => [JPEG.subarray(0, 100), JPEG.subarray(100, 101), new Uint8Array(JPEG.subarray(101))];
// 4:2:2 of an odd width (OpenCV 4.6 writes past each row, 4.10 refuses it), and float HLS
// with hues the library cannot reduce: both guarded in their functions, and so as a
// chain's later steps.
const YUY2 = () => matrix(5, 7, c.CV_8UC2, patternBytes(70));
const HLS = () => matrix(2, 3, c.CV_32FC3, new Float32Array([NaN, 0.5, 1, 1e30, 0.5, 1, -Infinity, 0.2, 0.3, 90, 0.5, 1, 400, 0.1, 0.9, 7, 0.7, 0.2]));

// [label, input, steps, the step that must fail, if any]
const CASES = [
  ['thumbnail', () => JPEG, [['imdecode', c.IMREAD_COLOR], ['resize', size(40, 23), c.INTER_AREA], ['imencode', '.jpg', [c.IMWRITE_JPEG_QUALITY, 80]]]],
  ['chunks, to a matrix', CHUNKS, [['imdecode'], ['gaussianBlur', size(5, 5), 1.5], ['cvtColor', c.COLOR_BGR2GRAY]]],
  ['decode alone', () => PNG, [['imdecode', c.IMREAD_GRAYSCALE]]],
  ['path, to a file', () => file('picture.png'), [['imread'], ['cvtColor', c.COLOR_BGR2HSV], ['resize', size(33, 17), c.INTER_CUBIC], ['imwrite', file('out.png')]]],
  ['matrix', () => PICTURE, [['resize', size(80, 45), c.INTER_AREA], ['gaussianBlur', size(3, 3), 0.8, 2], ['imencode', '.png']]],
  ['matrix, one step', () => PICTURE, [['cvtColor', c.COLOR_BGR2RGB]]],
  ['4:2:2 later', YUY2, [['resize', size(7, 5), c.INTER_NEAREST], ['cvtColor', c.COLOR_YUV2BGR_YUY2], ['imencode', '.png']]],
  ['float HLS later', HLS, [['resize', size(3, 2), c.INTER_NEAREST], ['cvtColor', c.COLOR_HLS2BGR]]],
  ['failing middle step', () => JPEG, [['imdecode'], ['resize', size(0, 0)], ['imencode', '.png']], { index: 1, name: 'resize' }],
  ['failing library step', () => JPEG, [['imdecode'], ['gaussianBlur', size(4, 4), 0], ['imencode', '.png']], { index: 1, name: 'gaussianBlur' }],
  ['bytes that are no image', () => Buffer.from('not an image'), [['imdecode'], ['resize', size(3, 3)]], { index: 0, name: 'imdecode' }],
  ['missing file', () => file('missing.png'), [['imread'], ['resize', size(3, 3)]], { index: 0, name: 'imread' }],
  ['no encoder', () => JPEG, [['imdecode'], ['imencode', '.nope']], { index: 1, name: 'imencode' }],
  ['colour code refused', () => PICTURE, [['resize', size(8, 8)], ['cvtColor', c.COLOR_GRAY2BGR], ['imencode', '.png']], { index: 1, name: 'cvtColor' }],
];

test('a chain gives what the same Promise calls give one after another, and fails where they fail', async () => {
  for (const [label, input, steps, failed] of CASES) {
    const alone = await ending(() => separately(promises, input(), steps));
    const written = steps.at(-1)[0] === 'imwrite' ? fs.readFileSync(steps.at(-1)[1]) : undefined;
    const together = await ending(() => chained(input(), steps));
    if (failed) assert.deepEqual(alone.step, failed, `${label}: the separate calls fail there`);
    assert.deepEqual(together, alone, label);
    if (written) assert.deepEqual(fs.readFileSync(steps.at(-1)[1]), written, label);
  }
});

test('a chain of steps with synchronous twins gives what they give', async () => {
  const steps = [['imread', c.IMREAD_COLOR], ['gaussianBlur', size(5, 3), 1.1], ['resize', size(51, 29), c.INTER_AREA], ['cvtColor', c.COLOR_BGR2GRAY]];
  const now = await separately(velmora, file('picture.png'), steps);
  assert.deepEqual({ ...(await chained(file('picture.png'), steps)) }, { ...now });
  assert.equal(await chain(PICTURE).resize(size(20, 11)).imwrite(file('sync.png')), true);
  velmora.imwrite(file('sync-twin.png'), velmora.resize(PICTURE, size(20, 11)));
  assert.deepEqual(fs.readFileSync(file('sync.png')), fs.readFileSync(file('sync-twin.png')));
});

test("a step's arguments are checked as it is added, with its function's TypeError", async () => {
  const colour = picture(4, 4);
  // [label, build the chain, the same arguments given to the Promise function]
  const cases = [
    ['no bytes', () => chain(colour).imdecode(), () => promises.imdecode(colour)],
    ['bytes, then decode again', () => chain(JPEG).imdecode().imdecode(), () => promises.imdecode(colour)],
    ['no path', () => chain(7).imread(), () => promises.imread(7)],
    ['no size', () => chain(JPEG).imdecode().resize(), () => promises.resize(colour)],
    ['a size of the wrong kind', () => chain(colour).resize('9x9'), () => promises.resize(colour, '9x9')],
    ['no matrix to start from', () => chain(null).resize(size(2, 2)), () => promises.resize(null, size(2, 2))],
    ['a code of the wrong kind', () => chain(colour).cvtColor('6'), () => promises.cvtColor(colour, '6')],
    ['no sigma', () => chain(colour).resize(size(2, 2)).gaussianBlur(size(3, 3)), () => promises.gaussianBlur(colour, size(3, 3))],
    ['odd encoder parameters', () => chain(colour).imencode('.jpg', [1]), () => promises.imencode('.jpg', colour, [1])],
    ['no extension', () => chain(colour).imencode(), () => promises.imencode(undefined, colour)],
    ['a field that cannot be read', () => chain({ rows: '4', cols: 4, type: 0 }).resize(size(2, 2)), () => promises.resize({ rows: '4', cols: 4, type: 0 }, size(2, 2))],
  ];
  for (const [label, build, call] of cases) {
    let thrown;
    assert.throws(build, (error) => {
      thrown = error;
      return true;
    }, label);
    const rejected = await call().then(
      () => assert.fail(`${label}: the function accepts it`),
      (error) => error,
    );
    assert.equal(thrown.constructor, rejected.constructor, label);
    assert.equal(thrown.message, rejected.message, label);
    assert.equal(Object.hasOwn(thrown, 'code'), false, label);
  }
});

test('the input is read and copied when its step is added: changing it afterwards changes nothing', async () => {
  const expected = await separately(promises, JPEG, [['imdecode'], ['resize', size(30, 17), c.INTER_AREA], ['imencode', '.png']]);
  const bytes = Buffer.from(JPEG);
  const fromBytes = chain(bytes).imdecode().resize(size(30, 17), c.INTER_AREA).imencode('.png');
  bytes.fill(0);
  const chunks = CHUNKS().map((chunk) => Buffer.from(chunk));
  const fromChunks = chain(chunks).imdecode().resize(size(30, 17), c.INTER_AREA).imencode('.png');
  for (const chunk of chunks) chunk.fill(0xff);
  const image = { ...PICTURE, data: Buffer.from(PICTURE.data) };
  const pending = chain(image).resize(size(30, 17), c.INTER_AREA).imencode('.png');
  image.data.fill(7);
  // A result of an earlier call passed back is copied too.
  const earlier = await promises.imdecode(JPEG);
  const fromEarlier = chain(earlier).resize(size(30, 17), c.INTER_AREA).imencode('.png');
  earlier.data.fill(1);
  assert.deepEqual(await fromBytes, expected);
  assert.deepEqual(await fromChunks, expected);
  assert.deepEqual(await fromEarlier, expected);
  assert.deepEqual(await pending, await promises.imencode('.png', await promises.resize(PICTURE, size(30, 17), c.INTER_AREA)));
});

test('a chain runs once: awaited again it gives the same Promise, and a step added later is refused', async () => {
  const started = chain(JPEG).imdecode().resize(size(4, 4));
  const first = started.then((value) => value);
  const [a, b] = await Promise.all([first, started]);
  assert.equal(a, b);
  assert.throws(() => started.cvtColor(c.COLOR_BGR2GRAY), { constructor: Error, message: '链已开始运行，不能再添加步骤' });
  await assert.rejects(chain(JPEG), { constructor: Error, message: '链中没有步骤' });
  const failing = chain(Buffer.from('no image')).imdecode();
  assert.equal(await failing.catch((error) => error.step.name), 'imdecode');
  await assert.rejects(failing.finally(() => {}), { message: '无法解码图像' });
});

function app1(body) {
  return Buffer.concat([Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff]), body]);
}
const exif = (orientation) =>
  app1(Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), Buffer.from([0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0, 0, 0])]));
const xmp = () => app1(Buffer.from('http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x="adobe:ns:meta/"/>', 'latin1'));

// A JPEG with `segments` inserted after SOI, or after its frame header.
function withSegments(jpeg, segments, afterFrame = false) {
  let at = 2;
  if (afterFrame) {
    while (jpeg[at + 1] !== 0xc0) at += 2 + jpeg.readUInt16BE(at + 2);
    at += 2 + jpeg.readUInt16BE(at + 2);
  }
  return Buffer.concat([jpeg.subarray(0, at), ...segments, jpeg.subarray(at)]);
}
const withOrientation = (jpeg, orientation) => withSegments(jpeg, [exif(orientation)]);

test('shrink-on-load decodes at the largest reduction that still covers the resize, as the decode turns the image', async () => {
  const wide = await promises.imencode('.jpg', picture(360, 640));
  const turned = withOrientation(wide, 6); // shown 360 wide, 640 high
  // As OpenCV reads them: the first APP1 whatever it holds (here XMP, so no turn), and one
  // after the frame header as well.
  const xmpFirst = withSegments(wide, [xmp(), exif(6)]);
  const turnedLater = withSegments(wide, [exif(6)], true);
  // [label, bytes, flags, target, the flags a separate decode needs for the same result]
  const cases = [
    ['an eighth', wide, c.IMREAD_COLOR, size(80, 45), c.IMREAD_REDUCED_COLOR_8],
    ['a pixel more: a quarter', wide, c.IMREAD_COLOR, size(81, 45), c.IMREAD_REDUCED_COLOR_4],
    ['grey, a half', wide, c.IMREAD_GRAYSCALE, size(300, 170), c.IMREAD_REDUCED_GRAYSCALE_2],
    ['larger than the image: none', wide, c.IMREAD_COLOR, size(700, 400), c.IMREAD_COLOR],
    ['turned: width and height swap', turned, c.IMREAD_COLOR, size(45, 80), c.IMREAD_REDUCED_COLOR_8],
    ['turned, the other way: a quarter', turned, c.IMREAD_COLOR, size(80, 45), c.IMREAD_REDUCED_COLOR_4],
    ['turned, orientation ignored', turned, c.IMREAD_COLOR | c.IMREAD_IGNORE_ORIENTATION, size(80, 45), c.IMREAD_REDUCED_COLOR_8 | c.IMREAD_IGNORE_ORIENTATION],
    ['XMP before the EXIF: not turned', xmpFirst, c.IMREAD_COLOR, size(80, 45), c.IMREAD_REDUCED_COLOR_8],
    ['EXIF after the frame header: turned', turnedLater, c.IMREAD_COLOR, size(45, 80), c.IMREAD_REDUCED_COLOR_8],
    ['flags of its own: unchanged', wide, c.IMREAD_UNCHANGED, size(80, 45), c.IMREAD_UNCHANGED],
    ['not a JPEG', PNG, c.IMREAD_COLOR, size(20, 10), c.IMREAD_COLOR],
  ];
  for (const [label, bytes, flags, target, expected] of cases) {
    const shrunk = await chain(bytes).imdecode(flags, { shrinkOnLoad: true }).resize(target, c.INTER_AREA).imencode('.png');
    const twin = await separately(promises, bytes, [['imdecode', expected], ['resize', target, c.INTER_AREA], ['imencode', '.png']]);
    assert.deepEqual(shrunk, twin, label);
    // The same file read from its path shrinks alike.
    fs.writeFileSync(path.join(folder, 'shrunk.img'), bytes);
    assert.deepEqual(await chain(path.join(folder, 'shrunk.img')).imread(flags, { shrinkOnLoad: true }).resize(target, c.INTER_AREA).imencode('.png'), twin, `${label}, by path`);
  }
  // Off by default, and without a resize right after it: a full decode.
  const full = await separately(promises, wide, [['imdecode'], ['resize', size(80, 45), c.INTER_AREA], ['imencode', '.png']]);
  assert.deepEqual(await chain(wide).imdecode().resize(size(80, 45), c.INTER_AREA).imencode('.png'), full);
  assert.deepEqual(await chain(wide).imdecode(c.IMREAD_COLOR, { shrinkOnLoad: false }).resize(size(80, 45), c.INTER_AREA).imencode('.png'), full);
  const blurred = await separately(promises, wide, [['imdecode'], ['gaussianBlur', size(3, 3), 0], ['resize', size(80, 45)], ['imencode', '.png']]);
  assert.deepEqual(await chain(wide).imdecode(c.IMREAD_COLOR, { shrinkOnLoad: true }).gaussianBlur(size(3, 3), 0).resize(size(80, 45)).imencode('.png'), blurred);
});

test('the entry keeps its functions, with chain last', () => {
  assert.deepEqual(Object.keys(promises), ['imread', 'imwrite', 'imdecode', 'imencode', 'gaussianBlur', 'resize', 'cvtColor', 'metadata', 'release', 'move', 'chain']);
  assert.deepEqual(Object.keys(require('../promises')), Object.keys(promises));
});
