#!/usr/bin/env node
'use strict';
// The library alone, without the addon: bench/sides/floor.cc's bare calls, compiled against
// the system's OpenCV and against each bundle folder named (deps/build-opencv.js makes
// them; the program links its archives statically), then run side by side, every program
// one batch per operation in turn, round after round, with one thread and with the
// library's default. The figures of docs/PERFORMANCE.md. Prints Markdown: medians of the
// rounds in microseconds, each build's ratio to the first, and the lowest and highest of
// the rounds' ratios. With --instructions, the instructions one call executes instead, one
// thread, counted by valgrind (whose processor has AVX2 but not AVX-512): a figure that
// no other work on the machine moves.
//   node scripts/measure-kernels.js [--rounds N | --instructions] name=<bundle folder> ...

const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const util = require('node:util');
const { startServer } = require('../bench/sides/server');
const { nativeBenchmark } = require('../bench/sides/build-floor');
const { SIZES, sizeName, writeInputFiles } = require('../bench/images');
const { OPERATIONS } = require('../bench/operations');
const { ADDON } = require('../test/addon-path');

const { values: options, positionals } = util.parseArgs({
  options: { rounds: { type: 'string', default: '7' }, instructions: { type: 'boolean', default: false } },
  allowPositionals: true,
});
const ROUNDS = Number(options.rounds);
const BATCH_MS = 60;
const ARCHIVES = ['opencv_imgcodecs', 'opencv_imgproc', 'opencv_core', 'tiff', 'webp', 'openjp2', 'png16', 'jpeg', 'z'];

// floor.cc linked with a bundle's archives, into the scratch folder beside the system's.
function bundleProgram(name, folder) {
  const program = path.join(path.dirname(nativeBenchmark()), `floor-${name}`);
  const source = path.join(__dirname, '..', 'bench', 'sides', 'floor.cc');
  const archives = ARCHIVES.map((archive) => path.join(folder, 'lib', `lib${archive}.a`));
  execFileSync(process.env.CXX || 'g++', ['-std=c++17', '-O2', '-isystem', path.join(folder, 'include', 'opencv4'), source, '-o', program,
    '-Wl,--start-group', ...archives, '-Wl,--end-group', '-ldl', '-lpthread'], { stdio: 'inherit' });
  return program;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The instructions of one bare call: two runs under callgrind, of 1 and of 11 calls (each
// batch is preceded by as many calls as it has, up to 5), the difference over the 14 more.
function instructions(program, dir, command) {
  const count = (calls) => {
    const result = spawnSync('valgrind', ['--tool=callgrind', '--callgrind-out-file=/dev/null', program, dir], {
      input: `threads 1\nbare ${command} ${calls}\n`, encoding: 'utf8', env: { ...process.env, OPENCV_LOG_LEVEL: 'ERROR' },
    });
    const collected = /Collected : (\d+)/.exec(result.stderr);
    if (!collected) throw new Error(`callgrind gave no count for ${program} ${command}:\n${result.stderr.slice(-2000)}`);
    return Number(collected[1]);
  };
  return (count(11) - count(1)) / 14;
}

function printInstructions(programs, dir) {
  const [first, ...others] = Object.keys(programs);
  console.log(`| operation | size | ${Object.keys(programs).map((name) => `${name} (millions)`).join(' | ')} | ${others.map((name) => `${name} / ${first}`).join(' | ')} |`);
  console.log(`|---|---|${Object.keys(programs).map(() => '--:').join('|')}|${others.map(() => '--:').join('|')}|`);
  for (const operation of OPERATIONS) {
    for (const size of SIZES) {
      const counts = Object.fromEntries(Object.entries(programs).map(([name, program]) => [name, instructions(program, dir, `${operation.op}:${sizeName(size)}`)]));
      const cells = Object.values(counts).map((count) => (count / 1e6).toFixed(2));
      console.log(`| ${operation.op} | ${sizeName(size)} | ${cells.join(' | ')} | ${others.map((name) => (counts[name] / counts[first]).toFixed(3)).join(' | ')} |`);
    }
  }
}

async function main() {
  const programs = { system: nativeBenchmark() };
  for (const entry of positionals) {
    const [name, folder] = entry.split('=');
    if (!folder || !fs.existsSync(path.join(folder, 'lib', 'libopencv_core.a'))) throw new Error(`${entry}: expected name=<bundle folder>`);
    programs[name] = bundleProgram(name, folder);
  }
  const dir = fs.mkdtempSync(path.join(fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir(), 'velmora-kernels-'));
  writeInputFiles(require(ADDON), dir);
  if (options.instructions) {
    try {
      printInstructions(programs, dir);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
    return;
  }
  const sides = Object.fromEntries(Object.entries(programs).map(([name, program]) => [name, startServer(program, [dir])]));
  const names = Object.keys(sides);
  const rows = [];
  try {
    for (const threads of [1, 'default']) {
      await Promise.all(Object.values(sides).map((side) => side.ask(`threads ${threads}`)));
      for (const operation of OPERATIONS) {
        for (const size of SIZES) {
          const command = `${operation.op}:${sizeName(size)}`;
          const { bare_ns: once } = await sides.system.ask(`bare ${command} 1`);
          const calls = Math.max(1, Math.round((BATCH_MS * 1e6) / once));
          const times = Object.fromEntries(names.map((name) => [name, []]));
          for (let round = 0; round < ROUNDS; round++) {
            for (let i = 0; i < names.length; i++) {
              const name = names[(round + i) % names.length];
              times[name].push((await sides[name].ask(`bare ${command} ${calls}`)).bare_ns);
            }
          }
          rows.push({ op: operation.op, size: sizeName(size), threads, times });
        }
      }
    }
  } finally {
    for (const side of Object.values(sides)) side.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  const [first, ...others] = names;
  console.log(`| operation | size | threads | ${names.map((name) => `${name} µs`).join(' | ')} | ${others.map((name) => `${name} / ${first}`).join(' | ')} |`);
  console.log(`|---|---|---|${names.map(() => '--:').join('|')}|${others.map(() => '--:').join('|')}|`);
  for (const { op, size, threads, times } of rows) {
    const cells = names.map((name) => (median(times[name]) / 1000).toFixed(0));
    const ratios = others.map((name) => {
      const rounds = times[name].map((ns, round) => ns / times[first][round]);
      return `${(median(times[name]) / median(times[first])).toFixed(2)} (${Math.min(...rounds).toFixed(2)}–${Math.max(...rounds).toFixed(2)})`;
    });
    console.log(`| ${op} | ${size} | ${threads} | ${cells.join(' | ')} | ${ratios.join(' | ')} |`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
