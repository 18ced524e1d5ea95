'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createWindow } = require('./fake-dom');

// A page with the bridge loaded; `bridge` false leaves out the native object.
function page(opts) {
  opts = opts || {};
  const w = createWindow(opts);
  const sent = [];
  let listener = null;
  if (opts.bridge !== false) {
    w.win.__JUCE__ = {
      backend: {
        emitEvent(id, m) {
          if (opts.throwOnEmit) throw new Error('bridge down');
          sent.push([id, JSON.parse(JSON.stringify(m))]);
        },
        addEventListener(id, fn) { if (id === 'tqState') listener = fn; }
      }
    };
  }
  const app = w.el('div', { id: 'app' });
  w.load('web/shared/tq-host.js');
  const H = w.win.TQHost;
  return {
    w, H, app, sent,
    msgs: () => sent.map((s) => s[1]),
    state: (d) => listener(d),
    attach: (o) => H.attach(Object.assign({ app, width: 900, height: 560 }, o))
  };
}

test('outside the program the bridge is inert', () => {
  const p = page({ bridge: false });
  assert.equal(p.H.active, false);
  p.attach({ onState() { throw new Error('never called'); } });
  p.H.set('drive', 3);
  p.H.saveUi('x');
  p.H.grab('drive', true);
  p.H.msg({ a: 1 });
  assert.equal(p.w.doc.head.children.length, 0, 'no style added');
  assert.ok(!p.w.doc.body.classList.contains('hosted'));
  assert.equal(p.app.style.transform, undefined);
});

test('attach sets up the page and says ready', () => {
  const p = page();
  p.w.el('span', { class: 'only' }, p.app);
  assert.equal(p.H.active, true);
  p.attach({ hide: ['.only'] });
  assert.equal(p.w.doc.head.children.length, 1);
  const css = p.w.doc.head.children[0].textContent;
  for (const rule of ['body.hosted{background:var(--lite-slab,#050506)}', '.tqHostHide{visibility:hidden!important}',
    'body.hosted #source,body.hosted #play,body.hosted .mon{display:none!important}', '[data-tqhost]{zoom:1!important}']) {
    assert.ok(css.includes(rule), rule);
  }
  assert.ok(p.w.doc.body.classList.contains('hosted'));
  assert.ok(p.app.querySelector('.only').classList.contains('tqHostHide'));
  assert.ok(p.app.hasAttribute('data-tqhost'));
  assert.deepEqual(p.sent, [['tq', { t: 'ready' }]]);
});

test('nothing is set or saved before the first state has been handled', () => {
  const p = page();
  const order = [];
  p.attach({
    onUi(text) { order.push('ui:' + text); p.H.set('drive', 1); p.H.saveUi('early'); },
    onState() { order.push('state'); p.H.set('drive', 2); }
  });
  p.H.set('drive', 0);
  p.H.saveUi('before');
  p.state({ p: {}, ui: 'stored' });
  assert.deepEqual(order, ['ui:stored', 'state']);
  assert.deepEqual(p.msgs(), [{ t: 'ready' }]);
  assert.equal(p.H.started, true);
  p.H.set('drive', 3);
  p.H.saveUi('later');
  assert.deepEqual(p.msgs().slice(1), [{ t: 'set', id: 'drive', v: 3 }, { t: 'ui', v: 'later' }]);
});

