'use strict';
// On Windows, the formats the library reads or writes only through a file go through a
// scratch folder that the addon makes in the user's own temporary folder (TMP) and removes
// whatever the outcome; the library opens it by a name in the ANSI code page, which the
// folder has even where TMP's own name cannot be written in that page. Each case runs in a
// child whose TMP is a folder of the test's own, watched for every name made there.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ADDON, velmora, formatsScript } = require('./helpers');

const skip = process.platform !== 'win32' && 'Windows only: the other systems keep their scratch files as private-files.test.js shows';

const FORMATS = ['.bmp', '.jpg', '.jp2', '.png', '.tif', '.webp', '.pbm', '.pgm', '.ppm', '.pnm', '.pam', '.sr', '.ras', '.hdr', '.pic', '.pfm'];
if (/OpenEXR:\s+\S/.test(velmora.getBuildInformation())) FORMATS.push('.exr');

// Runs `body` in a child whose temporary folder is `tmp`, with `v`, `p` (the Promise
// functions), `folder` (where files go), `FORMATS`, `imageFor(ext)` and `watched()` (the
// names made in `tmp` so far); gives what it returns.
function withTemporaryFolder(tmp, folder, body) {
  const script = formatsScript({ addon: ADDON, folder, formats: FORMATS, watch: tmp, body });
  const child = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 180000, env: { ...process.env, TMP: tmp, TEMP: tmp } });
  assert.equal(child.error, undefined);
  assert.equal(child.status, 0, child.stderr);
  return JSON.parse(child.stdout.trim().split('\n').pop());
}

function folders(t, ...names) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-windows-'));
  t.after(() => fs.rmSync(base, { recursive: true, force: true }));
  return names.map((name) => {
    const dir = path.join(base, name);
    fs.mkdirSync(dir, { recursive: true });
    return dir;
  });
}

const SCRATCH = /^velmora-[0-9a-f]{32}$/;

test('every format, written, encoded and decoded, sync and Promise: only scratch folders come and go in TMP', { skip }, (t) => {
  // The second TMP's name has letters no ANSI code page holds with the first's.
  for (const [tmp, folder] of [folders(t, 'tmp', 'out'), folders(t, 'Временная 临时', 'Снимки 照片')]) {
    const value = withTemporaryFolder(tmp, folder, `
      const outcomes = {};
      for (const ext of FORMATS) {
        const image = imageFor(ext);
        const name = folder + '\\\\Снимок 照片' + ext;
        const sync = v.imwrite(name, image);
        const bytes = fs.readFileSync(name);
        const promised = await p.exports.imwrite(folder + '\\\\обещание 承诺' + ext, image);
        const same = bytes.equals(fs.readFileSync(folder + '\\\\обещание 承诺' + ext));
        const encoded = (await p.exports.imencode(ext, image)).equals(bytes);
        const decoded = await p.exports.imdecode(bytes, -1);
        const read = v.imread(name, -1);
        const readLater = await p.exports.imread(name, -1);
        outcomes[ext] = [sync, promised, same, encoded, decoded.rows, read.data.equals(decoded.data), readLater.data.equals(decoded.data)];
      }
      return { outcomes, made: await watched(), left: fs.readdirSync(${JSON.stringify(tmp)}), files: fs.readdirSync(folder).length };`);
    for (const ext of FORMATS) assert.deepEqual(value.outcomes[ext], [true, true, true, true, 40, true, true], `${tmp} ${ext}`);
    assert.ok(value.made.length > 0 && value.made.every((name) => SCRATCH.test(name)), value.made.join());
    assert.deepEqual(value.left, []);
    assert.equal(value.files, 2 * FORMATS.length);
  }
});

test('1,000 failing writes, encodes and decodes leave no file in TMP or beside the target', { skip }, (t) => {
  const [tmp, folder] = folders(t, 'tmp', 'out');
  // A 1x1 JPEG 2000 image is one the library fails to encode; a Sun raster header with
  // nothing after it, one it fails to decode.
  const value = withTemporaryFolder(tmp, folder, `
    const tiny = { rows: 1, cols: 1, type: 16, data: Buffer.from([1, 2, 3]) };
    const results = new Set();
    for (let i = 0; i < 300; i++) results.add(v.imwrite(folder + '\\\\tiny.jp2', tiny));
    for (let i = 0; i < 300; i++) results.add(await p.exports.imwrite(folder + '\\\\tiny.jp2', tiny));
    const errors = new Set();
    for (let i = 0; i < 200; i++) await p.exports.imencode('.jp2', tiny).catch((error) => errors.add(error.message));
    const header = Buffer.from([0x59, 0xa6, 0x6a, 0x95, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 24]);
    for (let i = 0; i < 200; i++) await p.exports.imdecode(header).catch((error) => errors.add(error.message));
    return { results: [...results], errors: [...errors], inFolder: fs.readdirSync(folder), inTmp: fs.readdirSync(${JSON.stringify(tmp)}) };`);
  assert.deepEqual(value.results, [false]);
  assert.deepEqual(value.errors, ['无法编码图像: .jp2', '无法解码图像']);
  assert.deepEqual(value.inFolder, []);
  assert.deepEqual(value.inTmp, []);
});

test('with no usable TMP, imwrite of every format still writes, as the library itself does, and encodes through a file fail', { skip }, (t) => {
  const [base, folder] = folders(t, 'base', 'out');
  const value = withTemporaryFolder(path.join(base, 'missing'), folder, `
    const outcomes = {};
    for (const ext of FORMATS) outcomes[ext] = [v.imwrite(folder + '\\\\u' + ext, imageFor(ext)), await p.exports.imwrite(folder + '\\\\w' + ext, imageFor(ext))];
    const encodes = await p.exports.imencode('.hdr', imageFor('.hdr')).then(() => 'encoded', (error) => error.message);
    return { outcomes, encodes };`);
  for (const ext of FORMATS) assert.deepEqual(value.outcomes[ext], [true, true], ext);
  assert.equal(value.encodes, '无法编码图像: .hdr');
});
