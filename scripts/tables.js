'use strict';
// The module tables of the C++ sources, read as data: every exported function with its
// module, JavaScript name, handler, operation (for the working ones) and whether it works, in the order of publication.
// The generated files (the ES module entry, the placeholder declarations and the
// reference's list of placeholders) are made from these.

const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');
// The order in which the addon registers its modules.
const MODULES = ['core', 'imgproc', 'imgcodecs', 'objdetect', 'features2d', 'photo', 'calib3d', 'flann', 'videoio', 'gapi'];

function readTables(root = ROOT) {
  return MODULES.flatMap((module) => {
    const header = fs.readFileSync(path.join(root, 'src', 'velmora', module, `${module}.h`), 'utf8');
    const rows = [...header.matchAll(/^\s*(WORKING|PLACEHOLDER)\((\w+), (\w+)(?:, (\w+))?\)/gm)];
    if (rows.length === 0) throw new Error(`no table rows in ${module}.h`);
    return rows.map(([, kind, name, handler, operation]) => ({ module, name, handler, operation, working: kind === 'WORKING' }));
  });
}

module.exports = { ROOT, MODULES, readTables };
