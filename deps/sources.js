'use strict';
// Source packages from Debian's archive, fetched without touching the machine's own apt
// set-up. apt is asked, with a configuration wholly its own under the cache (none of the
// machine's apt.conf.d, index expiry and date checks on), what a suite lists for a
// package: every revision, its files and their SHA-256, from indexes whose signatures apt
// checks against Debian's archive keyring. The archive is the one the machine's apt uses
// (archive.js). The files then come straight from the archive and must match those sums.
// Only the newest revision the indexes list is taken, unpacked, and Debian's patches
// applied in the order of their series file; when its files are not served, or the indexes
// fail the expiry or date checks (a frozen snapshot of the archive), the build stops and
// says so, unless older sources were allowed (VELMORA_ALLOW_OLDER_SOURCES=1, or
// --allow-older-sources): then the newest revision that is served is taken, each such
// choice is printed, and the record says newestListed: false.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { tagged } = require('../scripts/util');
const { debianArchive } = require('./archive');

const { say, fail, run } = tagged('bundle');

const KEYRING = '/usr/share/keyrings/debian-archive-keyring.gpg';
const ALLOW_OLDER = process.env.VELMORA_ALLOW_OLDER_SOURCES === '1' || process.argv.includes('--allow-older-sources');
const HOW_TO_ALLOW = 'to build from older sources anyway, set VELMORA_ALLOW_OLDER_SOURCES=1 (or pass --allow-older-sources)';

// What was taken that is not the newest the signed indexes list, and why; printed as it
// happens and recorded beside the prebuilt addon.
// One set for the whole run: each target of a build reads the same sources.
const older = new Set();
function allowOlder(what) {
  if (older.has(what)) return;
  older.add(what);
  say(`older sources allowed: ${what}`);
}

function archive() {
  const found = debianArchive();
  if (!found) fail("this machine's apt sources list no Debian suite of its release, so there is no archive to take the sources from");
  return found;
}

function suiteList(name) {
  const { main, security } = archive();
  if (name === 'unstable') return [[main, 'unstable']];
  return [[main, name], [main, `${name}-updates`], ...(security ? [[security, `${name}-security`]] : [])];
}

// apt options that read and write only `dir`, listing the suites of `name` of one kind
// (deb-src for source packages, deb for binary ones), with the index checks on or
// (allowed, for a frozen archive) off.
function aptOptions(dir, name, checks, kind) {
  const empty = path.join(dir, 'empty');
  for (const sub of ['lists/partial', 'parts', 'cache/archives/partial', 'empty']) fs.mkdirSync(path.join(dir, sub), { recursive: true });
  const lines = suiteList(name).map(([uri, suite]) => `${kind} [signed-by=${KEYRING}] ${uri} ${suite} main`);
  fs.writeFileSync(path.join(dir, 'sources.list'), `${lines.join('\n')}\n`);
  const config = path.join(dir, 'apt.conf');
  const quote = (value) => `"${value}"`;
  fs.writeFileSync(config, [
    `Dir::Etc::Main ${quote(path.join(dir, 'none.conf'))};`,
    `Dir::Etc::Parts ${quote(empty)};`,
    `Dir::Etc::SourceList ${quote(path.join(dir, 'sources.list'))};`,
    `Dir::Etc::SourceParts ${quote(path.join(dir, 'parts'))};`,
    `Dir::Etc::Trusted ${quote(path.join(dir, 'none.gpg'))};`,
    `Dir::Etc::TrustedParts ${quote(empty)};`,
    `Dir::Etc::Preferences ${quote(path.join(dir, 'none.pref'))};`,
    `Dir::Etc::PreferencesParts ${quote(empty)};`,
    `Dir::State::Lists ${quote(path.join(dir, 'lists'))};`,
    `Dir::Cache ${quote(path.join(dir, 'cache'))};`,
    `Acquire::Check-Valid-Until ${quote(checks)};`,
    `Acquire::Check-Date ${quote(checks)};`,
    'Acquire::Languages "none";',
    // The lists live in root's cache, which apt's own user may not reach.
    'APT::Sandbox::User "root";',
    '',
  ].join('\n'));
  return { env: { ...process.env, APT_CONFIG: config } };
}

