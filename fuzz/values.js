'use strict';
// Hostile JavaScript values. Each generator takes the call being built, which holds its
// random stream, the values its traps and getters throw (so that a thrown value can be
// recognised as the caller's own), and the objects whose state must survive the call.

// Numbers at the edges of what the int32 and double reads do with them.
const EDGE_NUMBERS = [
  0, -0, 1, -1, 2, 3, 0.5, 2.9, -2.9, 2 ** 31 - 1, -(2 ** 31), 2 ** 31, 2 ** 32, 2 ** 32 + 3,
  -(2 ** 32) - 1, 2 ** 53, -(2 ** 53), 2 ** 53 + 2, 1e300, -1e300, Number.MIN_VALUE, Number.EPSILON,
  NaN, Infinity, -Infinity,
];
const STRINGS = ['', 'a', '3', '0x10', ' 7 ', 'a\0b', '\0', '\uD800', 'x\uDFFFy', '\u{1F600}', '中文', 'x'.repeat(5000)];
const BIGINTS = [0n, 1n, -1n, 2n ** 64n, -(2n ** 63n)];
const TYPED_ARRAYS = [
  Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array,
  Float32Array, Float64Array, BigInt64Array, BigUint64Array,
];

const DEPTH_BYTES = [1, 1, 2, 2, 4, 4, 8, 2];

// What the library allocates for rows x cols of `type`, read the way the converter reads
// them; used to keep valid-but-huge requests, which only make a run slow, out of it.
function toInt32(value) {
  return typeof value === 'number' ? value | 0 : 0;
}
function elementBytes(type) {
  const masked = toInt32(type) & 4095;
  return DEPTH_BYTES[masked & 7] * ((masked >> 3) + 1);
}
// Bytes that are too many to be worth computing on, yet few enough that the machine
// may grant them. From 2^58 on, a request is beyond any 64-bit address space and is
// refused at once, whatever the machine's memory or overcommit setting.
const UNGRANTABLE = 2 ** 58;
function costly(bytes) {
  return bytes > 4 * 2 ** 20 && bytes < UNGRANTABLE;
}

class Call {
  constructor(random) {
    this.random = random;
    this.sentinels = new Set();
    this.watched = [];
    this.guards = [];
  }

  // A distinct value for a trap or getter to throw: any kind, not only errors.
  sentinel() {
    const value = this.random.pick([
      () => new Error('thrown by a getter'),
      () => ({ thrownBy: 'getter' }),
      () => Symbol('thrown'),
      () => `thrown ${this.sentinels.size}`,
      () => new RangeError('a getter threw this'),
    ])();
    this.sentinels.add(value);
    return value;
  }

  watch(value) {
    this.watched.push(value);
    return value;
  }
}

function number(call) {
  const { random } = call;
  return random.weighted([
    [6, () => random.pick(EDGE_NUMBERS)],
    [3, () => random.int(40) - 8],
    [1, () => (random.next() - 0.5) * 10 ** random.int(12)],
  ])();
}

function primitive(call) {
  const { random } = call;
  return random.weighted([
    [5, () => number(call)],
    [3, () => random.pick(STRINGS)],
    [1, () => random.pick(BIGINTS)],
    [1, () => random.chance(0.5)],
    [1, () => Symbol('arg')],
    [1, () => null],
    [1, () => undefined],
  ])();
}

// Float bit patterns that numeric code gets wrong: NaN, infinities, huge, tiny and -0.
const SPECIAL_FLOATS = new Float32Array([NaN, Infinity, -Infinity, 3e38, -3e38, 1e30, 1e-45, -0, 65504, 1e9]);
const SPECIAL_DOUBLES = new Float64Array([NaN, Infinity, -Infinity, 1e308, -1e308, 5e-324, -0, 1e30]);

// A cheap varied pattern, then, often, special float and double values at random places.
function fillBytes(random, bytes) {
  const step = 1 + random.int(255);
  const start = random.int(256);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (start + i * step + (i >> 7)) & 0xff;
  if (bytes.length < 8 || random.chance(0.5)) return;
  const floats = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length >> 2);
  const doubles = new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length >> 3);
  for (let n = 1 + random.int(16); n > 0; n--) {
    if (random.chance(0.5)) floats[random.int(floats.length)] = random.pick(SPECIAL_FLOATS);
    else doubles[random.int(doubles.length)] = random.pick(SPECIAL_DOUBLES);
  }
}

