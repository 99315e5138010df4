#!/usr/bin/env node
'use strict';
// Builds the libraries the bundled addon is linked from, into a folder of the cache:
// zlib, libpng, libjpeg-turbo, libwebp, OpenJPEG and libtiff from Debian 12's source
// packages, then OpenCV from Debian unstable's, every one static and position-independent,
// configured with the image formats Velmora offers and nothing else, with our patches
// (patches/<package>/) after Debian's. The Linux targets
// compile in the Debian 11 build root (build-root.js), natively for linux-x64 and with its
// cross compiler for linux-arm64, so that nothing needs a glibc newer than 2.31;
// win32-x64 is cross-compiled on this machine with Debian 12's MinGW-w64, which the build
// root's Debian 11 has only in an older release. The folder is named after a hash of this
// recipe, the target and the compiler, and reused while they stay the same.
//   node deps/build-opencv.js [--target x64|arm64|win32-x64] [--jobs N]    prints the folder when done

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { tagged, isRoot } = require('../scripts/util');
const { prepareSource, sourcesRecord } = require('./sources');
const { ensureRoot, inRoot, cacheRoot } = require('./build-root');

const { say, fail, run } = tagged('bundle');

const OPENCV_VERSION = '4.10.0';

// What unpacking and patching the sources needs from the machine, as a Debian package and
// a program it provides; the compilers and build tools are the build root's.
const HOST_TOOLS = { 'xz-utils': 'xz', bzip2: 'bzip2', patch: 'patch', dpkg: 'dpkg' };

const MINGW = 'x86_64-w64-mingw32';

// The targets: the platform's name, the compilers (by their tools' prefix), what CMake is
// told, and for those built on this machine rather than in the build root (`host`), the
// Debian packages whose programs they need; whether libpng inflates with the process's
// zlib (png-inflate.c, `processZlib`); flags for OpenCV's compiles alone (`opencvFlags`).
const TARGETS = {
  x64: {
    platform: 'linux-x64',
    prefix: '',
    cmake: [],
    processZlib: true,
    // GCC 10 splits each unaligned 256-bit load and store into two 128-bit halves (its
    // generic tuning, which GCC 12 dropped): a third more instructions in OpenCV's AVX2
    // kernels. Only how data moves changes, never what is computed.
    opencvFlags: '-mno-avx256-split-unaligned-load -mno-avx256-split-unaligned-store',
  },
  arm64: {
    platform: 'linux-arm64',
    prefix: 'aarch64-linux-gnu-',
    cmake: ['-DCMAKE_SYSTEM_NAME=Linux', '-DCMAKE_SYSTEM_PROCESSOR=aarch64', '-DCMAKE_C_COMPILER=aarch64-linux-gnu-gcc',
      '-DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++', '-DCMAKE_AR=/usr/bin/aarch64-linux-gnu-ar', '-DCMAKE_RANLIB=/usr/bin/aarch64-linux-gnu-ranlib',
      '-DCMAKE_STRIP=/usr/bin/aarch64-linux-gnu-strip', '-DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER',
      // The system libraries (libm, libpthread) from the cross toolchain's folder, never the build root's own.
      '-DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY'],
    findRoot: '/usr/aarch64-linux-gnu',
    processZlib: true,
  },
  'win32-x64': {
    platform: 'win32-x64',
    host: { 'g++-mingw-w64-x86-64-posix': `${MINGW}-g++-posix`, nasm: 'nasm', cmake: 'cmake', 'ninja-build': 'ninja', make: 'make' },
    prefix: `${MINGW}-`,
    // The posix flavour: std::thread and the library's thread pool through winpthreads.
    cc: `${MINGW}-gcc-posix`,
    cxx: `${MINGW}-g++-posix`,
    cmake: ['-DCMAKE_SYSTEM_NAME=Windows', '-DCMAKE_SYSTEM_PROCESSOR=AMD64', `-DCMAKE_C_COMPILER=${MINGW}-gcc-posix`,
      `-DCMAKE_CXX_COMPILER=${MINGW}-g++-posix`, `-DCMAKE_RC_COMPILER=${MINGW}-windres`, `-DCMAKE_AR=/usr/bin/${MINGW}-ar`,
      `-DCMAKE_RANLIB=/usr/bin/${MINGW}-ranlib`, `-DCMAKE_STRIP=/usr/bin/${MINGW}-strip`, '-DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER',
      '-DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY', '-DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY',
      // The archives keep the names they have on Linux (libopencv_core.a), not the DLL
      // version's (libopencv_core4100.a), so that the link list is binding.gyp's.
      '-DOPENCV_DLLVERSION='],
    // OpenJPEG's header declares its functions imported from a DLL unless told it is static.
    cflags: '-DOPJ_STATIC',
    findRoot: `/usr/${MINGW}`,
    // zlib's configure script refuses a MinGW host (it points to a makefile Debian's source
    // does not have), but builds the same static library when handed the compilers.
    configureEnv: { CC: `${MINGW}-gcc-posix`, AR: `${MINGW}-ar`, RANLIB: `${MINGW}-ranlib` },
  },
};
const PATCHES = path.join(__dirname, 'patches');

