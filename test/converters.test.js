'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { probe, inChild, SANITIZED, EMULATED } = require('./helpers');
const { PROBE } = require('./addon-path');

const NUMBER_EXPECTED = { name: 'TypeError', message: 'A number was expected' };

function assertPending(pending, expected) {
  assert.ok(pending instanceof Error, 'an exception was left pending');
  assert.equal(pending.name, expected.name);
  assert.equal(pending.message, expected.message);
}

test('int conversion is ToInt32; anything but a number primitive gives 0 and a pending TypeError', () => {
  const numbers = [
    [3.7, 3],
    [-3.7, -3],
    [2 ** 31, -(2 ** 31)],
    [2 ** 32 + 5, 5],
    [NaN, 0],
    [-Infinity, 0],
  ];
  for (const [input, expected] of numbers) {
    assert.deepEqual(probe.intFromNapi(input), [expected, undefined], String(input));
  }
  for (const input of ['5', true, 5n, new Number(5), undefined, null]) {
    const [value, pending] = probe.intFromNapi(input);
    assert.equal(value, 0);
    assertPending(pending, NUMBER_EXPECTED);
  }
});

test('double conversion keeps the number, NaN and infinities included', () => {
  for (const input of [0.1, -0, NaN, Infinity, Number.MAX_VALUE]) {
    assert.deepEqual(probe.doubleFromNapi(input), [input, undefined]);
  }
  const [value, pending] = probe.doubleFromNapi(true);
  assert.equal(value, 0);
  assertPending(pending, NUMBER_EXPECTED);
});

test('64-bit integers cross as numbers, the nearest double beyond 2^53', () => {
  assert.deepEqual(probe.int64FromNapi(2 ** 40 + 0.75), [2 ** 40, undefined]);
  assert.deepEqual(probe.int64FromNapi(NaN), [0, undefined]);
  assert.equal(probe.int64ToNapi(2n ** 53n + 1n), 2 ** 53);
  assert.equal(probe.int64ToNapi(-(2n ** 62n)), -(2 ** 62));
  const [value, pending] = probe.int64FromNapi(5n);
  assert.equal(value, 0);
  assertPending(pending, NUMBER_EXPECTED);
});

test('strings cross as UTF-8 bytes, whole, NUL included', () => {
  assert.deepEqual(probe.stringFromNapi(''), [Buffer.alloc(0), undefined]);
  assert.deepEqual(probe.stringFromNapi('\u00e9'), [Buffer.from([0xc3, 0xa9]), undefined]);
  assert.deepEqual(probe.stringFromNapi('a\0b😀'), [Buffer.from('a\0b😀'), undefined]);
  assert.equal(probe.stringToNapi(Buffer.from('a\0b')), 'a\0b');
  assert.equal(probe.stringToNapi(Buffer.from('路径/é')), '路径/é');
  const [value, pending] = probe.stringFromNapi(7);
  assert.deepEqual(value, Buffer.alloc(0));
  assertPending(pending, { name: 'TypeError', message: 'A string was expected' });
});

test('after a failed field read, later reads take their defaults and the first exception stays', () => {
  const thrown = new RangeError('getter failed');
  let laterGetterRan = false;
  const object = {
    a: 1,
    get b() {
      throw thrown;
    },
    get c() {
      laterGetterRan = true;
      return 3;
    },
  };
  const [values, pending] = probe.readInt32Fields(object, ['a', 'b', 'c']);
  assert.deepEqual(values, [1, 0, 0]);
  assert.equal(pending, thrown);
  assert.equal(laterGetterRan, false);

  const [afterText, textPending] = probe.readInt32Fields({ a: 'x', b: 2, missing: undefined }, ['a', 'b', 'missing']);
  assert.deepEqual(afterText, [0, 0, 0]);
  assertPending(textPending, NUMBER_EXPECTED);

  assert.deepEqual(probe.readInt32Fields(Object.create({ inherited: 9 }), ['inherited']), [[9], undefined]);
});

test('an error message there is no memory for becomes the allocation failure, not an abort', {
  // The sanitizer's allocator aborts the process when an address-space limit stops it.
  skip: (SANITIZED && 'the sanitizer allocator cannot run under an address-space limit') || (EMULATED && 'the emulator cannot run under an address-space limit') ||
    (process.platform === 'win32' && 'Windows has no address-space limit for a process to set on itself'),
}, () => {
  // In a child: the probe limits the process's address space before it throws.
  const { value } = inChild(`
    const probe = require(${JSON.stringify(PROBE)});
    try { probe.throwWithoutRoomForMessage(64 * 2 ** 20); report('returned'); }
    catch (error) { report([error.constructor.name, error.message]); }`);
  assert.deepEqual(value, ['Error', '错误: std::bad_alloc']);
});
