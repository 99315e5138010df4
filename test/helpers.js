'use strict';
// Shared by the tests: the addon, the converter probe, and the table of exported names.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { ADDON, PROBE } = require('./addon-path');

const velmora = require(ADDON);
const promises = require('../lib/binding').loadPromises(ADDON);
const probe = require(PROBE);
const tables = require('./fixtures/exports.json');

const NOT_IMPLEMENTED = ' 函数尚未实现';

// True when the suite runs against the sanitizer build, with its runtime preloaded.
const SANITIZED = /libasan/.test(process.env.LD_PRELOAD || '');
// True under user-mode emulation (the arm64 proof sets VELMORA_TEST_EMULATED), where the
// emulator owns the address space.
const EMULATED = process.env.VELMORA_TEST_EMULATED === '1';
// Why a test that builds a stand-in library must skip here, or false: a machine with only
// the prebuilt addon may have no compiler.
const NO_COMPILER = spawnSync('gcc', ['--version']).status === 0 ? false : 'no C compiler here';

// [module, JavaScript name, message] for every function, in the order of publication;
// the message is null for the functions that work.
const rows = Object.entries(tables).flatMap(([module, names]) =>
  Object.entries(names).map(([name, message]) => ({ module, name, message })),
);

module.exports = { ADDON, velmora, promises, probe, tables, rows, NOT_IMPLEMENTED, SANITIZED, EMULATED, NO_COMPILER };

// A matrix object as callers write them: shape, type and the element bytes.
function matrix(rows, cols, type, data) {
  return data === undefined ? { rows, cols, type } : { rows, cols, type, data };
}

// Bytes of a deterministic pattern, so that failures print readable values.
function patternBytes(length, seed = 1) {
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < length; i++) bytes[i] = (i * 31 + seed * 17) & 0xff;
  return bytes;
}

// The Error a call raises, checked to be exactly of `kind` with no code property.
function raised(fn, kind = Error) {
  try {
    fn();
  } catch (error) {
    assert.equal(Object.getPrototypeOf(error), kind.prototype, `expected a ${kind.name}, got ${error}`);
    assert.equal(Object.hasOwn(error, 'code'), false);
    return error;
  }
  assert.fail('expected the call to throw');
}

Object.assign(module.exports, { matrix, patternBytes, raised });

// Runs `body` in a fresh Node process with the addon loaded as `v` (and the Promise
// functions, with `chain`, as `p`), so that a crash or the process's peak memory is its own. The body
// calls report(value); gives back that value, with `grownKb`, the growth of the peak
// resident size while the body ran. A child still running after `timeout` ms fails;
// `execArgv` are Node's own flags for it.
function inChild(body, env = {}, { timeout = 120000, execArgv = [] } = {}) {
  const script = `
    const v = require(${JSON.stringify(ADDON)});
    const p = require(${JSON.stringify(require.resolve('../lib/chain'))}).withChain(require(${JSON.stringify(require.resolve('../lib/binding'))}).loadPromises(${JSON.stringify(ADDON)}));
    const before = process.resourceUsage().maxRSS;
    const report = (value) => console.log(JSON.stringify({ value, grownKb: process.resourceUsage().maxRSS - before }));
    ${body}`;
  const child = spawnSync(process.execPath, [...execArgv, '-e', script], { encoding: 'utf8', env: { ...process.env, ...env }, timeout });
  assert.equal(child.error?.code, undefined, `the child did not finish: ${child.error?.message}`);
  assert.equal(child.signal, null, child.stderr);
  assert.equal(child.status, 0, child.stderr);
  return JSON.parse(child.stdout.trim().split('\n').pop());
}

// Runs test/scenarios/<file> with `args` in a fresh Node process: it must print "ok" and
// end cleanly, so that a crash, even one at environment teardown, fails the test instead
// of taking the runner down.
function runScenario(file, ...args) {
  const child = spawnSync(process.execPath, [path.join(__dirname, 'scenarios', file), ...args], {
    encoding: 'utf8',
    timeout: 120000,
  });
  assert.equal(child.signal, null, child.stderr);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout, 'ok\n');
}

Object.assign(module.exports, { inChild, runScenario });

// A folder `dir` in which require('velmora') finds this package, as in a user's project:
// through a link (a junction on Windows), or, where no link can be made (Wine makes none),
// a copy of what the package ships.
function userProject(dir) {
  const root = path.join(__dirname, '..');
  const target = path.join(dir, 'node_modules', 'velmora');
  fs.mkdirSync(path.dirname(target), { recursive: true });
  try {
    fs.symlinkSync(root, target, 'junction');
    if (fs.existsSync(path.join(target, 'package.json'))) return dir;
    fs.rmSync(target, { force: true, recursive: true });
  } catch {}
  for (const entry of ['package.json', ...require('../package.json').files]) {
    fs.cpSync(path.join(root, entry), path.join(target, entry), { recursive: true });
  }
  return dir;
}

// False where links to files and folders can be made and followed; else why not.
const NO_LINKS = (() => {
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'velmora-links-'));
  try {
    fs.writeFileSync(path.join(dir, 'file'), 'x');
    fs.symlinkSync('file', path.join(dir, 'link'));
    fs.symlinkSync('.', path.join(dir, 'folder'));
    return fs.readFileSync(path.join(dir, 'link'), 'utf8') === 'x' && fs.statSync(path.join(dir, 'folder')).isDirectory() ? false : 'links made here are not followed';
  } catch (error) {
    return `no links can be made here (${error.code})`;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
})();

Object.assign(module.exports, { userProject, NO_LINKS });

// The script of a child that runs `body` with `v` (the exports), `p` (the Promise
// functions), `folder`, `FORMATS`, `imageFor(ext)` and `watched()` (the names made in
// `watch` so far), and prints what `body` returns as JSON.
function formatsScript({ addon, folder, formats, watch, body }) {
  return `
    const fs = require('node:fs');
    const addon = ${JSON.stringify(addon)};
    const v = require(addon);
    const p = { exports: { 'velmora:promises': true } };
    process.dlopen(p, addon);
    const folder = ${JSON.stringify(folder)};
    const FORMATS = ${JSON.stringify(formats)};
    const made = [];
    const watcher = fs.existsSync(${JSON.stringify(watch)}) ? fs.watch(${JSON.stringify(watch)}, (event, name) => { if (event === 'rename') made.push(name); }) : null;
    const watched = async () => { await new Promise((resolve) => setTimeout(resolve, 200)); return [...new Set(made)]; };
    const pattern = (n) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 31 + 7) & 0xff));
    const floats = (n) => Buffer.from(Float32Array.from({ length: n }, (_, i) => (i % 97) / 97).buffer);
    const imageFor = (ext) => ['.hdr', '.pic', '.pfm', '.exr'].includes(ext)
      ? { rows: 40, cols: 52, type: 21, data: floats(40 * 52 * 3) }
      : ['.pbm', '.pgm'].includes(ext) ? { rows: 40, cols: 52, type: 0, data: pattern(40 * 52) }
      : { rows: 40, cols: 52, type: 16, data: pattern(40 * 52 * 3) };
    (async () => {
      ${body}
    })().then((value) => { watcher?.close(); console.log(JSON.stringify(value)); }, (error) => { console.error(error); process.exit(1); });`;
}
Object.assign(module.exports, { formatsScript });
