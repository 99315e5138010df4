#!/usr/bin/env node
'use strict';
// The C++ sources in the checked-in style (.clang-format):
//   node scripts/clang-format.js           says which files differ, exit code 1 if any
//   node scripts/clang-format.js --write   formats them

const { execFileSync } = require('node:child_process');
const { ROOT, tagged } = require('./util');

const { say, fail, run } = tagged('clang-format');

const files = execFileSync('git', ['ls-files', '*.cc', '*.h'], { cwd: ROOT, encoding: 'utf8' }).split('\n').filter(Boolean);
if (run('clang-format', ['--version'], { quiet: true }).status !== 0) fail('clang-format is missing (Debian: apt-get install clang-format)');
if (process.argv.includes('--write')) {
  run('clang-format', ['-i', ...files], { quiet: true });
  say(`formatted ${files.length} files`);
} else {
  const checked = run('clang-format', ['--dry-run', '--Werror', ...files], { quiet: true });
  if (checked.status !== 0) fail(`not in the checked-in style (node scripts/clang-format.js --write formats them):\n${checked.stderr.split('\n').filter((line) => /error:/.test(line)).map((line) => line.split(':')[0]).filter((name, i, all) => all.indexOf(name) === i).join('\n')}`);
  say(`${files.length} files in the checked-in style`);
}
