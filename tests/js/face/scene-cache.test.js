'use strict';
// The scene keeps layers, gradients and sprites between frames: they must
// follow the size and the temperature; a steady picture must not make them
// again, and must repaint only the rectangles where something moved.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createWindow } = require('./fake-dom');

function satLite() {
  const w = createWindow({ seed: 20261217 });
  w.loadFace();
  return Object.assign({}, w.win.SatLive, w.win.SatScene, w.win.SatLite);
}

// A canvas whose 2D context records the gradients made, the rectangles
// filled, the images drawn and the clip rectangles; the canvases the scene
// makes for itself are recording ones too, kept in `made`.
function recordingCanvas(w, h, all) {
  all = all || [];
  const made = [], rects = [], images = [], clips = [], strokes = [], fills = [];
  let path = [];
  const grad = (kind) => (...args) => {
    const g = { kind, args, stops: [], addColorStop(o, c) { this.stops.push([o, c]); } };
    made.push(g);
    return g;
  };
  const ctx = new Proxy({}, {
    get(t, k) {
      if (k in t) return t[k];
      if (k === 'createLinearGradient') return grad('linear');
      if (k === 'getImageData') return (x, y, iw, ih) => ({ data: new Uint8ClampedArray(iw * ih * 4), width: iw, height: ih });
      if (k === 'createRadialGradient') return grad('radial');
      if (k === 'fillRect') return (x, y, rw, rh) => rects.push({ x, y, w: rw, h: rh, style: t.fillStyle });
      if (k === 'drawImage') return (img, ...a) => images.push({ img, a, alpha: t.globalAlpha });
      if (k === 'beginPath') return () => { path = []; };
      if (k === 'rect') return (...a) => path.push(a);
      if (k === 'clip') return () => clips.push(path.slice());
      if (k === 'stroke') return () => strokes.push(t.lineWidth);
      if (k === 'fill') return () => fills.push(t.fillStyle);
      return () => {};
    },
    set(t, k, v) { t[k] = v; return true; }
  });
  const c = { clientWidth: w, clientHeight: h, width: 0, height: 0, style: {}, getContext: () => ctx,
    made, rects, images, clips, strokes, fills,
    ownerDocument: { createElement: () => { const k = recordingCanvas(0, 0, all); all.push(k); return k; } },
    kept: all };
  return c;
}

function live(S, o) {
  const L = S.makeLive();
  L.take(Object.assign({ type: 'meter', live: true, heat: 6, autoGain: 0.5, inPk: 1 }, o));
  L.settle(0);
  return L.cur;
}

// An ember's sprite: a canvas of its own holding one soft spot.
const isEmberSprite = (k) => k.made.length > 0 && k.made.every((g) => g.kind === 'radial' && g.stops.length === 3);

const clear = (c) => {
  c.made.length = 0; c.rects.length = 0; c.images.length = 0; c.clips.length = 0; c.strokes.length = 0;
  c.fills.length = 0;
};
const floorOf = (k, H) => k.made.find((g) => g.kind === 'linear' && g.stops.length === 2 &&
  g.stops[0][1] === '#170a07' && g.args[1] === 0.64 * H && g.args[3] === H);
// the rectangles repainted (the metal's own clip to the crucible has no rectangle)
const repaints = (c) => c.clips.filter((p) => p.length);
const isSky = (r) => r.style && r.style.stops && r.style.stops[0][1] === '#080404';

test('kept layers follow the size', () => {
  const S = satLite();
  const c = recordingCanvas(860, 302);
  const sc = S.makeScene(c, () => '1');
  sc.size();
  const inp = { v: { drive: 20, tone: 0, mix: 100, bypass: 0 }, live: true, lv: live(S) };
  sc.draw(1 / 60, inp);
  assert.ok(c.kept.some((k) => floorOf(k, 302)), 'floor gradient for 302 px');
  const before = c.kept.length;
  c.clientWidth = 1100;
  c.clientHeight = 420;
  sc.size();
  sc.draw(1 / 60, inp);
  const fresh = c.kept.slice(before);
  const land = fresh.find((k) => k.rects.some(isSky));
  assert.ok(land && floorOf(land, 420), 'the land is drawn again for 420 px');
  assert.deepEqual([land.width, land.height], [1100, 420]);
  // the side shade covers both edges of the new width, each its full height
  const frame = fresh.find((k) => k.rects.some((r) => r.style && r.style.stops && r.style.stops.length === 4));
  const side = frame.rects.filter((r) => r.style.stops && r.style.stops.length === 4);
  assert.equal(side.length, 2);
  assert.deepEqual(side[0].style.args, [0, 0, 1100, 0], 'side shade spans the new width');
  assert.ok(side[0].x === 0 && side[0].w >= 0.05 * 1100 && side[0].h === 420);
  assert.ok(side[1].x + side[1].w === 1100 && side[1].w >= 0.05 * 1100);
  // the floor glow's square holds its whole 260 px radius, inside the picture
  const pool = land.made.find((g) => g.kind === 'radial' && g.args[5] === 260);
  const r = land.rects.find((x) => x.style === pool);
  assert.ok(r.x <= 550 - 260 && r.x + r.w >= 550 + 260 && r.y <= 0.64 * 420 - 40 + 1e-9 && r.y + r.h === 420, JSON.stringify(r));
  // and the whole new picture is painted from them
  assert.deepEqual(repaints(c).at(-1), [[0, 0, 1100, 420]]);
});

