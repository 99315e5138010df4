'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { ADDON, velmora, tables, rows, NOT_IMPLEMENTED } = require('./helpers');

const MODULE_KEYS = ['core', 'imgproc', 'imgcodecs', 'objdetect', 'features2d', 'flann', 'photo', 'calib3d', 'gapi', 'videoio', 'ts', 'world'];
const LOWER_CASE_TABLES = new Set(['photo', 'calib3d', 'flann', 'videoio', 'gapi']);

// The camel-case tables' rule: drop the first underscore, then lower the leading capital,
// or a leading run of capitals, keeping the run's last capital when a lower-case letter
// follows it (HOGDescriptor_Create -> hogDescriptorCreate, EMD -> emd).
function camelName(handler) {
  const joined = handler.replace('_', '');
  const run = /^[A-Z]+/.exec(joined)[0];
  const keepLast = run.length > 1 && /[a-z]/.test(joined[run.length] ?? '');
  const lowered = keepLast ? run.slice(0, -1) : run;
  return lowered.toLowerCase() + joined.slice(lowered.length);
}

test('own keys are version, modules, then every function in table order', () => {
  assert.deepEqual(Object.keys(velmora), ['version', 'modules', ...rows.map((row) => row.name)]);
  assert.equal(Object.getOwnPropertyNames(velmora).length, 2 + rows.length);
  assert.equal(Object.getOwnPropertySymbols(velmora).length, 0);
});

test('version follows the OpenCV the addon was built with', () => {
  const [, major, minor, revision] = /OpenCV (\d+)\.(\d+)\.(\d+)/.exec(velmora.getBuildInformation()).map(Number);
  assert.deepEqual(Object.entries(velmora.version), [
    ['major', major],
    ['minor', minor],
    ['revision', revision],
  ]);
  assert.deepEqual(
    [velmora.getVersionMajor(), velmora.getVersionMinor(), velmora.getVersionRevision()],
    [major, minor, revision],
  );
});

test('modules lists the twelve library modules, each true', () => {
  assert.deepEqual(Object.entries(velmora.modules), MODULE_KEYS.map((key) => [key, true]));
});

test('every export is a plain writable, enumerable, configurable data property', () => {
  for (const [key, descriptor] of Object.entries(Object.getOwnPropertyDescriptors(velmora))) {
    assert.deepEqual(
      { writable: descriptor.writable, enumerable: descriptor.enumerable, configurable: descriptor.configurable },
      { writable: true, enumerable: true, configurable: true },
      key,
    );
    assert.ok('value' in descriptor, key);
  }
});

test('every function is a distinct function without a name of its own', () => {
  const functions = rows.map((row) => velmora[row.name]);
  for (const [i, fn] of functions.entries()) {
    assert.equal(typeof fn, 'function', rows[i].name);
    assert.equal(fn.name, '', rows[i].name);
  }
  assert.equal(new Set(functions).size, functions.length);
});

test('names follow each table\'s naming rule', () => {
  for (const { module, name, message } of rows.filter((row) => row.message !== null)) {
    const handler = message.slice(0, -NOT_IMPLEMENTED.length);
    const expected = LOWER_CASE_TABLES.has(module) ? handler.toLowerCase() : camelName(handler);
    if (name === 'absdiff') continue; // the one documented exception, AbsDiff
    assert.equal(name, expected, `${module}: ${handler}`);
  }
  assert.equal(tables.core.absdiff, `AbsDiff${NOT_IMPLEMENTED}`);
});

test('a Worker gets its own exports with the same layout, and both work at once', async () => {
  const worker = new Worker(
    `const { parentPort } = require('node:worker_threads');
     const v = require(${JSON.stringify(ADDON)});
     let message;
     try { v.add(); } catch (error) { message = error.message; }
     parentPort.postMessage({ keys: Object.keys(v), minor: v.getVersionMinor(), message });`,
    { eval: true },
  );
  const reply = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await worker.terminate();
  assert.deepEqual(reply.keys, Object.keys(velmora));
  assert.equal(reply.minor, velmora.getVersionMinor());
  assert.equal(reply.message, 'Add 函数尚未实现');
  assert.equal(typeof velmora.getTickCount(), 'number');
});
