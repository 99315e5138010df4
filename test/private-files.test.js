'use strict';
// The formats the library reads or writes only through a file: no image's bytes, and no
// file at all, in the shared temporary folder, whatever the outcome of the call.
//
// Each scenario runs in a private mount namespace with a fresh /tmp of its own, watched
// from inside for every name created there, so that nothing else on the machine shows.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { ADDON, velmora, SANITIZED, formatsScript } = require('./helpers');

const ROOT = process.getuid?.() === 0;
const skip = !ROOT || process.platform !== 'linux' ? 'needs root on Linux for a private /tmp' : false;
const NOBODY = 65534;

const FORMATS = ['.bmp', '.jpg', '.jp2', '.png', '.tif', '.webp', '.pbm', '.pgm', '.ppm', '.pnm', '.pam', '.sr', '.ras', '.hdr', '.pic', '.pfm'];
if (/OpenEXR:\s+\S/.test(velmora.getBuildInformation())) FORMATS.push('.exr');

// A folder outside /tmp that an unprivileged user can use, holding a copy of the addon
// (the checkout may sit where that user cannot read).
function scratchFolder(t) {
  const folder = fs.mkdtempSync('/var/tmp/velmora-private-');
  fs.chmodSync(folder, 0o777);
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  fs.copyFileSync(ADDON, path.join(folder, 'velmora.node'));
  return folder;
}

// Runs `body` with `v` (the exports), `p` (the Promise functions), `folder`, `FORMATS`,
// `imageFor(ext)` and `watched()` (the names created in /tmp so far) in a private
// namespace whose /tmp is mounted with `tmpMode` (and /proc hidden, with `withoutProc`),
// as `uid`; gives what it reports.
function inPrivateTmp(folder, body, { tmpMode = '1777', uid = 0, withoutProc = false } = {}) {
  const script = formatsScript({ addon: path.join(folder, 'velmora.node'), folder, formats: FORMATS, watch: '/tmp', body });
  // Mounts made in the namespace stay there: its root is made private first (inside a
  // chroot, whose root is no mount point, the namespace around it already is).
  const mount = `{ mount --make-rprivate / 2>/dev/null || true; } && mount -t tmpfs -o mode=${tmpMode} tmpfs /tmp${withoutProc ? ' && mount -t tmpfs tmpfs /proc' : ''}`;
  const run = uid === 0 ? 'exec "$0" -e "$1"' : `exec setpriv --reuid=${uid} --regid=${uid} --clear-groups "$0" -e "$1"`;
  const child = spawnSync('unshare', ['-m', '--propagation', 'unchanged', 'sh', '-c', `${mount} && ${run}`, process.execPath, script], {
    encoding: 'utf8',
    timeout: 180000,
  });
  assert.equal(child.error, undefined);
  assert.equal(child.status, 0, child.stderr);
  return JSON.parse(child.stdout.trim().split('\n').pop());
}

test('imwrite and imdecode of every format, sync and Promise, create nothing in /tmp', { skip }, (t) => {
  const folder = scratchFolder(t);
  const value = inPrivateTmp(folder, `
    const outcomes = {};
    for (const ext of FORMATS) {
      const image = imageFor(ext);
      const sync = v.imwrite(folder + '/sync' + ext, image);
      const promised = await p.exports.imwrite(folder + '/promise' + ext, image);
      const bytes = fs.readFileSync(folder + '/sync' + ext);
      const same = bytes.equals(fs.readFileSync(folder + '/promise' + ext));
      const decoded = await p.exports.imdecode(bytes, -1);
      // The same bytes in chunks, as a request body arrives.
      const chunked = await p.exports.imdecode([bytes.subarray(0, 7), bytes.subarray(7)], -1);
      outcomes[ext] = [sync, promised, same, decoded.rows, chunked.data.equals(decoded.data)];
    }
    const left = fs.readdirSync(folder).filter((name) => name.startsWith('.'));
    return { outcomes, created: await watched(), left };`);
  for (const ext of FORMATS) assert.deepEqual(value.outcomes[ext], [true, true, true, 40, true], ext);
  assert.deepEqual(value.created, []);
  assert.deepEqual(value.left, []);
});

