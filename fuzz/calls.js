'use strict';
// What one fuzz call looks like: the function, and arguments shaped after its signature
// most of the time (so that calls get past the type checks into the converters and the
// library), or anything at all.

const fs = require('node:fs');
const { isProxy } = require('node:util').types;
const path = require('node:path');
const values = require('./values');
const { damaged } = require('./images');
const { destination: destinationFor, spoiling, plainField } = require('./destinations');

const { Call, anything, matrixObject, hugeMatrixObject, sizeObject, number, primitive, elementBytes, costly } = values;

const EXTENSIONS = ['.png', '.jpg', '.jpeg', '.bmp', '.tif', '.tiff', '.webp', '.pgm', '.ppm', '.pbm', '.pnm', '.pam',
  '.pfm', '.sr', '.ras', '.hdr', '.jp2', '.exr', '.txt', '', '.PNG'];

function image(call) {
  return call.random.chance(0.03) ? hugeMatrixObject(call) : matrixObject(call);
}

// A kernel size the library either refuses or builds cheaply.
function kernel(call) {
  const { random } = call;
  const side = () => random.weighted([
    [6, () => random.pick([1, 3, 5, 7, 0, 2, 4, 31, 32])],
    [2, () => random.pick([-1, -3, -(2 ** 31), 2 ** 32 + 3, NaN, Infinity, 2.9])],
    [1, () => primitive(call)],
  ])();
  return sizeObject(call, side, (width, height) => width < 256 && height < 256);
}

// A sigma: with a zero kernel size the library derives the kernel from it, so values that
// would make a kernel of millions of taps are left out.
function sigma(call) {
  return call.random.pick([0, -0, -1, 0.5, 1, 1.5, 3, 10, NaN, Infinity, -Infinity, 1e10, 1e300, 2 ** 53]);
}

// A destination size worth computing: small, or beyond what any machine grants.
function destination(call, source) {
  const type = source && typeof source === 'object' && !isProxy(source) ? Object.getOwnPropertyDescriptor(source, 'type')?.value : 0;
  const elem = type === undefined ? 4096 : elementBytes(type);
  return sizeObject(call, undefined, (width, height) => !costly(Math.max(0, width) * Math.max(0, height) * elem));
}

function pathArgument(call, context) {
  const { random } = call;
  return random.weighted([
    [6, () => {
      const file = path.join(context.dir, `in-${random.int(4)}${random.pick(EXTENSIONS)}`);
      fs.writeFileSync(file, damaged(random, context.corpus));
      return file;
    }],
    [2, () => random.pick(context.corpus).file],
    [1, () => path.join(context.dir, 'missing', 'x.png')],
    [1, () => context.dir],
    [1, () => `${path.join(context.dir, 'a')}\0.png`],
    [1, () => random.pick(values.STRINGS)],
    [1, () => primitive(call)],
  ])();
}

function outputPath(call, context) {
  const { random } = call;
  return random.weighted([
    [8, () => path.join(context.dir, `out-${random.int(4)}${random.pick(EXTENSIONS)}`)],
    [1, () => path.join(context.dir, 'missing', 'out.png')],
    [1, () => `${path.join(context.dir, 'out')}\0.png`],
    [1, () => `out-\uD800.png`],
    [1, () => primitive(call)],
  ])();
}

function flags(call) {
  return call.random.pick([-1, 0, 1, 2, 4, 8, 16, 17, 32, 33, 64, 65, 128, 256, 2 ** 31 - 1, -(2 ** 31), NaN, 'x']);
}

// Now and then a destination for a rows x cols result as the last argument; `optional`,
// [index, default], is the optional argument before it, given its default when left out.
function withDestination(call, args, optional, source, rows, cols) {
  if (!call.random.chance(0.3)) return args;
  if (optional) args[optional[0]] = args[optional[0]] ?? optional[1];
  args.push(destinationFor(call, source, rows, cols));
  return args;
}

// Arguments shaped after each working function's signature.
const SHAPED = {
  getBuildInformation: () => [],
  getNumThreads: () => [],
  setNumThreads: (call) => [call.random.pick([0, 1, 2, 3, 4, 8, -1, -(2 ** 31), 2 ** 31 - 1, 4096, 4097, 1e6, NaN, Infinity, 2.5])],
  getTickCount: () => [],
  getTickFrequency: () => [],
  getVersionMajor: () => [],
  getVersionMinor: () => [],
  getVersionRevision: () => [],
  gaussianBlur: (call) => {
    const source = image(call);
    const args = [source, spoiling(call, source, kernel(call)), sigma(call)];
    if (call.random.chance(0.5)) args.push(call.random.chance(0.8) ? sigma(call) : call.random.pick(['1', null, true, {}]));
    return withDestination(call, args, [3, 0], source, plainField(source, 'rows'), plainField(source, 'cols'));
  },
  resize: (call) => {
    const source = image(call);
    const size = destination(call, source);
    const args = [source, spoiling(call, source, size)];
    if (call.random.chance(0.6)) args.push(call.random.pick([0, 1, 2, 3, 4, 5, 6, 7, 8, 16, -1, 2 ** 31 - 1, NaN, 'x']));
    return withDestination(call, args, [2, 1], source, plainField(size, 'height'), plainField(size, 'width'));
  },
  cvtColor: (call) => {
    const source = image(call);
    const args = [source, call.random.weighted([[4, call.random.int(160)], [1, number(call)], [1, primitive(call)]])];
    return withDestination(call, args, null, source, plainField(source, 'rows'), plainField(source, 'cols'));
  },
  imread: (call, context) => {
    const args = [pathArgument(call, context)];
    if (call.random.chance(0.6)) args.push(flags(call));
    return args;
  },
  imwrite: (call, context) => [outputPath(call, context), image(call)],
};

