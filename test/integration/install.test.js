'use strict';
// A user's first five minutes: the package packed as npm publishes it, installed into a
// new project, then a three-line script that reads, resizes and writes an image, and an ES
// module that decodes the result. The package has no install script: npm, pnpm and yarn
// install the tarball on a machine with no compiler and no OpenCV, without a word about
// scripts, and the loader picks the prebuilt addon. The explicit source build then builds
// against the system OpenCV, or names the tool that is missing before node-gyp starts.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { velmora, matrix, patternBytes } = require('../helpers');

const ROOT = path.join(__dirname, '..', '..');
const NPM = process.env.npm_execpath ? [process.execPath, process.env.npm_execpath] : ['npm'];
// What a user needs to build and use the package, and nothing else.
const SHIPPED =
  /^(LICENSE|README\.md|package\.json|(index|promises|constants|errors)\.(js|mjs|d\.ts)|CHANGELOG\.md|docs\/[A-Z]+\.md|examples\/(server|thumbnails)\.js|lib\/[\w-]+\.js|install\/([\w-]+\.js|binding\.gyp)|prebuilds\/(linux-(x64|arm64)|win32-x64)\/velmora\.(node|json)|src\/[\w/-]+\.(cc|h))$/;
const TOOLS_DIR = path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'velmora', 'package-managers');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-install-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

function npm(args, cwd) {
  const result = spawnSync(NPM[0], [...NPM.slice(1), ...args], { cwd, encoding: 'utf8', timeout: 900000 });
  assert.equal(result.status, 0, `npm ${args.join(' ')}\n${result.stdout}\n${result.stderr}`);
  return result;
}

let packed = null;
function pack() {
  if (packed) return packed;
  const [record] = JSON.parse(npm(['pack', '--json', '--pack-destination', work], ROOT).stdout);
  packed = { tarball: path.join(work, record.filename), files: record.files.map((file) => file.path), size: record.size, unpackedSize: record.unpackedSize };
  return packed;
}

// pnpm and yarn, installed from npm once into the cache: a user's package managers.
function packageManagers() {
  const bin = (name) => path.join(TOOLS_DIR, 'node_modules', '.bin', name);
  if (!fs.existsSync(bin('pnpm')) || !fs.existsSync(bin('yarn'))) {
    fs.mkdirSync(TOOLS_DIR, { recursive: true });
    npm(['install', '--prefix', TOOLS_DIR, '--no-audit', '--no-fund', 'pnpm', 'yarn@1'], TOOLS_DIR);
  }
  return { pnpm: bin('pnpm'), yarn: bin('yarn') };
}

// A new project for `name`, with the input image and the two scripts the README opens with.
function newProject(name) {
  const project = path.join(work, name);
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name, version: '1.0.0', private: true, license: 'UNLICENSED' }));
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
    "import cv from 'velmora';",
    "const small = await imdecode(readFileSync('out.png'), IMREAD_UNCHANGED);",
    "console.log(`${small.cols}x${small.rows} ${Object.values(cv.version).join('.')}`);",
  ].join('\n'));
  return project;
}

const npmInstall = (what, options = []) => [...NPM, 'install', what, '--no-audit', '--no-fund', '--prefer-offline', ...options];

// The shell lines that make the compilers, make and the system OpenCV invisible to what
// follows, in a mount namespace of its own: an empty file over each program and library
// file, an empty folder over the headers.
function hidingLines({ programs = ['cc', 'c++', 'g++', 'gcc', 'cpp', 'make', 'clang', 'clang++'], opencv = true } = {}) {
  const empty = path.join(work, 'empty');
  fs.writeFileSync(empty, '', { mode: 0o644 });
  const libraries = opencv ? fs.readdirSync('/usr/lib/x86_64-linux-gnu').filter((file) => file.startsWith('libopencv_')) : [];
  return [
    ...programs.map((program) => `for p in $(which -a ${program}); do mount --bind ${empty} "$(readlink -f "$p")"; done`),
    ...libraries.map((file) => `mount --bind ${empty} "$(readlink -f /usr/lib/x86_64-linux-gnu/${file})"`),
    ...(opencv ? ['mount -t tmpfs none /usr/include/opencv4'] : []),
  ];
}

