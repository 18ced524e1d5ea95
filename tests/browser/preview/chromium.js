'use strict';
// Debian's headless Chromium with audio allowed to start without a gesture,
// a fresh profile per page, and a record of what went wrong on the page.
const { launch, fakeBridge } = require('../chromium');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '../../..');
const FACE = 'file://' + path.join(ROOT, 'web/saturator/index.html');
const FIXTURE = 'file://' + path.join(__dirname, 'fixture.html');

async function open(url, opts) {
  opts = opts || {};
  const { context, close } = await launch({ viewport: { width: 1000, height: 700 } });
  const page = context.pages()[0] || await context.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  if (opts.bridge) await page.addInitScript(fakeBridge);
  if (opts.init) await page.addInitScript(opts.init);
  await page.goto(url + (opts.query || ''));
  return {
    page, problems,
    close,
  };
}

/** A short stereo 16-bit WAV of a 300 Hz tone, written to a temp file. */
function wavFile(rate, seconds) {
  const n = Math.round(rate * seconds), data = n * 4;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0); b.writeUInt32LE(36 + data, 4); b.write('WAVE', 8);
  b.write('fmt ', 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(2, 22);
  b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * 4, 28); b.writeUInt16LE(4, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36); b.writeUInt32LE(data, 40);
  for (let i = 0; i < n; i++) {
    const v = Math.round(12000 * Math.sin(2 * Math.PI * 300 * i / rate));
    b.writeInt16LE(v, 44 + 4 * i); b.writeInt16LE(v, 46 + 4 * i);
  }
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tq-wav-')), 'tone300.wav');
  fs.writeFileSync(file, b);
  return file;
}

module.exports = { open, wavFile, FACE, FIXTURE, ROOT };
