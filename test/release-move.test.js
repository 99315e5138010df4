'use strict';
// release(mat) and move(mat) of velmora/promises. release: the matrix becomes empty, no
// view of its memory reads it again, and the memory goes back at once (a pooled block to
// the pool, ordinary memory to its allocator), without waiting for the collector. move:
// the next call that would copy the matrix takes it over instead and leaves it empty, as
// release does. Memory another ArrayBuffer may hold is never given back.

const test = require('node:test');
const assert = require('node:assert/strict');
const { ADDON, velmora, matrix, patternBytes, inChild, runScenario, raised, SANITIZED } = require('./helpers');
const promises = require('../lib/chain.js').withChain(require('../lib/binding').loadPromises(ADDON));

const sizes = { skip: SANITIZED && 'memory figures mean nothing under the sanitizer' };

const CV_8UC3 = 16;
const one = { width: 1, height: 1 };
const picture = (rows, cols, seed = 1) => matrix(rows, cols, CV_8UC3, patternBytes(rows * cols * 3, seed));

// Pooled memory cannot be transferred: Node 20 copies it, so the sender keeps it, and
// Node 22 refuses. Any other memory is moved.
function pooled(buffer) {
  const length = buffer.length;
  try {
    structuredClone(buffer.buffer, { transfer: [buffer.buffer] });
  } catch (error) {
    if (error.name === 'DataCloneError') return true;
    throw error;
  }
  return buffer.length === length;
}

test('a released matrix is empty, every view of its memory too, and later results are right', async () => {
  const image = picture(480, 640, 3);
  const expected = velmora.gaussianBlur(image, one, 0);
  const kinds = [
    ['a Promise result', () => promises.gaussianBlur(image, one, 0)],
    ['a synchronous result', () => velmora.gaussianBlur(image, one, 0)],
    ['a chain\'s result', () => promises.chain(image).gaussianBlur(one, 0)],
    ['the caller\'s own', () => picture(480, 640, 3)],
  ];
  for (const [kind, make] of kinds) {
    const mat = await make();
    const views = [mat.data.subarray(7), new Uint8Array(mat.data.buffer), new DataView(mat.data.buffer)];
    const { data, ...fields } = mat;
    assert.equal(promises.release(mat), undefined);
    assert.deepEqual(mat, { ...fields, rows: 0, cols: 0, empty: true, step: 0 }, kind);
    assert.deepEqual(views.map((view) => view.buffer.byteLength), [0, 0, 0], kind);
    // An empty source is refused, never read as zeros.
    assert.match(raised(() => velmora.gaussianBlur(mat, one, 0)).message, /^OpenCV 错误: /, kind);
    await assert.rejects(promises.resize(mat, one), /^Error: OpenCV 错误: /, kind);
    promises.release(mat);
    const results = await Promise.all([promises.gaussianBlur(image, one, 0), promises.gaussianBlur(image, one, 0)]);
    for (const result of [...results, velmora.gaussianBlur(image, one, 0)]) assert.deepEqual(result, expected, kind);
  }
});

test('released blocks come back at once: results released as they go all stay in the pool', async () => {
  // 80 results of 6 MB: kept, past the pool's cap of 256 MB they are ordinary Buffers.
  const image = matrix(1080, 1920, CV_8UC3, Buffer.alloc(1080 * 1920 * 3, 11));
  let inPool = 0;
  for (let i = 0; i < 80; i++) {
    const result = await promises.gaussianBlur(image, one, 0);
    assert.equal(result.data[i * 1000], 11);
    if (pooled(result.data)) inPool++;
    promises.release(result);
  }
  assert.equal(inPool, 80);
});

