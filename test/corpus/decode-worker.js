'use strict';
// Velmora's answers for a share of the corpus, in a process of its own (a crash names its
// file): each path named on stdin (one a line) decoded with each read flag of argv[2]
// (JSON) in every way of corpus.js, then read by its header probes. One JSON line per file:
// per flag, per way, what oracle.py writes for a decode ("<rows>x<cols>x<channels> <depth>
// <sha256>"), then each probe's answer, or "! <message>" for an error, the file's path in
// it written <path>.

const crypto = require('node:crypto');
const fs = require('node:fs');
const readline = require('node:readline');
const { ways, probes, underTest } = require('./corpus');

const flags = JSON.parse(process.argv[2]);
const addon = underTest();
const decoders = Object.values(ways(addon));
const readers = Object.values(probes(addon));

// A decode's answer; pixels equal to the first decode's are not hashed again.
function answer(mat, first) {
  const shape = `${mat.rows}x${mat.cols}x${mat.channels} ${mat.depth}`;
  if (first?.text.startsWith(`${shape} `) && first.mat.data.equals(mat.data)) return first.text;
  return `${shape} ${crypto.createHash('sha256').update(mat.data).digest('hex')}`;
}

async function answers(file) {
  const bytes = fs.readFileSync(file);
  const perFlag = [];
  for (const flag of flags) {
    const texts = [];
    let first = null;
    for (const { call } of decoders) {
      try {
        const mat = await call({ file, bytes, flag });
        const text = answer(mat, first);
        first ??= { mat, text };
        texts.push(text);
      } catch (error) {
        texts.push(`! ${error.message.split(file).join('<path>')}`);
      }
    }
    for (const probe of readers) texts.push(await probe({ bytes, flag }).catch((error) => `! ${error.message}`));
    perFlag.push(texts);
  }
  return perFlag;
}

(async () => {
  for await (const line of readline.createInterface({ input: process.stdin })) {
    if (line) process.stdout.write(`${JSON.stringify(await answers(line))}\n`);
  }
})();
