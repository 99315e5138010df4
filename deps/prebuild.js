#!/usr/bin/env node
'use strict';
// Makes the prebuilt addon that the package ships: the libraries of build-opencv.js
// linked statically into velmora.node, with every symbol but the two Node-API entry
// points hidden, stripped, at prebuilds/<platform>-<arch>/velmora.node, beside a record
// of what went into it (velmora.json). The link is built in build-prebuilt/, with the
// test-only addon beside it for the suite's run against it.
//   npm run prebuild

const fs = require('node:fs');
const path = require('node:path');
const { ROOT, tagged } = require('../scripts/util');
const { ensureDependencies, ensureBuild, stagingProject } = require('../scripts/setup');
const { buildBundle } = require('./build-opencv');

const { say, fail, run } = tagged('prebuild');

const TARGET = `${process.platform}-${process.arch}`;
const PREBUILT_DIR = path.join(ROOT, 'prebuilds', TARGET);
const STAGING = 'build-prebuilt';
const ENTRY_POINTS = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];
// What a Linux system has anyway; the addon may need nothing else.
const SYSTEM_LIBRARIES = /^(linux-vdso\.so\.1|libc\.so\.6|libm\.so\.6|libgcc_s\.so\.1|libstdc\+\+\.so\.6|\/lib64\/ld-linux-x86-64\.so\.2|ld-linux[\w.-]*\.so\.\d)$/;

function output(command, args) {
  const result = run(command, args, { quiet: true });
  if (result.status !== 0) fail(`${command} ${args.join(' ')} failed:\n${result.stderr}`);
  return result.stdout;
}

function compareDotted(a, b) {
  const [x, y] = [a, b].map((version) => version.split('.').map(Number));
  for (let i = 0; i < Math.max(x.length, y.length); i++) if ((x[i] ?? 0) !== (y[i] ?? 0)) return (x[i] ?? 0) - (y[i] ?? 0);
  return 0;
}

// The newest version of each symbol set the file needs (GLIBC_2.34, GLIBCXX_3.4.30, ...).
function newestVersions(file) {
  const newest = {};
  for (const [, set, version] of output('objdump', ['-T', file]).matchAll(/\b(GLIBC|GLIBCXX|CXXABI|GCC)_(\d+(?:\.\d+)*)\b/g)) {
    if (!newest[set] || compareDotted(version, newest[set]) > 0) newest[set] = version;
  }
  return newest;
}

function check(file) {
  const needed = output('ldd', [file]).split('\n').map((line) => line.trim().split(/\s+/)[0]).filter(Boolean);
  const foreign = needed.filter((library) => !SYSTEM_LIBRARIES.test(library));
  if (foreign.length > 0) fail(`${file} needs more than the system's C and C++ libraries: ${foreign.join(', ')}`);
  const exported = output('nm', ['-D', '--defined-only', file]).split('\n').filter(Boolean).map((line) => line.split(/\s+/).pop());
  if (exported.sort().join() !== [...ENTRY_POINTS].sort().join()) fail(`${file} exports more than the Node-API entry points: ${exported.join(', ')}`);
  const report = output(process.execPath, ['-p', `require(${JSON.stringify(file)}).getBuildInformation()`]);
  const unwanted = ['GDAL', 'OpenEXR', 'AVIF', 'TBB', '/usr/lib', '/usr/include'].filter((word) => report.includes(word));
  if (unwanted.length > 0) fail(`the build report of ${file} names ${unwanted.join(', ')}`);
  return { needed, report };
}

async function main() {
  if (TARGET !== 'linux-x64') fail(`prebuilt addons are made for linux-x64 only, not ${TARGET}`);
  const { prefix, manifest } = await buildBundle();
  ensureDependencies();
  const staging = stagingProject(STAGING);
  ensureBuild({ projectDir: staging, gypArgs: [`-Dvelmora_bundle=${prefix}`, '-Dvelmora_tests=1'] });
  const built = path.join(staging, 'build', 'Release', 'velmora.node');
  fs.mkdirSync(PREBUILT_DIR, { recursive: true });
  const file = path.join(PREBUILT_DIR, 'velmora.node');
  fs.copyFileSync(built, `${file}.part`);
  run('strip', ['--strip-unneeded', `${file}.part`]);
  fs.renameSync(`${file}.part`, file);
  const { needed } = check(file);
  const record = {
    platform: TARGET,
    opencv: manifest.opencv,
    requires: { ...newestVersions(file), libraries: needed.filter((library) => !library.startsWith('linux-vdso')) },
    bytes: fs.statSync(file).size,
    built: new Date().toISOString(),
    compiler: manifest.compiler,
    sources: manifest.sources,
    options: manifest.options,
  };
  fs.writeFileSync(path.join(PREBUILT_DIR, 'velmora.json'), `${JSON.stringify(record, null, 2)}\n`);
  say(`${path.relative(ROOT, file)}: ${(record.bytes / 1048576).toFixed(1)} MB, OpenCV ${record.opencv}, needs glibc ${record.requires.GLIBC}`);
}

main().catch((error) => fail(error.stack));
