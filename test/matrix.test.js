'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const os = require('node:os');
const path = require('node:path');
const { velmora, promises, probe, matrix, patternBytes, raised, inChild } = require('./helpers');

const MAT_KEYS = ['rows', 'cols', 'channels', 'type', 'depth', 'dims', 'empty', 'elemSize', 'step', 'data'];
const BYTES_PER_DEPTH = [1, 1, 2, 2, 4, 4, 8, 2];
const NEAREST = 0;

// FromNapi then ToNapi, failing the test if a Node-API read left an exception behind.
function roundTrip(value) {
  const [result, pending] = probe.matRoundTrip(value);
  assert.equal(pending, undefined);
  return result;
}

test('a matrix object carries shape, type and a copy of the bytes, in a fixed property order', () => {
  const data = patternBytes(480 * 640 * 3);
  const image = velmora.resize(matrix(480, 640, 16, data), { width: 640, height: 480 }, NEAREST);
  assert.deepEqual(Object.keys(image), MAT_KEYS);
  const { data: bytes, ...shape } = image;
  assert.deepEqual(shape, { rows: 480, cols: 640, channels: 3, type: 16, depth: 0, dims: 2, empty: false, elemSize: 3, step: 1920 });
  assert.ok(Buffer.isBuffer(bytes));
  assert.equal(bytes.length, 921600);
  assert.ok(bytes.equals(data));
  assert.equal(Object.getPrototypeOf(image), Object.prototype);

  const floats = roundTrip(matrix(2, 2, 5, new Float32Array([0.5, -1, 2, 1e-3])));
  assert.deepEqual([floats.type, floats.depth, floats.elemSize, floats.step, floats.data.length], [5, 5, 4, 8, 16]);
  assert.deepEqual(new Float32Array(floats.data.buffer, floats.data.byteOffset, 4), new Float32Array([0.5, -1, 2, 1e-3]));
});

test('every depth and channel count survives an identity resize byte for byte', () => {
  for (let depth = 0; depth < 8; depth++) {
    for (let channels = 1; channels <= 4; channels++) {
      const type = depth + 8 * (channels - 1);
      const data = patternBytes(3 * 5 * channels * BYTES_PER_DEPTH[depth], type);
      const result = velmora.resize(matrix(3, 5, type, data), { width: 5, height: 3 }, NEAREST);
      assert.deepEqual([result.rows, result.cols, result.type, result.channels, result.depth], [3, 5, type, channels, depth]);
      assert.ok(result.data.equals(data), `type ${type}`);
    }
  }
});

test('data may be any typed array; its bytes are taken raw from its own offset', () => {
  const cases = [
    ['Uint8Array', new Uint8Array([1, 2, 3, 4]), [1, 2, 3, 4]],
    ['Float32Array into 8-bit', new Float32Array([1]), [0x00, 0x00, 0x80, 0x3f]],
    ['Int16Array', new Int16Array([0x0201, 0x0403]), [1, 2, 3, 4]],
    ['subarray of a larger buffer', new Uint8Array([9, 9, 5, 6, 7, 8, 9]).subarray(2), [5, 6, 7, 8]],
    ['pooled Buffer slice', Buffer.from('ABCDEFGH').subarray(4), [0x45, 0x46, 0x47, 0x48]],
    ['BigInt64Array, longer than the matrix', new BigInt64Array([0x0807060504030201n]), [1, 2, 3, 4]],
  ];
  for (const [label, data, bytes] of cases) {
    assert.deepEqual([...roundTrip(matrix(2, 2, 0, data)).data], bytes, label);
  }
  // An inherited data property counts as present.
  assert.deepEqual([...roundTrip(Object.assign(Object.create({ data: new Uint8Array([4, 3, 2, 1]) }), matrix(2, 2, 0))).data], [4, 3, 2, 1]);
});

test('bytes that data does not cover are zero', () => {
  const detached = new Uint8Array(8);
  structuredClone(detached.buffer, { transfer: [detached.buffer] });
  const cases = [
    ['no data', undefined, [0, 0, 0, 0, 0, 0]],
    ['short data', new Uint8Array([7, 8]), [7, 8, 0, 0, 0, 0]],
    ['zero-length view', new Uint8Array(10).subarray(10), [0, 0, 0, 0, 0, 0]],
    ['detached buffer', detached, [0, 0, 0, 0, 0, 0]],
  ];
  for (const [label, data, bytes] of cases) {
    const source = matrix(2, 3, 0, data);
    const result = velmora.resize(source, { width: 3, height: 2 }, NEAREST);
    assert.deepEqual([...result.data], bytes, label);
  }
});

test('matrices with no rows, more dimensions or rows apart in memory convert soundly', () => {
  const zeroRows = probe.matToNapi('zeroRows');
  assert.deepEqual(Object.keys(zeroRows), MAT_KEYS.slice(0, -1));
  assert.deepEqual([zeroRows.empty, zeroRows.elemSize, zeroRows.step], [true, 3, 15]);

  const cube = probe.matToNapi('threeDims');
  assert.deepEqual([cube.rows, cube.cols, cube.dims, cube.step], [-1, -1, 3, 12]);
  assert.deepEqual([...cube.data], [...Array(24).keys()]);
  assert.match(raised(() => probe.matRoundTrip(cube)).message, /^OpenCV 错误: /);

  // The data is packed, and the step says so: not the stride of the matrix it views.
  const view = probe.matToNapi('view');
  assert.deepEqual([view.rows, view.cols, view.step, [...view.data]], [2, 2, 2, [5, 6, 9, 10]]);

  const noDims = raised(() => probe.matToNapi('noDims'));
  assert.match(noDims.message, /^OpenCV 错误: .*res != 0 in function 'elemSize'/);
});

