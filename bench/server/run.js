#!/usr/bin/env node
'use strict';
// The server benchmark. The documented servers run as their users run them: the README's
// block, written to a file in a project of its own, and examples/server.js; beside them the
// servers of app.js (a plain sharp server doing the same thumbnail, HTTP alone, and on
// request first tries with velmora/promises and the synchronous functions). Each runs in a
// process of its own with bench/server/probe.js preloaded, which reports its event loop's
// delay and its resident memory.
//
// Load: a bounded client loop in this process at each concurrency, with JPEG uploads of
// each size at quality 95 or the one asked (uploads.js: a photograph of the corpus, or the
// benchmark's picture). Every round drives each server in turn, so that all meet the same
// state of the machine; the medians over the rounds are printed: requests per second,
// latency p99, the loop delay's p50 and p99, peak resident size, the answers that were not
// 200, and the ratios to sharp.
//
// Hostile clients, against the documented servers (and sharp's, for comparison): a normal
// 1920x1080 upload's time alone and while 60 sockets trickle bodies (a byte every 500 ms)
// and 60 send request heads a line at a time; JPEGs of 632 bytes declaring 30000 x 30000
// (20 whole, one after another, and 20 at once as the start of a declared 5 MB body): the
// time to the answer and the server's memory growth; 20 uploads abandoned after 64 KB: the
// memory they leave and the next normal upload's time.
//   npm run bench:server [-- --quick] [-- --rounds N] [-- --sizes 1920x1080,4096x2304]
//     [-- --concurrency 1,8,32,64] [-- --servers readme,example,sharp,http,promises,sync]
//     [-- --no-load] [-- --no-hostile] [-- --picture] [-- --quality Q]

const { spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const util = require('node:util');
const { loadExports } = require('../../lib/binding');
const { jpegBomb } = require('../images');
const { makeUploads } = require('./uploads');

const ROOT = path.join(__dirname, '..', '..');
const { values: options } = util.parseArgs({
  options: {
    quick: { type: 'boolean', default: false },
    rounds: { type: 'string', default: '3' },
    sizes: { type: 'string', default: '1920x1080,4096x2304' },
    concurrency: { type: 'string', default: '64' },
    servers: { type: 'string', default: 'readme,example,sharp,http' },
    'no-load': { type: 'boolean', default: false },
    'no-hostile': { type: 'boolean', default: false },
    picture: { type: 'boolean', default: false },
    quality: { type: 'string', default: '95' },
  },
});
const list = (text) => text.split(',').filter(Boolean);
const SERVERS = list(options.servers);
const ROUNDS = options.quick ? 1 : Number(options.rounds);
const CONCURRENCY = list(options.concurrency).map(Number);
const SIZES = list(options.sizes).map((size) => size.split('x').map(Number));
// Uploads per measurement, by the upload's width; each client sends one first to warm up.
const PER_CLIENT = options.quick ? 1 : { 640: 8, 1920: 4, 4096: 2 };
const HOSTILE = ['readme', 'example', 'sharp'];
const LABELS = {
  readme: "the README's server",
  example: 'examples/server.js',
  sharp: 'sharp, plain',
  http: 'HTTP only',
  promises: 'velmora/promises, every upload read, separate calls',
  sync: 'Velmora, synchronous',
};

// The README's server block in a project of its own where `velmora` is this checkout.
function readmeServer() {
  const text = fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8');
  const code = [...text.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((match) => match[1]).find((block) => block.includes('listening on'));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-readme-server-'));
  fs.mkdirSync(path.join(dir, 'node_modules'));
  fs.symlinkSync(ROOT, path.join(dir, 'node_modules', 'velmora'));
  fs.writeFileSync(path.join(dir, 'server.js'), code);
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return { cwd: dir, args: ['server.js'] };
}

async function startServer(name) {
  const { cwd, args } = name === 'readme' ? readmeServer() : name === 'example' ? { cwd: ROOT, args: ['examples/server.js'] } : { cwd: ROOT, args: [path.join(__dirname, 'app.js'), name] };
  const child = spawn(process.execPath, ['-r', path.join(__dirname, 'probe.js'), ...args], {
    cwd,
    stdio: ['ignore', 'pipe', 'pipe', 'ipc'],
    env: { ...process.env, PORT: '0', OPENCV_LOG_LEVEL: 'ERROR' },
  });
  // What a server logs (the library's messages for the uploads it refuses) is shown only
  // if it ends on its own.
  let log = '';
  child.stderr.on('data', (chunk) => {
    log = (log + chunk).slice(-4096);
  });
  const exited = once(child, 'exit').then(([code]) => {
    throw new Error(`${name} exited with ${code}:\n${log}`);
  });
  const lines = readline.createInterface({ input: child.stdout });
  const listening = new Promise((resolve) => lines.on('line', (line) => /listening on/.test(line) && resolve(line)));
  const line = await Promise.race([listening, exited]);
  const ask = async (message) => {
    child.send(message);
    const [answer] = await once(child, 'message');
    return answer;
  };
  return { name, child, port: Number(/:(\d+)\s*$/.exec(line)[1]), ask };
}

function request(agent, port, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/', agent }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const median = (values) => percentile([...values].sort((a, b) => a - b), 50);
const msSince = (start) => Number(process.hrtime.bigint() - start) / 1e6;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `concurrency` client loops sending `total` uploads, after one each to warm up.
async function drive(server, upload, concurrency, total) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: concurrency });
  await Promise.all(Array.from({ length: concurrency }, () => request(agent, server.port, upload)));
  await server.ask('reset');
  const latencies = [];
  let refused = 0;
  let left = total;
  const begin = process.hrtime.bigint();
  await Promise.all(Array.from({ length: concurrency }, async () => {
    while (left-- > 0) {
      const start = process.hrtime.bigint();
      const { status, body } = await request(agent, server.port, upload);
      latencies.push(msSince(start));
      if (status !== 200) refused++;
      else if (body[0] !== 0xff || body[1] !== 0xd8) throw new Error(`${server.name}: the answer is no JPEG`);
    }
  }));
  const seconds = msSince(begin) / 1000;
  const stats = await server.ask('stats');
  agent.destroy();
  latencies.sort((a, b) => a - b);
  return { rps: latencies.length / seconds, p99: percentile(latencies, 99), refused, loopP50: stats.p50, loopP99: stats.p99, rss: stats.rss };
}