const compilerOf = (target) => TARGETS[target].cxx ?? `${TARGETS[target].prefix}g++`;

const on = (...flags) => flags.map((flag) => `-D${flag}=ON`);
const off = (...flags) => flags.map((flag) => `-D${flag}=OFF`);

// Static archives in `prefix`, found by path: nothing of the machine's own may slip in.
const lib = (prefix, name) => path.join(prefix, 'lib', `lib${name}.a`);
const inc = (prefix) => path.join(prefix, 'include');
// CMake's find modules take the library by its own name and by its release build's.
const found = (name, library, p) => [`-D${name}_LIBRARY=${library}`, `-D${name}_LIBRARY_RELEASE=${library}`, `-D${name}_INCLUDE_DIR=${inc(p)}`];
const zlib = (p) => found('ZLIB', lib(p, 'z'), p);
// libpng's inflate calls, renamed to the ones png-inflate.c defines.
const PNG_INFLATE = ['inflate', 'inflateInit_', 'inflateInit2_', 'inflateReset', 'inflateReset2', 'inflateValidate', 'inflateEnd']
  .map((name) => `-D${name}=velmora_png_${name}`).join(' ');
const jpeg = (p) => found('JPEG', lib(p, 'jpeg'), p);

// In build order: each may use the archives of those before it.
const CODECS = [
  // Debian's zlib source has no Windows files, which its CMake project lists: its own
  // configure script builds it, at the -O3 it picks itself when CFLAGS does not say.
  { pkg: 'zlib', upstream: '1.2.13', configure: ['--static'], flags: '-O3' },
  {
    pkg: 'libpng1.6',
    upstream: '1.6.39',
    options: (p) => [...on('PNG_STATIC'), ...off('PNG_SHARED', 'PNG_TESTS', 'PNG_EXECUTABLES', 'PNG_FRAMEWORK'), ...zlib(p)],
    flags: (target) => (TARGETS[target].processZlib ? PNG_INFLATE : ''),
    built: (build) => TARGETS[build.target].processZlib && addToArchive({ ...build, source: 'png-inflate.c', archive: 'png16' }),
  },
  { pkg: 'libjpeg-turbo', upstream: '2.1.5', options: () => [...on('ENABLE_STATIC', 'REQUIRE_SIMD'), ...off('ENABLE_SHARED', 'WITH_TURBOJPEG')] },
  {
    pkg: 'libwebp',
    upstream: '1.2.4',
    options: () => off('BUILD_SHARED_LIBS', 'WEBP_BUILD_ANIM_UTILS', 'WEBP_BUILD_CWEBP', 'WEBP_BUILD_DWEBP', 'WEBP_BUILD_GIF2WEBP',
      'WEBP_BUILD_IMG2WEBP', 'WEBP_BUILD_VWEBP', 'WEBP_BUILD_WEBPINFO', 'WEBP_BUILD_WEBPMUX', 'WEBP_BUILD_EXTRAS'),
  },
  { pkg: 'openjpeg2', upstream: '2.5.0', options: () => [...on('BUILD_STATIC_LIBS'), ...off('BUILD_SHARED_LIBS', 'BUILD_CODEC', 'BUILD_TESTING', 'BUILD_DOC', 'BUILD_JPIP')] },
  {
    pkg: 'tiff',
    upstream: '4.5.0',
    // Deflate, JPEG, LZW, PackBits and the other built-in schemes; none that needs a
    // library beyond the ones above.
    options: (p) => [...on('zlib', 'jpeg', 'pixarlog'),
      ...off('BUILD_SHARED_LIBS', 'tiff-tools', 'tiff-tests', 'tiff-contrib', 'tiff-docs', 'tiff-opengl', 'cxx', 'jbig', 'lerc', 'lzma', 'zstd', 'webp', 'libdeflate', 'jpeg12'),
      ...zlib(p), ...jpeg(p)],
  },
];

