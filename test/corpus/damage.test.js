'use strict';
// A damaged upload never comes back holding an earlier request's pixels. A photograph of
// the corpus is decoded and collected, so that its memory goes back to the pool; then a
// damaged file of another image of the same size (the photograph's negative, each file's
// with bits of its own flipped, in JPEG, PNG, WebP, TIFF and BMP: cut in half, cut where
// its pixel data begins, 4 KB zeroed) is decoded the same way, whole, in chunks or by a
// chain. No row of the result may be a row of what an earlier call held: the photograph, the
// image an earlier imencode was given, another file's decode (rows of one value, a
// decoder's fill, aside; and the file's own image, for the lossless formats, where its
// decode gives those rows); and the result must be cv2's: the same pixels, or a refusal
// with the fixed error.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { cv2, cv2Missing } = require('../cv2');
const { FILES, corpus, splits, cv2Answers, underTest } = require('./corpus');
const { messages } = require('../../errors');

// The 1365x1074 photograph whose memory a truncated upload of the same size came back
// holding (issue 30).
const PHOTO = 'Picture_1A_by_freespace.jpg';
const manifest = corpus();
const photo = manifest?.files.find(({ file }) => path.basename(file) === PHOTO);
const skip = photo ? (cv2Missing ?? false) : `no ${PHOTO} here: npm run corpus fetches the corpus`;
const { velmora, promises } = underTest();

function exposedGc() {
  require('node:v8').setFlagsFromString('--expose-gc');
  return require('node:vm').runInNewContext('gc');
}
const gc = global.gc ?? exposedGc();
async function collect() {
  for (let round = 0; round < 3; round++) {
    gc();
    await new Promise(setImmediate);
  }
}

// Where each format's pixel data begins: the bytes before it are the header.
const u16 = (bytes, at, little) => (little ? bytes.readUInt16LE(at) : bytes.readUInt16BE(at));
const u32 = (bytes, at, little) => (little ? bytes.readUInt32LE(at) : bytes.readUInt32BE(at));
const PIXELS_AT = {
  '.jpg': (bytes) => {
    let at = 2;
    while (bytes[at + 1] !== 0xda) at += 2 + bytes.readUInt16BE(at + 2);
    return at + 2 + bytes.readUInt16BE(at + 2);
  },
  '.png': (bytes) => {
    let at = 8;
    while (bytes.toString('latin1', at + 4, at + 8) !== 'IDAT') at += 12 + bytes.readUInt32BE(at);
    return at + 8;
  },
  '.webp': (bytes) => {
    let at = 12;
    while (!/^VP8[ L]$/.test(bytes.toString('latin1', at, at + 4))) at += 8 + ((bytes.readUInt32LE(at + 4) + 1) & ~1);
    return at + 8 + (bytes[at + 3] === 0x4c ? 5 : 10);
  },
  '.tif': (bytes) => {
    const little = bytes[0] === 0x49;
    const ifd = u32(bytes, 4, little);
    for (let entry = ifd + 2; entry < ifd + 2 + 12 * u16(bytes, ifd, little); entry += 12) {
      if (u16(bytes, entry, little) !== 273) continue; // StripOffsets
      const [type, count] = [u16(bytes, entry + 2, little), u32(bytes, entry + 4, little)];
      const read = type === 3 ? u16 : u32;
      return count === 1 ? read(bytes, entry + 8, little) : read(bytes, u32(bytes, entry + 8, little), little);
    }
    throw new Error('no StripOffsets');
  },
  '.bmp': (bytes) => bytes.readUInt32LE(10),
};
const LOSSLESS = new Set(['.png', '.tif', '.bmp']);
const DAMAGE = {
  'cut in half': (bytes) => bytes.subarray(0, bytes.length >> 1),
  'cut after the header': (bytes, ext) => bytes.subarray(0, PIXELS_AT[ext](bytes)),
  '4 KB zeroed': (bytes) => Buffer.from(bytes).fill(0, bytes.length >> 1, (bytes.length >> 1) + 4096),
};
const WAYS = {
  whole: (bytes) => promises.imdecode(bytes),
  'in chunks': (bytes) => promises.imdecode(splits.fine(bytes)),
  chained: (bytes) => promises.chain(bytes).imdecode(),
};

// Each row's hash, null for a row of one byte value.
const rowHashes = (mat) =>
  Array.from({ length: mat.rows }, (_, row) => {
    const bytes = mat.data.subarray(row * mat.step, (row + 1) * mat.step);
    return bytes.every((value) => value === bytes[0]) ? null : crypto.createHash('sha1').update(bytes).digest('hex');
  });
const answer = (mat) => `${mat.rows}x${mat.cols}x${mat.channels} ${mat.depth} ${crypto.createHash('sha256').update(mat.data).digest('hex')}`;

