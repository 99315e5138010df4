'use strict';
// examples/thumbnails.js on a small folder with a corrupt, a zero-byte and a text file.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { velmora: cv } = require('./helpers');
const { picture } = require('../bench/images');
const { main } = require('../examples/thumbnails');

const EXAMPLE = path.join(__dirname, '..', 'examples', 'thumbnails.js');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-thumbnails-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

const folder = path.join(work, 'photos');
fs.mkdirSync(path.join(folder, 'a folder'), { recursive: true });
cv.imwrite(path.join(folder, 'wide.jpg'), picture([1920, 1080]));
cv.imwrite(path.join(folder, 'plain.png'), picture([640, 480]));
cv.imwrite(path.join(folder, 'tiny.bmp'), cv.resize(picture([640, 480]), { width: 100, height: 50 }));
const png = fs.readFileSync(path.join(folder, 'plain.png'));
fs.writeFileSync(path.join(folder, 'corrupt.png'), Buffer.concat([png.subarray(0, 60), Buffer.alloc(400, 0x55)]));
fs.writeFileSync(path.join(folder, 'empty.jpg'), '');
fs.writeFileSync(path.join(folder, 'notes.txt'), 'not a picture\n');
const FAILED = ['corrupt.png', 'empty.jpg', 'notes.txt'];

test('plain lines off a terminal: each file, the bad ones skipped, and the summary by kind', () => {
  const out = path.join(work, 'plain');
  const run = spawnSync(process.execPath, [EXAMPLE, folder, out, '--concurrency', '2'], { encoding: 'utf8', env: { ...process.env, OPENCV_LOG_LEVEL: 'ERROR' } });
  assert.equal(run.status, 1, run.stderr);
  const lines = run.stdout.trim().split('\n');
  assert.deepEqual(lines.filter((line) => line.startsWith('ok ')).sort(), ['ok plain.png -> plain.jpg 320x240', 'ok tiny.bmp -> tiny.jpg 100x50', 'ok wide.jpg -> wide.jpg 320x180']);
  for (const name of FAILED) assert.ok(lines.includes(`failed ${name}: not-an-image (无法读取图像: ${path.join(folder, name)})`), run.stdout);
  assert.match(lines.at(-1), /^done 3, failed 3 \(not-an-image 3\), \d+\.\d\d s$/);
  assert.deepEqual(fs.readdirSync(out).sort(), ['plain.jpg', 'tiny.jpg', 'wide.jpg']);
  const wide = cv.imread(path.join(out, 'wide.jpg'));
  assert.deepEqual([wide.cols, wide.rows], [320, 180]);
});

test('on a terminal: one progress line redrawn, failures on lines of their own, then the summary', async () => {
  let text = '';
  const terminal = { isTTY: true, write: (chunk) => { text += chunk; } };
  const ok = await main([folder, path.join(work, 'tty'), '--width', '64', '--concurrency', '8'], terminal);
  assert.equal(ok, false);
  const shown = text.split('\r\x1b[K').filter(Boolean);
  assert.deepEqual(shown.filter((part) => /^\d+\/6 /.test(part)).length, 6);
  assert.equal(shown.filter((part) => part.startsWith('failed ')).length, 3);
  assert.match(shown.at(-1), /^done 3, failed 3 \(not-an-image 3\), /);
  assert.equal(cv.imread(path.join(work, 'tty', 'tiny.jpg')).cols, 64);
});

test('a wrong command line says how to call it', () => {
  for (const args of [[folder], [folder, work, '--width', '0'], [folder, work, '--concurrency', 'many']]) {
    const run = spawnSync(process.execPath, [EXAMPLE, ...args], { encoding: 'utf8' });
    assert.equal(run.status, 2);
    // (A line of the loader's may come first, where it falls back to the prebuilt addon.)
    assert.match(run.stderr, /^usage: thumbnails\.js <folder> <out>/m);
  }
});
