'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ADDON, velmora, promises, matrix, patternBytes, raised } = require('./helpers');

const CV_8UC3 = 16;
const CV_32FC1 = 5;
const size = (width, height) => ({ width, height });
const colour = (rows = 6, cols = 8) => matrix(rows, cols, CV_8UC3, patternBytes(rows * cols * 3));
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-promises-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));
const file = (name) => path.join(folder, name);

// How a call ended, in a form both kinds of call can be compared by.
async function ending(call) {
  try {
    return { value: await call() };
  } catch (error) {
    return { kind: Object.getPrototypeOf(error).constructor.name, message: error.message, code: error.code };
  }
}

// [label, name, arguments]: each called both ways must end alike.
const CASES = [
  ['blur', 'gaussianBlur', () => [colour(), size(5, 3), 1.2]],
  ['blur, sigmaY', 'gaussianBlur', () => [colour(), size(3, 3), 0.5, 2]],
  ['blur into a destination', 'gaussianBlur', () => [colour(), size(3, 3), 0, 0, matrix(6, 8, CV_8UC3, Buffer.alloc(144))]],
  ['resize, cubic', 'resize', () => [colour(), size(11, 5), 2]],
  ['resize of floats', 'resize', () => [matrix(2, 2, CV_32FC1, new Float32Array([1, 2, 3, 4])), size(3, 3)]],
  ['grey', 'cvtColor', () => [colour(), 6]],
  ['read in grey', 'imread', () => [file('source.png'), 0]],
  ['write', 'imwrite', () => [file('written.png'), colour()]],
  ['write, no folder', 'imwrite', () => [path.join(folder, 'none', 'x.png'), colour()]],
  ['argument check', 'resize', () => [null, size(2, 2)]],
  ['argument check', 'cvtColor', () => [colour(), '6']],
  ['argument check', 'imread', () => [7]],
  ['library error', 'gaussianBlur', () => [colour(), size(4, 4), 0]],
  ['library error', 'resize', () => [colour(), size(0, 3)]],
  ['library error', 'imwrite', () => [file('plain'), colour()]],
  ['handler error', 'imread', () => [file('missing.png')]],
  ['converter error', 'cvtColor', () => [5, 6]],
  ['failed field read', 'resize', () => [{ rows: '6', cols: 8, type: CV_8UC3 }, size(2, 2)]],
  ['data no typed array', 'imwrite', () => [file('never.png'), { rows: 2, cols: 2, type: 0, data: [1, 2] }]],
];

test('each Promise function ends as its synchronous twin does, value or error', async () => {
  velmora.imwrite(file('source.png'), colour());
  for (const [label, name, args] of CASES) {
    const now = await ending(() => velmora[name](...args()));
    const later = await ending(() => promises[name](...args()));
    if (now.value?.data) {
      // A destination given to both is returned by both; compare what it holds.
      assert.deepEqual(later.value, now.value, `${name}: ${label}`);
    } else {
      assert.deepEqual(later, now, `${name}: ${label}`);
    }
  }
  assert.equal(fs.existsSync(file('never.png')), false);
});

test('a getter that throws rejects with what it threw, and no call throws synchronously', async () => {
  const thrown = new Error('from a getter');
  const source = { rows: 2, cols: 2, get type() { throw thrown; } };
  const pending = promises.cvtColor(source, 6);
  assert.ok(pending instanceof Promise);
  await assert.rejects(pending, (error) => error === thrown);
  const refused = promises.resize();
  assert.ok(refused instanceof Promise);
  await assert.rejects(refused, { name: 'TypeError', message: '期望 Mat 对象和 Size 对象参数' });
});

test('imdecode and imencode agree with imread and imwrite of the same bytes', async () => {
  const image = colour(9, 7);
  for (const ext of ['.png', '.bmp', '.jpg', '.tiff']) {
    assert.equal(velmora.imwrite(file(`agree${ext}`), image), true);
    const bytes = fs.readFileSync(file(`agree${ext}`));
    const encoded = await promises.imencode(ext, image);
    assert.ok(Buffer.isBuffer(encoded));
    assert.deepEqual(encoded, bytes, ext);
    for (const flags of [undefined, 0, -1]) {
      assert.deepEqual(await promises.imdecode(encoded, flags), velmora.imread(file(`agree${ext}`), flags), `${ext} ${flags}`);
    }
  }
  // Any ArrayBufferView holds the bytes.
  const png = fs.readFileSync(file('agree.png'));
  const views = [new Uint8Array(png), new DataView(png.buffer, png.byteOffset, png.length), new Uint16Array(new Uint8Array([...png, ...(png.length % 2 ? [0] : [])]).buffer)];
  for (const view of views) assert.equal((await promises.imdecode(view)).rows, 9, view.constructor.name);
});

