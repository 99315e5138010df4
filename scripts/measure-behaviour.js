#!/usr/bin/env node
'use strict';
// The figures of docs/BEHAVIOUR.md: small files that show a behaviour (EXIF orientation,
// alpha, 16-bit to JPEG, truncated, corrupt, empty and text files) read by Velmora, by
// Python's cv2 and by sharp, each call in a process of its own so that what the codecs print
// on stderr is caught, with OpenCV's log at its default level and with OPENCV_LOG_LEVEL=OFF;
// then PNG bytes at every compression level against cv2's. Prints Markdown.
//   node scripts/measure-behaviour.js

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { cv2Python } = require('../bench/sides/cv2-python');
const { picture } = require('../bench/images');

const ROOT = path.resolve(__dirname, '..');
const cv = require(ROOT);
const C = require(path.join(ROOT, 'constants'));

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-behaviour-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
const file = (name) => path.join(dir, name);

// A JPEG's bytes with an APP1 EXIF segment saying `orientation`, right after its SOI.
function withOrientation(bytes, orientation) {
  const tiff = Buffer.alloc(26);
  tiff.write('MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01', 0, 'latin1');
  tiff.writeUInt16BE(orientation, 18);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const header = Buffer.from([0xff, 0xe1, 0, 0]);
  header.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([bytes.subarray(0, 2), header, body, bytes.subarray(2)]);
}

function makeFiles() {
  const photo = cv.resize(picture([640, 480]), { width: 64, height: 32 });
  cv.imwrite(file('plain.jpg'), photo);
  fs.writeFileSync(file('orientation-6.jpg'), withOrientation(fs.readFileSync(file('plain.jpg')), 6));
  // A transparent pixel that is red underneath, beside opaque blue.
  const bgra = Buffer.alloc(4 * 2 * 4);
  for (let i = 0; i < 8; i++) bgra.set(i === 0 ? [0, 0, 255, 0] : [255, 0, 0, 255], i * 4);
  cv.imwrite(file('alpha.png'), { rows: 2, cols: 4, type: C.CV_8UC4, data: bgra });
  const deep = new Uint16Array(4 * 4).fill(1000);
  deep[1] = 60000;
  cv.imwrite(file('16-bit.png'), { rows: 4, cols: 4, type: C.CV_16UC1, data: deep });
  cv.imwrite(file('big.jpg'), picture([640, 480]));
  cv.imwrite(file('big.png'), picture([640, 480]));
  const big = fs.readFileSync(file('big.jpg'));
  fs.writeFileSync(file('truncated.jpg'), big.subarray(0, Math.floor(big.length * 0.6)));
  const png = fs.readFileSync(file('big.png'));
  const corrupt = Buffer.from(png);
  corrupt.fill(0x55, 200, 2000);
  fs.writeFileSync(file('corrupt.png'), corrupt);
  fs.writeFileSync(file('empty.jpg'), '');
  fs.writeFileSync(file('text.jpg'), 'not a picture\n');
}

// [label, file, read flag name, pixel [row, col] to show, write the result as JPEG first?]
const CASES = [
  ['EXIF orientation 6, stored 64x32, IMREAD_COLOR', 'orientation-6.jpg', 'IMREAD_COLOR'],
  ['the same, IMREAD_UNCHANGED', 'orientation-6.jpg', 'IMREAD_UNCHANGED'],
  ['alpha: pixel (0,0) transparent red, IMREAD_COLOR', 'alpha.png', 'IMREAD_COLOR', [0, 0]],
  ['the same, IMREAD_UNCHANGED', 'alpha.png', 'IMREAD_UNCHANGED', [0, 0]],
  ['16-bit grey (1000, 60000) written to .jpg, read back', '16-bit.png', 'IMREAD_UNCHANGED', [0, 0], true],
  ['JPEG cut at 60 % of its bytes; pixel (479,0)', 'truncated.jpg', 'IMREAD_COLOR', [479, 0]],
  ['PNG with 1800 bytes overwritten', 'corrupt.png', 'IMREAD_COLOR'],
  ['zero-byte file', 'empty.jpg', 'IMREAD_COLOR'],
  ['text file', 'text.jpg', 'IMREAD_COLOR'],
  ['no such file', 'missing.jpg', 'IMREAD_COLOR'],
];

