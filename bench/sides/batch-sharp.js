'use strict';
// The folder batch done with sharp, for the batch benchmark: every file of a folder to a
// thumbnail `width` pixels wide (narrower images keep their width), turned as its EXIF
// orientation says, JPEG quality `quality`, `concurrency` at a time: the job
// examples/thumbnails.js does, in a plain script.
//   node bench/sides/batch-sharp.js <folder> <out> <width> <quality> <concurrency>

const fs = require('node:fs');
const path = require('node:path');
const sharp = require('sharp');

const [folder, out, width, quality, concurrency] = process.argv.slice(2).map((value, i) => (i < 2 ? value : Number(value)));
// Each file is read once: a cache would only hold memory.
sharp.cache(false);
const files = fs.readdirSync(folder).sort();
fs.mkdirSync(out, { recursive: true });
let next = 0;
Promise.all(Array.from({ length: concurrency }, async () => {
  while (next < files.length) {
    const name = files[next++];
    await sharp(path.join(folder, name)).rotate().resize(width, null, { withoutEnlargement: true }).jpeg({ quality }).toFile(path.join(out, `${path.parse(name).name}.jpg`));
  }
})).catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
