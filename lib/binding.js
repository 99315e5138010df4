'use strict';
// Loads the compiled addon for the package's entry points. The addon serves two: its
// exports object, and the Promise functions, which it builds instead when the exports
// object it is handed carries the Promise entry's key.

const path = require('node:path');

const ADDON = path.join(__dirname, '..', 'build', 'Release', 'velmora.node');
const PROMISES_KEY = 'velmora:promises';

function loadExports(file = ADDON) {
  return require(file);
}

function loadPromises(file = ADDON) {
  const module = { exports: { [PROMISES_KEY]: true } };
  process.dlopen(module, file);
  return module.exports;
}

module.exports = { ADDON, loadExports, loadPromises };
