'use strict';
// The benchmark's console table: medians in microseconds and the three ratios.

function ratio(numerator, denominator) {
  return numerator && denominator ? numerator / denominator : null;
}

function ratios(record) {
  return {
    overBare: ratio(record.velmora_ns, record.bare_ns),
    overFloor: ratio(record.velmora_ns, record.floor_ns),
    sharpOver: ratio(record.sharp_ns, record.velmora_ns),
  };
}

function cell(value, digits, width) {
  return (value === null ? '-' : value.toFixed(digits)).padStart(width);
}

function printTable(records, { defaultThreads, cpus, quick }) {
  console.log(`medians per call${quick ? ' (quick run: few batches, figures are rough)' : ''}; ` +
    `threads "default" = the library's ${defaultThreads} on ${cpus} CPUs`);
  console.log(`${'operation'.padEnd(24)}${'size'.padEnd(11)}${'threads'.padEnd(9)}` +
    `${'velmora us'.padStart(11)}${'bare us'.padStart(10)}${'floor us'.padStart(10)}${'sharp us'.padStart(10)}` +
    `${'v/bare'.padStart(8)}${'v/floor'.padStart(8)}${'sharp/v'.padStart(9)}`);
  for (const record of records.filter((r) => r.size !== null)) {
    const { overBare, overFloor, sharpOver } = ratios(record);
    const us = (ns) => cell(ns === null ? null : ns / 1000, 0, 10);
    console.log(`${record.op.padEnd(24)}${record.size.padEnd(11)}${String(record.threads).padEnd(9)}` +
      `${us(record.velmora_ns).padStart(11)}${us(record.bare_ns)}${us(record.floor_ns)}${us(record.sharp_ns)}` +
      `${cell(overBare, 2, 8)}${cell(overFloor, 2, 8)}${cell(sharpOver, 1, 9)}`);
  }
  console.log('\nthe binding\'s own cost, ns per call');
  for (const record of records.filter((r) => r.size === null)) {
    console.log(`${record.op.padEnd(30)}${String(record.threads).padEnd(9)}${cell(record.velmora_ns, 0, 8)}`);
  }
}

module.exports = { printTable, ratios };
