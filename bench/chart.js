'use strict';
// An SVG bar chart of the benchmark's main ratios: for each operation and size, Velmora's
// time over cv2's, with new results (left) and with destinations on both sides (right);
// lower is better and the red line marks 1. One bar per thread setting.

const fs = require('node:fs');
const { ratios } = require('./table');

const ROW = 22;
const LABEL = 250;
const PANEL = 330;
const GAP = 40;
const TOP = 60;
const MAX = 3;
const COLOURS = { default: '#3b6ea8', 1: '#e39b2d' };

function escapeXml(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;');
}

function writeChart(file, records) {
  const rows = [...new Set(records.filter((r) => r.size !== null).map((r) => `${r.op} ${r.size}`))];
  const find = (row, threads) => records.find((r) => `${r.op} ${r.size}` === row && r.threads === threads);
  const height = TOP + rows.length * ROW + 50;
  const width = LABEL + 2 * PANEL + GAP + 20;
  const panels = [
    { left: LABEL, title: 'Velmora / cv2, new results (lower is better; bars end at 3)', ratio: (r) => ratios(r).overCv2 },
    { left: LABEL + PANEL + GAP, title: 'Velmora / cv2, into a destination', ratio: (r) => ratios(r).dstOverCv2Dst },
  ];
  const x = (panel, value) => panel.left + (Math.min(value, MAX) / MAX) * PANEL;
  const parts = [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" font-family="sans-serif" font-size="12">`,
    `<rect width="100%" height="100%" fill="white"/>`,
    ...panels.map((panel) => `<text x="${panel.left}" y="20" font-weight="bold">${escapeXml(panel.title)}</text>`),
    `<rect x="${LABEL}" y="30" width="10" height="10" fill="${COLOURS.default}"/><text x="${LABEL + 14}" y="39">default threads</text>`,
    `<rect x="${LABEL + 120}" y="30" width="10" height="10" fill="${COLOURS[1]}"/><text x="${LABEL + 134}" y="39">1 thread</text>`,
  ];
  rows.forEach((row, index) => {
    const y = TOP + index * ROW;
    parts.push(`<text x="${LABEL - 8}" y="${y + 14}" text-anchor="end">${escapeXml(row)}</text>`);
    ['default', 1].forEach((threads, k) => {
      const record = find(row, threads);
      if (!record) return;
      for (const panel of panels) {
        const value = panel.ratio(record);
        if (!value) continue;
        const barWidth = (x(panel, value) - panel.left).toFixed(1);
        parts.push(`<rect x="${panel.left}" y="${y + 2 + k * 9}" width="${barWidth}" height="8" fill="${COLOURS[threads]}"><title>${value.toFixed(2)}</title></rect>`);
      }
    });
  });
  const axisY = TOP + rows.length * ROW + 5;
  for (const panel of panels) {
    for (const tick of [0, 0.5, 1, 1.5, 2, 2.5, 3]) {
      parts.push(`<line x1="${x(panel, tick)}" y1="${TOP - 4}" x2="${x(panel, tick)}" y2="${axisY}" stroke="${tick === 1 ? '#c00' : '#ddd'}"/>`);
      parts.push(`<text x="${x(panel, tick)}" y="${axisY + 15}" text-anchor="middle">${tick}</text>`);
    }
  }
  parts.push('</svg>');
  fs.writeFileSync(file, `${parts.join('\n')}\n`);
}

module.exports = { writeChart };
