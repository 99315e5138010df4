'use strict';
// Velmora's side of the benchmark. Each batch starts after a collection and a few calls to
// warm up, then times `calls` calls in one of five ways:
//   new      each call makes a new result, in a tight loop;
//   released the same, each result released (velmora/promises' release) once made;
//   dst      each call writes into one destination, reused;
//   turn     each call makes a new result, one call per turn of the event loop, as a server
//            makes them;
//   promise  each call through velmora/promises, awaited before the next.
// Run as a script (`node --expose-gc velmora.js <image-dir>`), it answers the commands
// `threads <n|default>` and `<op>:<W>x<H> <calls> <mode>` on its standard input, so that a
// process with another environment (the glibc settings, another build) can be timed side
// by side; each answer also gives the process's CPU time per timed call, which on a busy
// machine moves less than the time that passed, and with one library thread is the call's.

const { ADDON } = require('../../test/addon-path');
const { picture } = require('../images');
const { OPERATIONS } = require('../operations');

function nsSince(start) {
  return Number(process.hrtime.bigint() - start);
}

// Nanoseconds per call, of the time that passed and of the process's CPU time.
function perCall(begin, cpu, calls) {
  const { user, system } = process.cpuUsage(cpu);
  return { ns: nsSince(begin) / calls, cpuNs: ((user + system) * 1000) / calls };
}

function timeLoop(call, calls) {
  const [cpu, begin] = [process.cpuUsage(), process.hrtime.bigint()];
  for (let i = 0; i < calls; i++) call();
  return perCall(begin, cpu, calls);
}

async function timeAwaited(call, calls) {
  const [cpu, begin] = [process.cpuUsage(), process.hrtime.bigint()];
  for (let i = 0; i < calls; i++) await call();
  return perCall(begin, cpu, calls);
}

function timeTurns(call, calls) {
  return new Promise((resolve) => {
    let made = 0;
    const [cpu, begin] = [process.cpuUsage(), process.hrtime.bigint()];
    const next = () => {
      call();
      if (++made < calls) setImmediate(next);
      else resolve(perCall(begin, cpu, calls));
    };
    setImmediate(next);
  });
}

// A destination of the result's own shape, for the `dst` mode.
function destinationFor(result) {
  return { rows: result.rows, cols: result.cols, type: result.type, data: Buffer.alloc(result.data.length) };
}

function createVelmoraSide(velmora, promises, dir) {
  const defaultThreads = velmora.getNumThreads();
  return {
    defaultThreads,
    setThreads(threads) {
      velmora.setNumThreads(threads === 'default' ? defaultThreads : threads);
    },
    // Nanoseconds per call of one batch.
    async time(operation, size, calls, mode) {
      return (await this.measure(operation, size, calls, mode)).ns;
    },
    // The same, with the process's CPU time per call (cpuNs).
    async measure(operation, size, calls, mode) {
      const image = picture(size);
      const dst = mode === 'dst' ? destinationFor(operation.velmora(velmora, image, dir)) : undefined;
      const made = () => operation.velmora(mode === 'promise' ? promises : velmora, image, dir, dst);
      const call = mode === 'released' ? () => promises.release(made()) : made;
      global.gc();
      for (let i = 0; i < Math.min(calls, 5); i++) await call();
      if (mode === 'promise') return timeAwaited(call, calls);
      return mode === 'turn' ? timeTurns(call, calls) : timeLoop(call, calls);
    },
    // How many calls make a batch of about `ms` milliseconds.
    callsFor(operation, size, ms) {
      const image = picture(size);
      operation.velmora(velmora, image, dir);
      const begin = process.hrtime.bigint();
      operation.velmora(velmora, image, dir);
      return Math.max(1, Math.round((ms * 1e6) / Math.max(nsSince(begin), 1)));
    },
  };
}

module.exports = { createVelmoraSide };

if (require.main === module) {
  const { serve, parseBatch } = require('./server');
  const side = createVelmoraSide(require(ADDON), require('../../lib/binding').loadPromises(ADDON), process.argv[2]);
  serve(async (line) => {
    const [command, threads] = line.split(' ');
    if (command === 'threads') {
      side.setThreads(threads === 'default' ? 'default' : Number(threads));
      return {};
    }
    const { op, size, calls, mode } = parseBatch(line);
    const { ns, cpuNs } = await side.measure(OPERATIONS.find((operation) => operation.op === op), size, calls, mode);
    return { ns, cpu_ns: cpuNs };
  });
}
