'use strict';
// What to install when OpenCV's development files are missing, for the system at hand.

const fs = require('node:fs');

const PACKAGES = {
  debian: 'sudo apt-get install libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev',
  fedora: 'sudo dnf install opencv-devel',
  arch: 'sudo pacman -S opencv',
  alpine: 'sudo apk add opencv-dev',
  suse: 'sudo zypper install opencv-devel',
  darwin: 'brew install opencv pkg-config',
};

function systemFamily() {
  if (process.platform === 'darwin') return 'darwin';
  let release = '';
  try {
    release = fs.readFileSync('/etc/os-release', 'utf8');
  } catch {
    return null;
  }
  const ids = [...release.matchAll(/^ID(?:_LIKE)?=(.*)$/gm)].map((match) => match[1].replace(/"/g, '')).join(' ');
  if (/\b(debian|ubuntu)\b/.test(ids)) return 'debian';
  if (/\b(fedora|rhel|centos)\b/.test(ids)) return 'fedora';
  if (/\barch\b/.test(ids)) return 'arch';
  if (/\balpine\b/.test(ids)) return 'alpine';
  if (/\bsuse\b/.test(ids)) return 'suse';
  return null;
}

// The command for this system, or the advice for any other.
function installCommand() {
  return PACKAGES[systemFamily()] || null;
}

function opencvInstallAdvice(config, retry = 'then run the source build again: node node_modules/velmora/install/build.js') {
  const command = installCommand();
  return [
    `OpenCV's development files were not found (looked for opencv2/core/version.hpp in ${config.includeDirs.join(', ')}, from ${config.source}).`,
    command
      ? `Install them with:\n  ${command}\n${retry}.`
      : `Install OpenCV 4 with its headers (core, imgproc and imgcodecs) from your system's packages, ${retry}.`,
    'An OpenCV elsewhere: set OPENCV_INCLUDE_DIR (the folder holding opencv2/) and OPENCV_LIB_DIR, or make `pkg-config opencv4` find it.',
  ].join('\n');
}

module.exports = { systemFamily, installCommand, opencvInstallAdvice };
