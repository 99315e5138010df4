'use strict';
// An upload server: POST an image, get back a JPEG thumbnail 320 pixels wide.
//   node examples/server.js        (PORT=8080 by default; where velmora is installed,
//                                   node node_modules/velmora/examples/server.js)
//   curl --data-binary @photo.jpg http://127.0.0.1:8080/ -o thumbnail.jpg
// What a client has not sent yet costs the others nothing: a job (a place on libuv's
// pool) is taken only once an upload is complete, bodies that stall are answered 408, and
// each bound below answers for itself when it is reached. docs/SERVERS.md says why each is
// what it is.

const http = require('node:http');
const { chain, imdecode, metadata } = require('velmora/promises');
const { kindOf } = require('velmora/errors');
const { IMREAD_COLOR, INTER_AREA, IMWRITE_JPEG_QUALITY } = require('velmora/constants');

const POOL = Number(process.env.UV_THREADPOOL_SIZE) || 4; // libuv reads it once, as it starts

const DEFAULTS = {
  width: 320, // the thumbnails' width; narrower images keep theirs
  quality: 85, // the thumbnails' JPEG quality
  maxBytes: 20 * 1024 * 1024, // a longer body is answered 413
  maxPixels: 268402689, // the decoders' default bound: a header declaring more is answered 413
  jobs: POOL + 2, // thumbnails in the making: one per pool thread, and two ready to start
  waiting: 64, // complete uploads waiting for a job; one more is answered 503
  receiving: 128, // bodies arriving at once; one more is answered 503
  idleMs: 10000, // a body that sends nothing for so long is answered 408
  headersTimeout: 10000, // Node's: a request's head that takes longer is answered 408
  requestTimeout: 120000, // Node's: a whole request that takes longer is answered 408
  log: (line) => console.error(line),
};

// The image work: one chain on the pool, the decoded frame never a JavaScript Buffer. The
// header's rows and cols are the picture as the decode gives it (EXIF orientation
// applied), so the thumbnail's height follows from them, and shrink-on-load decodes a
// JPEG at the largest reduction (1/2, 1/4, 1/8) that still covers the thumbnail.
function thumbnail(chunks, { rows, cols }, { width, quality, maxPixels }) {
  const to = Math.min(width, cols);
  const size = { width: to, height: Math.max(1, Math.round((rows * to) / cols)) };
  return chain(chunks)
    .imdecode(IMREAD_COLOR, { shrinkOnLoad: true, limitInputPixels: maxPixels })
    .resize(size, INTER_AREA)
    .imencode('.jpg', [IMWRITE_JPEG_QUALITY, quality]);
}

// A refusal is an answer and a closed connection: the rest of the body is never read.
function refuse(response, status, text) {
  if (response.headersSent || response.destroyed) return;
  const headers = { 'content-type': 'text/plain', connection: 'close', ...(status === 503 ? { 'retry-after': '1' } : {}) };
  response.writeHead(status, headers).end(`${text}\n`);
}

