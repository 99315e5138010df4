'use strict';
// An upload server: POST an image, get back a JPEG thumbnail 320 pixels wide.
//   node examples/server.js        (PORT=8080 by default)
//   curl --data-binary @photo.jpg http://127.0.0.1:8080/ -o thumbnail.jpg
// It reads at most libuv's pool size + 2 uploads at once and leaves the others paused,
// their bytes in the socket; a slot is given back however a request ends. Uploads past
// MAX_BYTES are answered 413 unread, empty or undecodable ones 400; the library's own
// messages go to the log, never to the client.

const http = require('node:http');
const { chain, imdecode, resize, imencode, move } = require('velmora/promises');
const { kindOf } = require('velmora/errors');
const { IMREAD_COLOR, INTER_AREA, IMWRITE_JPEG_QUALITY } = require('velmora/constants');

const DEFAULTS = {
  width: 320, // the thumbnails' width; smaller images keep theirs
  maxBytes: 20 * 1024 * 1024, // a larger upload is answered 413
  atOnce: (Number(process.env.UV_THREADPOOL_SIZE) || 4) + 2, // libuv's pool, and two ready
  quality: 85,
};
const HEADER_BYTES = 256 * 1024; // where a JPEG's EXIF and frame header are looked for

// A JPEG's stored size and EXIF orientation (1 to 8), from its markers: the start of frame
// gives the size, the APP1 "Exif" segment's first directory the orientation (tag 0x0112).
// null when the bytes are no JPEG or its frame header lies beyond them.
function jpegHeader(bytes) {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let orientation = 1;
  for (let i = 2; i + 4 <= bytes.length && bytes[i] === 0xff;) {
    const marker = bytes[i + 1];
    const length = bytes.readUInt16BE(i + 2);
    if (marker === 0xe1 && i + 4 + length - 2 <= bytes.length) orientation = exifOrientation(bytes.subarray(i + 4, i + 2 + length)) ?? orientation;
    const frame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (frame && i + 9 <= bytes.length) return { width: bytes.readUInt16BE(i + 7), height: bytes.readUInt16BE(i + 5), orientation };
    i += 2 + length;
  }
  return null;
}

function exifOrientation(segment) {
  if (segment.length < 14 || segment.toString('latin1', 0, 6) !== 'Exif\0\0') return null;
  const tiff = segment.subarray(6);
  const little = tiff.toString('latin1', 0, 2) === 'II';
  const u16 = (at) => (little ? tiff.readUInt16LE(at) : tiff.readUInt16BE(at));
  const u32 = (at) => (little ? tiff.readUInt32LE(at) : tiff.readUInt32BE(at));
  const directory = u32(4);
  if (directory + 2 > tiff.length) return null;
  for (let n = u16(directory), at = directory + 2; n > 0 && at + 12 <= tiff.length; n--, at += 12) {
    if (u16(at) === 0x0112) return u16(at + 8);
  }
  return null;
}

// A JPEG upload's size as displayed (orientations 5 to 8 turn the picture a quarter, so
// its stored height is the displayed width), from the first HEADER_BYTES; null for
// anything else.
function displayedSize(chunks) {
  let header = jpegHeader(chunks[0]);
  if (!header && chunks.length > 1 && chunks[0].length < HEADER_BYTES) {
    // A header past the first chunk (a large EXIF block): look in the first HEADER_BYTES.
    const head = [];
    for (let size = 0, i = 0; i < chunks.length && size < HEADER_BYTES; size += chunks[i++].length) head.push(chunks[i]);
    header = jpegHeader(Buffer.concat(head).subarray(0, HEADER_BYTES));
  }
  if (!header) return null;
  return header.orientation >= 5 ? { width: header.height, height: header.width } : { width: header.width, height: header.height };
}

const scaled = ({ width, height }, to) => ({ width: to, height: Math.max(1, Math.round((height * to) / width)) });