function velmoraSide([, name, flag, pixel, rewrite], env) {
  const script = `
    const cv = require(${JSON.stringify(ROOT)});
    const C = require(${JSON.stringify(path.join(ROOT, 'constants'))});
    const { kindOf } = require(${JSON.stringify(path.join(ROOT, 'errors'))});
    const pixel = ${JSON.stringify(pixel ?? null)};
    try {
      let m = cv.imread(${JSON.stringify(file(name))}, C.${flag});
      let note = '';
      if (${Boolean(rewrite)}) { note = 'imwrite ' + cv.imwrite(${JSON.stringify(file('v-16.jpg'))}, m) + ', '; m = cv.imread(${JSON.stringify(file('v-16.jpg'))}, C.IMREAD_UNCHANGED); }
      const at = pixel && m.data.subarray(pixel[0] * m.step + pixel[1] * m.elemSize, pixel[0] * m.step + (pixel[1] + 1) * m.elemSize);
      console.log(note + m.cols + 'x' + m.rows + ', ' + m.channels + ' ch' + (at ? ', BGR(A) ' + [...at].join(' ') : ''));
    } catch (error) { console.log('throws (' + kindOf(error) + ') "' + error.message.replace(${JSON.stringify(dir)}, '…') + '"'); }`;
  return spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', env: { ...process.env, ...env } });
}

function cv2Side([, name, flag, pixel, rewrite], python) {
  const script = `
import cv2
m = cv2.imread(${JSON.stringify(file(name))}, cv2.${flag})
note = ''
if m is not None and ${rewrite ? 'True' : 'False'}:
    note = 'imwrite %s, ' % cv2.imwrite(${JSON.stringify(file('p-16.jpg'))}, m)
    m = cv2.imread(${JSON.stringify(file('p-16.jpg'))}, cv2.IMREAD_UNCHANGED)
if m is None:
    print('None')
else:
    ch = 1 if m.ndim == 2 else m.shape[2]
    px = ${pixel ? `m[${pixel[0]}, ${pixel[1]}]` : 'None'}
    print(note + '%dx%d, %d ch' % (m.shape[1], m.shape[0], ch) + ('' if px is None else ', BGR(A) ' + ' '.join(str(v) for v in (px.flatten() if hasattr(px, 'flatten') else [px]))))`;
  return spawnSync(python, ['-c', script], { encoding: 'utf8', env: { ...process.env, OPENCV_LOG_LEVEL: 'ERROR' } });
}

async function sharpSide([, name, , pixel, rewrite]) {
  const sharp = require('sharp');
  try {
    let input = file(name);
    let note = '';
    if (rewrite) {
      await sharp(input).jpeg().toFile(file('s-16.jpg'));
      input = file('s-16.jpg');
      note = 'written, ';
    }
    const wide = (await sharp(input).metadata()).depth === 'ushort';
    const { data, info } = await sharp(input).raw(wide ? { depth: 'ushort' } : {}).toBuffer({ resolveWithObject: true });
    const values = wide ? new Uint16Array(data.buffer, data.byteOffset, data.length / 2) : data;
    const at = pixel && values.subarray((pixel[0] * info.width + pixel[1]) * info.channels, (pixel[0] * info.width + pixel[1] + 1) * info.channels);
    return `${note}${info.width}x${info.height}, ${info.channels} ch${at ? `, RGB(A) ${[...at].join(' ')}` : ''}`;
  } catch (error) {
    return `throws "${error.message.split('\n')[0].replace(dir, '…')}"`;
  }
}

const firstLine = (text) => text.trim().split('\n').filter(Boolean).map((line) => line.replace(/\[ ?(WARN|ERROR|INFO):[^\]]*\]/, '[$1]').replace(dir, '…'))[0] ?? '';
const cell = (text) => (text ? `\`${text.replace(/\|/g, '\\|')}\`` : '');

