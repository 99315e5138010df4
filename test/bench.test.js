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
    const child = spawnSync(process.execPath, ['--expose-gc', path.join(__dirname, '..', 'bench', 'run.js'), '--quick', '--out', out], {
      encoding: 'utf8',
      timeout: 300000,
    });
    assert.equal(child.status, 0, child.stderr);
    const records = JSON.parse(fs.readFileSync(path.join(out, 'results.json'), 'utf8'));
    const keys = ['op', 'size', 'threads', 'velmora_ns', 'floor_ns', 'bare_ns', 'sharp_ns'];
    const operations = records.filter((record) => record.size !== null);
    assert.equal(operations.length, 10 * 2 * 2); // operations x sizes x thread settings
    for (const record of records) {
      assert.deepEqual(Object.keys(record), keys);
      assert.ok(record.velmora_ns > 0, record.op);
      if (record.size !== null) assert.ok(record.floor_ns > 0 && record.bare_ns > 0 && record.sharp_ns > 0, record.op);
    }
    assert.match(fs.readFileSync(path.join(out, 'results.svg'), 'utf8'), /^<svg [^>]*>[\s\S]*<\/svg>\n$/);
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
});