// A raw connection sending a request head declaring `declared` bytes, then `part`;
// `answered` resolves with the milliseconds to the status line and the status.
function rawUpload(port, declared, part) {
  const socket = net.connect(port, '127.0.0.1');
  const start = process.hrtime.bigint();
  socket.on('error', () => {});
  socket.answered = new Promise((resolve) => {
    let text = '';
    socket.on('data', (chunk) => {
      text += chunk.toString('latin1');
      if (text.includes('\r\n')) resolve({ ms: msSince(start), status: Number(text.split(' ')[1]) });
    });
    socket.on('close', () => resolve({ ms: msSince(start), status: Number(text.split(' ')[1]) || 'none' }));
    // A server that waits for the rest of the body (sharp's plain one) gets 3 s.
    setTimeout(() => resolve({ ms: msSince(start), status: 'none in 3 s' }), 3000).unref();
  });
  socket.write(`POST / HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: close\r\ncontent-length: ${declared}\r\n\r\n`);
  if (part.length > 0) socket.write(part);
  return socket;
}


async function normalUploads(server, photo, count) {
  const times = [];
  for (let i = 0; i < count; i++) {
    const start = process.hrtime.bigint();
    const { status } = await request(false, server.port, photo);
    if (status !== 200) throw new Error(`${server.name}: a normal upload was answered ${status}`);
    times.push(msSince(start));
  }
  return times;
}

async function hostile(server, photo) {
  const alone = await normalUploads(server, photo, 5);
  // 60 bodies trickling a photo's bytes, 60 request heads arriving a line at a time.
  const trickling = Array.from({ length: 60 }, () => rawUpload(server.port, photo.length, photo.subarray(0, 2)));
  const heads = Array.from({ length: 60 }, () => net.connect(server.port, '127.0.0.1').on('error', () => {}));
  for (const socket of heads) socket.write('POST / HTTP/1.1\r\nhost: 127.0.0.1\r\n');
  let sent = 2;
  const timer = setInterval(() => {
    for (const socket of trickling) socket.write(photo.subarray(sent, sent + 1));
    for (const [i, socket] of heads.entries()) socket.write(`x-slow-${i}: 1\r\n`);
    sent++;
  }, 500);
  await pause(2000);
  const slow = await normalUploads(server, photo, 10);
  const held = [...trickling, ...heads].filter((socket) => !socket.destroyed && socket.readyState === 'open').length;
  clearInterval(timer);
  for (const socket of [...trickling, ...heads]) socket.destroy();
  await pause(500);

  // Bombs: 20 whole, one after another, then 20 at once as the first 632 bytes of a
  // declared 5 MB body (a header with a scan: the header reader has all it needs).
  await server.ask('reset');
  const before = (await server.ask('stats')).now;
  const bombs = [];
  for (let i = 0; i < 20; i++) {
    const socket = rawUpload(server.port, 632, jpegBomb(30000, 30000));
    bombs.push(await socket.answered);
    socket.destroy();
  }
  const declared = Array.from({ length: 20 }, () => rawUpload(server.port, 5 * 1024 * 1024, jpegBomb(30000, 30000, { scan: true })));
  bombs.push(...(await Promise.all(declared.map((socket) => socket.answered))));
  for (const socket of declared) socket.destroy();
  const afterBombs = await server.ask('stats');

  // 20 uploads abandoned after their first 64 KB.
  await server.ask('reset');
  const beforeAborts = (await server.ask('stats')).now;
  const aborted = Array.from({ length: 20 }, () => rawUpload(server.port, photo.length, photo.subarray(0, 65536)));
  await pause(200);
  for (const socket of aborted) socket.destroy();
  await pause(500);
  const afterAborts = await server.ask('stats');
  const next = await normalUploads(server, photo, 3);
  return {
    alone: median(alone),
    slowMax: Math.max(...slow),
    slowMedian: median(slow),
    held,
    bombStatuses: [...new Set(bombs.map((answer) => answer.status))].join(' '),
    bombMax: Math.max(...bombs.map((answer) => answer.ms)),
    bombGrowth: afterBombs.rss - before,
    abortGrowth: afterAborts.rss - beforeAborts,
    abortLeft: afterAborts.now - beforeAborts,
    next: Math.max(...next),
  };
}

