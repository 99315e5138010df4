'use strict';
// read -> blur -> resize -> cvtColor -> write with the addon file given, in syntax old
// enough for Node 12 (no ?. and no ??): the proof that the prebuilt addon runs on Debian 11's
// own Node, and that the Windows addon runs it as the Linux one does. Loads the .node file
// directly, as the package's loader does.
//   node floor-pipeline.js <velmora.node> <folder> [<picture>]
// writes in.png (its own picture, or <picture> read and written again), then out.png, in <folder>

// biome-ignore lint/style/useNodejsImportProtocol: Node 12 has no node: names for require
const path = require('path');

const addonFile = process.argv[2];
const dir = process.argv[3];
const picture = process.argv[4];
const holder = { exports: {} };
process.dlopen(holder, addonFile);
const cv = holder.exports;

function ownPicture() {
  const rows = 48;
  const cols = 64;
  const data = Buffer.alloc(rows * cols * 3);
  for (let i = 0; i < data.length; i++) data[i] = (i * 31 + ((i / 192) | 0) * 7) & 0xff;
  return { rows: rows, cols: cols, type: 16, data: data };
}
const input = path.join(dir, 'in.png');
if (!cv.imwrite(input, picture ? cv.imread(picture) : ownPicture())) throw new Error(`could not write ${input}`);

const INTER_AREA = 3;
const COLOR_BGR2GRAY = 6;
const image = cv.imread(input);
const soft = cv.gaussianBlur(image, { width: 5, height: 5 }, 1.2);
const small = cv.resize(soft, { width: 32, height: 24 }, INTER_AREA);
const grey = cv.cvtColor(small, COLOR_BGR2GRAY);
const output = path.join(dir, 'out.png');
if (!cv.imwrite(output, grey)) throw new Error(`could not write ${output}`);
console.log(`node ${process.version} napi ${process.versions.napi} ${process.arch}: ${grey.cols}x${grey.rows}, OpenCV ${cv.version.major}.${cv.version.minor}.${cv.version.revision}`);
