'use strict';
// Debian's headless Chromium through playwright-core (never a browser of its
// own download), each launch with a fresh profile that goes with it. Shared
// by the browser suites and the face's bench scripts.
const { chromium } = require('playwright-core');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // the preview's audio starts without a click
  '--autoplay-policy=no-user-gesture-required'];

// Returns { context, close() }; close() also removes the profile.
async function launch(opts) {
  opts = opts || {};
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-chromium-'));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium', headless: true, args: ARGS,
    viewport: opts.viewport || { width: 900, height: 560 }
  });
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  };
}

// A stand-in for the web view's native bridge, injected before a page loads:
// records what the page emits (window.__sent) and lets the caller stream
// state events to it (window.__push).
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

module.exports = { launch, fakeBridge };
