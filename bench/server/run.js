#!/usr/bin/env node
'use strict';
// The server benchmark: the upload server of app.js in each variant (Velmora synchronous,
// velmora/promises, sharp), in a process of its own, driven by a bounded client loop in
// this one at concurrency 1, 8 and 32, with 640x480 and 1920x1080 JPEG uploads. Prints
// requests per second, latency p50 and p99, and the server's event-loop delay p50, p99 and
// max, then the same for velmora/promises under a few pool sizes and library thread counts.
//   npm run bench:server [-- --quick]

const { spawn } = require('node:child_process');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const util = require('node:util');
const { loadExports } = require('../../lib/binding');
const { picture } = require('../images');

const { values: options } = util.parseArgs({ options: { quick: { type: 'boolean', default: false } } });
const VARIANTS = ['sync', 'promises', 'sharp'];
const CONCURRENCY = [1, 8, 32];
const SIZES = [[640, 480], [1920, 1080]];
// Requests per measurement, by upload size, and how many go first to warm up.
const REQUESTS = options.quick ? { 640: 24, 1920: 16 } : { 640: 400, 1920: 160 };
const WARM_UP = options.quick ? 4 : 32;
const THREAD_SETTINGS = [[4, 1], [4, 'default'], [8, 1], [16, 1], [16, 'default']];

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

function row(cells) {
  return cells.map((cell, i) => String(cell).padStart(i < 3 ? 10 : 9)).join('');
}

const HEADINGS = ['variant', 'upload', 'conc.', 'req/s', 'lat p50', 'lat p99', 'loop p50', 'loop p99', 'loop max'];

function figures(result) {
  return [result.rps.toFixed(1), result.p50.toFixed(1), result.p99.toFixed(1),
    result.loop.p50.toFixed(1), result.loop.p99.toFixed(1), result.loop.max.toFixed(1)];
}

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
  console.log(`server benchmark on ${os.cpus().length} CPUs; latencies and event-loop delay in ms`);
  console.log(row(HEADINGS));
  for (const variant of VARIANTS) {
    const { child, port } = await startServer(variant);
    try {
      for (const [width, height] of SIZES) {
        for (const concurrency of CONCURRENCY) {
          const result = await drive(port, uploads[width], concurrency, REQUESTS[width]);
          console.log(row([variant, `${width}x${height}`, concurrency, ...figures(result)]));
        }
      }
    } finally {
      child.kill();
    }
  }
  console.log('\nvelmora/promises, 1920x1080 uploads at concurrency 32, by libuv pool size and library threads');
  console.log(row(['pool', 'library', '', ...HEADINGS.slice(3)]));
  for (const [pool, threads] of THREAD_SETTINGS) {
    const env = { UV_THREADPOOL_SIZE: String(pool), ...(threads === 'default' ? {} : { VELMORA_LIBRARY_THREADS: String(threads) }) };
    const { child, port } = await startServer('promises', env);
    try {
      const result = await drive(port, uploads[1920], 32, REQUESTS[1920]);
      console.log(row([pool, threads === 'default' ? `default` : threads, '', ...figures(result)]));
    } finally {
      child.kill();
    }
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
