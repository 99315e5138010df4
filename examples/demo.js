'use strict';
// The image pipeline: read an image, smooth it, resize it, turn it grey, and write each
// result as a PNG file. Without an argument it first makes a sample image of its own.
//
//   npm run demo                      # on the sample image
//   npm run demo -- photo.jpg         # on your image
//   npm run demo -- photo.jpg --out results

const fs = require('node:fs');
const path = require('node:path');
const cv = require('..');
const { CV_8UC3, COLOR_BGR2GRAY, INTER_AREA } = require('../constants');
const DEPTH_NAMES = ['8U', '8S', '16U', '16S', '32S', '32F', '64F', '16F'];

// A function works when calling it does not answer "not implemented"; with no arguments
// the working ones either report something or refuse the call with a TypeError.
function isImplemented(fn) {
  try {
    fn();
    return true;
  } catch (error) {
    return !/函数尚未实现$/.test(error.message);
  }
}

// npm runs scripts from the package folder; paths given on the command line are meant
// relative to where the command was typed.
const callerDir = process.env.INIT_CWD || process.cwd();

function parseArguments(argv) {
  const options = { input: null, outDir: path.join(callerDir, 'demo-output') };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--out') options.outDir = path.resolve(callerDir, argv[++i] ?? '');
    else options.input = path.resolve(callerDir, argv[i]);
  }
  return options;
}

function describe(mat) {
  return `${mat.cols}x${mat.rows}, ${mat.channels} channel${mat.channels > 1 ? 's' : ''} (CV_${DEPTH_NAMES[mat.depth]}C${mat.channels})`;
}

// A 320 x 240 colour picture: a gradient with a bright disc, in BGR order.
function makeSample(file) {
  const rows = 240;
  const cols = 320;
  const data = Buffer.alloc(rows * cols * 3);
  for (let y = 0; y < rows; y++) {
    for (let x = 0; x < cols; x++) {
      const i = (y * cols + x) * 3;
      const inDisc = (x - 200) ** 2 + (y - 110) ** 2 < 60 ** 2;
      data[i] = inDisc ? 40 : Math.round((255 * x) / cols);
      data[i + 1] = inDisc ? 220 : Math.round((255 * y) / rows);
      data[i + 2] = inDisc ? 250 : 128;
    }
  }
  write(file, { rows, cols, type: CV_8UC3, data });
  return file;
}

function write(file, mat) {
  if (!cv.imwrite(file, mat)) throw new Error(`could not write ${file}`);
}

// Runs one step, timed with the library's own tick counter, and prints its line.
function step(label, fn) {
  const start = cv.getTickCount();
  const result = fn();
  const ms = ((cv.getTickCount() - start) * 1000) / cv.getTickFrequency();
  console.log(`${label.padEnd(34)} ${describe(result).padEnd(34)} ${ms.toFixed(2).padStart(8)} ms`);
  return result;
}

function main() {
  const { input, outDir } = parseArguments(process.argv.slice(2));
  fs.mkdirSync(outDir, { recursive: true });
  const { major, minor, revision } = cv.version;
  const functions = Object.values(cv).filter((value) => typeof value === 'function');
  console.log(`Velmora on OpenCV ${major}.${minor}.${revision}, ${cv.getNumThreads()} worker threads, ${cv.getTickFrequency()} ticks per second`);
  console.log(`${functions.length} functions exported, ${functions.filter(isImplemented).length} of them working`);
  console.log(`Output folder: ${outDir}\n`);

  const source = input ?? makeSample(path.join(outDir, 'sample.png'));
  const image = step(`read ${path.basename(source)}`, () => cv.imread(source));
  const blurred = step('gaussianBlur 7x7, sigma 1.5', () => cv.gaussianBlur(image, { width: 7, height: 7 }, 1.5));
  const half = { width: Math.max(1, Math.round(image.cols / 2)), height: Math.max(1, Math.round(image.rows / 2)) };
  const resized = step(`resize to ${half.width}x${half.height}`, () => cv.resize(blurred, half, INTER_AREA));
  const grey = step('cvtColor BGR to grey', () => cv.cvtColor(resized, COLOR_BGR2GRAY));

  const outputs = { 'blurred.png': blurred, 'resized.png': resized, 'grey.png': grey };
  for (const [name, mat] of Object.entries(outputs)) {
    step(`write ${name}`, () => {
      write(path.join(outDir, name), mat);
      return mat;
    });
  }
}

try {
  main();
} catch (error) {
  console.error(`demo: ${error.message}`);
  process.exitCode = 1;
}
