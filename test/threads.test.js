'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ADDON } = require('./helpers');

// In a child process, so that a crash, even one at environment teardown, fails the test
// instead of taking the runner down.
test('Workers calling in parallel with the main thread, some terminated mid-work', () => {
  const child = spawnSync(process.execPath, [path.join(__dirname, 'scenarios', 'workers.js'), ADDON], {
    encoding: 'utf8',
    timeout: 120000,
  });
  assert.equal(child.signal, null, child.stderr);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout, 'ok\n');
});
