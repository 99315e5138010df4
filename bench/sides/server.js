'use strict';
// A benchmark side that runs in a process of its own, driven one command per line on its
// standard input and answering each with one line of JSON.

const { spawn } = require('node:child_process');
const readline = require('node:readline');

function startServer(command, args, env = process.env) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'], env: { ...env, OPENCV_LOG_LEVEL: 'ERROR' } });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift().resolve(JSON.parse(line)));
  child.on('exit', (code) => {
    for (const { reject } of waiting.splice(0)) reject(new Error(`${command} exited with ${code}`));
  });
  return {
    ask: (line) => new Promise((resolve, reject) => {
      waiting.push({ resolve, reject });
      child.stdin.write(`${line}\n`);
    }),
    close: () => child.stdin.end(),
  };
}

// Answers the commands on this process's standard input with `answer` (line -> value).
function serve(answer) {
  const lines = readline.createInterface({ input: process.stdin });
  let queue = Promise.resolve();
  lines.on('line', (line) => {
    queue = queue.then(async () => process.stdout.write(`${JSON.stringify(await answer(line))}\n`));
  });
}

// A batch command, `<op>:<W>x<H> <calls> <mode>`; operation names hold spaces, so it is
// read from the end.
function batchCommand(operation, [width, height], calls, mode) {
  return `${operation.op}:${width}x${height} ${calls} ${mode}`;
}

function parseBatch(line) {
  const words = line.split(' ');
  const mode = words.pop();
  const calls = Number(words.pop());
  const command = words.join(' ');
  const colon = command.lastIndexOf(':');
  return { op: command.slice(0, colon), size: command.slice(colon + 1).split('x').map(Number), calls, mode };
}

module.exports = { startServer, serve, batchCommand, parseBatch };
