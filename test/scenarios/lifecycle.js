'use strict';
// Ends of life with the library's threads at work, one per run:
//   node lifecycle.js <addon> workers-end    Workers load the addon and end, by exiting or
//                                            by being terminated, while their calls and the
//                                            library's threads run;
//   node lifecycle.js <addon> exit-in-flight process.exit while Promise calls are running;
//   node lifecycle.js <addon> load-after     a first load in the main thread after every
//                                            Worker that loaded the addon is gone.
// Prints "ok" when the scenario reaches its end; the process must then exit cleanly.

const { Worker, isMainThread, workerData } = require('node:worker_threads');

const [addon, scenario] = isMainThread ? process.argv.slice(2) : [workerData.addon, 'worker'];
const bindingFile = require.resolve('../../lib/binding');
const image = () => ({ rows: 1080, cols: 1920, type: 16, data: Buffer.alloc(1920 * 1080 * 3, 9) });

// Work that keeps the library's pool busy: Promise calls on libuv's pool, synchronous ones here.
function busy(velmora, promises) {
  const source = image();
  for (let i = 0; i < 4; i++) promises.gaussianBlur(source, { width: 9, height: 9 }, 0).catch(() => {});
  velmora.resize(source, { width: 1000, height: 600 });
}

function spawnWorker(mode) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(__filename, { workerData: { addon, mode } });
    worker.on('error', reject);
    worker.on('online', () => {
      if (mode === 'terminated') setTimeout(() => worker.terminate(), 5);
    });
    worker.on('exit', resolve);
  });
}

async function main() {
  if (scenario === 'workers-end') {
    await Promise.all(['exits', 'terminated', 'exits', 'terminated'].map(spawnWorker));
  } else if (scenario === 'exit-in-flight') {
    busy(require(addon), require(bindingFile).loadPromises(addon));
    setTimeout(() => {
      process.stdout.write('ok\n');
      process.exit(0);
    }, 3);
    return;
  } else if (scenario === 'load-after') {
    await Promise.all(['exits', 'exits'].map(spawnWorker));
    await new Promise((resolve) => setTimeout(resolve, 20));
    require(addon).gaussianBlur(image(), { width: 5, height: 5 }, 0);
  } else {
    throw new Error(`no scenario ${scenario}`);
  }
  process.stdout.write('ok\n');
}

if (isMainThread) {
  main();
} else {
  const velmora = require(addon);
  busy(velmora, require(bindingFile).loadPromises(addon));
  if (workerData.mode === 'exits') setTimeout(() => process.exit(0), 2);
}
