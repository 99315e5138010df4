'use strict';
// Source packages from Debian's archive, fetched without touching the machine's own apt
// set-up. apt is asked, with a configuration of its own under the cache, what a suite
// lists for a package: every revision, its files and their SHA-256, from indexes whose
// signatures apt checks against Debian's archive keyring. The files then come straight
// from the archive and must match those sums. The newest revision whose files the archive
// serves is taken (a mirror may not serve the newest security revision yet), unpacked, and
// Debian's own patches are applied in the order of their series file.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { tagged } = require('../scripts/util');

const { say, fail, run } = tagged('bundle');

const KEYRING = '/usr/share/keyrings/debian-archive-keyring.gpg';
const SUITES = {
  bookworm: [
    ['http://deb.debian.org/debian', 'bookworm'],
    ['http://deb.debian.org/debian', 'bookworm-updates'],
    ['http://deb.debian.org/debian-security', 'bookworm-security'],
  ],
  unstable: [['http://deb.debian.org/debian', 'unstable']],
};

// apt options that read and write only `dir`, listing the source suites of `name`.
function aptOptions(dir, name) {
  fs.mkdirSync(path.join(dir, 'lists', 'partial'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'parts'), { recursive: true });
  const lines = SUITES[name].map(([uri, suite]) => `deb-src [signed-by=${KEYRING}] ${uri} ${suite} main`);
  fs.writeFileSync(path.join(dir, 'sources.list'), `${lines.join('\n')}\n`);
  return [
    '-o', `Dir::Etc::SourceList=${path.join(dir, 'sources.list')}`,
    '-o', `Dir::Etc::SourceParts=${path.join(dir, 'parts')}`,
    '-o', `Dir::State::Lists=${path.join(dir, 'lists')}`,
  ];
}

// The suites' indexes, fetched once per run of the build.
const updated = new Map();
function suiteOptions(cache, name) {
  if (updated.has(name)) return updated.get(name);
  if (!fs.existsSync(KEYRING)) fail("building from Debian's source packages needs apt and Debian's archive keyring");
  const options = aptOptions(path.join(cache, `apt-${name}`), name);
  say(`asking apt for the source packages of Debian ${name}`);
  const result = run('apt-get', [...options, 'update', '-q'], { quiet: true });
  if (result.status !== 0) fail(`apt-get update failed:\n${result.stderr}`);
  updated.set(name, options);
  return options;
}

function compareVersions(a, b) {
  if (run('dpkg', ['--compare-versions', a, 'gt', b], { quiet: true }).status === 0) return 1;
  return run('dpkg', ['--compare-versions', a, 'lt', b], { quiet: true }).status === 0 ? -1 : 0;
}

// The revisions of `pkg` whose upstream version is `upstream`, newest first.
function revisions(options, pkg, upstream) {
  const shown = run('apt-cache', [...options, 'showsrc', pkg], { quiet: true });
  if (shown.status !== 0) fail(`apt-cache showsrc ${pkg} failed:\n${shown.stderr}`);
  const versions = [...shown.stdout.matchAll(/^Version: (\S+)$/gm)].map((match) => match[1]);
  const upstreamOf = (version) => version.replace(/^\d+:/, '').replace(/-[^-]*$/, '').replace(/[+~](dfsg|ds).*$/, '').replace(/\.dfsg$/, '');
  return [...new Set(versions)].filter((version) => upstreamOf(version) === upstream).sort((a, b) => compareVersions(b, a));
}

// The files of one revision: [{ uri, name, sha256 }], from the signed indexes.
function revisionFiles(options, pkg, version) {
  const printed = run('apt-get', [...options, 'source', '--print-uris', '-q', `${pkg}=${version}`], { quiet: true });
  if (printed.status !== 0) fail(`apt-get source --print-uris ${pkg}=${version} failed:\n${printed.stderr}`);
  return [...printed.stdout.matchAll(/^'([^']+)' (\S+) \d+ SHA256:([0-9a-f]{64})$/gm)].map(([, uri, name, sha256]) => ({ uri, name, sha256 }));
}