// The suites' indexes of each kind, fetched once per run of the build; the binary
// packages' indexes are kept apart from the sources' that the bundle reads.
const updated = new Map();
function suiteOptions(cache, name, kind = 'deb-src') {
  const key = `${kind} ${name}`;
  if (updated.has(key)) return updated.get(key);
  if (!fs.existsSync(KEYRING)) fail("fetching Debian's packages needs apt and Debian's archive keyring");
  const dir = path.join(cache, kind === 'deb' ? `apt-${name}-binary` : `apt-${name}`);
  say(`asking apt for the ${kind === 'deb' ? 'binary' : 'source'} packages of Debian ${name}`);
  let options = aptOptions(dir, name, 'true', kind);
  let result = run('apt-get', ['update', '-q'], { quiet: true, ...options });
  // apt leaves a refused index out and still exits 0; its warnings and errors say why.
  const refusal = /is no longer valid|is not valid yet|is expired|^E: /;
  const refused = result.stderr.split('\n').filter((line) => refusal.test(line));
  if (result.status !== 0 || refused.length > 0) {
    const why = refused.join('\n') || result.stderr.trim();
    if (!ALLOW_OLDER) fail(`the signed indexes of Debian ${name} fail apt's checks:\n${why}\nThe newest sources cannot be told; ${HOW_TO_ALLOW}`);
    // apt's line names the index by its address; the record keeps only what failed.
    const failed = why.split('\n')[0].replace(/^E: /, '').replace(/ for \S+:\/\/\S+/, '').replace(/\. Updates for this repository.*$/, '');
    allowOlder(`Debian ${name}'s indexes fail apt's expiry or date checks (${failed}); they are read with those two checks off`);
    fs.rmSync(path.join(dir, 'lists'), { recursive: true, force: true });
    options = aptOptions(dir, name, 'false', kind);
    result = run('apt-get', ['update', '-q'], { quiet: true, ...options });
    if (result.status !== 0 || /^E: /m.test(result.stderr)) fail(`apt-get update failed:\n${result.stderr}`);
  }
  updated.set(key, options);
  return options;
}

function compareVersions(a, b) {
  if (run('dpkg', ['--compare-versions', a, 'gt', b], { quiet: true }).status === 0) return 1;
  return run('dpkg', ['--compare-versions', a, 'lt', b], { quiet: true }).status === 0 ? -1 : 0;
}

// The revisions of `pkg` (a source package, or with `binary` a binary one) whose upstream
// version is `upstream` (any, when it is not given), newest first.
function revisions(options, pkg, upstream, binary = false) {
  const shown = run('apt-cache', [binary ? 'show' : 'showsrc', pkg], { quiet: true, ...options });
  if (shown.status !== 0) fail(`apt-cache ${binary ? 'show' : 'showsrc'} ${pkg} failed:\n${shown.stderr}`);
  const versions = [...shown.stdout.matchAll(/^Version: (\S+)$/gm)].map((match) => match[1]);
  const upstreamOf = (version) => version.replace(/^\d+:/, '').replace(/-[^-]*$/, '').replace(/[+~](dfsg|ds).*$/, '').replace(/\.dfsg$/, '');
  return [...new Set(versions)].filter((version) => upstream === undefined || upstreamOf(version) === upstream).sort((a, b) => compareVersions(b, a));
}

// The files of one revision: [{ uri, name, sha256 }], from the signed indexes.
function revisionFiles(options, pkg, version, binary = false) {
  const command = binary ? 'download' : 'source';
  const printed = run('apt-get', [command, '--print-uris', '-q', `${pkg}=${version}`], { quiet: true, ...options });
  if (printed.status !== 0) fail(`apt-get ${command} --print-uris ${pkg}=${version} failed:\n${printed.stderr}`);
  return [...printed.stdout.matchAll(/^'([^']+)' (\S+) \d+ SHA256:([0-9a-f]{64})$/gm)].map(([, uri, name, sha256]) => ({ uri, name, sha256 }));
}

