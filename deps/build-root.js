'use strict';
// Debian roots made with debootstrap from the archive this machine's apt uses, kept in the
// cache and reused: the build root (Debian 11, glibc 2.31, GCC 10 and the arm64 cross
// compiler), in which the bundle and the prebuilt addons are compiled so that they need
// nothing newer than Debian 11 has; the roots the proofs run in (Debian 11 with its
// Node 12, Debian 12 arm64 with its Node under emulation); and a copy of the build root
// with Python's headers and numpy, in which Python's cv2 of the bundle is built and runs.
// Making one needs root, apt and debootstrap; an arm64 root needs qemu-user-static,
// registered with binfmt_misc.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { tagged, isRoot } = require('../scripts/util');
const { debianArchive } = require('./archive');

const { say, fail, run } = tagged('root');

const KEYRING = '/usr/share/keyrings/debian-archive-keyring.gpg';
const ROOTS = {
  // What the bundle and the addon are built with; Node 12 is Debian 11's own, for the proof.
  build: {
    suite: 'bullseye',
    arch: 'amd64',
    packages: ['g++', 'make', 'cmake', 'ninja-build', 'nasm', 'python3', 'file', 'crossbuild-essential-arm64', 'nodejs'],
  },
  // A Debian 12 arm64 machine with its own Node and nothing to compile with.
  arm64: { suite: 'bookworm', arch: 'arm64', packages: ['nodejs', 'ca-certificates'] },
  // The build root and Debian 11's Python with numpy, for the cv2 that is the prebuilt
  // addon's oracle (build-cv2.js): a copy, so that nothing it adds reaches the bundle's builds.
  oracle: { suite: 'bullseye', arch: 'amd64', copyOf: 'build', packages: ['python3-dev', 'python3-numpy'] },
};

function cacheRoot() {
  return path.join(process.env.XDG_CACHE_HOME || path.join(require('node:os').homedir(), '.cache'), 'velmora');
}

function rootDir(name) {
  const { suite, arch } = ROOTS[name];
  const hash = crypto.createHash('sha256').update(JSON.stringify(ROOTS[name])).digest('hex').slice(0, 8);
  return path.join(cacheRoot(), `root-${suite}-${arch}-${hash}`);
}

// What making a root needs from this machine; a message naming what is missing, or null.
function missingForRoots(arch) {
  const needs = [];
  if (process.platform !== 'linux') needs.push('Linux');
  if (!isRoot()) needs.push('root (debootstrap, chroot and mount namespaces)');
  if (!fs.existsSync('/etc/debian_version') || !fs.existsSync(KEYRING)) needs.push("a Debian-like system with apt and Debian's archive keyring");
  if (needs.length > 0) return needs;
  const tools = { debootstrap: '/usr/sbin/debootstrap', unshare: '/usr/bin/unshare' };
  if (arch === 'arm64') tools['qemu-user-static'] = '/usr/bin/qemu-aarch64-static';
  const absent = Object.entries(tools).filter(([, file]) => !fs.existsSync(file)).map(([pkg]) => pkg);
  return absent.length > 0 ? [`the packages ${absent.join(', ')}`] : [];
}

function ensureTools(arch) {
  let missing = missingForRoots(arch);
  if (missing.length === 1 && missing[0].startsWith('the packages ')) {
    const packages = missing[0].slice('the packages '.length).split(', ');
    say(`installing ${packages.join(' ')} from the machine's apt`);
    const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
    run('apt-get', ['install', '-y', '-q', '--no-install-recommends', ...packages], { env });
    missing = missingForRoots(arch);
  }
  if (missing.length > 0) {
    fail(`the prebuilt addons are built in a Debian 11 root made with debootstrap; that needs ${missing.join(', ')}. ` +
      'Elsewhere, build the addon from source against the system OpenCV instead: npm run build (install/build.js).');
  }
}

// arm64 programs run through qemu, registered with the F flag so that it works inside roots.
function ensureEmulation() {
  const entry = '/proc/sys/fs/binfmt_misc/qemu-aarch64';
  if (fs.existsSync(entry) && /^enabled/m.test(fs.readFileSync(entry, 'utf8'))) return;
  if (!fs.existsSync('/proc/sys/fs/binfmt_misc/register')) run('mount', ['-t', 'binfmt_misc', 'binfmt_misc', '/proc/sys/fs/binfmt_misc']);
  const conf = '/usr/lib/binfmt.d/qemu-aarch64.conf';
  if (!fs.existsSync(conf)) fail(`${conf} is missing: install qemu-user-static`);
  let line = fs.readFileSync(conf, 'utf8').trim();
  if (!/:[A-Z]*F[A-Z]*$/.test(line)) line += 'F';
  fs.writeFileSync('/proc/sys/fs/binfmt_misc/register', line);
}