test('messages', async (t) => {
  const p = page();
  p.attach({});
  p.state({ p: {} });
  p.sent.length = 0;
  await t.test('grab converts to a boolean and needs no start', () => {
    p.H.grab('mix', 1);
    p.H.grab('mix', 0);
    assert.deepEqual(p.msgs(), [{ t: 'grab', id: 'mix', v: true }, { t: 'grab', id: 'mix', v: false }]);
    p.sent.length = 0;
  });
  await t.test('saveUi sends text cut to 8000 code units', () => {
    p.H.saveUi('y'.repeat(9000));
    p.H.saveUi(42);
    assert.equal(p.msgs()[0].v.length, 8000);
    assert.equal(p.msgs()[1].v, '42');
    p.sent.length = 0;
  });
  await t.test('msg turns typed arrays into plain arrays', () => {
    p.H.msg({ scope: new Float32Array([1, 2, 3, 4]), on: true, name: 'x', list: [5] });
    assert.equal(p.sent[0][0], 'tq');
    assert.deepEqual(p.msgs()[0], { t: 'msg', v: { scope: [1, 2, 3, 4], on: true, name: 'x', list: [5] } });
    p.sent.length = 0;
  });
});

test('a failing native emit is swallowed', () => {
  const p = page({ throwOnEmit: true });
  p.attach({});
  p.state({});
  p.H.set('drive', 1);
  p.H.msg({});
  assert.equal(p.H.started, true);
});

test('fresh: the face ignores echoes for 250 ms after its own set', () => {
  const p = page();
  p.attach({});
  p.state({});
  assert.equal(p.H.fresh('drive'), true);
  p.w.advance(1000);
  p.H.set('drive', 5);
  assert.deepEqual(p.msgs().at(-1), { t: 'set', id: 'drive', v: 5 });
  assert.equal(p.H.touched.drive, 1000);
  p.w.advance(250);
  assert.equal(p.H.fresh('drive'), false);
  p.w.advance(1);
  assert.equal(p.H.fresh('drive'), true);
  assert.equal(p.H.fresh('mix'), true);
});

test('errors in the face never stop the stream', () => {
  const p = page();
  let calls = 0;
  p.attach({ onUi() { throw new Error('bad ui'); }, onState() { calls++; throw new Error('bad state'); } });
  p.state({ ui: 'x' });
  assert.equal(p.H.started, true);
  p.state({ p: {} });
  assert.equal(calls, 1, 'onState is skipped when onUi throws, then runs for the next state');
  for (const junk of [null, undefined, 3, 'text']) p.state(junk);
  assert.equal(calls, 1, 'non-objects are ignored');
});

test('state keys: sr and clip', () => {
  const p = page();
  p.attach({});
  p.state({ sr: 48000 });
  assert.equal(p.H.sr, 48000);
  p.state({ sr: 0 });
  assert.equal(p.H.sr, 48000);
});

test('fit and clip arithmetic', async (t) => {
  for (const [w, h, scale] of [[1350, 840, 1.5], [450, 280, 0.5], [900, 560, 1], [1800, 560, 1]]) {
    await t.test(`${w} x ${h}`, () => {
      const p = page({ width: w, height: h });
      p.attach({});
      assert.equal(p.w.doc.body.style.width, w + 'px');
      assert.equal(p.w.doc.body.style.height, h + 'px');
      assert.equal(p.app.style.transform, `scale(${scale})`);
      assert.equal(p.app.style.transformOrigin, '0 0');
      assert.equal(p.app.style.zoom, String(scale));
    });
  }
  await t.test('clip changes the fitted area; small changes and out-of-range values are ignored', () => {
    const p = page({ width: 900, height: 560 });
    p.attach({});
    const body = p.w.doc.body.style;
    for (const [clip, bw, bh, tf] of [
      [0.5, '450px', '280px', 'scale(0.5)'], [0.503, '450px', '280px', 'scale(0.5)'],
      [0.2, '450px', '280px', 'scale(0.5)'], [1.2, '450px', '280px', 'scale(0.5)'], ['1', '450px', '280px', 'scale(0.5)'],
      [1, '900px', '560px', 'scale(1)']]) {
      p.state({ clip });
      assert.deepEqual([body.width, body.height, p.app.style.transform], [bw, bh, tf], `clip ${clip}`);
    }
  });
  await t.test('a window too small to show anything keeps the previous scale', () => {
    const p = page({ width: 900, height: 560 });
    p.attach({});
    p.w.win.innerWidth = 40;
    p.w.win.dispatchEvent(p.w.event('resize'));
    assert.equal(p.w.doc.body.style.width, '40px');
    assert.equal(p.app.style.transform, 'scale(1)');
    p.w.win.innerWidth = 450;
    p.w.win.innerHeight = 280;
    p.w.win.dispatchEvent(p.w.event('resize'));
    assert.equal(p.app.style.transform, 'scale(0.5)');
  });
});

