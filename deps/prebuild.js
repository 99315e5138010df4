#!/usr/bin/env node
'use strict';
// Makes the prebuilt addons that the package ships, for linux-x64, linux-arm64 and
// win32-x64: the libraries of build-opencv.js and GCC's own C++ runtime linked statically
// into velmora.node, with every symbol but the two Node-API entry points hidden, stripped,
// at prebuilds/<platform>-<arch>/velmora.node, beside a record of what went into it
// (velmora.json). For Linux node-gyp writes the Makefiles here; the compiles and the link
// run in the Debian 11 build root, so that the addon needs only glibc 2.31 or newer (libc,
// libm, the loader). For Windows build-win32.js compiles and links with MinGW-w64 here, so
// that the addon needs only Windows' own DLLs and node.exe. Each link is built in
// build-prebuilt[-<target>]/, with the test-only addon beside it for the suite's run
// against it.
//   npm run build:prebuilt [-- --target x64|arm64|win32-x64] [--allow-older-sources]

const fs = require('node:fs');
const path = require('node:path');
const { ROOT, tagged } = require('../scripts/util');
const { ensureDependencies, stagingProject } = require('../scripts/setup');
const { nodeGypCommand } = require('../install/node-gyp');
const { buildBundle, rootCommand, targetCommand, cacheRoot, TARGETS } = require('./build-opencv');
const { buildWin32Addon, tool } = require('./build-win32');

const { say, fail, run } = tagged('prebuild');

const ENTRY_POINTS = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];
// glibc's own libraries and loader: all the addon may need.
const SYSTEM_LIBRARIES = /^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux-(x86-64|aarch64)\.so\.[12])$/;
const GLIBC_FLOOR = '2.31';
const MAX_BYTES = 10 * 1048576;
// Windows' own DLLs, which every Windows has (MinGW's C runtime is msvcrt), and the
// executable Node-API comes from.
const WINDOWS_LIBRARIES = /^(kernel32|msvcrt|user32|advapi32|ole32|oleaut32|shell32|ws2_32|bcrypt|ntdll|node)\.(dll|exe)$/i;
const WINDOWS_MAX_BYTES = 12 * 1048576;
const CONFIG_INPUTS = ['binding.gyp', 'deps/exports.map'].map((name) => path.join(ROOT, name));

const stagingName = (target) => (target === 'x64' ? 'build-prebuilt' : `build-prebuilt-${target}`);
const prebuiltDir = (target) => path.join(ROOT, 'prebuilds', TARGETS[target].platform);

function output(command, args) {
  const result = run(command, args, { quiet: true });
  if (result.status !== 0) fail(`${command} ${args.join(' ')} failed:\n${result.stderr}`);
  return result.stdout;
}

function inBuildRoot(command, args, options = {}) {
  const [program, programArgs] = rootCommand(command, args, options);
  return run(program, programArgs, { quiet: options.quiet ?? false });
}

function compareDotted(a, b) {
  const [x, y] = [a, b].map((version) => version.split('.').map(Number));
  for (let i = 0; i < Math.max(x.length, y.length); i++) if ((x[i] ?? 0) !== (y[i] ?? 0)) return (x[i] ?? 0) - (y[i] ?? 0);
  return 0;
}

// The newest version of each symbol set the file needs (GLIBC_2.31, ...), from its
// version needs: readelf reads any architecture's files.
function newestVersions(file) {
  const newest = {};
  for (const [, set, version] of output('readelf', ['-V', '-W', file]).matchAll(/Name: (GLIBC|GLIBCXX|CXXABI|GCC)_(\d+(?:\.\d+)*)\b/g)) {
    if (!newest[set] || compareDotted(version, newest[set]) > 0) newest[set] = version;
  }
  return newest;
}

// The library's build report, as the addon carries it.
function buildReport(file) {
  const bytes = fs.readFileSync(file);
  const start = bytes.indexOf('General configuration for OpenCV');
  if (start < 0) fail(`${file} carries no build report`);
  return bytes.subarray(start, bytes.indexOf(0, start)).toString('latin1');
}

