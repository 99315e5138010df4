#!/usr/bin/env node
'use strict';
// What one JPEG decode costs on one core, at full size and at each reduction, for the
// server benchmark's 1920x1080 upload (the benchmark's picture at the library's default
// quality), and what the resize and encode after it cost: the floor of a thumbnail job.
//   node scripts/measure-decode.js

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadExports } = require('../lib/binding');
const { picture } = require('../bench/images');

const cv = loadExports();
const ROUNDS = 30;
const file = path.join(os.tmpdir(), `velmora-decode-${process.pid}.jpg`);
cv.imwrite(file, picture([1920, 1080]));
const milliseconds = (work) => {
  work();
  const start = process.hrtime.bigint();
  for (let i = 0; i < ROUNDS; i++) work();
  return Number(process.hrtime.bigint() - start) / ROUNDS / 1e6;
};
try {
  cv.setNumThreads(1);
  console.log(`upload: ${(fs.statSync(file).size / 1048576).toFixed(2)} MB; one thread, ms per call`);
  for (const [name, flags] of [['full', 1], ['1/2', 17], ['1/4', 33], ['1/8', 65]]) {
    console.log(`decode ${name}: ${milliseconds(() => cv.imread(file, flags)).toFixed(1)}`);
  }
  const quarter = cv.imread(file, 33);
  console.log(`resize 1/4 to 320x180 (INTER_AREA): ${milliseconds(() => cv.resize(quarter, { width: 320, height: 180 }, 3)).toFixed(1)}`);
  const thumbnail = cv.resize(quarter, { width: 320, height: 180 }, 3);
  console.log(`encode 320x180 JPEG: ${milliseconds(() => cv.imwrite(`${file}.out.jpg`, thumbnail)).toFixed(1)}`);
} finally {
  fs.rmSync(file, { force: true });
  fs.rmSync(`${file}.out.jpg`, { force: true });
}
