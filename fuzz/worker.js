'use strict';
// Makes calls [from, to) of a fuzz run and checks each one: what was thrown is an Error
// or TypeError, or exactly the value one of the caller's getters threw; the caller's
// objects are unchanged; results are well formed; and a known-good call right after still
// gives its known result. Progress goes to a file before every call, so that the driver
// can name the call that took the process down.

const fs = require('node:fs');
const path = require('node:path');
const util = require('node:util');
const { ADDON } = require('../test/addon-path');
const { Random } = require('./random');
const { generate, WORKING } = require('./calls');
const { makeCorpus } = require('./images');
const { guardsIntact } = require('./destinations');
const { Worker } = require('node:worker_threads');
const { elementBytes, useScribbled } = require('./values');
const snapshot = require('./snapshot');

// OpenCV's warnings about each unreadable file would drown everything else.
process.env.OPENCV_LOG_LEVEL ??= 'ERROR';
const velmora = require(ADDON);
const promises = require('../lib/binding').loadPromises(ADDON);
const { chain } = require('../lib/chain.js').withChain(require('../lib/binding').loadPromises(ADDON));

// Memory that a Worker rewrites with random bytes, float NaNs and infinities among them,
// for as long as the run lasts; calls now and then take their pixels from it.
function startScribbler() {
  const buffers = Array.from({ length: 4 }, () => new SharedArrayBuffer((1 << 20) + 64));
  const scribbler = new Worker(`
    const { workerData } = require('node:worker_threads');
    const floats = workerData.map((buffer) => new Float32Array(buffer));
    const specials = [NaN, Infinity, -Infinity, 3e38, -3e38, 100, 0.5, 1e30];
    for (let k = 0; ; k++) {
      const target = floats[k & 3];
      for (let i = (k * 7919) % 64; i < target.length; i += 61) target[i] = specials[(k + i) % specials.length];
      if ((k & 255) === 0) new Uint8Array(target.buffer).fill(k & 0xff, 0, 4096);
    }`, { eval: true, workerData: buffers });
  scribbler.unref();
  useScribbled(buffers);
}
startScribbler();

const MATRIX_RESULTS = new Set(['gaussianBlur', 'resize', 'cvtColor', 'imread', 'imdecode']);
const REPORT_EVERY = 2000;

function options() {
  const { values } = util.parseArgs({
    options: {
      seed: { type: 'string' }, from: { type: 'string' }, to: { type: 'string' },
      progress: { type: 'string' }, dir: { type: 'string' }, verbose: { type: 'boolean', default: false },
    },
  });
  return { seed: Number(values.seed), from: Number(values.from), to: Number(values.to), progress: values.progress, scratch: values.dir, verbose: values.verbose };
}

// Calls with known answers, worked out before any fuzzing.
function knownGoodCalls(dir) {
  const pixels = Buffer.from(Array.from({ length: 48 }, (_, i) => (i * 37) & 0xff));
  const source = { rows: 4, cols: 4, type: 16, data: pixels };
  const file = path.join(dir, 'known.png');
  velmora.imwrite(file, source);
  const calls = [
    () => velmora.resize(source, { width: 2, height: 2 }),
    () => velmora.gaussianBlur(source, { width: 3, height: 3 }, 0),
    () => velmora.cvtColor(source, 6),
    () => velmora.imread(file),
    () => velmora.imwrite(path.join(dir, 'known-out.png'), source),
    () => velmora.getVersionMajor(),
    () => velmora.getNumThreads(),
    () => { try { velmora.add(); } catch (error) { return error.message; } return null; },
  ];
  return calls.map((run) => ({ run, expected: util.inspect(run(), { depth: 3, maxArrayLength: 100 }) }));
}

function resultProblem(name, result, args) {
  if (MATRIX_RESULTS.has(name)) {
    if (result === null || typeof result !== 'object') return 'a matrix function returned no object';
    // The caller's destination, returned: its fields are the caller's, and its data the result.
    if (args.includes(result)) {
      const bytes = result.rows * result.cols * elementBytes(result.type);
      return ArrayBuffer.isView(result.data) && result.data.byteLength === bytes ? null : 'a destination of another size was used';
    }
    if (result.empty) return 'data' in result ? 'an empty result carries data' : null;
    const expected = result.rows * result.cols * result.elemSize;
    if (!Buffer.isBuffer(result.data) || result.data.length !== expected) return 'result data does not match its shape';
    return null;
  }
  if (name === 'imwrite') return typeof result === 'boolean' ? null : 'imwrite returned no boolean';
  if (name === 'imencode') return Buffer.isBuffer(result) && result.length > 0 ? null : 'imencode gave no bytes';
  if (name === 'metadata') {
    const shaped = result !== null && typeof result === 'object' && [result.width, result.height, result.rows, result.cols].every((n) => Number.isInteger(n) && n > 0);
    return result === null || shaped ? null : 'metadata gave neither null nor a shape';
  }
  if (name === 'setNumThreads') return result === undefined ? null : 'setNumThreads returned a value';
  if (name === 'getBuildInformation') return typeof result === 'string' ? null : 'no build information';
  if (WORKING.includes(name)) return typeof result === 'number' ? null : `${name} returned no number`;
  return 'a placeholder returned';
}

