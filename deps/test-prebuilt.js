#!/usr/bin/env node
'use strict';
// Runs the behaviour tests against the prebuilt addon (deps/prebuilt-env.js): its tests
// that compare with cv2 compare with the cv2 built from the addon's own OpenCV.

const { behaviourTests, tagged } = require('../scripts/util');
const { prebuiltEnv } = require('./prebuilt-env');

const { fail, run } = tagged('test:prebuilt');

prebuiltEnv().then((env) => run(process.execPath, ['--test', ...behaviourTests()], { env }), (error) => fail(error.stack));