test('imdecode and imencode reject what they cannot do, with fixed messages', async () => {
  const cases = [
    [() => promises.imdecode('not bytes'), { name: 'TypeError', message: '期望 Buffer、TypedArray 或 DataView 参数' }],
    [() => promises.imdecode(), { name: 'TypeError', message: '期望 Buffer、TypedArray 或 DataView 参数' }],
    [() => promises.imdecode(Buffer.from('no image here')), { name: 'Error', message: '无法解码图像' }],
    [() => promises.imdecode(new Uint8Array(0)), { name: 'Error', message: '无法解码图像' }],
    [() => promises.imencode(colour(), '.png'), { name: 'TypeError', message: '期望字符串和 Mat 对象参数' }],
    [() => promises.imencode('.nope', colour()), { name: 'Error', message: /^OpenCV 错误: .*could not find encoder/s }],
  ];
  for (const [call, expected] of cases) await assert.rejects(call(), expected);
  // The main exports keep these as functions that are not implemented yet.
  assert.equal(raised(() => velmora.imdecode(Buffer.alloc(4))).message, 'Imdecode 函数尚未实现');
});

test('the caller may change, detach or transfer its buffers right after the call', async () => {
  const image = colour();
  const expected = velmora.gaussianBlur(image, size(3, 3), 1);
  const changed = colour();
  const detached = colour();
  const pending = [
    promises.gaussianBlur(changed, size(3, 3), 1),
    promises.gaussianBlur(detached, size(3, 3), 1),
  ];
  changed.data.fill(0);
  structuredClone(detached.data.buffer, { transfer: [detached.data.buffer] });
  for (const result of await Promise.all(pending)) assert.deepEqual(result, expected);

  // A destination detached meanwhile no longer takes the result: a new one is returned.
  const dst = matrix(6, 8, CV_8UC3, Buffer.alloc(144));
  const into = promises.gaussianBlur(colour(), size(3, 3), 1, 0, dst);
  structuredClone(dst.data.buffer, { transfer: [dst.data.buffer] });
  const result = await into;
  assert.notEqual(result, dst);
  assert.deepEqual(result, expected);

  const encodedFrom = Buffer.from(fs.readFileSync(file('agree.png')));
  const decoding = promises.imdecode(encodedFrom);
  encodedFrom.fill(0);
  assert.equal((await decoding).rows, 9);
});

test('many calls at once all settle with their own results', async () => {
  const calls = Array.from({ length: 200 }, (_, i) => {
    const image = matrix(16, 16, CV_8UC3, Buffer.alloc(16 * 16 * 3, i & 0xff));
    return promises.resize(image, size(4, 4)).then((result) => [i, result]);
  });
  for (const [i, result] of await Promise.all(calls)) {
    assert.ok(result.data.every((byte) => byte === (i & 0xff)), `call ${i}`);
  }
});

test('loading the Promise entry changes nothing on the main exports', () => {
  const keys = Object.keys(velmora);
  require('../lib/binding').loadPromises(ADDON);
  assert.deepEqual(Object.keys(velmora), keys);
  assert.equal(keys.length, 431);
  assert.deepEqual(Object.keys(promises), ['imread', 'imwrite', 'imdecode', 'imencode', 'gaussianBlur', 'resize', 'cvtColor', 'metadata', 'release', 'move']);
});

// In a child process: the scenario must end cleanly, whatever is in flight.
function runScenario(script) {
  const child = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 120000 });
  assert.equal(child.signal, null, child.stderr);
  assert.equal(child.status, 0, child.stderr);
  return child.stdout;
}

const LOAD = `const p = require(${JSON.stringify(require.resolve('../lib/binding'))}).loadPromises(${JSON.stringify(ADDON)});
  const image = { rows: 1080, cols: 1920, type: 16, data: Buffer.alloc(1920 * 1080 * 3, 5) };
  const flood = () => { for (let i = 0; i < 16; i++) p.gaussianBlur(image, { width: 9, height: 9 }, 0).catch(() => {}); };`;

test('a Worker terminated with calls in flight, and a process exiting with some, end cleanly', () => {
  const terminated = runScenario(`
    const { Worker } = require('node:worker_threads');
    const workers = Array.from({ length: 3 }, () => new Worker(${JSON.stringify(LOAD)} + 'flood(); setInterval(() => {}, 1000); require("node:worker_threads").parentPort.postMessage("busy");', { eval: true }));
    Promise.all(workers.map((w) => new Promise((resolve) => w.once('message', resolve))))
      .then(() => new Promise((resolve) => setTimeout(resolve, 20)))
      .then(() => Promise.all(workers.map((w) => w.terminate())))
      .then(() => { ${LOAD} return p.resize(image, { width: 2, height: 2 }); })
      .then((result) => console.log(result.rows));`);
  assert.equal(terminated, '2\n');
  runScenario(`${LOAD} flood(); setTimeout(() => process.exit(0), 20);`);
  runScenario(`${LOAD} flood();`);
});
