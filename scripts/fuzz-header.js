#!/usr/bin/env node
'use strict';
// Fuzzes the image header reader with libFuzzer, AddressSanitizer and
// UndefinedBehaviorSanitizer (clang 14 from Debian's apt: clang-14, libclang-rt-14-dev):
// builds fuzz/header/header_fuzzer.cc with the reader's sources into build-fuzz/, seeds it
// with the image corpus (scripts/corpus-files.js) and runs it, in the cache folder
// fuzz-header/ (the corpus it grows, and what it finds). Any sanitizer report, crash or
// disagreement between the reads stops the run and fails it.
//   npm run fuzz:header [-- --seconds N | --runs N] [--jobs N]

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const util = require('node:util');
const { ROOT, tagged, isRoot } = require('./util');
const { corpusFiles } = require('./corpus-files');

const { say, fail, run } = tagged('fuzz:header');

const COMPILER = 'clang++-14';
const CACHE = process.env.XDG_CACHE_HOME ? path.join(process.env.XDG_CACHE_HOME, 'velmora') : path.join(require('node:os').homedir(), '.cache', 'velmora');
const WORK = path.join(CACHE, 'fuzz-header');
const BINARY = path.join(ROOT, 'build-fuzz', 'header_fuzzer');
const MAX_LEN = 65536;
const SEED_MOST = 1 << 20;

function ensureCompiler() {
  if (run(COMPILER, ['--version'], { quiet: true }).status === 0 && run('sh', ['-c', `echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' | ${COMPILER} -x c++ -fsanitize=fuzzer -o /dev/null -`], { quiet: true }).status === 0) return;
  if (!isRoot()) fail(`${COMPILER} with libFuzzer is missing; install it with: sudo apt-get install clang-14 libclang-rt-14-dev`);
  say(`installing clang-14 and libclang-rt-14-dev with apt-get`);
  run('apt-get', ['install', '-y', '--no-install-recommends', 'clang-14', 'libclang-rt-14-dev'], { env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
}

// The fuzzer, built again when a source is newer than it.
function build() {
  const gyp = fs.readFileSync(path.join(ROOT, 'binding.gyp'), 'utf8');
  const sources = [...gyp.matchAll(/"(src\/velmora\/imgcodecs\/header_[\w]+\.cc|src\/velmora\/imgcodecs\/image_header\.cc)"/g)].map((match) => match[1]);
  if (sources.length === 0) fail('binding.gyp lists no header reader sources');
  const inputs = [...sources, 'fuzz/header/header_fuzzer.cc', 'src/velmora/imgcodecs/image_header.h', 'src/velmora/imgcodecs/header_parsing.h'].map((file) => path.join(ROOT, file));
  const built = fs.existsSync(BINARY) ? fs.statSync(BINARY).mtimeMs : 0;
  if (inputs.every((file) => fs.statSync(file).mtimeMs < built)) return;
  const cflags = run(process.execPath, [path.join(ROOT, 'install', 'opencv-config.js'), 'cflags'], { quiet: true }).stdout.trim().split(/\s+/).filter(Boolean);
  fs.mkdirSync(path.dirname(BINARY), { recursive: true });
  run(COMPILER, ['-std=c++17', '-O1', '-g', '-fsanitize=fuzzer,address,undefined', '-fno-sanitize-recover=all', '-fno-omit-frame-pointer',
    '-I', path.join(ROOT, 'src'), ...cflags, ...sources.map((file) => path.join(ROOT, file)), path.join(ROOT, 'fuzz', 'header', 'header_fuzzer.cc'), '-o', BINARY]);
}

// The seeds: the corpus's files up to a megabyte, by content.
async function seeds() {
  const dir = path.join(WORK, 'seeds');
  if (fs.existsSync(path.join(dir, '.complete'))) return dir;
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const { dir: corpus, files } = await corpusFiles();
  for (const file of files) {
    const bytes = fs.readFileSync(path.join(corpus, file));
    if (bytes.length === 0 || bytes.length > SEED_MOST) continue;
    fs.writeFileSync(path.join(dir, crypto.createHash('sha1').update(bytes).digest('hex')), bytes);
  }
  fs.writeFileSync(path.join(dir, '.complete'), '');
  return dir;
}

async function main() {
  const { values } = util.parseArgs({ options: { seconds: { type: 'string' }, runs: { type: 'string' }, jobs: { type: 'string', default: '1' } } });
  ensureCompiler();
  build();
  const seedDir = await seeds();
  const grown = path.join(WORK, 'corpus');
  const finds = path.join(WORK, 'finds');
  fs.mkdirSync(grown, { recursive: true });
  fs.mkdirSync(finds, { recursive: true });
  const limits = values.runs ? [`-runs=${values.runs}`] : [`-max_total_time=${values.seconds ?? '60'}`];
  const jobs = Number(values.jobs);
  const args = [
    `-max_len=${MAX_LEN}`, '-timeout=10', '-rss_limit_mb=2048', `-dict=${path.join(ROOT, 'fuzz', 'header', 'header.dict')}`,
    `-artifact_prefix=${finds}${path.sep}`, '-print_final_stats=1', ...limits, ...(jobs > 1 ? [`-fork=${jobs}`] : []), grown, seedDir,
  ];
  const env = { ...process.env, ASAN_OPTIONS: 'abort_on_error=1:detect_leaks=1', UBSAN_OPTIONS: 'halt_on_error=1:abort_on_error=1:print_stacktrace=1' };
  const started = Date.now();
  const result = run(BINARY, args, { stdio: ['ignore', 'inherit', 'pipe'], env });
  const log = result.stderr;
  fs.writeFileSync(path.join(WORK, 'last-run.log'), log);
  const executions = [...log.matchAll(/stat::number_of_executed_units:\s*(\d+)/g)].reduce((sum, match) => sum + Number(match[1]), 0) ||
    Number([...log.matchAll(/^#(\d+)[:\s]/gm)].at(-1)?.[1] ?? 0);
  const coverage = [...log.matchAll(/cov: (\d+) ft: (\d+)/g)].at(-1);
  const covered = coverage ? `, coverage ${coverage[1]} edges, ${coverage[2]} features` : '';
  say(`${executions} executions in ${Math.round((Date.now() - started) / 1000)} s${covered}; log in ${path.join(WORK, 'last-run.log')}`);
  if (result.status !== 0) fail(`the fuzzer stopped (${result.signal ?? `exit code ${result.status}`}):\n${log.split('\n').slice(-60).join('\n')}`);
}

main().catch((error) => fail(error.stack));
