'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createWindow } = require('./fake-dom');

// The face's scripts without a chassis define their logic only.
function satLite() {
  const w = createWindow({ seed: 20261217 });
  w.loadFace();
  return Object.assign({}, w.win.SatLive, w.win.SatScene, w.win.SatLite);
}

const M = '\u2212';
const close = (a, b, eps, msg) => assert.ok(Math.abs(a - b) <= (eps || 1e-9), `${msg || ''} ${a} vs ${b}`);

test('value texts of the four knobs', async (t) => {
  const S = satLite();
  const fmt = Object.fromEntries(S.PARAMS.map((p) => [p.id, p.fmt]));
  await t.test('parameter list', () => {
    assert.deepEqual(Array.from(S.PARAMS, (p) => [p.id, p.label, p.min, p.max, p.def, !!p.bipolar]), [
      ['drive', 'Drive', 0, 36, 10, false], ['tone', 'Tone', -100, 100, 0, true],
      ['mix', 'Mix', 0, 100, 100, false], ['out', 'Output', -24, 24, 0, true]]);
  });
  await t.test('texts', () => {
    for (const [id, v, s] of [
      ['drive', 10, '10.0 dB'], ['drive', 0, '0.0 dB'], ['drive', 35.96, '36.0 dB'],
      ['tone', 0, '0 %'], ['tone', 0.5, '1 %'], ['tone', 0.49, '0 %'], ['tone', 0.51, '+1 %'], ['tone', -0.51, M + '1 %'],
      ['tone', -100, M + '100 %'], ['tone', 42.4, '+42 %'],
      ['mix', 100, '100 %'], ['mix', 49.5, '50 %'], ['mix', 0, '0 %'],
      ['out', 0, '0.0 dB'], ['out', 0.05, '0.1 dB'], ['out', 0.06, '+0.1 dB'], ['out', -0.04, '0.0 dB'],
      ['out', -6.25, M + '6.3 dB'], ['out', 24, '+24.0 dB']]) {
      assert.equal(fmt[id](v), s, `${id} ${v}`);
    }
  });
  await t.test('decibels of a level', () => {
    for (const [l, d] of [[1, 0], [0.5, -6.0206], [0.000001, -120], [0, -120], [-1, -120], [2, 6.0206]]) close(S.dB(l), d, 1e-4);
  });
});

function report(o) {
  return Object.assign({ type: 'meter', live: true }, o);
}
const ramp = (k) => Array.from({ length: 256 }, (_, i) => (i + k) / 1000);

test('live data: accumulator and settling', async (t) => {
  const S = satLite();
  await t.test('reports within one frame merge', () => {
    const L = S.makeLive();
    L.take(report({ heat: 2, autoGain: 1.5, inPk: 0.3, outPk: 0.9, scopeIn: ramp(0), scopeOut: ramp(1), scopePos: 10 }));
    L.take(report({ heat: 5, autoGain: 1.2, inPk: 0.6, outPk: 0.2, scopeIn: ramp(2), scopeOut: ramp(3), scopePos: 300 }));
    L.settle(1000);
    assert.equal(L.cur.heat, 5);
    assert.equal(L.cur.autoGain, 1.2);
    assert.equal(L.cur.inPk, 0.6);
    assert.equal(L.cur.outPk, 0.9);
    assert.equal(L.cur.scope, true);
    assert.equal(L.cur.pos, 44);
    assert.equal(L.cur.scopeIn[0], 0.002);
    assert.equal(L.cur.scopeOut[255], 0.258);
  });
  await t.test('reports taken in part', () => {
    const L = S.makeLive();
    L.take(report({ heat: 3, autoGain: 2, scopeIn: ramp(0), scopeOut: ramp(0) }));
    L.settle(0);
    L.take(report({ heat: NaN, autoGain: -1, inPk: 'loud', scopeIn: ramp(5).slice(1), scopeOut: ramp(5) }));
    L.settle(16);
    assert.equal(L.cur.heat, 0, 'no heat this frame');
    assert.equal(L.cur.autoGain, 2, 'a non-positive auto gain keeps the last one');
    assert.equal(L.cur.inPk, 0);
    assert.equal(L.cur.scopeIn[0], 0, 'a scope of the wrong length is ignored, the last one stays');
    assert.equal(L.cur.pos, 0, 'a missing position is 0');
    L.take(report({ scopeIn: Array(256).fill('x'), scopeOut: Array(256).fill(null), scopePos: -3 }));
    L.settle(32);
    assert.equal(L.cur.scopeIn[7], 0);
    assert.equal(L.cur.scopeOut[7], 0);
    assert.equal(L.cur.pos, 253);
  });
  await t.test('the accumulator is emptied by each settle', () => {
    const L = S.makeLive();
    L.take(report({ heat: 7, inPk: 1, outPk: 1 }));
    L.settle(0);
    L.take(report({ heat: 1 }));
    L.settle(16);
    assert.deepEqual([L.cur.heat, L.cur.inPk, L.cur.outPk], [1, 0, 0]);
  });
  await t.test('300 ms without data drops heat, peaks and wave but keeps the auto gain', () => {
    const L = S.makeLive();
    L.take(report({ heat: 4, autoGain: 1.4, inPk: 0.5, outPk: 0.5, scopeIn: ramp(0), scopeOut: ramp(0) }));
    L.settle(1000);
    L.settle(1300);
    assert.deepEqual([L.cur.heat, L.cur.inPk, L.cur.scope], [4, 0.5, true], 'not yet');
    L.settle(1301);
    assert.deepEqual([L.cur.heat, L.cur.inPk, L.cur.outPk, L.cur.scope, L.cur.autoGain], [0, 0, 0, false, 1.4]);
  });
});

