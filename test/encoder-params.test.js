'use strict';
// Encoder parameters of velmora/promises' imencode and imwrite, and imdecode of a file's
// bytes in chunks. The synchronous imwrite keeps writing with the library's defaults.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { velmora, promises, matrix } = require('./helpers');
const { cv2, cv2Missing } = require('./cv2');
const { IMWRITE_JPEG_QUALITY, IMWRITE_PNG_COMPRESSION, IMWRITE_WEBP_QUALITY, IMREAD_UNCHANGED } = require('../constants');

const CV_8UC3 = 16;
const EXPECTED = { name: 'TypeError', message: '期望由整数键和值交替组成的偶数长度数组参数' };
// A picture with detail, so that the encoders' settings show in the sizes.
const image = matrix(96, 128, CV_8UC3, Buffer.from(Array.from({ length: 96 * 128 * 3 }, (_, i) => (i * 7 + ((i / 384) | 0) * 13 + ((i * i) % 251)) & 0xff)));

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-params-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

test('JPEG quality changes the bytes as the library sets it', async () => {
  const byDefault = await promises.imencode('.jpg', image);
  const low = await promises.imencode('.jpg', image, [IMWRITE_JPEG_QUALITY, 30]);
  const high = await promises.imencode('.jpg', image, [IMWRITE_JPEG_QUALITY, 100]);
  assert.ok(low.length < byDefault.length && byDefault.length < high.length, `${low.length} < ${byDefault.length} < ${high.length}`);
  assert.ok((await promises.imencode('.jpg', image, [IMWRITE_JPEG_QUALITY, 95])).equals(byDefault));
  assert.ok((await promises.imencode('.jpg', image, [])).equals(byDefault));
});

test('the same parameters give cv2\'s bytes, where cv2 is the same library version', { skip: cv2Missing ?? false }, async () => {
  const script = `
import sys, cv2, numpy as np
img = np.frombuffer(sys.stdin.buffer.read(), np.uint8).reshape(96, 128, 3)
ok, out = cv2.imencode('.jpg', img, [cv2.IMWRITE_JPEG_QUALITY, 30])
sys.stdout.buffer.write(out.tobytes())`;
  const child = cv2.run(script, [], { input: image.data });
  assert.equal(child.status, 0, String(child.stderr));
  assert.ok((await promises.imencode('.jpg', image, [IMWRITE_JPEG_QUALITY, 30])).equals(child.stdout));
});

test('PNG compression 0 and 9 both round-trip losslessly, in different sizes', async () => {
  const stored = await promises.imencode('.png', image, [IMWRITE_PNG_COMPRESSION, 0]);
  const packed = await promises.imencode('.png', image, [IMWRITE_PNG_COMPRESSION, 9]);
  assert.ok(packed.length < stored.length, `${packed.length} < ${stored.length}`);
  for (const bytes of [stored, packed]) assert.ok((await promises.imdecode(bytes, IMREAD_UNCHANGED)).data.equals(image.data));
});

test('imwrite of the Promise entry takes the parameters; the synchronous one ignores a third argument', async () => {
  const named = (name) => path.join(folder, name);
  assert.equal(await promises.imwrite(named('low.webp'), image, [IMWRITE_WEBP_QUALITY, 10]), true);
  assert.ok(fs.readFileSync(named('low.webp')).equals(await promises.imencode('.webp', image, [IMWRITE_WEBP_QUALITY, 10])));
  velmora.imwrite(named('sync.jpg'), image, [IMWRITE_JPEG_QUALITY, 10]);
  assert.ok(fs.readFileSync(named('sync.jpg')).equals(await promises.imencode('.jpg', image)));
});

test('parameters that are not an array of numbers of even length are refused with the fixed TypeError', async () => {
  // A sparse array that claims 2^32 - 2 elements is refused at its first hole, without room made for the rest.
  const sparse = [];
  sparse.length = 2 ** 32 - 2;
  const bad = [[IMWRITE_JPEG_QUALITY], [IMWRITE_JPEG_QUALITY, '30'], ['1', 30], [IMWRITE_JPEG_QUALITY, null], 'quality=30', 30, {}, null, new Int32Array([1, 30]), sparse];
  const label = (params) => (Array.isArray(params) && params.length > 8 ? `an array claiming ${params.length} elements` : String(params));
  for (const params of bad) {
    await assert.rejects(promises.imencode('.jpg', image, params), EXPECTED, label(params));
    await assert.rejects(promises.imwrite(path.join(folder, 'never.jpg'), image, params), EXPECTED, label(params));
  }
  assert.equal(fs.existsSync(path.join(folder, 'never.jpg')), false);
  // Left out, or undefined: the library's defaults.
  assert.ok((await promises.imencode('.jpg', image, undefined)).equals(await promises.imencode('.jpg', image)));
});

test('imdecode takes a file\'s bytes in chunks, in order, and refuses a chunk that is not bytes', async () => {
  const file = await promises.imencode('.png', image);
  const whole = await promises.imdecode(file);
  const cuts = [0, 1, 33, 200, file.length - 1, file.length];
  const chunks = cuts.slice(1).map((end, i) => file.subarray(cuts[i], end));
  assert.deepEqual(await promises.imdecode(chunks), whole);
  assert.deepEqual(await promises.imdecode([new DataView(file.buffer, file.byteOffset, 10), new Uint8Array(file.subarray(10))]), whole);
  await assert.rejects(promises.imdecode([file.subarray(0, 10), 'rest']), { name: 'TypeError', message: '期望 Buffer、TypedArray 或 DataView 参数' });
  await assert.rejects(promises.imdecode([]), { name: 'Error', message: '无法解码图像' });
  const sparse = [file];
  sparse.length = 2 ** 32 - 1;
  await assert.rejects(promises.imdecode(sparse), { name: 'TypeError', message: '期望 Buffer、TypedArray 或 DataView 参数' });
  // The chunks are copied when the call is made: changing them afterwards changes nothing.
  const pending = promises.imdecode(chunks);
  for (const chunk of chunks) chunk.fill(0);
  assert.deepEqual(await pending, whole);
});
