'use strict';
// Which compiled addons the tests, the benchmark and the fuzzer load: this checkout's own
// build, unless VELMORA_TEST_ADDON and VELMORA_TEST_PROBE name others (the sanitizer's
// build, the prebuilt addon and the test-only addon built beside it).

const path = require('node:path');

const BUILD_DIR = path.join(__dirname, '..', 'build', 'Release');
const ADDON = path.resolve(process.env.VELMORA_TEST_ADDON || path.join(BUILD_DIR, 'velmora.node'));
const PROBE = path.resolve(process.env.VELMORA_TEST_PROBE || path.join(BUILD_DIR, 'velmora_probe.node'));
// Where scratch programs built against the same OpenCV go: beside the test-only addon.
const SCRATCH_DIR = path.join(path.dirname(PROBE), '..', 'scratch');

module.exports = { ADDON, PROBE, SCRATCH_DIR };
