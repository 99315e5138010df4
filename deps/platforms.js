#!/usr/bin/env node
'use strict';
// Writes docs/PLATFORMS.md: the platforms the package serves and how, with figures measured
// here and now: each prebuilt addon's size and floor (its velmora.json), the packed
// tarball's size, install times of the tarball into a new project on this machine by npm,
// pnpm and yarn (warm caches; pnpm and yarn as test/integration/install.test.js installs
// them), and what the proofs measured: install times in the Debian 11 root (npm run
// test:floor) and the emulated arm64 root (npm run test:arm64), and the Windows proof under
// Wine (npm run test:win32).
//   npm run platforms

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ROOT, tagged, npmCommand } = require('../scripts/util');
const { cacheRoot } = require('./build-root');

const { say, fail, run } = tagged('platforms');

const TARGETS = ['linux-x64', 'linux-arm64', 'win32-x64'];
// Megabytes of 10^6 bytes, as npm reports a tarball's sizes.
const mb = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;
const seconds = (value) => (value === undefined ? 'not measured' : `${value.toFixed(1)} s`);

function figures(name) {
  const file = path.join(cacheRoot(), 'figures', `${name}.json`);
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
}

const records = Object.fromEntries(TARGETS.map((target) => {
  const file = path.join(ROOT, 'prebuilds', target, 'velmora.json');
  if (!fs.existsSync(file)) fail(`${file} is missing: run npm run build:prebuilt first`);
  return [target, JSON.parse(fs.readFileSync(file, 'utf8'))];
}));

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-platforms-'));
const [npm, ...npmArgs] = npmCommand();
const packed = run(npm, [...npmArgs, 'pack', '--json', '--pack-destination', work], { quiet: true });
if (packed.status !== 0) fail(`npm pack failed:\n${packed.stderr}`);
const [pack] = JSON.parse(packed.stdout);
const tarball = path.join(work, pack.filename);

// One install of the tarball into a new project, timed; the second of two, so that the
// package manager's cache holds node-addon-api, as it does for a user after the first.
function timedInstall(name, command, args) {
  let elapsed;
  for (let round = 0; round < 2; round++) {
    const project = path.join(work, `${name}-${round}`);
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'platforms', version: '1.0.0', private: true, license: 'UNLICENSED' }));
    const started = process.hrtime.bigint();
    const result = run(command, [...args, tarball], { cwd: project, quiet: true });
    elapsed = Number(process.hrtime.bigint() - started) / 1e9;
    if (result.status !== 0) fail(`${name} failed:\n${result.stdout}${result.stderr}`);
  }
  return elapsed;
}

const tools = path.join(cacheRoot(), 'package-managers', 'node_modules', '.bin');
const installs = { npm: timedInstall('npm', npm, [...npmArgs, 'install', '--no-audit', '--no-fund', '--prefer-offline']) };
for (const [name, args] of [['pnpm', ['add']], ['yarn', ['add', '--non-interactive']]]) {
  if (fs.existsSync(path.join(tools, name))) installs[name] = timedInstall(name, path.join(tools, name), args);
}
fs.rmSync(work, { recursive: true, force: true });
const floor = figures('floor');
const arm64 = figures('arm64');
const win32 = figures('win32');