test('a released block is handed out once: the finalizer of its Buffer, when it comes, gives nothing back', () => {
  const { value } = inChild(`
    const one = { width: 1, height: 1 };
    const image = (seed) => ({ rows: 480, cols: 640, type: ${CV_8UC3}, data: Buffer.alloc(640 * 480 * 3, seed) });
    (async () => {
      for (let i = 0; i < 8; i++) p.release(await p.gaussianBlur(image(i), one, 0));
      for (let i = 0; i < 2; i++) {
        gc();
        await new Promise(setImmediate);
      }
      const kept = await Promise.all([1, 2, 3, 4, 5].map((seed) => p.gaussianBlur(image(seed), one, 0)));
      kept[0].data.fill(0);
      report(kept.slice(1).map((result, i) => result.data.every((byte) => byte === i + 2)));
    })();`, {}, { execArgv: ['--expose-gc'] });
  assert.deepEqual(value, [true, true, true, true]);
});

test('1,000 synchronous 4K results released in one turn grow the process by their source and about one of them', sizes, () => {
  const { grownKb } = inChild(`
    const image = { rows: 2160, cols: 3840, type: ${CV_8UC3}, data: Buffer.alloc(3840 * 2160 * 3, 5) };
    for (let i = 0; i < 1000; i++) p.release(v.gaussianBlur(image, { width: 3, height: 3 }, 0));
    report(0);`, {}, { timeout: 300000 });
  // Each is 24.3 MB; dropped instead, they grow it by 150 MB or more.
  assert.ok(grownKb < 3 * 24300, `grew ${Math.round(grownKb / 1024)} MB`);
});

test('memory that is not all of one ArrayBuffer of the caller\'s, or no longer its, is left alone', async () => {
  const image = picture(480, 640, 9);
  const cases = [
    ['a small Buffer in a slab shared with others', () => {
      const neighbour = Buffer.from([1, 2, 3, 4]);
      return [{ rows: 2, cols: 2, type: 0, data: Buffer.from([5, 6, 7, 8]) }, neighbour];
    }],
    ['a view of part of a result', async () => {
      const result = await promises.gaussianBlur(image, one, 0);
      return [{ rows: 1, cols: 640, type: CV_8UC3, data: result.data.subarray(0, 640 * 3) }, result.data];
    }],
    ['shared memory', () => {
      const data = new Uint8Array(new SharedArrayBuffer(16)).fill(4);
      return [{ rows: 4, cols: 4, type: 0, data }, data];
    }],
  ];
  for (const [name, make] of cases) {
    const [mat, other] = await make();
    const before = Buffer.from(other);
    promises.release(mat);
    assert.equal(mat.empty, true, name);
    for (let i = 0; i < 20; i++) await promises.gaussianBlur(picture(480, 640, i), one, 0);
    assert.ok(Buffer.from(other).equals(before), name);
  }
});

test('a result whose memory moved to another ArrayBuffer keeps it, released or not', async () => {
  // A byte stream takes over the memory of what is queued in it (Node 20 too), and
  // ArrayBuffer.prototype.transfer does (Node 21 and newer): the old ArrayBuffer is then
  // detached and collected while the memory lives on. Its block comes back only with the
  // Buffer's finalizer, once nothing holds the memory.
  const image = picture(480, 640, 7);
  const expected = velmora.gaussianBlur(image, one, 0).data;
  let controller;
  const reader = new ReadableStream({ type: 'bytes', start: (c) => { controller = c; } }).getReader();
  const moved = [];
  for (const release of [false, true]) {
    const queued = await promises.gaussianBlur(image, one, 0);
    controller.enqueue(queued.data);
    if (release) promises.release(queued);
    if (typeof ArrayBuffer.prototype.transfer === 'function') {
      const result = await promises.gaussianBlur(image, one, 0);
      moved.push(new Uint8Array(result.data.buffer.transfer()));
      if (release) promises.release(result);
    }
  }
  for (let i = 0; i < 200; i++) {
    await promises.gaussianBlur(picture(480, 640, 200), one, 0);
    if (i % 50 === 0) globalThis.gc?.();
  }
  for (const bytes of moved) assert.ok(Buffer.from(bytes).equals(expected));
  for (let i = 0; i < 2; i++) assert.ok(Buffer.from((await reader.read()).value).equals(expected));
});

