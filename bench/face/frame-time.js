#!/usr/bin/env node
'use strict';
// Time of one animation frame of the Ruvivived scene in headless Chromium at
// its hottest: drive 36, loud live data streamed as the plugin would, and
// the ember cap of 140 reached. Prints the figures; usage:
//   node bench/face/frame-time.js [frames]
const path = require('node:path');
const chromium = require('../../tests/browser/chromium');

const FRAMES = Number(process.argv[2]) || 300;
const PAGE = 'file://' + path.resolve(__dirname, '../../web/saturator/index.html');

async function main() {
  const { context: ctx, close } = await chromium.launch();
  try {
    const page = ctx.pages()[0] || await ctx.newPage();
    await page.addInitScript(chromium.fakeBridge);
    await page.goto(PAGE);
    await page.waitForFunction(() => window.SatLite && window.SatLite.scene && document.fonts.status === 'loaded');
    const r = await page.evaluate(async (frames) => {
      const S = window.SatLite;
      const wave = (a, ph) => Array.from({ length: 256 }, (_, i) => Math.tanh(a * Math.sin(i / 256 * 6 * Math.PI + ph)));
      let n = 0;
      const hot = () => ({
        p: { drive: 36, tone: 100, mix: 60, out: 0, bypass: false },
        x: { type: 'meter', live: true, inPk: 1, outPk: 0.9, heat: 12, autoGain: 0.3,
          scopeIn: wave(1, n * 0.3), scopeOut: wave(4, n * 0.3), scopePos: (n++ * 37) % 256 }
      });
      // the stream runs at the editor's 33 ms all through the measurement
      const timer = setInterval(() => window.__push(hot()), 33);
      window.__push(hot());
      const inputs = () => ({ v: S.face.v, live: true, lv: S.live.cur });
      // bring the picture to its hottest, embers at the cap
      for (let i = 0; i < 400 && S.scene.state.embers.length < 140; i++) {
        S.live.settle(performance.now());
        S.scene.draw(0.1, inputs());
        await new Promise((res) => setTimeout(res, 0));
      }
      const canvas = document.getElementById('scene');
      const c2 = canvas.getContext('2d');
      const draw = [], flushed = [], embers = [];
      for (let i = 0; i < frames; i++) {
        S.live.settle(performance.now());
        let t0 = performance.now();
        S.scene.draw(1 / 60, inputs());
        draw.push(performance.now() - t0);
        embers.push(S.scene.state.embers.length);
        t0 = performance.now();
        c2.getImageData(0, 0, 1, 1); // forces the queued drawing to be rasterised
        flushed.push(draw[i] + performance.now() - t0);
        if (i % 10 === 0) await new Promise((res) => setTimeout(res, 0));
      }
      // and the page's own loop, as it runs: intervals between animation frames
      const gaps = [];
      await new Promise((res) => {
        let last = 0;
        const tick = (t) => {
          if (last) gaps.push(t - last);
          last = t;
          if (gaps.length < 120) requestAnimationFrame(tick); else res();
        };
        requestAnimationFrame(tick);
      });
      clearInterval(timer);
      return { draw, flushed, embers, gaps, puffs: S.scene.state.puffs.length, T: S.scene.state.TT,
        px: [canvas.width, canvas.height] };
    }, FRAMES);
    const stat = (a) => {
      const s = a.slice().sort((x, y) => x - y);
      const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
      return `mean ${(a.reduce((x, y) => x + y, 0) / a.length).toFixed(2)} ms, median ${q(0.5).toFixed(2)} ms, p95 ${q(0.95).toFixed(2)} ms`;
    };
    console.log(`Ruvivived frame at the hottest state (${FRAMES} frames, canvas ${r.px[0]} x ${r.px[1]} px, ` +
      `temperature ${r.T.toFixed(3)}, embers ${Math.min(...r.embers)}-${Math.max(...r.embers)}, puffs ${r.puffs})`);
    console.log(`  scene script (draw calls only): ${stat(r.draw)}`);
    console.log(`  scene drawn and rasterised:     ${stat(r.flushed)}`);
    console.log(`  page loop, frame interval:      ${stat(r.gaps)} (${(1000 / (r.gaps.reduce((x, y) => x + y, 0) / r.gaps.length)).toFixed(1)} fps)`);
  } finally {
    await close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
