'use strict';
// The declarations as TypeScript users meet them today: the newest TypeScript 7 and 5, each
// with the config its own `tsc --init` writes (types: [], verbatimModuleSyntax), in a
// CommonJS and in an ES module project, with @types/node installed but not named, and the
// package's files copied in as npm installs them (no @types/node of its own beside them).
// Checked both with the skipLibCheck that config sets and with it off, which checks the
// declarations themselves; docs/API.md's TypeScript blocks (```ts CommonJS, ```mts an ES
// module) compile in the CommonJS project.
// The compilers are installed once from npm into the cache and reused.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const NPM = process.env.npm_execpath ? [process.execPath, process.env.npm_execpath] : ['npm'];
const VERSIONS = ['7.1.2', '5.9.3'];
const TYPES_NODE = '20';
const CACHE = path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'velmora');
const SOURCES = path.join(ROOT, 'test', 'types', 'matrix');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-typescript-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

function run(command, args, cwd) {
  const result = spawnSync(command, args, { cwd, encoding: 'utf8', timeout: 300000 });
  return { ok: result.status === 0, output: `${result.stdout}${result.stderr}` };
}

// typescript@version and @types/node in a cache folder of their own.
function compiler(version) {
  const dir = path.join(CACHE, `typescript-${version}-types-node-${TYPES_NODE}`);
  const tsc = path.join(dir, 'node_modules', 'typescript', 'bin', 'tsc');
  if (!fs.existsSync(tsc)) {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'package.json'), '{"private":true}\n');
    const installed = run(NPM[0], [...NPM.slice(1), 'install', '--no-audit', '--no-fund', `typescript@${version}`, `@types/node@${TYPES_NODE}`], dir);
    assert.ok(installed.ok, installed.output);
  }
  return { tsc, modules: path.join(dir, 'node_modules') };
}

// The TypeScript blocks of the reference, ```ts and ```mts, as [extension, code].
function referenceBlocks() {
  const text = fs.readFileSync(path.join(ROOT, 'docs', 'API.md'), 'utf8');
  return [...text.matchAll(/^```(m?ts)\n([\s\S]*?)^```$/gm)].map((match) => [match[1], match[2]]);
}

// A project of `kind` with its sources, the package's declarations and @types/node.
function project(version, kind, skipLibCheck) {
  const { tsc, modules } = compiler(version);
  const dir = path.join(work, `${version}-${kind}-${skipLibCheck}`);
  const velmora = path.join(dir, 'node_modules', 'velmora');
  fs.mkdirSync(velmora, { recursive: true });
  fs.mkdirSync(path.join(dir, 'node_modules', '@types'));
  fs.symlinkSync(path.join(modules, '@types', 'node'), path.join(dir, 'node_modules', '@types', 'node'));
  for (const file of fs.readdirSync(ROOT).filter((name) => name === 'package.json' || name.endsWith('.d.ts'))) fs.copyFileSync(path.join(ROOT, file), path.join(velmora, file));
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify(kind === 'module' ? { type: 'module' } : {}));
  const init = run(process.execPath, [tsc, '--init'], dir);
  assert.ok(init.ok, init.output);
  if (kind === 'module') {
    fs.copyFileSync(path.join(SOURCES, 'module.ts'), path.join(dir, 'module.ts'));
  } else {
    for (const file of ['minimal.ts', 'commonjs.ts']) fs.copyFileSync(path.join(SOURCES, file), path.join(dir, file));
    for (const [n, [extension, code]] of referenceBlocks().entries()) fs.writeFileSync(path.join(dir, `reference-${n}.${extension}`), code);
  }
  return run(process.execPath, [tsc, '-p', '.', '--noEmit', ...(skipLibCheck ? [] : ['--skipLibCheck', 'false'])], dir);
}

test('the reference has TypeScript blocks to compile', () => {
  assert.deepEqual([...new Set(referenceBlocks().map(([extension]) => extension))].sort(), ['mts', 'ts']);
});

for (const version of VERSIONS) {
  for (const kind of ['commonjs', 'module']) {
    for (const skipLibCheck of [true, false]) {
      test(`TypeScript ${version}, ${kind} project, tsc --init's config${skipLibCheck ? '' : ' with skipLibCheck off'}`, () => {
        const { ok, output } = project(version, kind, skipLibCheck);
        assert.ok(ok, output);
      });
    }
  }
}
