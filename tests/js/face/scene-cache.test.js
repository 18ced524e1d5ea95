'use strict';
// The scene keeps gradients between frames: they must follow the size and the
// temperature, and a steady picture must not make them again every frame.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createWindow } = require('./fake-dom');

function satLite() {
  const w = createWindow();
  w.load('web/saturator/sat-lite.js');
  return w.win.SatLite;
}

// A 2D context that records the gradients made and the rectangles filled.
function recordingCanvas(w, h) {
  const made = [], rects = [];
  const grad = (kind) => (...args) => {
    const g = { kind, args, stops: [], addColorStop(o, c) { this.stops.push([o, c]); } };
    made.push(g);
    return g;
  };
  const ctx = new Proxy({}, {
    get(t, k) {
      if (k in t) return t[k];
      if (k === 'createLinearGradient') return grad('linear');
      if (k === 'createRadialGradient') return grad('radial');
      if (k === 'fillRect') return (x, y, rw, rh) => rects.push({ x, y, w: rw, h: rh, style: t.fillStyle });
      if (k === 'drawImage') return (img, ...a) => rects.push({ img, a });
      return () => {};
    },
    set(t, k, v) { t[k] = v; return true; }
  });
  return { clientWidth: w, clientHeight: h, width: 0, height: 0, getContext: () => ctx, made, rects };
}

function live(S, o) {
  const L = S.makeLive();
  L.take(Object.assign({ type: 'meter', live: true, heat: 6, autoGain: 0.5, inPk: 1 }, o));
  L.settle(0);
  return L.cur;
}

const floorOf = (c, H) => c.made.find((g) => g.kind === 'linear' && g.stops.length === 2 &&
  g.stops[0][1] === '#170a07' && g.args[1] === 0.64 * H && g.args[3] === H);

test('cached gradients follow the size', () => {
  const S = satLite();
  const c = recordingCanvas(860, 302);
  const sc = S.makeScene(c, () => '1');
  sc.size();
  const inp = { v: { drive: 20, tone: 0, mix: 100, bypass: 0 }, live: true, lv: live(S) };
  sc.draw(1 / 60, inp);
  assert.ok(floorOf(c, 302), 'floor gradient for 302 px');
  c.clientWidth = 1100;
  c.clientHeight = 420;
  sc.size();
  c.made.length = 0;
  c.rects.length = 0;
  sc.draw(1 / 60, inp);
  assert.ok(floorOf(c, 420), 'floor gradient made again for 420 px');
  const side = c.made.find((g) => g.kind === 'linear' && g.stops.length === 4);
  assert.deepEqual(side.args, [0, 0, 1100, 0], 'side shade spans the new width');
  // the side shade covers both edges of the new width, each its full height
  const shade = c.rects.filter((r) => r.style === side);
  assert.equal(shade.length, 2);
  assert.ok(shade[0].x === 0 && shade[0].w >= 0.05 * 1100 && shade[0].h === 420);
  assert.ok(shade[1].x + shade[1].w === 1100 && shade[1].w >= 0.05 * 1100);
  // the floor glow's square holds its whole 260 px radius, inside the picture
  const pool = c.made.find((g) => g.kind === 'radial' && g.args[5] === 260);
  const r = c.rects.find((x) => x.style === pool);
  assert.ok(r.x <= 550 - 260 && r.x + r.w >= 550 + 260 && r.y <= 0.64 * 420 - 40 + 1e-9 && r.y + r.h === 420, JSON.stringify(r));
});

test('temperature gradients: made again when it moves, kept while it holds', () => {
  const S = satLite();
  const c = recordingCanvas(860, 302);
  const sc = S.makeScene(c, () => '1');
  sc.size();
  const melt = () => c.made.filter((g) => g.kind === 'linear' && g.stops.length === 3 && g.stops[1][0] === 0.35).pop();
  const run = (v, frames) => { for (let i = 0; i < frames; i++) sc.draw(1 / 60, { v, live: false, lv: live(S) }); };
  run({ drive: 36, tone: 100, mix: 100, bypass: 1 }, 1);
  const cold = melt();
  assert.equal(cold.stops[0][1], S.heat(sc.state.TT, 1));
  run({ drive: 36, tone: 100, mix: 100, bypass: 0 }, 30);
  assert.notEqual(melt(), cold);
  assert.equal(melt().stops[0][1], S.heat(sc.state.TT, 1), 'the molten body follows the temperature');
  // settle fully, then a steady frame makes gradients only for smoke and embers
  run({ drive: 36, tone: 100, mix: 100, bypass: 0 }, 60 * 40);
  const TT = sc.state.TT;
  c.made.length = 0;
  run({ drive: 36, tone: 100, mix: 100, bypass: 0 }, 1);
  assert.equal(sc.state.TT, TT, 'settled');
  const radii = c.made.map((g) => g.kind === 'radial' ? g.args[5] : 'linear');
  assert.ok(c.made.length > 0);
  assert.ok(radii.every((r) => r !== 'linear' && r !== 260 && r !== 150 && r !== 120), JSON.stringify(radii));
  assert.ok(c.made.length <= sc.state.puffs.length + sc.state.embers.length);
});

test('the backdrop is copied only while the temperature holds, and follows the size', () => {
  const S = satLite();
  const kept = [];
  const c = recordingCanvas(860, 302);
  c.ownerDocument = { createElement: () => { const k = recordingCanvas(0, 0); kept.push(k); return k; } };
  const sc = S.makeScene(c, () => '1.5');
  sc.size();
  const isSky = (r) => r.style && r.style.stops && r.style.stops[0][1] === '#080404';
  const frame = (drive) => {
    c.rects.length = 0;
    sc.draw(1 / 60, { v: { drive, tone: 0, mix: 100, bypass: 0 }, live: false, lv: live(S) });
    return { sky: c.rects.some(isSky), copy: c.rects.find((r) => r.img) };
  };
  let f = frame(20);
  assert.ok(f.sky && !f.copy, 'first frame drawn');
  for (let i = 0; i < 60 * 40; i++) f = frame(20);
  assert.ok(!f.sky && f.copy, 'settled: copied');
  assert.equal(kept.length, 1);
  assert.ok(kept[0].rects.some(isSky), 'the kept picture holds the sky');
  assert.deepEqual([kept[0].width, kept[0].height], [1290, 453]);
  // copied at device pixels, down to the horizon only
  assert.deepEqual(f.copy.a, [0, 0, 1290, Math.ceil(0.64 * 302 * 1.5), 0, 0, 1290, Math.ceil(0.64 * 302 * 1.5)]);
  f = frame(30);
  assert.ok(f.sky && !f.copy, 'a moving temperature is drawn');
  for (let i = 0; i < 60 * 40; i++) f = frame(30);
  assert.ok(f.copy && kept[0].rects.filter(isSky).length === 2, 'kept again for the new temperature');
  c.clientWidth = 1000;
  c.clientHeight = 400;
  sc.size();
  f = frame(30);
  assert.ok(f.sky && !f.copy, 'after a resize the old picture is not used');
  for (let i = 0; i < 3; i++) f = frame(30);
  assert.equal(kept.length, 2);
  assert.deepEqual([kept[1].width, kept[1].height], [1500, 600]);
  assert.equal(f.copy.img, kept[1]);
});
