'use strict';
// Destinations for the functions that take one, and getters that spoil the source while
// the arguments are read. A destination's storage is followed by guard bytes that the
// call must leave as they are; the worker checks them after every call.

const { isProxy } = require('node:util').types;
const { elementBytes, toInt32, matrixObject } = require('./values');

const GUARD = 0xa5;
const GUARD_BYTES = 64;
const RESULT_TYPES = [0, 16, 24, 5, 21];

// A field of an argument read without running any getter or trap of it: its own plain
// data value, or undefined.
function plainField(object, key) {
  if (object === null || (typeof object !== 'object' && typeof object !== 'function') || isProxy(object)) return undefined;
  return Object.getOwnPropertyDescriptor(object, key)?.value;
}

function detached(buffer) {
  try {
    new Uint8Array(buffer, 0, 0);
    return false;
  } catch {
    return true;
  }
}

function ownData(source) {
  const data = plainField(source, 'data');
  return ArrayBuffer.isView(data) && !detached(data.buffer) ? data : null;
}

// A matrix object that may take the result of shape rows x cols: mostly of that shape and
// of a likely type, over storage followed by guard bytes; sometimes the source itself, a
// view into the source's own bytes, or any matrix object at all.
function destination(call, source, rows, cols) {
  const { random } = call;
  const data = ownData(source);
  const sourceType = plainField(source, 'type');
  return random.weighted([
    [8, () => {
      const type = random.chance(0.6) ? toInt32(sourceType) : random.pick(RESULT_TYPES);
      const bytes = Math.max(0, toInt32(rows)) * Math.max(0, toInt32(cols)) * elementBytes(type);
      if (bytes > 2 ** 22) return undefined;
      const storage = new ArrayBuffer(bytes + GUARD_BYTES + 8);
      const offset = random.pick([0, 0, 0, 8, 1]);
      const guard = new Uint8Array(storage, offset + bytes, GUARD_BYTES).fill(GUARD);
      call.guards.push(guard);
      const length = bytes + random.pick([0, 0, 0, 0, -1, 1]);
      return { rows, cols, type, data: new Uint8Array(storage, offset, Math.max(0, length)) };
    }],
    [1, () => source],
    [1, () => (data ? { rows, cols, type: sourceType, data: new Uint8Array(data.buffer, data.byteOffset, data.byteLength) } : undefined)],
    [1, () => matrixObject(call)],
  ])();
}

// A function that takes the source's bytes away: detaches its buffer, or shrinks it when
// it can be resized. Null when the source has no bytes of its own to take.
function spoiler(call, source) {
  const data = ownData(source);
  if (!data || data.buffer instanceof SharedArrayBuffer) return null;
  // The caller changes these bytes on purpose: they are not compared after the call.
  call.watched = call.watched.filter((value) => value !== data);
  const buffer = data.buffer;
  return buffer.resizable && call.random.chance(0.5)
    ? () => buffer.resize(0)
    : () => {
        if (!detached(buffer)) structuredClone(buffer, { transfer: [buffer] });
      };
}

// `size` with one field read through a getter that spoils the source first, sometimes.
function spoiling(call, source, size) {
  if (!call.random.chance(0.05)) return size;
  const spoil = spoiler(call, source);
  if (!spoil) return size;
  const [width, height] = [plainField(size, 'width'), plainField(size, 'height')];
  return { width, get height() { spoil(); return height; } };
}

function guardsIntact(call) {
  return call.guards.every((guard) => guard.byteLength === 0 || guard.every((byte) => byte === GUARD));
}

module.exports = { destination, spoiling, guardsIntact, plainField };
