'use strict';
// Opens the face from disk in Debian's headless Chromium, with a fresh
// profile per test, and collects what went wrong on the page.
const { chromium } = require('playwright-core');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '../../..');
const PAGE = 'file://' + path.join(ROOT, 'web/saturator/index.html');
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Records every text drawn on a canvas, so tests can read the picture's words.
function recordCanvasText() {
  const real = CanvasRenderingContext2D.prototype.fillText;
  window.__drawn = [];
  CanvasRenderingContext2D.prototype.fillText = function (s) {
    window.__drawn.push(String(s));
    if (window.__drawn.length > 400) window.__drawn.splice(0, 200);
    return real.apply(this, arguments);
  };
}

// A stand-in for the web view's native bridge: records what the page emits
// and lets the test stream state events to it.
function fakeBridge() {
  window.__sent = [];
  const listeners = [];
  window.__JUCE__ = {
    backend: {
      emitEvent(id, m) { window.__sent.push([id, JSON.parse(JSON.stringify(m))]); },
      addEventListener(id, fn) { if (id === 'tqState') listeners.push(fn); }
    }
  };
  window.__push = (d) => listeners.forEach((fn) => fn(d));
}

async function open(opts) {
  opts = opts || {};
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-face-'));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ARGS,
    viewport: opts.viewport || { width: 900, height: 560 }
  });
  const page = context.pages()[0] || await context.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('requestfailed', (r) => problems.push('request failed: ' + r.url() + ' ' + (r.failure() || {}).errorText));
  await page.addInitScript(recordCanvasText);
  if (opts.bridge) await page.addInitScript(fakeBridge);
  await page.goto(PAGE + (opts.query || ''));
  await page.waitForFunction(() => document.fonts.status === 'loaded' && window.__drawn.length > 0);
  return {
    page,
    problems,
    knob: (i) => page.locator('.liteKnob').nth(i),
    texts: () => page.$$eval('.liteKnob b', (els) => els.map((e) => e.textContent)),
    drawn: () => page.evaluate(() => window.__drawn.slice(-5)),
    close: async () => {
      await context.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  };
}

// Drags from the centre of an element straight up by dy screen pixels.
async function dragUp(page, loc, dy, opts) {
  const b = await loc.boundingBox();
  const x = b.x + b.width / 2, y = b.y + b.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - dy, { steps: 12 });
  if (!(opts && opts.hold)) await page.mouse.up();
}

module.exports = { open, dragUp, ROOT, PAGE };
