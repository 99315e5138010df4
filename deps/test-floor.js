#!/usr/bin/env node
'use strict';
// The glibc 2.31 floor, proved: in the Debian 11 build root, with Debian 11's own Node 12,
// the prebuilt linux-x64 addon loads and runs read -> blur -> resize -> cvtColor -> write
// (test/integration/floor-pipeline.js); the PNG it writes must equal, byte for byte, the
// one the same calls write on this machine.
//   npm run test:floor

const fs = require('node:fs');
const path = require('node:path');
const { ROOT, tagged } = require('../scripts/util');
const { ensureRoot, runInRoot, cacheRoot } = require('./build-root');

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
