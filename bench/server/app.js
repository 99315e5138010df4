'use strict';
// The upload server the server benchmark drives: POST /thumbnail with a JPEG answers with
// a JPEG 320 pixels wide. `node app.js <variant>` with variant
//   sync      Velmora's synchronous functions, through temporary files (the exports have
//             no in-memory decoding): it blocks the event loop for each image;
//   promises  velmora/promises: imdecode, resize and imencode on libuv's pool, every
//             upload read as it arrives;
//   admitted  the same, reading at most libuv's pool size + 2 uploads at once, the others
//             paused with their bytes left in the socket: the README's earlier server,
//             whose slot was given back only when an upload ended;
//   example   examples/server.js, the documented server (with the encoder's default quality,
//             as here);
//   sharp     sharp doing the same job;
//   http      no image work at all: each upload received and answered with a constant,
//             the floor of Node's HTTP handling here.
// The Velmora variants decode with the library's reduced-size JPEG reads (libjpeg's own
// scaling, the work sharp's shrink-on-load does): the largest reduction that leaves the
// image at least 320 pixels wide. The server watches its own event loop and resident
// memory: POST /reset starts a window, GET /stats ends it with the delay's p50, p99 and
// max in milliseconds and the largest resident size seen in it, in MB.
// It prints its port once it listens.

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { monitorEventLoopDelay } = require('node:perf_hooks');
const { loadExports, loadPromises } = require('../../lib/binding');
const { ADDON } = require('../../test/addon-path');

const WIDTH = 320;
const IMREAD_REDUCED_COLOR = { 1: 1, 2: 17, 4: 33, 8: 65 };
const INTER_AREA = 3;
const AT_ONCE = (Number(process.env.UV_THREADPOOL_SIZE) || 4) + 2;

// Width and height from a JPEG's start-of-frame marker.
function jpegSize(bytes) {
  for (let i = 2; i + 9 < bytes.length;) {
    if (bytes[i] !== 0xff) return null;
    const marker = bytes[i + 1];
    if (marker >= 0xc0 && marker <= 0xc3) return { width: bytes.readUInt16BE(i + 7), height: bytes.readUInt16BE(i + 5) };
    i += 2 + bytes.readUInt16BE(i + 2);
  }
  return null;
}

// The reduced read for a picture `width` wide, and the size to resize what it gives to.
function plan({ width, height }) {
  const factor = [8, 4, 2, 1].find((candidate) => Math.floor(width / candidate) >= WIDTH) ?? 1;
  const size = { width: WIDTH, height: Math.max(1, Math.round((height * WIDTH) / width)) };
  return { flags: IMREAD_REDUCED_COLOR[factor], size };
}

function promiseThumbnail() {
  const cv = loadPromises(ADDON);
  return async (chunks) => {
    const { flags, size } = plan(jpegSize(chunks[0]));
    const image = await cv.imdecode(chunks, flags);
    const small = image.cols === size.width ? image : await cv.resize(image, size, INTER_AREA);
    return cv.imencode('.jpg', small);
  };
}

function syncThumbnail() {
  const cv = loadExports(ADDON);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-server-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  let counter = 0;
  return async (chunks) => {
    const upload = Buffer.concat(chunks);
    const id = counter++;
    const input = path.join(dir, `${id}-in.jpg`);
    const output = path.join(dir, `${id}-out.jpg`);
    fs.writeFileSync(input, upload);
    const { flags, size } = plan(jpegSize(upload));
    const image = cv.imread(input, flags);
    const small = image.cols === size.width ? image : cv.resize(image, size, INTER_AREA);
    cv.imwrite(output, small);
    const answer = fs.readFileSync(output);
    fs.rmSync(input);
    fs.rmSync(output);
    return answer;
  };
}

function makeHandler(variant) {
  if (variant === 'sharp') {
    const sharp = require('sharp');
    sharp.cache(false);
    return (chunks) => sharp(Buffer.concat(chunks)).resize(WIDTH).jpeg({ quality: 95, chromaSubsampling: '4:2:0' }).toBuffer();
  }
  if (variant === 'http') {
    const answer = Buffer.from([0xff, 0xd8, 0xff, 0xd9]);
    return async () => answer;
  }
  return variant === 'sync' ? syncThumbnail() : promiseThumbnail();
}

function main() {
  const variant = process.argv[2];
  const handle = variant === 'example' ? null : makeHandler(variant);
  const example = variant === 'example' ? require('../../examples/server').createHandler({ quality: 95, log: () => {} }) : null;
  const delay = monitorEventLoopDelay({ resolution: 1 });
  delay.enable();
  let peak = 0;
  setInterval(() => {
    peak = Math.max(peak, process.memoryUsage.rss());
  }, 20).unref();
  const admitting = variant === 'admitted';
  let running = 0;
  const waiting = [];
  const serve = (request, response) => {
    running++;
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      Promise.resolve()
        .then(() => handle(chunks))
        .then((answer) => response.writeHead(200, { 'content-type': 'image/jpeg' }).end(answer))
        .catch((error) => response.writeHead(500).end(String(error?.message)))
        .finally(() => {
          running--;
          if (waiting.length > 0) serve(...waiting.shift());
        });
    });
    request.resume();
  };
  const server = http.createServer((request, response) => {
    if (request.method === 'POST' && request.url === '/reset') {
      delay.reset();
      peak = process.memoryUsage.rss();
      return request.resume().on('end', () => response.end('{}'));
    }
    if (request.method === 'GET' && request.url === '/stats') {
      const ms = (ns) => ns / 1e6;
      const rss = Math.max(peak, process.memoryUsage.rss()) / 1048576;
      return response.end(JSON.stringify({ p50: ms(delay.percentile(50)), p99: ms(delay.percentile(99)), max: ms(delay.max), rss }));
    }
    if (example) return example(request, response);
    if (!admitting || running < AT_ONCE) return serve(request, response);
    request.pause();
    waiting.push([request, response]);
  });
  server.listen(0, '127.0.0.1', () => process.stdout.write(`${server.address().port}\n`));
}

main();
