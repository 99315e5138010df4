'use strict';
// The prebuilt addons as the package ships them (npm run build:prebuilt makes them before this
// suite): each Linux one for its architecture, needing glibc 2.31 at most and no C++
// runtime of the system, under 10 MB; the Windows one an x86-64 DLL that needs only
// Windows' own DLLs and node.exe, under 12 MB; each exporting the two Node-API entry
// points only, stripped, and recorded in velmora.json as it is.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const MACHINES = { 'linux-x64': 'Advanced Micro Devices X86-64', 'linux-arm64': 'AArch64' };

const newer = (a, b) => {
  const [x, y] = [a, b].map((version) => version.split('.').map(Number));
  for (let i = 0; i < Math.max(x.length, y.length); i++) if ((x[i] ?? 0) !== (y[i] ?? 0)) return (x[i] ?? 0) > (y[i] ?? 0);
  return false;
};

test('each prebuilt addon needs only glibc 2.31 or older, exports two entry points, and is what its record says', (t) => {
  for (const [target, machine] of Object.entries(MACHINES)) {
    const file = path.join(ROOT, 'prebuilds', target, 'velmora.node');
    const record = JSON.parse(fs.readFileSync(path.join(ROOT, 'prebuilds', target, 'velmora.json'), 'utf8'));
    const readelf = (...args) => execFileSync('readelf', [...args, '-W', file], { encoding: 'utf8' });
    assert.match(readelf('-h'), new RegExp(`Machine:\\s+${machine}`), target);
    const versions = [...readelf('-V').matchAll(/Name: ([A-Z]+)_(\d+(?:\.\d+)*)/g)].map(([, set, version]) => [set, version]);
    assert.deepEqual([...new Set(versions.map(([set]) => set))], ['GLIBC'], target);
    const newest = versions.map(([, version]) => version).reduce((a, b) => (newer(a, b) ? a : b));
    assert.equal(newer(newest, '2.31'), false, `${target} needs GLIBC_${newest}`);
    assert.equal(record.requires.GLIBC, newest, target);
    const needed = [...readelf('-d').matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((match) => match[1]);
    assert.deepEqual(needed, record.requires.libraries, target);
    assert.deepEqual(needed.filter((library) => !/^(libc|libm|libpthread|libdl|ld-linux-[\w-]+)\.so\.\d$/.test(library)), [], target);
    const exported = readelf('--dyn-syms').split('\n').map((line) => line.trim().split(/\s+/))
      .filter((fields) => fields.length >= 8 && /^(GLOBAL|WEAK)$/.test(fields[4]) && fields[6] !== 'UND').map((fields) => fields[7]);
    assert.deepEqual(exported.sort(), ['napi_register_module_v1', 'node_api_module_get_api_version_v1'], target);
    assert.doesNotMatch(readelf('-S'), /\.symtab/, `${target} is stripped`);
    const bytes = fs.statSync(file).size;
    assert.equal(record.bytes, bytes, target);
    assert.ok(bytes < 10 * 1048576, `${target}: ${bytes} bytes`);
    assert.equal(typeof record.newestListed, 'boolean', target);
    if (!record.newestListed) assert.ok(record.olderSources.length > 0, target);
    t.diagnostic(`${target}: ${(bytes / 1048576).toFixed(1)} MB, GLIBC_${newest}, ${record.compiler}, newestListed ${record.newestListed}`);
  }
});

test('the Windows addon needs only Windows\' own DLLs and node.exe, exports two entry points, and is what its record says', (t) => {
  const file = path.join(ROOT, 'prebuilds', 'win32-x64', 'velmora.node');
  const record = JSON.parse(fs.readFileSync(path.join(ROOT, 'prebuilds', 'win32-x64', 'velmora.json'), 'utf8'));
  const headers = execFileSync('x86_64-w64-mingw32-objdump', ['-p', file], { encoding: 'utf8', maxBuffer: 64 * 1048576 });
  assert.match(headers, /file format pei-x86-64/);
  const needed = [...headers.matchAll(/^\s*DLL Name: (\S+)$/gm)].map((match) => match[1]);
  assert.deepEqual(needed, record.requires.libraries);
  assert.deepEqual(needed.filter((library) => !/^(kernel32|msvcrt|advapi32)\.dll$/i.test(library)), ['node.exe']);
  const table = /\[Ordinal\/Name Pointer\] Table\n((?:\s+\[\s*\d+\] \S+\n)*)/.exec(headers)[1];
  assert.deepEqual([...table.matchAll(/\] (\S+)/g)].map((match) => match[1]).sort(), ['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
  assert.equal(execFileSync('x86_64-w64-mingw32-nm', [file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim(), '', 'stripped');
  const bytes = fs.statSync(file).size;
  assert.equal(record.bytes, bytes);
  assert.ok(bytes < 12 * 1048576, `${bytes} bytes`);
  t.diagnostic(`win32-x64: ${(bytes / 1048576).toFixed(1)} MB, ${needed.join(', ')}, ${record.compiler}`);
});