// Encoder parameters: pairs of the library's keys and values, edge values among them,
// or something that is not a list of pairs at all.
const IMWRITE_KEYS = [1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 32, 48, 64, 128, 256, 257, 258, 259, 272, 273, 0, -1, 2 ** 31 - 1];
function encoderParams(call) {
  const { random } = call;
  return random.weighted([
    [6, () => call.watch(Array.from({ length: 2 * random.int(4) }, (_, i) => (i % 2 === 0 ? random.pick(IMWRITE_KEYS) : random.pick([0, 1, 3, 9, 30, 95, 100, 101, -1, ...values.EDGE_NUMBERS])))) ],
    [1, () => call.watch([1])],
    [1, () => call.watch([1, '30'])],
    [1, () => anything(call)],
  ])();
}

// The Promise entry's own functions, in memory.
const SHAPED_PROMISES = {
  imdecode: (call, context) => {
    const { random } = call;
    const bytes = damaged(random, context.corpus);
    const view = random.weighted([
      [6, () => bytes],
      [1, () => new DataView(bytes.buffer, bytes.byteOffset, bytes.length)],
      [1, () => new Uint16Array(bytes.buffer.slice(0, bytes.length & ~1))],
      // The chunks of a request body, now and then with something else among them.
      [2, () => {
        const cuts = Array.from({ length: random.int(4) }, () => random.int(bytes.length + 1)).sort((a, b) => a - b);
        const chunks = [0, ...cuts].map((start, i) => call.watch(bytes.subarray(start, [...cuts, bytes.length][i])));
        if (random.chance(0.1)) chunks.splice(random.int(chunks.length + 1), 0, anything(call));
        return call.watch(chunks);
      }],
      [1, () => anything(call)],
    ])();
    const args = [ArrayBuffer.isView(view) ? call.watch(view) : view];
    if (random.chance(0.6)) args.push(flags(call));
    return args;
  },
  // The same bytes and flags as imdecode's.
  metadata: (call, context) => SHAPED_PROMISES.imdecode(call, context),
  imencode: (call) => {
    const args = [call.random.pick(['.png', '.jpg', '.bmp', '.tiff', '.webp', '.ppm', '.pgm', '.exr', '.hdr', '.nope', '', 'png', '.jp2', '.sr']), image(call)];
    if (call.random.chance(0.5)) args.push(encoderParams(call));
    return args;
  },
  imwrite: (call, context) => {
    const args = [outputPath(call, context), image(call)];
    if (call.random.chance(0.5)) args.push(encoderParams(call));
    return args;
  },
};

// A chain of velmora/promises: a source, up to three image steps and an end, each step's
// arguments shaped as its function's, less the image that the previous step gives it.
const IMAGE_STEPS = ['gaussianBlur', 'resize', 'cvtColor'];
function chainArguments(call, context) {
  const { random } = call;
  const steps = [];
  let input;
  const source = random.weighted([[3, 'imdecode'], [1, 'imread'], [3, 'matrix'], [1, 'anything']]);
  if (source === 'imdecode') {
    const [bytes, ...rest] = SHAPED_PROMISES.imdecode(call, context);
    input = bytes;
    if (random.chance(0.5)) steps.push(['imdecode', rest.length ? rest[0] : random.pick([0, 1, 128 | 1]), call.watch({ shrinkOnLoad: random.chance(0.8) })]);
    else steps.push(['imdecode', ...rest]);
  } else if (source === 'imread') {
    const [file, ...rest] = SHAPED.imread(call, context);
    input = file;
    steps.push(['imread', ...rest]);
  } else {
    input = source === 'matrix' ? image(call) : anything(call);
  }
  for (let i = random.int(4); i > 0; i--) {
    const name = random.pick(IMAGE_STEPS);
    const [, ...rest] = SHAPED[name](call, context);
    steps.push([name, ...rest]);
  }
  const end = random.weighted([[2, 'none'], [2, 'imencode'], [1, 'imwrite']]);
  if (end !== 'none') {
    const [name, , ...rest] = SHAPED_PROMISES[end](call, context);
    steps.push([end, name, ...rest]);
  }
  return [input, steps];
}

const WORKING = Object.keys(SHAPED);
const PROMISED = ['imread', 'imwrite', 'gaussianBlur', 'resize', 'cvtColor', 'imdecode', 'imencode', 'metadata'];

// The entry, the function to call and its arguments for call number `index` of a run.
function generate(random, context) {
  const call = new Call(random);
  if (random.chance(0.05)) return { entry: 'chain', name: 'chain', args: chainArguments(call, context), call };
  const entry = random.chance(0.2) ? 'promises' : 'exports';
  const name = entry === 'promises'
    ? random.pick(PROMISED)
    : random.weighted([
      [13, () => random.pick(WORKING)],
      [1, () => random.pick(context.placeholders)],
    ])();
  const shaped = entry === 'promises' ? SHAPED_PROMISES[name] || SHAPED[name] : SHAPED[name];
  let args;
  if (shaped && random.chance(0.85)) {
    args = shaped(call, context);
    if (random.chance(0.1)) args.splice(random.int(args.length + 1), random.int(2), anything(call));
  } else {
    args = Array.from({ length: random.int(5) }, () => anything(call));
  }
  return { entry, name, args, call };
}

module.exports = { generate, WORKING };
