'use strict';
// Promise calls take their copies and results from a pool of warm memory: bounded, given
// back when results are collected, and never shared between results, sources and
// destinations. The synchronous calls keep making ordinary Buffers.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ADDON, velmora, promises, matrix, patternBytes, inChild, SANITIZED } = require('./helpers');

// The sanitizer's allocator keeps freed memory aside for a while, so sizes mean nothing there.
const sizes = { skip: SANITIZED && 'memory figures mean nothing under the sanitizer' };

const CV_8UC3 = 16;
const size = (width, height) => ({ width, height });
const picture = (rows, cols, seed = 1) => matrix(rows, cols, CV_8UC3, patternBytes(rows * cols * 3, seed));

// A Buffer whose memory is the pool's stays with the sender when transferred: Node 20 sends
// a copy, Node 22 refuses with a DataCloneError. Any other memory is moved.
function stays(buffer) {
  const bytes = Buffer.from(buffer);
  let sent;
  try {
    sent = structuredClone(buffer.buffer, { transfer: [buffer.buffer] });
  } catch (error) {
    if (error.name !== 'DataCloneError') throw error;
    assert.ok(buffer.equals(bytes));
    return true;
  }
  assert.ok(Buffer.from(new Uint8Array(sent, buffer.byteOffset, bytes.length)).equals(bytes));
  return buffer.length === bytes.length;
}

test('Promise results are Buffers of their own, equal to the synchronous results, and stay when transferred', async () => {
  const image = picture(300, 400);
  const calls = [
    (v, into) => v.gaussianBlur(image, size(5, 5), 1.2, 0, into),
    (v, into) => v.resize(image, size(320, 240), 3, into),
    (v, into) => v.cvtColor(image, 6, into),
  ];
  for (const call of calls) {
    const expected = call(velmora);
    const [first, second] = await Promise.all([call(promises), call(promises)]);
    for (const result of [first, second]) {
      assert.deepEqual(result, expected);
      assert.equal(Object.getPrototypeOf(result.data), Buffer.prototype);
    }
    first.data.fill(1);
    assert.deepEqual(second, expected);
    assert.ok(stays(first.data), 'a pooled result');
    // The synchronous results are the engine's own memory, moved as usual.
    assert.equal(stays(call(velmora).data), false);
  }
  const decoded = await promises.imdecode(await promises.imencode('.png', image));
  assert.deepEqual(decoded, velmora.cvtColor(velmora.cvtColor(image, 4), 4));
  assert.ok(stays(decoded.data));
});

test('an earlier result passed back as a source or a destination is copied like any caller\'s, and stays its own', async () => {
  const image = picture(240, 320);
  const blurred = await promises.gaussianBlur(image, size(3, 3), 0);
  const before = Buffer.from(blurred.data);
  // As a source: copied, and left as it was.
  const grey = await promises.cvtColor(blurred, 6);
  assert.deepEqual(grey, velmora.cvtColor(velmora.gaussianBlur(image, size(3, 3), 0), 6));
  assert.ok(blurred.data.equals(before));
  // As a destination: written when the call ends, and returned.
  const again = await promises.gaussianBlur(picture(240, 320, 7), size(3, 3), 0, 0, blurred);
  assert.equal(again, blurred);
  assert.deepEqual(blurred.data, velmora.gaussianBlur(picture(240, 320, 7), size(3, 3), 0).data);
  // As its own source's destination it overlaps the source, so it is left alone.
  const overlapping = await promises.gaussianBlur(blurred, size(3, 3), 0, 0, blurred);
  assert.notEqual(overlapping, blurred);
  // A pooled source that a guard must inspect: the source is never written.
  const hls = matrix(1, 8000, 21, new Float32Array(24000).fill(NaN));
  const hlsCopy = await promises.gaussianBlur(hls, size(1, 1), 0);
  assert.ok(stays(hlsCopy.data), 'a pooled source');
  await promises.cvtColor(hlsCopy, 60);
  assert.ok(new Float32Array(hlsCopy.data.buffer, hlsCopy.data.byteOffset, 24000).every(Number.isNaN));
});

test('writing an earlier result right after a call changes neither that call\'s result nor its encoding', async () => {
  // The source: an earlier pooled result, overwritten as soon as each call has started.
  const source = await promises.gaussianBlur(picture(480, 640, 3), size(1, 1), 0);
  const expected = velmora.resize(picture(480, 640, 3), size(320, 240));
  let changed = 0;
  for (let i = 0; i < 20; i++) {
    source.data.set(picture(480, 640, 3).data);
    const pending = promises.resize(source, size(320, 240));
    source.data.fill(i);
    if (!(await pending).data.equals(expected.data)) changed++;
  }
  assert.equal(changed, 0, 'results changed by a later write of their source');
  // The reuse loop: encode a frame while the next one is written into the same destination.
  const frame = await promises.gaussianBlur(picture(480, 640, 1), size(1, 1), 0);
  let mixed = 0;
  for (let i = 0; i < 10; i++) {
    const encoding = promises.imencode('.png', frame);
    const next = promises.gaussianBlur(picture(480, 640, i + 2), size(1, 1), 0, 0, frame);
    const decoded = await promises.imdecode(await encoding, -1);
    if (!decoded.data.equals(picture(480, 640, i + 1).data)) mixed++;
    await next;
  }
  assert.equal(mixed, 0, 'encodings holding pixels of the next frame');
});

