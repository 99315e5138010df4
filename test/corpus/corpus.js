'use strict';
// What the corpus suite shares: the corpus (npm run corpus fetches it), the ways Velmora
// decodes a file, the answers of cv2 (test/cv2.js: the cv2 of the addon's OpenCV) and of
// Velmora for every file and read flag, each side in a few processes at once, and the table
// that compares them, per group of files.

const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { FILES, MANIFEST } = require('../../scripts/fetch-corpus');
const { IMREAD_COLOR, IMREAD_UNCHANGED, IMREAD_GRAYSCALE, IMREAD_REDUCED_COLOR_2 } = require('../../constants');
const { messages } = require('../../errors');

const FLAGS = { IMREAD_COLOR, IMREAD_UNCHANGED, IMREAD_GRAYSCALE, IMREAD_REDUCED_COLOR_2 };
const SHARDS = Math.max(1, Math.min(8, os.availableParallelism?.() ?? os.cpus().length));
// Both sides decode under the library's own pixel limit, lowered from 2^30 to 2^27 (every
// photograph here is below it), and a process may hold 4 GiB of data: some small files
// declare sizes whose decode takes more than a machine of this suite has (gdk-pixbuf's
// issue205.jpg declares 64250x64250, which the default limit lets through at
// IMREAD_REDUCED_COLOR_2, and took cv2 past 13 GB; its large.png decodes to 2.5 GB). Files
// of at most 64 KB, none of which decodes to more than 45 MB here, go to processes that
// may hold 1 GiB: libpng's huge_*_chunk.png crashers (57 bytes declaring a 1 GiB chunk,
// which libpng zeroes before it reads) then fail that allocation at once, on both sides,
// instead of costing a second and 1 GiB at each of their 168 decodes.
const PIXEL_LIMIT = 2 ** 27;
const dataLimit = (bytes) => (bytes <= 65536 ? 1 : 4) * 1024 ** 3;
const limited = (limit) => (program, args) => ['prlimit', [`--data=${limit}`, '--', program, ...args]];
const env = { ...process.env, OPENCV_IO_MAX_IMAGE_PIXELS: String(PIXEL_LIMIT) };

// A file's bytes in chunks, as a request body may bring them: each file in one of these
// ways (chosen by its name), so that the corpus goes through all of them.
const chunks = (bytes, size) => Array.from({ length: Math.ceil(bytes.length / size) }, (_, i) => bytes.subarray(i * size, (i + 1) * size));
const cuts = (bytes, at) => [0, ...at, bytes.length].slice(1).map((end, i, ends) => bytes.subarray(i === 0 ? 0 : ends[i - 1], end));
const splits = {
  first: (bytes) => cuts(bytes, [Math.min(1, bytes.length)]),
  odd: (bytes) => chunks(bytes, 4093),
  // Small files a byte at a time; others cut at odd places, a 2-byte chunk last.
  fine: (bytes) => (bytes.length <= 8192 ? chunks(bytes, 1) : cuts(bytes, [7, Math.floor(bytes.length / 3) | 1, bytes.length - 2])),
};
const splitFor = (file) => Object.values(splits)[crypto.createHash('sha1').update(path.basename(file)).digest()[0] % 3];

// Every way Velmora decodes a file, and the answer of cv2's it is held to (`like`): the
// synchronous imread reads the file as cv2.imread does; the Promise reads of a path decode
// its bytes, as cv2.imdecode does, and so do the decodes of bytes. `refusal`: the fixed
// errors a way refuses a file with, the Promise ways' pixel bound among them.
const bound = messages.INPUT_PIXELS_OVER_LIMIT;
const byPath = { like: 1, refusal: [`${messages.CANNOT_READ_IMAGE}<path>`] };
const pathBytes = { like: 0, refusal: [`${messages.CANNOT_READ_IMAGE}<path>`, bound] };
const byBytes = { like: 0, refusal: [messages.CANNOT_DECODE_IMAGE, bound] };
function ways({ velmora, promises }) {
  return {
    imread: { ...byPath, call: ({ file, flag }) => velmora.imread(file, flag) },
    'Promise imread': { ...pathBytes, call: ({ file, flag }) => promises.imread(file, flag) },
    imdecode: { ...byBytes, call: ({ bytes, flag }) => promises.imdecode(bytes, flag) },
    'imdecode in chunks': { ...byBytes, call: ({ file, bytes, flag }) => promises.imdecode(splitFor(file)(bytes), flag) },
    'chain imdecode': { ...byBytes, call: ({ bytes, flag }) => promises.chain(bytes).imdecode(flag) },
    'chain imread': { ...pathBytes, call: ({ file, flag }) => promises.chain(file).imread(flag) },
  };
}
// The same names, in the same order, without loading an addon.
const WAY_NAMES = Object.keys(ways({}));