test('a matrix object with 0 rows or cols yields an empty matrix, whatever its data', () => {
  const result = roundTrip(matrix(0, 4, 16, new Uint8Array(12)));
  assert.deepEqual([result.rows, result.cols, result.empty, 'data' in result], [0, 4, true, false]);
});

test('only objects and functions are matrices', () => {
  for (const value of [null, undefined, 5, 'mat', true]) {
    assert.equal(raised(() => probe.matRoundTrip(value)).message, '错误: 期望 Mat 对象');
  }
  const fn = Object.assign(() => {}, matrix(1, 2, 0, new Uint8Array([1, 2])));
  assert.deepEqual([...roundTrip(fn).data], [1, 2]);
});

test('rows, cols and type are int32 reads; the library refuses negative sizes', () => {
  assert.equal(roundTrip(matrix(2.9, 1, 0)).rows, 2);
  assert.equal(roundTrip(matrix(1, 1, 16 + 4096)).type, 16); // only the low 12 bits count
  assert.match(raised(() => probe.matRoundTrip(matrix(-2.9, 1, 0))).message, /^OpenCV 错误: .*-215/s);
});

test('a data value that is no typed array leaves an exception and copies nothing', () => {
  for (const data of [[1, 2, 3, 4], new ArrayBuffer(4), new DataView(new ArrayBuffer(4)), 'abcd', undefined]) {
    const [result, pending] = probe.matRoundTrip({ rows: 2, cols: 2, type: 0, data });
    assert.deepEqual([...result.data], [0, 0, 0, 0]);
    assert.ok(pending instanceof Error, String(data));
  }
});

test('a matrix the library cannot hold ends the call with an Error, never a crash', () => {
  const element = matrix(1, 1, 4094); // one element of 4096 bytes
  const cases = [
    ['too large to allocate', matrix(100000, 100000, 24), { width: 2, height: 2 }],
    // 2^26 x 2^26 elements of 4096 bytes wrap the library's size arithmetic to 0.
    ['byte count beyond size_t', matrix(2 ** 26, 2 ** 26, 4094), { width: 2, height: 2 }],
    ['result byte count beyond size_t', element, { width: 2 ** 26, height: 2 ** 26 }],
  ];
  for (const [label, source, size] of cases) {
    assert.match(raised(() => velmora.resize(source, size, 0)).message, /^OpenCV 错误: /, label);
  }
});

test('a matrix just short of 2^64 bytes is refused by the Promise calls too, at once', async () => {
  // (2^31 - 1)^2 floats: 2^64 - 2^34 + 4 bytes, which fit in a size_t and nowhere else.
  const huge = matrix(2 ** 31 - 1, 2 ** 31 - 1, 5);
  for (const call of [() => promises.resize(huge, { width: 2, height: 2 }), () => promises.imwrite(path.join(os.tmpdir(), 'never.png'), huge)]) {
    await assert.rejects(call(), (error) => /^错误: std::bad_alloc|^OpenCV 错误: /.test(error.message));
  }
});

test('a failed read ends the call with its exception: nothing later is read, allocated, run or written', () => {
  // 8000 x 8000 x 3 bytes: each call below would allocate 192 MB or more if it went on.
  // In a child, so that its peak memory is its own.
  const { value, grownKb } = inChild(`
    const fs = require('node:fs');
    const file = require('node:path').join(require('node:os').tmpdir(), 'velmora-unwritten-' + process.pid + '.png');
    fs.writeFileSync(file, 'untouched');
    const thrown = new Error('from a getter');
    let laterReads = 0;
    const later = { get width() { laterReads++; return 3; }, get height() { laterReads++; return 3; } };
    const big = (fields) => ({ rows: 8000, cols: 8000, type: 16, ...fields });
    const cases = [
      ['data a plain array', () => v.imwrite(file, big({ data: [1, 2, 3] }))],
      ['data an ArrayBuffer', () => v.imwrite(file, big({ data: new ArrayBuffer(8) }))],
      ['data a getter that throws', () => v.imwrite(file, big({ get data() { throw thrown; } }))],
      ['type a getter that throws', () => v.imwrite(file, { rows: 8000, cols: 8000, get type() { throw thrown; } })],
      ['rows a numeric string', () => v.imwrite(file, big({ rows: '8000' }))],
      ['data a string, before the code', () => v.cvtColor(big({ data: 'x' }), 6)],
      ['data a string, before the size', () => v.resize(big({ data: 'x' }), later)],
      ['a later argument', () => v.gaussianBlur(big(), { width: 3, get height() { throw thrown; } }, 1)],
      ['a destination', () => v.resize(big(), { width: 8000, height: 8000 }, 1, { get rows() { throw thrown; } })],
    ];
    const endings = cases.map(([label, call]) => {
      try { call(); return [label, 'returned']; }
      catch (error) { return [label, error === thrown ? 'the getter value' : error.constructor.name + ': ' + error.message]; }
    });
    report({ endings, file: fs.readFileSync(file, 'utf8'), laterReads });
    fs.rmSync(file);`);
  assert.deepEqual(value.endings, [
    ['data a plain array', 'Error: Invalid argument'],
    ['data an ArrayBuffer', 'Error: Invalid argument'],
    ['data a getter that throws', 'the getter value'],
    ['type a getter that throws', 'the getter value'],
    ['rows a numeric string', 'TypeError: A number was expected'],
    ['data a string, before the code', 'Error: Invalid argument'],
    ['data a string, before the size', 'Error: Invalid argument'],
    ['a later argument', 'the getter value'],
    ['a destination', 'the getter value'],
  ]);
  assert.equal(value.file, 'untouched');
  assert.equal(value.laterReads, 0);
  assert.ok(grownKb < 64 * 1024, `grew by ${grownKb} kB`);
});
