'use strict';
// The benchmark's console table: medians in microseconds and the ratios that matter.

function ratio(numerator, denominator) {
  return numerator && denominator ? numerator / denominator : null;
}

function ratios(record) {
  return {
    overCv2: ratio(record.velmora_ns, record.cv2_ns),
    dstOverCv2Dst: ratio(record.velmora_dst_ns, record.cv2_dst_ns),
    overBare: ratio(record.velmora_ns, record.bare_ns),
    sharpOver: ratio(record.sharp_ns, record.velmora_ns),
  };
}

// Columns: [heading, value of a record, digits].
const COLUMNS = [
  ['velmora', (r) => r.velmora_ns / 1000, 0],
  ['v dst', (r) => r.velmora_dst_ns / 1000, 0],
  ['v turn', (r) => r.velmora_turn_ns / 1000, 0],
  ['v prom.', (r) => r.velmora_promise_ns / 1000, 0],
  ['v glibc', (r) => r.velmora_glibc_ns / 1000, 0],
  ['cv2', (r) => r.cv2_ns / 1000, 0],
  ['cv2 dst', (r) => r.cv2_dst_ns / 1000, 0],
  ['bare', (r) => r.bare_ns / 1000, 0],
  ['floor', (r) => r.floor_ns / 1000, 0],
  ['sharp', (r) => r.sharp_ns / 1000, 0],
  ['v/cv2', (r) => ratios(r).overCv2, 2],
  ['dst/dst', (r) => ratios(r).dstOverCv2Dst, 2],
  ['sharp/v', (r) => ratios(r).sharpOver, 1],
];

function cell(value, digits, width) {
  return (value === null || value === 0 || !Number.isFinite(value) ? '-' : value.toFixed(digits)).padStart(width);
}

function printTable(records, { defaultThreads, cpus, quick }) {
  console.log(`medians per call, microseconds${quick ? ' (quick run: few batches, figures are rough)' : ''}; ` +
    `threads "default" = the library's ${defaultThreads} on ${cpus} CPUs`);
  console.log(`${'operation'.padEnd(24)}${'size'.padEnd(11)}${'threads'.padEnd(9)}` +
    COLUMNS.map(([heading]) => heading.padStart(9)).join(''));
  for (const record of records.filter((r) => r.size !== null)) {
    console.log(`${record.op.padEnd(24)}${record.size.padEnd(11)}${String(record.threads).padEnd(9)}` +
      COLUMNS.map(([, value, digits]) => cell(value(record), digits, 9)).join(''));
  }
  console.log('\nthe binding\'s own cost, ns per call');
  for (const record of records.filter((r) => r.size === null)) {
    console.log(`${record.op.padEnd(30)}${String(record.threads).padEnd(9)}${cell(record.velmora_ns, 0, 8)}`);
  }
}

// The builds side by side: each one's median, and its ratio to this build's with the
// lowest and highest of the rounds' ratios; then the same of the CPU time per call.
function printBuildsTable(records, { builds, defaultThreads, rounds }) {
  const names = Object.keys(builds).filter((name) => name !== 'system');
  console.log(`\nthe builds, into a destination (codecs: new results), medians of ${rounds} rounds, microseconds; ` +
    `ratio to "system" (${builds.system}) [lowest-highest of the rounds' ratios]; threads "default" = ${defaultThreads}; ` +
    'then the CPU time per call (of all threads: with one, the call\'s own)');
  for (const name of names) console.log(`  ${name}: ${builds[name]}`);
  const ratioCell = ({ ratio, low, high }) => `${ratio.toFixed(2)} [${low.toFixed(2)}-${high.toFixed(2)}]`.padStart(22);
  console.log(`${'operation'.padEnd(24)}${'size'.padEnd(11)}${'threads'.padEnd(9)}${'system'.padStart(9)}` +
    names.map((name) => `${name.padStart(9)}${`${name}/system`.padStart(22)}`).join('') +
    `${'cpu'.padStart(9)}${names.map((name) => `${`cpu ${name}/system`.padStart(26)}`).join('')}`);
  for (const record of records) {
    const cells = names.map((name) => `${cell(record.builds[name].ns / 1000, 0, 9)}${ratioCell(record.builds[name])}`);
    const cpu = names.map((name) => ratioCell(record.builds[name].cpu).padStart(26));
    console.log(`${record.op.padEnd(24)}${record.size.padEnd(11)}${String(record.threads).padEnd(9)}${cell(record.builds.system.ns / 1000, 0, 9)}` +
      `${cells.join('')}${cell(record.builds.system.cpu.ns / 1000, 0, 9)}${cpu.join('')}`);
  }
}

module.exports = { printTable, printBuildsTable, ratios };
