'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { velmora, raised, inChild } = require('./helpers');

const original = velmora.getNumThreads();
test.after(() => velmora.setNumThreads(original));

test('build information is the library\'s report, the same on every call', () => {
  const text = velmora.getBuildInformation();
  assert.match(text, /General configuration for OpenCV/);
  assert.equal(velmora.getBuildInformation(42), text);
});

test('tick counter and frequency are plain numbers', () => {
  const first = velmora.getTickCount();
  const second = velmora.getTickCount('ignored');
  assert.equal(typeof first, 'number');
  assert.ok(second >= first);
  assert.ok(velmora.getTickFrequency() > 0);
});

test('setNumThreads converts like ToInt32 and returns undefined', () => {
  // [argument, the integer the library must have received]
  const cases = [
    [3, 3],
    [4.9, 4],
    [-2.5, -2],
    [2 ** 32 + 3, 3],
    [2 ** 31, -(2 ** 31)],
    [NaN, 0],
    [Infinity, 0],
    [-Infinity, 0],
  ];
  // The library's answer may depend on the count set before, so both calls start from 5.
  for (const [argument, integer] of cases) {
    velmora.setNumThreads(5);
    velmora.setNumThreads(integer);
    const expected = velmora.getNumThreads();
    velmora.setNumThreads(5);
    assert.equal(velmora.setNumThreads(argument, 'extra'), undefined);
    assert.equal(velmora.getNumThreads(), expected, String(argument));
  }
});

test('setNumThreads refuses anything but a number, leaving the count alone', () => {
  velmora.setNumThreads(3);
  for (const args of [[], ['4'], [null], [4n], [new Number(4)], [undefined, 4]]) {
    assert.equal(raised(() => velmora.setNumThreads(...args), TypeError).message, '期望数字参数');
  }
  assert.equal(velmora.getNumThreads(), 3);
});

test('setNumThreads clamps a huge count instead of crashing the process', () => {
  // In a child process: the thread count is process-wide.
  const { value } = inChild('v.setNumThreads(2 ** 31 - 1); report(v.getNumThreads());');
  assert.equal(value, 4096);
});
