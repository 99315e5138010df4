'use strict';
// examples/thumbnails.js on folders that try to make it destroy or skip: its own output
// folder as input, two inputs for one thumbnail, files already there, nested folders, a
// link loop, corrupt, empty and text files, and a PNG the image library warns about.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { velmora: cv, ADDON, NO_LINKS } = require('./helpers');
const { picture } = require('../bench/images');
const { IMREAD_REDUCED_COLOR_4, INTER_AREA, IMWRITE_JPEG_QUALITY } = require('../constants');

const EXAMPLE = path.join(__dirname, '..', 'examples', 'thumbnails.js');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-thumbnails-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

const folder = path.join(work, 'photos');
fs.mkdirSync(path.join(folder, 'nested', 'deeper'), { recursive: true });
cv.imwrite(path.join(folder, 'wide.jpg'), picture([1920, 1080]));
cv.imwrite(path.join(folder, 'plain.png'), picture([640, 480]));
cv.imwrite(path.join(folder, 'tiny.bmp'), cv.resize(picture([640, 480]), { width: 100, height: 50 }));
cv.imwrite(path.join(folder, 'nested', 'deeper', 'inner.jpg'), picture([640, 480]));
cv.imwrite(path.join(folder, 'clash.png'), picture([640, 480]));
fs.copyFileSync(path.join(folder, 'wide.jpg'), path.join(folder, 'clash.jpg'));
const png = fs.readFileSync(path.join(folder, 'plain.png'));
fs.writeFileSync(path.join(folder, 'corrupt.png'), Buffer.concat([png.subarray(0, 60), Buffer.alloc(400, 0x55)]));
fs.writeFileSync(path.join(folder, 'empty.jpg'), '');
fs.writeFileSync(path.join(folder, 'notes.txt'), 'not a picture\n');
if (!NO_LINKS) fs.symlinkSync('..', path.join(folder, 'nested', 'loop'));
const MADE = ['nested/deeper/inner.jpg', 'plain.jpg', 'tiny.jpg', 'wide.jpg'];

// A PNG whose text chunk has a bad checksum: libpng writes a warning to stderr.
function warningPng() {
  const text = Buffer.from('Comment\0hello');
  const chunk = Buffer.alloc(12 + text.length);
  chunk.writeUInt32BE(text.length, 0);
  chunk.write('tEXt', 4, 'latin1');
  text.copy(chunk, 8);
  chunk.writeUInt32BE(0xdeadbeef, 8 + text.length);
  return Buffer.concat([png.subarray(0, 33), chunk, png.subarray(33)]);
}

function batch(args, options = {}) {
  return spawnSync(process.execPath, [EXAMPLE, ...args], { encoding: 'utf8', env: { ...process.env, OPENCV_LOG_LEVEL: 'ERROR' }, ...options });
}

// Every name under `dir` ('a/b' for nested ones), links not followed; and the files' bytes.
function listing(dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const name = prefix + entry.name;
    return entry.isDirectory() ? [name, ...listing(path.join(dir, entry.name), `${name}/`)] : [name];
  }).sort();
}
const contents = (dir) => Object.fromEntries(listing(dir).filter((name) => fs.lstatSync(path.join(dir, name)).isFile()).map((name) => [name, fs.readFileSync(path.join(dir, name))]));

// The thumbnail the batch must make: the reduced decode the chain picks, INTER_AREA, the encoder.
async function expected(file, flags, size) {
  const { imencode } = require('../lib/binding').loadPromises(ADDON);
  return imencode('.jpg', cv.resize(cv.imread(file, flags), size, INTER_AREA), [IMWRITE_JPEG_QUALITY, 85]);
}

