'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { velmora, matrix, patternBytes, raised } = require('./helpers');

const CV_8UC1 = 0;
const CV_8UC3 = 16;
const COLOR_BGR2GRAY = 6;
const size = (width, height) => ({ width, height });
const colour = () => matrix(4, 6, CV_8UC3, patternBytes(4 * 6 * 3));

test('each handler checks its arguments first, with its own TypeError', () => {
  const image = colour();
  const cases = {
    gaussianBlur: ['期望 Mat 对象、Size 对象和数字参数', [[], [image, size(3, 3)], [image, size(3, 3), '1'], [null, size(3, 3), 1], [image, 3, 1]]],
    resize: ['期望 Mat 对象和 Size 对象参数', [[], [image], [null, size(2, 2)], [image, 'big'], [undefined, size(2, 2)]]],
    cvtColor: ['期望 Mat 对象和数字参数', [[], [image], [image, '6'], [7, 6], [image, null]]],
  };
  for (const [name, [message, argumentLists]] of Object.entries(cases)) {
    for (const args of argumentLists) {
      assert.equal(raised(() => velmora[name](...args), TypeError).message, message, `${name}(${args.length} arguments)`);
    }
  }
});

test('gaussianBlur smooths with the kernel the library derives from the size', () => {
  const impulse = Buffer.alloc(25);
  impulse[12] = 160;
  const blurred = velmora.gaussianBlur(matrix(5, 5, CV_8UC1, impulse), size(3, 3), 0);
  // 3 x 3 with sigma 0 is the kernel [1 2 1] / 4 in each direction.
  assert.deepEqual([...blurred.data], [
    0, 0, 0, 0, 0,
    0, 10, 20, 10, 0,
    0, 20, 40, 20, 0,
    0, 10, 20, 10, 0,
    0, 0, 0, 0, 0,
  ]);
  const flat = velmora.gaussianBlur(matrix(6, 7, CV_8UC3, Buffer.alloc(6 * 7 * 3, 77)), size(5, 5), 1.5);
  assert.ok(flat.data.every((value) => value === 77));
});

test('gaussianBlur takes sigmaY only when it is a number', () => {
  const image = colour();
  const reference = velmora.gaussianBlur(image, size(5, 3), 1.2);
  for (const sigmaY of [0, 'x', null, undefined]) {
    assert.deepEqual(velmora.gaussianBlur(image, size(5, 3), 1.2, sigmaY), reference, String(sigmaY));
  }
  assert.notDeepEqual(velmora.gaussianBlur(image, size(5, 3), 1.2, 3).data, reference.data);
});

test('resize gives exactly the requested size; nearest neighbour repeats pixels', () => {
  const small = matrix(2, 2, CV_8UC1, new Uint8Array([1, 2, 3, 4]));
  const big = velmora.resize(small, size(4, 4), 0);
  assert.deepEqual([big.rows, big.cols, [...big.data]], [4, 4, [1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4]]);
  const wide = velmora.resize(colour(), size(9, 2));
  assert.deepEqual([wide.rows, wide.cols, wide.type], [2, 9, CV_8UC3]);
});

test('resize interpolation defaults to linear and is read as an int32', () => {
  const image = colour();
  const linear = velmora.resize(image, size(9, 7));
  for (const interpolation of [1, 'x', null, 1.7]) {
    assert.deepEqual(velmora.resize(image, size(9, 7), interpolation), linear, String(interpolation));
  }
  assert.deepEqual(velmora.resize(image, size(9, 7), 2.9), velmora.resize(image, size(9, 7), 2));
  assert.notDeepEqual(velmora.resize(image, size(9, 7), 2).data, linear.data);
});

test('cvtColor gives the library\'s fixed-point grey and ignores a third argument', () => {
  // Blue, green, red and white pixels, in BGR order.
  const pixels = matrix(1, 4, CV_8UC3, new Uint8Array([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255]));
  const grey = velmora.cvtColor(pixels, COLOR_BGR2GRAY);
  assert.deepEqual([grey.rows, grey.cols, grey.channels, [...grey.data]], [1, 4, 1, [29, 150, 76, 255]]);
  assert.deepEqual(velmora.cvtColor(pixels, COLOR_BGR2GRAY, 3), grey);
});

