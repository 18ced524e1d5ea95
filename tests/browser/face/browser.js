'use strict';
// Opens the face from disk in Debian's headless Chromium, with a fresh
// profile per test, and collects what went wrong on the page.
const path = require('node:path');
const { launch, fakeBridge } = require('../chromium');

const ROOT = path.resolve(__dirname, '../../..');
const PAGE = 'file://' + path.join(ROOT, 'web/saturator/index.html');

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

async function open(opts) {
  opts = opts || {};
  const { context, close } = await launch({ viewport: opts.viewport });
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
    close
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
