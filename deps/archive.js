'use strict';
// Where Debian's archive is, as this machine's apt knows it: a mirror or a proxy the
// machine uses is used by the build too. Both forms of apt's sources are read, the
// one-line lists (sources.list, sources.list.d/*.list) and deb822 (sources.list.d/*.sources);
// an entry counts when it is enabled and lists one of this release's suites. The suite
// with the release's name (or its -updates) gives the main archive, its -security suite
// the security archive.

const fs = require('node:fs');
const path = require('node:path');

const APT_ETC = '/etc/apt';

function codename(osRelease = '/etc/os-release') {
  try {
    return /^VERSION_CODENAME="?([a-z]+)"?$/m.exec(fs.readFileSync(osRelease, 'utf8'))?.[1] ?? null;
  } catch {
    return null;
  }
}

// One-line entries: `deb [options] uri suite component...`.
function oneLineEntries(text) {
  const entries = [];
  for (const raw of text.split('\n')) {
    const line = raw.replace(/#.*$/, '').trim();
    if (!line) continue;
    const match = /^(deb|deb-src)\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)(?:\s+(.*))?$/.exec(line);
    if (!match) continue;
    entries.push({ types: [match[1]], uris: [match[3]], suites: [match[4]], components: (match[5] ?? '').split(/\s+/).filter(Boolean) });
  }
  return entries;
}

// deb822 stanzas: `Types:`, `URIs:`, `Suites:`, `Components:`, `Enabled:`.
function deb822Entries(text) {
  const entries = [];
  for (const stanza of text.split(/\n\s*\n/)) {
    const fields = {};
    let last = null;
    for (const raw of stanza.split('\n')) {
      if (/^\s*#/.test(raw)) continue;
      const field = /^([\w-]+):\s*(.*)$/.exec(raw);
      if (field) {
        last = field[1].toLowerCase();
        fields[last] = field[2];
      } else if (last && /^\s/.test(raw)) {
        fields[last] += ` ${raw.trim()}`;
      }
    }
    if (!fields.types || !fields.uris || !fields.suites) continue;
    if (/^(no|false|0)$/i.test((fields.enabled ?? 'yes').trim())) continue;
    const words = (value) => (value ?? '').split(/\s+/).filter(Boolean);
    entries.push({ types: words(fields.types), uris: words(fields.uris), suites: words(fields.suites), components: words(fields.components) });
  }
  return entries;
}

// Every source entry of the machine's apt configuration (files apt itself would read).
function aptEntries(etc = APT_ETC) {
  const entries = [];
  const list = path.join(etc, 'sources.list');
  if (fs.existsSync(list)) entries.push(...oneLineEntries(fs.readFileSync(list, 'utf8')));
  const parts = path.join(etc, 'sources.list.d');
  const names = fs.existsSync(parts) ? fs.readdirSync(parts).sort() : [];
  for (const name of names) {
    const file = path.join(parts, name);
    if (name.endsWith('.list')) entries.push(...oneLineEntries(fs.readFileSync(file, 'utf8')));
    else if (name.endsWith('.sources')) entries.push(...deb822Entries(fs.readFileSync(file, 'utf8')));
  }
  return entries;
}

// { main, security } archive addresses (security may be null), or null when the machine's
// apt lists no suite of its release.
function debianArchive({ etc = APT_ETC, release = codename() } = {}) {
  if (!release) return null;
  const entries = aptEntries(etc);
  const find = (suites) => {
    const entry = entries.find((candidate) => candidate.suites.some((suite) => suites.includes(suite)));
    return entry ? entry.uris[0].replace(/\/+$/, '') : null;
  };
  const main = find([release, `${release}-updates`]);
  if (!main) return null;
  return { main, security: find([`${release}-security`, `${release}/updates`]) };
}

module.exports = { debianArchive, oneLineEntries, deb822Entries, codename };