// The image work, in one place. A JPEG, whose size its header gives, is one chain on the
// pool: decoded at the largest reduction that still covers the thumbnail, resized and
// encoded, the decoded frame never a JavaScript Buffer. Anything else is decoded first,
// since only then is its size known, and each frame is moved into the next call, which
// takes its memory over rather than copying it.
async function thumbnail(chunks, { width, quality }) {
  const params = [IMWRITE_JPEG_QUALITY, quality];
  const shown = displayedSize(chunks);
  if (shown && shown.width <= width) return chain(chunks).imdecode(IMREAD_COLOR).imencode('.jpg', params);
  if (shown) return chain(chunks).imdecode(IMREAD_COLOR, { shrinkOnLoad: true }).resize(scaled(shown, width), INTER_AREA).imencode('.jpg', params);
  const image = await imdecode(chunks);
  if (image.cols <= width) return imencode('.jpg', move(image), params);
  const size = scaled({ width: image.cols, height: image.rows }, width);
  return imencode('.jpg', move(await resize(move(image), size, INTER_AREA)), params);
}

// The request handler; createServer puts it behind an HTTP server.
function createHandler(options = {}) {
  const settings = { ...DEFAULTS, ...options };
  const log = settings.log ?? ((line) => console.error(line));
  let running = 0;
  const waiting = [];

  const answer = (response, status, text, headers = {}) => {
    if (!response.headersSent && !response.destroyed) response.writeHead(status, { 'content-type': 'text/plain', ...headers }).end(`${text}\n`);
  };

  const admitNext = () => {
    while (running < settings.atOnce && waiting.length > 0) {
      const [request, response] = waiting.shift();
      if (!request.destroyed) serve(request, response);
    }
  };

  function serve(request, response) {
    running++;
    let job = null;
    let released = false;
    const release = () => {
      if (released) return;
      released = true;
      running--;
      admitNext();
    };
    // However the request ends (answered, aborted, a socket error or close), the slot is
    // given back, once: at once when no image work started, when the work ends otherwise.
    const ended = () => (job ? job.finally(release) : release());
    response.once('close', ended);
    request.on('error', ended);

    const declared = Number(request.headers['content-length']);
    if (declared > settings.maxBytes) return refuse(request, response);
    const chunks = [];
    let received = 0;
    request.on('data', (chunk) => {
      received += chunk.length;
      if (received > settings.maxBytes) return refuse(request, response);
      chunks.push(chunk);
    });
    request.on('end', () => {
      if (received > settings.maxBytes || response.destroyed) return;
      if (received === 0) return answer(response, 400, 'empty upload');
      job = thumbnail(chunks, settings)
        .then((jpeg) => {
          if (!response.destroyed) response.writeHead(200, { 'content-type': 'image/jpeg' }).end(jpeg);
        })
        .catch((error) => {
          const unreadable = kindOf(error) === 'not-an-image';
          log(`thumbnail failed: ${error.message}`);
          answer(response, unreadable ? 400 : 500, unreadable ? 'not an image this server can read' : 'the thumbnail could not be made');
        })
        .finally(release);
    });
    request.resume();
  }

  // Past the limit: answer, stop reading, and close the connection once the answer is out.
  function refuse(request, response) {
    request.pause();
    request.removeAllListeners('data');
    response.once('finish', () => request.socket?.destroySoon());
    answer(response, 413, `uploads are limited to ${settings.maxBytes} bytes`, { connection: 'close' });
  }

  return (request, response) => {
    if (request.method !== 'POST') {
      request.resume();
      return answer(response, 405, 'POST an image');
    }
    if (running < settings.atOnce) return serve(request, response);
    request.pause();
    waiting.push([request, response]);
  };
}

function createServer(options) {
  return http.createServer(createHandler(options));
}

module.exports = { createServer, createHandler, thumbnail, displayedSize, jpegHeader };

if (require.main === module) {
  const server = createServer();
  server.listen(Number(process.env.PORT ?? 8080), () => console.log(`listening on http://127.0.0.1:${server.address().port}`));
}
