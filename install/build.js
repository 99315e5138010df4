#!/usr/bin/env node
'use strict';
// The explicit source build: compiles build/Release/velmora.node in this package against
// the OpenCV that opencv-config.js finds, for a machine no prebuilt addon serves (musl,
// macOS, Windows, an older glibc) or for a user who wants the system's OpenCV. The package
// has no install script, so nothing runs this but the user:
//   node node_modules/velmora/install/build.js      (npm: npm explore velmora -- npm run build)
// It names a missing compiler, make, Python or OpenCV before node-gyp starts, builds with
// as many jobs as the machine has CPUs (or JOBS), shows the build's own output only when it
// fails, and checks that the result loads. lib/binding.js then prefers it to the prebuilt
// addon.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { findOpenCV, headersPresent, headerVersion } = require('./opencv-config');
const { opencvInstallAdvice, installCommand } = require('../lib/install-advice');
const { nodeGypCommand, nodeDirArgs } = require('./node-gyp');

const ROOT = path.resolve(__dirname, '..');
const BUILT = path.join(ROOT, 'build', 'Release', 'velmora.node');

function say(message) {
  process.stdout.write(`velmora: ${message}\n`);
}

function fail(message) {
  process.stderr.write(`velmora: ${message}\n`);
  process.exit(1);
}

// The first of `names` on PATH (or the file an environment variable names), or null.
function onPath(names, env = process.env) {
  const dirs = (env.PATH ?? '').split(path.delimiter).filter(Boolean);
  const suffixes = process.platform === 'win32' ? (env.PATHEXT ?? '.EXE;.CMD;.BAT').split(';') : [''];
  for (const name of names) {
    if (path.isAbsolute(name)) {
      if (fs.existsSync(name)) return name;
      continue;
    }
    for (const dir of dirs) {
      for (const suffix of suffixes) {
        const file = path.join(dir, name + suffix);
        try {
          fs.accessSync(file, fs.constants.X_OK);
          if (fs.statSync(file).isFile()) return file;
        } catch {
          // not here
        }
      }
    }
  }
  return null;
}

// A program that is present and answers; the first word of CXX, MAKE or PYTHON when set.
function working(names, versionArgs = ['--version']) {
  const file = onPath(names);
  if (!file) return null;
  const result = spawnSync(file, versionArgs, { encoding: 'utf8', timeout: 30000 });
  return result.status === 0 ? file : null;
}

// What node-gyp needs from the machine, each named with the package that brings it.
function missingTools(env = process.env) {
  if (process.platform === 'win32') return [];
  const family = require('../lib/install-advice').systemFamily();
  const packages = {
    debian: { compiler: 'g++', make: 'make', python: 'python3' },
    fedora: { compiler: 'gcc-c++', make: 'make', python: 'python3' },
    alpine: { compiler: 'g++', make: 'make', python: 'python3' },
    arch: { compiler: 'gcc', make: 'make', python: 'python' },
    suse: { compiler: 'gcc-c++', make: 'make', python: 'python3' },
    darwin: { compiler: 'the Xcode command line tools (xcode-select --install)', make: 'the Xcode command line tools', python: 'python3' },
  }[family];
  const tools = [
    ['a C++ compiler', 'compiler', env.CXX ? [env.CXX.split(/\s+/)[0]] : ['c++', 'g++', 'clang++']],
    ['make', 'make', env.MAKE ? [env.MAKE] : ['make', 'gmake']],
    ['Python 3', 'python', env.PYTHON ? [env.PYTHON] : ['python3', 'python']],
  ];
  return tools.filter(([, , names]) => !working(names)).map(([what, key, names]) => `${what} (looked for ${names.join(', ')}${packages ? `; package: ${packages[key]}` : ''})`);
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
  if (result.status !== 0) fail('could not install node-addon-api; run `npm install` in the velmora folder, then build again');
}

// node-gyp reads binding.gyp from the package's folder. The published package keeps it in
// install/: one in the package's folder makes package managers build on install, and npm
// list an install script (node-gyp rebuild) at every later install. So it is put there for
// the build only; the function returned takes it away again.
function provideGypFile() {
  const gyp = path.join(ROOT, 'binding.gyp');
  if (fs.existsSync(gyp)) return () => {};
  const shipped = path.join(__dirname, 'binding.gyp');
  if (!fs.existsSync(shipped)) fail(`${shipped} is missing: this copy of velmora cannot be built from source`);
  fs.copyFileSync(shipped, gyp);
  return () => fs.rmSync(gyp, { force: true });
}

function main() {
  const missing = missingTools();
  if (missing.length > 0) {
    fail(`building the addon from source needs ${missing.join(', ')}, and ${missing.length === 1 ? 'it is' : 'they are'} missing here. ` +
      `Install ${missing.length === 1 ? 'it' : 'them'}, then run this command again.`);
  }
  const opencv = findOpenCV();
  if (!headersPresent(opencv)) fail(opencvInstallAdvice(opencv, 'then run this command again'));
  ensureNodeAddonApi();
  const removeGypFile = provideGypFile();
  // JOBS, as node-gyp reads it, for a machine whose CPUs are not all the build's.
  const asked = Number(process.env.JOBS);
  const jobs = Number.isInteger(asked) && asked > 0 ? asked : Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length);
  say(`building the native addon against OpenCV ${headerVersion(opencv)} (${opencv.source}: ${opencv.includeDirs.join(', ')}) with ${jobs} jobs`);
  const started = Date.now();
  const [command, ...prefix] = nodeGypCommand();
  const result = spawnSync(command, [...prefix, 'rebuild', '--jobs', String(jobs), ...nodeDirArgs(), '--', '-Dvelmora_tests=0'], {
    cwd: ROOT,
    encoding: 'utf8',
    maxBuffer: 64 * 1024 * 1024,
  });
  removeGypFile();
  if (result.status !== 0) {
    process.stderr.write(`${result.stdout}\n${result.stderr}\n`);
    fail(`the build failed (${result.error ? result.error.message : `exit code ${result.status}`}); its output is above`);
  }
  // A checkout's set-up configures this folder its own way; let it configure again.
  fs.rmSync(path.join(ROOT, 'build', 'opencv-config.json'), { force: true });
  const loaded = spawnSync(process.execPath, ['-e', `process.stdout.write(String(require(${JSON.stringify(BUILT)}).getVersionMajor()))`], { encoding: 'utf8' });
  if (loaded.status !== 0) {
    const packages = installCommand();
    fail(`built ${BUILT}, but it does not load:\n${loaded.stderr.trim()}\nIs OpenCV's runtime library installed${packages ? ` (${packages})` : ''}?`);
  }
  say(`built build/Release/velmora.node in ${((Date.now() - started) / 1000).toFixed(1)} s; velmora uses it from now on`);
}

if (require.main === module) main();

module.exports = { missingTools };
