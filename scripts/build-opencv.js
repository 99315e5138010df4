#!/usr/bin/env node
'use strict';
// Builds an OpenCV release from Debian's source package into a cache folder outside the
// checkout, for testing Velmora against another version than the system's:
//   npm run opencv:build -- 4.10      prints the installation's folder when done
// Only core, imgproc and imgcodecs are built, with the image formats Debian's own build
// has (JPEG, PNG, TIFF, WebP, JPEG 2000, OpenEXR when its headers are there). The source
// comes through apt, from Debian's unstable suite, with a private apt configuration that
// leaves the machine's own alone; the tarball is checked against the SHA-256 apt lists.
// A complete installation in the cache is reused. As root on Debian it installs the build
// dependencies it lacks; otherwise it says which.

const { spawnSync, spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SUITE_URI = 'http://deb.debian.org/debian';
const SUITE = 'unstable';
const KEYRING = '/usr/share/keyrings/debian-archive-keyring.gpg';
const BUILD_PACKAGES = ['cmake', 'ninja-build', 'g++', 'xz-utils', 'zlib1g-dev', 'libjpeg-dev', 'libpng-dev', 'libtiff-dev',
  'libwebp-dev', 'libopenjp2-7-dev', 'libopenexr-dev'];
// What each build dependency is known by on the machine: a header, or a program.
const PROVIDES = {
  cmake: 'cmake', 'ninja-build': 'ninja', 'g++': 'g++', 'xz-utils': 'xz', 'zlib1g-dev': '/usr/include/zlib.h',
  'libjpeg-dev': '/usr/include/jpeglib.h', 'libpng-dev': '/usr/include/png.h', 'libtiff-dev': '/usr/include/x86_64-linux-gnu/tiff.h',
  'libwebp-dev': '/usr/include/webp/decode.h', 'libopenjp2-7-dev': '/usr/include/openjpeg-2.5/openjpeg.h',
  'libopenexr-dev': '/usr/include/OpenEXR/ImfHeader.h',
};

function say(message) {
  process.stderr.write(`[opencv] ${message}\n`);
}

function fail(message) {
  say(message);
  process.exit(1);
}

function cacheRoot() {
  return path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'velmora');
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024, ...options });
  if (result.error) fail(`could not start ${command}: ${result.error.message}`);
  return result;
}

function present(thing) {
  if (thing.startsWith('/')) {
    if (fs.existsSync(thing)) return true;
    // Multiarch headers live under a folder named after the machine.
    const multiarch = thing.replace('/x86_64-linux-gnu/', `/${run('gcc', ['-dumpmachine']).stdout.trim()}/`);
    return fs.existsSync(multiarch) || fs.existsSync(thing.replace('/x86_64-linux-gnu', ''));
  }
  return run('sh', ['-c', `command -v ${thing}`]).status === 0;
}

function ensureBuildDependencies() {
  const missing = BUILD_PACKAGES.filter((name) => !present(PROVIDES[name]));
  if (missing.length === 0) return;
  if (process.getuid?.() !== 0 || !fs.existsSync('/etc/debian_version')) {
    fail(`missing build dependencies; install them with:\n  sudo apt-get install ${missing.join(' ')}`);
  }
  say(`installing the build dependencies: ${missing.join(' ')}`);
  const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
  for (const args of [['update', '-q'], ['install', '-y', '-q', '--no-install-recommends', ...missing]]) {
    const result = run('apt-get', args, { stdio: 'inherit', env });
    if (result.status !== 0) fail(`apt-get ${args[0]} failed`);
  }
}

// apt with a configuration of its own: only the source suite, its lists in `dir`.
function aptOptions(dir) {
  fs.mkdirSync(path.join(dir, 'lists', 'partial'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'parts'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'sources.list'), `deb-src [signed-by=${KEYRING}] ${SUITE_URI} ${SUITE} main\n`);
  return ['-o', `Dir::Etc::SourceList=${path.join(dir, 'sources.list')}`, '-o', `Dir::Etc::SourceParts=${path.join(dir, 'parts')}`,
    '-o', `Dir::State::Lists=${path.join(dir, 'lists')}`];
}

