'use strict';
// Drives the two upload servers the docs show, as clients meet them: examples/server.js
// (docs/SERVERS.md shows it byte for byte) in this process, and the README's block run as
// written in a child. Slow, stalled, abandoned, oversize and hostile uploads are checked
// for what they hold: the next normal upload must still be answered.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { velmora: cv, userProject } = require('./helpers');
const { picture, jpegBomb, pngBomb } = require('../bench/images');
const { IMREAD_REDUCED_COLOR_2, INTER_AREA, IMWRITE_JPEG_QUALITY } = require('../constants');
const example = require('../examples/server');

const ROOT = path.join(__dirname, '..');
// Node's own Windows binary run by Wine on Linux (test:win32).
const WINE = process.platform === 'win32' && process.env.VELMORA_TEST_WINE === '1';
// Wine's sockets slow down with many open at once, past the servers' timeouts: fewer there.
const SLOW = WINE ? 10 : 60;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-server-'));

const logged = [];
const servers = {
  example: example.createServer({ log: (line) => logged.push(line) }),
  small: example.createServer({ maxBytes: 100000, log: () => {} }),
  impatient: example.createServer({ idleMs: 300, headersTimeout: 500, requestTimeout: 1000, log: () => {} }),
  narrow: example.createServer({ receiving: 2, jobs: 1, waiting: 0, log: () => {} }),
};
const address = (server) => ({ port: server.address().port });
test.before(() => Promise.all(Object.values(servers).map((s) => new Promise((resolve) => s.listen(0, '127.0.0.1', resolve)))));
test.after(() => Promise.all(Object.values(servers).map((s) => new Promise((resolve) => s.close(resolve)))));
test.after(() => {
  for (const server of Object.values(servers)) server.closeAllConnections();
});

// The README's server block, run as written, in a project where `velmora` is this package.
let readme = null;
// The child ends before its folder goes: Windows keeps a running program's folder busy.
test.after(async () => {
  if (readme && readme.child.exitCode === null && readme.child.signalCode === null) {
    const ended = new Promise((resolve) => readme.child.once('exit', resolve));
    readme.child.kill();
    await ended;
  }
  fs.rmSync(work, { recursive: true, force: true });
});
async function readmeServer() {
  if (readme) return readme;
  const text = fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8');
  const code = [...text.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((match) => match[1]).find((block) => block.includes('listening on'));
  const dir = userProject(path.join(work, 'readme'));
  fs.writeFileSync(path.join(dir, 'server.js'), code);
  const child = spawn(process.execPath, ['server.js'], { cwd: dir, env: { ...process.env, PORT: '0', OPENCV_LOG_LEVEL: 'ERROR' }, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.resume();
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).on('line', (text) => text.includes('listening on') && resolve(text));
    child.once('exit', (code) => reject(new Error(`the README's server exited with ${code}`)));
  });
  readme = { port: Number(/:(\d+)$/.exec(line)[1]), child };
  return readme;
}

function jpeg(size) {
  const file = path.join(work, `${size.join('x')}.jpg`);
  if (!fs.existsSync(file)) cv.imwrite(file, picture(size));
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

// POSTs `body`, chunked when asked; resolves with the status and body, or the error's code.
function post(target, body, { chunked = false, timeout = 20000 } = {}) {
  return new Promise((resolve) => {
    const request = http.request({ host: '127.0.0.1', port: target.port, method: 'POST', agent: false, signal: AbortSignal.timeout(timeout) }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(chunks) }));
    });
    request.on('error', (error) => resolve({ status: error.code }));
    if (chunked) {
      for (let at = 0; at < body.length; at += 16384) request.write(body.subarray(at, at + 16384));
      request.end();
    } else {
      request.end(body);
    }
  });
}

// A raw connection that sends a request's head declaring `declared` bytes and then `part`;
// `answer` resolves with what the server wrote back, once it closes the connection.
function partialUpload(target, declared, part = Buffer.alloc(0)) {
  const socket = net.connect(target.port, '127.0.0.1');
  let text = '';
  socket.on('data', (chunk) => {
    text += chunk.toString('latin1');
  });
  socket.on('error', () => {});
  socket.answer = new Promise((resolve) => socket.on('close', () => resolve(text)));
  socket.write(`POST / HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: close\r\ncontent-length: ${declared}\r\n\r\n`);
  if (part.length > 0) socket.write(part);
  return socket;
}

