#!/usr/bin/env node
'use strict';
// Builds Velmora against another OpenCV and runs the whole test suite against that build:
//   npm run test:opencv -- 4.10
// The OpenCV comes from build-opencv.js (built once, then reused from its cache); Velmora
// is built into build-opencv-<version>/, through the usual OPENCV_INCLUDE_DIR and
// OPENCV_LIB_DIR discovery, so the default build stays as it is.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT, run, fail, ensureDependencies, ensureBuild, stagingProject } = require('./setup');
const { buildOpenCV } = require('./build-opencv');

async function main() {
  const wanted = process.argv[2];
  const prefix = await buildOpenCV(wanted);
  const release = path.basename(prefix).replace(/^opencv-/, '');
  process.env.OPENCV_INCLUDE_DIR = path.join(prefix, 'include', 'opencv4');
  process.env.OPENCV_LIB_DIR = path.join(prefix, 'lib');
  ensureDependencies();
  const staging = stagingProject(`build-opencv-${release}`);
  ensureBuild({ projectDir: staging, gypArgs: ['-Dvelmora_tests=1'] });
  const buildDir = path.join(staging, 'build', 'Release');
  const env = { ...process.env, VELMORA_BUILD_DIR: buildDir };

  // The addon built this way must say it is the OpenCV asked for.
  const reported = JSON.parse(execFileSync(process.execPath, ['-e', `
    const v = require(${JSON.stringify(path.join(buildDir, 'velmora.node'))});
    console.log(JSON.stringify({ version: Object.values(v.version).join('.'), build: /OpenCV (\\S+)/.exec(v.getBuildInformation())[1] }));`], { env, encoding: 'utf8' }));
  if (reported.version !== release || reported.build !== release) {
    fail(`the addon reports OpenCV ${reported.version} (build information: ${reported.build}), not ${release}`);
  }
  process.stdout.write(`[test:opencv] the addon reports OpenCV ${reported.version}, its build information ${reported.build}\n`);

  const tests = fs.readdirSync(path.join(ROOT, 'test')).filter((name) => name.endsWith('.test.js'));
  run(process.execPath, ['--test', ...tests.map((name) => path.join('test', name))], { env });
}

main().catch((error) => fail(error.stack));