test('a moved matrix is taken over by the next Promise call or chain, wherever its memory came from', async () => {
  const image = picture(480, 640, 5);
  const expected = velmora.resize(image, { width: 320, height: 240 }, 3);
  const kinds = [
    ['a Promise result', () => promises.gaussianBlur(image, one, 0)],
    ['a synchronous result', () => velmora.gaussianBlur(image, one, 0)],
    ['the caller\'s own', () => picture(480, 640, 5)],
  ];
  for (const [kind, make] of kinds) {
    for (const [way, take] of [
      ['a Promise call', (mat) => promises.resize(mat, { width: 320, height: 240 }, 3)],
      ['a chain', (mat) => promises.chain(mat).resize({ width: 320, height: 240 }, 3)],
      ['a Promise call that also gets it as its destination', (mat) => promises.resize(mat, { width: 640, height: 480 }, 3, mat)],
    ]) {
      const mat = await make();
      const { data, ...fields } = mat;
      assert.equal(promises.move(mat), mat);
      const result = await take(mat);
      assert.deepEqual(result, way.includes('destination') ? velmora.resize(image, { width: 640, height: 480 }, 3) : expected, `${kind}, ${way}`);
      assert.notEqual(result, mat);
      assert.deepEqual(mat, { ...fields, rows: 0, cols: 0, empty: true, step: 0 }, `${kind}, ${way}`);
      assert.equal(data.buffer.byteLength, 0, `${kind}, ${way}`);
    }
  }
  // Memory that is not all of its ArrayBuffer is copied and left alone.
  const slab = Buffer.from([1, 2, 3, 4]);
  const neighbour = Buffer.from([5, 6, 7, 8]);
  const small = promises.move({ rows: 2, cols: 2, type: 0, data: slab });
  assert.deepEqual((await promises.resize(small, { width: 2, height: 2 }, 0)).data, Buffer.from([1, 2, 3, 4]));
  assert.equal(small.empty, true);
  assert.deepEqual([...slab, ...neighbour], [1, 2, 3, 4, 5, 6, 7, 8]);
});

test('the synchronous calls read a moved matrix where it is and leave it, still given up, to the next Promise call', async () => {
  const mat = promises.move(await promises.gaussianBlur(picture(240, 320, 4), one, 0));
  const copy = Buffer.from(mat.data);
  assert.deepEqual(velmora.cvtColor(mat, 6), velmora.cvtColor(picture(240, 320, 4), 6));
  assert.ok(mat.data.equals(copy));
  // A call that refuses its arguments before reading the matrix leaves it too.
  await assert.rejects(promises.resize(mat, 'no size'), TypeError);
  assert.ok(mat.data.equals(copy));
  await promises.cvtColor(mat, 6);
  assert.equal(mat.empty, true);
});

test('the three-call pipeline gives the same bytes moved, copied and as a chain', async () => {
  const jpeg = await promises.imencode('.jpg', picture(1080, 1920, 2));
  const size = { width: 480, height: 270 };
  const copied = await promises.imencode('.jpg', await promises.resize(await promises.imdecode(jpeg), size, 3));
  const moved = await promises.imencode('.jpg', promises.move(await promises.resize(promises.move(await promises.imdecode(jpeg)), size, 3)));
  const chained = await promises.chain(jpeg).imdecode().resize(size, 3).imencode('.jpg');
  assert.ok(moved.equals(copied));
  assert.ok(chained.equals(copied));
});

test('release and move refuse what is no matrix object, and a getter that throws ends it with the matrix unchanged', () => {
  for (const call of [promises.release, promises.move]) {
    for (const value of [undefined, null, 7, 'mat', Buffer.alloc(4), new ArrayBuffer(4)]) {
      assert.equal(raised(() => call(value), TypeError).message, '期望 Mat 对象');
    }
    assert.equal(raised(() => call(), TypeError).message, '期望 Mat 对象');
  }
  const failure = new Error('getter');
  const mat = { rows: 2, cols: 2, type: 0, get data() { throw failure; } };
  assert.throws(() => promises.release(mat), (error) => error === failure);
  assert.equal(mat.rows, 2);
});

test('Workers terminated while they make, keep, move and release results: the rest stay right and the process ends cleanly', () => {
  runScenario('pooled-workers.js', ADDON);
});