test('the root zoom reads as the bridge scale and cannot be written', () => {
  const p = page({ width: 1350, height: 840 });
  p.app.style.zoom = '2';
  p.attach({});
  assert.equal(p.app.style.zoom, '1.5');
  p.app.style.zoom = 3;
  assert.equal(p.app.style.zoom, '1.5');
  assert.equal(p.w.win.getComputedStyle(p.app).zoom, '1.5');
  assert.equal(p.w.win.getComputedStyle(p.app).color, 'rgb(1, 2, 3)', 'other properties pass through');
  assert.equal(p.w.win.getComputedStyle(p.app).getPropertyValue('x'), 'x', 'methods work');
  const other = p.w.el('div', {});
  other.style.zoom = '2';
  assert.equal(p.w.win.getComputedStyle(other).zoom, '2');
});

// The bridge with the window scaler and its menu, as the chassis sets them up.
function windowed(opts) {
  const p = page(opts);
  p.sel = p.w.el('select', { id: 'winSize' });
  p.w.load('web/shared/tq-window.js');
  p.attach({});
  p.w.win.TQWindow.init(p.app, 900, 560, 'tq-sat-lite');
  p.zooms = () => p.msgs().filter((m) => m.t === 'zoom').map((m) => m.v);
  p.resizeTo = (w, h) => {
    p.w.win.innerWidth = w;
    p.w.win.innerHeight = h;
    p.w.win.dispatchEvent(p.w.event('resize'));
    p.w.advance(100);
  };
  p.pick = (v) => { p.sel.value = v; p.sel.dispatchEvent(p.w.event('change')); };
  return p;
}

test('opening, the page keeps the size the editor opened at', async (t) => {
  // The scaler's own stored choice never turns into a request: the editor's
  // remembered size (from settings, a state file or a host's session) stays.
  for (const [w, h, stored, menu] of [[1125, 700, '1', '1.25'], [1125, 700, undefined, '1.25'], [1710, 1064, 'fit', 'fit'],
    [900, 560, '1.5', '1'], [675, 420, '0.9', '0.75'], [1233, 767, '1.25', 'fit']]) {
    await t.test(`${w} x ${h}, stored ${stored}`, () => {
      const p = windowed({ width: w, height: h, stored: stored ? { 'tqwin2.tq-sat-lite': stored } : {} });
      p.w.advance(1000);
      assert.deepEqual(p.zooms(), []);
      assert.equal(p.sel.value, menu);
      assert.equal(p.app.style.transform, `scale(${Math.min(w / 900, h / 560)})`);
    });
  }
});

test('the menu shows the window size, whoever set it', () => {
  const p = windowed({ width: 900, height: 560 });
  for (const [w, h, menu] of [[1350, 840, '1.5'], [1124, 699, '1.25'], [1126, 701, '1.25'], [1233, 767, 'fit'],
    [810, 504, '0.9'], [990, 616, '1.1'], [675, 420, '0.75'], [900, 560, '1'], [2000, 1244, 'fit']]) {
    p.resizeTo(w, h);
    assert.equal(p.sel.value, menu, `${w} x ${h}`);
  }
  assert.deepEqual(p.zooms(), [], 'resizing asks for nothing');
});