function createHandler(options = {}) {
  const settings = { ...DEFAULTS, ...options };
  const tooMany = (header) => settings.maxPixels > 0 && header.width * header.height > settings.maxPixels;
  // The answer for a failure; the library's words stay in the log.
  const failure = (error) => {
    settings.log(`thumbnail failed: ${error.message}`);
    const kind = kindOf(error);
    if (kind === 'not-an-image') return [400, 'not an image this server can read'];
    if (kind === 'too-large') return [413, `images are limited to ${settings.maxPixels} pixels`];
    return [500, 'the thumbnail could not be made'];
  };
  let receiving = 0;
  let running = 0;
  const waiting = new Set(); // in the order they came

  // A job: at once while fewer than `jobs` run, else a place in the line, handed the job
  // of one that ends. Resolves false when the line is full or the client has left.
  function takeJob(response) {
    if (running < settings.jobs) {
      running++;
      return Promise.resolve(true);
    }
    if (waiting.size >= settings.waiting) return Promise.resolve(false);
    return new Promise((resolve) => {
      const handOver = () => resolve(true);
      waiting.add(handOver);
      response.once('close', () => waiting.delete(handOver) && resolve(false));
    });
  }
  function releaseJob() {
    const [next] = waiting;
    if (next === undefined) return running--;
    waiting.delete(next);
    next();
  }

  async function serve(response, chunks, known) {
    try {
      const header = known ?? (await metadata(chunks));
      if (header !== null && tooMany(header)) return refuse(response, 413, `images are limited to ${settings.maxPixels} pixels`);
      if (!(await takeJob(response))) return refuse(response, 503, 'too many uploads waiting; try again');
      try {
        // No header: the body ended before its header did, or the header stops short of
        // what the reader needs (a frame and no scan). The decoder's verdict answers: it
        // refuses a frame over the bound before it takes any memory for pixels.
        if (header === null) {
          await imdecode(chunks, IMREAD_COLOR, { limitInputPixels: settings.maxPixels });
          return refuse(response, 400, 'not an image this server can read');
        }
        const jpeg = await thumbnail(chunks, header, settings);
        if (!response.destroyed) response.writeHead(200, { 'content-type': 'image/jpeg' }).end(jpeg);
      } finally {
        releaseJob();
      }
    } catch (error) {
      refuse(response, ...failure(error));
    }
  }

  function receive(request, response) {
    receiving++;
    const chunks = [];
    let size = 0;
    let header; // undefined until it has arrived
    let lookedAt = 0; // the body's size when the header was last looked for
    let open = true;
    const close = () => {
      if (!open) return false;
      open = false;
      receiving--;
      clearTimeout(idle);
      return true;
    };
    const stop = (status, text) => {
      if (!close()) return;
      chunks.length = 0;
      request.removeAllListeners('data'); // what still comes is dropped
      refuse(response, status, text);
    };
    const idle = setTimeout(() => stop(408, `nothing arrived for ${settings.idleMs} ms`), settings.idleMs);
    response.once('close', close); // the answer is out, or the client left

    request.on('data', (chunk) => {
      size += chunk.length;
      if (size > settings.maxBytes) return stop(413, `uploads are limited to ${settings.maxBytes} bytes`);
      chunks.push(chunk);
      idle.refresh();
      // The header, looked for whenever the body has doubled since the last look: a bomb
      // or a file that is no image is refused after its first chunk, and the looks read no
      // more than twice the body in all, however late its header comes.
      if (header !== undefined || size < 2 * lookedAt) return;
      lookedAt = size;
      metadata(chunks).then(
        (found) => {
          if (found === null) return;
          header = found;
          if (tooMany(found)) stop(413, `images are limited to ${settings.maxPixels} pixels`);
        },
        (error) => open && stop(...failure(error)),
      );
    });
    request.on('end', () => {
      if (!close()) return;
      if (size === 0) return refuse(response, 400, 'empty upload');
      serve(response, chunks, header);
    });
  }

  return (request, response) => {
    if (request.method !== 'POST') return refuse(response, 405, 'POST an image');
    if (Number(request.headers['content-length']) > settings.maxBytes) return refuse(response, 413, `uploads are limited to ${settings.maxBytes} bytes`);
    if (receiving >= settings.receiving) return refuse(response, 503, 'too many uploads at once; try again');
    receive(request, response);
  };
}

function createServer(options = {}) {
  const settings = { ...DEFAULTS, ...options };
  // Node checks the two timeouts every connectionsCheckingInterval (30 s unless told).
  const timeouts = { headersTimeout: settings.headersTimeout, requestTimeout: settings.requestTimeout, connectionsCheckingInterval: 1000 };
  return http.createServer(timeouts, createHandler(settings));
}

module.exports = { createServer, createHandler, thumbnail, DEFAULTS };

if (require.main === module) {
  const server = createServer();
  server.listen(Number(process.env.PORT ?? 8080), () => console.log(`listening on http://127.0.0.1:${server.address().port}`));
}
