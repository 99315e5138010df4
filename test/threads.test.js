'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { ADDON, runScenario, NO_COMPILER } = require('./helpers');
const { findOpenCV, compilerFlags, linkerFlags } = require('../install/opencv-config');
const { SCRATCH_DIR } = require('./addon-path');

test('Workers calling in parallel with the main thread, some terminated mid-work', () => {
  runScenario('workers.js', ADDON);
});

test('the thread count changes while other threads blur and resize', () => {
  // Before the lock, the library's pool crashed here in most runs.
  for (let run = 0; run < 3; run++) runScenario('thread-count.js', ADDON, '1500');
});

// A small addon of its own that uses the same OpenCV, compiled once beside the build.
function otherOpenCVUser() {
  const source = path.join(__dirname, 'native', 'opencv_user.cc');
  const addon = path.join(SCRATCH_DIR, 'opencv_user.node');
  if (fs.existsSync(addon) && fs.statSync(addon).mtimeMs >= fs.statSync(source).mtimeMs) return addon;
  fs.mkdirSync(path.dirname(addon), { recursive: true });
  const nodeHeaders = path.join(path.dirname(process.execPath), '..', 'include', 'node');
  const opencv = findOpenCV();
  execFileSync(process.env.CXX || 'g++', [
    '-std=c++17', '-shared', '-fPIC', '-O1', '-isystem', nodeHeaders, ...compilerFlags(opencv),
    source, '-o', addon, ...linkerFlags(opencv),
  ]);
  return addon;
}

test('another OpenCV user of the process allocates safely after a Worker that loaded the addon is gone', { skip: NO_COMPILER }, () => {
  const other = otherOpenCVUser();
  const script = `
    const { Worker } = require('node:worker_threads');
    const worker = new Worker('require(${JSON.stringify(ADDON)}).resize({ rows: 4, cols: 4, type: 0 }, { width: 2, height: 2 })', { eval: true });
    worker.on('exit', () => setTimeout(() => console.log(require(${JSON.stringify(other)}).allocate()), 50));`;
  const child = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 60000 });
  assert.equal(child.signal, null, child.stderr);
  assert.equal(child.stdout, `${256 * 256}\n`);
});
