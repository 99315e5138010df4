'use strict';
// Loads the native addon for the package's entry points. It is the first of these files
// that exists, in this order, whatever the environment:
//   1. build/Release/velmora.node, built on this machine against its own OpenCV (when the
//      install found no prebuilt addon for it, or was asked to build from source);
//   2. prebuilds/<platform>-<arch>/velmora.node, the prebuilt addon with OpenCV inside.
// The addon serves two entry points: its exports object, and the Promise functions, which
// it builds instead when the exports object it is handed carries the Promise entry's key.
// A load that fails says which files were tried, why, and how to mend it.

const fs = require('node:fs');
const path = require('node:path');
const { installCommand } = require('./install-advice');

const PACKAGE_DIR = path.join(__dirname, '..');
const CANDIDATES = [
  path.join(PACKAGE_DIR, 'build', 'Release', 'velmora.node'),
  path.join(PACKAGE_DIR, 'prebuilds', `${process.platform}-${process.arch}`, 'velmora.node'),
];
const PROMISES_KEY = 'velmora:promises';

// The file the entry points load: the first candidate there is, or the last one, whose
// absence the load then explains.
function addonFile() {
  return CANDIDATES.find((file) => fs.existsSync(file)) ?? CANDIDATES[CANDIDATES.length - 1];
}

function tried(file) {
  return CANDIDATES.includes(file)
    ? CANDIDATES.map((candidate) => `${candidate} (${candidate === file ? 'failed' : fs.existsSync(candidate) ? 'present' : 'missing'})`).join(', ')
    : file;
}

function explain(error, file) {
  const command = installCommand();
  const packages = command ? ` (${command})` : '';
  let message;
  if (!fs.existsSync(file)) {
    message =
      `velmora: no native addon for ${process.platform}-${process.arch}: tried ${CANDIDATES.includes(file) ? CANDIDATES.join(' and ') : file}, none exists. ` +
      `Build it with \`npm rebuild velmora --build-from-source\`; that needs a C++ compiler, Python 3 and OpenCV's development files${packages}.`;
  } else {
    const library = /([^\s:/]*opencv[^\s:/]*\.so[\d.]*): cannot open shared object file/.exec(error.message);
    const reason = library
      ? `the OpenCV library ${library[1]} that it was built against cannot be loaded. Install it${packages}, or build the addon again against the OpenCV this machine has: \`npm rebuild velmora --build-from-source\``
      : 'it does not load here. Build it for this machine with `npm rebuild velmora --build-from-source`';
    message = `velmora: the native addon ${file}: ${reason}. Tried: ${tried(file)}. (${error.message})`;
  }
  const wrapped = new Error(message, { cause: error });
  // Callers may tell a missing module from a failed one by the loader's code.
  if (error.code !== undefined) wrapped.code = error.code;
  return wrapped;
}

function load(file, open) {
  try {
    return open(file);
  } catch (error) {
    throw explain(error, file);
  }
}

function loadExports(file = addonFile()) {
  return load(file, require);
}

function loadPromises(file = addonFile()) {
  return load(file, (addon) => {
    const module = { exports: { [PROMISES_KEY]: true } };
    process.dlopen(module, addon);
    return module.exports;
  });
}

module.exports = { CANDIDATES, addonFile, loadExports, loadPromises };
