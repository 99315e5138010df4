'use strict';
// What the suites run the prebuilt x64 addon with: the addon (npm run build:prebuilt makes it,
// or reuses what it made), the test-only addon built beside it against the same bundled
// OpenCV, the bundle's headers, and the cv2 built from the bundle's own OpenCV
// (build-cv2.js), which test/cv2.js runs for every comparison with cv2.

const fs = require('node:fs');
const path = require('node:path');
const { ROOT, tagged } = require('../scripts/util');
const { bundleDir } = require('./build-opencv');
const { buildOracle } = require('./build-cv2');

const { say, fail, run } = tagged('prebuilt');

async function prebuiltEnv() {
  run(process.execPath, [path.join(ROOT, 'deps', 'prebuild.js'), '--target', 'x64']);
  const addon = path.join(ROOT, 'prebuilds', 'linux-x64', 'velmora.node');
  const probe = path.join(ROOT, 'build-prebuilt', 'build', 'Release', 'velmora_probe.node');
  if (!fs.existsSync(addon) || !fs.existsSync(probe)) fail(`${addon} or ${probe} is missing`);
  const { version } = require(addon);
  const { dir: oracle } = await buildOracle();
  say(`testing ${path.relative(ROOT, addon)} (OpenCV ${Object.values(version).join('.')}) against the cv2 of ${path.relative(path.dirname(oracle), oracle)}`);
  const headers = path.join(bundleDir('x64'), 'include', 'opencv4');
  return { ...process.env, VELMORA_TEST_ADDON: addon, VELMORA_TEST_PROBE: probe, VELMORA_TEST_HEADERS: headers, VELMORA_TEST_CV2: oracle };
}

module.exports = { prebuiltEnv };