function check(file) {
  const dynamic = output('readelf', ['-d', '-W', file]);
  const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((match) => match[1]);
  const foreign = needed.filter((library) => !SYSTEM_LIBRARIES.test(library));
  if (foreign.length > 0) fail(`${file} needs more than glibc: ${foreign.join(', ')}`);
  const versions = newestVersions(file);
  if (compareDotted(versions.GLIBC ?? '0', GLIBC_FLOOR) > 0) fail(`${file} needs GLIBC_${versions.GLIBC}, newer than ${GLIBC_FLOOR}`);
  const cxx = Object.keys(versions).filter((set) => set !== 'GLIBC');
  if (cxx.length > 0) fail(`${file} needs ${cxx.map((set) => `${set}_${versions[set]}`).join(', ')}: the C++ runtime must be linked in`);
  const exported = output('readelf', ['--dyn-syms', '-W', file]).split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields.length >= 8 && /^(GLOBAL|WEAK)$/.test(fields[4]) && fields[6] !== 'UND')
    .map((fields) => fields[7].replace(/@.*$/, ''));
  if ([...new Set(exported)].sort().join() !== [...ENTRY_POINTS].sort().join()) fail(`${file} exports more than the Node-API entry points: ${exported.join(', ')}`);
  if (/\.symtab/.test(output('readelf', ['-S', '-W', file]))) fail(`${file} is not stripped`);
  const bytes = fs.statSync(file).size;
  if (bytes > MAX_BYTES) fail(`${file} is ${bytes} bytes, over ${MAX_BYTES}`);
  checkReport(file);
  return { requires: { ...versions, libraries: needed }, bytes };
}

function checkReport(file) {
  const report = buildReport(file);
  const unwanted = ['GDAL', 'OpenEXR', 'AVIF', 'TBB', '/usr/lib', '/usr/include'].filter((word) => report.includes(word));
  if (unwanted.length > 0) fail(`the build report of ${file} names ${unwanted.join(', ')}`);
}

// True for an x86-64 PE file whose COFF header points to no symbol table.
function strippedPe(file) {
  const bytes = fs.readFileSync(file);
  const pe = bytes.readUInt32LE(0x3c);
  if (bytes.toString('latin1', pe, pe + 4) !== 'PE\0\0' || bytes.readUInt16LE(pe + 4) !== 0x8664) return false;
  return bytes.readUInt32LE(pe + 12) === 0 && bytes.readUInt32LE(pe + 16) === 0;
}

// The same checks for a Windows DLL, from its PE headers as objdump prints them.
function checkWindows(file) {
  const headers = output(tool('objdump'), ['-p', file]);
  const needed = [...headers.matchAll(/^\s*DLL Name: (\S+)$/gm)].map((match) => match[1]);
  const foreign = needed.filter((library) => !WINDOWS_LIBRARIES.test(library));
  if (foreign.length > 0) fail(`${file} needs more than Windows' own DLLs and node.exe: ${foreign.join(', ')}`);
  if (!needed.some((library) => /^node\.exe$/i.test(library))) fail(`${file} does not take Node-API from node.exe`);
  const table = /\[Ordinal\/Name Pointer\] Table\n((?:\s+\[\s*\d+\] \S+\n)*)/.exec(headers)?.[1] ?? '';
  const exported = [...table.matchAll(/\] (\S+)/g)].map((match) => match[1]);
  if (exported.sort().join() !== [...ENTRY_POINTS].sort().join()) fail(`${file} exports more than the Node-API entry points: ${exported.join(', ')}`);
  if (!strippedPe(file)) fail(`${file} is not an x86-64 DLL without a symbol table`);
  const bytes = fs.statSync(file).size;
  if (bytes > WINDOWS_MAX_BYTES) fail(`${file} is ${bytes} bytes, over ${WINDOWS_MAX_BYTES}`);
  checkReport(file);
  return { requires: { libraries: needed }, bytes };
}

// The running Node's headers, copied into the cache so that the build root sees them at a
// path of their own (the machine's /usr is not the root's).
function nodeHeaders() {
  const source = path.join(path.dirname(process.execPath), '..', 'include', 'node');
  const dir = path.join(cacheRoot(), `node-headers-${process.version}`);
  if (!fs.existsSync(path.join(dir, 'include', 'node', 'node_api.h'))) {
    if (!fs.existsSync(path.join(source, 'node_api.h'))) fail(`Node's headers are not beside ${process.execPath}`);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.cpSync(source, path.join(dir, 'include', 'node'), { recursive: true });
  }
  return dir;
}

function mtime(file) {
  return fs.existsSync(file) ? fs.statSync(file).mtimeMs : -Infinity;
}

