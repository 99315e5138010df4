'use strict';
// Every code block of the README and the docs runs as written: each ```js block as a
// CommonJS script, each ```mjs block as an ES module, each ```ts (CommonJS) and ```mts block
// compiled under the config `tsc --init` writes and then run, in a folder of its own where `velmora` is this package and
// photo.jpg is a 1920x1080 picture. A block that prints "listening on http://HOST:PORT" is
// a server: it must answer an upload of photo.jpg with a JPEG and an empty one with 400,
// and is then stopped.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { velmora } = require('./helpers');

const ROOT = path.join(__dirname, '..');
const DOCUMENTS = ['README.md', 'CHANGELOG.md', ...fs.readdirSync(path.join(ROOT, 'docs')).filter((name) => name.endsWith('.md')).map((name) => `docs/${name}`)];
const EXTENSIONS = { js: 'js', mjs: 'mjs', ts: 'ts', mts: 'mts' };

function blocks(document) {
  const text = fs.readFileSync(path.join(ROOT, document), 'utf8');
  return [...text.matchAll(/^```(\w+)\n([\s\S]*?)^```$/gm)]
    .map((match) => ({ language: match[1], code: match[2], line: text.slice(0, match.index).split('\n').length }))
    .filter((block) => block.language in EXTENSIONS);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-docs-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

function sharpLoads() {
  return spawnSync(process.execPath, ['-e', 'require("sharp")'], { cwd: ROOT }).status === 0;
}

// A link to a folder (a junction on Windows), false where none can be made: Wine makes none.
function linked(target, link) {
  try {
    fs.symlinkSync(target, link, 'junction');
  } catch {
    return false;
  }
  return fs.existsSync(link);
}

// Without links, one copy of the package as it installs, and of Node's types, serves every
// project from the folder above them, which their imports reach.
let copied = false;
function sharedCopy() {
  if (copied) return;
  copied = true;
  const into = path.join(work, 'node_modules');
  for (const entry of ['package.json', ...require('../package.json').files]) {
    fs.cpSync(path.join(ROOT, entry), path.join(into, 'velmora', entry), { recursive: true });
  }
  fs.cpSync(path.join(ROOT, 'node_modules', '@types', 'node'), path.join(into, '@types', 'node'), { recursive: true });
}

// A project folder in which the block's imports resolve as in a user's project.
function project(name) {
  const dir = path.join(work, name);
  fs.mkdirSync(path.join(dir, 'node_modules', '@types'), { recursive: true });
  if (!linked(ROOT, path.join(dir, 'node_modules', 'velmora'))) sharedCopy();
  for (const dependency of ['sharp', '@types/node']) {
    const installed = path.join(ROOT, 'node_modules', dependency);
    if (fs.existsSync(installed)) linked(installed, path.join(dir, 'node_modules', dependency));
  }
  velmora.imwrite(path.join(dir, 'photo.jpg'), require('../bench/images').picture([1920, 1080]));
  return dir;
}

function compile(dir, file) {
  const tsc = require.resolve('typescript/bin/tsc');
  for (const args of [['--init'], ['-p', '.']]) {
    const result = spawnSync(process.execPath, [tsc, ...args], { cwd: dir, encoding: 'utf8' });
    assert.equal(result.status, 0, result.stdout + result.stderr);
  }
  return file.replace(/\.ts$/, '.js').replace(/\.mts$/, '.mjs');
}

function post(url, body) {
  return new Promise((resolve, reject) => {
    const request = http.request(url, { method: 'POST' }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

// Runs `file`; resolves with its output once it exits, or, for a server, once it answered.
function run(dir, file) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [file], { cwd: dir, env: { ...process.env, PORT: '0', OPENCV_LOG_LEVEL: 'ERROR' } });
    let output = '';
    let served = false;
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error(`still running after 60 s:\n${output}`));
    }, 60000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const listening = /listening on (http:\/\/[\w.]+:\d+)/.exec(output);
      if (!listening || served) return;
      served = true;
      const photo = fs.readFileSync(path.join(dir, 'photo.jpg'));
      // A photo gets a JPEG; an empty upload a 400, after which the server still answers.
      post(`${listening[1]}/`, photo)
        .then(async ({ status, body }) => {
          assert.equal(status, 200, String(body));
          assert.deepEqual([body[0], body[1]], [0xff, 0xd8]);
          assert.equal((await post(`${listening[1]}/`, Buffer.alloc(0))).status, 400);
          assert.equal((await post(`${listening[1]}/`, photo)).status, 200);
          child.kill();
        })
        .catch((error) => {
          child.kill();
          reject(error);
        });
    });
    child.stderr.on('data', (chunk) => {
      output += chunk;
    });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      if (served ? signal === 'SIGTERM' : code === 0) resolve(output);
      else reject(new Error(`ended with ${signal ?? `exit code ${code}`}:\n${output}`));
    });
  });
}

for (const document of DOCUMENTS) {
  for (const block of blocks(document)) {
    // A block that uses sharp needs it beside the checkout (a development dependency), built
    // for this machine.
    const skip = /['"]sharp['"]/.test(block.code) && !sharpLoads() && 'sharp does not load here';
    test(`${document}:${block.line}, a ${block.language} block, runs as written`, { skip }, async () => {
      const dir = project(`${document.replace(/\W/g, '-')}-${block.line}`);
      const file = path.join(dir, `example.${EXTENSIONS[block.language]}`);
      fs.writeFileSync(file, block.code);
      await run(dir, block.language.endsWith('ts') ? compile(dir, file) : file);
    });
  }
}

test('the documents have blocks to run', () => {
  assert.ok(DOCUMENTS.flatMap(blocks).length >= 10);
});

test('the README\'s and the reference\'s tables of entries name every function velmora/promises has', () => {
  const names = Object.keys(require('../promises'));
  for (const document of ['README.md', 'docs/API.md']) {
    const row = fs.readFileSync(path.join(ROOT, document), 'utf8').split('\n').find((line) => line.startsWith('| `velmora/promises` |'));
    assert.deepEqual(names.filter((name) => !row.includes(`\`${name}`)), [], document);
  }
});
