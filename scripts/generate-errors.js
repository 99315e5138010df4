#!/usr/bin/env node
'use strict';
// Writes the table of fixed messages in errors.js and errors.d.ts from the one place the
// addon takes them from, src/velmora/common/messages.h, so that the two can never differ.
// Each constant kFooBar becomes FOO_BAR; a message that converters throw as
// std::invalid_argument is published as callers meet it, after the "错误: " prefix.
//   node scripts/generate-errors.js            rewrites the tables
//   node scripts/generate-errors.js --check    only says whether they are stale (exit code 1)

const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const HEADER = path.join(ROOT, 'src', 'velmora', 'common', 'messages.h');
// Node-API's own texts, which the addon passes on for a field that is not a number and for
// `data` that is no typed array; and the placeholders' suffix, made in function_table.h.
const EXTRA = [
  { name: 'NUMBER_EXPECTED', text: 'A number was expected', gloss: 'a field read as a number is missing or not a number (Node-API\'s own text)' },
  { name: 'INVALID_ARGUMENT', text: 'Invalid argument', gloss: 'a matrix\'s data is there but is no typed array (Node-API\'s own text)' },
];

function sourceFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(file);
    return /\.(cc|h)$/.test(entry.name) ? [file] : [];
  });
}

function decode(literal) {
  return JSON.parse(`"${literal}"`);
}

// [{ name, text, gloss }] in the header's order.
function readMessages() {
  const header = fs.readFileSync(HEADER, 'utf8');
  const sources = sourceFiles(path.join(ROOT, 'src')).filter((file) => file !== HEADER).map((file) => fs.readFileSync(file, 'utf8')).join('\n');
  const standard = decode(/kStandardPrefix\[\] = "((?:[^"\\]|\\.)*)"/.exec(header)[1]);
  const converterThrow = (id) => new RegExp(`(std::invalid_argument|ObjectOrThrow|ListFromNapi<[^>]*>)\\([^;]*Messages::${id}\\b`).test(sources);
  const messages = [...header.matchAll(/inline constexpr char (k\w+)\[\] = "((?:[^"\\]|\\.)*)";(?:[ \t]*\/\/[ \t]*(.*))?/g)].map(([, id, literal, gloss]) => {
    const name = id.slice(1).replace(/([a-z0-9])([A-Z])/g, '$1_$2').toUpperCase();
    const text = decode(literal);
    const glossed = gloss?.trim();
    return { name, text: converterThrow(id) ? standard + text : text, gloss: glossed ? (name.startsWith('EXPECT_') ? `expected ${glossed}` : glossed) : GLOSSES[name] };
  });
  const suffix = /#Handler " ((?:[^"\\]|\\.)*)"/.exec(fs.readFileSync(path.join(ROOT, 'src', 'velmora', 'common', 'function_table.h'), 'utf8'));
  messages.push({ name: 'NOT_IMPLEMENTED', text: ` ${decode(suffix[1])}`, gloss: 'after the handler\'s name: "... is not implemented yet"' });
  return [...messages, ...EXTRA];
}

// For the texts the header glosses in a comment of their own.
const GLOSSES = {
  LIBRARY_PREFIX: 'before OpenCV\'s own message: "OpenCV error: "',
  STANDARD_PREFIX: 'before the reason of any other failure inside the addon: "error: "',
  UNKNOWN: '"an unknown error occurred"',
  OUT_OF_MEMORY: 'a failed allocation, when not even its message fits',
  THREADS_NOT_SHARED: 'setNumThreads beside a copy of an earlier Velmora that uses the same OpenCV without sharing its lock',
  CANCELLED: 'a Promise whose work the host cancelled (its environment was going away)',
};

const BEGIN = '// <messages>';
const END = '// </messages>';

function replaceBlock(file, lines) {
  const text = fs.readFileSync(file, 'utf8');
  const start = text.indexOf(BEGIN);
  const end = text.indexOf(END);
  if (start < 0 || end < start) throw new Error(`${path.relative(ROOT, file)} has no ${BEGIN} … ${END} block`);
  const indent = text.slice(text.lastIndexOf('\n', start) + 1, start);
  const body = lines.map((line) => `${indent}${line}\n`).join('');
  return `${text.slice(0, start)}${BEGIN}\n${body}${indent}${text.slice(end)}`;
}

function generated() {
  const messages = readMessages();
  const quoted = (text) => `'${text.replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`;
  const js = messages.map(({ name, text }) => `${name}: ${quoted(text)},`);
  const dts = messages.flatMap(({ name, text, gloss }) => [...(gloss ? [`/** ${gloss} */`] : []), `readonly ${name}: ${quoted(text)};`]);
  return [
    [path.join(ROOT, 'errors.js'), js],
    [path.join(ROOT, 'errors.d.ts'), dts],
  ].map(([file, lines]) => [file, replaceBlock(file, lines)]);
}

if (require.main === module) {
  const check = process.argv.includes('--check');
  const stale = generated().filter(([file, content]) => fs.readFileSync(file, 'utf8') !== content);
  if (check) {
    if (stale.length > 0) {
      console.error(`stale, run node scripts/generate-errors.js: ${stale.map(([file]) => path.relative(ROOT, file)).join(', ')}`);
      process.exit(1);
    }
  } else {
    for (const [file, content] of stale) fs.writeFileSync(file, content);
    console.log(stale.length > 0 ? `wrote ${stale.map(([file]) => path.relative(ROOT, file)).join(', ')}` : 'all up to date');
  }
}

module.exports = { readMessages };
