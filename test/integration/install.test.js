'use strict';
// A user's first five minutes: the package packed as npm publishes it, installed into a
// new project, then a three-line script that reads, resizes and writes an image, and an ES
// module that decodes the result. Installed three ways: from the tarball on a machine
// with no compiler and no OpenCV (the prebuilt addon), from the tarball building from
// source, and from a folder without its dependencies, building from source.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { velmora, matrix, patternBytes } = require('../helpers');

const ROOT = path.join(__dirname, '..', '..');
const NPM = process.env.npm_execpath ? [process.execPath, process.env.npm_execpath] : ['npm'];
const PREBUILT = path.join('prebuilds', `${process.platform}-${process.arch}`, 'velmora.node');
// What a user needs to build and use the package, and nothing else.
const SHIPPED =
  /^(LICENSE|README\.md|package\.json|binding\.gyp|(index|promises|constants)\.(js|mjs|d\.ts)|docs\/API\.md|lib\/[\w-]+\.js|install\/[\w-]+\.js|prebuilds\/linux-x64\/velmora\.(node|json)|src\/[\w/-]+\.(cc|h)|src\/velmora\/promises\/chain\.js)$/;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-install-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

function npm(args, cwd) {
  const result = spawnSync(NPM[0], [...NPM.slice(1), ...args], { cwd, encoding: 'utf8', timeout: 900000 });
  assert.equal(result.status, 0, `npm ${args.join(' ')}\n${result.stdout}\n${result.stderr}`);
  return result.stdout;
}

let packed = null;
function pack() {
  if (packed) return packed;
  const [record] = JSON.parse(npm(['pack', '--json', '--pack-destination', work], ROOT));
  packed = { tarball: path.join(work, record.filename), files: record.files.map((file) => file.path), size: record.size, unpackedSize: record.unpackedSize };
  return packed;
}

// A new project for `name`, with the input image and the two scripts the README opens with.
function newProject(name) {
  const project = path.join(work, name);
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name, version: '1.0.0', private: true }));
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

const installArgs = (what, options) => ['install', what, '--no-audit', '--no-fund', '--prefer-offline', '--foreground-scripts', ...options];

function firstFiveMinutes(name, what, options = []) {
  const project = newProject(name);
  const output = npm(installArgs(what, options), project);
  execFileSync(process.execPath, ['thumbnail.js'], { cwd: project });
  return { project, output, check: execFileSync(process.execPath, ['check.mjs'], { cwd: project, encoding: 'utf8' }).trim() };
}

// The shell lines that make the compilers and the system OpenCV invisible to what follows,
// in a mount namespace of its own: empty files over each program and library file, an
// empty folder over the headers.
function hidingLines() {
  const empty = path.join(work, 'empty');
  fs.writeFileSync(empty, '', { mode: 0o644 });
  const programs = ['cc', 'c++', 'g++', 'gcc', 'cpp', 'make', 'clang', 'clang++'];
  const libraries = fs.readdirSync('/usr/lib/x86_64-linux-gnu').filter((file) => file.startsWith('libopencv_'));
  return [
    ...programs.map((program) => `p=$(command -v ${program}) && mount --bind ${empty} "$(readlink -f "$p")"`),
    ...libraries.map((file) => `mount --bind ${empty} "$(readlink -f /usr/lib/x86_64-linux-gnu/${file})"`),
    'mount -t tmpfs none /usr/include/opencv4',
    '! command -v g++ >/dev/null || ! g++ --version >/dev/null 2>&1',
  ];
}

const canHide = process.platform === 'linux' && process.getuid?.() === 0 && fs.existsSync('/usr/bin/unshare') && fs.existsSync('/usr/include/opencv4');

test('the tarball holds only what a user needs, the prebuilt addon too', (t) => {
  const { files, size, unpackedSize } = pack();
  assert.deepEqual(files.filter((file) => !SHIPPED.test(file)), []);
  for (const needed of ['binding.gyp', 'index.d.ts', 'install/install.js', 'src/addon.cc', 'LICENSE', PREBUILT, path.join(path.dirname(PREBUILT), 'velmora.json')]) {
    assert.ok(files.includes(needed), needed);
  }
  t.diagnostic(`tarball ${(size / 1048576).toFixed(1)} MB packed, ${(unpackedSize / 1048576).toFixed(1)} MB unpacked`);
});

test('with no compiler and no OpenCV on the machine, the tarball installs the prebuilt addon and works', { skip: !canHide && 'needs root and unshare' }, (t) => {
  const { tarball } = pack();
  const project = newProject('no-compiler');
  const npmLine = [...NPM, ...installArgs(tarball, [])].map((word) => `'${word}'`).join(' ');
  const script = [
    'set -e',
    ...hidingLines(),
    `cd '${project}'`,
    'started=$(date +%s%N)',
    npmLine,
    'echo "install took $(( ($(date +%s%N) - started) / 1000000 )) ms"',
    `'${process.execPath}' thumbnail.js`,
    `'${process.execPath}' check.mjs`,
    `ldd node_modules/velmora/${PREBUILT}`,
  ].join('\n');
  const child = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', script], { encoding: 'utf8', timeout: 300000 });
  assert.equal(child.status, 0, `${child.stdout}\n${child.stderr}`);
  assert.match(child.stdout, /velmora: using the prebuilt addon for linux-x64 \(OpenCV 4\.10\.0 inside, [\d.]+ MB\): nothing to compile/);
  assert.match(child.stdout, /^8x6 4\.10\.0$/m);
  const libraries = [...child.stdout.matchAll(/^\s+(\S+)( =>| \(0x)/gm)].map((match) => match[1]);
  assert.deepEqual(libraries.filter((library) => !/^(linux-vdso|libc|libm|libgcc_s|libstdc\+\+)\.so\.\d$|^\/lib64\/ld-linux-x86-64\.so\.2$/.test(library)), []);
  const installed = path.join(project, 'node_modules', 'velmora');
  assert.equal(fs.existsSync(path.join(installed, 'build')), false);
  const exported = execFileSync('nm', ['-D', '--defined-only', path.join(installed, PREBUILT)], { encoding: 'utf8' }).trim().split('\n').map((line) => line.split(' ').pop());
  assert.deepEqual(exported.sort(), ['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
  t.diagnostic(/install took \d+ ms/.exec(child.stdout)[0]);
});

test('asked to build from source, the tarball builds its addon against the system OpenCV', () => {
  const { tarball } = pack();
  const { output, check, project } = firstFiveMinutes('from-source', tarball, ['--build-from-source']);
  assert.equal(check, `8x6 ${Object.values(velmora.version).join('.')}`);
  assert.match(output, /velmora: building from source was asked for: building the native addon against OpenCV \d+\.\d+\.\d+ .* with \d+ jobs/);
  assert.match(output, /velmora: built build\/Release\/velmora\.node in [\d.]+ s/);
  const built = fs.readdirSync(path.join(project, 'node_modules', 'velmora', 'build', 'Release')).filter((file) => file.endsWith('.node'));
  assert.deepEqual(built, ['velmora.node']);
});

test('installed from a folder without its dependencies, building from source, it works', () => {
  // The packed files, unpacked: a checkout as a user has it, without node_modules.
  const { tarball } = pack();
  const folder = path.join(work, 'checkout');
  fs.mkdirSync(folder);
  execFileSync('tar', ['-xzf', tarball, '-C', folder, '--strip-components', '1']);
  assert.match(firstFiveMinutes('from-folder', folder, ['--build-from-source']).check, /^8x6 /);
});
