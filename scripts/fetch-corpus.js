#!/usr/bin/env node
'use strict';
// The corpus the corpus suite decodes: real image files no one here wrote. The image test
// suites of Debian's source packages (PngSuite and libpng's test and crasher files,
// libjpeg-turbo's, libtiff's, libwebp's, Pillow's Tests/images, gdk-pixbuf's tests/,
// exiv2's test data with its fuzzers' finds, libvips' test images and Leptonica's), and the
// photographs of Debian's wallpaper packages. Every package comes through
// deps/sources.js (apt with a configuration of its own, signed indexes, every file's
// SHA-256 checked); the files go into the cache, never into the checkout:
//   ~/.cache/velmora/corpus/files/<package>/...   the files, by their paths in the package
//   ~/.cache/velmora/corpus/photos-4k/             JPEG photographs of at least 3840x2160,
//                                                  linked to their files
//   ~/.cache/velmora/corpus/manifest.json          file, package, group, size, SHA-256
// A corpus of the same recipe whose files all match the manifest is reused.
//   npm run corpus [-- --allow-older-sources]      prints the corpus folder

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { tagged } = require('./util');
const { walk } = require('./corpus-files');
const { cacheRoot } = require('../deps/build-root');
const { prepareSource, fetchBinary, sourcesRecord } = require('../deps/sources');

const { say, fail, run } = tagged('corpus');

// Source packages (the codecs at the versions the bundle builds) and the folders of test
// files taken from each, every file of a folder under the group it is counted in; `only`
// keeps the pictures of a folder that holds other things too, `skip` drops a package's own
// kinds of notes.
const SOURCES = [
  { pkg: 'libpng1.6', upstream: '1.6.39', take: { 'contrib/pngsuite': 'PngSuite', 'contrib/testpngs/crashers': 'libpng crashers', 'contrib/testpngs': 'libpng testpngs', '.': 'libpng' } },
  { pkg: 'libjpeg-turbo', upstream: '2.1.5', take: { testimages: 'libjpeg-turbo' } },
  { pkg: 'tiff', upstream: '4.5.0', take: { 'test/images': 'libtiff', 'test/refs': 'libtiff', 'doc/images': 'libtiff docs' } },
  { pkg: 'libwebp', upstream: '1.2.4', take: { examples: 'libwebp', webp_js: 'libwebp' } },
  { pkg: 'pillow', upstream: '9.4.0', take: { 'Tests/images': 'Pillow' } },
  { pkg: 'gdk-pixbuf', upstream: '2.42.10', take: { 'tests/test-images/fail': 'gdk-pixbuf fail', 'tests/test-images/randomly-modified': 'gdk-pixbuf randomly-modified', tests: 'gdk-pixbuf' } },
  // Expected outputs, metadata side files and the fuzzers' notes are no inputs.
  { pkg: 'exiv2', upstream: '0.27.6', take: { 'test/data': 'exiv2' }, skip: /(^COPYRIGHT$)|\.(exv|out|\w*gd|gpx|cmd|diff|dat|xmp|rsrc)$/i },
  { pkg: 'vips', upstream: '8.14.1', take: { 'test/test-suite/images': 'libvips' } },
  { pkg: 'leptonlib', upstream: '1.82.0', take: { prog: 'Leptonica' }, only: /\.(png|jpe?g|tiff?|bmp|webp|jp2|pnm|ppm|pgm|pbm|gif)$/i },
];
// Wallpaper packages, for their photographs (JPEG, WebP): Debian 11's GNOME backgrounds are
// JPEG photographs of 4K and more. Debian 12's, 4K WebP, took a fifth of the suite's time
// (a WebP decode is slow, and a reduced or grey read decodes it whole first); the packages'
// PNG renderings, large and slow too, add nothing the test suites' PNG files do not have.
const WALLPAPERS = [
  { suite: 'bookworm', pkg: 'lomiri-wallpapers-16.04' },
  { suite: 'bookworm', pkg: 'lomiri-wallpapers-20.04' },
  { suite: 'bookworm', pkg: 'lomiri-wallpapers' },
  { suite: 'bookworm', pkg: 'mate-backgrounds' },
  { suite: 'bookworm', pkg: 'ukui-wallpapers' },
  { suite: 'bookworm', pkg: 'plasma-workspace-wallpapers' },
  { suite: 'bookworm', pkg: 'desktop-base' },
  { suite: 'bullseye', pkg: 'gnome-backgrounds' },
];
const PICTURE = /\.(jpe?g|png|webp)$/i;
const PHOTOGRAPH = /\.(jpe?g|webp)$/i;
// In a test folder every file counts (crashers and fuzzers' finds carry no extension),
// except the folder's own notes and scripts and the raw pixel dumps tests compare with.
const NOT_INPUT = /(^(README|notes|reproducing|Makefile.*|meson\.build)$)|\.(txt|md|html?|py|sh|c|h|in|am|build|xml|conf|json|pkl|rgba|icc|scan|tar|gz|ps)$/i;
const FOUR_K = [3840, 2160];

const CORPUS = path.join(cacheRoot(), 'corpus');
const FILES = path.join(CORPUS, 'files');
const PHOTOS_4K = path.join(CORPUS, 'photos-4k');
const MANIFEST = path.join(CORPUS, 'manifest.json');
const RECIPE = crypto.createHash('sha256').update(fs.readFileSync(__filename)).digest('hex').slice(0, 12);

function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}


// A JPEG's stored width and height, from its first frame header, or null.
function jpegSize(bytes) {
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) return [bytes.readUInt16BE(at + 7), bytes.readUInt16BE(at + 5)];
    at += 2 + bytes.readUInt16BE(at + 2);
  }
  return null;
}