function thrownKind(error, call) {
  if (call.sentinels.has(error)) return 'getter value';
  if (error !== null && typeof error === 'object') {
    const prototype = Object.getPrototypeOf(error);
    if (prototype === TypeError.prototype) return 'TypeError';
    if (prototype === Error.prototype) return 'Error';
  }
  return null;
}

// Calls `name` of the entry with `args`; a Promise function must return a Promise, which
// is awaited, and must never throw synchronously.
async function callEntry(entry, name, args) {
  if (entry === 'exports') return velmora[name](...args);
  if (entry === 'chain') return callChain(...args);
  let pending;
  try {
    pending = promises[name](...args);
  } catch (error) {
    throw new SyntaxError(`threw synchronously: ${util.inspect(error)}`);
  }
  if (!(pending instanceof Promise)) throw new SyntaxError('returned no Promise');
  return pending;
}

// A chain's steps are added one by one (each may throw, as its function would); its
// failure must name a step it has, by place and name, unless it has none.
async function callChain(input, steps) {
  let built = chain(input);
  for (const [name, ...args] of steps) built = built[name](...args);
  try {
    return await built;
  } catch (error) {
    const step = error?.step;
    const named = step !== undefined && steps[step.index]?.[0] === step.name;
    if (steps.length > 0 && !named) throw new SyntaxError(`rejected without its step: ${util.inspect(error)}`);
    throw error;
  }
}

async function main() {
  const { seed, from, to, progress, scratch, verbose } = options();
  const dir = fs.mkdtempSync(path.join(scratch, 'calls-'));
  // Relative paths a call writes land in the scratch folder.
  process.chdir(dir);
  const context = {
    dir,
    corpus: makeCorpus(velmora, dir),
    placeholders: Object.keys(velmora).filter((key) => typeof velmora[key] === 'function' && !WORKING.includes(key)),
  };
  const threads = velmora.getNumThreads();
  const checks = knownGoodCalls(dir);
  const progressFd = fs.openSync(progress, 'w');
  const indexBytes = Buffer.alloc(8);
  let counts = {};
  let faults = [];
  const fault = (index, name, problem) => {
    faults.push({ index, name, problem });
    process.stderr.write(`fuzz fault at call ${index} (${name}): ${problem}\n`);
  };
  const report = (type) => {
    process.send({ type, counts, faults });
    counts = {};
    faults = [];
  };

  for (let index = from; index < to; index++) {
    indexBytes.writeDoubleLE(index);
    fs.writeSync(progressFd, indexBytes, 0, 8, 0);
    const { entry, name, args, call } = generate(new Random(seed, index), context);
    const before = call.watched.map(snapshot.take);
    if (verbose) process.stderr.write(`call ${index}: ${entry === 'promises' ? 'promises.' : ''}${name}(${util.inspect(args, { showProxy: true, depth: 2, maxStringLength: 60 }).slice(1, -1)})\n`);
    let outcome = 'returned';
    try {
      const result = await callEntry(entry, name, args);
      const problem = entry === 'chain' ? resultProblem(args[1].at(-1)?.[0], result, args[1].flat()) : resultProblem(name, result, args);
      if (problem) fault(index, name, problem);
      // Every fourth new matrix goes back at once: the calls after it then take its memory.
      if (!problem && index % 4 === 0 && Buffer.isBuffer(result?.data) && !args.flat().includes(result)) {
        promises.release(result);
        if (!result.empty || 'data' in result) fault(index, name, 'a released matrix is not empty');
      }
    } catch (error) {
      outcome = thrownKind(error, call);
      if (outcome === null) {
        fault(index, name, `threw ${util.inspect(error)}`);
        outcome = 'other';
      }
    }
    counts[outcome] = (counts[outcome] || 0) + 1;
    if (!guardsIntact(call)) fault(index, name, 'wrote past the end of a destination');
    call.watched.forEach((value, i) => {
      const change = snapshot.difference(before[i], snapshot.take(value));
      if (change) fault(index, name, `an argument changed: ${change}`);
    });
    if (name === 'setNumThreads') velmora.setNumThreads(threads);
    const check = checks[index % checks.length];
    const got = util.inspect(check.run(), { depth: 3, maxArrayLength: 100 });
    if (got !== check.expected) fault(index, name, `the next good call gave ${got}, expected ${check.expected}`);
    if ((index + 1 - from) % REPORT_EVERY === 0) report('stats');
  }
  report('done');
  fs.closeSync(progressFd);
  fs.rmSync(dir, { recursive: true, force: true });
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
