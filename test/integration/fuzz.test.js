'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// A short fixed-seed pass of the fuzzer; `npm run fuzz -- --calls N --seed S` runs long ones.
test('a fixed-seed fuzz pass ends with no fault and no crash', () => {
  const child = spawnSync(process.execPath, [path.join(__dirname, '..', '..', 'fuzz', 'run.js'), '--calls', '5000', '--seed', '1'], {
    encoding: 'utf8',
    timeout: 300000,
  });
  const summary = child.stdout.trim().split('\n').pop();
  assert.equal(child.status, 0, `${summary}\n${child.stderr.slice(-4000)}`);
  assert.match(summary, /^fuzz: seed 1, 5000 calls made \(.*\), faults 0, hangs 0, crashes 0$/);
});
