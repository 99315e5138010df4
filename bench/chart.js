'use strict';
// An SVG bar chart of the benchmark's ratios: for each operation and size, Velmora's time
// over the C++ floor (left, lower is better, the line marks 1) and sharp's time over
// Velmora's (right, higher is better, log scale), one bar per thread setting.

const fs = require('node:fs');
const { ratios } = require('./table');

const ROW = 22;
const LABEL = 250;
const PANEL = 330;
const GAP = 40;
const TOP = 60;
const COLOURS = { default: '#3b6ea8', 1: '#e39b2d' };

function escape(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;');
}

function writeChart(file, records) {
  const rows = [...new Set(records.filter((r) => r.size !== null).map((r) => `${r.op} ${r.size}`))];
  const find = (row, threads) => records.find((r) => `${r.op} ${r.size}` === row && r.threads === threads);
  const height = TOP + rows.length * ROW + 50;
  const width = LABEL + 2 * PANEL + GAP + 20;
  const floorMax = 2;
  const sharpMax = 100;
  const floorX = (value) => LABEL + (Math.min(value, floorMax) / floorMax) * PANEL;
  const sharpLeft = LABEL + PANEL + GAP;
  const sharpX = (value) => sharpLeft + (Math.log10(Math.min(Math.max(value, 1), sharpMax)) / Math.log10(sharpMax)) * PANEL;
  const parts = [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" font-family="sans-serif" font-size="12">`,
    `<rect width="100%" height="100%" fill="white"/>`,
    `<text x="${LABEL}" y="20" font-weight="bold">Velmora / C++ floor (lower is better; bars end at 2)</text>`,
    `<text x="${sharpLeft}" y="20" font-weight="bold">sharp / Velmora (higher is better, log)</text>`,
    `<rect x="${LABEL}" y="30" width="10" height="10" fill="${COLOURS.default}"/><text x="${LABEL + 14}" y="39">default threads</text>`,
    `<rect x="${LABEL + 120}" y="30" width="10" height="10" fill="${COLOURS[1]}"/><text x="${LABEL + 134}" y="39">1 thread</text>`,
  ];
  rows.forEach((row, index) => {
    const y = TOP + index * ROW;
    parts.push(`<text x="${LABEL - 8}" y="${y + 14}" text-anchor="end">${escape(row)}</text>`);
    ['default', 1].forEach((threads, k) => {
      const record = find(row, threads);
      if (!record) return;
      const { overFloor, sharpOver } = ratios(record);
      const barY = y + 2 + k * 9;
      if (overFloor) parts.push(`<rect x="${LABEL}" y="${barY}" width="${(floorX(overFloor) - LABEL).toFixed(1)}" height="8" fill="${COLOURS[threads]}"><title>${overFloor.toFixed(2)}</title></rect>`);
      if (sharpOver) parts.push(`<rect x="${sharpLeft}" y="${barY}" width="${(sharpX(sharpOver) - sharpLeft).toFixed(1)}" height="8" fill="${COLOURS[threads]}"><title>${sharpOver.toFixed(1)}</title></rect>`);
    });
  });
  const axisY = TOP + rows.length * ROW + 5;
  for (const tick of [0, 0.5, 1, 1.5, 2]) {
    parts.push(`<line x1="${floorX(tick)}" y1="${TOP - 4}" x2="${floorX(tick)}" y2="${axisY}" stroke="${tick === 1 ? '#c00' : '#ddd'}"/>`);
    parts.push(`<text x="${floorX(tick)}" y="${axisY + 15}" text-anchor="middle">${tick}</text>`);
  }
  for (const tick of [1, 2, 5, 10, 20, 50, 100]) {
    parts.push(`<line x1="${sharpX(tick)}" y1="${TOP - 4}" x2="${sharpX(tick)}" y2="${axisY}" stroke="${tick === 1 ? '#c00' : '#ddd'}"/>`);
    parts.push(`<text x="${sharpX(tick)}" y="${axisY + 15}" text-anchor="middle">${tick}</text>`);
  }
  parts.push('</svg>');
  fs.writeFileSync(file, parts.join('\n') + '\n');
}

module.exports = { writeChart };