// node-gyp configures here; make builds in the root, with the target's compilers.
function buildAddon(target, prefix) {
  const staging = stagingProject(stagingName(target));
  const buildDir = path.join(staging, 'build');
  const gypArgs = [`-Dvelmora_bundle=${prefix}`, '-Dvelmora_tests=1'];
  const record = path.join(buildDir, 'prebuilt-config.json');
  const headers = nodeHeaders();
  const config = JSON.stringify({ target, gypArgs, node: process.version, headers });
  const makefile = path.join(buildDir, 'Makefile');
  const stale = !fs.existsSync(record) || fs.readFileSync(record, 'utf8') !== config || CONFIG_INPUTS.some((input) => mtime(input) > mtime(makefile));
  if (stale) {
    fs.rmSync(buildDir, { recursive: true, force: true });
    const [command, ...rest] = nodeGypCommand();
    // node-gyp lets npm's configuration (npm_config_nodedir, under npm run) override its
    // own arguments; the headers must be the copy the root sees.
    const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !/^npm_config_nodedir$/i.test(name)));
    run(command, [...rest, 'configure', `--nodedir=${headers}`, `--arch=${target}`, '--', ...gypArgs], { cwd: staging, env });
    fs.writeFileSync(record, config);
  }
  const tools = TARGETS[target].prefix;
  const make = ['-C', buildDir, '-j', String(require('node:os').availableParallelism?.() ?? 2), 'BUILDTYPE=Release', 'V=0'];
  if (tools) make.push(`CC.target=${tools}gcc`, `CXX.target=${tools}g++`, `LINK.target=${tools}g++`, `AR.target=${tools}ar`);
  // The Makefile names node-gyp's own files, which the root must see too.
  const gypDir = path.resolve(path.dirname(nodeGypCommand().at(-1)), '..');
  const built = inBuildRoot('make', make, { cwd: buildDir, quiet: true, binds: fs.existsSync(gypDir) ? [gypDir] : [] });
  if (built.status !== 0) fail(`the build of the ${TARGETS[target].platform} addon failed:\n${built.stdout.slice(-4000)}\n${built.stderr.slice(-4000)}`);
  return path.join(buildDir, 'Release', 'velmora.node');
}

async function prebuild(target) {
  const started = Date.now();
  const { prefix, manifest } = await buildBundle({ target });
  // A bundle of the cache built from older sources is taken only with the same opt-in.
  const allowed = process.env.VELMORA_ALLOW_OLDER_SOURCES === '1' || process.argv.includes('--allow-older-sources');
  if (manifest.newestListed === false && !allowed) {
    fail(`the cached bundle ${prefix} was built from older sources than the signed indexes list:\n  ${manifest.olderSources.join('\n  ')}\n` +
      'to use it anyway, set VELMORA_ALLOW_OLDER_SOURCES=1 (or pass --allow-older-sources)');
  }
  const { platform, host } = TARGETS[target];
  if (manifest.newestListed === false) for (const line of manifest.olderSources) say(`older sources allowed (${platform}): ${line}`);
  const built = host ? (await buildWin32Addon(prefix, path.join(nodeHeaders(), 'include', 'node'))).velmora : buildAddon(target, prefix);
  const dir = prebuiltDir(target);
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, 'velmora.node');
  fs.copyFileSync(built, `${file}.part`);
  // A DLL's exports and imports are tables of their own, not symbols: it can lose them all.
  const [strip, stripArgs, options] = targetCommand(target, `${TARGETS[target].prefix}strip`, [host ? '--strip-all' : '--strip-unneeded', `${file}.part`]);
  const stripped = run(strip, stripArgs, { quiet: true, ...options });
  if (stripped.status !== 0) fail(`strip failed:\n${stripped.stderr}`);
  fs.renameSync(`${file}.part`, file);
  const { requires, bytes } = host ? checkWindows(file) : check(file);
  const record = {
    platform,
    opencv: manifest.opencv,
    requires,
    bytes,
    built: new Date().toISOString(),
    compiler: manifest.compiler,
    opencvFlags: manifest.opencvFlags,
    patches: manifest.patches,
    buildRoot: manifest.buildRoot,
    newestListed: manifest.newestListed,
    ...(manifest.olderSources ? { olderSources: manifest.olderSources } : {}),
    sources: manifest.sources,
    options: manifest.options,
    buildSeconds: manifest.buildSeconds,
  };
  fs.writeFileSync(path.join(dir, 'velmora.json'), `${JSON.stringify(record, null, 2)}\n`);
  const needs = requires.GLIBC ? `glibc ${requires.GLIBC}` : requires.libraries.join(', ');
  say(`${path.relative(ROOT, file)}: ${(bytes / 1048576).toFixed(1)} MB, OpenCV ${record.opencv}, needs ${needs}, ` +
    `newest listed sources: ${record.newestListed} (${((Date.now() - started) / 1000).toFixed(0)} s)`);
}

async function main() {
  if (process.platform !== 'linux' || process.arch !== 'x64') fail(`prebuilt addons are made on linux-x64, not ${process.platform}-${process.arch}`);
  const args = process.argv.slice(2);
  const targets = args.includes('--target') ? [args[args.indexOf('--target') + 1]] : Object.keys(TARGETS);
  for (const target of targets) if (!TARGETS[target]) fail(`no such target: ${target} (${Object.keys(TARGETS).join(', ')})`);
  ensureDependencies();
  for (const target of targets) await prebuild(target);
}

main().catch((error) => fail(error.stack));