// Only core, imgproc and imgcodecs, with the library's own thread pool, and the formats
// BMP, JPEG, JPEG 2000, PNG, TIFF, WebP, Radiance HDR, Sun raster, PxM/PAM and PFM.
function opencvOptions(p) {
  return [
    '-DBUILD_LIST=core,imgproc,imgcodecs',
    ...off('BUILD_SHARED_LIBS', 'BUILD_TESTS', 'BUILD_PERF_TESTS', 'BUILD_EXAMPLES', 'BUILD_opencv_apps', 'BUILD_DOCS', 'BUILD_JAVA',
      'BUILD_opencv_python2', 'BUILD_opencv_python3', 'BUILD_opencv_js', 'BUILD_ZLIB', 'BUILD_JPEG', 'BUILD_PNG', 'BUILD_TIFF', 'BUILD_WEBP',
      'BUILD_OPENJPEG', 'BUILD_OPENEXR', 'BUILD_JASPER', 'BUILD_PROTOBUF', 'BUILD_ITT', 'BUILD_IPP_IW', 'BUILD_TBB',
      'WITH_OPENEXR', 'WITH_AVIF', 'WITH_JASPER', 'WITH_SPNG', 'WITH_GDAL', 'WITH_GDCM',
      'WITH_TBB', 'WITH_OPENMP', 'WITH_HPX', 'WITH_IPP', 'WITH_ITT', 'WITH_OPENCL', 'WITH_OPENCLAMDFFT', 'WITH_OPENCLAMDBLAS', 'WITH_VA',
      'WITH_VA_INTEL', 'WITH_CUDA', 'WITH_OPENVX', 'WITH_HALIDE', 'WITH_VULKAN', 'WITH_LAPACK', 'WITH_EIGEN', 'WITH_ADE', 'WITH_PROTOBUF',
      'WITH_QUIRC', 'WITH_FLATBUFFERS', 'WITH_GTK', 'WITH_QT', 'WITH_OPENGL', 'WITH_VTK', 'WITH_FFMPEG', 'WITH_GSTREAMER', 'WITH_V4L',
      'WITH_1394', 'WITH_OBSENSOR', 'WITH_ONNX', 'WITH_TIMVX', 'WITH_CANN', 'WITH_WEBNN', 'WITH_CAROTENE', 'WITH_OPENNI', 'WITH_OPENNI2',
      'WITH_PVAPI', 'WITH_ARAVIS', 'WITH_XIMEA', 'WITH_XINE', 'WITH_UEYE', 'WITH_LIBREALSENSE', 'WITH_MFX', 'WITH_GPHOTO2', 'WITH_CLP',
      'WITH_NVCUVID', 'WITH_NVCUVENC', 'WITH_CUFFT', 'WITH_CUBLAS', 'OPENCV_GENERATE_PKGCONFIG', 'OPENCV_ENABLE_NONFREE',
      'ENABLE_PRECOMPILED_HEADERS', 'INSTALL_C_EXAMPLES', 'BUILD_WITH_DEBUG_INFO'),
    ...on('WITH_PTHREADS_PF', 'WITH_JPEG', 'WITH_PNG', 'WITH_TIFF', 'WITH_WEBP', 'WITH_OPENJPEG', 'WITH_IMGCODEC_HDR', 'WITH_IMGCODEC_SUNRASTER',
      'WITH_IMGCODEC_PXM', 'WITH_IMGCODEC_PFM'),
    ...zlib(p), ...jpeg(p),
    `-DPNG_LIBRARY=${lib(p, 'png16')}`, `-DPNG_PNG_INCLUDE_DIR=${inc(p)}`,
    `-DTIFF_LIBRARY=${lib(p, 'tiff')}`, `-DTIFF_INCLUDE_DIR=${inc(p)}`,
    `-DWEBP_LIBRARY=${lib(p, 'webp')}`, `-DWEBP_INCLUDE_DIR=${inc(p)}`,
    `-DOpenJPEG_DIR=${path.join(p, 'lib', 'openjpeg-2.5')}`,
  ];
}

// The build root, and what runs in it: the folders of this checkout and the cache are
// seen there at their own paths.
function buildRoot() {
  return ensureRoot('build');
}

