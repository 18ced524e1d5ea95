#!/usr/bin/env node
'use strict';
// Deterministic pictures of the face, to prove a drawing change leaves the
// picture as it was. Random numbers are seeded and animation frames are
// pumped by hand with a fixed clock, so the same code gives the same pixels.
// The page runs as inside the program (a bridge streams states 30 times a
// second and the page draws with each of them).
//   node bench/face/snapshot.js capture DIR [REV]  writes DIR/<case>.png, of the
//                                                  work tree or a git revision
//   node bench/face/snapshot.js compare REF NEW    prints per-case differences
const chromium = require('../../tests/browser/chromium');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '../..');
let PAGE = 'file://' + path.join(ROOT, 'web/saturator/index.html');

const CASES_ALL = [
  { name: 'drive10', vp: [900, 560], p: { drive: 10, tone: 0, mix: 100, out: 0, bypass: false } },
  { name: 'drive36', vp: [900, 560], p: { drive: 36, tone: 100, mix: 60, out: 0, bypass: false } },
  { name: 'drive36-big', vp: [1350, 840], p: { drive: 36, tone: -40, mix: 30, out: 3, bypass: false } },
  { name: 'bypass', vp: [900, 560], p: { drive: 20, tone: 0, mix: 100, out: 0, bypass: true } },
  // the window changes size halfway: cached layers must follow
  { name: 'resized', vp: [1100, 700], first: [900, 560], p: { drive: 24, tone: 30, mix: 80, out: 0, bypass: false } },
  // steady input: the temperature settles, so whatever is kept while it holds is used
  { name: 'steady36', vp: [900, 560], steady: true, frames: 900, p: { drive: 36, tone: 100, mix: 60, out: 0, bypass: false } },
  { name: 'steady10-big', vp: [1350, 840], steady: true, frames: 900, p: { drive: 10, tone: -20, mix: 100, out: 0, bypass: false } }
];
const FRAMES = 240;
// SNAP_STATE_EVERY=N streams only every Nth state (the clock still ticks 30
// times a second): a build that draws once per state then draws at the
// moments a build that drew with every Nth state did, so the two can be
// compared picture for picture.
const STATE_EVERY = Math.max(1, Number(process.env.SNAP_STATE_EVERY) || 1);
const CASES = process.env.SNAP_CASE ? CASES_ALL.filter((c) => c.name === process.env.SNAP_CASE) : CASES_ALL;

function stubs() {
  let s = 12345;
  Math.random = () => { s = (s * 1103515245 + 12345) % 2147483648; return s / 2147483648; };
  let queue = [], timers = [], clock = 0;
  window.requestAnimationFrame = (fn) => { queue.push(fn); return queue.length; };
  // once frames are pumped, the page's clock is the pumped one, and a timer
  // runs at the first pumped frame at or after its time, before that frame's
  // animation frame callbacks (until then the page and the harness use real ones)
  const realTimeout = window.setTimeout.bind(window), realClear = window.clearTimeout.bind(window);
  const realNow = performance.now.bind(performance);
  let nextTimer = 0;
  performance.now = () => (window.__pumping ? clock : realNow());
  window.setTimeout = (fn, ms, ...a) => {
    if (!window.__pumping) return realTimeout(fn, ms, ...a);
    timers.push({ id: --nextTimer, at: clock + (ms || 0), fn });
    return nextTimer;
  };
  window.clearTimeout = (id) => {
    if (id < 0) timers = timers.filter((t) => t.id !== id);
    else realClear(id);
  };
  window.__clock = (now) => { window.__pumping = true; clock = now; };
  window.__copies = 0;
  const blit = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function () { window.__copies++; return blit.apply(this, arguments); };
  window.__pump = (now) => {
    window.__clock(now);
    // (a millionth of a millisecond's slack: a timer set for the time of a
    // frame, as now - then, must not land just after it by a rounding)
    const due = timers.filter((t) => t.at <= now + 1e-6);
    timers = timers.filter((t) => t.at > now + 1e-6);
    due.forEach((t) => t.fn());
    queue.splice(0).forEach((fn) => fn(now));
  };
  const listeners = [];
  window.__JUCE__ = { backend: { emitEvent() {}, addEventListener(id, fn) { if (id === 'tqState') listeners.push(fn); } } };
  window.__push = (d) => listeners.forEach((fn) => fn(d));
}

async function launch() {
  const { context, close } = await chromium.launch();
  return { ctx: context, done: close };
}