// A typed array of any kind for `bytes` bytes of matrix: short, exact, long, empty, a view
// at an offset, one over a SharedArrayBuffer, or one whose buffer has been detached.
// SharedArrayBuffers that a Worker of the fuzzing process rewrites without pause (see
// worker.js), once it has handed them over.
const scribbled = [];
function useScribbled(buffers) {
  scribbled.push(...buffers);
}

function typedArray(call, bytes) {
  const { random } = call;
  const Kind = random.pick(TYPED_ARRAYS);
  const size = Kind.BYTES_PER_ELEMENT;
  const wanted = Math.min(bytes, 2 ** 20);
  const length = random.weighted([
    [4, Math.ceil(wanted / size)],
    [2, Math.floor(wanted / size / 2)],
    [2, Math.ceil(wanted / size) + 1 + random.int(64)],
    [1, 0],
  ]);
  const offset = random.chance(0.2) ? 1 + random.int(3) : 0;
  // Now and then memory another thread keeps rewriting: what the call reads of it must
  // never be trusted twice. It is not watched, since it changes by design.
  if (scribbled.length > 0 && random.chance(0.05)) {
    const storage = random.pick(scribbled);
    const fitting = Math.min(length, Math.floor(storage.byteLength / size) - offset);
    return new Kind(storage, offset * size, Math.max(0, fitting));
  }
  const shared = random.chance(0.1);
  const bytesNeeded = (length + offset) * size;
  // Now and then a resizable buffer, which a getter of a later argument may shrink.
  const storage = shared ? new SharedArrayBuffer(bytesNeeded)
    : random.chance(0.1) ? new ArrayBuffer(bytesNeeded, { maxByteLength: bytesNeeded * 2 }) : new ArrayBuffer(bytesNeeded);
  const array = new Kind(storage, offset * size, length);
  fillBytes(random, new Uint8Array(storage));
  if (!shared && random.chance(0.05)) {
    structuredClone(storage, { transfer: [storage] });
  }
  return call.watch(array);
}

function dataValue(call, bytes) {
  const { random } = call;
  return random.weighted([
    [8, () => typedArray(call, bytes)],
    [1, () => call.watch(Array.from({ length: 4 }, (_, i) => i))],
    [1, () => new ArrayBuffer(8)],
    [1, () => new DataView(new ArrayBuffer(8))],
    [1, () => primitive(call)],
  ])();
}

// Decorates an object the way hostile callers do: a property read through a getter that
// throws or changes its answer, the fields on the prototype, frozen, or behind a Proxy.
function disguise(call, target) {
  const { random } = call;
  const keys = Object.keys(target);
  return random.weighted([
    [10, () => target],
    [2, () => {
      const key = random.pick(keys);
      const error = call.sentinel();
      Object.defineProperty(target, key, { get() { throw error; }, enumerable: true });
      return target;
    }],
    [1, () => {
      const key = random.pick(keys);
      const values = [target[key], -1, 'text'];
      let reads = 0;
      Object.defineProperty(target, key, { get: () => values[reads++ % 3], enumerable: true });
      return target;
    }],
    [2, () => call.watch(Object.create(target))],
    [2, () => Object.freeze(target)],
    [2, () => proxy(call, target)],
  ])();
}

function proxy(call, target) {
  const { random } = call;
  const error = call.sentinel();
  const trap = random.pick(['get', 'has', 'getOwnPropertyDescriptor', 'ownKeys', 'getPrototypeOf']);
  const handler = random.weighted([
    [3, { [trap]() { throw error; } }],
    // Says every key is there, then answers with something else each time.
    [2, { has: () => true, get: (object, key) => random.pick([object[key], object[key], 'text', -1, 3, undefined, null]) }],
    [1, {}],
  ]);
  if (random.chance(0.1)) {
    const { proxy: revocable, revoke } = Proxy.revocable(target, handler);
    revoke();
    return revocable;
  }
  return new Proxy(target, handler);
}

// A field of a shape: mostly small, sometimes at an edge, sometimes not a number at all.
function dimension(call) {
  const { random } = call;
  return random.weighted([
    [12, () => random.pick([0, 1, 2, 3, 4, 5, 7, 8, 16, 17, 31, 64, 100])],
    [4, () => random.pick(EDGE_NUMBERS)],
    [1, () => primitive(call)],
  ])();
}