test('off a terminal: nested folders mirrored, each file on a line, what is not made said and why, exit 1', async () => {
  const out = path.join(work, 'plain');
  const run = batch([folder, out, '--concurrency', '2']);
  assert.equal(run.status, 1, run.stderr);
  const lines = run.stdout.trim().split('\n');
  assert.deepEqual(lines.filter((line) => line.startsWith('ok ')).sort(), [
    `ok ${path.join('nested', 'deeper', 'inner.jpg')} -> ${path.join('nested', 'deeper', 'inner.jpg')} 320x240`,
    'ok plain.png -> plain.jpg 320x240',
    'ok tiny.bmp -> tiny.jpg 100x50',
    'ok wide.jpg -> wide.jpg 320x180',
  ]);
  if (!NO_LINKS) assert.ok(lines.includes(`skipped ${path.join('nested', 'loop')}${path.sep}: . again, through a link`), run.stdout);
  const failed = Object.fromEntries(lines.filter((line) => line.startsWith('failed ')).map((line) => /^failed (\S+): ([\w-]+) /.exec(line).slice(1)));
  assert.deepEqual(failed, { 'clash.jpg': 'collision', 'clash.png': 'collision', 'corrupt.png': 'not-an-image', 'empty.jpg': 'not-an-image', 'notes.txt': 'not-an-image' });
  assert.match(lines.at(-1), /^done 4, failed 5 \(collision 2, not-an-image 3\), \d+\.\d\d s$/);
  assert.deepEqual(listing(out), ['nested', 'nested/deeper', ...MADE].sort());
  // 1920x1080 to 320x180: decoded at a quarter, as cv2.imread(file, IMREAD_REDUCED_COLOR_4) does.
  assert.ok(fs.readFileSync(path.join(out, 'wide.jpg')).equals(await expected(path.join(folder, 'wide.jpg'), IMREAD_REDUCED_COLOR_4, { width: 320, height: 180 })));
});

test('files already there are never replaced unless --overwrite, and inputs never', { skip: NO_LINKS }, () => {
  const out = path.join(work, 'again');
  assert.equal(batch([folder, out]).status, 1);
  const made = contents(out);
  fs.writeFileSync(path.join(out, 'wide.jpg'), 'a file of the user\'s own');
  const second = batch([folder, out]);
  assert.equal(second.status, 1);
  assert.match(second.stdout, /^done 0, failed 9 \(collision 2, exists 4, not-an-image 3\)/m);
  assert.equal(fs.readFileSync(path.join(out, 'wide.jpg'), 'utf8'), 'a file of the user\'s own');
  // --overwrite replaces them by renaming a new file over each: a file also linked from
  // elsewhere keeps its bytes there.
  fs.rmSync(path.join(out, 'tiny.jpg'));
  fs.writeFileSync(path.join(work, 'linked.jpg'), 'linked from elsewhere');
  fs.linkSync(path.join(work, 'linked.jpg'), path.join(out, 'tiny.jpg'));
  const third = batch([folder, out, '--overwrite']);
  assert.equal(third.status, 1);
  assert.match(third.stdout, /^done 4, failed 5 /m);
  assert.deepEqual(contents(out), made);
  assert.equal(fs.readFileSync(path.join(work, 'linked.jpg'), 'utf8'), 'linked from elsewhere');
  // A thumbnail's place that is an input (here through a link) is refused, --overwrite or not.
  fs.rmSync(path.join(out, 'plain.jpg'));
  fs.symlinkSync(path.join(folder, 'wide.jpg'), path.join(out, 'plain.jpg'));
  const before = fs.readFileSync(path.join(folder, 'wide.jpg'));
  const fourth = batch([folder, out, '--overwrite']);
  assert.match(fourth.stdout, /^failed plain\.png: input \(.*plain\.jpg is an input; it is never replaced\)$/m);
  assert.ok(fs.readFileSync(path.join(folder, 'wide.jpg')).equals(before));
});

test('the output folder as the input folder is refused before anything is read; inside it, it is not walked', { skip: NO_LINKS }, () => {
  const before = contents(folder);
  fs.symlinkSync(folder, path.join(work, 'photos-again'));
  for (const out of [folder, path.join(work, 'photos-again')]) {
    const run = batch([folder, out]);
    assert.equal(run.status, 2);
    assert.match(run.stderr, /the output folder must not be the input folder/);
  }
  assert.deepEqual(contents(folder), before);
  const inside = path.join(work, 'inside');
  fs.cpSync(path.join(folder, 'nested'), inside, { recursive: true, verbatimSymlinks: true });
  fs.rmSync(path.join(inside, 'loop'));
  assert.equal(batch([inside, path.join(inside, 'thumbs')]).status, 0);
  const rerun = batch([inside, path.join(inside, 'thumbs'), '--overwrite']);
  assert.equal(rerun.status, 0, rerun.stdout);
  assert.match(rerun.stdout, /^skipped thumbs\/: the output folder$/m);
  assert.deepEqual(listing(path.join(inside, 'thumbs')), ['deeper', 'deeper/inner.jpg']);
});

