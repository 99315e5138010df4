'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { velmora, matrix, patternBytes, raised, inChild } = require('./helpers');

const CV_8UC2 = 8;
const CV_8UC3 = 16;
const IMREAD_UNCHANGED = -1;
const IMREAD_GRAYSCALE = 0;

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-files-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));
const file = (name) => path.join(folder, name);
const image = matrix(6, 8, CV_8UC3, patternBytes(6 * 8 * 3));

test('PNG keeps the exact bytes; JPEG keeps the shape', () => {
  assert.equal(velmora.imwrite(file('exact.png'), image), true);
  const png = velmora.imread(file('exact.png'), IMREAD_UNCHANGED);
  assert.deepEqual([png.rows, png.cols, png.type], [6, 8, CV_8UC3]);
  assert.ok(png.data.equals(image.data));

  assert.equal(velmora.imwrite(file('lossy.jpg'), image), true);
  const jpeg = velmora.imread(file('lossy.jpg'));
  assert.deepEqual([jpeg.rows, jpeg.cols, jpeg.type], [6, 8, CV_8UC3]);
});

test('read flags: a number is used, anything else means colour', () => {
  velmora.imwrite(file('flags.png'), image);
  assert.equal(velmora.imread(file('flags.png'), IMREAD_GRAYSCALE).channels, 1);
  for (const flags of ['0', null, undefined]) {
    assert.equal(velmora.imread(file('flags.png'), flags).channels, 3, String(flags));
  }
});

test('non-ASCII file names work both ways and are quoted as passed', () => {
  const name = file('图像 é.png');
  assert.equal(velmora.imwrite(name, image), true);
  assert.ok(fs.existsSync(name));
  assert.ok(velmora.imread(name).data.equals(image.data));
  const missing = file('不存在.png');
  assert.equal(raised(() => velmora.imread(missing)).message, `无法读取图像: ${missing}`);
});

test('an unreadable file raises an Error naming the path exactly as passed', () => {
  fs.writeFileSync(file('not-really.png'), 'plain text');
  // Relative paths are resolved by the system against the working directory.
  const relative = path.relative(process.cwd(), file('nowhere.png'));
  for (const name of [file('not-really.png'), relative, 'missing.bmp', '']) {
    assert.equal(raised(() => velmora.imread(name)).message, `无法读取图像: ${name}`);
  }
});

test('a path with a NUL names no file and reaches nothing before it', () => {
  velmora.imwrite(file('real.png'), image);
  const withNul = `${file('real.png')}\0.ignored`;
  assert.equal(raised(() => velmora.imread(withNul)).message, `无法读取图像: ${withNul}`);
  assert.equal(velmora.imwrite(`${file('fresh.png')}\0x`, image), false);
  assert.equal(fs.existsSync(file('fresh.png')), false);
});

test('argument checks come first, with each function\'s own TypeError', () => {
  const cases = [
    ['imread', '期望字符串参数', [[], [1], [null], [new String('a.png')]]],
    ['imwrite', '期望字符串和 Mat 对象参数', [[], [file('a.png')], [image, file('a.png')], [file('a.png'), null]]],
  ];
  for (const [name, message, argumentLists] of cases) {
    for (const args of argumentLists) {
      assert.equal(raised(() => velmora[name](...args), TypeError).message, message);
    }
  }
});

test('imwrite: a failed write is false, what the library refuses is an Error', () => {
  assert.equal(velmora.imwrite(path.join(folder, 'no-such-folder', 'x.png'), image), false);
  const refused = [
    ['no extension', file('plain'), image],
    ['two channels', file('two.png'), matrix(2, 2, CV_8UC2, new Uint8Array(8))],
    ['empty image', file('empty.png'), matrix(0, 3, CV_8UC3, new Uint8Array(0))],
  ];
  for (const [label, name, source] of refused) {
    assert.match(raised(() => velmora.imwrite(name, source)).message, /^OpenCV 错误: /, label);
  }
});

test('a third argument to imwrite changes nothing', () => {
  velmora.imwrite(file('two-args.png'), image);
  velmora.imwrite(file('three-args.png'), image, [16, 9]);
  assert.ok(fs.readFileSync(file('two-args.png')).equals(fs.readFileSync(file('three-args.png'))));
});

test('a file written from a matrix without data holds zeros, not stale memory', () => {
  // In a child process, so that the heap it reuses is one where earlier data was freed.
  inChild(`
    for (let i = 0; i < 50; i++) v.resize({ rows: 64, cols: 64, type: 16, data: Buffer.alloc(64 * 64 * 3, 0xab) }, { width: 64, height: 64 });
    report(v.imwrite(${JSON.stringify(file('zeros.png'))}, { rows: 64, cols: 64, type: 16 }));`);
  assert.ok(velmora.imread(file('zeros.png'), IMREAD_UNCHANGED).data.every((value) => value === 0));
});

// Reads `bytes` as an image in a child process with `env` added to its environment.
function readInChild(bytes, env = {}) {
  const target = file(`declared-${Object.keys(env).length}.${bytes[0] === 0x89 ? 'png' : 'jpg'}`);
  fs.writeFileSync(target, bytes);
  return inChild(`
    try { report('read ' + v.imread(${JSON.stringify(target)}).rows); } catch (error) { report(error.constructor.name + ': ' + error.message); }`, env);
}

test('a small file declaring a huge image ends in an Error without allocating for it', () => {
  const { declare } = require('../fuzz/images');
  velmora.imwrite(file('small.png'), image);
  velmora.imwrite(file('small.jpg'), image);
  // 10^10 pixels in a PNG header: beyond the library's default limit of 2^30 pixels.
  const png = readInChild(declare(fs.readFileSync(file('small.png')), '.png', 100000, 100000));
  assert.match(png.value, /^Error: (OpenCV 错误: |无法读取图像: )/);
  assert.ok(png.grownKb < 64 * 1024, `grew by ${png.grownKb} kB`);
  // 9 * 10^8 pixels is within the default limit; the setting the README names tightens it.
  const jpeg = readInChild(declare(fs.readFileSync(file('small.jpg')), '.jpg', 30000, 30000), { OPENCV_IO_MAX_IMAGE_PIXELS: '50000000' });
  assert.match(jpeg.value, /^Error: (OpenCV 错误: |无法读取图像: )/);
  assert.ok(jpeg.grownKb < 64 * 1024, `grew by ${jpeg.grownKb} kB`);
});
