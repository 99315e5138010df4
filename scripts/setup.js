#!/usr/bin/env node
'use strict';
// Brings a checkout to a runnable state, doing only what is missing:
//   1. the OpenCV development packages (installed through apt when run as root on Debian/Ubuntu),
//   2. the npm dependencies,
//   3. the compiled addons, rebuilt when older than their sources.
// A run with nothing to do finishes in well under a second.

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { findOpenCV, headersPresent, fingerprint } = require('../install/opencv-config');
const { nodeGypCommand, nodeDirArgs } = require('../install/node-gyp');
const { systemFamily } = require('../lib/install-advice');
const { ROOT, tagged, npmCommand, isRoot } = require('./util');
const { cv2Python } = require('../bench/sides/cv2-python');

const { say, fail, run } = tagged('setup');
const APT_PACKAGES = ['libopencv-core-dev', 'libopencv-imgproc-dev', 'libopencv-imgcodecs-dev'];
const ADDON_NAMES = ['velmora.node', 'velmora_probe.node'];
const CONFIG_INPUTS = ['binding.gyp', 'install/opencv-config.js', 'deps/exports.map'].map((name) => path.join(ROOT, name));
const SOURCE_DIRS = ['src', 'test/native'].map((name) => path.join(ROOT, name));

function isDebianFamily() {
  return systemFamily() === 'debian';
}

function ensureOpenCV() {
  const config = findOpenCV();
  if (headersPresent(config)) return;
  if (config.source !== 'Debian default') {
    fail(`OpenCV headers not found in ${config.includeDirs.join(', ')} (from ${config.source}).`);
  }
  const install = ['install', '-y', '--no-install-recommends', ...APT_PACKAGES];
  if (!isRoot() || !isDebianFamily()) {
    fail(
      'OpenCV development headers were not found. Install them with:\n' +
        `  sudo apt-get update && sudo apt-get ${install.join(' ')}\n` +
        'or, for an OpenCV installed elsewhere, set OPENCV_INCLUDE_DIR and OPENCV_LIB_DIR ' +
        '(or make `pkg-config opencv4` find it), then run this command again.',
    );
  }
  say('OpenCV development headers not found; installing them with apt-get');
  const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
  run('apt-get', ['update'], { env });
  run('apt-get', install, { env });
  if (!headersPresent(findOpenCV())) fail('apt-get finished but the OpenCV headers are still missing');
}

// Python's cv2, which the benchmark and the corpus suite compare with: Debian's
// python3-opencv, installed as root on Debian or Ubuntu; elsewhere the benchmark leaves its
// columns empty and the suites skip what needs it.
function ensureCv2() {
  if (cv2Python()) return;
  if (!isRoot() || !isDebianFamily()) {
    say('no Python with cv2 here: the benchmark leaves its columns empty (Debian: apt-get install python3-opencv)');
    return;
  }
  say('installing python3-opencv for the benchmark\'s cv2 columns');
  const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
  run('apt-get', ['install', '-y', '--no-install-recommends', 'python3-opencv'], { env });
}

// libjpeg-turbo's tjbench, which times the decode in the one-core limit of the pool-jobs
// benchmark: Debian's libjpeg-turbo-progs, installed as root on Debian or Ubuntu.
function ensureTjbench() {
  if (spawnSync('tjbench', []).error === undefined) return;
  if (!isRoot() || !isDebianFamily()) {
    say('no tjbench here: the pool-jobs benchmark needs it (Debian: apt-get install libjpeg-turbo-progs)');
    return;
  }
  say('installing libjpeg-turbo-progs for the pool-jobs benchmark\'s tjbench');
  const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
  run('apt-get', ['install', '-y', '--no-install-recommends', 'libjpeg-turbo-progs'], { env });
}

function ensureDependencies() {
  const manifest = JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8'));
  const names = Object.keys({ ...manifest.dependencies, ...manifest.devDependencies });
  if (names.every((name) => fs.existsSync(path.join(ROOT, 'node_modules', name, 'package.json')))) return;
  const [command, ...prefix] = npmCommand();
  // Scripts are skipped: the build below is ours to run, once.
  run(command, [...prefix, 'install', '--ignore-scripts', '--no-audit', '--no-fund']);
}

function newestSourceTime() {
  let newest = 0;
  const visit = (file) => {
    const stat = fs.statSync(file);
    if (stat.isDirectory()) {
      for (const entry of fs.readdirSync(file)) visit(path.join(file, entry));
    } else {
      newest = Math.max(newest, stat.mtimeMs);
    }
  };
  SOURCE_DIRS.forEach(visit);
  CONFIG_INPUTS.forEach(visit);
  return newest;
}

function mtime(file) {
  return fs.existsSync(file) ? fs.statSync(file).mtimeMs : -Infinity;
}

// Builds the addons in `projectDir`/build (the checkout itself, or a folder that links to
// it for a separately configured build), passing `gypArgs` to the configure step.
function ensureBuild({ projectDir = ROOT, gypArgs = [] } = {}) {
  const buildDir = path.join(projectDir, 'build');
  const record = path.join(buildDir, 'opencv-config.json');
  // A new OpenCV version or library file (an apt upgrade, say) needs a new build too: the
  // addon would no longer load against it.
  const config = JSON.stringify({ opencv: fingerprint(findOpenCV()), gypArgs });
  const recorded = fs.existsSync(record) ? fs.readFileSync(record, 'utf8') : null;
  const makefile = path.join(buildDir, 'Makefile');
  const needsConfigure =
    recorded !== config || CONFIG_INPUTS.some((input) => mtime(input) > mtime(makefile));
  const oldestAddon = Math.min(...ADDON_NAMES.map((name) => mtime(path.join(buildDir, 'Release', name))));
  if (!needsConfigure && oldestAddon >= newestSourceTime()) return;

  const [command, ...prefix] = nodeGypCommand();
  // make tracks neither the library files nor headers passed as system headers, so a
  // changed OpenCV means building everything anew.
  if (recorded !== null && recorded !== config) fs.rmSync(path.join(buildDir, 'Release'), { recursive: true, force: true });
  if (needsConfigure) {
    run(command, [...prefix, 'configure', ...nodeDirArgs(), '--', ...gypArgs], { cwd: projectDir });
    fs.writeFileSync(record, config);
  }
  run(command, [...prefix, 'build', '--jobs', 'max'], { cwd: projectDir });
}

// A project folder of its own for a separately configured build (node-gyp always builds
// into <project>/build), whose entries link back to the checkout.
function stagingProject(name) {
  const dir = path.join(ROOT, name);
  fs.mkdirSync(dir, { recursive: true });
  for (const entry of ['binding.gyp', 'src', 'test', 'scripts', 'install', 'deps', 'lib', 'node_modules']) {
    const link = path.join(dir, entry);
    if (!fs.existsSync(link)) fs.symlinkSync(path.join('..', entry), link);
  }
  return dir;
}

module.exports = { ROOT, run, fail, ensureOpenCV, ensureDependencies, ensureBuild, stagingProject };

if (require.main === module) {
  ensureOpenCV();
  if (process.argv.includes('--bench') || process.argv.includes('--cv2')) ensureCv2();
  if (process.argv.includes('--bench')) ensureTjbench();
  ensureDependencies();
  // A checkout builds the test-only addon too.
  ensureBuild({ gypArgs: ['-Dvelmora_tests=1'] });
  // The benchmark compares the Promise calls with the same code built without its pool.
  if (process.argv.includes('--bench')) ensureBuild({ projectDir: stagingProject('build-ordinary'), gypArgs: ['-Dvelmora_pool=0'] });
}
