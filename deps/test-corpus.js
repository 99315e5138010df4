#!/usr/bin/env node
'use strict';
// The corpus suite (test/corpus/) on both builds: this checkout's build against Debian's
// cv2, which is the system's OpenCV, and the prebuilt x64 addon against the cv2 built from
// its own OpenCV (deps/prebuilt-env.js). The corpus is fetched first (scripts/fetch-corpus.js,
// kept in the cache). Each build's run prints its tables; with --report DIR, each writes
// them as JSON into DIR/<build>/ too, for scripts/measure-corpus.js.
//   npm run test:corpus [-- --only system|prebuilt] [--report DIR]

const fs = require('node:fs');
const path = require('node:path');
const { ROOT, tagged } = require('../scripts/util');
const { ensureCorpus } = require('../scripts/fetch-corpus');
const { prebuiltEnv } = require('./prebuilt-env');

const { say, fail, run } = tagged('test:corpus');

const args = process.argv.slice(2);
const option = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
const BUILDS = {
  system: async () => process.env,
  prebuilt: prebuiltEnv,
};

async function main() {
  const only = option('--only');
  if (only && !BUILDS[only]) fail(`no such build: ${only} (${Object.keys(BUILDS).join(', ')})`);
  await ensureCorpus();
  const tests = fs.readdirSync(path.join(ROOT, 'test', 'corpus')).filter((name) => name.endsWith('.test.js')).map((name) => path.join('test', 'corpus', name));
  const failed = [];
  for (const [build, environment] of Object.entries(BUILDS)) {
    if (only && build !== only) continue;
    const env = await environment();
    const report = option('--report');
    if (report) {
      env.VELMORA_CORPUS_REPORT = path.resolve(report, build);
      fs.mkdirSync(env.VELMORA_CORPUS_REPORT, { recursive: true });
    }
    const started = Date.now();
    // One file at a time: each spreads its work over the machine's cores itself.
    const result = run(process.execPath, ['--test', '--test-concurrency=1', '--expose-gc', ...tests], { env, stdio: 'inherit', quiet: true });
    say(`${build} build: ${result.status === 0 ? 'passed' : 'FAILED'} in ${((Date.now() - started) / 1000).toFixed(0)} s`);
    if (result.status !== 0) failed.push(build);
  }
  if (failed.length > 0) fail(`the corpus suite failed on the ${failed.join(' and ')} build`);
}

main().catch((error) => fail(error.stack));
