#!/usr/bin/env node
'use strict';
// Finds the OpenCV installation the addon is compiled against, in this order:
//   1. OPENCV_INCLUDE_DIR (and OPENCV_LIB_DIR) from the environment, when set;
//   2. pkg-config's `opencv4` package, when pkg-config knows it;
//   3. the Debian layout: headers in /usr/include/opencv4, libraries on the default path.
// Only core, imgproc and imgcodecs are linked, whatever else the installation holds.
// binding.gyp runs this file as `node install/opencv-config.js cflags|libraries`; the headers are
// passed as system headers so that the project's warning flags apply to its own code only.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const LINKED_MODULES = ['opencv_core', 'opencv_imgproc', 'opencv_imgcodecs'];
const DEBIAN_INCLUDE_DIR = '/usr/include/opencv4';
const MARKER_HEADER = path.join('opencv2', 'core', 'version.hpp');

function pkgConfig(args) {
  try {
    return execFileSync('pkg-config', [...args, 'opencv4'], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }).trim();
  } catch {
    return null;
  }
}

function splitFlags(text, flag) {
  return text
    .split(/\s+/)
    .filter((word) => word.startsWith(flag))
    .map((word) => word.slice(flag.length));
}

function findOpenCV(env = process.env) {
  if (env.OPENCV_INCLUDE_DIR) {
    return {
      source: 'OPENCV_INCLUDE_DIR',
      includeDirs: [env.OPENCV_INCLUDE_DIR],
      libDirs: env.OPENCV_LIB_DIR ? [env.OPENCV_LIB_DIR] : [],
    };
  }
  const cflags = pkgConfig(['--cflags-only-I']);
  if (cflags !== null) {
    const libDir = pkgConfig(['--variable=libdir']);
    return {
      source: 'pkg-config opencv4',
      includeDirs: splitFlags(cflags, '-I'),
      libDirs: libDir ? [libDir] : [],
    };
  }
  return { source: 'Debian default', includeDirs: [DEBIAN_INCLUDE_DIR], libDirs: [] };
}

function headersPresent(config) {
  return config.includeDirs.some((dir) => fs.existsSync(path.join(dir, MARKER_HEADER)));
}

// The version its headers declare, as "major.minor.revision", or null without headers.
function headerVersion(config) {
  const dir = config.includeDirs.find((candidate) => fs.existsSync(path.join(candidate, MARKER_HEADER)));
  if (!dir) return null;
  const text = fs.readFileSync(path.join(dir, MARKER_HEADER), 'utf8');
  const part = (name) => (new RegExp(`#define\\s+CV_VERSION_${name}\\s+(\\d+)`).exec(text) || [])[1];
  return ['MAJOR', 'MINOR', 'REVISION'].map(part).join('.');
}

// The library files the linker will take, followed to the files they name (their names
// carry the version: libopencv_core.so.4.6.0), or null for one that is not found.
function libraryFiles(config) {
  return LINKED_MODULES.map((name) => {
    const file = `lib${name}.so`;
    const inDir = config.libDirs.map((dir) => path.join(dir, file)).find((candidate) => fs.existsSync(candidate));
    let found = inDir;
    if (!found) {
      try {
        const answer = execFileSync(process.env.CXX || 'g++', [`-print-file-name=${file}`], { encoding: 'utf8' }).trim();
        if (path.isAbsolute(answer)) found = answer;
      } catch {
        // No compiler to ask: the build will say so.
      }
    }
    return found && fs.existsSync(found) ? fs.realpathSync(found) : null;
  });
}

// What the build depends on: when any of it changes, the addon must be built again.
function fingerprint(config) {
  return { ...config, version: headerVersion(config), libraries: libraryFiles(config) };
}

// Linker arguments; a non-default library folder is also recorded as the run path,
// so that the addon finds the same libraries when it is loaded. On Windows, the import
// libraries of OPENCV_LIB_DIR, whose names carry the version (opencv_core4100.lib).
function linkerFlags(config, platform = process.platform) {
  if (platform === 'win32') {
    return config.libDirs.flatMap((dir) => LINKED_MODULES.map((name) => {
      const file = fs.existsSync(dir) ? fs.readdirSync(dir).find((entry) => new RegExp(`^${name}\\d*\\.lib$`, 'i').test(entry)) : null;
      return path.join(dir, file || `${name}.lib`);
    }));
  }
  const dirFlags = config.libDirs.flatMap((dir) => [`-L${dir}`, `-Wl,-rpath,${dir}`]);
  return [...dirFlags, ...LINKED_MODULES.map((name) => `-l${name.replace(/^lib/, '')}`)];
}

// Compiler arguments: the headers as system headers.
function compilerFlags(config, platform = process.platform) {
  if (platform === 'win32') return config.includeDirs.map((dir) => `/I${dir}`);
  return config.includeDirs.flatMap((dir) => ['-isystem', dir]);
}

function main(what) {
  const config = findOpenCV();
  if (!headersPresent(config)) {
    process.stderr.write(`${require('../lib/install-advice').opencvInstallAdvice(config)}\n`);
    process.exit(1);
  }
  const words = what === 'cflags' ? compilerFlags(config) : linkerFlags(config);
  process.stdout.write(`${words.join(' ')}\n`);
}

if (require.main === module) {
  main(process.argv[2]);
}

module.exports = { findOpenCV, headersPresent, headerVersion, fingerprint, compilerFlags, linkerFlags };
