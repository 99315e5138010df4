'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// Only that the benchmark runs and writes what the README shows; its figures are not checked.
test('a quick benchmark run writes a well-formed results.json and its chart', () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-bench-test-'));
  try {
    const child = spawnSync(process.execPath, ['--expose-gc', path.join(__dirname, '..', '..', 'bench', 'run.js'), '--quick', '--out', out], {
      encoding: 'utf8',
      timeout: 600000,
    });
    assert.equal(child.status, 0, child.stderr);
    const records = JSON.parse(fs.readFileSync(path.join(out, 'results.json'), 'utf8'));
    const sides = ['velmora', 'velmora_dst', 'velmora_turn', 'velmora_promise', 'velmora_glibc', 'cv2', 'cv2_dst', 'bare', 'floor', 'sharp'];
    const operations = records.filter((record) => record.size !== null);
    assert.equal(operations.length, 10 * 2 * 2); // operations x sizes x thread settings
    for (const record of operations) {
      // The other builds' figures (the prebuilt addon's), where they ran, come last.
      assert.deepEqual(Object.keys(record).filter((key) => key !== 'builds'), ['op', 'size', 'threads', ...sides.map((side) => `${side}_ns`)]);
      const pixels = !record.op.startsWith('im');
      // Always timed: Velmora, its Promise twin, the C++ program and sharp; the destination, once-per-turn
      // and glibc rows for the pixel operations only; cv2 when this machine has it.
      for (const side of ['velmora', 'velmora_promise', 'bare', 'floor', 'sharp']) assert.ok(record[`${side}_ns`] > 0, `${record.op} ${side}`);
      for (const side of ['velmora_dst', 'velmora_turn', 'velmora_glibc']) {
        assert.equal(record[`${side}_ns`] > 0, pixels, `${record.op} ${side}`);
      }
      assert.ok(record.cv2_ns === null || record.cv2_ns > 0, record.op);
    }
    for (const record of records.filter((r) => r.size === null)) {
      assert.deepEqual(Object.keys(record), ['op', 'size', 'threads', 'velmora_ns']);
      assert.ok(record.velmora_ns > 0, record.op);
    }
    assert.match(fs.readFileSync(path.join(out, 'results.svg'), 'utf8'), /^<svg [^>]*>[\s\S]*<\/svg>\n$/);
    const promises = JSON.parse(fs.readFileSync(path.join(out, 'promises.json'), 'utf8'));
    // Three operations at 1x1, 640x480 and 1920x1080.
    assert.equal(promises.calls.length, 3 * 3);
    for (const row of promises.calls) {
      for (const key of ['sync', 'promise', 'promiseStart', 'promiseDst', 'promise8']) assert.ok(row[`pooled_${key}_us`] > 0, `${row.op} ${key}`);
      assert.ok(row.pooled_promiseStart_us < row.pooled_promise_us, `${row.op} ${row.size}: the part before return is part of the call`);
    }
    assert.deepEqual([...new Set(promises.pipeline.map((row) => row.way))], ['separate', 'moved', 'chain']);
    for (const row of promises.pipeline) {
      assert.ok(row.jobsPerSecond > 0 && row.max >= row.p99 && row.p99 >= row.p50 && row.inCallsMs > 0, `${row.build} ${row.way}`);
    }
    // The folder batch: figures for each way, or why there are none (no corpus here).
    const batch = JSON.parse(fs.readFileSync(path.join(out, 'batch.json'), 'utf8'));
    if (!batch.missing) {
      assert.ok(batch.rows.some((row) => row.name === 'sharp'));
      for (const row of batch.rows) assert.ok(row.seconds > 0 && row.rssMB > 0, row.name);
      for (const row of batch.rows.filter((r) => r.name !== 'sharp')) assert.equal(row.failed, 0, row.name);
    }
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
});
