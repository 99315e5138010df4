'use strict';
// The servers the server benchmark sets beside the documented ones (the README's block and
// examples/server.js, which it runs as they are): POST a JPEG, get a JPEG thumbnail 320
// pixels wide (or the image's own width) at quality 85, as those make it.
// `node app.js <variant>` with variant
//   sharp     a plain sharp server: every upload read as it arrives, then sharp's
//             rotate (EXIF orientation, as the decoders apply it), resize and JPEG encode;
//   promises  velmora/promises the way a first try would use it: every upload read as it
//             arrives, imdecode, resize and imencode as separate calls, full-size decodes;
//   sync      Velmora's synchronous functions through temporary files (the exports have no
//             in-memory decoding): it blocks the event loop for each image;
//   http      no image work at all: each upload received and answered with a constant,
//             the floor of Node's HTTP handling here.
// It prints "listening on http://127.0.0.1:PORT" once it listens.

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { loadExports, loadPromises } = require('../../lib/binding');
const { ADDON } = require('../../test/addon-path');

const WIDTH = 320;
const QUALITY = 85;
const INTER_AREA = 3;
const IMWRITE_JPEG_QUALITY = 1;

const sizeFor = ({ rows, cols }) => {
  const width = Math.min(WIDTH, cols);
  return { width, height: Math.max(1, Math.round((rows * width) / cols)) };
};

function makeHandler(variant) {
  if (variant === 'sharp') {
    const sharp = require('sharp');
    sharp.cache(false);
    return (body) => sharp(body).rotate().resize(WIDTH, null, { withoutEnlargement: true }).jpeg({ quality: QUALITY }).toBuffer();
  }
  if (variant === 'http') {
    const answer = Buffer.from([0xff, 0xd8, 0xff, 0xd9]);
    return async () => answer;
  }
  if (variant === 'promises') {
    const cv = loadPromises(ADDON);
    return async (body) => {
      const image = await cv.imdecode(body);
      return cv.imencode('.jpg', await cv.resize(image, sizeFor(image), INTER_AREA), [IMWRITE_JPEG_QUALITY, QUALITY]);
    };
  }
  if (variant !== 'sync') throw new Error(`no variant ${variant}`);
  const cv = loadExports(ADDON);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-server-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  let counter = 0;
  return async (body) => {
    const input = path.join(dir, `${counter}-in.jpg`);
    const output = path.join(dir, `${counter++}-out.jpg`);
    fs.writeFileSync(input, body);
    const image = cv.imread(input);
    cv.imwrite(output, cv.resize(image, sizeFor(image), INTER_AREA));
    const answer = fs.readFileSync(output);
    fs.rmSync(input);
    fs.rmSync(output);
    return answer;
  };
}

const handle = makeHandler(process.argv[2]);
const server = http.createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    Promise.resolve()
      .then(() => handle(Buffer.concat(chunks)))
      .then((answer) => response.writeHead(200, { 'content-type': 'image/jpeg' }).end(answer))
      .catch((error) => response.writeHead(500).end(String(error?.message)));
  });
});
server.listen(0, '127.0.0.1', () => console.log(`listening on http://127.0.0.1:${server.address().port}`));