function rootCommand(command, args, { cwd = '/', env = {}, binds = [], root = buildRoot() } = {}) {
  return inRoot(root, command, args, { cwd, env, binds: [cacheRoot(), path.resolve(__dirname, '..'), ...binds] });
}

// A build step of `target`: in the build root (or the `root` given), or for a host target
// here, with an environment as plain as the root's.
function targetCommand(target, command, args, { cwd = '/', env = {}, root } = {}) {
  if (!TARGETS[target].host) return [...rootCommand(command, args, { cwd, env, ...(root ? { root } : {}) }), {}];
  const plain = { PATH: '/usr/sbin:/usr/bin:/sbin:/bin', HOME: process.env.HOME ?? '/root', LANG: 'C.UTF-8', ...env };
  return [command, args, { cwd, env: plain }];
}

const compilerVersions = new Map();
function compilerVersion(target = 'x64') {
  if (!compilerVersions.has(target)) {
    if (TARGETS[target].host) ensureHostTools(target);
    const [program, args, options] = targetCommand(target, compilerOf(target), ['--version']);
    const result = run(program, args, { quiet: true, ...options });
    if (result.status !== 0) fail(`the ${TARGETS[target].platform} compiler does not run:\n${result.stderr}`);
    compilerVersions.set(target, result.stdout.split('\n')[0]);
  }
  return compilerVersions.get(target);
}

// The patches of `pkg` in patches/<pkg>/, in the order of their names.
function ourPatches(pkg) {
  const dir = path.join(PATCHES, pkg);
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((name) => name.endsWith('.patch')).sort().map((name) => path.join(dir, name)) : [];
}

// The folder for this recipe and target: a hash of the files that decide what is built,
// and of the compiler.
function bundleDir(target = 'x64') {
  const hash = crypto.createHash('sha256');
  const patches = fs.existsSync(PATCHES) ? fs.readdirSync(PATCHES).flatMap(ourPatches) : [];
  for (const file of [__filename, path.join(__dirname, 'sources.js'), path.join(__dirname, 'png-inflate.c'), ...patches]) hash.update(fs.readFileSync(file));
  hash.update(compilerVersion(target));
  return path.join(cacheRoot(), `bundle-${OPENCV_VERSION}-${TARGETS[target].platform}-${hash.digest('hex').slice(0, 12)}`);
}

function present(program) {
  return (process.env.PATH ?? '').split(path.delimiter).some((dir) => dir && fs.existsSync(path.join(dir, program)));
}

// The machine's tools for unpacking, and for a host target its compilers too.
function ensureHostTools(target) {
  const tools = { ...HOST_TOOLS, ...(TARGETS[target]?.host ?? {}) };
  const missing = Object.entries(tools).filter(([, program]) => !present(program)).map(([pkg]) => pkg);
  if (missing.length === 0) return;
  if (!isRoot() || !fs.existsSync('/etc/debian_version')) fail(`missing tools; install them with:\n  sudo apt-get install ${missing.join(' ')}`);
  say(`installing ${missing.join(' ')}`);
  const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
  run('apt-get', ['install', '-y', '-q', '--no-install-recommends', ...missing], { env });
}

// Runs a build step in the build root, its output into `log`; the log's tail is shown
// when it fails.
function step(target, command, args, log, { cwd, env, progress, root } = {}) {
  return new Promise((resolve) => {
    const [program, programArgs, options] = targetCommand(target, command, args, { cwd, env, root });
    const child = spawn(program, programArgs, options);
    const out = fs.createWriteStream(log, { flags: 'a' });
    let shown = -1;
    let pending = '';
    child.stdout.on('data', (chunk) => {
      out.write(chunk);
      if (!progress) return;
      const lines = (pending + chunk).split('\n');
      pending = lines.pop();
      for (const line of lines) {
        const counted = /^\[(\d+)\/(\d+)\]/.exec(line);
        const quarter = counted ? Math.floor((4 * Number(counted[1])) / Number(counted[2])) : -1;
        if (quarter > shown) {
          shown = quarter;
          say(`${progress}: ${quarter * 25}%`);
        }
      }
    });
    child.stderr.pipe(out);
    child.on('exit', (code) => out.end(() => {
      if (code === 0) return resolve();
      const text = fs.readFileSync(log, 'utf8');
      fail(`${command} ${args.slice(0, 3).join(' ')} failed; the end of ${log}:\n${text.slice(-4000)}`);
    }));
  });
}