// The command line that runs `command` in `root`, folders `binds` visible at their own paths.
function inRoot(root, command, args, { cwd = '/', env = {}, binds = [] } = {}) {
  const job = JSON.stringify({ root, binds, cwd, env, command, args });
  return ['unshare', ['--mount', '--propagation', 'private', process.execPath, path.join(__dirname, 'in-root.js'), job]];
}

function runInRoot(root, command, args, options = {}) {
  const [program, programArgs] = inRoot(root, command, args, options);
  return run(program, programArgs, { quiet: options.quiet, stdio: options.stdio });
}

// A copy of the root `copyOf` with `packages` added, from the lists the original was made with.
function copyRoot(name, dir) {
  const { copyOf, packages } = ROOTS[name];
  const original = ensureRoot(copyOf);
  say(`copying ${original} to add ${packages.join(' ')}: ${dir}`);
  const copied = run('cp', ['-a', '--reflink=auto', original, dir], { quiet: true });
  if (copied.status !== 0) fail(`could not copy ${original}:\n${copied.stderr}`);
  fs.rmSync(path.join(dir, '.velmora-ready'));
  const env = { DEBIAN_FRONTEND: 'noninteractive' };
  const install = ['install', '-y', '-q', '--no-install-recommends', ...packages];
  // The copy's lists are those its original was made with; newer ones only when the archive
  // no longer serves what they name.
  let result = runInRoot(dir, 'apt-get', install, { env, quiet: true });
  if (result.status !== 0) {
    for (const args of [['update', '-q'], install]) {
      result = runInRoot(dir, 'apt-get', args, { env, quiet: true });
      if (result.status !== 0) fail(`apt-get ${args.join(' ')} in ${dir} failed:\n${result.stdout.slice(-3000)}${result.stderr.slice(-3000)}`);
    }
  }
  runInRoot(dir, 'apt-get', ['clean'], { env, quiet: true });
}

// The root `name`, made unless the cache has it complete.
function ensureRoot(name) {
  const { suite, arch, packages, copyOf } = ROOTS[name];
  const dir = rootDir(name);
  const ready = path.join(dir, '.velmora-ready');
  // A cached root needs root too: the builds run in it through chroot and a namespace.
  ensureTools(arch);
  if (arch !== 'amd64') ensureEmulation();
  if (fs.existsSync(ready)) return dir;
  if (copyOf) {
    const started = Date.now();
    fs.rmSync(dir, { recursive: true, force: true });
    copyRoot(name, dir);
    fs.writeFileSync(ready, `${JSON.stringify({ suite, arch, copyOf, packages, seconds: Math.round((Date.now() - started) / 1000) })}\n`);
    say(`made ${dir} in ${((Date.now() - started) / 1000).toFixed(0)} s`);
    return dir;
  }
  const archive = debianArchive();
  if (!archive) fail("this machine's apt sources list no Debian suite of its release, so there is no archive to make the build root from");
  const started = Date.now();
  fs.rmSync(dir, { recursive: true, force: true });
  say(`making a Debian ${suite} ${arch} root with debootstrap (from the machine's apt archive): ${dir}`);
  const made = run('debootstrap', ['--variant=minbase', `--arch=${arch}`, `--keyring=${KEYRING}`, suite, dir, archive.main], { quiet: true });
  if (made.status !== 0) fail(`debootstrap failed:\n${made.stdout.slice(-3000)}${made.stderr.slice(-3000)}`);
  const env = { DEBIAN_FRONTEND: 'noninteractive' };
  for (const args of [['update', '-q'], ['install', '-y', '-q', '--no-install-recommends', ...packages], ['clean']]) {
    const result = runInRoot(dir, 'apt-get', args, { env, quiet: true });
    if (result.status !== 0) fail(`apt-get ${args.join(' ')} in ${dir} failed:\n${result.stdout.slice(-3000)}${result.stderr.slice(-3000)}`);
  }
  fs.writeFileSync(ready, `${JSON.stringify({ suite, arch, packages, seconds: Math.round((Date.now() - started) / 1000) })}\n`);
  say(`made ${dir} in ${((Date.now() - started) / 1000).toFixed(0)} s`);
  return dir;
}

// The certificates this machine trusts, for npm run inside a root: a proxy the machine
// trusts is trusted there too.
function machineTrust() {
  const binds = fs.existsSync('/etc/ssl/certs') ? ['/etc/ssl/certs'] : [];
  const env = {};
  const extra = process.env.NODE_EXTRA_CA_CERTS;
  if (extra && fs.existsSync(extra)) {
    env.NODE_EXTRA_CA_CERTS = extra;
    if (!binds.includes(path.dirname(extra))) binds.push(path.dirname(extra));
  }
  return { binds, env };
}

module.exports = { machineTrust, ROOTS, ensureRoot, rootDir, inRoot, runInRoot, missingForRoots, cacheRoot };

if (require.main === module) {
  for (const name of process.argv.slice(2)) process.stdout.write(`${ensureRoot(name)}\n`);
}