// The manifest of a complete corpus of this recipe, or null.
function reusable() {
  if (!fs.existsSync(MANIFEST)) return null;
  const manifest = JSON.parse(fs.readFileSync(MANIFEST, 'utf8'));
  if (manifest.recipe !== RECIPE) return null;
  const sound = manifest.files.every(({ file, size, sha256: sum }) => {
    const name = path.join(FILES, file);
    return fs.existsSync(name) && fs.statSync(name).size === size && sha256(fs.readFileSync(name)) === sum;
  });
  return sound ? manifest : null;
}

async function fetchCorpus() {
  const started = Date.now();
  const cache = cacheRoot();
  const work = path.join(cache, 'work-corpus');
  fs.rmSync(CORPUS, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  const files = [];
  const packages = [];
  const seen = new Map();
  let duplicates = 0;
  // Copies `name` (under `dir`) into the corpus as <package>/<relative>, once per content.
  const take = (dir, name, pkg, group, relative = name) => {
    const bytes = fs.readFileSync(path.join(dir, name));
    const sum = sha256(bytes);
    if (seen.has(sum)) {
      duplicates++;
      return;
    }
    const file = path.join(pkg, relative);
    seen.set(sum, file);
    fs.mkdirSync(path.dirname(path.join(FILES, file)), { recursive: true });
    fs.writeFileSync(path.join(FILES, file), bytes);
    files.push({ file, package: pkg, group, size: bytes.length, sha256: sum });
  };
  for (const { pkg, upstream, take: folders, only = /./, skip = /^$/ } of SOURCES) {
    const source = await prepareSource({ cache, workDir: work, suite: 'bookworm', pkg, upstream });
    packages.push({ package: pkg, kind: 'source', suite: 'bookworm', version: source.version, files: source.files });
    // The most specific folder wins: crashers before the folder that holds them.
    const order = Object.keys(folders).sort((a, b) => b.length - a.length);
    const taken = new Set();
    for (const folder of order) {
      const dir = path.join(source.dir, folder);
      if (!fs.existsSync(dir)) fail(`${pkg} ${source.version} has no ${folder}/`);
      // The top of a tree gives only its own pictures, not every file below it.
      const names = folder === '.' ? fs.readdirSync(dir).filter((name) => PICTURE.test(name)) : walk(dir);
      for (const name of names) {
        const relative = path.join(folder, name);
        const base = path.basename(name);
        if (taken.has(relative) || NOT_INPUT.test(base) || skip.test(base) || !only.test(base)) continue;
        taken.add(relative);
        take(source.dir, relative, pkg, folders[folder]);
      }
    }
    fs.rmSync(source.dir, { recursive: true, force: true });
  }
  for (const { suite, pkg } of WALLPAPERS) {
    const deb = await fetchBinary({ cache, suite, pkg });
    packages.push({ package: pkg, kind: 'binary', suite, version: deb.version, files: [{ name: path.basename(deb.file), sha256: deb.sha256 }] });
    const dir = path.join(work, `${pkg}-${suite}`);
    if (run('dpkg-deb', ['-x', deb.file, dir], { quiet: true }).status !== 0) fail(`could not unpack ${deb.file}`);
    const label = `${pkg}_${deb.version.replace(/^\d+:/, '')}`;
    for (const name of walk(dir).filter((file) => PHOTOGRAPH.test(file) && file.startsWith('usr/share/'))) {
      take(dir, name, label, 'wallpapers', name.slice('usr/share/'.length));
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
  fs.rmSync(work, { recursive: true, force: true });
  // The 4K photographs, in a folder of their own for whoever needs large real JPEGs.
  fs.mkdirSync(PHOTOS_4K, { recursive: true });
  const photos4k = [];
  for (const entry of files.filter(({ group, file }) => group === 'wallpapers' && /\.jpe?g$/i.test(file))) {
    const size = jpegSize(fs.readFileSync(path.join(FILES, entry.file)));
    if (!size || Math.max(...size) < FOUR_K[0] || Math.min(...size) < FOUR_K[1]) continue;
    const name = `${entry.package.replace(/_.*/, '')}--${entry.file.split(path.sep).slice(1).join('-')}`;
    fs.linkSync(path.join(FILES, entry.file), path.join(PHOTOS_4K, name));
    photos4k.push({ file: path.join('photos-4k', name), of: entry.file, width: size[0], height: size[1] });
  }
  const manifest = {
    recipe: RECIPE,
    fetched: new Date().toISOString(),
    seconds: Math.round((Date.now() - started) / 1000),
    ...sourcesRecord(),
    duplicatesSkipped: duplicates,
    packages,
    files,
    photos4k,
  };
  fs.writeFileSync(MANIFEST, `${JSON.stringify(manifest, null, 1)}\n`);
  return manifest;
}

// The corpus, fetched unless the cache has it whole: { dir, files, manifest }.
async function ensureCorpus() {
  let manifest = reusable();
  if (manifest) {
    say(`reusing ${CORPUS}: ${manifest.files.length} files`);
  } else {
    say(`fetching the corpus into ${CORPUS}`);
    manifest = await fetchCorpus();
    const bytes = manifest.files.reduce((sum, { size }) => sum + size, 0);
    say(`${manifest.files.length} files (${(bytes / 1048576).toFixed(0)} MB; ${manifest.duplicatesSkipped} duplicates skipped), ` +
      `${manifest.photos4k.length} 4K JPEG photographs in ${PHOTOS_4K}, in ${manifest.seconds} s`);
  }
  return { dir: FILES, manifest };
}

module.exports = { ensureCorpus, CORPUS, FILES, PHOTOS_4K, MANIFEST };

if (require.main === module) {
  ensureCorpus().then(() => process.stdout.write(`${CORPUS}\n`), (error) => fail(error.stack));
}
