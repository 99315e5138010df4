'use strict';
// Loads the compiled addon for the package's entry points. The addon serves two: its
// exports object, and the Promise functions, which it builds instead when the exports
// object it is handed carries the Promise entry's key. A load that fails for want of the
// build or of OpenCV's libraries says so, and how to mend it.

const fs = require('node:fs');
const path = require('node:path');
const { installCommand } = require('./install-advice');

// VELMORA_BUILD_DIR names another build to load, such as the sanitizer's.
const BUILD_DIR = path.resolve(process.env.VELMORA_BUILD_DIR || path.join(__dirname, '..', 'build', 'Release'));
const ADDON = path.join(BUILD_DIR, 'velmora.node');
const PROMISES_KEY = 'velmora:promises';

function explain(error, file) {
  const command = installCommand();
  const packages = command ? ` (${command})` : '';
  if (!fs.existsSync(file)) {
    return new Error(
      `velmora: the native addon has not been built: ${file} is missing. Build it with \`npm rebuild velmora\`; ` +
        `that needs a C++ compiler, Python 3 and OpenCV's development files${packages}.`,
      { cause: error },
    );
  }
  const library = /([^\s:/]*opencv[^\s:/]*\.so[\d.]*): cannot open shared object file/.exec(error.message);
  if (library) {
    return new Error(
      `velmora: the OpenCV library ${library[1]} that the addon was built against cannot be loaded. ` +
        `Install it${packages}, or build the addon again against the OpenCV this machine has: \`npm rebuild velmora\`. ` +
        `(${error.message})`,
      { cause: error },
    );
  }
  return error;
}

function load(file, open) {
  try {
    return open(file);
  } catch (error) {
    throw explain(error, file);
  }
}

function loadExports(file = ADDON) {
  return load(file, require);
}

function loadPromises(file = ADDON) {
  return load(file, (addon) => {
    const module = { exports: { [PROMISES_KEY]: true } };
    process.dlopen(module, addon);
    return module.exports;
  });
}

module.exports = { BUILD_DIR, ADDON, loadExports, loadPromises };