const LIBRARIES = 'OpenCV %s (core, imgproc, imgcodecs), zlib, libpng, libjpeg-turbo, libwebp, OpenJPEG, libtiff';
const contents = (record, runtime) => `${LIBRARIES.replace('%s', record.opencv)} and ${runtime}, linked in; needs ${record.requires.libraries.join(', ')}`;
const glibc = (record) => `glibc ${record.requires.GLIBC} (built against 2.31)`;
const wineRuns = Object.entries(win32.nodes ?? {}).map(([version, run]) => `Node ${version}: ${run.suite?.summary ?? 'not run'}`);
const lines = [
  '# Platforms',
  '',
  '<!-- Written by `npm run platforms` (deps/platforms.js); the figures are measured by it and by the proofs. -->',
  '',
  'The package carries three prebuilt addons and no install script: `lib/binding.js` picks the one for',
  '`process.platform`/`process.arch` when the module loads, so npm, pnpm and yarn install it without',
  'running anything, with no compiler and no OpenCV on the machine.',
  '',
  '| platform | floor | what it contains | install time | size |',
  '|---|---|---|---|---|',
  `| linux-x64 (Debian 11+, Ubuntu 20.04+, RHEL 9, Amazon Linux 2023, Node images) | ${glibc(records['linux-x64'])} | ${contents(records['linux-x64'], "GCC's C++ runtime")} | ` +
    `${Object.entries(installs).map(([name, value]) => `${name} ${seconds(value)}`).join(', ')} (this machine); npm ${seconds(floor.installSeconds)} (Debian 11 root, Node 20) | ${mb(records['linux-x64'].bytes)} |`,
  `| linux-arm64 (Graviton, Ampere, Raspberry Pi OS 64-bit, arm64 Docker images) | ${glibc(records['linux-arm64'])} | ${contents(records['linux-arm64'], "GCC's C++ runtime")}; NEON on | ` +
    `npm ${seconds(arm64.installSeconds)} (Debian 12 arm64 root under qemu: emulation is slow) | ${mb(records['linux-arm64'].bytes)} |`,
  `| win32-x64 (Windows 10 and 11, Windows Server 2016+; Windows 11 on Arm through x64 Node) | Windows 10 or newer, as Node 22 needs | ${contents(records['win32-x64'], "GCC's C++ runtime, libgcc and winpthreads")} | ` +
    `npm ${seconds(win32.installSeconds)} (on this machine, for the Wine proof) | ${mb(records['win32-x64'].bytes)} |`,
  '',
  `The tarball holds all three: ${mb(pack.size)} packed, ${mb(pack.unpackedSize)} unpacked. Install times are of the tarball into a`,
  'new project with a warm package cache (node-addon-api, the one dependency, comes from it).',
  '',
  'The glibc floor is the newest `GLIBC_` symbol version the addon needs (readelf, checked by',
  '`npm run build:prebuilt`); it is built in a Debian 11 root, so it never needs more than 2.31. It',
  "needs no `GLIBCXX` or `CXXABI` version: the C++ runtime is inside. Proofs: `npm run test:floor`",
  "(Debian 11's own Node 12 runs a pipeline with the x64 addon, bytes equal to this machine's),",
  '`npm run test:arm64` (the tarball installs in an emulated Debian 12 arm64 root and the suite',
  'passes there), `npm run test:prebuilt` (the suite on this machine against the x64 addon).',
  '',
  'The Windows addon is cross-built on Linux with MinGW-w64 from the same sources and options; it',
  'takes Node-API from `node.exe` and needs nothing but Windows\' own DLLs. File names reach Windows',
  'as Unicode (the library alone would take them in the ANSI code page), and the formats the',
  'library writes only through a file go through a folder of the user\'s own temporary folder that',
  `no one else may enter. Proof: \`npm run test:win32\` (${win32.wine ?? 'Wine'}, Node's own \`node.exe\` from npm): the`,
  'installed tarball loads, a pipeline writes PNGs byte-equal to the linux-x64 addon\'s, Cyrillic and',
  `Chinese names are written and read, and the behaviour suite passes (${wineRuns.join('; ') || 'not run'}; what`,
  'needs Linux, a C compiler or cv2 skips, naming why).',
  '',
  '## Everywhere else: the source build',
  '',
  'On musl (Alpine), macOS, Windows on Arm, a glibc older than the floor, or another architecture,',
  'the module fails to load with a message that names the reason and this command, run from the',
  'project folder (any package manager). On macOS it builds against Homebrew\'s OpenCV; on Windows',
  '11 on Arm, the x64 build of Node, which Windows runs emulated, loads the win32-x64 addon instead:',
  '',
  '```sh',
  'node node_modules/velmora/install/build.js     # with npm also: npm explore velmora -- npm run build',
  '```',
  '',
  'It builds `build/Release/velmora.node` against the OpenCV the machine has, with a job for',
  'each CPU (`JOBS=2` in its environment for fewer), which the loader then prefers (and falls',
  'back from, to the prebuilt addon, if it stops loading). Before node-gyp starts it checks',
  'for, and names when missing, each of:',
  '',
  '| system | C++17 compiler, make, Python 3 | OpenCV 4 with core, imgproc and imgcodecs |',
  '|---|---|---|',
  '| Alpine (musl) | `apk add g++ make python3` | `apk add opencv-dev` |',
  '| Debian, Ubuntu | `apt-get install g++ make python3` | `apt-get install libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev` |',
  '| Fedora, RHEL | `dnf install gcc-c++ make python3` | `dnf install opencv-devel` |',
  '| macOS | `xcode-select --install` | `brew install opencv pkg-config` |',
  '| Windows | Visual Studio 2022 Build Tools with "Desktop development with C++", Python 3 | an OpenCV 4 build; set `OPENCV_INCLUDE_DIR` (the folder holding `opencv2/`) and `OPENCV_LIB_DIR` |',
  '',
  'An OpenCV elsewhere is found through `pkg-config opencv4`, or `OPENCV_INCLUDE_DIR` and',
  '`OPENCV_LIB_DIR`.',
  '',
];
fs.writeFileSync(path.join(ROOT, 'docs', 'PLATFORMS.md'), lines.join('\n'));
say(`docs/PLATFORMS.md written: ${Object.entries(installs).map(([name, value]) => `${name} ${seconds(value)}`).join(', ')}`);