// On a plain display at the face's own size the picture is copied to the page
// as it is (cheaper for the web view to repaint); any scaling keeps it smooth
// (a high-density display with the face scaled down to fit drew jagged text).
test('the picture is shown unresampled only when nothing scales it', () => {
  const w = createWindow();
  w.loadFace();
  const cases = [[1, '1', 'pixelated', 860], [2, '0.5', '', 860], [2, '1.25', '', 2150], [2, '1.5', '', 2150],
    [1.5, '1', '', 1290], [1, '1.5', '', 1290]];
  for (const [dpr, zoom, rendering, width] of cases) {
    w.win.devicePixelRatio = dpr;
    const c = recordingCanvas(860, 302);
    w.win.SatScene.makeScene(c, () => zoom).size();
    assert.equal(c.style.imageRendering, rendering, `${dpr} x ${zoom}`);
    assert.equal(c.width, width, `${dpr} x ${zoom}`);
  }
});

test('temperature layers: drawn again when it moves a step, kept while it holds', () => {
  const S = satLite();
  const c = recordingCanvas(860, 302);
  const sc = S.makeScene(c, () => '1');
  sc.size();
  const melt = () => c.made.filter((g) => g.kind === 'linear' && g.stops.length === 3 && g.stops[1][0] === 0.35).pop();
  const run = (v, frames) => { for (let i = 0; i < frames; i++) sc.draw(1 / 60, { v, live: false, lv: live(S) }); };
  run({ drive: 36, tone: 100, mix: 100, bypass: 1 }, 1);
  const cold = melt();
  const step = (TT) => Math.round(TT * 256) / 256;
  assert.equal(cold.stops[0][1], S.heat(step(sc.state.TT), 1));
  run({ drive: 36, tone: 100, mix: 100, bypass: 0 }, 30);
  assert.notEqual(melt(), cold);
  assert.equal(melt().stops[0][1], S.heat(step(sc.state.TT), 1), 'the molten body follows the temperature');
  // within one step of 1/256 the colours differ by less than one level
  const a = S.heat(0.5, 1).match(/\d+/g).map(Number), b = S.heat(0.5 + 1 / 512, 1).match(/\d+/g).map(Number);
  assert.ok(a.every((x, i) => Math.abs(x - b[i]) <= 1), `${a} ${b}`);
  // settle fully: a steady frame makes no gradient at all, in the picture or its layers
  run({ drive: 36, tone: 100, mix: 100, bypass: 0 }, 60 * 40);
  c.kept.forEach(clear);
  clear(c);
  run({ drive: 36, tone: 100, mix: 100, bypass: 0 }, 1);
  assert.equal(c.made.length + c.kept.reduce((n, k) => n + k.made.length, 0), 0);
  assert.ok(c.kept.every((k) => k.rects.length === 0), 'no layer is drawn again');
});

