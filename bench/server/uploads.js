'use strict';
// The server benchmark's uploads: a photograph of Debian's wallpaper packages, the first
// 16:9 one of the corpus (scripts/fetch-corpus.js puts them in the cache), resized to each
// size; without the corpus, or when asked, the benchmark's own picture, whose noise makes
// large JPEGs. Saved by the library at quality 95, or the one asked.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadPromises } = require('../../lib/binding');
const { picture } = require('../images');

const PHOTOS = path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'velmora', 'corpus', 'photos-4k');
const INTER_CUBIC = 2;
const INTER_AREA = 3;
const IMWRITE_JPEG_QUALITY = 1;

function photograph(cv) {
  if (!fs.existsSync(PHOTOS)) return null;
  for (const name of fs.readdirSync(PHOTOS).sort()) {
    const image = cv.imread(path.join(PHOTOS, name));
    if (image.cols * 9 === image.rows * 16) return { name, image };
  }
  return null;
}

// { source, bytes: Map of width -> JPEG bytes } for each [width, height] of `sizes`; the
// encoder's quality is set through velmora/promises, the synchronous imwrite having none.
async function makeUploads(cv, sizes, { synthetic = false, quality = 95 } = {}) {
  const { imencode } = loadPromises();
  const photo = synthetic ? null : photograph(cv);
  const bytes = new Map();
  for (const [width, height] of sizes) {
    const image = photo ? cv.resize(photo.image, { width, height }, photo.image.cols > width ? INTER_AREA : INTER_CUBIC) : picture([width, height]);
    bytes.set(width, await imencode('.jpg', image, [IMWRITE_JPEG_QUALITY, quality]));
  }
  return { source: photo ? `${photo.name} of the corpus` : "the benchmark's picture", bytes };
}

module.exports = { makeUploads };
