'use strict';
// Where the bundle's sources come from: the archive address of the machine's own apt
// sources, in either of apt's forms, and only the newest revision the signed indexes list
// unless older sources are allowed.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { debianArchive } = require('../../deps/archive');

const ROOT = path.join(__dirname, '..', '..');

test("the archive is the one the machine's apt sources name, one-line or deb822", () => {
  const cases = [
    ['one-line, with options and comments', {
      'sources.list': '# a comment\ndeb [arch=amd64 signed-by=/k.gpg] http://mirror.example/debian bookworm main contrib\n' +
        'deb http://mirror.example/debian-security bookworm-security main\ndeb http://other.example/x nodistro main\n',
    }, { main: 'http://mirror.example/debian', security: 'http://mirror.example/debian-security' }],
    ['deb822, a disabled stanza skipped, a continuation line', {
      'sources.list.d/a.sources': 'Types: deb\nURIs: http://off.example/debian\nSuites: bookworm\nEnabled: no\n\n' +
        'Types: deb deb-src\nURIs: http://proxy.example:3142/debian/\nSuites: bookworm\n bookworm-updates\nComponents: main\n\n' +
        'Types: deb\nURIs: http://proxy.example:3142/debian-security\nSuites: bookworm-security\nComponents: main\n',
      'sources.list.d/b.sources.disabled': 'Types: deb\nURIs: http://ignored.example/debian\nSuites: bookworm\n',
    }, { main: 'http://proxy.example:3142/debian', security: 'http://proxy.example:3142/debian-security' }],
    ['a .list file, no security suite', { 'sources.list.d/x.list': 'deb http://only.example/debian bookworm-updates main\n' }, { main: 'http://only.example/debian', security: null }],
    ['no suite of this release', { 'sources.list': 'deb http://old.example/debian bullseye main\n' }, null],
  ];
  for (const [name, files, expected] of cases) {
    const etc = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-apt-'));
    try {
      for (const [file, text] of Object.entries(files)) {
        fs.mkdirSync(path.dirname(path.join(etc, file)), { recursive: true });
        fs.writeFileSync(path.join(etc, file), text);
      }
      assert.deepEqual(debianArchive({ etc, release: 'bookworm' }), expected, name);
    } finally {
      fs.rmSync(etc, { recursive: true, force: true });
    }
  }
});

const debian = fs.existsSync('/usr/share/keyrings/debian-archive-keyring.gpg') && debianArchive() !== null;

test('without the opt-in, a source is the newest revision listed, or the build stops naming it', { skip: !debian && 'needs apt and a Debian archive' }, () => {
  const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-sources-'));
  try {
    const code = `require(${JSON.stringify(path.join(ROOT, 'deps', 'sources.js'))}).prepareSource({ cache: ${JSON.stringify(cache)}, workDir: ${JSON.stringify(cache)},
      suite: 'bookworm', pkg: 'zlib', upstream: '1.2.13' }).then((s) => console.log(JSON.stringify({ version: s.version, ...require(${JSON.stringify(path.join(ROOT, 'deps', 'sources.js'))}).sourcesRecord() })))`;
    const env = { ...process.env };
    delete env.VELMORA_ALLOW_OLDER_SOURCES;
    const child = spawnSync(process.execPath, ['-e', code], { env, encoding: 'utf8', timeout: 300000 });
    if (child.status === 0) {
      assert.equal(JSON.parse(child.stdout).newestListed, true);
    } else {
      assert.match(child.stderr, /\[bundle\] (zlib \S+, the newest revision Debian bookworm lists: .*|the signed indexes of Debian bookworm fail apt's checks:[\s\S]*); to build from older sources anyway, set VELMORA_ALLOW_OLDER_SOURCES=1/);
      assert.doesNotMatch(child.stderr, /trying an older revision/);
    }
  } finally {
    fs.rmSync(cache, { recursive: true, force: true });
  }
});
