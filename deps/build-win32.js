'use strict';
// Compiles and links the win32-x64 addon here with Debian 12's MinGW-w64, since node-gyp
// cannot link for Windows from Linux. What it builds comes from binding.gyp, evaluated for
// Windows with the bundle: the targets' sources, the defines, the C++ flags, the include
// folders and the bundle's archives. Node-API is reached through an import library for
// node.exe made with dlltool from the names Node's own headers declare, so nothing is
// downloaded. The C++ runtime, libgcc and winpthreads are linked in statically; Windows'
// own DLLs come from the compiler's default libraries (kernel32, msvcrt, advapi32).

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execSync } = require('node:child_process');
const { ROOT, tagged } = require('../scripts/util');
const { TARGETS } = require('./build-opencv');

const { say, fail, run } = tagged('win32');

const WIN32 = TARGETS['win32-x64'];
const tool = (name) => `${WIN32.prefix}${name}`;
const BUILD_DIR = path.join(ROOT, 'build-prebuilt-win32-x64');
// What the Windows build adds to binding.gyp's: the declarations of Node-API as imported
// from node.exe.
const WINDOWS_DEFINES = ['BUILDING_NODE_EXTENSION'];

// binding.gyp, read as gyp reads it for `variables`: its conditions evaluated, its
// `<(name)`, `<@(name)` and `<!(command)` expanded.
function gypProject(variables) {
  const gyp = JSON.parse(fs.readFileSync(path.join(ROOT, 'binding.gyp'), 'utf8'));
  const vars = { ...Object.fromEntries(Object.entries(gyp.variables).map(([name, value]) => [name.replace(/%$/, ''), value])), ...variables };
  const holds = (condition) => {
    const expression = condition.replace(/\band\b/g, '&&').replace(/\bor\b/g, '||').replace(/\bnot\b/g, '!');
    return new Function(...Object.keys(vars), `return (${expression});`)(...Object.values(vars));
  };
  const expand = (list) => list.flatMap((item) => {
    const whole = /^<@\((\w+)\)$/.exec(item);
    if (whole) return vars[whole[1]];
    const command = /^<!@?\((.*)\)$/.exec(item);
    if (command) return execSync(command[1], { cwd: ROOT, encoding: 'utf8' }).trim().split(/\s+/);
    return [item.replace(/<\((\w+)\)/g, (_, name) => vars[name])];
  });
  // A dictionary with its conditions merged in, as lists appended.
  const settle = (dict) => {
    const merged = {};
    const add = (part) => {
      for (const [key, value] of Object.entries(part)) {
        if (key === 'conditions' || !Array.isArray(value)) continue;
        merged[key] = [...(merged[key] ?? []), ...expand(value)];
      }
      for (const [condition, then, otherwise] of part.conditions ?? []) {
        if (holds(condition)) add(then);
        else if (otherwise) add(otherwise);
      }
    };
    add(dict);
    return merged;
  };
  const defaults = settle(gyp.target_defaults);
  // gyp's `key!` lists take their items out of `key`.
  for (const key of Object.keys(defaults).filter((name) => name.endsWith('!'))) {
    const base = key.slice(0, -1);
    defaults[base] = (defaults[base] ?? []).filter((item) => !defaults[key].includes(item));
  }
  const targets = [...gyp.targets, ...(gyp.conditions ?? []).flatMap(([condition, then]) => (holds(condition) ? then.targets ?? [] : []))];
  return {
    defaults,
    // target_defaults' sources go into every target, as gyp merges them.
    targets: Object.fromEntries(targets.map((target) => [target.target_name, [...(settle(target).sources ?? []), ...(defaults.sources ?? [])]])),
  };
}

// The Node-API functions Node's headers declare.
function nodeApiNames(headers) {
  const names = new Set();
  for (const header of ['js_native_api.h', 'node_api.h']) {
    const text = fs.readFileSync(path.join(headers, header), 'utf8')
      .replace(/\/\*[\s\S]*?\*\//g, ' ').replace(/\/\/.*$/gm, ' ').replace(/\s+/g, ' ');
    for (const match of text.matchAll(/NAPI_EXTERN ([^;{}]*?)\b((?:napi|node_api)_\w+) ?\(/g)) names.add(match[2]);
  }
  if (names.size < 100) fail(`only ${names.size} Node-API functions found in ${headers}`);
  return [...names].sort();
}

// libnode.a: an import library that names node.exe, the process's own executable, as the
// module every Node-API function comes from.
function importLibrary(headers) {
  const names = nodeApiNames(headers);
  const def = path.join(BUILD_DIR, 'node.def');
  const library = path.join(BUILD_DIR, 'libnode.a');
  const text = `LIBRARY node.exe\nEXPORTS\n${names.map((name) => `  ${name}\n`).join('')}`;
  if (fs.existsSync(library) && fs.existsSync(def) && fs.readFileSync(def, 'utf8') === text) return library;
  fs.writeFileSync(def, text);
  const made = run(tool('dlltool'), ['-d', def, '-D', 'node.exe', '-l', library], { quiet: true });
  if (made.status !== 0) fail(`dlltool failed:\n${made.stderr}`);
  say(`import library for node.exe: ${names.length} Node-API functions from ${headers}`);
  return library;
}

// A compile is done when its object is newer than every file its dependency list names,
// and was made with the same command.
function upToDate(object, command) {
  const deps = `${object}.d`;
  const record = `${object}.cmd`;
  if (!fs.existsSync(object) || !fs.existsSync(deps) || !fs.existsSync(record)) return false;
  if (fs.readFileSync(record, 'utf8') !== command) return false;
  const built = fs.statSync(object).mtimeMs;
  const files = fs.readFileSync(deps, 'utf8').replace(/\\\n/g, ' ').split(/:\s/).slice(1).join(' ').split(/\s+/).filter(Boolean);
  return files.every((file) => fs.existsSync(file) && fs.statSync(file).mtimeMs <= built);
}

function spawnLogged(command, args) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd: ROOT, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.on('close', (code) => resolve({ code, output }));
  });
}