// File names in the libraries' messages and build report are the source tree's own, not
// this machine's folders; every function in a section of its own, so that the link keeps
// only what the addon reaches.
const compilerFlags = (name, sourceDir, target) =>
  [`-O2 -fPIC -ffunction-sections -fdata-sections -ffile-prefix-map=${sourceDir}=${name}`, TARGETS[target].cflags].filter(Boolean).join(' ');

// Builds and installs one project with its configure script into `prefix`.
async function configureBuild({ name, sourceDir, options, prefix, work, jobs, target, flags = '' }) {
  const log = path.join(work, `${name}.log`);
  fs.writeFileSync(log, '');
  const env = { CFLAGS: [compilerFlags(name, sourceDir, target), flags].filter(Boolean).join(' '), ...TARGETS[target].configureEnv };
  // zlib's script takes the cross tools' prefix from CHOST.
  if (TARGETS[target].prefix && !TARGETS[target].configureEnv) env.CHOST = TARGETS[target].prefix.slice(0, -1);
  await step(target, './configure', [`--prefix=${prefix}`, `--libdir=${path.join(prefix, 'lib')}`, ...options], log, { cwd: sourceDir, env });
  await step(target, 'make', ['-j', String(jobs), 'install'], log, { cwd: sourceDir, env, progress: null });
}

// Configures, builds and installs one CMake project into `prefix`.
async function cmakeBuild({ name, sourceDir, options, prefix, work, jobs, configured, target, flags: extra = '', root }) {
  const buildDir = path.join(work, `${name}-build`);
  const log = path.join(work, `${name}.log`);
  fs.rmSync(buildDir, { recursive: true, force: true });
  fs.writeFileSync(log, '');
  const flags = [compilerFlags(name, sourceDir, target), extra].filter(Boolean).join(' ');
  await step(target, 'cmake', ['-S', sourceDir, '-B', buildDir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release', `-DCMAKE_INSTALL_PREFIX=${prefix}`,
    `-DCMAKE_INSTALL_LIBDIR=${path.join(prefix, 'lib')}`, `-DCMAKE_INSTALL_INCLUDEDIR=${inc(prefix)}`, '-DCMAKE_POSITION_INDEPENDENT_CODE=ON', `-DCMAKE_PREFIX_PATH=${prefix}`,
    `-DCMAKE_C_FLAGS=${flags}`, `-DCMAKE_CXX_FLAGS=${flags}`, ...TARGETS[target].cmake,
    ...(TARGETS[target].findRoot ? [`-DCMAKE_FIND_ROOT_PATH=${TARGETS[target].findRoot};${prefix}`] : []), ...options], log, { cwd: work, root });
  configured?.(buildDir);
  await step(target, 'cmake', ['--build', buildDir, '--target', 'install', '--parallel', String(jobs)], log, { cwd: work, progress: name, root });
  // Only archives: no shared library (or DLL import library) of ours may be picked by a later build.
  for (const file of fs.readdirSync(path.join(prefix, 'lib'))) {
    if (/\.so(\.|$)|\.dll(\.a)?$/.test(file)) fs.rmSync(path.join(prefix, 'lib', file));
  }
  fs.rmSync(buildDir, { recursive: true, force: true });
}

// Compiles a C file of this folder with the target's compiler and adds it to one of the
// bundle's archives.
async function addToArchive({ name, prefix, work, target, source, archive }) {
  const log = path.join(work, `${name}.log`);
  const object = path.join(work, `${path.basename(source, '.c')}.o`);
  const { cc, prefix: tools } = TARGETS[target];
  await step(target, cc ?? `${tools}gcc`, [...compilerFlags(name, __dirname, target).split(' '), `-I${inc(prefix)}`, '-c', path.join(__dirname, source), '-o', object], log);
  await step(target, `${tools}ar`, ['rs', lib(prefix, archive), object], log);
}

function applyOurPatches({ pkg, dir }) {
  for (const patch of ourPatches(pkg)) {
    const applied = run('patch', ['-p1', '-N', '-s', '-i', patch], { cwd: dir, quiet: true });
    if (applied.status !== 0) fail(`${path.relative(__dirname, patch)} does not apply:\n${applied.stdout}${applied.stderr}`);
  }
}

// The library's build report names the archives it was configured with; they are this
// machine's cache, which means nothing to a user: it says velmora-cache instead.
function withoutCacheFolders(file, cache) {
  fs.writeFileSync(file, fs.readFileSync(file, 'utf8').split(cache).join('velmora-cache'));
}

