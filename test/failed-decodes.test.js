'use strict';
// A decode the library refuses is an error on every path, and no result ever shows memory
// the library did not write: not even the pixels of an image decoded before it in the
// same warm block.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { inChild } = require('./helpers');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-failed-decodes-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

test('damaged files of the size of an earlier image give an error or their own pixels, never its rows', () => {
  // In a child of its own: the pool's blocks and the collector are then the test's alone.
  const { value } = inChild(`
    const v8 = require('node:v8');
    const vm = require('node:vm');
    const fs = require('node:fs');
    const path = require('node:path');
    v8.setFlagsFromString('--expose-gc');
    const gc = vm.runInNewContext('gc');
    const folder = ${JSON.stringify(folder)};
    const [rows, cols] = [240, 320];
    // Noise no compression shrinks, and two images that share no row.
    const noisy = (seed) => {
      const blocks = [];
      for (let i = 0; i * 32 < rows * cols * 3; i++) blocks.push(require('node:crypto').createHash('sha256').update(seed + ':' + i).digest());
      return { rows, cols, type: 16, data: Buffer.concat(blocks).subarray(0, rows * cols * 3) };
    };
    const damaged = (bytes) => [
      ['cut in half', bytes.subarray(0, bytes.length >> 1)],
      ['cut after the header', bytes.subarray(0, 64)],
      ['4 KB zeroed', Buffer.concat([bytes.subarray(0, 600), Buffer.alloc(4096), bytes.subarray(4696)])],
    ];
    const ways = {
      whole: (bytes) => p.imdecode(bytes),
      chunked: (bytes) => p.imdecode([bytes.subarray(0, 7), bytes.subarray(7, 300), bytes.subarray(300)]),
      chained: (bytes) => p.chain(bytes).imdecode(),
      'chained from a file': (bytes, name) => {
        fs.writeFileSync(name, bytes);
        return p.chain(name).imread();
      },
    };
    (async () => {
      const outcomes = [];
      for (const ext of ['.jpg', '.png', '.webp', '.tiff', '.bmp']) {
        const later = await p.imencode(ext, noisy(2));
        for (const [damage, bytes] of damaged(later)) {
          for (const [way, decode] of Object.entries(ways)) {
            // The earlier image, decoded into a warm block and collected, so that the
            // damaged file's decode is handed that very block.
            let earlier = await p.imdecode(await p.imencode(ext, noisy(1)));
            const earlierRows = new Set();
            for (let r = 0; r < rows; r++) earlierRows.add(earlier.data.subarray(r * cols * 3, (r + 1) * cols * 3).toString('hex'));
            earlier = null;
            gc();
            await new Promise((resolve) => setImmediate(resolve));
            const name = path.join(folder, 'damaged' + ext);
            const outcome = { ext, damage, way };
            try {
              const image = await decode(bytes, name);
              outcome.earlierRows = 0;
              for (let r = 0; r < image.rows; r++) {
                const row = image.data.subarray(r * image.step, (r + 1) * image.step).toString('hex');
                if (earlierRows.has(row)) outcome.earlierRows++;
              }
            } catch (error) {
              outcome.error = error.message;
            }
            outcomes.push(outcome);
          }
        }
      }
      report(outcomes);
    })();`);
  const refused = new Set(['无法解码图像', `无法读取图像: ${path.join(folder, 'damaged')}`]);
  for (const outcome of value) {
    const label = `${outcome.ext}, ${outcome.damage}, ${outcome.way}`;
    if (outcome.error !== undefined) {
      assert.ok(refused.has(outcome.error.replace(/\.\w+$/, '')), `${label}: ${outcome.error}`);
    } else {
      assert.equal(outcome.earlierRows, 0, `${label}: rows of the earlier image`);
    }
  }
  // Each format's halved file is refused by every way alike, or decoded by every way.
  for (const ext of ['.jpg', '.png', '.webp', '.tiff', '.bmp']) {
    const halves = value.filter((outcome) => outcome.ext === ext && outcome.damage === 'cut in half');
    assert.equal(new Set(halves.map((outcome) => outcome.error === undefined)).size, 1, `${ext}: ${JSON.stringify(halves)}`);
  }
});
