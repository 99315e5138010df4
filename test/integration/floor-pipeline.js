'use strict';
// read -> blur -> resize -> cvtColor -> write with the addon file given, in syntax old
// enough for Node 12 (no ?., no ??): the proof that the prebuilt addon runs on Debian 11's
// own Node. Loads the .node file directly, as the package's loader does.
//   node floor-pipeline.js <velmora.node> <folder>   writes in.png, then out.png, in <folder>

var path = require('path');

var addonFile = process.argv[2];
var dir = process.argv[3];
var module_ = { exports: {} };
process.dlopen(module_, addonFile);
var cv = module_.exports;

var rows = 48;
var cols = 64;
var data = Buffer.alloc(rows * cols * 3);
for (var i = 0; i < data.length; i++) data[i] = (i * 31 + ((i / 192) | 0) * 7) & 0xff;
var input = path.join(dir, 'in.png');
if (!cv.imwrite(input, { rows: rows, cols: cols, type: 16, data: data })) throw new Error('could not write ' + input);

var INTER_AREA = 3;
var COLOR_BGR2GRAY = 6;
var image = cv.imread(input);
var soft = cv.gaussianBlur(image, { width: 5, height: 5 }, 1.2);
var small = cv.resize(soft, { width: 32, height: 24 }, INTER_AREA);
var grey = cv.cvtColor(small, COLOR_BGR2GRAY);
var output = path.join(dir, 'out.png');
if (!cv.imwrite(output, grey)) throw new Error('could not write ' + output);
console.log('node ' + process.version + ' napi ' + process.versions.napi + ' ' + process.arch + ': ' + grey.cols + 'x' + grey.rows + ', OpenCV ' +
  cv.version.major + '.' + cv.version.minor + '.' + cv.version.revision);