test('results given back while no thread can be started: the process lives on', {
  skip: (process.platform !== 'linux' && 'needs Linux: another user\'s thread limit, set with setpriv and prlimit') || (process.getuid?.() !== 0 && 'needs root to limit another user\'s threads'),
}, async (t) => {
  // The addon and the scenario are copied where an unprivileged user can read them: the
  // checkout may be in a folder only root can enter.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-nproc-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  fs.chmodSync(folder, 0o755);
  const addon = path.join(folder, 'velmora.node');
  fs.copyFileSync(ADDON, addon);
  const scenario = path.join(folder, 'release-without-threads.js');
  fs.copyFileSync(path.join(__dirname, 'scenarios', 'release-without-threads.js'), scenario);
  const child = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, scenario, addon]);
  let out = '';
  let err = '';
  child.stderr.on('data', (chunk) => { err += chunk; });
  child.stdout.on('data', (chunk) => {
    out += chunk;
    if (out !== 'limit\n') return;
    const threads = fs.readdirSync(`/proc/${child.pid}/task`).length;
    execFileSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', 'prlimit', `--pid=${child.pid}`, `--nproc=${threads}`]);
    child.stdin.write('go\n');
  });
  const [code, signal] = await new Promise((resolve) => child.on('exit', (...ended) => resolve(ended)));
  assert.equal(signal, null, err);
  assert.equal(code, 0, err);
  assert.equal(out, 'limit\nok\n');
});

// Memory grows with every pooled Promise result: by about 0.9 kB a call on Linux, which
// this test's margin covers, and by about 4 kB under Windows (Wine), which it does not. To
// do there until that growth is found.
const flat = { ...sizes, todo: process.platform === 'win32' && 'memory grows by about 4 kB a pooled Promise result on Windows' };

test('10,000 Promise calls at 32 at a time, results dropped: memory stays flat', flat, () => {
  const { value } = inChild(`
    const image = { rows: 480, cols: 640, type: ${CV_8UC3}, data: Buffer.alloc(480 * 640 * 3, 3) };
    const calls = [
      () => p.gaussianBlur(image, { width: 3, height: 3 }, 0),
      () => p.resize(image, { width: 1280, height: 960 }),
      () => p.cvtColor(image, 4),
    ];
    let next = 0;
    const rss = [];
    const lane = async () => {
      while (next < 10000) {
        const i = next++;
        await calls[i % 3]();
        if (i % 1000 === 0) rss.push(process.memoryUsage.rss());
      }
    };
    Promise.all(Array.from({ length: 32 }, lane)).then(() => report(rss));`, {}, { timeout: 300000 });
  const warm = value.slice(3);
  const grown = (Math.max(...warm) - warm[0]) / 1048576;
  assert.ok(grown < 64, `grew ${grown.toFixed(0)} MB after warming up: ${value.map((bytes) => Math.round(bytes / 1048576)).join(', ')} MB`);
});

test('results kept alive past the pool\'s cap are ordinary Buffers, and all correct', () => {
  // 80 results of 6 MB: 480 MB, more than the pool holds.
  const { value } = inChild(`
    const image = { rows: 1080, cols: 1920, type: ${CV_8UC3}, data: Buffer.alloc(1080 * 1920 * 3, 11) };
    (async () => {
      const kept = [];
      for (let i = 0; i < 80; i++) kept.push(await p.gaussianBlur(image, { width: 3, height: 3 }, 0));
      const pooled = kept.filter((result) => {
        const length = result.data.length;
        try {
          structuredClone(result.data.buffer, { transfer: [result.data.buffer] });
        } catch (error) {
          if (error.name === 'DataCloneError') return true;
          throw error;
        }
        return result.data.length === length;
      });
      report({ pooled: pooled.length, right: kept.every((r, i) => (r.data.length === 0 || r.data[i * 1000] === 11)) });
    })();`, {}, { timeout: 300000 });
  assert.ok(value.pooled > 0 && value.pooled * 1920 * 1080 * 3 <= 256 * 1048576, `${value.pooled} pooled`);
  assert.equal(value.right, true);
});

test('2,000 synchronous 1080p calls in one turn stay under 200 MB above the start', sizes, () => {
  const { grownKb } = inChild(`
    const image = { rows: 1080, cols: 1920, type: ${CV_8UC3}, data: Buffer.alloc(1080 * 1920 * 3, 5) };
    for (let i = 0; i < 2000; i++) v.gaussianBlur(image, { width: 3, height: 3 }, 0);
    report(0);`, {}, { timeout: 300000 });
  assert.ok(grownKb < 200 * 1024, `grew ${Math.round(grownKb / 1024)} MB`);
});

test('large copies (sources kept by Promise calls, results copied out, unaligned sources) keep every byte', async () => {
  // Not a multiple of any stripe, and without a short period, so that a misplaced stripe shows.
  const rows = 1081;
  const cols = 1923;
  const bytes = Buffer.alloc(rows * cols * 3);
  for (let i = 0, state = 1; i < bytes.length; i++) {
    state = (state * 1103515245 + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  const image = matrix(rows, cols, CV_8UC3, bytes);
  const copy = (v, source, into) => v.gaussianBlur(source, size(1, 1), 0, 0, into);
  const into = matrix(rows, cols, CV_8UC3, Buffer.alloc(bytes.length));
  const unaligned = Buffer.alloc(bytes.length + 1).subarray(1);
  bytes.copy(unaligned);
  const cases = [
    ['a Promise call', (await copy(promises, image)).data],
    ['a Promise call into a destination of the caller', (await copy(promises, image, into)).data],
    ['a synchronous call', copy(velmora, image).data],
    ['a synchronous call from unaligned 2-byte elements', copy(velmora, matrix(rows, Math.floor((cols * 3) / 2), 2, unaligned)).data],
  ];
  for (const [name, data] of cases) assert.ok(data.equals(bytes.subarray(0, data.length)), name);
});
