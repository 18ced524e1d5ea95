#!/usr/bin/env node
'use strict';
// What each frame of the scene asks the web view to repaint, as WebKitGTK
// counts it: every drawing call on the scene's canvas reports the bounds of
// what it draws (transformed, widened by its shadow and a pixel of
// antialiasing; the clip is not applied), and the page's repaint of a frame
// covers those rectangles. Without compositing, WebKitGTK then paints either
// the rectangles or, when there are more than ten of them or they fill a
// quarter of their bounding box, the whole box, into a new bitmap the size of
// the box. So the box is what a frame costs the web view.
// The page runs as inside the program, a state 30 times a second, the clock
// and random numbers fixed (as bench/face/snapshot.js does); prints, per
// state, the frames' mean bounding box and the area of their rectangles, in
// canvas pixels. A tool for finding causes, not a figure of the product.
//   node bench/face/damage.js [REV]     the work tree's page, or a revision's
const chromium = require('../../tests/browser/chromium');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '../..');
const CASES = [
  { name: 'default', p: { drive: 10, tone: 0, mix: 100, out: 0, bypass: false }, level: 0.25 },
  { name: 'hottest', p: { drive: 36, tone: 100, mix: 100, out: 0, bypass: false }, level: 1 }
];
const WARM = 300, FRAMES = 300;

function stubs() {
  let s = 12345;
  Math.random = () => { s = (s * 1103515245 + 12345) % 2147483648; return s / 2147483648; };
  let clock = 0, timers = [], nextTimer = 0;
  const realNow = performance.now.bind(performance), realTimeout = window.setTimeout.bind(window);
  const realClear = window.clearTimeout.bind(window);
  performance.now = () => (window.__pumping ? clock : realNow());
  window.setTimeout = (fn, ms, ...a) => {
    if (!window.__pumping) return realTimeout(fn, ms, ...a);
    timers.push({ id: --nextTimer, at: clock + (ms || 0), fn });
    return nextTimer;
  };
  window.clearTimeout = (id) => { if (id < 0) timers = timers.filter((t) => t.id !== id); else realClear(id); };
  window.requestAnimationFrame = () => 0;
  window.__tick = (now) => {
    window.__pumping = true;
    clock = now;
    const due = timers.filter((t) => t.at <= now + 1e-6);
    timers = timers.filter((t) => t.at > now + 1e-6);
    due.forEach((t) => t.fn());
  };
  const listeners = [];
  window.__JUCE__ = { backend: { emitEvent() {}, addEventListener(id, fn) { if (id === 'tqState') listeners.push(fn); } } };
  window.__push = (d) => listeners.forEach((fn) => fn(d));

  // The rectangles WebKit is told of, for the canvas with the id "scene".
  window.__rects = [];
  const P = CanvasRenderingContext2D.prototype;
  const onScene = (g) => g.canvas && g.canvas.id === 'scene';
  const paths = new WeakMap();
  const box = () => [Infinity, Infinity, -Infinity, -Infinity];
  function addPoint(g, x, y) {
    const m = g.getTransform(), b = paths.get(g);
    const X = m.a * x + m.c * y + m.e, Y = m.b * x + m.d * y + m.f;
    b[0] = Math.min(b[0], X); b[1] = Math.min(b[1], Y); b[2] = Math.max(b[2], X); b[3] = Math.max(b[3], Y);
  }
  function report(g, r, device, widen) {
    let [x0, y0, x1, y1] = r;
    if (!device) {
      const m = g.getTransform(), xs = [], ys = [];
      for (const [x, y] of [[x0, y0], [x1, y0], [x0, y1], [x1, y1]]) { xs.push(m.a * x + m.c * y + m.e); ys.push(m.b * x + m.d * y + m.f); }
      x0 = Math.min(...xs); x1 = Math.max(...xs); y0 = Math.min(...ys); y1 = Math.max(...ys);
    }
    const w = widen || 0;
    x0 -= w; y0 -= w; x1 += w; y1 += w;
    if (g.shadowColor && !/rgba\([^)]*,\s*0\)$/.test(g.shadowColor) && g.shadowColor !== 'transparent' && (g.shadowBlur || g.shadowOffsetX || g.shadowOffsetY)) {
      const b = g.shadowBlur;
      x0 = Math.min(x0, x0 + g.shadowOffsetX - b); y0 = Math.min(y0, y0 + g.shadowOffsetY - b);
      x1 = Math.max(x1, x1 + g.shadowOffsetX + b); y1 = Math.max(y1, y1 + g.shadowOffsetY + b);
    }
    const W = g.canvas.width, H = g.canvas.height;
    x0 = Math.max(0, Math.floor(x0) - 1); y0 = Math.max(0, Math.floor(y0) - 1);
    x1 = Math.min(W, Math.ceil(x1) + 1); y1 = Math.min(H, Math.ceil(y1) + 1);
    if (x1 > x0 && y1 > y0) window.__rects.push([x0, y0, x1, y1]);
  }
  const wrap = (name, fn) => {
    const real = P[name];
    P[name] = function (...a) {
      if (onScene(this)) fn(this, a);
      return real.apply(this, a);
    };
  };
  wrap('beginPath', (g) => paths.set(g, box()));
  wrap('moveTo', (g, a) => addPoint(g, a[0], a[1]));
  wrap('lineTo', (g, a) => addPoint(g, a[0], a[1]));
  wrap('quadraticCurveTo', (g, a) => { addPoint(g, a[0], a[1]); addPoint(g, a[2], a[3]); });
  wrap('arcTo', (g, a) => { addPoint(g, a[0], a[1]); addPoint(g, a[2], a[3]); });
  wrap('rect', (g, a) => { addPoint(g, a[0], a[1]); addPoint(g, a[0] + a[2], a[1] + a[3]); });
  wrap('arc', (g, a) => { addPoint(g, a[0] - a[2], a[1] - a[2]); addPoint(g, a[0] + a[2], a[1] + a[2]); });
  wrap('fill', (g) => report(g, paths.get(g), true));
  wrap('stroke', (g) => report(g, paths.get(g), true, g.lineWidth * Math.max(Math.abs(g.getTransform().a), 1) / 2));
  wrap('fillRect', (g, a) => report(g, [a[0], a[1], a[0] + a[2], a[1] + a[3]]));
  wrap('clearRect', (g, a) => report(g, [a[0], a[1], a[0] + a[2], a[1] + a[3]]));
  wrap('drawImage', (g, a) => {
    const d = a.length >= 9 ? a.slice(5, 9) : a.length >= 5 ? a.slice(1, 5) : [a[1], a[2], a[0].width, a[0].height];
    report(g, [d[0], d[1], d[0] + d[2], d[1] + d[3]]);
  });
  wrap('fillText', (g, a) => report(g, [a[1] - 200, a[2] - 30, a[1] + 200, a[2] + 10]));
}

