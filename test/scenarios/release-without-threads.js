'use strict';
// Pooled results given back when no thread can be started: run as a user with no other
// process, whose thread limit the parent lowers to what this process already has once it
// prints "limit". Prints "ok" when the results were collected without a crash. (No call
// is made after that: the library's own thread pool cannot grow then either.)
require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');

const addon = process.argv[2];
const promises = { exports: { 'velmora:promises': true } };
process.dlopen(promises, addon);
const p = promises.exports;
const image = { rows: 480, cols: 640, type: 16, data: Buffer.alloc(480 * 640 * 3, 5) };
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

(async () => {
  let kept = await Promise.all(Array.from({ length: 8 }, () => p.gaussianBlur(image, { width: 3, height: 3 }, 0)));
  await pause(4000); // the trimmer started by the copies has given them back and ended
  process.stdout.write('limit\n');
  await new Promise((resolve) => process.stdin.once('data', resolve));
  kept = null;
  for (let i = 0; i < 3; i++) {
    gc();
    await pause(10);
  }
  await pause(1500);
  process.stdout.write(kept === null ? 'ok\n' : 'kept\n');
  process.exit(0);
})();
