'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { probe, raised } = require('./helpers');

const NUMBER_EXPECTED = 'A number was expected';
const FLOAT_MAX = 3.4028234663852886e38;

test('Size, Rect and Point read their fields in order, as int32 and float', () => {
  const cases = [
    [probe.sizeRoundTrip, { width: 3, height: 5 }, { width: 3, height: 5 }],
    [probe.sizeRoundTrip, { width: 3.9, height: -5 }, { width: 3, height: -5 }],
    [probe.sizeRoundTrip, Object.assign(() => {}, { width: 1, height: 2 }), { width: 1, height: 2 }],
    [probe.rectRoundTrip, { x: -(2 ** 31), y: 2 ** 31 - 1, width: 2 ** 32 + 7, height: NaN }, { x: -(2 ** 31), y: 2 ** 31 - 1, width: 7, height: 0 }],
    [probe.rectRoundTrip, Object.create({ x: 1, y: 2, width: 3, height: 4 }), { x: 1, y: 2, width: 3, height: 4 }],
    [probe.pointRoundTrip, { x: 0.1, y: 1e40 }, { x: Math.fround(0.1), y: Infinity }],
    // Beyond float's range a coordinate rounds as IEEE 754 does: to the largest float up
    // to half its last unit past it, to infinity from there.
    [probe.pointRoundTrip, { x: FLOAT_MAX + 2 ** 103 - 2 ** 76, y: -(FLOAT_MAX + 2 ** 103) }, { x: FLOAT_MAX, y: -Infinity }],
    [probe.pointRoundTrip, { x: -1e300, y: Number.MAX_VALUE }, { x: -Infinity, y: Infinity }],
    [probe.pointRoundTrip, { x: -2.5, y: 0, extra: 'ignored' }, { x: -2.5, y: 0 }],
  ];
  for (const [roundTrip, input, expected] of cases) {
    const [result, pending] = roundTrip(input);
    assert.deepEqual(Object.entries(result), Object.entries(expected));
    assert.equal(pending, undefined);
  }
});

test('a missing or non-number field reads as 0 and leaves a TypeError', () => {
  const cases = [
    [probe.sizeRoundTrip, { width: 3 }, { width: 3, height: 0 }],
    [probe.sizeRoundTrip, [3, 5], { width: 0, height: 0 }],
    [probe.rectRoundTrip, { x: '1', y: 2, width: 3, height: 4 }, { x: 0, y: 0, width: 0, height: 0 }],
    [probe.pointRoundTrip, { x: 1n, y: 2 }, { x: 0, y: 0 }],
  ];
  for (const [roundTrip, input, expected] of cases) {
    const [result, pending] = roundTrip(input);
    assert.deepEqual(result, expected);
    assert.ok(pending instanceof TypeError);
    assert.equal(pending.message, NUMBER_EXPECTED);
  }
});

test('values of the wrong kind are refused with each converter\'s message', () => {
  const cases = [
    [probe.sizeRoundTrip, null, '期望 Size 对象'],
    [probe.rectRoundTrip, 4, '期望 Rect 对象'],
    [probe.pointRoundTrip, 'x', '期望 Point 对象'],
    [probe.scalarRoundTrip, [], '期望 Scalar 数组或数字'],
    [probe.scalarRoundTrip, '5', '期望 Scalar 数组或数字'],
    [probe.scalarRoundTrip, { 0: 1, length: 1 }, '期望 Scalar 数组或数字'],
    [probe.pointsRoundTrip, { 0: { x: 1, y: 2 }, length: 1 }, '期望 Point2f 数组'],
    [probe.pointsRoundTrip, [{ x: 1, y: 2 }, 3], '期望 Point 对象'],
    [probe.rectsRoundTrip, 'rects', '期望 Rect 数组'],
    // eslint-disable-next-line no-sparse-arrays
    [probe.rectsRoundTrip, [{ x: 0, y: 0, width: 1, height: 1 }, , { x: 0, y: 0, width: 1, height: 1 }], '期望 Rect 对象'],
  ];
  for (const [roundTrip, input, message] of cases) {
    assert.equal(raised(() => roundTrip(input)).message, `错误: ${message}`, String(input));
  }
});

test('a list claiming 2^32 - 1 elements is read element by element, not reserved', () => {
  // A sparse array: its length promises 34 GB of points that are not there.
  const sparse = (item) => Object.assign([item], { length: 2 ** 32 - 1 });
  assert.equal(raised(() => probe.pointsRoundTrip(sparse({ x: 1, y: 2 }))).message, '错误: 期望 Point 对象');
  assert.equal(raised(() => probe.rectsRoundTrip(sparse({ x: 1, y: 2, width: 3, height: 4 }))).message, '错误: 期望 Rect 对象');
});

test('a Scalar is four components: a number fills the first, an array up to four', () => {
  const cases = [
    [5, [5, 0, 0, 0]],
    [[1, 2], [1, 2, 0, 0]],
    [[1, 2, 3, 4, 5], [1, 2, 3, 4]],
    [[NaN, -0.5, Infinity, 1e300], [NaN, -0.5, Infinity, 1e300]],
  ];
  for (const [input, expected] of cases) {
    assert.deepEqual(probe.scalarRoundTrip(input), [expected, undefined]);
  }
  const [result, pending] = probe.scalarRoundTrip([1, 'two', 3]);
  assert.deepEqual(result, [1, 0, 0, 0]);
  assert.equal(pending.message, NUMBER_EXPECTED);
});

test('lists convert item by item, empty ones included', () => {
  const points = [{ x: 1.5, y: -2 }, { x: 0, y: 3 }];
  const rects = [{ x: 1, y: 2, width: 3, height: 4 }];
  assert.deepEqual(probe.pointsRoundTrip(points), [points, undefined]);
  assert.deepEqual(probe.rectsRoundTrip(rects), [rects, undefined]);
  assert.deepEqual(probe.pointsRoundTrip([]), [[], undefined]);
  assert.deepEqual(probe.rectsRoundTrip([]), [[], undefined]);
});

test('a getter that throws is the exception the call ends with', () => {
  const thrown = new Error('from getter');
  const [result, pending] = probe.sizeRoundTrip({
    get width() {
      throw thrown;
    },
    height: 4,
  });
  assert.deepEqual(result, { width: 0, height: 0 });
  assert.equal(pending, thrown);
});
