#!/usr/bin/env node
'use strict';
// Builds the native addon when the package is installed (npm's install script): only the
// addon, with as many jobs as the machine has CPUs, against the OpenCV that
// opencv-config.js finds. It prints a line before and one after, and the build's own output
// only when the build fails. Without OpenCV's development files it says what to install.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { findOpenCV, headersPresent, headerVersion } = require('./opencv-config');
const { opencvInstallAdvice } = require('../lib/install-advice');
const { nodeGypCommand, nodeDirArgs } = require('./node-gyp');

const ROOT = path.resolve(__dirname, '..');

// npm keeps a dependency's install output to itself unless the build fails; the progress
// lines also go to the terminal, when there is one, so that a long build is not silent.
const terminal = (() => {
  if (process.stdout.isTTY) return null;
  try {
    return fs.openSync('/dev/tty', 'w');
  } catch {
    return null;
  }
})();

function say(message) {
  process.stdout.write(`velmora: ${message}\n`);
  if (terminal !== null) fs.writeSync(terminal, `velmora: ${message}\n`);
}

function fail(message) {
  process.stderr.write(`velmora: ${message}\n`);
  process.exit(1);
}

// npm links a folder given to `npm install <folder>` without installing its dependencies
// there, and the build needs node-addon-api's headers.
function ensureNodeAddonApi() {
  try {
    require.resolve('node-addon-api', { paths: [ROOT] });
    return;
  } catch {
    // installed below
  }
  say('node-addon-api is missing beside the sources; installing it');
  const npm = process.env.npm_execpath ? [process.execPath, process.env.npm_execpath] : ['npm'];
  const result = spawnSync(npm[0], [...npm.slice(1), 'install', '--omit=dev', '--ignore-scripts', '--no-audit', '--no-fund', '--no-save'], {
    cwd: ROOT,
    stdio: 'inherit',
  });
  if (result.status !== 0) fail('could not install node-addon-api; run `npm install` in the velmora folder, then install again');
}

function main() {
  const opencv = findOpenCV();
  if (!headersPresent(opencv)) fail(opencvInstallAdvice(opencv));
  ensureNodeAddonApi();
  const jobs = Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length);
  say(`building the native addon against OpenCV ${headerVersion(opencv)} (${opencv.source}: ${opencv.includeDirs.join(', ')}) with ${jobs} jobs`);
  const started = Date.now();
  const [command, ...prefix] = nodeGypCommand();
  const result = spawnSync(command, [...prefix, 'rebuild', '--jobs', String(jobs), ...nodeDirArgs(), '--', '-Dvelmora_tests=0'], {
    cwd: ROOT,
    encoding: 'utf8',
    maxBuffer: 64 * 1024 * 1024,
  });
  if (result.status !== 0) {
    process.stderr.write(`${result.stdout}\n${result.stderr}\n`);
    fail(`the build failed (${result.error ? result.error.message : `exit code ${result.status}`}); its output is above`);
  }
  say(`built build/Release/velmora.node in ${((Date.now() - started) / 1000).toFixed(1)} s`);
}

main();
