#!/usr/bin/env node
'use strict';
// Seeded fuzzing of the exports: `node fuzz/run.js --calls N --seed S [--from I] [--verbose]`.
// The calls run in a child process; when one takes it down, the call is counted as a
// crash, its number printed with the command that replays it, and the run goes on after
// it; one call that runs for two minutes is counted as a hang. The last line sums
// up: calls made, how each ended, faults, hangs and crashes. The exit code is 0 only when
// there were none of the last three.

const { fork } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const util = require('node:util');

const STALL_MS = 120000;
const STALL_CHECK_MS = 2000;
const STDERR_LINES_KEPT = 40;
const MAX_CRASHES = 20;

const { values } = util.parseArgs({
  options: {
    calls: { type: 'string', default: '10000' },
    seed: { type: 'string', default: '1' },
    from: { type: 'string', default: '0' },
    verbose: { type: 'boolean', default: false },
  },
});
const seed = Number(values.seed);
const first = Number(values.from);
const end = first + Number(values.calls);

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-fuzz-'));
let running = null;
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    running?.kill('SIGKILL');
    fs.rmSync(scratch, { recursive: true, force: true });
    process.exit(128 + os.constants.signals[signal]);
  });
}
const progressFile = path.join(scratch, 'progress');
const counts = {};
const faults = [];
const crashes = [];
const hangs = [];
let attempted = 0;

function lastCallStarted() {
  try {
    return fs.readFileSync(progressFile).readDoubleLE(0);
  } catch {
    return null;
  }
}

// Runs calls [from, end) in one child; resolves with the index to go on from, or null when done.
function runChild(from) {
  return new Promise((resolve) => {
    const child = fork(path.join(__dirname, 'worker.js'), [
      '--seed', String(seed), '--from', String(from), '--to', String(end),
      '--progress', progressFile, '--dir', scratch, ...(values.verbose ? ['--verbose'] : []),
    ], { stdio: ['ignore', 'ignore', 'pipe', 'ipc'] });
    running = child;
    const tail = [];
    let pending = '';
    child.stderr.on('data', (chunk) => {
      if (values.verbose) process.stderr.write(chunk);
      const lines = (pending + chunk).split('\n');
      pending = lines.pop();
      tail.push(...lines);
      tail.splice(0, Math.max(0, tail.length - STDERR_LINES_KEPT));
    });
    let done = false;
    let stalled = false;
    // The clock starts again with every call the child starts, which it records in the
    // progress file; reports come only every few thousand calls.
    let lastCall = lastCallStarted();
    let lastCallAt = Date.now();
    const stall = setInterval(() => {
      const call = lastCallStarted();
      if (call !== lastCall) {
        lastCall = call;
        lastCallAt = Date.now();
      } else if (Date.now() - lastCallAt > STALL_MS) {
        stalled = true;
        child.kill('SIGKILL');
      }
    }, STALL_CHECK_MS);
    child.on('message', (message) => {
      for (const [kind, n] of Object.entries(message.counts)) counts[kind] = (counts[kind] || 0) + n;
      faults.push(...message.faults);
      if (message.type === 'done') done = true;
    });
    child.on('exit', (code, signal) => {
      clearInterval(stall);
      running = null;
      if (done && code === 0) {
        attempted += end - from;
        return resolve(null);
      }
      const index = lastCallStarted() ?? from;
      attempted += index - from + 1;
      (stalled ? hangs : crashes).push(index);
      const ending = stalled ? `ran for more than ${STALL_MS / 1000} s` : `took the process down (${signal || `exit code ${code}`})`;
      process.stderr.write(
        `fuzz: call ${index} ${ending}; replay it with\n` +
          `  node fuzz/run.js --seed ${seed} --from ${index} --calls 1 --verbose\n` +
          tail.concat(pending).map((line) => `  | ${line}`).join('\n') + '\n',
      );
      resolve(index + 1 < end && crashes.length + hangs.length < MAX_CRASHES ? index + 1 : null);
    });
  });
}

async function main() {
  let from = first;
  while (from !== null) from = await runChild(from);
  fs.rmSync(scratch, { recursive: true, force: true });
  const endings = ['returned', 'TypeError', 'Error', 'getter value', 'other']
    .filter((kind) => counts[kind])
    .map((kind) => `${kind} ${counts[kind]}`)
    .join(', ');
  if (faults.length > 0) process.stderr.write(`fuzz: ${faults.length} faults, first: ${util.inspect(faults.slice(0, 5))}\n`);
  console.log(`fuzz: seed ${seed}, ${attempted} calls made (${endings}), faults ${faults.length}, hangs ${hangs.length}, crashes ${crashes.length}`);
  process.exitCode = faults.length + hangs.length + crashes.length === 0 ? 0 : 1;
}

main();
