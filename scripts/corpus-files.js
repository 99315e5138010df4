'use strict';
// The image corpus for the checks that compare with the real decode: scripts/fetch-corpus.js's
// (Debian's image test suites and wallpapers, fetched into the cache), used as it is when
// the cache holds it; in a checkout without that script, the test suites of the codecs'
// own source packages, fetched here through deps/sources.js into the cache.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const CACHE = process.env.XDG_CACHE_HOME ? path.join(process.env.XDG_CACHE_HOME, 'velmora') : path.join(os.homedir(), '.cache', 'velmora');
const FETCHER = path.join(__dirname, 'fetch-corpus.js');
const SHARED = path.join(CACHE, 'corpus');
const OWN = path.join(CACHE, 'header-corpus');

// Source packages and the folders of test images taken from each.
const PACKAGES = [
  { pkg: 'libpng1.6', upstream: '1.6.39', folders: ['contrib/pngsuite', 'contrib/testpngs'] },
  { pkg: 'libjpeg-turbo', upstream: '2.1.5', folders: ['testimages'] },
  { pkg: 'tiff', upstream: '4.5.0', folders: ['test/images'] },
  { pkg: 'libwebp', upstream: '1.2.4', folders: ['examples'] },
  { pkg: 'pillow', upstream: '9.4.0', folders: ['Tests/images'] },
  { pkg: 'gdk-pixbuf', upstream: '2.42.10', folders: ['tests'] },
];
const NOT_INPUT = /(^(README|Makefile.*|meson\.build)$)|\.(txt|md|html?|py|sh|c|h|in|am|build|xml|json|ps)$/i;

// Regular files under `dir` (no links: a link names a file taken already), as paths relative to it.
function walk(dir, below = '') {
  const found = [];
  for (const entry of fs.readdirSync(path.join(dir, below), { withFileTypes: true })) {
    const relative = path.join(below, entry.name);
    if (entry.isDirectory()) found.push(...walk(dir, relative));
    else if (entry.isFile()) found.push(relative);
  }
  return found.sort();
}

async function fetchOwn() {
  const { prepareSource } = require('../deps/sources');
  const files = path.join(OWN, 'files');
  const work = path.join(OWN, 'work');
  fs.rmSync(OWN, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  for (const { pkg, upstream, folders } of PACKAGES) {
    const source = await prepareSource({ cache: CACHE, workDir: work, suite: 'bookworm', pkg, upstream });
    for (const folder of folders) {
      for (const name of walk(path.join(source.dir, folder)).filter((file) => !NOT_INPUT.test(path.basename(file)))) {
        const to = path.join(files, pkg, folder, name);
        fs.mkdirSync(path.dirname(to), { recursive: true });
        fs.copyFileSync(path.join(source.dir, folder, name), to);
      }
    }
    fs.rmSync(source.dir, { recursive: true, force: true });
  }
  fs.rmSync(work, { recursive: true, force: true });
  fs.writeFileSync(path.join(OWN, 'complete'), '');
}

// { dir, files }: the corpus folder and its files, relative to it.
async function corpusFiles() {
  if (fs.existsSync(FETCHER)) {
    const { ensureCorpus } = require(FETCHER);
    const { dir, manifest } = await ensureCorpus();
    return { dir, files: manifest.files.map(({ file }) => file) };
  }
  const manifest = path.join(SHARED, 'manifest.json');
  if (fs.existsSync(manifest)) {
    const { files } = JSON.parse(fs.readFileSync(manifest, 'utf8'));
    return { dir: path.join(SHARED, 'files'), files: files.map(({ file }) => file) };
  }
  if (!fs.existsSync(path.join(OWN, 'complete'))) await fetchOwn();
  const dir = path.join(OWN, 'files');
  return { dir, files: walk(dir) };
}

module.exports = { corpusFiles, walk };
