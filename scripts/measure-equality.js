#!/usr/bin/env node
'use strict';
// The README's promise that results equal cv2's, measured: every working pixel operation
// (blur kernels, every interpolation, colour codes), decoding files of each format and
// encoding them, on the benchmark's pictures at 640x480 and 1920x1080, through Velmora and
// through Python's cv2 in one child process; byte for byte. PNG files are compared by their
// pixels too, since their bytes can differ (docs/BEHAVIOUR.md says why).
//   node scripts/measure-equality.js

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { cv2Python } = require('../bench/sides/cv2-python');
const { picture } = require('../bench/images');

const ROOT = path.resolve(__dirname, '..');
const cv = require(ROOT);
const promises = require(path.join(ROOT, 'promises'));
const C = require(path.join(ROOT, 'constants'));

const SIZES = [[640, 480], [1920, 1080]];
const BLURS = [[3, 0], [5, 1.5], [7, 0], [11, 3]];
const INTERPOLATIONS = ['INTER_NEAREST', 'INTER_LINEAR', 'INTER_CUBIC', 'INTER_AREA', 'INTER_LANCZOS4', 'INTER_LINEAR_EXACT', 'INTER_NEAREST_EXACT'];
const COLORS = ['COLOR_BGR2GRAY', 'COLOR_BGR2RGB', 'COLOR_BGR2HSV', 'COLOR_BGR2Lab', 'COLOR_BGR2YUV', 'COLOR_BGR2HLS', 'COLOR_BGR2YCrCb', 'COLOR_BGR2XYZ', 'COLOR_BGR2BGRA'];
const FILES = ['.jpg', '.png', '.bmp', '.webp', '.tiff', '.ppm'];
const ENCODINGS = [['.jpg', []], ['.jpg', ['IMWRITE_JPEG_QUALITY', 85]], ['.bmp', []], ['.webp', ['IMWRITE_WEBP_QUALITY', 90]], ['.tiff', []], ['.ppm', []], ['.png', []], ['.png', ['IMWRITE_PNG_COMPRESSION', 9]]];

const PEER = `
import json, sys, cv2, numpy as np
def picture(w, h):
    y, x = np.mgrid[0:h, 0:w]
    return np.stack([(x + 2 * y + 40 * c + ((x * y) >> 6)) & 255 for c in range(3)], axis=-1).astype(np.uint8)
for case in json.load(sys.stdin):
    img = picture(*case['size'])
    op, out = case['op'], case['out']
    if op == 'blur': r = cv2.GaussianBlur(img, (case['k'], case['k']), case['sigma'])
    elif op == 'resize': r = cv2.resize(img, (case['size'][0] // 3, case['size'][1] // 3), interpolation=getattr(cv2, case['how']))
    elif op == 'cvt': r = cv2.cvtColor(img, getattr(cv2, case['how']))
    elif op == 'decode': r = cv2.imread(case['file'], cv2.IMREAD_UNCHANGED)
    elif op == 'encode':
        params = [getattr(cv2, p) if isinstance(p, str) else p for p in case['params']]
        r = np.frombuffer(cv2.imencode(case['ext'], img, params)[1].tobytes(), np.uint8)
    open(out, 'wb').write(np.ascontiguousarray(r).tobytes())
`;

async function ours(caseItem, image) {
  const { op } = caseItem;
  const [width, height] = caseItem.size;
  if (op === 'blur') return cv.gaussianBlur(image, { width: caseItem.k, height: caseItem.k }, caseItem.sigma).data;
  if (op === 'resize') return cv.resize(image, { width: Math.floor(width / 3), height: Math.floor(height / 3) }, C[caseItem.how]).data;
  if (op === 'cvt') return cv.cvtColor(image, C[caseItem.how]).data;
  if (op === 'decode') return cv.imread(caseItem.file, C.IMREAD_UNCHANGED).data;
  return promises.imencode(caseItem.ext, image, caseItem.params.map((p) => (typeof p === 'string' ? C[p] : p)));
}

async function main() {
  const python = cv2Python();
  if (!python) throw new Error('no Python with cv2 here: apt-get install python3-opencv');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-equality-'));
  try {
    const cases = [];
    for (const size of SIZES) {
      const name = size.join('x');
      for (const [k, sigma] of BLURS) cases.push({ op: 'blur', size, k, sigma, label: `gaussianBlur ${k}x${k} σ${sigma}` });
      for (const how of INTERPOLATIONS) cases.push({ op: 'resize', size, how, label: `resize to a third, ${how}` });
      for (const how of COLORS) cases.push({ op: 'cvt', size, how, label: `cvtColor ${how}` });
      for (const ext of FILES) {
        const file = path.join(dir, `${name}${ext}`);
        cv.imwrite(file, picture(size));
        cases.push({ op: 'decode', size, file, label: `imread ${ext}` });
      }
      for (const [ext, params] of ENCODINGS) cases.push({ op: 'encode', size, ext, params, label: `imencode ${ext} ${params.join(' ')}`.trim() });
    }
    cases.forEach((item, i) => {
      item.out = path.join(dir, `cv2-${i}.bin`);
    });
    const peer = spawnSync(python, ['-c', PEER], { input: JSON.stringify(cases), encoding: 'utf8', env: { ...process.env, OPENCV_LOG_LEVEL: 'ERROR' } });
    if (peer.status !== 0) throw new Error(peer.stderr);
    let same = 0;
    const differing = [];
    for (const item of cases) {
      const mine = Buffer.from(await ours(item, picture(item.size)));
      const theirs = fs.readFileSync(item.out);
      if (mine.equals(theirs)) {
        same++;
      } else if (item.ext === '.png') {
        // Same pixels, other bytes: decode both.
        fs.writeFileSync(`${item.out}.png`, theirs);
        const pixels = (await promises.imdecode(mine)).data.equals(cv.imread(`${item.out}.png`).data);
        differing.push(`${item.label} at ${item.size.join('x')}: other bytes (${mine.length} against ${theirs.length}), ${pixels ? 'the same pixels' : 'OTHER PIXELS'}`);
      } else {
        differing.push(`${item.label} at ${item.size.join('x')}: differs`);
      }
    }
    console.log(`Velmora ${cv.version.major}.${cv.version.minor}.${cv.version.revision} against cv2 (${python}): ${same} of ${cases.length} results byte-identical`);
    for (const line of differing) console.log(`  ${line}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