test('meter ballistics', () => {
  const S = satLite();
  let lv = S.meterLevel(0, 1, 1 / 60);
  assert.equal(lv, 1, 'a peak shows at once');
  close(S.meterShare(lv), 1);
  for (let i = 0; i < 21; i++) lv = S.meterLevel(lv, 0, 1 / 60);
  close(lv, Math.exp(-1), 1e-9, 'after 0.35 s');
  lv = S.meterLevel(lv, 0.9, 1 / 60);
  assert.equal(lv, 0.9, 'a larger peak takes over');
  for (const [l, share] of [[Math.pow(10, -48 / 20), 0], [Math.pow(10, -24 / 20), 0.5], [0.0001, -0.6666666666666666]]) {
    close(S.meterShare(l), share, 1e-9);
  }
});

test('heat colour ramp', () => {
  const S = satLite();
  for (const [t, a, s] of [
    [0, undefined, 'rgba(58,10,4,1)'], [-1, 0.5, 'rgba(58,10,4,0.5)'], [0.22, 1, 'rgba(128,24,6,1)'],
    [0.11, 1, 'rgba(93,17,5,1)'], [0.45, 1, 'rgba(214,66,12,1)'], [0.65, 0, 'rgba(255,138,34,0)'],
    [0.82, 1, 'rgba(255,200,90,1)'], [1, 1, 'rgba(255,242,206,1)'], [7, 1, 'rgba(255,242,206,1)'],
    [0.91, 0.25, 'rgba(255,221,148,0.25)']]) {
    assert.equal(S.heat(t, a), s, String(t));
  }
});

test('smoothstep', () => {
  const S = satLite();
  for (const [x, y] of [[-1, 0], [0, 0], [4.5, 0.5], [9, 1], [20, 1], [2.25, 0.15625]]) close(S.smooth(0, 9, x), y);
});

test('the seeded landscape', () => {
  const S = satLite();
  const a = S.landscape(860, 302), b = S.landscape(860, 302), c = S.landscape(1290, 453);
  assert.deepEqual(a, b, 'the same size gives the same landscape');
  assert.equal(a.far.length, 61);
  assert.equal(a.near.length, 41);
  assert.equal(a.cracks.length, 9);
  assert.deepEqual(a.far, c.far, 'the ridges do not depend on the size');
  assert.notDeepEqual(a.cracks, c.cracks);
  // Park-Miller from 9137: the first draws are known
  close(a.far[0], (9137 * 16807 % 2147483647) / 2147483647);
  close(a.far[1], ((9137 * 16807 % 2147483647) * 16807 % 2147483647) / 2147483647);
  a.cracks.forEach((k, i) => {
    const side = i % 2 ? 1 : -1;
    assert.ok(k.pts.length >= 5 && k.pts.length <= 7, 'four to six segments');
    assert.ok((k.pts[1][0] - k.pts[0][0]) * side > 0, 'cracks run outwards');
    k.pts.slice(1).forEach((p) => assert.ok(p[1] >= 0.72 * 302 - 1e-9 && p[1] <= 302 - 22 + 1e-9));
    assert.ok(k.w >= 0.6 && k.w <= 1.5);
    assert.ok(k.phase >= 0 && k.phase <= 6);
  });
});