async function main() {
  makeFiles();
  const python = cv2Python();
  const cv2Version = python ? spawnSync(python, ['-c', 'import cv2; print(cv2.__version__)'], { encoding: 'utf8' }).stdout.trim() : null;
  console.log(`Velmora on OpenCV ${cv.version.major}.${cv.version.minor}.${cv.version.revision}, ${cv2Version ? `cv2 ${cv2Version}` : 'no cv2'}, sharp ${require('sharp').versions.sharp}\n`);
  console.log('| file | Velmora | cv2 | sharp | Velmora\'s stderr | with OPENCV_LOG_LEVEL=OFF |');
  console.log('|---|---|---|---|---|---|');
  for (const row of CASES) {
    const velmora = velmoraSide(row, {});
    const quiet = velmoraSide(row, { OPENCV_LOG_LEVEL: 'OFF' });
    const cv2 = python ? cv2Side(row, python).stdout.trim() : '';
    console.log(`| ${row[0]} | ${velmora.stdout.trim()} | ${cv2} | ${await sharpSide(row)} | ${cell(firstLine(velmora.stderr))} | ${cell(firstLine(quiet.stderr))} |`);
  }
  if (!python) return;
  // PNG bytes at each compression level, Velmora against cv2, and whether the pixels agree.
  const image = picture([640, 480]);
  const rows = [];
  for (const level of [null, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9]) {
    const ours = file(`v-${level}.png`);
    const theirs = file(`p-${level}.png`);
    const encoded = await require('../promises').imencode('.png', image, level === null ? [] : [C.IMWRITE_PNG_COMPRESSION, level]);
    fs.writeFileSync(ours, encoded);
    const script = `import cv2, numpy as np\ny, x = np.mgrid[0:480, 0:640]\nimg = np.stack([(x + 2 * y + 40 * c + ((x * y) >> 6)) & 255 for c in range(3)], axis=-1).astype(np.uint8)\ncv2.imwrite(${JSON.stringify(theirs)}, img, ${level === null ? '[]' : `[cv2.IMWRITE_PNG_COMPRESSION, ${level}]`})`;
    spawnSync(python, ['-c', script]);
    const same = fs.readFileSync(ours).equals(fs.readFileSync(theirs));
    const pixels = cv.imread(ours).data.equals(cv.imread(theirs).data);
    rows.push(`| ${level ?? 'not given (1, Z_RLE)'} | ${encoded.length} | ${fs.statSync(theirs).size} | ${same ? 'yes' : 'no'} | ${pixels ? 'yes' : 'no'} |`);
  }
  // Which zlib the system's libpng calls in this process: Node exports its own.
  const bindings = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(ROOT)})`], { encoding: 'utf8', maxBuffer: 1 << 30, env: { ...process.env, LD_DEBUG: 'bindings' } }).stderr;
  const to = /binding file \S*libpng\S* \[0\] to (\S+) \[0\]: normal symbol `deflate'/.exec(bindings)?.[1];
  const bound = !to ? 'not seen (a zlib of its own)' : fs.realpathSync(to) === fs.realpathSync(process.execPath) ? 'the node executable' : path.basename(to);
  const pythonZlib = spawnSync(python, ['-c', 'import zlib; print(zlib.ZLIB_RUNTIME_VERSION)'], { encoding: 'utf8' }).stdout.trim();
  console.log(`\nlibpng's deflate in Node is bound to: ${bound}; Node's zlib ${process.versions.zlib}, Python's ${pythonZlib}`);
  console.log('\nPNG of the 640x480 benchmark picture, `IMWRITE_PNG_COMPRESSION` not given, then 0 to 9:\n');
  console.log('| level | Velmora bytes | cv2 bytes | same bytes | same pixels |');
  console.log('|--:|--:|--:|---|---|');
  for (const row of rows) console.log(row);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
