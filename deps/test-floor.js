#!/usr/bin/env node
'use strict';
// The glibc 2.31 floor, proved: in the Debian 11 build root, with Debian 11's own Node 12,
// the prebuilt linux-x64 addon loads and runs read -> blur -> resize -> cvtColor -> write
// (test/integration/floor-pipeline.js); the PNG it writes must equal, byte for byte, the
// one the same calls write on this machine. Then the packed tarball is installed there by
// this machine's npm and Node (a Debian 11 user's newer Node), timed, and loaded.
//   npm run test:floor

const fs = require('node:fs');
const path = require('node:path');
const { ROOT, tagged, npmCommand } = require('../scripts/util');
const { ensureRoot, runInRoot, cacheRoot, machineTrust } = require('./build-root');

const { say, fail, run } = tagged('test:floor');

const addon = path.join(ROOT, 'prebuilds', 'linux-x64', 'velmora.node');
const script = path.join(ROOT, 'test', 'integration', 'floor-pipeline.js');
if (!fs.existsSync(addon)) run(process.execPath, [path.join(ROOT, 'deps', 'prebuild.js'), '--target', 'x64']);
const root = ensureRoot('build');
const work = path.join(cacheRoot(), 'floor-proof');
fs.rmSync(work, { recursive: true, force: true });
const [inside, outside] = ['debian11', 'host'].map((name) => path.join(work, name));
for (const dir of [inside, outside]) fs.mkdirSync(dir, { recursive: true });

const started = Date.now();
const there = runInRoot(root, 'node', [script, addon, inside], { binds: [ROOT, cacheRoot()], quiet: true });
if (there.status !== 0) fail(`the pipeline failed in the Debian 11 root:\n${there.stdout}${there.stderr}`);
say(`Debian 11 root: ${there.stdout.trim()} (${Date.now() - started} ms)`);
const glibc = runInRoot(root, 'ldd', ['--version'], { quiet: true }).stdout.split('\n')[0];
say(`Debian 11 root: ${glibc}`);
const here = run(process.execPath, [script, addon, outside], { quiet: true });
if (here.status !== 0) fail(`the pipeline failed on this machine:\n${here.stdout}${here.stderr}`);
say(`this machine: ${here.stdout.trim()}`);
for (const name of ['in.png', 'out.png']) {
  const [a, b] = [inside, outside].map((dir) => fs.readFileSync(path.join(dir, name)));
  if (!a.equals(b)) fail(`${name} differs: ${a.length} bytes in the Debian 11 root, ${b.length} here`);
  say(`${name}: ${a.length} bytes, equal`);
}

// The tarball, installed in the root by this machine's Node and npm, copied into the cache.
const nodeDir = path.join(work, 'node');
fs.mkdirSync(path.join(nodeDir, 'bin'), { recursive: true });
fs.copyFileSync(process.execPath, path.join(nodeDir, 'bin', 'node'));
fs.chmodSync(path.join(nodeDir, 'bin', 'node'), 0o755);
const [npm, ...npmArgs] = npmCommand();
const npmCli = npmArgs[0] ?? path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm', 'bin', 'npm-cli.js');
const npmDir = path.resolve(path.dirname(npmCli), '..');
const npmCache = run(npm, [...npmArgs, 'config', 'get', 'cache'], { quiet: true }).stdout.trim();
const packed = run(npm, [...npmArgs, 'pack', '--json', '--pack-destination', work], { quiet: true });
if (packed.status !== 0) fail(`npm pack failed:\n${packed.stderr}`);
const tarball = path.join(work, JSON.parse(packed.stdout)[0].filename);
const project = path.join(work, 'project');
fs.mkdirSync(project);
fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'floor-proof', version: '1.0.0', private: true }));
const trust = machineTrust();
const binds = [ROOT, cacheRoot(), npmDir, npmCache, ...trust.binds];
const node = path.join(nodeDir, 'bin', 'node');
const installStarted = Date.now();
const installed = runInRoot(root, node, [npmCli, 'install', tarball, '--no-audit', '--no-fund', '--prefer-offline'], {
  binds, cwd: project, quiet: true, env: { ...trust.env, npm_config_cache: npmCache, npm_config_update_notifier: 'false' },
});
const installSeconds = (Date.now() - installStarted) / 1000;
if (installed.status !== 0 || /script/i.test(installed.stderr)) fail(`npm install in the Debian 11 root:\n${installed.stdout}${installed.stderr}`);
const used = runInRoot(root, node, ['-e', "const cv = require('velmora'); console.log(process.version, Object.values(cv.version).join('.'), require('./node_modules/velmora/lib/binding').addonFile())"], {
  binds, cwd: project, quiet: true,
});
if (used.status !== 0 || !/prebuilds\/linux-x64\/velmora\.node$/.test(used.stdout.trim())) fail(`the installed package does not load in the Debian 11 root:\n${used.stdout}${used.stderr}`);
say(`Debian 11 root: npm install of the tarball took ${installSeconds.toFixed(1)} s; Node ${used.stdout.trim()}`);
fs.mkdirSync(path.join(cacheRoot(), 'figures'), { recursive: true });
fs.writeFileSync(path.join(cacheRoot(), 'figures', 'floor.json'), `${JSON.stringify({ installSeconds, node12: there.stdout.trim(), glibc, measured: new Date().toISOString() }, null, 2)}\n`);