test('only a pick from the menu asks for a size, every pick', () => {
  const p = windowed({ width: 900, height: 560 });
  p.pick('1.5');
  assert.deepEqual(p.zooms(), [1.5]);
  assert.equal(p.sel.value, '1.5', 'the pick shows until the window takes it');
  p.w.advance(1000);
  p.resizeTo(1350, 840);
  assert.equal(p.sel.value, '1.5');
  p.resizeTo(1400, 871);
  assert.equal(p.sel.value, 'fit');
  p.pick('1.5');
  p.pick('fit');
  assert.deepEqual(p.zooms(), [1.5, 1.5, 1], 'Fit asks for the designed size');
  p.sel.value = '0.75';
  p.w.win.dispatchEvent(p.w.event('tqwindow'));
  p.resizeTo(1400, 871);
  assert.deepEqual(p.zooms(), [1.5, 1.5, 1], 'an apply that is not a pick asks nothing');
});

test('oneKnob', async (t) => {
  function setup() {
    const p = page();
    const S = { slot: 'A', slots: { A: { amt: 0.5, preset: 1 }, B: { amt: 0.2, preset: 0 } }, bypass: false };
    let paints = 0;
    const k = p.H.oneKnob({ S, count: 4, paint: () => paints++ });
    p.attach({ onUi: k.onUi, onState: k.onState });
    return { p, S, k, paints: () => paints, sets: () => p.msgs().filter((m) => m.t === 'set') };
  }
  await t.test('push sends only what changed, and records even dropped values', () => {
    const { p, S, k, sets } = setup();
    k.push();
    assert.deepEqual(sets(), []);
    p.state({});
    k.push();
    assert.deepEqual(sets(), [], 'values were recorded before the start');
    S.slots.A.amt = 0.7;
    k.push();
    assert.deepEqual(sets(), [{ t: 'set', id: 'amount', v: 0.7 }]);
    S.slot = 'B';
    k.push();
    assert.deepEqual(sets().slice(1), [{ t: 'set', id: 'amount', v: 0.2 }, { t: 'set', id: 'character', v: 0 }]);
  });
  await t.test('onUi restores both slots within their limits', () => {
    const { p, S } = setup();
    p.state({ ui: JSON.stringify({ slot: 'B', slots: { A: { amt: 3, preset: 9.6 }, B: { amt: '0.25', preset: -2 } } }) });
    assert.deepEqual(S, { slot: 'B', slots: { A: { amt: 1, preset: 3 }, B: { amt: 0.25, preset: 0 } }, bypass: false });
    p.state({ ui: '{broken' });
    p.state({ ui: JSON.stringify({ slot: 'C', slots: { A: { amt: 'x' } } }) });
    assert.equal(S.slot, 'B');
    assert.equal(S.slots.A.amt, 1);
  });
  await t.test('onState takes fresh values, repaints, and does not push them back', () => {
    const { p, S, k, paints, sets } = setup();
    p.state({ p: { amount: 0.5, character: 1, bypass: false } });
    assert.equal(paints(), 0, 'nothing changed');
    p.state({ p: { amount: 0.9, character: 2.2, bypass: true } });
    assert.deepEqual(S.slots.A, { amt: 0.9, preset: 2 });
    assert.equal(S.bypass, true);
    assert.equal(paints(), 1);
    k.push();
    assert.deepEqual(sets(), []);
    S.slots.A.amt = 0.1;
    k.push();
    p.state({ p: { amount: 0.9 } });
    assert.equal(S.slots.A.amt, 0.1, 'the echo of an older value is ignored');
    p.w.advance(300);
    p.state({ p: { amount: 0.9 } });
    assert.equal(S.slots.A.amt, 0.9);
  });
  await t.test('save sends slot and slots with extras', () => {
    const p = page();
    const S = { slot: 'A', slots: { A: { amt: 0.5, preset: 1 }, B: { amt: 0.2, preset: 0 } }, bypass: false };
    const k = p.H.oneKnob({ S, count: 4, paint() {}, extra: () => ({ theme: 2 }) });
    p.attach({});
    p.state({});
    k.save();
    assert.deepEqual(JSON.parse(p.msgs().at(-1).v), { slot: 'A', slots: S.slots, theme: 2 });
  });
});
