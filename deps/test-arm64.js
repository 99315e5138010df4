#!/usr/bin/env node
'use strict';
// linux-arm64, proved under emulation: in a Debian 12 arm64 root (qemu-user through
// binfmt_misc), with that root's own Node and no compiler and no OpenCV, the packed
// tarball installs (this machine's npm, run by the root's Node) and the behaviour suite
// passes against the arm64 addon it installed.
//   npm run test:arm64 [-- --subset]    --subset: only the files CI runs (SUBSET below)

const fs = require('node:fs');
const path = require('node:path');
const { ROOT, tagged, behaviourTests, npmCommand } = require('../scripts/util');
const { ensureRoot, runInRoot, cacheRoot, machineTrust } = require('./build-root');
const { bundleDir } = require('./build-opencv');

const { say, fail, run } = tagged('test:arm64');

// What CI runs under emulation, to stay within its time: the files of the addon's own
// behaviour. The whole suite runs without --subset; there the tests that need what this
// root lacks by design skip, naming why (a C compiler, sharp built for arm64, Node 20's
// resizable ArrayBuffers, an address-space limit qemu itself can run under).
const SUBSET = ['encoder-params', 'exports', 'geometry', 'imgcodecs', 'imgproc', 'integrity', 'matrix', 'placeholders', 'promises', 'runtime', 'warm-memory']
  .map((name) => path.join('test', `${name}.test.js`));

const addonInPackage = path.join('prebuilds', 'linux-arm64', 'velmora.node');
if (!fs.existsSync(path.join(ROOT, addonInPackage))) run(process.execPath, [path.join(ROOT, 'deps', 'prebuild.js'), '--target', 'arm64']);
const probe = path.join(ROOT, 'build-prebuilt-arm64', 'build', 'Release', 'velmora_probe.node');
if (!fs.existsSync(probe)) fail(`${probe} is missing: run npm run build:prebuilt`);
const root = ensureRoot('arm64');

const work = path.join(cacheRoot(), 'arm64-proof');
fs.rmSync(work, { recursive: true, force: true });
const project = path.join(work, 'project');
fs.mkdirSync(project, { recursive: true });
fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'arm64-proof', version: '1.0.0', private: true }));
const [npm, ...npmArgs] = npmCommand();
const packed = run(npm, [...npmArgs, 'pack', '--json', '--pack-destination', work], { quiet: true });
if (packed.status !== 0) fail(`npm pack failed:\n${packed.stderr}`);
const tarball = path.join(work, JSON.parse(packed.stdout)[0].filename);

// The machine's npm (JavaScript only) and its cache, seen in the root at their own paths.
const npmCli = npmArgs[0] ?? require.resolve('npm/bin/npm-cli.js', { paths: [path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules')] });
const npmDir = path.resolve(path.dirname(npmCli), '..');
const npmCache = run(npm, [...npmArgs, 'config', 'get', 'cache'], { quiet: true }).stdout.trim();
const registry = run(npm, [...npmArgs, 'config', 'get', 'registry'], { quiet: true }).stdout.trim();
const trust = machineTrust();
const binds = [ROOT, cacheRoot(), npmDir, npmCache, ...trust.binds];
const inRoot = (command, args, options = {}) => runInRoot(root, command, args, { binds, quiet: true, ...options });

const tools = inRoot('sh', ['-c', 'for p in cc gcc g++ c++ clang make; do command -v $p && exit 1; done; ls /usr/lib/*/libopencv_* 2>/dev/null && exit 1; exit 0']);
if (tools.status !== 0) fail(`the arm64 root has a compiler or OpenCV:\n${tools.stdout}`);
const node = inRoot('node', ['-p', 'process.version + " " + process.arch + " napi " + process.versions.napi']);
if (node.status !== 0) fail(`the arm64 root's Node does not run:\n${node.stderr}`);
say(`arm64 root: Node ${node.stdout.trim()}, no compiler, no OpenCV`);

let started = Date.now();
const installed = inRoot('node', [npmCli, 'install', tarball, '--no-audit', '--no-fund', '--prefer-offline'], {
  cwd: project,
  env: { ...trust.env, npm_config_cache: npmCache, npm_config_registry: registry, npm_config_update_notifier: 'false' },
});
const installSeconds = (Date.now() - started) / 1000;
if (installed.status !== 0) fail(`npm install in the arm64 root failed:\n${installed.stdout}${installed.stderr}`);
if (/script/i.test(installed.stderr)) fail(`npm install in the arm64 root warned about scripts:\n${installed.stderr}`);
say(`arm64 root: npm install of the tarball took ${installSeconds.toFixed(1)} s: ${installed.stdout.trim().split('\n').pop()}`);

const addon = path.join(project, 'node_modules', 'velmora', addonInPackage);
const loaded = inRoot('node', ['-e', "const cv = require('velmora'); const m = cv.resize({ rows: 4, cols: 4, type: 0, data: Buffer.alloc(16, 9) }, { width: 2, height: 2 }); console.log(cv.getBuildInformation().includes('NEON') ? 'NEON' : 'no NEON', m.cols, m.rows, m.data[0])"], { cwd: project });
if (loaded.status !== 0 || !/ 2 2 9$/.test(loaded.stdout.trim())) fail(`the installed package does not work in the arm64 root:\n${loaded.stdout}${loaded.stderr}`);
say(`arm64 root: the installed package works (${loaded.stdout.trim()})`);

const files = process.argv.includes('--subset') ? SUBSET : behaviourTests();
started = Date.now();
const suite = runInRoot(root, 'node', ['--test', ...files], {
  binds,
  cwd: ROOT,
  env: { VELMORA_TEST_ADDON: addon, VELMORA_TEST_PROBE: probe, VELMORA_TEST_HEADERS: path.join(bundleDir('arm64'), 'include', 'opencv4'), VELMORA_TEST_EMULATED: '1' },
  quiet: true,
});
const summary = suite.stdout.split('\n').filter((line) => /^# (tests|suites|pass|fail|cancelled|skipped|todo)/.test(line)).join(', ');
const failed = suite.stdout.split('\n').filter((line) => /^\s*not ok /.test(line)).map((line) => line.trim());
for (const line of failed) say(`arm64 root: ${line}`);
say(`arm64 root: ${files === SUBSET ? 'the CI subset' : 'the whole behaviour suite'} in ${((Date.now() - started) / 1000).toFixed(0)} s: ${summary}`);
fs.mkdirSync(path.join(cacheRoot(), 'figures'), { recursive: true });
fs.writeFileSync(path.join(cacheRoot(), 'figures', 'arm64.json'), `${JSON.stringify({
  installSeconds, node: node.stdout.trim(), suite: files === SUBSET ? 'subset' : 'whole', suiteSeconds: (Date.now() - started) / 1000, summary, failed, measured: new Date().toISOString(),
}, null, 2)}\n`);
if (suite.status !== 0) fail(`the behaviour suite failed under arm64 emulation:\n${suite.stdout.slice(-6000)}${suite.stderr.slice(-3000)}`);
