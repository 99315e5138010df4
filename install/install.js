#!/usr/bin/env node
'use strict';
// Runs when the package is installed (npm's install script), and says in one line which
// addon the package will load:
//   - the prebuilt one (prebuilds/<platform>-<arch>/velmora.node, OpenCV inside), when the
//     package has one for this platform, the machine's C library is at least as new as the
//     one it was built against, and it loads here: nothing is compiled;
//   - otherwise, or when asked (npm install --build-from-source, npm rebuild velmora
//     --build-from-source), one built now against the OpenCV that opencv-config.js finds:
//     only the addon, with as many jobs as the machine has CPUs. The build's own output is
//     shown only when it fails; without OpenCV's development files it says what to install.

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

const PREBUILT_DIR = path.join(ROOT, 'prebuilds', `${process.platform}-${process.arch}`);
const BUILT = path.join(ROOT, 'build', 'Release', 'velmora.node');

function newerOrEqual(version, wanted) {
  const [a, b] = [version, wanted].map((text) => text.split('.').map(Number));
  for (let i = 0; i < Math.max(a.length, b.length); i++) if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) > (b[i] ?? 0);
  return true;
}

function buildFromSourceAsked() {
  const asked = process.env.npm_config_build_from_source;
  return asked === 'true' || (asked ?? '').split(',').includes('velmora');
}

// The prebuilt addon's record when it fits this machine; otherwise why not, as { why }.
function prebuiltFit() {
  const file = path.join(PREBUILT_DIR, 'velmora.node');
  const recordFile = path.join(PREBUILT_DIR, 'velmora.json');
  if (!fs.existsSync(file) || !fs.existsSync(recordFile)) return { why: `the package has no prebuilt addon for ${process.platform}-${process.arch}` };
  const record = JSON.parse(fs.readFileSync(recordFile, 'utf8'));
  const glibc = process.report?.getReport().header.glibcVersionRuntime;
  if (!glibc) return { why: 'the prebuilt addon needs glibc, and this system has another C library' };
  if (!newerOrEqual(glibc, record.requires.GLIBC)) return { why: `the prebuilt addon needs glibc ${record.requires.GLIBC}, and this system has ${glibc}` };
  const loaded = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(file)}).getVersionMajor()`], { encoding: 'utf8' });
  if (loaded.status !== 0) return { why: `the prebuilt addon does not load here (${loaded.stderr.trim().split('\n')[0]})` };
  return { record };
}

function main() {
  const fit = buildFromSourceAsked() ? { why: 'building from source was asked for' } : prebuiltFit();
  if (fit.record) {
    // A build of an earlier install would be loaded first.
    fs.rmSync(BUILT, { force: true });
    say(`using the prebuilt addon for ${fit.record.platform} (OpenCV ${fit.record.opencv} inside, ${(fit.record.bytes / 1048576).toFixed(1)} MB): nothing to compile`);
    return;
  }
  const opencv = findOpenCV();
  if (!headersPresent(opencv)) fail(`${fit.why}, so the addon must be built here.\n${opencvInstallAdvice(opencv)}`);
  ensureNodeAddonApi();
  const jobs = Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length);
  say(`${fit.why}: building the native addon against OpenCV ${headerVersion(opencv)} (${opencv.source}: ${opencv.includeDirs.join(', ')}) with ${jobs} jobs`);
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
