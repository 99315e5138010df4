'use strict';
// The operations the benchmark compares, each as Velmora runs it and as sharp (libvips)
// comes closest to it. `sharpNote` says where sharp's operation differs from the library's.
// The pixel operations take a destination as their last argument (`into`); Python's cv2
// and the C++ program run the same library calls under the same names.

const path = require('node:path');

const OPERATIONS = [
  {
    op: 'gaussianBlur 3x3',
    into: true,
    velmora: (v, image, _dir, dst) => v.gaussianBlur(image, { width: 3, height: 3 }, 0, 0, dst),
    // A 3-tap kernel with sigma 0 is the library's sigma 0.8.
    sharp: (s) => s.blur(0.8),
    sharpNote: 'blur(0.8): libvips picks its own kernel length for the sigma',
  },
  {
    op: 'gaussianBlur 5x5 s1.5',
    into: true,
    velmora: (v, image, _dir, dst) => v.gaussianBlur(image, { width: 5, height: 5 }, 1.5, 0, dst),
    sharp: (s) => s.blur(1.5),
    sharpNote: 'blur(1.5): libvips picks its own kernel length for the sigma',
  },
  {
    op: 'resize half linear',
    into: true,
    velmora: (v, image, _dir, dst) => v.resize(image, { width: image.cols / 2, height: image.rows / 2 }, 1, dst),
    sharp: (s, image) => s.resize(image.cols / 2, image.rows / 2, { kernel: 'linear' }),
    sharpNote: "resize(kernel 'linear')",
  },
  {
    op: 'resize half area',
    into: true,
    velmora: (v, image, _dir, dst) => v.resize(image, { width: image.cols / 2, height: image.rows / 2 }, 3, dst),
    sharp: (s, image) => s.resize(image.cols / 2, image.rows / 2),
    sharpNote: 'resize() with its default lanczos3: sharp has no area filter',
  },
  {
    op: 'cvtColor BGR2GRAY',
    into: true,
    velmora: (v, image, _dir, dst) => v.cvtColor(image, 6, dst),
    sharp: (s) => s.greyscale(),
    sharpNote: 'greyscale(): other weights (libvips b-w colourspace)',
  },
  {
    op: 'cvtColor BGR2RGB',
    into: true,
    velmora: (v, image, _dir, dst) => v.cvtColor(image, 4, dst),
    sharp: (s) => s.recomb([[0, 0, 1], [0, 1, 0], [1, 0, 0]]),
    sharpNote: 'recomb() with the channel-swap matrix: sharp has no channel swap',
  },
  {
    op: 'imread png',
    file: 'png',
    velmora: (v, image, dir) => v.imread(path.join(dir, `${image.cols}x${image.rows}.png`)),
    sharpNote: 'sharp(file).raw().toBuffer()',
  },
  {
    op: 'imread jpeg',
    file: 'jpg',
    velmora: (v, image, dir) => v.imread(path.join(dir, `${image.cols}x${image.rows}.jpg`)),
    sharpNote: 'sharp(file).raw().toBuffer()',
  },
  {
    op: 'imwrite png',
    velmora: (v, image, dir) => v.imwrite(path.join(dir, `${image.cols}x${image.rows}-velmora.png`), image),
    // The library's defaults: zlib level 1 (with its RLE strategy, which sharp cannot set).
    sharpWrite: (s) => s.png({ compressionLevel: 1 }),
    ext: 'png',
    sharpNote: 'png({ compressionLevel: 1 }); the library also uses zlib\'s RLE strategy',
  },
  {
    op: 'imwrite jpeg',
    velmora: (v, image, dir) => v.imwrite(path.join(dir, `${image.cols}x${image.rows}-velmora.jpg`), image),
    // The library's defaults: quality 95, 4:2:0, no Huffman optimisation.
    sharpWrite: (s) => s.jpeg({ quality: 95, chromaSubsampling: '4:2:0', optimizeCoding: false }),
    ext: 'jpg',
    sharpNote: "jpeg({ quality: 95, chromaSubsampling: '4:2:0', optimizeCoding: false })",
  },
];

// One sharp run of `operation` on `image`, resolving when its output is complete.
function sharpRun(sharp, operation, image, dir) {
  if (operation.file) {
    return sharp(path.join(dir, `${image.cols}x${image.rows}.${operation.file}`)).raw().toBuffer();
  }
  const raw = sharp(image.data, { raw: { width: image.cols, height: image.rows, channels: 3 } });
  if (operation.sharpWrite) {
    return operation.sharpWrite(raw).toFile(path.join(dir, `${image.cols}x${image.rows}-sharp.${operation.ext}`));
  }
  return operation.sharp(raw, image).raw().toBuffer();
}

module.exports = { OPERATIONS, sharpRun };