function table(headings, rows) {
  console.log(`| ${headings.join(' | ')} |`);
  console.log(`|${headings.map((_, i) => (i < 3 ? '---' : '--:')).join('|')}|`);
  for (const cells of rows) console.log(`| ${cells.join(' | ')} |`);
}

async function main() {
  const cv = loadExports();
  const quality = Number(options.quality);
  const { source, bytes: uploads } = await makeUploads(cv, [...SIZES, [1920, 1080]], { synthetic: options.picture, quality });
  console.log(`uploads: ${source} at ${[...uploads].map(([width, bytes]) => `${width} wide ${(bytes.length / 1e6).toFixed(1)} MB`).join(', ')}, JPEG quality ${quality}`);
  const names = [...new Set([...SERVERS, ...(options['no-hostile'] ? [] : HOSTILE)])];
  const servers = Object.fromEntries(await Promise.all(names.map(async (name) => [name, await startServer(name)])));
  const pool = process.env.UV_THREADPOOL_SIZE || 4;
  try {
    if (!options['no-load']) {
      const rows = [];
      for (const [width, height] of SIZES) {
        for (const concurrency of CONCURRENCY) {
          const results = Object.fromEntries(SERVERS.map((name) => [name, []]));
          const total = options.quick ? concurrency : concurrency * PER_CLIENT[width];
          for (let round = 0; round < ROUNDS; round++) {
            for (const name of SERVERS) results[name].push(await drive(servers[name], uploads.get(width), concurrency, total));
          }
          const of = (name, key) => median(results[name].map((result) => result[key]));
          const sharp = SERVERS.includes('sharp') ? (key) => of('sharp', key) : () => Number.NaN;
          for (const name of SERVERS) {
            rows.push([LABELS[name], `${width}x${height}`, concurrency, of(name, 'rps').toFixed(1), of(name, 'p99').toFixed(0), of(name, 'loopP50').toFixed(1),
              of(name, 'loopP99').toFixed(1), of(name, 'rss').toFixed(0), Math.max(...results[name].map((result) => result.refused)),
              (of(name, 'rps') / sharp('rps')).toFixed(2), (of(name, 'p99') / sharp('p99')).toFixed(2), (of(name, 'rss') / sharp('rss')).toFixed(2)]);
          }
        }
      }
      console.log(`\nserver benchmark on ${os.cpus().length} CPUs, libuv pool of ${pool}; medians of ${ROUNDS} interleaved rounds; times in ms`);
      table(['server', 'upload', 'clients', 'req/s', 'lat p99', 'loop p50', 'loop p99', 'peak RSS MB', 'not 200', 'req/s : sharp', 'p99 : sharp', 'RSS : sharp'], rows);
    }
    if (!options['no-hostile']) {
      const rows = [];
      for (const name of HOSTILE) {
        const figures = await hostile(servers[name], uploads.get(1920));
        rows.push([LABELS[name], figures.alone.toFixed(0), figures.slowMax.toFixed(0), `${figures.held} of 120`, figures.bombStatuses, figures.bombMax.toFixed(1),
          figures.bombGrowth.toFixed(1), figures.abortGrowth.toFixed(1), figures.next.toFixed(0)]);
      }
      console.log(`\nhostile clients, libuv pool of ${pool}; a normal upload is a 1920x1080 JPEG (${(uploads.get(1920).length / 1e6).toFixed(1)} MB); times in ms, memory growth in MB`);
      table(['server', 'normal upload alone', 'normal upload, worst of 10, beside 60 trickling bodies and 60 slow heads', 'slow sockets still open', 'bomb answered', 'bomb, worst of 40', 'bombs: RSS growth',
        '20 aborted: RSS growth', 'next normal upload'], rows);
    }
  } finally {
    for (const { child } of Object.values(servers)) child.kill();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
