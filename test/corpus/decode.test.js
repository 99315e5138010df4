'use strict';
// Every file of the corpus (npm run corpus) with each read flag, decoded by the cv2 of the
// addon's own OpenCV version (test/cv2.js) and by Velmora in every way it decodes (corpus.js):
// a file the library refuses must be refused with the fixed error, never resolved, and a
// file it decodes must give the same pixels, whichever way, whole or in chunks.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { cv2, cv2Missing } = require('../cv2');
const { velmora } = require('../helpers');
const { FILES, corpus, answers, compare, table } = require('./corpus');

const manifest = corpus();
const skip = manifest ? (cv2Missing ?? false) : 'no corpus here: npm run corpus fetches it';

test('every corpus file with every read flag: decoded as cv2 decodes it, or refused with the fixed error', { skip }, async () => {
  const files = manifest.files.map(({ file }) => path.join(FILES, file));
  const found = await answers(cv2, files);
  const { cv2Seconds, velmoraSeconds } = found;
  const rows = compare(manifest.files, found);
  const build = `OpenCV ${Object.values(velmora.version).join('.')}`;
  console.log(`Velmora on ${build} against cv2 ${cv2.version} (${cv2.where}): ${files.length} files; cv2 ${cv2Seconds.toFixed(0)} s, Velmora ${velmoraSeconds.toFixed(0)} s\n`);
  console.log(table(rows).join('\n'));
  if (process.env.VELMORA_CORPUS_REPORT) {
    const plain = rows.map(({ why, ...row }) => ({ ...row, why: [...why].map(([key, { cases, files: named }]) => ({ key, cases, files: [...named] })) }));
    fs.writeFileSync(path.join(process.env.VELMORA_CORPUS_REPORT, 'decode.json'), JSON.stringify({ build, cv2: cv2.version, files: files.length, rows: plain }, null, 1));
  }
  const differing = rows.filter((row) => row.differ > 0);
  assert.equal(differing.length, 0, `cases that differ from cv2:\n${differing.flatMap((row) => [...row.why].map(([key, { files: named }]) => `${row.group}: ${key}: ${[...named].join(', ')}`)).join('\n')}`);
});
