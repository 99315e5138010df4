'use strict';
// Where the tests, the fuzzer and the leak check load the compiled addons from: the
// release build, or the folder that VELMORA_BUILD_DIR names (the sanitizer build).

const path = require('node:path');
const { BUILD_DIR } = require('../lib/binding');

function addonPath(name) {
  return path.join(BUILD_DIR, `${name}.node`);
}

module.exports = { addonPath };
