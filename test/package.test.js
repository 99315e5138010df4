'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { velmora, probe, NO_COMPILER } = require('./helpers');
const { ADDON } = require('./addon-path');
const { findOpenCV } = require('../install/opencv-config');

const ROOT = path.join(__dirname, '..');
const constants = require('../constants');

test('the TypeScript declarations compile strict, and refuse typical misuse', () => {
  const tsc = require.resolve('typescript/bin/tsc');
  const result = spawnSync(process.execPath, [tsc, '-p', path.join(__dirname, 'types')], { encoding: 'utf8' });
  assert.equal(result.status, 0, result.stdout + result.stderr);
});

// The names of `export const { ... } = entry;` in a generated ES module entry, in order.
function esmNames(file) {
  const text = fs.readFileSync(path.join(ROOT, file), 'utf8');
  return /export const \{\n([\s\S]*?)\} = entry;/.exec(text)[1].split('\n').map((line) => line.trim().replace(/,$/, '')).filter(Boolean);
}

test('each ES module entry names exactly the CommonJS keys, in order, with the same values', async () => {
  const entries = [['index.mjs', '../index.js'], ['promises.mjs', '../promises.js'], ['constants.mjs', '../constants.js']];
  for (const [esm, commonJs] of entries) {
    const cjs = require(commonJs);
    assert.deepEqual(esmNames(esm), Object.keys(cjs), esm);
    const namespace = await import(pathToFileURL(path.join(ROOT, esm)));
    assert.equal(namespace.default, cjs, esm);
    assert.deepEqual(Object.keys(namespace).filter((key) => key !== 'default').sort(), Object.keys(cjs).sort(), esm);
    for (const key of Object.keys(cjs)) assert.equal(namespace[key], cjs[key], `${esm}: ${key}`);
  }
});