function settleTemp(S, inp, secs) {
  const st = S.sceneState();
  for (let i = 0; i < secs * 60; i++) S.temper(st, 1 / 60, inp);
  return st;
}
const quiet = { heat: 0, autoGain: 1, inPk: 0 };

test('temperature of the metal', () => {
  const S = satLite();
  for (const [name, inp, T] of [
    ['bypassed', { v: { drive: 36, tone: 0, mix: 100, bypass: 1 }, live: true, lv: { heat: 12, autoGain: 1, inPk: 1 } }, 0.08],
    ['bypassed, tone +100', { v: { drive: 0, tone: 100, mix: 100, bypass: 1 }, live: false, lv: quiet }, 0.18],
    ['bypassed, tone -100', { v: { drive: 0, tone: -100, mix: 100, bypass: 1 }, live: false, lv: quiet }, 0.02],
    ['hottest', { v: { drive: 36, tone: 0, mix: 100, bypass: 0 }, live: true, lv: { heat: 9, autoGain: 1, inPk: 1 } }, 1],
    ['idle at drive 0', { v: { drive: 0, tone: 0, mix: 100, bypass: 0 }, live: false, lv: quiet }, 0.12],
    ['idle at drive 36, tone -100', { v: { drive: 36, tone: -100, mix: 100, bypass: 0 }, live: false, lv: quiet }, 0.12 + 0.5 * 0.55 - 0.1],
    ['not playing ignores the data', { v: { drive: 18, tone: 0, mix: 100, bypass: 0 }, live: false, lv: { heat: 9, autoGain: 1, inPk: 1 } }, 0.12 + 0.25 * 0.55]]) {
    const st = settleTemp(S, inp, 10);
    close(st.T, T, 1e-9, name);
    close(st.TT, T, 1e-6, name + ' (smoothed)');
  }
});

test('smoothed level, heat and auto gain', () => {
  const S = satLite();
  const st = S.sceneState();
  const inp = { v: { drive: 10, tone: 0, mix: 100, bypass: 0 }, live: true, lv: { heat: 6, autoGain: 2, inPk: 0.1 } };
  const dt = 1 / 60;
  S.temper(st, dt, inp);
  close(st.lvl, 0.5 * dt * 10, 1e-9, 'rises by dt x 10');
  close(st.heat, 6 * dt * 6, 1e-9);
  close(st.ag, S.dB(2) * dt * 4, 1e-9);
  const up = st.lvl;
  S.temper(st, dt, Object.assign({}, inp, { live: false }));
  close(st.lvl, up * (1 - dt * 2), 1e-9, 'falls by dt x 2');
  for (let i = 0; i < 60; i++) S.temper(st, 0.1, Object.assign({}, inp, { lv: { heat: 6, autoGain: 0, inPk: 0.1 } }));
  close(st.ag, 0, 1e-9, 'a non-positive auto gain counts as 0 dB');
});

