'use strict';
// What the developer scripts share: messages tagged with the script's name, and child
// processes that end the script when they fail.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');

// say(message), fail(message) and run(command, args[, options]) for the script `tag`.
// run shows the command and inherits the terminal unless `options.stdio` says otherwise;
// with `quiet` it only captures, and the caller reads status and output.
function tagged(tag) {
  const say = (message) => process.stderr.write(`[${tag}] ${message}\n`);
  const fail = (message) => {
    say(message);
    process.exit(1);
  };
  const run = (command, args, { quiet = false, ...options } = {}) => {
    if (!quiet) say(`$ ${[command, ...args].join(' ')}`);
    const result = spawnSync(command, args, {
      cwd: ROOT,
      stdio: quiet ? 'pipe' : 'inherit',
      encoding: 'utf8',
      maxBuffer: 256 * 1024 * 1024,
      ...options,
    });
    if (result.error) fail(`could not start ${command}: ${result.error.message}`);
    if (!quiet && result.status !== 0) fail(`${command} failed with ${result.signal ?? `exit code ${result.status}`}`);
    return result;
  };
  return { say, fail, run };
}

// The npm that started this script, or the one on PATH, as [command, ...arguments].
function npmCommand() {
  return process.env.npm_execpath ? [process.execPath, process.env.npm_execpath] : ['npm'];
}

// The behaviour tests: every test/*.test.js (the integration tests have a folder of their own).
function behaviourTests() {
  return fs.readdirSync(path.join(ROOT, 'test')).filter((name) => name.endsWith('.test.js')).map((name) => path.join('test', name));
}

function isRoot() {
  return process.getuid?.() === 0;
}

module.exports = { ROOT, tagged, npmCommand, behaviourTests, isRoot };
