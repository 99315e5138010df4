'use strict';
// One Worker changes the library's thread count over and over while the main thread and
// two other Workers blur and resize 1920x1080 images: thread-count changes must wait for
// running calls, and calls for them. Prints "ok" once every thread has finished.
//   node thread-count.js <addon> <milliseconds> [<addon the others compute with>]
// With a second file, a copy of the first, the two copies in one process must not race.

const { Worker, isMainThread, workerData } = require('node:worker_threads');

const [setting, computing] = isMainThread ? [process.argv[2], process.argv[4] ?? process.argv[2]] : [workerData.setting, workerData.computing];
const role = isMainThread ? 'work' : workerData.role;
const velmora = require(role === 'threads' ? setting : computing);
const deadline = isMainThread ? Date.now() + Number(process.argv[3]) : workerData.deadline;
const image = { rows: 1080, cols: 1920, type: 16, data: Buffer.alloc(1920 * 1080 * 3, 7) };

function work() {
  let calls = 0;
  while (Date.now() < deadline) {
    velmora.gaussianBlur(image, { width: 3, height: 3 }, 0);
    velmora.resize(image, { width: 960, height: 540 });
    calls++;
  }
  return calls;
}

if (isMainThread) {
  const roles = ['threads', 'work', 'work'];
  const exits = roles.map((role) => {
    const worker = new Worker(__filename, { workerData: { setting, computing, role, deadline } });
    worker.on('error', (error) => {
      throw error;
    });
    return new Promise((resolve) => worker.on('exit', resolve));
  });
  work();
  Promise.all(exits).then((codes) => {
    if (codes.some((code) => code !== 0)) throw new Error(`workers exited with ${codes}`);
    process.stdout.write('ok\n');
  });
} else if (role === 'threads') {
  for (let k = 0; Date.now() < deadline; k++) velmora.setNumThreads(1 + (k % 8));
} else {
  work();
}