const quote = (word) => `'${String(word).replace(/'/g, "'\\''")}'`;

function hidden(lines, { hide } = {}) {
  const script = ['set -e', ...hidingLines(hide), ...lines].join('\n');
  return spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', script], { encoding: 'utf8', timeout: 600000 });
}

const canHide = process.platform === 'linux' && process.getuid?.() === 0 && fs.existsSync('/usr/bin/unshare') && fs.existsSync('/usr/include/opencv4');

test('the tarball holds only what a user needs, the three prebuilt addons, and no install script', (t) => {
  const { files, size, unpackedSize, tarball } = pack();
  assert.deepEqual(files.filter((file) => !SHIPPED.test(file)), []);
  for (const needed of ['install/binding.gyp', 'install/build.js', 'index.d.ts', 'src/addon.cc', 'LICENSE', 'examples/server.js', 'examples/thumbnails.js',
    'prebuilds/linux-x64/velmora.node', 'prebuilds/linux-x64/velmora.json', 'prebuilds/linux-arm64/velmora.node', 'prebuilds/linux-arm64/velmora.json',
    'prebuilds/win32-x64/velmora.node', 'prebuilds/win32-x64/velmora.json']) {
    assert.ok(files.includes(needed), needed);
  }
  // What the README and API.md link to is there for an installed user to read.
  for (const document of ['README.md', 'docs/API.md']) {
    const text = fs.readFileSync(path.join(ROOT, document), 'utf8');
    const linked = [...text.matchAll(/\]\(([^)#:]+)(?:#[^)]*)?\)/g)].map((link) => path.posix.join(path.posix.dirname(document), link[1]));
    assert.deepEqual(linked.filter((file) => !files.includes(file)), [], document);
  }
  // A binding.gyp at the top makes npm, pnpm and yarn run node-gyp on install.
  assert.equal(files.includes('binding.gyp'), false);
  const manifest = JSON.parse(execFileSync('tar', ['-xOzf', tarball, 'package/package.json'], { encoding: 'utf8' }));
  assert.deepEqual(['preinstall', 'install', 'postinstall', 'prepare'].filter((name) => name in manifest.scripts), []);
  assert.equal(manifest.gypfile, false);
  const sizes = `${(size / 1e6).toFixed(1)} MB packed, ${(unpackedSize / 1e6).toFixed(1)} MB unpacked`;
  t.diagnostic(`tarball ${sizes}`);
  // The figures docs/PLATFORMS.md gives are this tarball's (npm run platforms writes them).
  assert.ok(fs.readFileSync(path.join(ROOT, 'docs', 'PLATFORMS.md'), 'utf8').includes(`The tarball holds all three: ${sizes}`), sizes);
});

test('with no compiler and no OpenCV, npm, pnpm and yarn install the tarball without a word about scripts, and it works', { skip: !canHide && 'needs root and unshare' }, (t) => {
  const { tarball } = pack();
  const { pnpm, yarn } = packageManagers();
  const installs = {
    npm: npmInstall(tarball),
    pnpm: [pnpm, 'add', tarball, '--reporter=append-only'],
    yarn: [yarn, 'add', tarball, '--no-progress', '--non-interactive'],
  };
  for (const [manager, command] of Object.entries(installs)) {
    const project = newProject(`no-compiler-${manager}`);
    const child = hidden([
      '! command -v g++ >/dev/null || ! g++ --version >/dev/null 2>&1',
      `cd ${quote(project)}`,
      'started=$(date +%s%N)',
      `${command.map(quote).join(' ')} > install.log 2>&1 || { cat install.log; exit 1; }`,
      'echo "install took $(( ($(date +%s%N) - started) / 1000000 )) ms"',
      `${quote(process.execPath)} thumbnail.js`,
      `${quote(process.execPath)} check.mjs`,
    ]);
    assert.equal(child.status, 0, `${manager}\n${child.stdout}\n${child.stderr}`);
    const log = fs.readFileSync(path.join(project, 'install.log'), 'utf8');
    assert.doesNotMatch(log, /script|node-gyp|IGNORED_BUILDS/i, `${manager}:\n${log}`);
    assert.match(child.stdout, /^8x6 4\.10\.0$/m, manager);
    const installed = fs.realpathSync(path.join(project, 'node_modules', 'velmora'));
    assert.equal(fs.existsSync(path.join(installed, 'build')), false, manager);
    t.diagnostic(`${manager}: ${/install took \d+ ms/.exec(child.stdout)[0]}`);
  }
});

// The README's commands, in an installed project: the folder batch, then the upload server.
test('the examples run from the installed package as the README says', async () => {
  const { tarball } = pack();
  const project = newProject('examples');
  npm(npmInstall(tarball).slice(NPM.length), project);
  const photos = path.join(project, 'photos');
  fs.mkdirSync(path.join(photos, 'trip'), { recursive: true });
  velmora.imwrite(path.join(photos, 'trip', 'beach.jpg'), velmora.resize(matrix(12, 16, 16, patternBytes(12 * 16 * 3)), { width: 1600, height: 1200 }));
  fs.writeFileSync(path.join(photos, 'notes.txt'), 'no picture\n');
  const examples = path.join('node_modules', 'velmora', 'examples');
  const batch = spawnSync(process.execPath, [path.join(examples, 'thumbnails.js'), 'photos', 'thumbs', '--width', '320', '--concurrency', '4'], { cwd: project, encoding: 'utf8' });
  assert.equal(batch.status, 1, batch.stderr);
  assert.match(batch.stdout, new RegExp(`^ok ${path.join('trip', 'beach.jpg')} -> ${path.join('trip', 'beach.jpg')} 320x240$`, 'm'));
  assert.match(batch.stdout, /^failed notes\.txt: not-an-image /m);
  assert.equal(velmora.imread(path.join(project, 'thumbs', 'trip', 'beach.jpg')).cols, 320);

  const server = spawn(process.execPath, [path.join(examples, 'server.js')], { cwd: project, env: { ...process.env, PORT: '0' }, stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const [line] = await once(readline.createInterface({ input: server.stdout }), 'line');
    const port = Number(/:(\d+)$/.exec(line)[1]);
    const answer = await fetch(`http://127.0.0.1:${port}/`, { method: 'POST', body: fs.readFileSync(path.join(photos, 'trip', 'beach.jpg')) });
    assert.equal(answer.status, 200);
    assert.equal(velmora.imread(writeTemporary(project, Buffer.from(await answer.arrayBuffer()))).cols, 320);
    assert.equal((await fetch(`http://127.0.0.1:${port}/`, { method: 'POST', body: 'no picture' })).status, 400);
  } finally {
    server.kill();
  }
});

function writeTemporary(dir, bytes) {
  const file = path.join(dir, 'answer.jpg');
  fs.writeFileSync(file, bytes);
  return file;
}

test('an install for another platform, as image builds do it, needs nothing special', () => {
  const { tarball } = pack();
  const project = newProject('other-platform');
  npm(npmInstall(tarball, ['--cpu=arm64', '--os=linux']).slice(NPM.length), project);
  const installed = path.join(project, 'node_modules', 'velmora', 'prebuilds', 'linux-arm64');
  assert.match(execFileSync('readelf', ['-h', path.join(installed, 'velmora.node')], { encoding: 'utf8' }), /AArch64/);
});

test('the explicit source build gives an addon that loads, and the loader takes it', () => {
  const { tarball } = pack();
  const project = newProject('from-source');
  npm(npmInstall(tarball).slice(NPM.length), project);
  // As docs/PLATFORMS.md gives it for npm (npm explore runs it in the package's folder),
  // which also runs whatever pre-script the package's manifest names for it.
  const installed = path.join(project, 'node_modules', 'velmora');
  const build = npm(['run', 'build'], installed);
  assert.match(build.stdout, /velmora: building the native addon against OpenCV \d+\.\d+\.\d+ .* with \d+ jobs/);
  assert.match(build.stdout, /velmora: built build\/Release\/velmora\.node in [\d.]+ s; velmora uses it from now on/);
  // A binding.gyp left in the package would make npm list an install script for it.
  assert.equal(fs.existsSync(path.join(installed, 'binding.gyp')), false);
  assert.doesNotMatch(npm(['install', '--no-audit', '--no-fund', '--prefer-offline'], project).stderr, /install script/i);
  execFileSync(process.execPath, ['thumbnail.js'], { cwd: project });
  const check = execFileSync(process.execPath, ['check.mjs'], { cwd: project, encoding: 'utf8' }).trim();
  assert.equal(check, `8x6 ${Object.values(velmora.version).join('.')}`);
  const loaded = execFileSync(process.execPath, ['-p', "require('velmora/package.json') && require('./node_modules/velmora/lib/binding').addonFile()"], { cwd: project, encoding: 'utf8' });
  assert.match(loaded, /build\/Release\/velmora\.node/);
});

test('the source build names a missing compiler, make or Python before node-gyp starts', { skip: !canHide && 'needs root and unshare' }, () => {
  const { tarball } = pack();
  const project = newProject('missing-tool');
  npm(npmInstall(tarball).slice(NPM.length), project);
  const script = path.join(project, 'node_modules', 'velmora', 'install', 'build.js');
  const cases = [
    [['cc', 'c++', 'g++', 'gcc', 'clang++'], /needs a C\+\+ compiler \(looked for c\+\+, g\+\+, clang\+\+; package: g\+\+\), and it is missing here/],
    [['make', 'gmake'], /needs make \(looked for make, gmake; package: make\), and it is missing here/],
    [['python3', 'python'], /needs Python 3 \(looked for python3, python; package: python3\), and it is missing here/],
  ];
  for (const [programs, message] of cases) {
    const child = hidden([`cd ${quote(project)}`, `${quote(process.execPath)} ${quote(script)}`], { hide: { programs, opencv: false } });
    assert.equal(child.status, 1, child.stdout + child.stderr);
    assert.match(child.stderr, message);
    assert.doesNotMatch(child.stdout + child.stderr, /gyp/);
  }
  const noOpenCV = hidden([`cd ${quote(project)}`, `${quote(process.execPath)} ${quote(script)}`], { hide: { programs: [], opencv: true } });
  assert.equal(noOpenCV.status, 1);
  assert.match(noOpenCV.stderr, /OpenCV's development files were not found .*then run this command again/s);
});

test('installed from a folder without its dependencies, the source build works', () => {
  // The packed files, unpacked: a checkout as a user has it, without node_modules.
  const { tarball } = pack();
  const folder = path.join(work, 'checkout');
  fs.mkdirSync(folder);
  execFileSync('tar', ['-xzf', tarball, '-C', folder, '--strip-components', '1']);
  const build = spawnSync(process.execPath, [path.join(folder, 'install', 'build.js')], { encoding: 'utf8', timeout: 900000, env: { ...process.env, JOBS: '2' } });
  assert.equal(build.status, 0, `${build.stdout}\n${build.stderr}`);
  assert.match(build.stdout, / with 2 jobs\n/);
  const project = newProject('from-folder');
  npm(npmInstall(folder).slice(NPM.length), project);
  execFileSync(process.execPath, ['thumbnail.js'], { cwd: project });
  assert.match(execFileSync(process.execPath, ['check.mjs'], { cwd: project, encoding: 'utf8' }), /^8x6 /);
});