function area(r) { return (r[2] - r[0]) * (r[3] - r[1]); }

async function measure(ctx, page0, c) {
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 900, height: 560 });
  await page.addInitScript(stubs);
  await page.goto(page0);
  await page.waitForFunction(() => window.SatLite && window.SatLite.scene && document.fonts.status === 'loaded', null, { polling: 50 });
  const frames = await page.evaluate(([p, level, warm, n]) => {
    const wave = (amp, ph) => Array.from({ length: 256 }, (_, i) => amp * Math.sin(i / 256 * 6 * Math.PI + ph));
    const out = [];
    for (let k = 0; k < warm + n; k++) {
      const now = 1000 + k * 1000 / 30;
      window.__tick(now);
      window.__rects = [];
      window.__push({ p, x: { type: 'meter', live: true, inPk: level, outPk: level, heat: p.drive / 3, autoGain: 0.5,
        scopeIn: wave(level, k * 0.9), scopeOut: wave(Math.tanh(3 * level), k * 0.9), scopePos: (k * 160) % 256 },
      peak: level, rms: level / 2, clip: 1, bpm: 120, playing: false, ppq: 0, hasPos: false });
      if (k >= warm) out.push(window.__rects);
    }
    return out;
  }, [c.p, c.level, WARM, FRAMES]);
  await page.close();
  let drawn = 0, bounds = 0, sum = 0, whole = 0;
  for (const rs of frames) {
    if (!rs.length) continue;
    drawn++;
    const b = rs.reduce((u, r) => [Math.min(u[0], r[0]), Math.min(u[1], r[1]), Math.max(u[2], r[2]), Math.max(u[3], r[3])]);
    bounds += area(b);
    sum += rs.reduce((s, r) => s + area(r), 0);
    if (rs.length > 10 || rs.reduce((s, r) => s + area(r), 0) >= 0.25 * area(b)) whole++;
  }
  return { drawn, bounds: bounds / Math.max(1, drawn), sum: sum / Math.max(1, drawn), whole };
}

async function main() {
  let page0 = 'file://' + path.join(ROOT, 'web/saturator/index.html');
  let tmp = null;
  if (process.argv[2]) {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-damage-web-'));
    execSync(`git -C "${ROOT}" archive "${process.argv[2]}" web | tar -x -C "${tmp}"`);
    page0 = 'file://' + path.join(tmp, 'web/saturator/index.html');
  }
  const { context: ctx, close } = await chromium.launch();
  try {
    console.log(`Scene repaints as WebKit is told of them (${process.argv[2] || 'work tree'}), ${FRAMES} states after ${WARM}; canvas 860 x 300 = 258000 px`);
    for (const c of CASES) {
      const r = await measure(ctx, page0, c);
      console.log(`  ${c.name.padEnd(8)} frames drawn ${r.drawn} of ${FRAMES}   mean bounding box ${Math.round(r.bounds)} px` +
        `   mean area of the rectangles ${Math.round(r.sum)} px   painted as one box ${r.whole}`);
    }
  } finally {
    await close();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
