'use strict';
// What the Windows proof (deps/test-win32.js) checks with the installed package, run by
// Node's own node.exe under Wine from the project it was installed into: the exports'
// keys in order, a file named in Cyrillic and Chinese in a folder so named written and
// read back, and its missing twin's error; Promise calls, a chain and a Worker.
// Prints one line per check; throws at the first that fails.
//   node.exe win32-checks.js <expected-keys.json> <folder>

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const cv = require('velmora');
const promises = require('velmora/promises');
const { CV_8UC3, COLOR_BGR2GRAY, INTER_AREA, IMREAD_UNCHANGED } = require('velmora/constants');
// The loader's own answer to which file it loaded (it is not among the package's exports).
const { addonFile } = require(path.join(path.dirname(require.resolve('velmora')), 'lib', 'binding.js'));

const [keysFile, folder] = process.argv.slice(2);
const say = (line) => console.log(line);

function picture(rows, cols) {
  const data = Buffer.alloc(rows * cols * 3);
  for (let i = 0; i < data.length; i++) data[i] = (i * 29 + ((i / 97) | 0) * 5) & 0xff;
  return { rows, cols, type: CV_8UC3, data };
}

async function main() {
  assert.equal(process.platform, 'win32');
  assert.match(addonFile(), /[\\/]prebuilds[\\/]win32-x64[\\/]velmora\.node$/);
  say(`node ${process.version} napi ${process.versions.napi} ${process.platform}-${process.arch}: ${addonFile()}`);

  const expected = JSON.parse(fs.readFileSync(keysFile, 'utf8'));
  assert.deepEqual(Object.keys(cv), expected);
  say(`exports: ${Object.keys(cv).length} keys in order`);

  const image = picture(30, 40);
  const named = path.join(folder, 'Папка 图像', 'Снимок 照片.png');
  fs.mkdirSync(path.dirname(named), { recursive: true });
  assert.equal(cv.imwrite(named, image), true, 'imwrite of a Unicode name');
  assert.ok(fs.existsSync(named), 'the file is there under its own name');
  assert.ok(cv.imread(named, IMREAD_UNCHANGED).data.equals(image.data));
  const twin = path.join(folder, 'Папка 图像', 'Снимок 照片 нет.png');
  assert.throws(() => cv.imread(twin), { message: `无法读取图像: ${twin}` });
  await assert.rejects(promises.imread(twin), { message: `无法读取图像: ${twin}` });
  say(`Unicode names: ${path.basename(named)} written and read back; its missing twin: 无法读取图像: ${path.basename(twin)}`);

  const written = path.join(folder, 'Папка 图像', 'обещание 承诺.png');
  const small = await promises.resize(await promises.gaussianBlur(image, { width: 5, height: 5 }, 1.1), { width: 20, height: 15 }, INTER_AREA);
  assert.equal(await promises.imwrite(written, small), true);
  const back = await promises.imread(written, IMREAD_UNCHANGED);
  assert.ok(back.data.equals(small.data));
  say('Promise calls: blur, resize, imwrite and imread of a Unicode name');

  const thumbnail = await promises.chain(named).imread().resize({ width: 20, height: 15 }, INTER_AREA).cvtColor(COLOR_BGR2GRAY).imencode('.png');
  const separate = await promises.imencode('.png', cv.cvtColor(cv.resize(cv.imread(named), { width: 20, height: 15 }, INTER_AREA), COLOR_BGR2GRAY));
  assert.ok(Buffer.from(thumbnail).equals(Buffer.from(separate)));
  say(`a chain from the Unicode name: ${thumbnail.length} bytes, equal to the separate calls'`);

  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     const v = require('velmora');
     const m = v.imread(workerData);
     parentPort.postMessage({ keys: Object.keys(v).length, rows: m.rows, cols: m.cols, threads: v.getNumThreads() });`,
    { eval: true, workerData: named },
  );
  const reply = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await worker.terminate();
  assert.deepEqual([reply.keys, reply.rows, reply.cols], [expected.length, image.rows, image.cols]);
  say(`a Worker: its own exports, the Unicode name read there, ${reply.threads} library threads`);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
