'use strict';
// Runs one command inside a build root, in a mount namespace of its own (the caller starts
// this file under `unshare --mount --propagation private`): /proc and /dev, and each folder
// asked for at its own path, so that paths mean the same inside and out. Nothing here goes
// through a shell; the mounts vanish with the namespace.
//   node deps/in-root.js '<json: { root, binds, cwd, env, command, args }>'

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

function mount(args) {
  const result = spawnSync('mount', args, { stdio: 'inherit' });
  if (result.status !== 0) {
    process.stderr.write(`in-root: mount ${args.join(' ')} failed\n`);
    process.exit(125);
  }
}

const { root, binds = [], cwd = '/', env = {}, command, args = [] } = JSON.parse(process.argv[2]);
const inside = (dir) => path.join(root, dir);
mount(['-t', 'proc', 'proc', inside('/proc')]);
mount(['--rbind', '/dev', inside('/dev')]);
for (const dir of binds) {
  fs.mkdirSync(inside(dir), { recursive: true });
  mount(['--bind', dir, inside(dir)]);
}
const pairs = Object.entries({ PATH: '/usr/sbin:/usr/bin:/sbin:/bin', HOME: '/root', LANG: 'C.UTF-8', ...env }).map(([name, value]) => `${name}=${value}`);
const child = spawnSync('chroot', [root, '/usr/bin/env', '-i', '-C', cwd, ...pairs, command, ...args], { stdio: 'inherit' });
process.exit(child.status ?? 128);