async function compileAll(sources, flags, jobs) {
  const objects = [];
  const pending = [];
  for (const source of sources) {
    const object = path.join(BUILD_DIR, 'obj', `${source.replace(/\.cc$/, '')}.o`);
    objects.push(object);
    const args = [...flags, '-MMD', '-MF', `${object}.d`, '-c', source, '-o', object];
    const command = JSON.stringify([tool('g++-posix'), ...flags, source]);
    if (!upToDate(object, command)) pending.push({ source, object, args, command });
  }
  let next = 0;
  let failed = null;
  const worker = async () => {
    while (next < pending.length && !failed) {
      const job = pending[next++];
      fs.mkdirSync(path.dirname(job.object), { recursive: true });
      fs.rmSync(`${job.object}.cmd`, { force: true });
      const { code, output } = await spawnLogged(tool('g++-posix'), job.args);
      if (code !== 0) failed = `${job.source}:\n${output.slice(-6000)}`;
      else fs.writeFileSync(`${job.object}.cmd`, job.command);
    }
  };
  if (pending.length > 0) say(`compiling ${pending.length} of ${sources.length} files with ${jobs} jobs`);
  await Promise.all(Array.from({ length: Math.min(jobs, pending.length) }, worker));
  if (failed) fail(`the win32-x64 compile failed: ${failed}`);
  return objects;
}

async function link(output, objects, archives, importLib) {
  const args = ['-shared', '-o', output, ...objects,
    '-Wl,--start-group', ...archives, '-Wl,--end-group', importLib,
    // Only what is declared exported (the two Node-API entry points) is exported: nothing
    // of the archives, nothing by MinGW's automatic export of every symbol.
    '-Wl,--exclude-libs,ALL', '-Wl,--exclude-all-symbols', '-Wl,--gc-sections',
    '-static', '-static-libgcc', '-static-libstdc++'];
  const { code, output: text } = await spawnLogged(tool('g++-posix'), args);
  if (code !== 0) fail(`the win32-x64 link of ${path.basename(output)} failed:\n${text.slice(-6000)}`);
}

// Builds velmora.node and the test-only velmora_probe.node into build-prebuilt-win32-x64/
// against the bundle in `prefix`, with Node's headers in `headers` (the folder holding
// node_api.h); gives their paths.
async function buildWin32Addon(prefix, headers) {
  const started = Date.now();
  fs.mkdirSync(BUILD_DIR, { recursive: true });
  const project = gypProject({ OS: 'win', velmora_bundle: prefix, velmora_tests: 1 });
  const { defaults } = project;
  const flags = [
    ...defaults.cflags_cc,
    ...[...defaults.defines, ...WINDOWS_DEFINES].map((define) => `-D${define}`),
    ...defaults.include_dirs.map((dir) => `-I${path.resolve(ROOT, dir)}`),
    '-isystem', headers,
  ];
  const archives = (defaults.libraries ?? []).filter((item) => item.endsWith('.a'));
  if (archives.length === 0) fail("binding.gyp names no bundle archives for Windows");
  const importLib = importLibrary(headers);
  const jobs = Math.min(8, os.availableParallelism?.() ?? os.cpus().length);
  const all = [...new Set(Object.values(project.targets).flat())];
  const compiled = await compileAll(all, flags, jobs);
  const objects = new Map(all.map((source, i) => [source, compiled[i]]));
  const outputs = {};
  for (const [name, sources] of Object.entries(project.targets)) {
    const file = path.join(BUILD_DIR, 'Release', `${name}.node`);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    await link(file, sources.map((source) => objects.get(source)), archives, importLib);
    outputs[name] = file;
  }
  const hash = crypto.createHash('sha256').update(fs.readFileSync(outputs.velmora)).digest('hex').slice(0, 12);
  say(`linked ${Object.keys(outputs).join(' and ')} in ${((Date.now() - started) / 1000).toFixed(0)} s (velmora.node ${hash})`);
  return outputs;
}

module.exports = { buildWin32Addon, gypProject, nodeApiNames, BUILD_DIR, tool };
