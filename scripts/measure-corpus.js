#!/usr/bin/env node
'use strict';
// The corpus figures of docs/BEHAVIOUR.md: the corpus suite (npm run test:corpus) run on both
// builds, each against the cv2 of its own OpenCV, and its tables as Markdown: per group of
// files, the cases (a file and a read flag) decoded alike, refused alike and differing, and
// why; then the damaged files of one photograph's size, decoded after it. The suite failing
// on a build still gives its figures.
//   node scripts/measure-corpus.js

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ROOT, tagged } = require('./util');

const { fail, run } = tagged('measure-corpus');

const BUILDS = ['system', 'prebuilt'];

function reports() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-corpus-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const suite = run(process.execPath, [path.join(ROOT, 'deps', 'test-corpus.js'), '--report', dir], { quiet: true });
  for (const line of suite.stderr.split('\n').filter((text) => text.startsWith('[test:corpus]'))) process.stderr.write(`${line}\n`);
  return Object.fromEntries(BUILDS.map((build) => {
    const read = (name) => JSON.parse(fs.readFileSync(path.join(dir, build, name), 'utf8'));
    if (!fs.existsSync(path.join(dir, build, 'decode.json'))) fail(`the ${build} build's run gave no figures`);
    return [build, { decode: read('decode.json'), damage: read('damage.json') }];
  }));
}

const cell = (text) => text.replace(/\|/g, '\\|');

function decodeTable(figures) {
  const [system, prebuilt] = BUILDS.map((build) => figures[build].decode);
  const lines = [
    `| group | files | ${system.build}: decoded alike | refused alike | differ | ${prebuilt.build}: decoded alike | refused alike | differ |`,
    '|---|--:|--:|--:|--:|--:|--:|--:|',
  ];
  const totals = Array(6).fill(0);
  system.rows.forEach((row, i) => {
    const other = prebuilt.rows[i];
    const values = [row.decoded, row.refused, row.differ, other.decoded, other.refused, other.differ];
    values.forEach((value, v) => {
      totals[v] += value;
    });
    lines.push(`| ${row.group} | ${row.files} | ${values.join(' | ')} |`);
  });
  lines.push(`| all | ${system.files} | ${totals.join(' | ')} |`);
  for (const { build, rows } of [system, prebuilt]) {
    const why = rows.flatMap((row) => row.why.map(({ key, cases, files }) => {
      const names = [...new Set(files.map((file) => path.basename(file).replace(/ \(.*\)$/, '')))];
      return `- ${row.group}, ${cases} cases of ${names.length} files: ${cell(key)} (${names.slice(0, 6).map((name) => `\`${name}\``).join(', ')}${names.length > 6 ? ', …' : ''})`;
    }));
    const odd = rows.reduce((sum, row) => ({ file: sum.file + row.fileNotMemory, unwritten: sum.unwritten + row.unwritten }), { file: 0, unwritten: 0 });
    lines.push('', `${build}: ${why.length === 0 ? 'no case differs' : 'the cases that differ'}; ${odd.file} cases where cv2.imread and cv2.imdecode of the same file disagree, ` +
      `${odd.unwritten} whose pixels the library leaves partly unwritten (cv2's own answers vary).`, ...(why.length > 0 ? ['', ...why] : []));
  }
  return lines;
}

function damageTable(figures) {
  const [system, prebuilt] = BUILDS.map((build) => figures[build].damage);
  const unlike = (entry) => (entry.theirs === 'None' ? !entry.ours.startsWith('! ') : entry.ours !== entry.theirs);
  const note = (entry) => (entry.memoryShows ? ', shows earlier memory' : entry.unwritten ? ', cv2 varies' : unlike(entry) ? ", not cv2's" : '');
  const shown = (entry) => `${entry.ours.startsWith('! ') ? 'refused' : `${entry.photoRows} + ${entry.otherRows}`}${note(entry)}`;
  const ways = [...new Set(system.cases.map(({ way }) => way))];
  const lines = [
    `| file | ${system.build}: cv2 | ${ways.join(' | ')} | ${prebuilt.build}: cv2 | ${ways.join(' | ')} |`,
    `|---|${Array(2 * (ways.length + 1)).fill('---').join('|')}|`,
  ];
  const cv2Cell = (answer) => (answer === 'None' ? 'None' : 'decodes');
  for (const [i, entry] of system.cases.entries()) {
    if (entry.way !== ways[0]) continue;
    const row = (cases) => cases.slice(i, i + ways.length);
    const [ours, theirs] = [row(system.cases), row(prebuilt.cases)];
    lines.push(`| ${entry.format.slice(1).toUpperCase()}, ${entry.damage} | ${cv2Cell(entry.theirs)} | ${ours.map(shown).join(' | ')} | ${cv2Cell(theirs[0].theirs)} | ${theirs.map(shown).join(' | ')} |`);
  }
  return lines;
}

const figures = reports();
const { decode } = figures.system;
console.log(`${decode.files} files; Velmora on ${decode.build} against cv2 ${decode.cv2}, and on ${figures.prebuilt.decode.build} against cv2 ${figures.prebuilt.decode.cv2}; ` +
  'each case is a file and one of IMREAD_COLOR, IMREAD_UNCHANGED, IMREAD_GRAYSCALE and IMREAD_REDUCED_COLOR_2, decoded in every way\n');
console.log(decodeTable(figures).join('\n'));
console.log(`\nDamaged files of 1074 rows, each decoded after the photograph of its size was decoded and collected: rows of the photograph + rows another call held (an image given to imencode, another file's decode) in the result, or refused\n`);
console.log(damageTable(figures).join('\n'));