// Header probes, held to the decode of the same bytes and flag: each gives what the decode
// would give, "<rows>x<cols>x<channels> <depth>" (rows and cols as displayed, after the
// orientation the flag applies), without decoding: velmora/promises' metadata. A probe
// may read a header whose data the decode then refuses; where the decode gives an image,
// the probe must give its shape.
function probes({ promises }) {
  return {
    metadata: async ({ bytes, flag }) => {
      const header = await promises.metadata(bytes, flag);
      return header === null ? 'null' : `${header.rows}x${header.cols}x${header.channels} ${header.depth}`;
    },
  };
}
const PROBE_NAMES = Object.keys(probes({}));

// The addon under test (test/addon-path.js) and its Promise functions with their chains.
function underTest() {
  const { velmora, promises } = require('../helpers');
  if (!promises.chain) require('../../lib/chain').withChain(promises);
  return { velmora, promises };
}

// The corpus's manifest, or null when it has not been fetched.
function corpus() {
  return fs.existsSync(MANIFEST) ? JSON.parse(fs.readFileSync(MANIFEST, 'utf8')) : null;
}

// Each file's answer line from `count` children at once, each given its share of the
// files (the largest first, dealt out in turn) on stdin, `start(data limit)` making the
// child; the files of each data limit go to children of their own. Gives the parsed lines
// in the files' order.
async function inShards(files, count, start) {
  const order = files.map((file, index) => ({ index, size: fs.statSync(file).size })).sort((a, b) => b.size - a.size);
  const limits = [...new Set(order.map(({ size }) => dataLimit(size)))];
  const answers = new Array(files.length);
  const runShare = (share, limit) => new Promise((resolve, reject) => {
    const child = start(limit);
    let stderr = '';
    let next = 0;
    child.stderr.on('data', (chunk) => {
      stderr = (stderr + chunk).slice(-4000);
    });
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      answers[share[next++]] = JSON.parse(line);
    });
    child.on('close', (code, signal) => {
      if (code === 0 && next === share.length) return resolve();
      reject(new Error(`${files[share[next]] ?? 'a child'}: the decoding child ended with ${signal ?? `exit code ${code}`} after ${next} of ${share.length} files\n${stderr}`));
    });
    child.stdin.end(share.map((index) => `${files[index]}\n`).join(''));
  });
  await Promise.all(Array.from({ length: count }, async (_, shard) => {
    for (const limit of limits) {
      const share = order.filter(({ size }) => dataLimit(size) === limit).filter((_, i) => i % count === shard).map(({ index }) => index);
      if (share.length > 0) await runShare(share, limit);
    }
  }));
  return answers;
}

// cv2's answers: per file, per flag, [imdecode's]; in `mode` 'read' [imdecode's, imread's];
// in 'again', four more of imdecode's (oracle.py).
function cv2Answers(cv2, files, { flags = Object.values(FLAGS), mode = 'decode' } = {}) {
  const script = fs.readFileSync(path.join(__dirname, 'oracle.py'), 'utf8');
  return inShards(files, SHARDS, (limit) => cv2.start(script, [JSON.stringify(flags), mode], { binds: [FILES], wrap: limited(limit), env }));
}

function velmoraAnswers(files) {
  return inShards(files, SHARDS, (limit) => spawn(...limited(limit)(process.execPath, [path.join(__dirname, 'decode-worker.js'), JSON.stringify(Object.values(FLAGS))]), { env }));
}

// Both sides' answers for every file and flag, and the seconds each took. cv2.imread is
// asked only about the files whose reads by path did not give cv2.imdecode's answer, and
// cv2.imdecode asked again only about those whose pixels differ from its answer: where its
// own answers vary, the library leaves pixels unwritten (`unwritten`, a set of
// "<file index> <flag index>"), and no answer is the one to match.
async function answers(cv2, files) {
  let started = Date.now();
  const theirs = await cv2Answers(cv2, files);
  const cv2Seconds = (Date.now() - started) / 1000;
  started = Date.now();
  const ours = await velmoraAnswers(files);
  const velmoraSeconds = (Date.now() - started) / 1000;
  const asked = (test) => files.flatMap((_, index) => (ours[index].some((perWay, f) => WAY_NAMES.some((name, w) => test(name, perWay[w], theirs[index][f]))) ? [index] : []));
  const read = asked((name, answer, cv2Ways) => ways({})[name].like === 1 && answer !== cv2Ways[0]);
  const reads = await cv2Answers(cv2, read.map((index) => files[index]), { mode: 'read' });
  read.forEach((index, i) => {
    theirs[index] = reads[i];
  });
  const again = asked((name, answer, cv2Ways) => mismatch(name, answer, cv2Ways) === 'other pixels');
  const repeated = await cv2Answers(cv2, again.map((index) => files[index]), { mode: 'again' });
  const unwritten = new Set();
  again.forEach((index, i) => {
    repeated[i].forEach((seen, f) => {
      if (new Set([theirs[index][f][0], ...seen]).size > 1) unwritten.add(`${index} ${f}`);
    });
  });
  return { theirs, ours, unwritten, cv2Seconds, velmoraSeconds };
}

