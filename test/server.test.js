'use strict';
// Drives examples/server.js, the server docs/SERVERS.md shows, as clients meet it.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { velmora: cv } = require('./helpers');
const { picture } = require('../bench/images');
const { IMREAD_REDUCED_COLOR_2, INTER_AREA, IMWRITE_JPEG_QUALITY } = require('../constants');
const example = require('../examples/server');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-server-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

const logged = [];
let requests = 0;
const server = example.createServer({ log: (line) => logged.push(line) }).on('request', () => requests++);
const small = example.createServer({ maxBytes: 100000, log: () => {} });
test.before(() => Promise.all([server, small].map((s) => new Promise((resolve) => s.listen(0, '127.0.0.1', resolve)))));
test.after(() => Promise.all([server, small].map((s) => new Promise((resolve) => s.close(resolve)))));

function jpeg(size) {
  const file = path.join(work, `${size.join('x')}.jpg`);
  cv.imwrite(file, picture(size));
  return fs.readFileSync(file);
}

// The bytes of a JPEG with an APP1 EXIF segment saying `orientation`, right after its SOI.
function withOrientation(bytes, orientation) {
  const tiff = Buffer.alloc(26);
  tiff.write('MM', 0, 'latin1');
  tiff.writeUInt16BE(42, 2);
  tiff.writeUInt32BE(8, 4);
  tiff.writeUInt16BE(1, 8); // one entry: Orientation, SHORT, count 1
  tiff.writeUInt16BE(0x0112, 10);
  tiff.writeUInt16BE(3, 12);
  tiff.writeUInt32BE(1, 14);
  tiff.writeUInt16BE(orientation, 18);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const header = Buffer.from([0xff, 0xe1, 0, 0]);
  header.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([bytes.subarray(0, 2), header, body, bytes.subarray(2)]);
}

// POSTs `body`, chunked when asked; resolves with the status, body and milliseconds taken.
function post(target, body, { chunked = false, headers = {}, timeout = 10000 } = {}) {
  const start = process.hrtime.bigint();
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port: target.address().port, method: 'POST', headers, signal: AbortSignal.timeout(timeout) }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(chunks), ms: Number(process.hrtime.bigint() - start) / 1e6 }));
    });
    request.on('error', reject);
    if (chunked) {
      for (let at = 0; at < body.length; at += 16384) request.write(body.subarray(at, at + 16384));
      request.end();
    } else {
      request.end(body);
    }
  });
}

// A raw connection that sends a request's head and the first part of its body.
function partialUpload(target, declared, part) {
  const socket = net.connect(target.address().port, '127.0.0.1');
  socket.on('error', () => {});
  socket.write(`POST / HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-length: ${declared}\r\n\r\n`);
  socket.write(part);
  return socket;
}

const until = async (condition) => {
  while (!condition()) await new Promise((resolve) => setTimeout(resolve, 5));
};

test('docs/SERVERS.md shows examples/server.js as it is', () => {
  const text = fs.readFileSync(path.join(__dirname, '..', 'docs', 'SERVERS.md'), 'utf8');
  const shown = /^```js\n([\s\S]*?)^```$/m.exec(text)[1];
  assert.equal(shown, fs.readFileSync(path.join(__dirname, '..', 'examples', 'server.js'), 'utf8'));
});

test('20 uploads abandoned mid-body, then a normal one: it is answered within 2 s', async (t) => {
  const photo = jpeg([1920, 1080]);
  const sockets = Array.from({ length: 20 }, () => partialUpload(server, photo.length, photo.subarray(0, 65536)));
  await until(() => requests >= 20);
  await new Promise((resolve) => setTimeout(resolve, 50));
  for (const socket of sockets) socket.destroy();
  const { status, body, ms } = await post(server, photo, { timeout: 2000 });
  t.diagnostic(`answered in ${ms.toFixed(0)} ms after 20 abandoned uploads`);
  assert.equal(status, 200);
  assert.deepEqual([...body.subarray(0, 2)], [0xff, 0xd8]);
});

test('empty, text, truncated and corrupt uploads are answered 400 with the server\'s own words; the library\'s go to the log', async () => {
  const photo = jpeg([640, 480]);
  const corrupt = Buffer.from(photo);
  corrupt.fill(0x55, 2, 600); // its tables gone
  const cases = [
    [Buffer.alloc(0), /^empty upload/],
    [Buffer.from('just some text, not a picture\n'), /^not an image this server can read/],
    [photo.subarray(0, 100), /^not an image this server can read/],
    [corrupt, /^not an image this server can read/],
  ];
  logged.length = 0;
  for (const [upload, expected] of cases) {
    const { status, body } = await post(server, upload);
    assert.equal(status, 400);
    assert.match(String(body), expected);
    assert.doesNotMatch(String(body), /无法|OpenCV|modules\//);
  }
  assert.deepEqual(logged, Array(3).fill('thumbnail failed: 无法解码图像'));
});

test('an oversize upload is answered 413 before its body is read', async () => {
  // Declared: answered after its first 64 KB, of 21 MB.
  const declared = 21 * 1024 * 1024;
  const socket = partialUpload(server, declared, Buffer.alloc(65536));
  const answer = await new Promise((resolve) => {
    let text = '';
    socket.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\r\n\r\n')) resolve(text);
    });
  });
  socket.destroy();
  assert.match(answer, /^HTTP\/1.1 413 /);
  assert.match(answer, /connection: close/i);
  // Chunked, with no length said: refused once past the limit.
  const { status, body } = await post(small, Buffer.alloc(300000), { chunked: true }).catch((error) => ({ status: error.code }));
  assert.equal(status, 413, String(body));
  const { status: fits } = await post(small, jpeg([320, 240]));
  assert.equal(fits, 200);
});

test('an orientation-6 1920x1080 JPEG gives a thumbnail 320 wide, equal to imread and resize of the same file', async () => {
  const file = path.join(work, 'turned.jpg');
  fs.writeFileSync(file, withOrientation(jpeg([1920, 1080]), 6));
  assert.deepEqual(example.jpegHeader(fs.readFileSync(file)), { width: 1920, height: 1080, orientation: 6 });
  const { status, body } = await post(server, fs.readFileSync(file));
  assert.equal(status, 200);
  const thumbnail = path.join(work, 'thumbnail.jpg');
  fs.writeFileSync(thumbnail, body);
  const answer = cv.imread(thumbnail);
  assert.deepEqual([answer.cols, answer.rows], [320, 569]);
  // Displayed 1080 wide: a half-size decode still leaves 540 pixels.
  const decoded = cv.imread(file, IMREAD_REDUCED_COLOR_2);
  assert.deepEqual([decoded.cols, decoded.rows], [540, 960]);
  const expected = await require('../lib/binding').loadPromises(require('./addon-path').ADDON)
    .imencode('.jpg', cv.resize(decoded, { width: 320, height: 569 }, INTER_AREA), [IMWRITE_JPEG_QUALITY, 85]);
  assert.ok(expected.equals(body));
});