// The picture was designed stepping once per browser frame (60 a second);
// inside the program it draws 30 times a second, and its smoothing must keep
// the same time constants in real time.
test('the smoothing keeps its time constants at any frame rate', () => {
  const S = satLite();
  for (const [rate, dt, share] of [[30, 1 / 60, 0.5], [30, 1 / 120, 0.25], [30, 1 / 30, 0.75], [10, 1 / 30, 1 - (5 / 6) ** 2],
    [3, 0.1, 1 - 0.95 ** 6], [200, 1 / 60, 1]]) {
    close(S.toward(rate, dt), share, 1e-12, `rate ${rate} over ${dt}`);
  }
  // live data for the level, heat and auto gain; an idle scene, whose
  // temperature's target holds still, for the temperature itself
  const playing = { v: { drive: 24, tone: 30, mix: 100, bypass: 0 }, live: true, lv: { heat: 7, autoGain: 0.5, inPk: 0.6 } };
  const idle = { v: { drive: 24, tone: 30, mix: 100, bypass: 0 }, live: false, lv: quiet };
  const run = (inp, fps, secs) => {
    const st = S.sceneState();
    for (let i = 0; i < secs * fps; i++) S.temper(st, 1 / fps, inp);
    return st;
  };
  for (const [inp, keys] of [[playing, ['lvl', 'heat', 'ag']], [idle, ['TT']]]) {
    const at60 = run(inp, 60, 0.6);
    for (const fps of [30, 20, 15]) {
      const st = run(inp, fps, 0.6);
      for (const key of keys) close(st[key], at60[key], 1e-9, `${key} at ${fps} frames a second`);
    }
  }
});

// A 2D context that records what is drawn and does nothing else.
function fakeCanvas(w, h, shared) {
  const texts = shared || [], fills = [];
  const grad = () => ({ addColorStop() {} });
  const ctx = new Proxy({ texts, fills }, {
    get(t, k) {
      if (k in t) return t[k];
      if (k === 'createLinearGradient' || k === 'createRadialGradient') return grad;
      if (k === 'getImageData') return (x, y, iw, ih) => ({ data: new Uint8ClampedArray(iw * ih * 4), width: iw, height: ih });
      if (k === 'fillText') return (s, x, y) => texts.push({ s, x, y, font: t.font, align: t.textAlign, color: t.fillStyle });
      return () => {};
    },
    set(t, k, v) { t[k] = v; return true; }
  });
  // the scene keeps layers and sprites in canvases of its own; what they are
  // given to write is read with the picture's
  return { clientWidth: w, clientHeight: h, width: 0, height: 0, style: {}, getContext: () => ctx, ctx,
    ownerDocument: { createElement: () => fakeCanvas(0, 0, texts) } };
}

function scene(S, w, h) {
  const c = fakeCanvas(w === undefined ? 860 : w, h === undefined ? 302 : h);
  const sc = S.makeScene(c, () => '1.5');
  sc.size();
  return { c, sc };
}

function data(S, o) {
  const L = S.makeLive();
  L.take(Object.assign({ type: 'meter', live: true }, o));
  L.settle(0);
  return L.cur;
}

test('scene sizing', () => {
  const S = satLite();
  const { c, sc } = scene(S);
  assert.equal(c.width, 1290);
  assert.equal(c.height, 453);
  assert.deepEqual(sc.land(), S.landscape(860, 302));
  const empty = scene(S, 0, 0);
  assert.equal(empty.sc.land(), null);
  empty.sc.draw(0.016, { v: { drive: 10, tone: 0, mix: 100, bypass: 0 }, live: false, lv: data(S, {}) });
  assert.equal(empty.c.ctx.texts.length, 0, 'nothing is drawn without a size');
});

// The glow's blur: a Gaussian of half the shadow's blur, over the coverage
// rows and as far as it reaches beyond them, in one colour.
test('the glow blur spreads coverage as a canvas shadow does', () => {
  const S = satLite();
  for (const sigma of [0.5, 1, 2.75]) {
    const w = 41, h = 41, blur = S.makeBlur(w, h);
    const img = { width: w, height: h, data: new Uint8ClampedArray(w * h * 4) };
    img.data[(20 * w + 20) * 4 + 3] = 255;
    img.data[7] = 99; // a stray value outside the rows given is ignored
    blur(img, 18, 22, sigma, [200, 100, 50], 1);
    const a = (x, y) => img.data[(y * w + x) * 4 + 3];
    let sum = 0;
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) sum += a(x, y);
    const reach = Math.ceil(3 * sigma);
    close(sum, 255, 0.02 * 255 + 0.5 * (2 * reach + 1) ** 2, `sigma ${sigma}: what is spread is kept`);
    const peak = 255 / (2 * Math.PI * sigma * sigma);
    assert.ok(Math.abs(a(20, 20) - Math.min(255, peak)) <= Math.max(2, 0.15 * peak), `sigma ${sigma}: peak ${a(20, 20)}, ${peak}`);
    for (let d = 1; d <= reach; d++) {
      assert.equal(a(20 - d, 20), a(20 + d, 20), 'symmetric across');
      assert.equal(a(20, 20 - d), a(20, 20 + d), 'symmetric down');
      assert.ok(a(20 + d, 20) <= a(20 + d - 1, 20), 'falls off');
    }
    assert.equal(a(20 + reach + 1, 20), 0, 'nothing beyond its reach');
    assert.equal(a(0, 0), 0);
    assert.deepEqual([...img.data.slice((20 * w + 20) * 4, (20 * w + 20) * 4 + 3)], [200, 100, 50]);
  }
});