// Why one way's answer is not the one cv2 gives the same way: null when it is. cv2's None
// must be the way's fixed refusal; an exception the library raised, the same exception as
// Velmora translates it ("OpenCV 错误: " and its text).
function mismatch(way, ours, cv2Ways) {
  const theirs = cv2Ways[ways({})[way].like] ?? cv2Ways[0];
  if (ours === theirs) return null;
  const decoded = (answer) => answer !== 'None' && !answer.startsWith('! ');
  if (!decoded(theirs)) {
    // Where the library throws, its exception, or the way's refusal (an empty file is one
    // before the library is asked).
    const expected = [...ways({})[way].refusal, ...(theirs === 'None' ? [] : [`${messages.LIBRARY_PREFIX}${theirs.slice(2)}`])];
    if (expected.some((text) => ours.trimEnd() === `! ${text}`)) return null;
    return decoded(ours) ? `resolves where cv2 ${theirs === 'None' ? 'refuses' : 'throws'}` : `another error where cv2 ${theirs === 'None' ? 'refuses' : 'throws'} (${ours.slice(2, 80)})`;
  }
  if (!decoded(ours)) return `refuses where cv2 decodes (${ours.slice(2, 80)})`;
  return ours.split(' ', 2).join(' ') === theirs.split(' ', 2).join(' ') ? 'other pixels' : 'other shape or depth';
}

// The comparison per group: files, cases (a file and a flag), cases decoded alike,
// refused alike (by cv2.imdecode's answer), those where cv2's own imread and imdecode
// disagree, those whose pixels the library leaves partly unwritten (no answer to match),
// and the cases that differ, by why and by which ways, with some of their files.
function compare(entries, { theirs, ours, unwritten = new Set() }) {
  const groups = new Map();
  entries.forEach(({ file, group }, index) => {
    if (!groups.has(group)) groups.set(group, { group, files: 0, cases: 0, decoded: 0, refused: 0, fileNotMemory: 0, unwritten: 0, differ: 0, why: new Map() });
    const row = groups.get(group);
    row.files++;
    Object.keys(FLAGS).forEach((flag, f) => {
      row.cases++;
      if (theirs[index][f].length > 1 && theirs[index][f][0] !== theirs[index][f][1]) row.fileNotMemory++;
      if (unwritten.has(`${index} ${f}`)) {
        row.unwritten++;
        return;
      }
      const reasons = new Map();
      WAY_NAMES.forEach((way, w) => {
        const why = mismatch(way, ours[index][f][w], theirs[index][f]);
        if (why) reasons.set(why, [...(reasons.get(why) ?? []), way]);
      });
      const decoded = theirs[index][f][0];
      PROBE_NAMES.forEach((probe, p) => {
        const shape = decoded.split(' ', 2).join(' ');
        const probed = ours[index][f][WAY_NAMES.length + p];
        if (decoded !== 'None' && !decoded.startsWith('! ') && probed !== shape) {
          const why = probed.startsWith('! ') ? `the probe refuses (${probed.slice(2, 80)})` : `the probe gives ${probed} for ${shape}`;
          reasons.set(why, [...(reasons.get(why) ?? []), probe]);
        }
      });
      if (reasons.size === 0) {
        row[theirs[index][f][0] === 'None' || theirs[index][f][0].startsWith('! ') ? 'refused' : 'decoded']++;
        return;
      }
      row.differ++;
      for (const [why, which] of reasons) {
        const key = `${why}: ${which.length === WAY_NAMES.length ? 'every way' : which.join(', ')}`;
        const seen = row.why.get(key) ?? { cases: 0, files: new Set() };
        seen.cases++;
        seen.files.add(`${file} (${flag})`);
        row.why.set(key, seen);
      }
    });
  });
  return [...groups.values()];
}

// The table as Markdown lines: a row per group, then a total.
function table(rows) {
  const sum = (field) => rows.reduce((total, row) => total + row[field], 0);
  const why = (row) => [...row.why].map(([key, { cases, files }]) => `${cases} × ${key} (${[...files].slice(0, 3).map((name) => `\`${path.basename(name)}\``).join(', ')}${files.size > 3 ? ', …' : ''})`).join('; ');
  return [
    '| group | files | cases | decoded alike | refused alike | cv2: file ≠ memory | unwritten by the library | differ | why they differ |',
    '|---|--:|--:|--:|--:|--:|--:|--:|---|',
    ...rows.map((row) => `| ${row.group} | ${row.files} | ${row.cases} | ${row.decoded} | ${row.refused} | ${row.fileNotMemory} | ${row.unwritten} | ${row.differ} | ${why(row)} |`),
    `| all | ${sum('files')} | ${sum('cases')} | ${sum('decoded')} | ${sum('refused')} | ${sum('fileNotMemory')} | ${sum('unwritten')} | ${sum('differ')} | |`,
  ];
}

module.exports = { FLAGS, FILES, WAY_NAMES, ways, probes, underTest, splits, corpus, cv2Answers, answers, compare, table };
