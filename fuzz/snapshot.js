'use strict';
// The observable state of the objects a call was given, taken without running any of
// their getters or traps, so that it can be compared after the call.

const { isTypedArray } = require('node:util').types;

function take(value) {
  if (isTypedArray(value)) {
    const bytes = value.byteLength === 0 ? Buffer.alloc(0) : Buffer.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    return { kind: 'typed', length: value.length, offset: value.byteOffset, bytes };
  }
  const keys = Reflect.ownKeys(value);
  return {
    kind: 'object',
    prototype: Object.getPrototypeOf(value),
    frozen: Object.isFrozen(value),
    extensible: Object.isExtensible(value),
    properties: keys.map((key) => [key, Object.getOwnPropertyDescriptor(value, key)]),
  };
}

function sameDescriptor(a, b) {
  return a.enumerable === b.enumerable && a.configurable === b.configurable && a.writable === b.writable &&
    Object.is(a.value, b.value) && a.get === b.get && a.set === b.set;
}

// A description of the first difference between two snapshots, or null.
function difference(before, after) {
  if (before.kind === 'typed') {
    if (before.length !== after.length || before.offset !== after.offset) return 'typed array length changed';
    return before.bytes.equals(after.bytes) ? null : 'typed array bytes changed';
  }
  if (before.prototype !== after.prototype) return 'prototype changed';
  if (before.frozen !== after.frozen || before.extensible !== after.extensible) return 'extensibility changed';
  if (before.properties.length !== after.properties.length) return 'properties added or removed';
  for (let i = 0; i < before.properties.length; i++) {
    const [key, descriptor] = before.properties[i];
    const [afterKey, afterDescriptor] = after.properties[i];
    if (key !== afterKey || !sameDescriptor(descriptor, afterDescriptor)) return `property ${String(key)} changed`;
  }
  return null;
}

module.exports = { take, difference };