test('the generated files are current', () => {
  const result = spawnSync(process.execPath, [path.join(ROOT, 'scripts', 'generate.js'), '--check'], { encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
});

// The enumerators of one enum of the OpenCV headers the addon under test was built with
// (VELMORA_TEST_HEADERS names them when they are not the system's), none when the headers
// have no such enum.
function enumerators(header, name) {
  const dirs = process.env.VELMORA_TEST_HEADERS ? [process.env.VELMORA_TEST_HEADERS] : findOpenCV().includeDirs;
  const dir = dirs.find((candidate) => fs.existsSync(path.join(candidate, header)));
  const text = fs.readFileSync(path.join(dir, header), 'utf8');
  const start = text.indexOf(`enum ${name} `);
  if (start < 0) return [];
  const body = text.slice(text.indexOf('{', start), text.indexOf('};', start));
  const code = body.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/.*$/gm, '');
  return [...code.matchAll(/\b([A-Z][A-Za-z0-9_]+)\s*=/g)].map((match) => match[1]).filter((enumerator) => !enumerator.endsWith('_MAX'));
}

test('every constant is the library\'s own value, or Python\'s spelling of one', () => {
  const library = probe.constants();
  const groups = require('../lib/constant-groups');
  const aliases = groups.pythonAliases([groups.COLOR, groups.INTER, groups.IMREAD, groups.BORDER, groups.IMWRITE]);
  const numbers = Object.entries(constants).filter(([name, value]) => typeof value === 'number' && !(name in aliases));
  // Headers before 4.10 lack the RGB to packed 4:2:2 codes and some encoder parameters;
  // every other name is the library's.
  const newer = [...Object.keys(groups.COLOR_SINCE_4_10), ...Object.keys(groups.IMWRITE_SINCE_4_10)];
  const { major, minor } = velmora.version;
  const unknown = numbers.map(([name]) => name).filter((name) => !(name in library));
  assert.deepEqual(unknown, major > 4 || minor >= 10 ? [] : newer);
  // Each upper-case spelling stands for exactly one camel-case enumerator, with its value.
  assert.ok(Object.keys(aliases).length >= 104);
  for (const [alias, value] of Object.entries(aliases)) {
    const named = numbers.filter(([name]) => /[a-z]/.test(name) && groups.pythonSpelling(name) === alias);
    assert.equal(named.length, 1, alias);
    assert.equal(constants[alias], value, alias);
    assert.equal(value, library[named[0][0]] ?? value, alias);
  }
  for (const [name, value] of numbers) if (name in library) assert.equal(value, library[name], name);
  assert.equal(numbers.length - unknown.length, Object.keys(library).length);
  for (let depth = 0; depth < 8; depth++) {
    for (let channels = 1; channels <= 4; channels++) {
      const name = Object.keys(constants).find((key) => constants[key] === depth + 8 * (channels - 1) && /^CV_\d+[USF]C\d$/.test(key) && key.endsWith(`C${channels}`));
      assert.equal(constants.CV_MAKETYPE(depth, channels), constants[name], name);
    }
  }
  assert.equal(constants.CV_MAKETYPE(constants.CV_8U, 512), 4088);
  for (const [depth, channels] of [[0, 0], [0, 513], [0, 1.5], ['0', 1]]) {
    assert.throws(() => constants.CV_MAKETYPE(depth, channels), { name: 'RangeError', message: '期望深度整数和 1 到 512 的通道数' });
  }
});

test('the constants hold every colour code, interpolation, read flag and border type of the headers', () => {
  const groups = [
    ['opencv2/imgproc.hpp', 'ColorConversionCodes'],
    ['opencv2/imgproc.hpp', 'InterpolationFlags'],
    ['opencv2/imgcodecs.hpp', 'ImreadModes'],
    ['opencv2/core/base.hpp', 'BorderTypes'],
    ...['ImwriteFlags', 'ImwriteJPEGSamplingFactorParams', 'ImwriteTiffCompressionFlags', 'ImwriteTiffPredictorFlags', 'ImwriteEXRTypeFlags',
      'ImwriteEXRCompressionFlags', 'ImwritePNGFlags', 'ImwritePAMFlags', 'ImwriteHDRCompressionFlags'].map((name) => ['opencv2/imgcodecs.hpp', name]),
  ];
  for (const [header, name] of groups) {
    const missing = enumerators(header, name).filter((enumerator) => !(enumerator in constants) && !enumerator.startsWith('WARP_'));
    assert.deepEqual(missing, [], name);
  }
  assert.ok(Object.isFrozen(constants));
  assert.throws(() => { 'use strict'; constants.COLOR_BGR2GRAY = 7; }, TypeError);
});

test('the loader takes a build of this machine first, falls back to the prebuilt addon, and names the source build', () => {
  // The package's loader in a folder of its own, with stand-ins for the two addons.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-load-'));
  const load = (code) => spawnSync(process.execPath, ['-e', code], { cwd: dir, encoding: 'utf8' });
  const binding = JSON.stringify(path.join(dir, 'lib', 'binding.js'));
  try {
    fs.cpSync(path.join(ROOT, 'lib'), path.join(dir, 'lib'), { recursive: true });
    const { CANDIDATES, addonFile, loadExports, loadPromises, buildCommand } = require(path.join(dir, 'lib', 'binding.js'));
    const [built, prebuilt] = CANDIDATES;
    assert.equal(built, path.join(dir, 'build', 'Release', 'velmora.node'));
    assert.equal(prebuilt, path.join(dir, 'prebuilds', `${process.platform}-${process.arch}`, 'velmora.node'));
    assert.equal(buildCommand(), `node ${path.join(dir, 'install', 'build.js')}`);
    for (const open of [loadExports, loadPromises]) {
      assert.throws(() => open(), (error) => {
        assert.match(error.message, /^velmora: no native addon for \S+ loads: the package has prebuilt addons for linux-x64 and linux-arm64 \(glibc 2\.31 or newer\)/);
        assert.ok(error.message.includes(`\n  ${buildCommand()}\n`), error.message);
        assert.match(error.message, process.platform === 'win32' ? /Visual Studio 2022 Build Tools/ : /a C\+\+17 compiler, make, Python 3 and OpenCV 4's development files/);
        assert.equal(error.code, error.cause.code);
        return true;
      });
    }
    // A prebuilt addon that does not load, alone: named, with the source build.
    fs.mkdirSync(path.dirname(prebuilt), { recursive: true });
    fs.writeFileSync(prebuilt, 'not an addon');
    assert.equal(addonFile(), prebuilt);
    const alone = load(`require(${binding}).loadExports()`);
    assert.match(alone.stderr, /velmora: no native addon for \S+ loads: the prebuilt addon .*velmora\.node does not load here/);
    assert.match(alone.stderr, /install[\\/]build\.js/);
    // Why not, told apart: musl, a glibc older than the record says, on Linux.
    if (process.platform === 'linux') {
      const fake = (report) => `Object.defineProperty(process, 'report', { value: { getReport: () => (${report}) } }); require(${binding}).loadExports()`;
      const musl = load(fake("{ header: {}, sharedObjects: ['/lib/ld-musl-x86_64.so.1'] }"));
      assert.match(musl.stderr, /the prebuilt addon for \S+ needs glibc 2\.31 or newer, and this system's C library is musl\./);
      fs.writeFileSync(path.join(path.dirname(prebuilt), 'velmora.json'), JSON.stringify({ requires: { GLIBC: '2.31' } }));
      const old = load(fake("{ header: { glibcVersionRuntime: '2.28' }, sharedObjects: [] }"));
      assert.match(old.stderr, /the prebuilt addon for \S+ needs glibc 2\.31 or newer, and this system has glibc 2\.28\./);
      for (const child of [musl, old]) assert.match(child.stderr, /\n {2}node \S+install\/build\.js\n/);
    }
    // A source build that no longer loads, with a prebuilt addon that does: the prebuilt
    // addon serves both entry points, said once.
    fs.copyFileSync(ADDON, prebuilt);
    fs.mkdirSync(path.dirname(built), { recursive: true });
    fs.writeFileSync(built, 'not an addon either');
    assert.equal(addonFile(), built);
    const fallback = load(`const b = require(${binding}); const e = b.loadExports(); const p = b.loadPromises(); console.log(typeof e.imread, typeof p.imread, b.addonFile() === ${JSON.stringify(prebuilt)})`);
    assert.equal(fallback.status, 0, fallback.stderr);
    assert.equal(fallback.stdout.trim(), 'function function true');
    assert.equal(fallback.stderr.split('\n').filter(Boolean).length, 1, fallback.stderr);
    assert.match(fallback.stderr, /^velmora: .*build[\\/]Release[\\/]velmora\.node does not load \(.*\); using the prebuilt addon .*velmora\.node\n$/);
    // Neither loads: the source build's failure, and why the prebuilt addon cannot stand in.
    fs.writeFileSync(prebuilt, 'not an addon');
    const neither = load(`require(${binding}).loadExports()`);
    // Windows prints an uncaught error with CRLF line ends.
    assert.match(neither.stderr, /build[\\/]Release[\\/]velmora\.node: it does not load here\. Build it again for this machine with:\r?\n {2}node .*install[\\/]build\.js/);
    assert.match(neither.stderr, /The prebuilt addon cannot stand in: the prebuilt addon .* does not load here/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('an addon whose OpenCV library has gone says which, and how to mend it', { skip: NO_COMPILER }, () => {
  const { loadExports } = require('../lib/binding');
  // Built against a stand-in library, which is then removed.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-load-'));
  try {
    fs.writeFileSync(path.join(dir, 'gone.c'), 'int opencv_gone(void) { return 1; }\n');
    fs.writeFileSync(path.join(dir, 'addon.c'), 'int opencv_gone(void);\nint use(void) { return opencv_gone(); }\n');
    execFileSync('gcc', ['-shared', '-fPIC', '-o', path.join(dir, 'libopencv_gone.so.406'), path.join(dir, 'gone.c'), '-Wl,-soname,libopencv_gone.so.406']);
    execFileSync('gcc', ['-shared', '-fPIC', '-o', path.join(dir, 'velmora.node'), path.join(dir, 'addon.c'), path.join(dir, 'libopencv_gone.so.406')]);
    fs.rmSync(path.join(dir, 'libopencv_gone.so.406'));
    assert.throws(() => loadExports(path.join(dir, 'velmora.node')), (error) => {
      assert.match(error.message, /the OpenCV library libopencv_gone\.so\.406 that it was built against cannot be loaded/);
      assert.match(error.message, /build the addon again against the OpenCV this machine has:\n {2}node '?[^\n]*install\/build\.js'?\n/);
      assert.match(error.cause.message, /cannot open shared object file/);
      assert.equal(error.code, 'ERR_DLOPEN_FAILED');
      return true;
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