// Clients that hold a server's sockets as long as they may: `bodies` trickle a photo's
// bytes, one every 200 ms, `heads` send a request head one header line at a time.
function slowClients(target, { bodies, heads }) {
  const photo = jpeg([1920, 1080]);
  let sent = 2;
  const sockets = [];
  for (let i = 0; i < bodies; i++) sockets.push(partialUpload(target, photo.length, photo.subarray(0, sent)));
  for (let i = 0; i < heads; i++) {
    const socket = net.connect(target.port, '127.0.0.1').on('error', () => {});
    socket.write('POST / HTTP/1.1\r\nhost: 127.0.0.1\r\n');
    sockets.push(socket);
  }
  const timer = setInterval(() => {
    for (const [i, socket] of sockets.entries()) if (!socket.destroyed) socket.write(i < bodies ? photo.subarray(sent, sent + 1) : `x-slow-${i}: 1\r\n`);
    sent++;
  }, 200);
  const stop = () => {
    clearInterval(timer);
    for (const socket of sockets) socket.destroy();
  };
  return { sockets, stop };
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Resolves once `server` has seen the heads of `count` more requests.
function requests(server, count) {
  return new Promise((resolve) => {
    const seen = () => {
      if (--count > 0) return;
      server.off('request', seen);
      resolve();
    };
    server.on('request', seen);
  });
}
const isJpeg = (body) => body[0] === 0xff && body[1] === 0xd8;

test('docs/SERVERS.md shows examples/server.js as it is', () => {
  const text = fs.readFileSync(path.join(ROOT, 'docs', 'SERVERS.md'), 'utf8');
  const shown = /^```js\n([\s\S]*?)^```$/m.exec(text)[1];
  assert.equal(shown, fs.readFileSync(path.join(ROOT, 'examples', 'server.js'), 'utf8'));
});

for (const name of ['examples/server.js', "the README's server"]) {
  const target = async () => (name === "the README's server" ? readmeServer() : address(servers.example));

  test(`${name}: ${SLOW} bodies trickling and ${SLOW} heads arriving line by line hold nothing a normal upload needs`, async () => {
    const server = await target();
    const slow = slowClients(server, { bodies: SLOW, heads: SLOW });
    try {
      await pause(500);
      for (let i = 0; i < 3; i++) {
        const { status, body } = await post(server, jpeg([1920, 1080]));
        assert.equal(status, 200);
        assert.ok(isJpeg(body));
      }
      assert.equal(slow.sockets.filter((socket) => socket.destroyed).length, 0, 'the slow clients are still connected');
    } finally {
      slow.stop();
    }
  });

  test(`${name}: 20 uploads abandoned mid-body leave nothing behind`, async () => {
    const server = await target();
    const photo = jpeg([1920, 1080]);
    for (let round = 0; round < 2; round++) {
      const sockets = Array.from({ length: 20 }, () => partialUpload(server, photo.length, photo.subarray(0, 65536)));
      await pause(100);
      for (const socket of sockets) socket.destroy();
      const { status } = await post(server, photo);
      assert.equal(status, 200);
    }
  });

  test(`${name}: a header declaring 30000 x 30000 is answered 413 without the rest of its body`, async () => {
    const server = await target();
    // 632 bytes sent of a declared 5 MB: the answer comes all the same.
    const socket = partialUpload(server, 5 * 1024 * 1024, jpegBomb(30000, 30000, { scan: true }));
    assert.match(await socket.answer, /^HTTP\/1\.1 413 /);
    // The whole of it, with a scan and without.
    assert.equal((await post(server, jpegBomb(30000, 30000, { scan: true }))).status, 413);
    assert.equal((await post(server, jpegBomb(30000, 30000))).status, 413);
    // Beyond even the library's own bound, which its header reader says as the same refusal.
    assert.equal((await post(server, jpegBomb(60000, 60000, { scan: true }))).status, 413);
    assert.equal((await post(server, pngBomb(40000, 40000))).status, 413);
    assert.equal((await post(server, jpegBomb(16000, 16000))).status, 400); // within the bound: no image
  });

  test(`${name}: text, truncated and corrupt uploads are answered 400, oversize ones 413`, async () => {
    const server = await target();
    const photo = jpeg([640, 480]);
    const corrupt = Buffer.from(photo);
    corrupt.fill(0x55, 2, 600); // its tables gone
    for (const upload of [Buffer.alloc(0), Buffer.from('just some text, not a picture\n'), photo.subarray(0, 100), corrupt]) {
      assert.equal((await post(server, upload)).status, 400, String(upload.subarray(0, 30)));
    }
    const declared = partialUpload(server, 21 * 1024 * 1024, Buffer.alloc(65536));
    assert.match(await declared.answer, /^HTTP\/1\.1 413 [\s\S]*connection: close/i);
    const oversize = await post(server, Buffer.concat([photo, Buffer.alloc(21 * 1024 * 1024)]), { chunked: true });
    // Under Wine the sender's next write fails (EMSGSIZE) once the server has answered and
    // closed, before the answer is read; the raw connection above reads it.
    assert.ok(oversize.status === 413 || (WINE && oversize.status === 'EMSGSIZE'), String(oversize.status));
  });
}

test('examples/server.js answers with its own words; the library\'s go to the log', async () => {
  const server = address(servers.example);
  const photo = jpeg([640, 480]);
  // Each refusal the library made is logged once, in its words; the server's own are not.
  const cases = [
    [Buffer.alloc(0), /^empty upload/, []],
    [Buffer.from('just some text, not a picture\n'), /^not an image this server can read/, ['thumbnail failed: 无法解码图像']],
    [photo.subarray(0, 100), /^not an image this server can read/, ['thumbnail failed: 无法解码图像']],
    [jpegBomb(30000, 30000), /^images are limited to 268402689 pixels/, ['thumbnail failed: 图像像素数超出限制']],
    [jpegBomb(30000, 30000, { scan: true }), /^images are limited to 268402689 pixels/, []],
    [pngBomb(40000, 40000), /^images are limited to 268402689 pixels/, ['thumbnail failed: 图像像素数超出限制']],
  ];
  for (const [upload, expected, lines] of cases) {
    logged.length = 0;
    const { body } = await post(server, upload);
    assert.match(String(body), expected);
    assert.doesNotMatch(String(body), /无法|图像|OpenCV|modules\//);
    assert.deepEqual(logged, lines, String(upload.subarray(0, 30)));
  }
});

test('examples/server.js: a stalled body is answered 408, a head that takes too long too, and both connections closed', async () => {
  const server = address(servers.impatient);
  const stalled = partialUpload(server, 100000, jpeg([640, 480]).subarray(0, 300));
  assert.match(await stalled.answer, /^HTTP\/1\.1 408 [\s\S]*connection: close[\s\S]*nothing arrived for 300 ms/i);
  const head = net.connect(server.port, '127.0.0.1').on('error', () => {});
  head.write('POST / HTTP/1.1\r\nhost: 127.0.0.1\r\n');
  const answer = await new Promise((resolve) => {
    let text = '';
    head.on('data', (chunk) => {
      text += chunk;
    });
    head.on('close', () => resolve(text));
  });
  assert.match(answer, /^HTTP\/1\.1 408 /);
  // A body that keeps arriving, if slowly, is not idle.
  const { status } = await post(server, jpeg([640, 480]), { chunked: true });
  assert.equal(status, 200);
});

test('examples/server.js: past `receiving` bodies arriving, and past the line for jobs, uploads are answered 503', async () => {
  const server = address(servers.narrow);
  const arrived = requests(servers.narrow, 2);
  const slow = slowClients(server, { bodies: 2, heads: 0 });
  try {
    await arrived;
    const refused = await post(server, jpeg([640, 480]));
    assert.equal(refused.status, 503);
  } finally {
    slow.stop();
  }
  await pause(100);
  // One job and no line: of two uploads completed at once, one is made and one refused.
  const photo = jpeg([1920, 1080]);
  const both = requests(servers.narrow, 2);
  const pair = [0, 1].map(() => partialUpload(server, photo.length, photo.subarray(0, -1)));
  await both;
  await pause(100);
  for (const socket of pair) socket.write(photo.subarray(-1));
  const statuses = (await Promise.all(pair.map((socket) => socket.answer))).map((text) => Number(text.split(' ')[1])).sort();
  assert.deepEqual(statuses, [200, 503]);
  assert.equal((await post(server, photo)).status, 200);
});

test('an orientation-6 1920x1080 JPEG gives a thumbnail 320 wide, equal to imread at a half and resize', async () => {
  const file = path.join(work, 'turned.jpg');
  fs.writeFileSync(file, withOrientation(jpeg([1920, 1080]), 6));
  const { status, body } = await post(address(servers.example), fs.readFileSync(file));
  assert.equal(status, 200);
  // Displayed 1080 wide: a half-size decode still leaves 540 pixels.
  const decoded = cv.imread(file, IMREAD_REDUCED_COLOR_2);
  assert.deepEqual([decoded.cols, decoded.rows], [540, 960]);
  const expected = await require('../lib/binding').loadPromises(require('./addon-path').ADDON)
    .imencode('.jpg', cv.resize(decoded, { width: 320, height: 569 }, INTER_AREA), [IMWRITE_JPEG_QUALITY, 85]);
  assert.ok(expected.equals(body));
});
