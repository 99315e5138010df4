'use strict';
// Compiles bench/sides/floor.cc against the same OpenCV as the addon, into build/bench/,
// when the program is missing or older than its source.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { findOpenCV, compilerFlags, linkerFlags } = require('../../install/opencv-config');

const SOURCE = path.join(__dirname, 'floor.cc');
// Beside the addon it is compared with, built against the same OpenCV.
const PROGRAM = path.join(require('../../test/addon-path').SCRATCH_DIR, 'floor');

function nativeBenchmark() {
  const stale = !fs.existsSync(PROGRAM) || fs.statSync(PROGRAM).mtimeMs < fs.statSync(SOURCE).mtimeMs;
  if (stale) {
    fs.mkdirSync(path.dirname(PROGRAM), { recursive: true });
    const config = findOpenCV();
    const args = ['-std=c++17', '-O2', ...compilerFlags(config), SOURCE, '-o', PROGRAM, ...linkerFlags(config)];
    process.stderr.write(`[bench] $ ${process.env.CXX || 'g++'} ${args.join(' ')}\n`);
    execFileSync(process.env.CXX || 'g++', args, { stdio: 'inherit' });
  }
  return PROGRAM;
}

module.exports = { nativeBenchmark };
