'use strict';
// Loads the native addon for the package's entry points, whatever the environment:
//   1. build/Release/velmora.node, built on this machine against its own OpenCV by the
//      explicit source build (install/build.js), when there is one;
//   2. prebuilds/<platform>-<arch>/velmora.node, the prebuilt addon with OpenCV inside
//      (linux-x64 and linux-arm64 with glibc 2.31 or newer, and win32-x64); also when the
//      build of step 1 no longer loads (its OpenCV removed or upgraded), which is said
//      once on stderr.
// The package has no install script: this choice is made here, when the module loads.
// The addon serves two entry points: its exports object, and the Promise functions, which
// it builds instead when the exports object it is handed carries the Promise entry's key.
// A load that fails says why (no binary for the platform, musl, a glibc too old) and what
// to do instead: the one command that builds the addon from source, with what that needs
// on this system (on macOS, Homebrew's OpenCV), or on Windows on Arm the x64 Node.

const fs = require('node:fs');
const path = require('node:path');
const { installCommand } = require('./install-advice');

const PACKAGE_DIR = path.join(__dirname, '..');
const TARGET = `${process.platform}-${process.arch}`;
const BUILT = path.join(PACKAGE_DIR, 'build', 'Release', 'velmora.node');
const PREBUILT = path.join(PACKAGE_DIR, 'prebuilds', TARGET, 'velmora.node');
const CANDIDATES = [BUILT, PREBUILT];
const PROMISES_KEY = 'velmora:promises';
const PREBUILT_TARGETS = 'linux-x64 and linux-arm64 (glibc 2.31 or newer), and win32-x64';
const BUILD_SCRIPT = path.join(PACKAGE_DIR, 'install', 'build.js');

