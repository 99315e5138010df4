#!/usr/bin/env node
'use strict';
// Python's cv2 of the prebuilt addon's OpenCV: built from the bundle's own source (the same
// revision, with Debian's patches and ours), with the bundle's compiler, its flags, its
// options (build-opencv.js's list, with the python3 module added) and its codec archives,
// so that it decodes as the prebuilt addon's library does. It is the prebuilt addon's oracle for the whole suite
// (test/cv2.js). Compiled, and run, in the oracle root: a copy of the build root with Debian
// 11's python3-dev and python3-numpy (build-root.js). Cached beside the bundle under the
// same recipe hash: ~/.cache/velmora/cv2-<version>-linux-x64-<hash>/, whose cv2.json says
// how to run it.
//   node deps/build-cv2.js [--jobs N]    prints the folder when done

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { tagged } = require('../scripts/util');
const { prepareSource } = require('./sources');
const { ensureRoot } = require('./build-root');
const { buildBundle, cacheRoot, cmakeBuild, applyOurPatches, opencvOptions, rootCommand, withoutCacheFolders, TARGETS, OPENCV_VERSION } = require('./build-opencv');

const { say, fail, run } = tagged('cv2');

const PYTHON = '/usr/bin/python3';
const RECORD = 'cv2.json';

// The bundle's options for a build that also makes the python3 module, installed as one
// file (no loader package) into `pythonPath`.
function oracleOptions(bundle, pythonPath) {
  const options = opencvOptions(bundle).map((option) => {
    if (option.startsWith('-DBUILD_LIST=')) return `${option},python3`;
    return option === '-DBUILD_opencv_python3=OFF' ? '-DBUILD_opencv_python3=ON' : option;
  });
  if (!options.includes('-DBUILD_opencv_python3=ON')) fail("build-opencv.js's options no longer turn the python3 module off: this file needs updating");
  return [...options, `-DPYTHON3_EXECUTABLE=${PYTHON}`, '-DOPENCV_SKIP_PYTHON_LOADER=ON', `-DOPENCV_PYTHON3_INSTALL_PATH=${pythonPath}`];
}

function inOracleRoot(root, command, args, options = {}) {
  const [program, programArgs] = rootCommand(command, args, { ...options, root });
  return run(program, programArgs, { quiet: true });
}

// The oracle for the x64 bundle, built unless the cache has it: { dir, record }.
async function buildOracle({ jobs = Math.min(8, os.availableParallelism?.() ?? os.cpus().length) } = {}) {
  const { prefix: bundle, manifest } = await buildBundle({ target: 'x64', jobs });
  const dir = path.join(path.dirname(bundle), path.basename(bundle).replace(/^bundle-/, 'cv2-'));
  const recordFile = path.join(dir, RECORD);
  if (fs.existsSync(recordFile)) {
    say(`reusing ${dir}`);
    return { dir, record: JSON.parse(fs.readFileSync(recordFile, 'utf8')) };
  }
  const started = Date.now();
  const root = ensureRoot('oracle');
  const compiler = inOracleRoot(root, 'g++', ['--version']).stdout.split('\n')[0];
  if (compiler !== manifest.compiler) fail(`the oracle root's compiler is ${compiler}, the bundle's ${manifest.compiler}`);
  const cache = cacheRoot();
  const work = path.join(cache, 'work-cv2-x64');
  fs.rmSync(dir, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(path.join(dir, 'lib'), { recursive: true });
  fs.mkdirSync(work, { recursive: true });
  const source = await prepareSource({ cache, workDir: work, suite: 'unstable', pkg: 'opencv', upstream: OPENCV_VERSION });
  const built = manifest.sources.find(({ package: pkg }) => pkg === 'opencv');
  if (source.version !== built.version) fail(`the archive now serves opencv ${source.version}, the bundle was built from ${built.version}: build the bundle again`);
  applyOurPatches(source);
  const pythonPath = path.join(dir, 'python');
  await cmakeBuild({ name: `opencv-${OPENCV_VERSION}`, sourceDir: source.dir, options: oracleOptions(bundle, pythonPath), prefix: dir, work, jobs, target: 'x64', root, flags: TARGETS.x64.opencvFlags,
    configured: (buildDir) => withoutCacheFolders(path.join(buildDir, 'modules', 'core', 'version_string.inc'), cache) });
  fs.rmSync(work, { recursive: true, force: true });
  const checked = inOracleRoot(root, PYTHON, ['-c', 'import cv2; print(cv2.__version__)'], { env: { PYTHONPATH: pythonPath } });
  if (checked.status !== 0 || checked.stdout.trim() !== OPENCV_VERSION) fail(`the oracle's cv2 does not load:\n${checked.stdout}${checked.stderr}`);
  const record = {
    opencv: OPENCV_VERSION,
    root,
    python: PYTHON,
    pythonPath,
    bundle,
    source: { package: 'opencv', version: source.version, patches: source.patches.length },
    compiler,
    options: oracleOptions('<prefix>', '<python>').filter((option) => !option.includes('<prefix>')),
    buildSeconds: Math.round((Date.now() - started) / 1000),
    jobs,
  };
  fs.writeFileSync(recordFile, `${JSON.stringify(record, null, 2)}\n`);
  say(`built in ${record.buildSeconds} s with ${jobs} jobs: ${dir}`);
  return { dir, record };
}

module.exports = { buildOracle };

if (require.main === module) {
  const args = process.argv.slice(2);
  const jobs = args.includes('--jobs') ? Number(args[args.indexOf('--jobs') + 1]) : undefined;
  buildOracle(jobs ? { jobs } : {}).then(({ dir }) => process.stdout.write(`${dir}\n`), (error) => fail(error.stack));
}
