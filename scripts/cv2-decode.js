'use strict';
// What Python's cv2 of the addon's own OpenCV decodes, as the library's verdict beside the
// addon's: the cv2 that VELMORA_TEST_CV2 names (built from the prebuilt addon's bundle, run
// in its Debian 11 root), else Debian's python3-opencv when it is the addon's version.
//   decodeAll(files, flags) -> for each file, for each flag, [rows, cols, channels, depth] or null

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SCRIPT = `
import json, sys
import numpy as np
import cv2
DEPTHS = {'uint8': 0, 'int8': 1, 'uint16': 2, 'int16': 3, 'int32': 4, 'float32': 5, 'float64': 6}
job = json.load(open(sys.argv[1]))
out = []
for name in job['files']:
    data = np.fromfile(name, dtype=np.uint8)
    row = []
    for flags in job['flags']:
        try:
            m = cv2.imdecode(data, flags)
        except Exception:
            m = None
        row.append(None if m is None else [m.shape[0], m.shape[1], 1 if m.ndim == 2 else m.shape[2], DEPTHS[str(m.dtype)]])
    out.append(row)
json.dump(out, open(sys.argv[2], 'w'))
`;

// { version, command(args, binds) } for the cv2 of OpenCV `wanted`, or null.
function findCv2(wanted) {
  const dir = process.env.VELMORA_TEST_CV2;
  if (dir) {
    const record = JSON.parse(fs.readFileSync(path.join(dir, 'cv2.json'), 'utf8'));
    if (record.opencv !== wanted) return null;
    const { inRoot } = require('../deps/build-root');
    return {
      where: `built from the bundle, in ${record.root}`,
      command: (args, binds) => inRoot(record.root, record.python, ['-c', SCRIPT, ...args], { env: { PYTHONPATH: record.pythonPath }, binds: [dir, ...binds] }),
    };
  }
  const python = '/usr/bin/python3';
  const probe = spawnSync(python, ['-c', 'import cv2; print(cv2.__version__)'], { encoding: 'utf8' });
  if (probe.status !== 0 || probe.stdout.trim() !== wanted) return null;
  return { where: `the system's, ${python}`, command: (args) => [python, ['-c', SCRIPT, ...args]] };
}

function decodeAll(cv2, files, flags, binds) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-cv2-'));
  try {
    const job = path.join(work, 'job.json');
    const answers = path.join(work, 'answers.json');
    fs.writeFileSync(job, JSON.stringify({ files, flags }));
    const [program, args] = cv2.command([job, answers], [work, ...binds]);
    const result = spawnSync(program, args, { encoding: 'utf8', env: { ...process.env, OPENCV_LOG_LEVEL: 'SILENT' }, maxBuffer: 1 << 28 });
    if (result.status !== 0) throw new Error(`cv2 failed: ${result.stderr.slice(-2000)}`);
    return JSON.parse(fs.readFileSync(answers, 'utf8'));
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

module.exports = { findCv2, decodeAll };
