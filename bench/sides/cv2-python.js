'use strict';
// The Python with cv2 on this machine that the benchmark compares with: python3 on the
// PATH, or Debian's, or null.

const { spawnSync } = require('node:child_process');

function cv2Python() {
  return ['python3', '/usr/bin/python3'].find((python) => spawnSync(python, ['-c', 'import cv2']).status === 0) ?? null;
}

module.exports = { cv2Python };
