#!/usr/bin/env node
'use strict';
// Builds the addons with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/,
// then runs the whole test suite and a fuzz pass against that build. Node itself is not
// instrumented, so the sanitizer runtime is preloaded; leak detection is off because Node
// does not free everything it allocates at exit. Any sanitizer report aborts the process
// that made it, which fails the run.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT, run, fail, ensureOpenCV, ensureDependencies, ensureBuild, stagingProject } = require('./setup');

function runtimeLibrary(name) {
  const file = execFileSync('g++', [`-print-file-name=${name}`], { encoding: 'utf8' }).trim();
  if (!path.isAbsolute(file)) fail(`the compiler's ${name} was not found; install g++ with its sanitizer runtimes`);
  return file;
}

function sanitizerEnv(staging) {
  return {
    ...process.env,
    VELMORA_BUILD_DIR: path.join(staging, 'build', 'Release'),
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
const node = process.execPath;
const tests = fs.readdirSync(path.join(ROOT, 'test')).filter((name) => name.endsWith('.test.js'));
run(node, ['--test', ...tests.map((name) => path.join('test', name))], { env });
run(node, [path.join('fuzz', 'run.js'), '--calls', process.env.VELMORA_ASAN_FUZZ_CALLS || '20000', '--seed', '7'], { env });
