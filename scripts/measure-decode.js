#!/usr/bin/env node
'use strict';
// What one JPEG decode costs on one core, at full size and at each reduction, for the
// server benchmark's uploads (bench/server/uploads.js: 1920x1080 and 4096x2304, a photograph
// of the corpus or, with --picture, the benchmark's own picture), and what the resize and
// encode after it cost: the floor of a thumbnail job.
//   node scripts/measure-decode.js [--picture]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadExports } = require('../lib/binding');
const { makeUploads } = require('../bench/server/uploads');

const cv = loadExports();
const ROUNDS = 20;
const milliseconds = (work) => {
  work();
  const start = process.hrtime.bigint();
  for (let i = 0; i < ROUNDS; i++) work();
  return Number(process.hrtime.bigint() - start) / ROUNDS / 1e6;
};
const { source, bytes } = makeUploads(cv, [[1920, 1080], [4096, 2304]], { synthetic: process.argv.includes('--picture') });
const file = path.join(os.tmpdir(), `velmora-decode-${process.pid}.jpg`);
try {
  cv.setNumThreads(1);
  console.log(`uploads: ${source}; one thread, ms per call`);
  for (const [width, upload] of bytes) {
    fs.writeFileSync(file, upload);
    console.log(`${width} wide, ${(upload.length / 1e6).toFixed(1)} MB:`);
    for (const [name, flags] of [['full', 1], ['1/2', 17], ['1/4', 33], ['1/8', 65]]) {
      console.log(`  decode ${name}: ${milliseconds(() => cv.imread(file, flags)).toFixed(1)}`);
    }
    const eighth = cv.imread(file, 65);
    const size = { width: 320, height: Math.round((eighth.rows * 320) / eighth.cols) };
    console.log(`  resize 1/8 to ${size.width}x${size.height} (INTER_AREA): ${milliseconds(() => cv.resize(eighth, size, 3)).toFixed(2)}`);
    const thumbnail = cv.resize(eighth, size, 3);
    console.log(`  encode the thumbnail: ${milliseconds(() => cv.imwrite(`${file}.out.jpg`, thumbnail)).toFixed(2)}`);
  }
} finally {
  fs.rmSync(file, { force: true });
  fs.rmSync(`${file}.out.jpg`, { force: true });
}
