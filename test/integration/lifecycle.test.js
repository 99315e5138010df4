'use strict';
// Workers that end while the library's threads run, process.exit with Promise calls in
// flight, and a fresh load after every Worker is gone: each clean in 50 runs in a row,
// with the build of this checkout and with the prebuilt addon, which has a library of its
// own in it and must stay loaded until the process ends.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ADDON } = require('../addon-path');

const RUNS = 50;
const PREBUILT = path.join(__dirname, '..', '..', 'prebuilds', `${process.platform}-${process.arch}`, 'velmora.node');
const BUILDS = { 'this checkout\'s build': ADDON, 'the prebuilt addon': PREBUILT };

function runOnce(addon, scenario) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [path.join(__dirname, '..', 'scenarios', 'lifecycle.js'), addon, scenario], { timeout: 60000 });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.on('exit', (code, signal) => resolve(code === 0 && signal === null && output === 'ok\n' ? null : `${signal ?? `exit ${code}`}: ${output.slice(-400)}`));
  });
}

for (const [name, addon] of Object.entries(BUILDS)) {
  for (const scenario of ['workers-end', 'exit-in-flight', 'load-after']) {
    test(`${scenario}, ${name}: ${RUNS} clean runs`, { skip: !fs.existsSync(addon) && `${addon} is missing` }, async () => {
      const failures = [];
      // A few at a time, as many as the machine has cores to spare.
      const parallel = Math.max(1, Math.min(4, os.availableParallelism() - 1));
      for (let done = 0; done < RUNS; done += parallel) {
        const batch = await Promise.all(Array.from({ length: Math.min(parallel, RUNS - done) }, () => runOnce(addon, scenario)));
        failures.push(...batch.filter(Boolean));
      }
      assert.deepEqual(failures, []);
    });
  }
}
