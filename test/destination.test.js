'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { velmora, matrix, patternBytes, inChild } = require('./helpers');
const { PROBE } = require('./addon-path');

const CV_8UC1 = 0;
const CV_8UC3 = 16;
const CV_32FC1 = 5;
const COLOR_BGR2GRAY = 6;
const size = (width, height) => ({ width, height });
const colour = () => matrix(4, 6, CV_8UC3, patternBytes(4 * 6 * 3));

// [label, call without a destination, call with one] for each function that takes one.
const OPERATIONS = [
  ['gaussianBlur', (src, dst) => velmora.gaussianBlur(src, size(3, 3), 0.8, 0, dst)],
  ['resize', (src, dst) => velmora.resize(src, size(3, 2), 1, dst)],
  ['cvtColor', (src, dst) => velmora.cvtColor(src, COLOR_BGR2GRAY, dst)],
];

// A destination of exactly the shape `reference` has, its bytes set to 0xee.
function destinationFor(reference) {
  return matrix(reference.rows, reference.cols, reference.type, Buffer.alloc(reference.data.length, 0xee));
}

test('a destination that fits receives the result and is returned', () => {
  for (const [label, call] of OPERATIONS) {
    const source = colour();
    const expected = call(source);
    const dst = destinationFor(expected);
    const data = dst.data;
    assert.equal(call(source, dst), dst, label);
    assert.equal(dst.data, data, label);
    assert.ok(dst.data.equals(expected.data), label);
    assert.deepEqual(Object.keys(dst), ['rows', 'cols', 'type', 'data'], label);
  }
});

test('any typed array of the exact byte length can take the result, at any element boundary', () => {
  const source = matrix(2, 3, CV_32FC1, new Float32Array([0.5, 1.5, 2.5, -1, 7, 3]));
  const expected = velmora.resize(source, size(3, 2), 0);
  for (const data of [new Float32Array(6), new Uint8Array(24), new Float64Array(3), new Uint8Array(28).subarray(4)]) {
    const dst = matrix(2, 3, CV_32FC1, data);
    assert.equal(velmora.resize(source, size(3, 2), 0, dst), dst, data.constructor.name);
    assert.deepEqual(Buffer.from(data.buffer, data.byteOffset, data.byteLength), expected.data);
  }
});

test('a destination that does not fit exactly is ignored, untouched, and a new result returned', () => {
  const source = colour();
  const grey = velmora.cvtColor(source, COLOR_BGR2GRAY);
  const fits = () => destinationFor(grey);
  const unaligned = new Uint8Array(24 * 4 + 1).subarray(1);
  const cases = [
    ['rows', { ...fits(), rows: 3 }],
    ['rows as text', { ...fits(), rows: '4' }],
    ['cols', { ...fits(), cols: 5 }],
    ['type', { ...fits(), type: CV_8UC3 }],
    ['data one byte short', { ...fits(), data: Buffer.alloc(grey.data.length - 1, 0xee) }],
    ['data one byte long', { ...fits(), data: Buffer.alloc(grey.data.length + 1, 0xee) }],
    ['data a plain array', { ...fits(), data: Array(grey.data.length).fill(0xee) }],
    ['no data', { rows: 4, cols: 6, type: CV_8UC1 }],
    ['a number', 7],
    ['null', null],
    ['the source itself, for a result of its shape', source],
  ];
  for (const [label, dst] of cases) {
    const before = dst && typeof dst === 'object' && dst.data ? Buffer.from(dst.data) : null;
    const result = velmora.cvtColor(source, COLOR_BGR2GRAY, dst);
    assert.notEqual(result, dst, label);
    assert.deepEqual(result, grey, label);
    if (before) assert.deepEqual(Buffer.from(dst.data), before, label);
  }
  // Unaligned storage for a float result is ignored as well.
  const floats = matrix(4, 6, CV_32FC1, new Float32Array(24));
  const dst = matrix(4, 6, CV_32FC1, unaligned);
  assert.notEqual(velmora.resize(floats, size(6, 4), 0, dst), dst);
});

test('a destination overlapping the source is ignored, so the source is never written', () => {
  const storage = patternBytes(4 * 6 * 3 * 2);
  const source = matrix(4, 6, CV_8UC3, storage.subarray(0, 72));
  const expected = velmora.gaussianBlur(source, size(3, 3), 0.8);
  for (const offset of [0, 36, 71]) {
    const dst = matrix(4, 6, CV_8UC3, storage.subarray(offset, offset + 72));
    const before = Buffer.from(storage);
    const result = velmora.gaussianBlur(source, size(3, 3), 0.8, 0, dst);
    assert.notEqual(result, dst, `offset ${offset}`);
    assert.deepEqual(result, expected);
    assert.deepEqual(storage, before);
  }
  const beside = matrix(4, 6, CV_8UC3, storage.subarray(72));
  assert.equal(velmora.gaussianBlur(source, size(3, 3), 0.8, 0, beside), beside);
});