// The source package of the wanted version: its full version, the tarball's name and SHA-256.
function findSource(options, wanted) {
  say(`asking apt for the opencv source package of Debian ${SUITE}`);
  const update = run('apt-get', [...options, 'update', '-q']);
  if (update.status !== 0) fail(`apt-get update failed:\n${update.stderr}`);
  const shown = run('apt-cache', [...options, 'showsrc', 'opencv']);
  if (shown.status !== 0) fail(`apt-cache showsrc opencv failed:\n${shown.stderr}`);
  for (const record of shown.stdout.split(/\n\n+/)) {
    const version = /^Version: (\S+)/m.exec(record)?.[1];
    if (!version || !version.startsWith(`${wanted}.`) && version.split('+')[0] !== wanted) continue;
    const sums = /^Checksums-Sha256:\n((?: .*\n?)*)/m.exec(record)?.[1] ?? '';
    const tarball = sums.split('\n').map((line) => line.trim().split(/\s+/)).find(([, , name]) => /\.orig\.tar\.xz$/.test(name || ''));
    if (tarball) return { version, sha256: tarball[0], file: tarball[2], release: version.split('+')[0] };
  }
  fail(`Debian ${SUITE} has no opencv source package of version ${wanted}`);
}

function sha256(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// Downloads the source package; only its main tarball is needed, so a failure to fetch
// the rest (the .dsc, seen answering 404) is not one, once the tarball is there and sound.
function download(options, source, dir) {
  const tarball = path.join(dir, source.file);
  if (fs.existsSync(tarball) && sha256(tarball) === source.sha256) return tarball;
  say(`downloading ${source.file} through apt`);
  const fetched = run('apt-get', [...options, 'source', '--download-only', '-q', `opencv=${source.version}`], { cwd: dir });
  if (!fs.existsSync(tarball)) fail(`apt-get source did not fetch ${source.file}:\n${fetched.stderr}`);
  if (sha256(tarball) !== source.sha256) fail(`${source.file} does not match the SHA-256 apt lists (${source.sha256})`);
  return tarball;
}

function cmakeArguments(sourceDir, prefix) {
  const on = (flag) => `-D${flag}=ON`;
  const off = (flag) => `-D${flag}=OFF`;
  const exr = present(PROVIDES['libopenexr-dev']);
  return [
    '-S', sourceDir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release', `-DCMAKE_INSTALL_PREFIX=${prefix}`,
    '-DBUILD_LIST=core,imgproc,imgcodecs',
    ...['BUILD_TESTS', 'BUILD_PERF_TESTS', 'BUILD_EXAMPLES', 'BUILD_opencv_apps', 'BUILD_DOCS', 'BUILD_JAVA', 'BUILD_opencv_python3',
      'BUILD_JPEG', 'BUILD_PNG', 'BUILD_TIFF', 'BUILD_WEBP', 'BUILD_OPENJPEG', 'BUILD_OPENEXR', 'BUILD_ZLIB', 'BUILD_PROTOBUF',
      'WITH_ITT', 'WITH_IPP', 'WITH_ADE', 'WITH_PROTOBUF', 'WITH_QUIRC', 'WITH_FLATBUFFERS', 'WITH_JASPER', 'WITH_GTK', 'WITH_QT',
      'WITH_FFMPEG', 'WITH_GSTREAMER', 'WITH_V4L', 'WITH_1394', 'WITH_OPENCL', 'WITH_VA', 'WITH_VA_INTEL', 'WITH_LAPACK', 'WITH_EIGEN',
      'WITH_TBB', 'WITH_GDAL', 'WITH_GDCM', 'OPENCV_GENERATE_PKGCONFIG'].map(off),
    ...['WITH_JPEG', 'WITH_PNG', 'WITH_TIFF', 'WITH_WEBP', 'WITH_OPENJPEG'].map(on),
    exr ? on('WITH_OPENEXR') : off('WITH_OPENEXR'),
  ];
}

// Runs the build, printing its progress every tenth of the way.
function ninja(buildDir, jobs, log) {
  return new Promise((resolve) => {
    const child = spawn('cmake', ['--build', buildDir, '--target', 'install', '--parallel', String(jobs)]);
    const out = fs.createWriteStream(log, { flags: 'a' });
    let shown = -1;
    let pending = '';
    child.stdout.on('data', (chunk) => {
      out.write(chunk);
      const lines = (pending + chunk).split('\n');
      pending = lines.pop();
      for (const line of lines) {
        const step = /^\[(\d+)\/(\d+)\]/.exec(line);
        const tenth = step ? Math.floor((10 * Number(step[1])) / Number(step[2])) : -1;
        if (tenth > shown) {
          shown = tenth;
          say(`building: ${tenth * 10}%`);
        }
      }
    });
    child.stderr.pipe(out);
    child.on('exit', (code) => out.end(() => resolve(code)));
  });
}

async function buildOpenCV(wanted, { jobs = os.availableParallelism?.() ?? os.cpus().length } = {}) {
  if (!/^\d+\.\d+(\.\d+)?$/.test(wanted || '')) fail('usage: build-opencv.js <version>, such as 4.10');
  const root = cacheRoot();
  const release = wanted.split('.').length === 2 ? `${wanted}.0` : wanted;
  const prefix = path.join(root, `opencv-${release}`);
  const stamp = path.join(prefix, '.complete');
  if (fs.existsSync(stamp)) {
    say(`reusing ${prefix}`);
    return prefix;
  }
  if (process.platform !== 'linux' || !fs.existsSync(KEYRING)) fail('building OpenCV from Debian\'s source package needs apt and Debian\'s archive keyring');
  ensureBuildDependencies();
  const work = path.join(root, 'work');
  fs.mkdirSync(work, { recursive: true });
  const options = aptOptions(path.join(work, 'apt'));
  const source = findSource(options, wanted);
  const tarball = download(options, source, work);
  const sourceDir = path.join(work, `opencv-${source.release}`);
  const buildDir = path.join(work, `build-${source.release}`);
  fs.rmSync(sourceDir, { recursive: true, force: true });
  fs.rmSync(buildDir, { recursive: true, force: true });
  fs.mkdirSync(sourceDir, { recursive: true });
  say(`unpacking ${source.file}`);
  if (run('tar', ['-xJf', tarball, '-C', sourceDir, '--strip-components', '1']).status !== 0) fail(`could not unpack ${tarball}`);
  say(`configuring ${source.version} for ${prefix}`);
  const log = path.join(work, `build-${source.release}.log`);
  const configured = run('cmake', ['-B', buildDir, ...cmakeArguments(sourceDir, prefix)]);
  fs.writeFileSync(log, configured.stdout + configured.stderr);
  if (configured.status !== 0) fail(`cmake could not configure the build; see ${log}`);
  const started = Date.now();
  say(`building core, imgproc and imgcodecs with ${jobs} jobs (log: ${log})`);
  if ((await ninja(buildDir, jobs, log)) !== 0) fail(`the build failed; see ${log}`);
  fs.writeFileSync(stamp, JSON.stringify({ source: source.version, sha256: source.sha256, seconds: (Date.now() - started) / 1000 }) + '\n');
  say(`built in ${((Date.now() - started) / 1000).toFixed(0)} s: ${prefix}`);
  fs.rmSync(buildDir, { recursive: true, force: true });
  fs.rmSync(sourceDir, { recursive: true, force: true });
  return prefix;
}

module.exports = { buildOpenCV, cacheRoot };

if (require.main === module) {
  const [wanted, ...rest] = process.argv.slice(2);
  const jobs = rest.includes('--jobs') ? Number(rest[rest.indexOf('--jobs') + 1]) : undefined;
  buildOpenCV(wanted, jobs ? { jobs } : {}).then((prefix) => process.stdout.write(`${prefix}\n`));
}