// Builds everything unless the folder is complete already; gives the folder and what
// went into it.
async function buildBundle({ target = 'x64', jobs = os.availableParallelism?.() ?? os.cpus().length } = {}) {
  if (!TARGETS[target]) fail(`no bundle recipe for ${target}: the targets are ${Object.keys(TARGETS).join(', ')}`);
  const prefix = bundleDir(target);
  const manifestFile = path.join(prefix, 'manifest.json');
  if (fs.existsSync(manifestFile)) {
    say(`reusing ${prefix}`);
    return { prefix, manifest: JSON.parse(fs.readFileSync(manifestFile, 'utf8')) };
  }
  if (process.platform !== 'linux') fail("the bundled build is made on Linux, from Debian's source packages");
  ensureHostTools(target);
  const cache = cacheRoot();
  // A folder of this bundle's own: builds of other recipes may run at the same time.
  const work = path.join(cache, `work-${path.basename(prefix).slice('bundle-'.length)}`);
  fs.rmSync(prefix, { recursive: true, force: true });
  fs.mkdirSync(path.join(prefix, 'lib'), { recursive: true });
  fs.mkdirSync(work, { recursive: true });
  const started = Date.now();
  const sources = [];
  for (const codec of CODECS) {
    const source = await prepareSource({ cache, workDir: work, suite: 'bookworm', pkg: codec.pkg, upstream: codec.upstream });
    applyOurPatches(source);
    const name = `${codec.pkg}-${codec.upstream}`;
    const flags = typeof codec.flags === 'function' ? codec.flags(target) : codec.flags;
    if (codec.configure) await configureBuild({ name, sourceDir: source.dir, options: codec.configure, prefix, work, jobs, target, flags });
    else await cmakeBuild({ name, sourceDir: source.dir, options: codec.options(prefix), prefix, work, jobs, target, flags });
    await codec.built?.({ name, prefix, work, target });
    sources.push(source);
  }
  const codecSeconds = (Date.now() - started) / 1000;
  say(`codecs built in ${codecSeconds.toFixed(0)} s`);
  const opencv = await prepareSource({ cache, workDir: work, suite: 'unstable', pkg: 'opencv', upstream: OPENCV_VERSION });
  applyOurPatches(opencv);
  await cmakeBuild({ name: `opencv-${OPENCV_VERSION}`, sourceDir: opencv.dir, options: opencvOptions(prefix), prefix, work, jobs, target, flags: TARGETS[target].opencvFlags,
    configured: (buildDir) => withoutCacheFolders(path.join(buildDir, 'modules', 'core', 'version_string.inc'), cache) });
  sources.push(opencv);
  const seconds = (Date.now() - started) / 1000;
  for (const source of sources) fs.rmSync(source.dir, { recursive: true, force: true });
  const manifest = {
    opencv: OPENCV_VERSION,
    target: TARGETS[target].platform,
    compiler: compilerVersion(target),
    opencvFlags: TARGETS[target].opencvFlags ?? '',
    patches: Object.fromEntries(sources.map(({ pkg }) => [pkg, ourPatches(pkg).map((patch) => path.basename(patch))]).filter(([, names]) => names.length > 0)),
    buildRoot: TARGETS[target].host ? 'none: cross-compiled on Debian 12' : 'Debian 11 (glibc 2.31)',
    ...sourcesRecord(),
    sources: sources.map(({ pkg, version, files, patches }) => ({ package: pkg, version, files, patches: patches.length })),
    options: opencvOptions('<prefix>').filter((option) => !option.includes('<prefix>')),
    buildSeconds: { codecs: Math.round(codecSeconds), total: Math.round(seconds), jobs },
  };
  fs.writeFileSync(manifestFile, `${JSON.stringify(manifest, null, 2)}\n`);
  say(`built in ${seconds.toFixed(0)} s with ${jobs} jobs: ${prefix}`);
  return { prefix, manifest };
}

module.exports = { buildBundle, bundleDir, cacheRoot, rootCommand, targetCommand, compilerOf, cmakeBuild, applyOurPatches, opencvOptions, compilerVersion, withoutCacheFolders, TARGETS, OPENCV_VERSION };

if (require.main === module) {
  const args = process.argv.slice(2);
  const option = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
  const jobs = option('--jobs') ? Number(option('--jobs')) : undefined;
  buildBundle({ target: option('--target') ?? 'x64', ...(jobs ? { jobs } : {}) }).then(({ prefix }) => process.stdout.write(`${prefix}\n`));
}