// Every case once, for both tests: { format, damage, way, rows, photoRows, otherRows, ours,
// theirs }: photoRows of the result are the photograph's, otherRows another call's.
let measured;
function measure() {
  measured ??= (async () => {
    const photoBytes = fs.readFileSync(path.join(FILES, photo.file));
    const original = await promises.imdecode(photoBytes);
    const negative = original.data.map((value) => 255 - value);
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-damage-'));
    const cases = [];
    // Which call each row held so far came from: 'photo', '<file>' or '<file> source'.
    const seen = new Map();
    const remember = (input, mat) => {
      for (const hash of rowHashes(mat)) if (hash && !seen.has(hash)) seen.set(hash, input);
    };
    try {
      for (const ext of Object.keys(PIXELS_AT)) {
        for (const [damage, make] of Object.entries(DAMAGE)) {
          const input = `${damage.replace(/\W+/g, '-')}${ext}`;
          const flip = 1 + cases.length / Object.keys(WAYS).length;
          const image = { rows: original.rows, cols: original.cols, type: original.type, data: negative.map((value) => value ^ flip) };
          remember(`${input} source`, image);
          const damaged = make(await promises.imencode(ext, image), ext);
          const file = path.join(folder, input);
          fs.writeFileSync(file, damaged);
          for (const [way, decode] of Object.entries(WAYS)) {
            remember('photo', await decode(photoBytes));
            await collect();
            const result = await decode(damaged).catch((error) => error);
            const isError = result instanceof Error;
            const own = (where) => where === input || (where === `${input} source` && LOSSLESS.has(ext));
            const from = isError ? [] : rowHashes(result).map((hash) => seen.get(hash)).filter((where) => where && !own(where));
            cases.push({ format: ext, damage, way, file, rows: isError ? 0 : result.rows, photoRows: from.filter((where) => where === 'photo').length,
              otherRows: from.filter((where) => where !== 'photo').length, ours: isError ? `! ${result.message}` : answer(result) });
            if (!isError) remember(input, result);
          }
        }
      }
      const flags = [require('../../constants').IMREAD_COLOR];
      const files = [...new Set(cases.map(({ file }) => file))];
      const theirs = await cv2Answers(cv2, files, { flags });
      for (const entry of cases) entry.theirs = theirs[files.indexOf(entry.file)][0][0];
      // Where the pixels differ, cv2 decodes again: if its own answers vary, the library
      // leaves pixels unwritten and no answer is the one to match.
      const differing = [...new Set(cases.filter(({ ours, theirs: answer }) => !ours.startsWith('! ') && answer !== 'None' && ours !== answer).map(({ file }) => file))];
      const again = await cv2Answers(cv2, differing, { flags, mode: 'again' });
      for (const entry of cases) {
        const seen = again[differing.indexOf(entry.file)];
        entry.unwritten = Boolean(seen) && new Set([entry.theirs, ...seen[0]]).size > 1;
      }
      // There Velmora's answer must still not depend on what the memory held before: the
      // file decoded again after other images of its size were decoded and collected.
      for (const entry of cases.filter(({ unwritten }) => unwritten)) {
        const damaged = fs.readFileSync(entry.file);
        const answers = new Set([entry.ours]);
        for (const flip of [0x3c, 0xc3]) {
          await promises.imencode('.bmp', { rows: original.rows, cols: original.cols, type: original.type, data: original.data.map((value) => value ^ flip) });
          await WAYS[entry.way](photoBytes);
          await collect();
          answers.add(await WAYS[entry.way](damaged).then(answer, (error) => `! ${error.message}`));
        }
        entry.memoryShows = answers.size > 1;
      }
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
    const build = `OpenCV ${Object.values(velmora.version).join('.')}`;
    const shown = (entry) =>
      `${entry.ours.startsWith('! ') ? 'refused' : `${entry.rows} rows: ${entry.photoRows} of the photograph's, ${entry.otherRows} of another call's`}` +
      `${entry.unwritten ? ` (cv2 varies${entry.memoryShows ? '; ours changes with the memory before it' : ''})` : ''}`;
    const lines = [
      `Damaged files of ${photo.file.split(path.sep).pop()}'s size, after it was decoded and collected (Velmora on ${build}, cv2 ${cv2.version}):\n`,
      `| format | damage | cv2 | ${Object.keys(WAYS).join(' | ')} |`,
      `|---|---|---|${Object.keys(WAYS).map(() => '---').join('|')}|`,
    ];
    for (const ext of Object.keys(PIXELS_AT)) {
      for (const damage of Object.keys(DAMAGE)) {
        const row = cases.filter((entry) => entry.format === ext && entry.damage === damage);
        lines.push(`| ${ext.slice(1).toUpperCase()} | ${damage} | ${row[0].theirs === 'None' ? 'None' : `${row[0].theirs.split('x')[0]} rows`} | ${row.map(shown).join(' | ')} |`);
      }
    }
    console.log(lines.join('\n'));
    if (process.env.VELMORA_CORPUS_REPORT) fs.writeFileSync(path.join(process.env.VELMORA_CORPUS_REPORT, 'damage.json'), JSON.stringify({ build, cv2: cv2.version, cases }, null, 1));
    return cases;
  })();
  return measured;
}

const label = ({ format, damage, way }) => `${format} ${damage}, ${way}`;

test('no damaged file of the same size comes back with a row of an image decoded before it', { skip }, async () => {
  const showing = (await measure()).filter(({ photoRows, otherRows }) => photoRows + otherRows > 0);
  assert.deepEqual(showing.map((entry) => `${label(entry)}: of ${entry.rows} rows, ${entry.photoRows} the photograph's, ${entry.otherRows} another call's`), []);
});

test('each damaged file is decoded as cv2 decodes it (where cv2 gives one answer), or refused with the fixed error where cv2 refuses it', { skip }, async () => {
  const cases = await measure();
  const differing = cases.filter(({ ours, theirs, unwritten }) => !unwritten && (theirs === 'None' ? ours !== `! ${messages.CANNOT_DECODE_IMAGE}` : ours !== theirs));
  assert.deepEqual(differing.map((entry) => `${label(entry)}: ${entry.ours.slice(0, 40)} where cv2 gives ${entry.theirs.slice(0, 40)}`), []);
  // Where the library leaves pixels unwritten, the answer may not change with the memory's past.
  assert.deepEqual(cases.filter(({ memoryShows }) => memoryShows).map((entry) => `${label(entry)}: its pixels change with what was decoded before it`), []);
});