async function shoot(ctx, c) {
  const page = await ctx.newPage();
  const vp = c.first || c.vp;
  await page.setViewportSize({ width: vp[0], height: vp[1] });
  page.on('pageerror', (e) => console.error(`${c.name}: page error: ${e.message}`));
  await page.addInitScript(stubs);
  await page.goto(PAGE);
  await page.waitForFunction(() => window.SatLite && window.SatLite.scene && document.fonts.status === 'loaded', null, { polling: 50 });
  const run = (from, to) => page.evaluate(([p, a, b, steady, every]) => {
    const wave = (amp, ph) => Array.from({ length: 256 }, (_, i) => Math.tanh(amp * Math.sin(i / 256 * 6 * Math.PI + ph)));
    for (let n = a; n < b; n++) {
      window.__clock(1000 + n * 1000 / 30);
      if (n % every === 0) window.__push({ p, x: { type: 'meter', live: true, inPk: steady ? 0.7 : 0.5 + 0.5 * Math.abs(Math.sin(n / 7)), outPk: 0.8,
        heat: 3 + p.drive / 4, autoGain: 0.4, scopeIn: wave(1, n * 0.3), scopeOut: wave(1 + p.drive / 9, n * 0.3),
        scopePos: (n * 37) % 256 }, peak: 0, rms: 0, clip: 1, bpm: 120, playing: false, ppq: 0, hasPos: false });
      window.__pump(1000 + n * 1000 / 30);
    }
  }, [c.p, from, to, !!c.steady, STATE_EVERY]);
  if (c.first) {
    await run(0, FRAMES / 2);
    await page.evaluate(() => { window.__pumping = false; window.__resized = false; window.addEventListener('resize', () => { window.__resized = true; }); });
    await page.setViewportSize({ width: c.vp[0], height: c.vp[1] });
    await page.waitForFunction(() => window.__resized, null, { polling: 50 });
    await page.waitForTimeout(300); // the page's own handling of the new size settles
    await run(FRAMES / 2, FRAMES);
  } else {
    await run(0, c.frames || FRAMES);
  }
  const copies = await page.evaluate(() => window.__copies);
  const png = await page.screenshot({ animations: 'disabled', caret: 'hide' });
  // the scene's own pixels, apart from the page's (whose header menu can
  // render a little differently from run to run)
  const scene = Buffer.from((await page.evaluate(() => document.getElementById('scene').toDataURL('image/png'))).split(',')[1], 'base64');
  await page.close();
  return { png, scene, copies };
}

async function compare(ctx, a, b) {
  const page = await ctx.newPage();
  const r = await page.evaluate(async ([x, y]) => {
    const load = async (b64) => {
      const im = new Image();
      im.src = 'data:image/png;base64,' + b64;
      await im.decode();
      const c = document.createElement('canvas');
      c.width = im.width; c.height = im.height;
      const g = c.getContext('2d');
      g.drawImage(im, 0, 0);
      return g.getImageData(0, 0, im.width, im.height);
    };
    const A = await load(x), B = await load(y);
    if (A.width !== B.width || A.height !== B.height) return { size: true };
    let max = 0, count = 0, sum = 0;
    const box = [Infinity, Infinity, -1, -1];
    for (let i = 0; i < A.data.length; i += 4) {
      let m = 0;
      for (let k = 0; k < 4; k++) m = Math.max(m, Math.abs(A.data[i + k] - B.data[i + k]));
      for (let k = 0; k < 3; k++) sum += Math.abs(A.data[i + k] - B.data[i + k]);
      if (!m) continue;
      count++;
      if (m > max) max = m;
      const x = (i / 4) % A.width, y = Math.floor(i / 4 / A.width);
      box[0] = Math.min(box[0], x); box[1] = Math.min(box[1], y); box[2] = Math.max(box[2], x); box[3] = Math.max(box[3], y);
    }
    return { max, count, px: A.width * A.height, box, mean: sum / (3 * A.width * A.height) / 255 };
  }, [a.toString('base64'), b.toString('base64')]);
  await page.close();
  return r;
}

async function main() {
  const [mode, d1, d2] = process.argv.slice(2);
  const { ctx, done } = await launch();
  try {
    if (mode === 'capture' && d1) {
      fs.mkdirSync(d1, { recursive: true });
      if (d2) {
        const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-snap-web-'));
        require('node:child_process').execSync(`git -C "${ROOT}" archive "${d2}" web | tar -x -C "${tmp}"`);
        PAGE = 'file://' + path.join(tmp, 'web/saturator/index.html');
      }
      for (const c of CASES) {
        const r = await shoot(ctx, c);
        fs.writeFileSync(path.join(d1, c.name + '.png'), r.png);
        fs.writeFileSync(path.join(d1, c.name + '-scene.png'), r.scene);
        console.log(`${c.name}: ${r.copies} image copies drawn`);
      }
      console.log('captured ' + CASES.length + ' pictures in ' + d1);
    } else if (mode === 'compare' && d1 && d2) {
      for (const c of CASES.flatMap((x) => [x.name, x.name + '-scene'])) {
        const r = await compare(ctx, fs.readFileSync(path.join(d1, c + '.png')), fs.readFileSync(path.join(d2, c + '.png')));
        console.log(r.size ? `${c}: sizes differ` :
          `${c}: mean channel difference ${(100 * r.mean).toFixed(3)} % of full scale, max ${r.max}, ` +
          `differing pixels ${r.count} of ${r.px}` +
          (r.count ? `, within x ${r.box[0]}-${r.box[2]}, y ${r.box[1]}-${r.box[3]}` : ''));
      }
    } else {
      console.error('usage: snapshot.js capture DIR | compare REF NEW');
      process.exitCode = 2;
    }
  } finally {
    await done();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
