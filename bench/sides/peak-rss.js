'use strict';
// Preloaded into a process whose peak resident size a benchmark wants (node -r peak-rss.js):
// prints "peak-rss <kB>" on stderr as the process exits.

process.on('exit', () => require('node:fs').writeSync(2, `peak-rss ${process.resourceUsage().maxRSS}\n`));