test('1,000 failing writes and encodes leave no file anywhere', { skip }, (t) => {
  const folder = scratchFolder(t);
  // A 1x1 JPEG 2000 image is one the library fails to encode.
  const value = inPrivateTmp(folder, `
    const tiny = { rows: 1, cols: 1, type: 16, data: Buffer.from([1, 2, 3]) };
    const results = new Set();
    for (let i = 0; i < 400; i++) results.add(v.imwrite(folder + '/tiny.jp2', tiny));
    for (let i = 0; i < 400; i++) results.add(await p.exports.imwrite(folder + '/tiny.jp2', tiny));
    const encodeErrors = new Set();
    for (let i = 0; i < 200; i++) await p.exports.imencode('.jp2', tiny).catch((error) => encodeErrors.add(error.message));
    return { results: [...results], encodeErrors: [...encodeErrors], inFolder: fs.readdirSync(folder).filter((name) => name !== 'velmora.node'), inTmp: fs.readdirSync('/tmp') };`);
  assert.deepEqual(value.results, [false]);
  assert.deepEqual(value.encodeErrors, ['无法编码图像: .jp2']);
  assert.deepEqual(value.inFolder, []);
  assert.deepEqual(value.inTmp, []);
});

test('imencode of the formats written only through a file leaves /tmp as it found it', { skip }, (t) => {
  const folder = scratchFolder(t);
  // Its scratch folder (mode 0700) holds a link to memory, never the bytes, and goes.
  const value = inPrivateTmp(folder, `
    const same = {};
    for (const ext of FORMATS) {
      const image = imageFor(ext);
      v.imwrite(folder + '/x' + ext, image);
      same[ext] = (await p.exports.imencode(ext, image)).equals(fs.readFileSync(folder + '/x' + ext));
    }
    return { same, created: await watched(), inTmp: fs.readdirSync('/tmp') };`);
  for (const ext of FORMATS) assert.equal(value.same[ext], true, ext);
  assert.ok(value.created.every((name) => /^\.velmora-\w{6}$/.test(name)), value.created.join());
  assert.deepEqual(value.inTmp, []);
});

test('with /tmp unwritable, imwrite of every format still writes, as the library itself does', { skip }, (t) => {
  const folder = scratchFolder(t);
  const value = inPrivateTmp(
    folder,
    `
    const outcomes = {};
    for (const ext of FORMATS) outcomes[ext] = [v.imwrite(folder + '/u' + ext, imageFor(ext)), await p.exports.imwrite(folder + '/w' + ext, imageFor(ext))];
    const decoded = {};
    for (const ext of FORMATS) decoded[ext] = (await p.exports.imdecode(fs.readFileSync(folder + '/u' + ext), -1)).cols;
    return { outcomes, decoded };`,
    { tmpMode: '0555', uid: NOBODY },
  );
  for (const ext of FORMATS) {
    assert.deepEqual(value.outcomes[ext], [true, true], ext);
    assert.equal(value.decoded[ext], 52, ext);
  }
});

// The sanitizer's runtime reads its options from /proc before anything else: without it, it
// runs with its defaults, leak checks included, which fail for want of /proc.
const withoutProc = { skip: skip || (SANITIZED && 'the sanitizer\'s runtime needs /proc') };

test('without /proc, every format is still written, encoded and decoded, through a private folder', withoutProc, (t) => {
  const folder = scratchFolder(t);
  const value = inPrivateTmp(
    folder,
    `
    const outcomes = {};
    for (const ext of FORMATS) {
      const image = imageFor(ext);
      const written = [v.imwrite(folder + '/s' + ext, image), await p.exports.imwrite(folder + '/p' + ext, image)];
      const bytes = fs.readFileSync(folder + '/s' + ext);
      const encoded = await p.exports.imencode(ext, image);
      const decoded = await p.exports.imdecode([bytes.subarray(0, 9), bytes.subarray(9)], -1);
      outcomes[ext] = [...written, encoded.equals(bytes), bytes.equals(fs.readFileSync(folder + '/p' + ext)), decoded.cols];
    }
    return { proc: fs.readdirSync('/proc'), outcomes, inTmp: fs.readdirSync('/tmp') };`,
    { withoutProc: true },
  );
  assert.deepEqual(value.proc, []);
  for (const ext of FORMATS) assert.deepEqual(value.outcomes[ext], [true, true, true, true, 52], ext);
  assert.deepEqual(value.inTmp, []);
});