function matrixType(call) {
  const { random } = call;
  return random.weighted([
    [6, () => random.pick([0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 24, 13, 21, 29])],
    [2, () => random.int(4096)],
    [2, () => random.pick(EDGE_NUMBERS.concat([4095, 4096, 4094, -4096]))],
    [1, () => primitive(call)],
  ])();
}

// An object in the matrix format, or one that only looks like it.
function matrixObject(call) {
  const { random } = call;
  let rows = dimension(call);
  let cols = dimension(call);
  const type = matrixType(call);
  const bytes = Math.max(0, toInt32(rows)) * Math.max(0, toInt32(cols)) * elementBytes(type);
  if (costly(bytes)) [rows, cols] = [random.int(9), random.int(9)];
  const shape = random.chance(0.1) ? (() => {}) : {};
  const fields = { rows, cols, type };
  for (const key of ['rows', 'cols', 'type']) {
    if (!random.chance(0.05)) shape[key] = fields[key];
  }
  if (random.chance(0.85)) {
    const safeBytes = Math.max(0, toInt32(shape.rows)) * Math.max(0, toInt32(shape.cols)) * elementBytes(shape.type);
    shape.data = dataValue(call, costly(safeBytes) ? 0 : safeBytes);
  }
  if (random.chance(0.1)) Object.assign(shape, { channels: primitive(call), empty: true, dims: 9, step: -1 });
  call.watch(shape);
  return disguise(call, shape);
}

// A request that cannot be granted: more bytes than any address space holds (2^58 and
// up), or more than fit in a size_t; each must end in an Error.
function hugeMatrixObject(call) {
  const { random } = call;
  const [rows, cols, type] = random.pick([
    [2 ** 31 - 1, 2 ** 31 - 1, 0],
    [2 ** 26, 2 ** 26, 4094],
    [2 ** 26, 2 ** 26, 4095],
    [2 ** 24, 2 ** 24, 4095],
    [2 ** 30, 2 ** 28, 6],
    [2 ** 28, 2 ** 27, 30],
    // Negative sizes whose products are large and positive: never to reach an allocator.
    [-1, 2 ** 31 - 1, 0],
    [-(2 ** 31), -(2 ** 31), 4095],
    [-50000, -50000, 16],
  ]);
  return call.watch({ rows, cols, type });
}

// { width, height }, mostly. `fits` can veto a pair (read as int32) that would be costly;
// by default a side may not exceed 255, since a kernel of that size is already slow.
function sizeObject(call, side = dimension, fits = (width, height) => width < 256 && height < 256) {
  const { random } = call;
  if (random.chance(0.1)) return anything(call, 1);
  let size = { width: side(call), height: side(call) };
  if (!fits(toInt32(size.width), toInt32(size.height))) size = { width: random.int(50), height: random.int(50) };
  if (random.chance(0.05)) delete size[random.pick(['width', 'height'])];
  call.watch(size);
  return disguise(call, size);
}

function exotic(call) {
  const { random } = call;
  return random.pick([
    () => new Number(3),
    () => new String('3'),
    () => Object.create(null),
    () => new Date(0),
    () => /x/g,
    () => new Map([[1, 2]]),
    () => Promise.resolve(1),
    () => Math,
    () => globalThis,
    () => new Error('an argument'),
    () => Buffer.from('abc'),
    () => {
      const sparse = [];
      sparse.length = 2 ** 32 - 1;
      return sparse;
    },
  ])();
}

// Any value at all, nested at most `depth` levels.
function anything(call, depth = 2) {
  const { random } = call;
  return random.weighted([
    [6, () => primitive(call)],
    [3, () => matrixObject(call)],
    [2, () => sizeObject(call)],
    [2, () => exotic(call)],
    [1, () => dataValue(call, random.int(64))],
    [1, () => call.watch(depth > 0 ? Array.from({ length: random.int(4) }, () => anything(call, depth - 1)) : [])],
    [1, () => {
      const fn = () => 1;
      fn.rows = 2;
      fn.cols = 2;
      return call.watch(fn);
    }],
    [1, () => {
      const object = {};
      for (let i = random.int(4); i > 0; i--) object[random.pick(['rows', 'cols', 'type', 'data', 'width', 'x'])] = depth > 0 ? anything(call, depth - 1) : 1;
      call.watch(object);
      return disguise(call, object);
    }],
  ])();
}

module.exports = {
  useScribbled,
  Call, EDGE_NUMBERS, STRINGS, number, primitive, anything, matrixObject, hugeMatrixObject, sizeObject,
  dimension, toInt32, elementBytes, costly,
};