test('what the library refuses ends with its own message', () => {
  const image = colour();
  const cases = [
    ['even kernel', () => velmora.gaussianBlur(image, size(4, 4), 0)],
    ['zero kernel, zero sigma', () => velmora.gaussianBlur(image, size(0, 0), 0)],
    ['empty source', () => velmora.gaussianBlur(matrix(0, 0, CV_8UC3), size(3, 3), 1)],
    ['zero width', () => velmora.resize(image, size(0, 4))],
    ['negative height', () => velmora.resize(image, size(4, -1))],
    ['unknown code', () => velmora.cvtColor(image, 9999)],
    ['grey source for BGR2GRAY', () => velmora.cvtColor(matrix(2, 2, CV_8UC1), COLOR_BGR2GRAY)],
  ];
  for (const [label, call] of cases) {
    assert.match(raised(call).message, /^OpenCV 错误: OpenCV\(/, label);
  }
});

test('a failed field read wins over the library error that follows it', () => {
  const source = { rows: '4', cols: 6, type: CV_8UC3 };
  const error = raised(() => velmora.resize(source, size(0, 0)), TypeError);
  assert.equal(error.message, 'A number was expected');
  const thrown = new RangeError('no rows today');
  const getter = {
    get rows() {
      throw thrown;
    },
  };
  assert.throws(() => velmora.gaussianBlur(getter, size(3, 3), 0), (caught) => caught === thrown);
  assert.equal(velmora.resize(colour(), size(2, 2)).rows, 2);
});

test('calls leave their sources untouched and repeat exactly', () => {
  const image = colour();
  const copy = Buffer.from(image.data);
  const calls = [
    () => velmora.gaussianBlur(image, size(3, 3), 0.8),
    () => velmora.resize(image, size(3, 2)),
    () => velmora.cvtColor(image, COLOR_BGR2GRAY),
  ];
  for (const call of calls) {
    assert.deepEqual(call(), call());
    assert.ok(image.data.equals(copy));
    assert.deepEqual(Object.keys(image), ['rows', 'cols', 'type', 'data']);
  }
});

test('float HLS to BGR survives hues the library cannot reduce, and keeps ordinary ones', () => {
  const COLOR_HLS2BGR = 60;
  const CV_32FC3 = 21;
  // One pixel per hue, lightness 0.5 and full saturation; few enough pixels that the
  // library converts them one at a time.
  const convert = (hues) => {
    const pixels = new Float32Array(hues.flatMap((hue) => [hue, 0.5, 1]));
    const result = velmora.cvtColor(matrix(1, hues.length, CV_32FC3, pixels), COLOR_HLS2BGR);
    return Array.from(new Float32Array(result.data.buffer, result.data.byteOffset, hues.length * 3));
  };
  const huge = Math.fround(1e30);
  assert.deepEqual(convert([NaN, Infinity, -Infinity, huge, -huge]), convert([0, 0, 0, huge % 360, 360 + (-huge % 360)]));
  // Green, orange at 400 = 40 degrees, and violet at -30 = 330 degrees, in float rounding.
  assert.deepEqual(convert([120, 400, -30]), [0, 1, 0, 0, 0.6666669845581055, 1, 0.5, 0, 1]);
});

test('packed 4:2:2 to BGR of an odd width never writes past its images', () => {
  // The library converts such images two pixels at a time, so it writes one pixel past
  // each odd-width row: the result gets a row to spare, and a destination is not used.
  const COLOR_YUV2BGR_YUY2 = 116;
  const CV_8UC2 = 8;
  const odd = matrix(2, 3, CV_8UC2, Buffer.from([16, 128, 100, 128, 200, 128, 50, 60, 70, 80, 90, 100]));
  const even = matrix(2, 2, CV_8UC2, Buffer.from([16, 128, 100, 128, 50, 60, 70, 80]));
  const guarded = Buffer.alloc(18 + 16, 0xa5);
  const dst = matrix(2, 3, CV_8UC3, guarded.subarray(0, 18));
  const { major, minor } = velmora.version;
  if (major > 4 || minor >= 10) {
    // OpenCV 4.10 refuses odd widths for these conversions.
    assert.match(raised(() => velmora.cvtColor(odd, COLOR_YUV2BGR_YUY2, dst)).message, /^OpenCV 错误: .*sz\.width % 2 == 0/s);
    assert.ok(guarded.every((byte) => byte === 0xa5));
    return;
  }
  const result = velmora.cvtColor(odd, COLOR_YUV2BGR_YUY2, dst);
  assert.notEqual(result, dst);
  assert.ok(guarded.every((byte) => byte === 0xa5));
  assert.deepEqual([result.rows, result.cols, result.type], [2, 3, CV_8UC3]);
  // Each row's first pixel pair is converted as in the image of even width.
  const reference = velmora.cvtColor(even, COLOR_YUV2BGR_YUY2);
  assert.deepEqual(result.data.subarray(0, 6), reference.data.subarray(0, 6));
  assert.deepEqual(result.data.subarray(9, 15), reference.data.subarray(6, 12));
});
