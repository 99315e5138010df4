'use strict';
// A user's first five minutes: the package packed as npm publishes it, installed into a
// new project from the tarball and from a folder, each building the addon by itself, then
// a three-line script that reads, resizes and writes an image.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { velmora, matrix, patternBytes } = require('../helpers');

const ROOT = path.join(__dirname, '..', '..');
const NPM = process.env.npm_execpath ? [process.execPath, process.env.npm_execpath] : ['npm'];
// What a user needs to build and use the package, and nothing else.
const SHIPPED = /^(LICENSE|README\.md|package\.json|binding\.gyp|(index|promises|constants)\.(js|mjs|d\.ts)|docs\/API\.md|lib\/[\w-]+\.js|scripts\/(install|node-gyp|opencv-config)\.js|src\/[\w/-]+\.(cc|h))$/;

function npm(args, cwd) {
  const result = spawnSync(NPM[0], [...NPM.slice(1), ...args], { cwd, encoding: 'utf8', timeout: 900000 });
  assert.equal(result.status, 0, `npm ${args.join(' ')}\n${result.stdout}\n${result.stderr}`);
  return result.stdout;
}

// The package is checked once, with the default build: against the sanitizer's build or
// another OpenCV's (VELMORA_BUILD_DIR) it would only build the same files again.
const skip = process.env.VELMORA_BUILD_DIR && 'packaging is checked with the default build';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-install-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

function pack() {
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', work], ROOT));
  return { tarball: path.join(work, packed.filename), files: packed.files.map((file) => file.path) };
}

// A new project with `what` installed, in which the README's first lines run.
function firstFiveMinutes(name, what, installOptions = []) {
  const project = path.join(work, name);
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name, version: '1.0.0', private: true }));
  const output = npm(['install', what, '--no-audit', '--no-fund', '--prefer-offline', ...installOptions], project);
  velmora.imwrite(path.join(project, 'in.png'), matrix(12, 16, 16, patternBytes(12 * 16 * 3)));
  fs.writeFileSync(path.join(project, 'thumbnail.js'), [
    "const cv = require('velmora');",
    "const image = cv.imread('in.png');",
    "cv.imwrite('out.png', cv.resize(image, { width: 8, height: 6 }));",
  ].join('\n'));
  fs.writeFileSync(path.join(project, 'check.mjs'), [
    "import { imdecode } from 'velmora/promises';",
    "import { IMREAD_UNCHANGED } from 'velmora/constants';",
    "import { readFileSync } from 'node:fs';",
    "const small = await imdecode(readFileSync('out.png'), IMREAD_UNCHANGED);",
    'console.log(`${small.cols}x${small.rows}`);',
  ].join('\n'));
  execFileSync(process.execPath, ['thumbnail.js'], { cwd: project });
  return { size: execFileSync(process.execPath, ['check.mjs'], { cwd: project, encoding: 'utf8' }).trim(), output };
}

test('the tarball holds only what a user needs', { skip }, () => {
  const { files } = pack();
  assert.deepEqual(files.filter((file) => !SHIPPED.test(file)), []);
  for (const needed of ['binding.gyp', 'index.d.ts', 'scripts/install.js', 'src/addon.cc', 'LICENSE']) assert.ok(files.includes(needed), needed);
});

test('installed from the tarball, it builds its addon and works', { skip }, () => {
  const { tarball } = pack();
  // Shown as it runs: npm shows a dependency's install output only with this option.
  const { size, output } = firstFiveMinutes('from-tarball', tarball, ['--foreground-scripts']);
  assert.equal(size, '8x6');
  assert.match(output, /velmora: building the native addon against OpenCV \d+\.\d+\.\d+ .* with \d+ jobs/);
  assert.match(output, /velmora: built build\/Release\/velmora\.node in [\d.]+ s/);
  const built = fs.readdirSync(path.join(work, 'from-tarball', 'node_modules', 'velmora', 'build', 'Release')).filter((file) => file.endsWith('.node'));
  assert.deepEqual(built, ['velmora.node']);
});

test('installed from a folder without its dependencies, it builds its addon and works', { skip }, () => {
  // The packed files, unpacked: a checkout as a user has it, without node_modules.
  const { tarball } = pack();
  const folder = path.join(work, 'checkout');
  fs.mkdirSync(folder);
  execFileSync('tar', ['-xzf', tarball, '-C', folder, '--strip-components', '1']);
  assert.equal(firstFiveMinutes('from-folder', folder).size, '8x6');
});