test('results are their own: independent of the source, of each other and of later calls', () => {
  for (const [label, call] of OPERATIONS) {
    const source = colour();
    const first = call(source);
    const second = call(source);
    const expected = Buffer.from(first.data);
    assert.notEqual(first.data.buffer, second.data.buffer, label);
    source.data.fill(0);
    second.data.fill(1);
    call(source);
    assert.deepEqual(first.data, expected, label);
  }
  // Through later collections too: results stay intact however the garbage collector moves.
  const { value } = inChild(`
    require('node:v8').setFlagsFromString('--expose-gc');
    const gc = require('node:vm').runInNewContext('gc');
    const source = { rows: 64, cols: 64, type: 16, data: Buffer.alloc(64 * 64 * 3, 9) };
    const kept = Array.from({ length: 50 }, () => v.gaussianBlur(source, { width: 3, height: 3 }, 0));
    for (let i = 0; i < 500; i++) v.resize(source, { width: 32, height: 32 });
    gc(); gc();
    report(kept.every((result) => result.data.length === 64 * 64 * 3 && result.data.every((byte) => byte === 9)));`);
  assert.equal(value, true);
});

test('the buffer of a result can be transferred like any other', () => {
  for (const [label, call] of OPERATIONS) {
    const result = call(colour());
    const bytes = Buffer.from(result.data);
    const moved = structuredClone(result.data.buffer, { transfer: [result.data.buffer] });
    assert.equal(result.data.length, 0, label);
    assert.deepEqual(Buffer.from(moved, result.data.byteOffset, bytes.length), bytes, label);
  }
});

test('a getter that detaches or shrinks the source mid-call leaves it reading as zeros', () => {
  const shapes = [
    ['detached', (bytes) => {
      const data = new Uint8Array(bytes);
      return [data, () => structuredClone(data.buffer, { transfer: [data.buffer] })];
    }],
    ['shrunk', (bytes) => {
      const buffer = new ArrayBuffer(bytes.length, { maxByteLength: bytes.length });
      const data = new Uint8Array(buffer);
      data.set(bytes);
      return [data, () => buffer.resize(0)];
    }],
  ].filter(([label]) => label !== 'shrunk' || typeof ArrayBuffer.prototype.resize === 'function'); // resizable since Node 20
  for (const [label, make] of shapes) {
    const [data, spoil] = make(patternBytes(4 * 6 * 3));
    const source = matrix(4, 6, CV_8UC3, data);
    const result = velmora.resize(source, { width: 6, get height() { spoil(); return 4; } }, 0);
    assert.ok(result.data.every((byte) => byte === 0), label);
  }
  // The same for a destination: it no longer fits, and a new result is returned.
  const dstData = new Uint8Array(24);
  const dst = { rows: 4, cols: 6, type: CV_8UC1, get data() { return dstData; } };
  const spoiling = { width: 6, get height() { structuredClone(dstData.buffer, { transfer: [dstData.buffer] }); return 4; } };
  assert.notEqual(velmora.resize(matrix(4, 6, CV_8UC1, new Uint8Array(24)), spoiling, 0, dst), dst);
});

test('unaligned views of float pixels give the same results as aligned ones', () => {
  const values = new Float32Array([0.25, -3, 8, 1e-3, 100, 2, -7.5, 0]);
  const unaligned = new Uint8Array(values.byteLength + 3).subarray(3);
  unaligned.set(new Uint8Array(values.buffer));
  const aligned = matrix(2, 4, CV_32FC1, values);
  const odd = matrix(2, 4, CV_32FC1, unaligned);
  assert.deepEqual(velmora.gaussianBlur(odd, size(3, 3), 1), velmora.gaussianBlur(aligned, size(3, 3), 1));
  assert.deepEqual(velmora.resize(odd, size(3, 3)), velmora.resize(aligned, size(3, 3)));
});

test('images at the very edge of their memory are read and written within it', () => {
  // The probe places bytes right after, or right before, an inaccessible page, so a stray
  // access ends the child process. The library's nearest-neighbour resize of 2-byte
  // elements reads two bytes outside its source, so such sources are copied first.
  const { value } = inChild(`
    const probe = require(${JSON.stringify(PROBE)});
    const fill = (bytes) => { bytes.forEach((_, i) => { bytes[i] = i & 0xff; }); return bytes; };
    const placements = [[0, 0], [0, undefined], [64, undefined], [0, 16]];
    const results = placements.map(([after, before]) => {
      const source = { rows: 13, cols: 16, type: 3, data: fill(probe.guardedBytes(13 * 16 * 2, after, before)) };
      const dst = { rows: 45, cols: 140, type: 3, data: probe.guardedBytes(45 * 140 * 2) };
      return [v.resize(source, { width: 140, height: 45 }, 0).data.equals(v.resize(source, { width: 140, height: 45 }, 0, dst).data), v.gaussianBlur(source, { width: 3, height: 3 }, 1).rows];
    });
    report(results);`);
  assert.deepEqual(value, [[true, 13], [true, 13], [true, 13], [true, 13]]);
});