test('scene words', async (t) => {
  const S = satLite();
  const run = (v, live, lv, secs) => {
    const { c } = scene(S);
    const sc = S.makeScene(c, () => '1');
    sc.size();
    for (let i = 0; i < (secs || 1) * 60; i++) sc.draw(1 / 60, { v, live, lv });
    // the five words are set together, and again only when one changes
    return c.ctx.texts.slice(-5);
  };
  const on = { drive: 36, tone: 0, mix: 100, bypass: 0 };
  await t.test('playing: heat and auto gain as numbers', () => {
    const tx = run(on, true, data(S, { heat: 6.04, autoGain: 0.5, inPk: 1 }), 3);
    assert.deepEqual(tx.map((x) => x.s), ['H\u200aE\u200aA\u200aT', M + '6.0 dB',
      'A\u200aU\u200aT\u200aO\u200a \u200aG\u200aA\u200aI\u200aN', M + '6.0 dB', 'FLAVOUR TAPE \u00b7 AUTO GAIN ON']);
    assert.deepEqual(tx.map((x) => [x.x, x.y]), [[18, 26], [18, 48], [842, 26], [842, 48], [18, 290]]);
    assert.equal(tx[1].font, '400 19px Italiana, Georgia, serif');
    assert.equal(tx[0].font, '600 8px Montserrat, -apple-system, sans-serif');
    assert.equal(tx[2].align, 'right');
  });
  await t.test('bypassed: dashes and the banked fire', () => {
    const tx = run(Object.assign({}, on, { bypass: 1 }), true, data(S, { heat: 6, autoGain: 0.5 }));
    assert.deepEqual(tx.map((x) => x.s).slice(1), ['\u2014', 'A\u200aU\u200aT\u200aO\u200a \u200aG\u200aA\u200aI\u200aN', '\u2014',
      'BYPASSED \u00b7 THE FIRE IS BANKED']);
  });
  await t.test('set again in a resized picture', () => {
    const { c, sc } = scene(S);
    const v = on, lv = data(S, { heat: 6.04, autoGain: 0.5, inPk: 1 });
    for (let i = 0; i < 120; i++) sc.draw(1 / 60, { v, live: true, lv });
    c.clientWidth = 1000;
    c.clientHeight = 350;
    sc.size();
    const before = c.ctx.texts.length;
    sc.draw(1 / 60, { v, live: true, lv });
    assert.deepEqual(c.ctx.texts.slice(before).map((x) => [x.s, x.x, x.y]), [['H\u200aE\u200aA\u200aT', 18, 26],
      [M + '6.0 dB', 18, 48], ['A\u200aU\u200aT\u200aO\u200a \u200aG\u200aA\u200aI\u200aN', 982, 26], [M + '6.0 dB', 982, 48],
      ['FLAVOUR TAPE \u00b7 AUTO GAIN ON', 18, 338]]);
  });
  await t.test('not playing: dashes', () => {
    const tx = run(on, false, data(S, { heat: 6 }));
    assert.equal(tx[1].s, '\u2014');
    assert.equal(tx[3].s, '\u2014');
  });
  await t.test('a small heat has no minus sign', () => {
    const tx = run(on, true, data(S, { heat: 0.02 }), 3);
    assert.equal(tx[1].s, '0.0 dB');
    assert.equal(tx[3].s, '0.0 dB');
  });
});

