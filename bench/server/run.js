#!/usr/bin/env node
'use strict';
// The server benchmark: the upload server of app.js in each variant (Velmora synchronous,
// velmora/promises reading every upload at once, velmora/promises admitting a few at a
// time as the earlier documented server did, examples/server.js, sharp, and HTTP alone),
// each in a process of its own, driven by a bounded client loop in this one at concurrency
// 1, 8, 32 and 64, with 640x480 and 1920x1080 JPEG uploads.
// Every round drives each variant in turn, so that all meet the same state of the machine;
// the medians over the rounds are printed: requests per second, latency p99, the server's
// event-loop delay p50, p99 and max, its peak resident size, and the ratios to sharp.
//   npm run bench:server [-- --quick] [-- --rounds N]

const { spawn } = require('node:child_process');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const util = require('node:util');
const { loadExports } = require('../../lib/binding');
const { picture } = require('../images');

const { values: options } = util.parseArgs({ options: { quick: { type: 'boolean', default: false }, rounds: { type: 'string', default: '3' } } });
const VARIANTS = ['sync', 'promises', 'admitted', 'example', 'sharp', 'http'];
const ROUNDS = options.quick ? 1 : Number(options.rounds);
const CONCURRENCY = [1, 8, 32, 64];
const SIZES = [[640, 480], [1920, 1080]];
// Requests per measurement, by upload size, and how many go first to warm up.
const REQUESTS = options.quick ? { 640: 24, 1920: 16 } : { 640: 400, 1920: 160 };
const WARM_UP = options.quick ? 4 : 32;

function startServer(variant, env = {}) {
  const child = spawn(process.execPath, [path.join(__dirname, 'app.js'), variant], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, OPENCV_LOG_LEVEL: 'ERROR', ...env },
  });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', (line) => resolve({ child, port: Number(line) }));
    child.once('exit', (code) => reject(new Error(`${variant} server exited with ${code}`)));
  });
}

function request(agent, port, method, url, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: url, agent }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        if (response.statusCode !== 200) return reject(new Error(`${url}: ${response.statusCode} ${Buffer.concat(chunks)}`));
        resolve(Buffer.concat(chunks));
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// `total` uploads through `concurrency` client loops; the figures of those after warm-up.
async function drive(port, upload, concurrency, total) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: concurrency });
  const send = () => request(agent, port, 'POST', '/thumbnail', upload);
  let warm = WARM_UP;
  await Promise.all(Array.from({ length: concurrency }, async () => {
    while (warm-- > 0) await send();
  }));
  await request(agent, port, 'POST', '/reset');
  const latencies = [];
  let left = total;
  const begin = process.hrtime.bigint();
  await Promise.all(Array.from({ length: concurrency }, async () => {
    while (left-- > 0) {
      const start = process.hrtime.bigint();
      const answer = await send();
      latencies.push(Number(process.hrtime.bigint() - start) / 1e6);
      if (answer[0] !== 0xff || answer[1] !== 0xd8) throw new Error('the answer is no JPEG');
    }
  }));
  const seconds = Number(process.hrtime.bigint() - begin) / 1e9;
  const loop = JSON.parse(await request(agent, port, 'GET', '/stats'));
  agent.destroy();
  latencies.sort((a, b) => a - b);
  return { rps: latencies.length / seconds, p50: percentile(latencies, 50), p99: percentile(latencies, 99), loop };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The medians of each figure over the rounds of one variant.
function summary(results) {
  const of = (pick) => median(results.map(pick));
  return {
    rps: of((r) => r.rps),
    p99: of((r) => r.p99),
    loop: { p50: of((r) => r.loop.p50), p99: of((r) => r.loop.p99), max: of((r) => r.loop.max), rss: of((r) => r.loop.rss) },
  };
}

const HEADINGS = ['server', 'upload', 'conc.', 'req/s', 'lat p99', 'loop p50', 'loop p99', 'loop max', 'peak RSS MB', 'req/s : sharp', 'lat p99 : sharp', 'loop p99 : sharp', 'RSS : sharp'];
const LABELS = {
  sync: 'Velmora, synchronous',
  promises: 'velmora/promises, all uploads read',
  admitted: 'velmora/promises, admitted, separate calls (earlier example)',
  example: 'examples/server.js (a chain)',
  sharp: 'sharp',
  http: 'HTTP only',
};

async function main() {
  const cv = loadExports();
  const uploads = Object.fromEntries(SIZES.map(([width, height]) => {
    // The benchmark's picture as a JPEG with the library's defaults (quality 95).
    const file = path.join(os.tmpdir(), `velmora-upload-${process.pid}-${width}.jpg`);
    cv.imwrite(file, picture([width, height]));
    const bytes = require('node:fs').readFileSync(file);
    require('node:fs').rmSync(file);
    return [width, bytes];
  }));
  const servers = Object.fromEntries(await Promise.all(VARIANTS.map(async (variant) => [variant, await startServer(variant)])));
  const rows = [];
  try {
    for (const [width, height] of SIZES) {
      for (const concurrency of CONCURRENCY) {
        const results = Object.fromEntries(VARIANTS.map((variant) => [variant, []]));
        for (let round = 0; round < ROUNDS; round++) {
          for (const variant of VARIANTS) results[variant].push(await drive(servers[variant].port, uploads[width], concurrency, REQUESTS[width]));
        }
        const sharp = summary(results.sharp);
        for (const variant of VARIANTS) {
          const figure = summary(results[variant]);
          rows.push([LABELS[variant], `${width}x${height}`, concurrency, figure.rps.toFixed(1), figure.p99.toFixed(1), figure.loop.p50.toFixed(1),
            figure.loop.p99.toFixed(1), figure.loop.max.toFixed(1), figure.loop.rss.toFixed(0), (figure.rps / sharp.rps).toFixed(2),
            (figure.p99 / sharp.p99).toFixed(2), (figure.loop.p99 / sharp.loop.p99).toFixed(2), (figure.loop.rss / sharp.loop.rss).toFixed(2)]);
        }
      }
    }
  } finally {
    for (const { child } of Object.values(servers)) child.kill();
  }
  console.log(`server benchmark on ${os.cpus().length} CPUs, libuv pool of ${process.env.UV_THREADPOOL_SIZE || 4}; medians of ${ROUNDS} rounds; latency and event-loop delay in ms`);
  console.log(`| ${HEADINGS.join(' | ')} |`);
  console.log(`|${HEADINGS.map((_, i) => (i < 3 ? '---' : '--:')).join('|')}|`);
  for (const cells of rows) console.log(`| ${cells.join(' | ')} |`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