test('on a terminal: one progress line, and the library\'s warnings and the failures on lines above it', { skip: (process.platform === 'win32' || !fs.existsSync('/usr/bin/script')) && 'no script(1) for a terminal' }, () => {
  const small = path.join(work, 'terminal');
  fs.mkdirSync(small);
  for (const name of ['wide.jpg', 'plain.png', 'notes.txt']) fs.copyFileSync(path.join(folder, name), path.join(small, name));
  fs.writeFileSync(path.join(small, 'warned.png'), warningPng());
  const command = [process.execPath, EXAMPLE, small, path.join(work, 'terminal-out'), '--width', '64'].map((word) => `'${word}'`).join(' ');
  const terminal = spawnSync('/usr/bin/script', ['-qec', command, '/dev/null'], { encoding: 'utf8', env: { ...process.env, OPENCV_LOG_LEVEL: 'ERROR' } });
  assert.equal(terminal.status, 1, terminal.stdout);
  const shown = terminal.stdout.replace(/\r\n/g, '\n');
  // Every line that is not the progress line starts on a cleared line and ends with one.
  for (const text of ['libpng warning: tEXt: CRC error', 'failed notes.txt: not-an-image']) {
    assert.match(shown, new RegExp(`\\r\\x1b\\[K${text.replace(/[()]/g, '\\$&')}[^\\r\\n]*\\n`), shown);
  }
  assert.ok(shown.includes('\r\x1b[K4/4 (3 done)'), shown);
  assert.match(shown, /done 3, failed 1 \(not-an-image 1\), \d+\.\d\d s\n$/);
});

test('a wrong command line says how to call it', () => {
  for (const args of [[folder], [folder, work, '--width', '0'], [folder, work, '--concurrency', 'many'], [folder, work, '--quality', '101']]) {
    const run = batch(args);
    assert.equal(run.status, 2);
    // (A line of the loader's may come first, where it falls back to the prebuilt addon.)
    assert.match(run.stderr, /^usage: thumbnails\.js <folder> <out>/m);
  }
  // Asked for, the usage is an answer: on standard output, and a success.
  const help = batch(['--help']);
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^usage: thumbnails\.js <folder> <out>/m);
});

test('the README\'s listing is what the batch prints for the folder it describes', () => {
  const text = fs.readFileSync(path.join(__dirname, '..', 'README.md'), 'utf8');
  const section = text.slice(text.indexOf('## A folder batch'));
  const command = /^```sh\nnode node_modules\/velmora\/examples\/thumbnails\.js (.*)\n```$/m.exec(section)[1].split(' ');
  const shown = /^```text\n([\s\S]*?)^```$/m.exec(section)[1].trim().split('\n');
  const dir = path.join(work, 'readme');
  fs.mkdirSync(path.join(dir, 'photos', 'plans'), { recursive: true });
  cv.imwrite(path.join(dir, 'photos', 'beach.jpg'), picture([1920, 1080]));
  cv.imwrite(path.join(dir, 'photos', 'plans', 'plan.png'), picture([640, 480]));
  fs.writeFileSync(path.join(dir, 'photos', 'empty.jpg'), '');
  fs.writeFileSync(path.join(dir, 'photos', 'notes.txt'), 'shopping: bread, milk\n');
  const run = batch(command, { cwd: dir });
  // The README's paths are POSIX ones; the batch prints the system's.
  const printed = run.stdout.trim().split('\n').map((line) => line.split(path.sep).join('/'));
  const timeless = (line) => line.replace(/, \d+\.\d\d s$/, ', T s');
  assert.deepEqual(printed.slice(0, -1).sort(), shown.slice(0, -1).sort());
  assert.equal(timeless(printed.at(-1)), timeless(shown.at(-1)));
});
