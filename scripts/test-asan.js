#!/usr/bin/env node
'use strict';
// Builds the addons with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/,
// then runs the behaviour tests and a fuzz pass against that build, and a minute of the
// image header reader's libFuzzer target (scripts/fuzz-header.js). Node itself is not
// instrumented, so the sanitizer runtime is preloaded; leak detection is off because Node
// does not free everything it allocates at exit. Any sanitizer report aborts the process
// that made it, which fails the run.

const path = require('node:path');
const { tagged, behaviourTests } = require('./util');
const { ensureOpenCV, ensureDependencies, ensureBuild, stagingProject } = require('./setup');

const { fail, run } = tagged('test:asan');

function runtimeLibrary(name) {
  const file = run('g++', [`-print-file-name=${name}`], { quiet: true }).stdout.trim();
  if (!path.isAbsolute(file)) fail(`the compiler's ${name} was not found; install g++ with its sanitizer runtimes`);
  return file;
}

function sanitizerEnv(staging) {
  const build = path.join(staging, 'build', 'Release');
  return {
    ...process.env,
    VELMORA_TEST_ADDON: path.join(build, 'velmora.node'),
    VELMORA_TEST_PROBE: path.join(build, 'velmora_probe.node'),
    LD_PRELOAD: [runtimeLibrary('libasan.so'), runtimeLibrary('libubsan.so')].join(' '),
    // A request the machine cannot grant must fail as it does without the sanitizer: malloc
    // returns null and the library raises its allocation error.
    ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1:halt_on_error=1:detect_odr_violation=0:allocator_may_return_null=1',
    UBSAN_OPTIONS: 'halt_on_error=1:abort_on_error=1:print_stacktrace=1',
  };
}

ensureOpenCV();
ensureDependencies();
const staging = stagingProject('build-asan');
ensureBuild({ projectDir: staging, gypArgs: ['-Dvelmora_sanitize=1', '-Dvelmora_tests=1'] });

const env = sanitizerEnv(staging);
run(process.execPath, ['--test', ...behaviourTests()], { env });
run(process.execPath, [path.join('fuzz', 'run.js'), '--calls', process.env.VELMORA_ASAN_FUZZ_CALLS || '20000', '--seed', '7'], { env });
// The image header reader under libFuzzer, with the sanitizers compiled in by clang.
run(process.execPath, [path.join('scripts', 'fuzz-header.js'), '--seconds', process.env.VELMORA_ASAN_HEADER_SECONDS || '60']);
