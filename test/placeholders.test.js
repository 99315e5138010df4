'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { velmora, rows, raised } = require('./helpers');

const placeholders = rows.filter((row) => row.message !== null);
const ARGUMENT_LISTS = [[], [1, 2], [null], [{ rows: 2, cols: 2, type: 0, data: new Uint8Array(4) }, 'x', () => {}]];

test('every placeholder raises a plain Error with its handler name, whatever the arguments', () => {
  for (const { name, message } of placeholders) {
    for (const args of ARGUMENT_LISTS) {
      assert.equal(raised(() => velmora[name].apply({}, args), Error).message, message, name);
    }
  }
});

test('the message is the handler name, one space and the fixed text, byte for byte', () => {
  const cases = {
    add: 'Add 函数尚未实现',
    absdiff: 'AbsDiff 函数尚未实现',
    fileStorageOpen: 'FileStorage_Open 函数尚未实现',
    orbSetWTA_K: 'ORB_SetWTA_K 函数尚未实现',
    findFundamentalMat: 'FindFundamentalMat 函数尚未实现',
    findfundamentalmat: 'FindFundamentalMat 函数尚未实现',
    computeCorrespondEpilines: 'ComputeCorrespondEpilines 函数尚未实现',
    computecorrespondepilines: 'ComputeCorrespondEpilines 函数尚未实现',
    fisheye_calibrate: 'Fisheye_Calibrate 函数尚未实现',
  };
  for (const [name, message] of Object.entries(cases)) {
    assert.throws(() => velmora[name](), { message });
  }
  assert.throws(() => velmora.add(), (error) => Buffer.byteLength(error.message) === 22);
});

test('a placeholder call leaves the working functions as they were', () => {
  const before = velmora.getNumThreads();
  assert.throws(() => velmora.add());
  assert.equal(velmora.getNumThreads(), before);
  assert.equal(velmora.getVersionMajor(), velmora.version.major);
});