test('a steady frame repaints only where something moved, from the kept layers', () => {
  const S = satLite();
  const c = recordingCanvas(860, 302);
  const sc = S.makeScene(c, () => '1.5');
  sc.size();
  const hot = { v: { drive: 36, tone: 100, mix: 60, bypass: 0 }, live: true, lv: live(S, { heat: 12 }) };
  for (let i = 0; i < 60 * 40; i++) sc.draw(1 / 60, hot);
  assert.ok(sc.state.embers.length > 50 && sc.state.puffs.length > 10);
  // a second at the program's 30 frames: the cracks (the thin strokes) are
  // sampled 5 times and the smoke (the puff sprites) 10 times, never in one frame
  let crackFrames = 0, smokeFrames = 0;
  const puffAlphas = [];
  // the molten body (a fill with its own gradient) is the costliest part:
  // embers over its band are repainted with the band, not over it again
  // (the cracks' boxes reach under the crucible's corners, below the band)
  const isMelt = (f) => f && f.kind === 'linear' && f.stops.length === 3;
  for (let i = 0; i < 30; i++) {
    clear(c);
    c.kept.forEach((k) => { k.strokes.length = 0; });
    sc.draw(1 / 30, hot);
    // the cracks are stroked into a layer of their own and copied from it: a
    // stroke on the picture would make the web view repaint its whole length
    assert.ok(c.strokes.every((w) => w >= 2), `frame ${i} strokes a crack onto the picture`);
    const cracks = c.kept.some((k) => k.strokes.some((w) => w < 2)), smoke = c.images.some((x) => x.a.length === 4);
    const melts = c.fills.filter(isMelt).length;
    assert.ok(cracks ? melts <= 3 : melts === 1, `frame ${i} fills the metal ${melts} times`);
    assert.ok(!(cracks && smoke), `frame ${i} repaints the cracks and the smoke`);
    c.images.forEach((x) => { if (x.a.length === 4) puffAlphas.push(x.alpha); });
    crackFrames += cracks;
    smokeFrames += smoke;
  }
  assert.ok(crackFrames >= 4 && crackFrames <= 6 && smokeFrames >= 8 && smokeFrames <= 10, String([crackFrames, smokeFrames]));
  // two more frames
  clear(c);
  sc.draw(1 / 30, hot);
  const first = repaints(c).length;
  // the embers shown in each frame (some are born or fade between the two)
  const shownIn = () => sc.state.embers.filter((e) => e.o > 0.01).length;
  const shownFirst = shownIn();
  sc.draw(1 / 30, hot);
  const clips = repaints(c);
  const area = clips.reduce((n, p) => n + p[0][2] * p[0][3], 0);
  assert.ok(first >= 1 && first <= 8 && clips.length - first <= 8, String([first, clips.length]));
  assert.ok(clips.every((p) => p.length === 1), 'each repaint is one rectangle');
  assert.ok(area < 2 * 0.6 * 1290 * 453, `repainted ${area} of ${1290 * 453} pixels in two frames`);
  // every repaint starts from the kept land, copied pixel for pixel
  const land = c.kept.find((k) => k.rects.some(isSky));
  const copies = c.images.filter((x) => x.img === land);
  assert.equal(copies.length, clips.length);
  for (const [i, x] of copies.entries()) {
    const r = clips[i][0];
    assert.deepEqual(x.a, [r[0], r[1], r[2], r[3], r[0], r[1], r[2], r[3]]);
  }
  // embers and puffs are sprites, each drawn at its own opacity
  const sprites = c.kept.filter(isEmberSprite);
  const embers = c.images.filter((x) => sprites.includes(x.img));
  const shown = shownFirst + shownIn();
  assert.ok(embers.length >= shown, `${embers.length} ember sprites for ${shown} embers shown in two frames`);
  assert.ok(embers.every((x) => x.alpha > 0.01 && x.alpha <= 1));
  assert.ok(puffAlphas.length > 0 && puffAlphas.every((a) => a > 0.002 && a <= 0.16 + 1e-9));

  // a failed frame leaves the picture in doubt: the next one paints it all
  sc.invalidate();
  clear(c);
  sc.draw(1 / 60, hot);
  assert.deepEqual(repaints(c), [[[0, 0, 1290, 453]]]);
});

test('layers are made once per size and temperature step', () => {
  const S = satLite();
  const c = recordingCanvas(860, 302);
  const sc = S.makeScene(c, () => '1');
  sc.size();
  const frame = (drive) => sc.draw(1 / 60, { v: { drive, tone: 0, mix: 100, bypass: 0 }, live: false, lv: live(S) });
  // ember sprites are made as embers of a new temperature need them, one
  // canvas each, at most one per step of temperature and size
  const layers = () => c.kept.filter((k) => !isEmberSprite(k)).length;
  for (let i = 0; i < 60 * 40; i++) frame(20);
  const count = layers();
  for (let i = 0; i < 60 * 40; i++) frame(30);
  assert.equal(layers(), count, 'a new temperature draws into the same layers');
  assert.ok(c.kept.length - count <= 64 * 8, `${c.kept.length - count} ember sprites`);
  c.clientWidth = 1000;
  c.clientHeight = 400;
  sc.size();
  frame(30);
  assert.ok(layers() > count, 'a new size makes new ones');
  const land = c.kept.filter((k) => !isEmberSprite(k)).slice(count).find((k) => k.rects.some(isSky));
  assert.deepEqual([land.width, land.height], [1000, 400]);
});
