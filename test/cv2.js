'use strict';
// Python's cv2 of the loaded addon's OpenCV version, for the tests that compare with it:
// the oracle VELMORA_TEST_CV2 names (deps/test-prebuilt.js sets it to the cv2 built from
// the prebuilt addon's own OpenCV, deps/build-cv2.js, which runs in its Debian 11 root),
// or else Debian's python3-opencv when its version is the addon's. `cv2` is null when
// neither is there, and `cv2Missing` says why, for the test's skip.

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ADDON } = require('./addon-path');

const wanted = Object.values(require(ADDON).version).join('.');
// What OpenCV reads from the environment (its log level, its pixel limit, OpenEXR)
// reaches the oracle in its root too.
const opencvEnv = (env) => Object.fromEntries(Object.entries(env).filter(([name]) => name.startsWith('OPENCV_')));

// The oracle built from the bundle: Python runs in its root, which sees the oracle, the
// temporary folder and `binds` at their own paths.
function builtOracle(dir) {
  const record = JSON.parse(fs.readFileSync(path.join(dir, 'cv2.json'), 'utf8'));
  if (record.opencv !== wanted) throw new Error(`VELMORA_TEST_CV2 names a cv2 of OpenCV ${record.opencv}; the addon has ${wanted}`);
  const { inRoot } = require('../deps/build-root');
  const command = (script, args, binds = [], env = process.env) =>
    inRoot(record.root, record.python, ['-c', script, ...args], { env: { ...opencvEnv(env), PYTHONPATH: record.pythonPath }, binds: [dir, os.tmpdir(), ...binds] });
  return { version: record.opencv, where: `built from the bundle's source, in ${record.root}`, command };
}

function systemCv2() {
  const python = '/usr/bin/python3';
  const probe = spawnSync(python, ['-c', 'import cv2; print(cv2.__version__)'], { encoding: 'utf8' });
  if (probe.status !== 0) return [null, 'no cv2 here (Debian: apt-get install python3-opencv)'];
  const version = probe.stdout.trim();
  if (version !== wanted) return [null, `no cv2 of OpenCV ${wanted} here (the system's is ${version})`];
  return [{ version, where: `the system's, ${python}`, command: (script, args) => [python, ['-c', script, ...args]] }, null];
}

// run(script, args, options) runs a Python script with cv2 to its end (spawnSync's
// options and result); start(...) gives the running child (spawn's). In the options,
// `binds`: folders beyond the temporary one the script reads or writes; `wrap`: a function
// of the command line giving the one to run (a resource limit around it, say).
function runner(found) {
  if (!found) return null;
  const { command, ...about } = found;
  const line = (script, args, { binds, wrap = (program, programArgs) => [program, programArgs], env }) => wrap(...command(script, args, binds, env));
  return {
    ...about,
    run(script, args = [], { binds, wrap, ...options } = {}) {
      return spawnSync(...line(script, args, { binds, wrap, env: options.env }), { maxBuffer: 1 << 30, ...options });
    },
    start(script, args = [], { binds, wrap, ...options } = {}) {
      return spawn(...line(script, args, { binds, wrap, env: options.env }), options);
    },
  };
}

const [found, cv2Missing] = process.env.VELMORA_TEST_CV2 ? [builtOracle(process.env.VELMORA_TEST_CV2), null] : systemCv2();
const cv2 = runner(found);

module.exports = { cv2, cv2Missing };