// The one command that builds the addon from source, runnable from any folder: quoted for
// a POSIX shell, or on Windows for cmd and PowerShell, whose paths hold no quote.
function buildCommand() {
  if (process.platform === 'win32') return `node ${/[\s&|<>^%;,()'`$]/.test(BUILD_SCRIPT) ? `"${BUILD_SCRIPT}"` : BUILD_SCRIPT}`;
  return `node ${/[\s'"$`\\]/.test(BUILD_SCRIPT) ? `'${BUILD_SCRIPT.replace(/'/g, "'\\''")}'` : BUILD_SCRIPT}`;
}

function sourceBuildAdvice() {
  if (process.platform === 'darwin') {
    return `Build it from source against Homebrew's OpenCV with:\n  brew install opencv pkg-config\n  ${buildCommand()}\n` +
      "That needs Xcode's command line tools (xcode-select --install) and Python 3.";
  }
  if (process.platform === 'win32') {
    const arm = process.arch === 'arm64'
      ? 'Or use Node for x64, which Windows 11 on Arm runs emulated: it loads the prebuilt win32-x64 addon.\n' : '';
    return `${arm}Build it from source against an OpenCV 4 built for win32-${process.arch} with:\n  ${buildCommand()}\n` +
      'That needs Visual Studio 2022 Build Tools with "Desktop development with C++", Python 3, and OPENCV_INCLUDE_DIR ' +
      '(the folder holding opencv2/) and OPENCV_LIB_DIR set to that OpenCV.';
  }
  const packages = installCommand();
  return `Build it from source against this machine's OpenCV with:\n  ${buildCommand()}\n` +
    `That needs a C++17 compiler, make, Python 3 and OpenCV 4's development files${packages ? ` (${packages})` : ''}.`;
}

// The C library of this Linux system: { glibc: '2.36' }, { musl: true } or {}.
function cLibrary() {
  if (process.platform !== 'linux') return {};
  const report = process.report?.getReport?.() ?? {};
  const glibc = report.header?.glibcVersionRuntime;
  if (glibc) return { glibc };
  return (report.sharedObjects ?? []).some((file) => /(^|\/)(ld-musl-|libc\.musl-)/.test(file)) ? { musl: true } : {};
}

function newerOrEqual(version, wanted) {
  const [a, b] = [version, wanted].map((text) => String(text).split('.').map(Number));
  for (let i = 0; i < Math.max(a.length, b.length); i++) if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) > (b[i] ?? 0);
  return true;
}

function prebuiltRecord() {
  try {
    return JSON.parse(fs.readFileSync(path.join(path.dirname(PREBUILT), 'velmora.json'), 'utf8'));
  } catch {
    return null;
  }
}

// Why the prebuilt addon cannot serve this machine, told apart: no binary for the
// platform, another C library, a glibc older than the binary needs, or another failure.
function prebuiltReason(error) {
  if (!fs.existsSync(PREBUILT)) {
    return `the package has prebuilt addons for ${PREBUILT_TARGETS}, not for ${TARGET}`;
  }
  const libc = cLibrary();
  const needs = prebuiltRecord()?.requires?.GLIBC ?? '2.31';
  if (libc.musl || (process.platform === 'linux' && !libc.glibc)) {
    return `the prebuilt addon for ${TARGET} needs glibc ${needs} or newer, and this system's C library is ${libc.musl ? 'musl' : 'not glibc'}`;
  }
  if (libc.glibc && !newerOrEqual(libc.glibc, needs)) {
    return `the prebuilt addon for ${TARGET} needs glibc ${needs} or newer, and this system has glibc ${libc.glibc}`;
  }
  // On one line: Windows' messages hold line breaks of their own.
  return `the prebuilt addon ${PREBUILT} does not load here (${error?.message?.replace(/\s*\r*\n\s*/g, ' ') ?? 'unknown error'})`;
}

function wrap(message, error) {
  const wrapped = new Error(message, { cause: error });
  // Callers may tell a missing module from a failed one by the loader's code.
  if (error?.code !== undefined) wrapped.code = error.code;
  return wrapped;
}

// The error for a source build that does not load, when no prebuilt addon can stand in:
// only what can work is suggested.
function builtFailure(file, error, prebuiltWhy) {
  const packages = installCommand();
  const library = /([^\s:/]*opencv[^\s:/]*\.so[\d.]*): cannot open shared object file/.exec(error.message);
  const reason = library
    ? `the OpenCV library ${library[1]} that it was built against cannot be loaded. Install it${packages ? ` (${packages})` : ''}, or build the addon again against the OpenCV this machine has:\n  ${buildCommand()}`
    : `it does not load here. Build it again for this machine with:\n  ${buildCommand()}`;
  const tried = prebuiltWhy ? `\nThe prebuilt addon cannot stand in: ${prebuiltWhy}.` : '';
  return wrap(`velmora: the native addon ${file}: ${reason}${tried}\n(${error.message})`, error);
}

function noAddon(error) {
  const why = prebuiltReason(error);
  return wrap(`velmora: no native addon for ${TARGET} loads: ${why}. Tried ${CANDIDATES.join(' and ')}.\n${sourceBuildAdvice()}`, error);
}

function openExports(file) {
  return require(file);
}

function openPromises(file) {
  const module = { exports: { [PROMISES_KEY]: true } };
  process.dlopen(module, file);
  return module.exports;
}

// The file both entry points load, once chosen: the source build, or the prebuilt addon.
// It is chosen once, so the fallback is said once.
let chosen = null;

function choose(open) {
  if (chosen) return open(chosen);
  let builtError = null;
  if (fs.existsSync(BUILT)) {
    try {
      const value = open(BUILT);
      chosen = BUILT;
      return value;
    } catch (error) {
      builtError = error;
    }
  }
  try {
    if (!fs.existsSync(PREBUILT)) throw Object.assign(new Error(`Cannot find module '${PREBUILT}'`), { code: 'MODULE_NOT_FOUND' });
    const value = open(PREBUILT);
    chosen = PREBUILT;
    if (builtError) {
      // Windows' messages end their lines with CRLF.
      process.stderr.write(`velmora: ${BUILT} does not load (${builtError.message.split(/\r?\n/)[0]}); using the prebuilt addon ${PREBUILT}\n`);
    }
    return value;
  } catch (error) {
    if (builtError) throw builtFailure(BUILT, builtError, prebuiltReason(error));
    throw noAddon(error);
  }
}

// The file the entry points load (or would try first).
function addonFile() {
  return chosen ?? CANDIDATES.find((file) => fs.existsSync(file)) ?? PREBUILT;
}

// An explicit file loads that file only; otherwise the choice above.
function loadWith(open, file) {
  if (file === undefined) return choose(open);
  try {
    return open(file);
  } catch (error) {
    throw file === PREBUILT ? noAddon(error) : builtFailure(file, error, null);
  }
}

const loadExports = (file) => loadWith(openExports, file);
const loadPromises = (file) => loadWith(openPromises, file);

module.exports = { CANDIDATES, addonFile, loadExports, loadPromises, buildCommand, prebuiltReason };