function sha256(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// The same pool file in Debian's main archive and in its security archive.
function mirrors(uri) {
  const { main, security } = archive();
  const found = [uri];
  if (security && uri.startsWith(`${main}/pool/`)) found.push(`${security}/pool/updates/${uri.slice(main.length + 6)}`);
  if (security && uri.startsWith(`${security}/pool/updates/`)) found.push(`${main}/pool/${uri.slice(security.length + 14)}`);
  return found;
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

// The newest revision of `pkg` in `suite` whose files the archive serves, fetched into the
// cache's downloads: { version, files }. `pick` chooses the files a revision needs (null
// when it has not the expected ones).
async function newestServed({ cache, suite, pkg, upstream, binary = false, pick }) {
  const options = suiteOptions(cache, suite, binary ? 'deb' : 'deb-src');
  const downloads = path.join(cache, 'sources');
  fs.mkdirSync(downloads, { recursive: true });
  const candidates = revisions(options, pkg, upstream, binary);
  if (candidates.length === 0) fail(`Debian ${suite} lists no ${pkg} ${binary ? 'binary' : 'source'} package${upstream ? ` of version ${upstream}` : ''}`);
  for (const version of candidates) {
    const files = pick(revisionFiles(options, pkg, version, binary));
    let served = files !== null;
    for (const file of files ?? []) served = served && (await fetchFile(file, downloads));
    if (!served) {
      const why = files ? 'the archive does not serve all its files' : `its files are not ${binary ? 'one package' : "one upstream tarball and Debian's changes"}`;
      if (!ALLOW_OLDER) fail(`${pkg} ${version}, the newest revision Debian ${suite} lists: ${why}; ${HOW_TO_ALLOW}`);
      say(`${pkg} ${version}: ${why}; trying an older revision`);
      continue;
    }
    if (version !== candidates[0]) allowOlder(`${pkg} ${version} instead of ${candidates[0]}, the newest Debian ${suite} lists, whose files the archive does not serve`);
    return { version, files: files.map(({ name, sha256: sum }) => ({ name, sha256: sum, path: path.join(downloads, name) })) };
  }
  fail(`no revision of ${pkg}${upstream ? ` ${upstream}` : ''} in Debian ${suite} has all its files on the archive`);
}

// Fetches and unpacks the newest servable revision of `pkg` at version `upstream` from
// `suite` into `workDir`/<pkg>; gives { pkg, version, dir, files, patches }.
async function prepareSource({ cache, workDir, suite, pkg, upstream }) {
  const { version, files } = await newestServed({ cache, suite, pkg, upstream, pick: neededFiles });
  const dir = path.join(workDir, pkg);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const [orig, debian] = files;
  if (run('tar', ['-xf', orig.path, '-C', dir, '--strip-components', '1'], { quiet: true }).status !== 0) fail(`could not unpack ${orig.name}`);
  if (debian && run('tar', ['-xf', debian.path, '-C', dir], { quiet: true }).status !== 0) fail(`could not unpack ${debian.name}`);
  const patches = applyPatches(dir);
  say(`${pkg} ${version}: unpacked, ${patches.length} Debian patches applied`);
  return { pkg, version, dir, files: files.map(({ name, sha256: sum }) => ({ name, sha256: sum })), patches };
}

// Fetches the newest servable revision of the binary package `pkg` (of this machine's
// architecture, or of all) from `suite`; gives { pkg, version, file, sha256 }, the .deb
// in the cache's downloads.
async function fetchBinary({ cache, suite, pkg }) {
  const one = (files) => (files.length === 1 && files[0].name.endsWith('.deb') ? files : null);
  const { version, files } = await newestServed({ cache, suite, pkg, binary: true, pick: one });
  return { pkg, version, file: files[0].path, sha256: files[0].sha256 };
}

// Whether everything so far was the newest the checked indexes list, and what was not.
function sourcesRecord() {
  return { newestListed: older.size === 0, ...(older.size > 0 ? { olderSources: [...older] } : {}) };
}

module.exports = { prepareSource, fetchBinary, sourcesRecord };
