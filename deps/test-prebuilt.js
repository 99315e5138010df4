#!/usr/bin/env node
'use strict';
// Runs the behaviour tests against the prebuilt addon (npm run prebuild makes it, or
// reuses what it made): prebuilds/linux-x64/velmora.node, with the test-only addon
// built beside it against the same bundled OpenCV.

const fs = require('node:fs');
const path = require('node:path');
const { ROOT, tagged, behaviourTests } = require('../scripts/util');
const { bundleDir } = require('./build-opencv');

const { say, fail, run } = tagged('test:prebuilt');

run(process.execPath, [path.join(ROOT, 'deps', 'prebuild.js'), '--target', 'x64']);
const addon = path.join(ROOT, 'prebuilds', 'linux-x64', 'velmora.node');
const probe = path.join(ROOT, 'build-prebuilt', 'build', 'Release', 'velmora_probe.node');
if (!fs.existsSync(addon) || !fs.existsSync(probe)) fail(`${addon} or ${probe} is missing`);
const { version } = require(addon);
say(`testing ${path.relative(ROOT, addon)} (OpenCV ${Object.values(version).join('.')})`);
const headers = path.join(bundleDir('x64'), 'include', 'opencv4');
run(process.execPath, ['--test', ...behaviourTests()], { env: { ...process.env, VELMORA_TEST_ADDON: addon, VELMORA_TEST_PROBE: probe, VELMORA_TEST_HEADERS: headers } });
