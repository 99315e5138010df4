'use strict';
// Shared by the tests: the addon, the converter probe, and the table of exported names.

const path = require('node:path');

const velmora = require('..');
const probe = require(path.join(__dirname, '..', 'build', 'Release', 'velmora_probe.node'));
const tables = require('./fixtures/exports.json');

const NOT_IMPLEMENTED = ' 函数尚未实现';

// [module, JavaScript name, message] for every function, in the order of publication;
// the message is null for the functions that work.
const rows = Object.entries(tables).flatMap(([module, names]) =>
  Object.entries(names).map(([name, message]) => ({ module, name, message })),
);

module.exports = { velmora, probe, tables, rows, NOT_IMPLEMENTED };