test('the wave follows the output, the crust the untouched input', async (t) => {
  const S = satLite();
  const flat = (x) => Array(256).fill(x);
  const run = (v, live, lv) => {
    const { sc } = scene(S);
    for (let i = 0; i < 120; i++) sc.draw(1 / 60, { v, live, lv });
    return sc.state;
  };
  // the simmer for k at the scene time: remove it to read the wave itself
  const simmer = (st, k) => 0.6 * Math.sin(0.45 * k + 2.1 * st.t) + 0.8 * Math.sin(0.17 * k - 1.3 * st.t);
  const lv = data(S, { scopeIn: flat(0.5), scopeOut: flat(1), scopePos: 0 });
  for (const [name, v, live, wave, crust] of [
    ['mix 100', { drive: 10, tone: 0, mix: 100, bypass: 0 }, true, -26, -13],
    ['mix 0', { drive: 10, tone: 0, mix: 0, bypass: 0 }, true, -13, -13],
    ['mix 50', { drive: 10, tone: 0, mix: 50, bypass: 0 }, true, -19.5, -13],
    ['bypassed shows the untouched wave', { drive: 10, tone: 0, mix: 100, bypass: 1 }, true, -13, -13],
    ['not playing only simmers', { drive: 10, tone: 0, mix: 100, bypass: 0 }, false, 0, 0]]) {
    await t.test(name, () => {
      const st = run(v, live, lv);
      for (const k of [0, 48, 96]) {
        close(st.wave[k] - simmer(st, k), wave, 0.05, `wave ${k}`);
        close(st.crust[k] - 0.6 * simmer(st, k), crust, 0.05, `crust ${k}`);
      }
    });
  }
  await t.test('points run from the oldest sample to the newest, clamped to 1.1', () => {
    const lin = Array.from({ length: 256 }, (_, i) => i / 100);
    const st = run({ drive: 10, tone: 0, mix: 0, bypass: 0 }, true, data(S, { scopeIn: lin, scopeOut: lin, scopePos: 200 }));
    // k = 0 reads sample 200 (2.0, clamped to 1.1); k = 96 reads (200 + 255) mod 256 = 199
    close(st.wave[0] - simmer(st, 0), -1.1 * 26, 0.05);
    for (const k of [20, 40, 60]) {
      const x = ((200 + Math.floor(k * 255 / 96)) % 256) / 100;
      close(st.wave[k] - simmer(st, k), -Math.min(x, 1.1) * 26, 0.05, `k ${k}`);
    }
    close(st.wave[96] - simmer(st, 96), -1.1 * 26, 0.05);
  });
});

test('embers: at most 140, and no burst once the cap lifts', () => {
  const S = satLite();
  const { sc } = scene(S);
  const hot = { v: { drive: 36, tone: 100, mix: 100, bypass: 0 }, live: true, lv: data(S, { heat: 12, inPk: 1 }) };
  let most = 0;
  for (let i = 0; i < 600; i++) {
    sc.draw(0.1, hot);
    most = Math.max(most, sc.state.embers.length);
    assert.ok(sc.state.emberAcc <= 1);
  }
  assert.equal(most, 140);
  assert.ok(sc.state.puffs.length > 10 && sc.state.puffs.length < 40, String(sc.state.puffs.length));
  assert.ok(sc.state.puffs.every((p) => p.age < 9 + 0.1));
  assert.ok(sc.state.embers.every((e) => e.age < 4 + 0.1));
});

test('not playing, embers still rise slowly', () => {
  const S = satLite();
  const { sc } = scene(S);
  const idle = { v: { drive: 10, tone: 0, mix: 100, bypass: 0 }, live: false, lv: data(S, {}) };
  let born = 0, prev = 0;
  for (let i = 0; i < 600; i++) {
    sc.draw(0.05, idle);
    const n = sc.state.embers.length;
    if (n > prev) born += n - prev;
    prev = n;
  }
  // 30 s at TT settling near 0.12 + 0.5 x 10/36 x 0.55: about 1.5 x 0.196 embers a second
  assert.ok(born >= 5 && born <= 15, String(born));
});