function sha256(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// The same pool file in Debian's main archive and in its security archive.
function mirrors(uri) {
  const security = uri.replace('/debian/pool/', '/debian-security/pool/updates/');
  const main = uri.replace('/debian-security/pool/updates/', '/debian/pool/');
  return [...new Set([uri, main, security])];
}

// `file` in `dir`, downloaded unless a sound copy is there; false when no mirror serves it.
async function fetchFile(file, dir) {
  const target = path.join(dir, file.name);
  if (fs.existsSync(target) && sha256(target) === file.sha256) return true;
  for (const uri of mirrors(file.uri)) {
    const response = await fetch(uri).catch(() => null);
    if (!response?.ok) continue;
    const bytes = Buffer.from(await response.arrayBuffer());
    if (crypto.createHash('sha256').update(bytes).digest('hex') !== file.sha256) fail(`${uri} does not match the SHA-256 apt lists (${file.sha256})`);
    fs.writeFileSync(`${target}.part`, bytes);
    fs.renameSync(`${target}.part`, target);
    return true;
  }
  return false;
}

// The files a build needs: the upstream tarball (not the extra components some packages
// carry, such as opencv's contrib modules) and Debian's changes.
function neededFiles(files) {
  const orig = files.filter((file) => /\.orig\.tar\.\w+$/.test(file.name));
  const debian = files.filter((file) => /\.debian\.tar\.\w+$/.test(file.name));
  return orig.length === 1 && debian.length <= 1 ? [...orig, ...debian] : null;
}

function applyPatches(dir) {
  const series = path.join(dir, 'debian', 'patches', 'series');
  if (!fs.existsSync(series)) return [];
  const entries = fs.readFileSync(series, 'utf8').split('\n').map((line) => line.replace(/#.*$/, '').trim()).filter(Boolean);
  const applied = [];
  for (const entry of entries) {
    const [name, ...options] = entry.split(/\s+/);
    const patch = path.join(dir, 'debian', 'patches', name);
    // A patch of parts the upstream tarball does not hold (opencv's contrib modules come
    // in a tarball of their own) has nothing to change here.
    const targets = [...fs.readFileSync(patch, 'utf8').matchAll(/^\+\+\+ [^/\s]+\/(\S+)/gm)].map((match) => match[1]);
    if (targets.length > 0 && !targets.some((target) => fs.existsSync(path.join(dir, target)))) continue;
    const result = run('patch', [options.find((option) => /^-p\d$/.test(option)) ?? '-p1', '-N', '-s', '-i', patch], { cwd: dir, quiet: true });
    if (result.status !== 0) fail(`Debian's patch ${name} does not apply:\n${result.stdout}${result.stderr}`);
    applied.push(name);
  }
  return applied;
}

// Fetches and unpacks the newest servable revision of `pkg` at version `upstream` from
// `suite` into `workDir`/<pkg>; gives { pkg, version, dir, files, patches }.
async function prepareSource({ cache, workDir, suite, pkg, upstream }) {
  const options = suiteOptions(cache, suite);
  const downloads = path.join(cache, 'sources');
  fs.mkdirSync(downloads, { recursive: true });
  const candidates = revisions(options, pkg, upstream);
  if (candidates.length === 0) fail(`Debian ${suite} lists no ${pkg} source package of version ${upstream}`);
  for (const version of candidates) {
    const files = neededFiles(revisionFiles(options, pkg, version));
    if (!files) continue;
    let served = true;
    for (const file of files) served = served && (await fetchFile(file, downloads));
    if (!served) {
      say(`${pkg} ${version}: the archive does not serve all its files; trying an older revision`);
      continue;
    }
    const dir = path.join(workDir, pkg);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir, { recursive: true });
    const [orig, debian] = files;
    if (run('tar', ['-xf', path.join(downloads, orig.name), '-C', dir, '--strip-components', '1'], { quiet: true }).status !== 0) fail(`could not unpack ${orig.name}`);
    if (debian && run('tar', ['-xf', path.join(downloads, debian.name), '-C', dir], { quiet: true }).status !== 0) fail(`could not unpack ${debian.name}`);
    const patches = applyPatches(dir);
    say(`${pkg} ${version}: unpacked, ${patches.length} Debian patches applied`);
    return { pkg, version, dir, files: files.map(({ name, sha256: sum }) => ({ name, sha256: sum })), patches };
  }
  fail(`no revision of ${pkg} ${upstream} in Debian ${suite} has all its files on the archive`);
}

module.exports = { prepareSource };
