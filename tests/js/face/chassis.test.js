'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createWindow } = require('./fake-dom');

const PARAMS = [
  { id: 'freq', label: 'Freq', min: 20, max: 20000, def: 1000, log: true, unit: 'Hz' },
  { id: 'amt', label: 'Amount', min: -12, max: 12, def: 0, bipolar: true, step: 0.5, fmt: (x) => x.toFixed(1) + ' dB' },
  { id: 'gain', label: 'Gain', min: 0, max: 10 },
  { id: 'lock', label: 'Lock', toggle: true, on: 'Locked' },
  { id: 'mode', label: 'Mode', choices: ['Soft', 'Hard', 'Fold'], def: 1 }
];

// A Dozi page: the chassis's elements, the bridge (with or without the
// native object) and the chassis script.
function page(opts) {
  opts = opts || {};
  const w = createWindow({ width: 900, height: 560 });
  const sent = [];
  let listener = null;
  if (opts.host) {
    w.win.__JUCE__ = { backend: {
      emitEvent(id, m) { sent.push(JSON.parse(JSON.stringify(m))); },
      addEventListener(id, fn) { listener = fn; }
    } };
  }
  const app = w.el('div', { id: 'app', class: 'lite app' });
  const top = w.el('header', { class: 'liteTop' }, app);
  w.el('div', { class: 'liteName' }, top);
  w.el('span', { class: 'liteSeal' }, top);
  w.el('button', { id: 'litePower' }, top);
  w.el('select', { id: 'winSize' }, top);
  const plate = w.el('section', { class: 'litePlate' }, app);
  if (opts.controls !== false) w.el('div', { class: 'liteControls' }, plate);
  const meterEl = w.el('div', { class: 'liteMeter' }, plate);
  w.el('footer', { class: 'liteFoot' }, app);
  w.load('web/shared/tq-host.js');
  w.load('web/shared/tq-window.js');
  w.load('web/shared/tq-lite.js');
  const changes = [], states = [];
  const lite = w.win.TQLite.init(Object.assign({
    id: 'demo', name: 'Demo <em>X</em>', full: 'Full "big" one', params: PARAMS,
    onChange: (id, v) => changes.push([id, v]), onState: (d) => states.push(d)
  }, opts.init));
  const q = (s) => app.querySelector(s);
  const controls = () => (q('.liteControls') || plate).children;
  return {
    w, app, lite, changes, states, sent, meterEl, plate, q, controls,
    sets: () => sent.filter((m) => m.t === 'set'),
    push: (d) => listener(d),
    knob: (id) => controls()[PARAMS.findIndex((p) => p.id === id)],
    fire: (el, type, init) => { const e = w.event(type, init); el.dispatchEvent(e); return e; }
  };
}

// The SVG layers of a chassis knob.
function layers(k) {
  const svg = k.children[0];
  const [defs, well, track, arc, cap, ring, ptr] = svg.children;
  return { svg, defs, well, track, arc, cap, ring, ptr, label: k.children[1], value: k.children[2] };
}
const angleOf = (ptr) => Number(/rotate\((.*)\)/.exec(ptr.getAttribute('transform'))[1]) * Math.PI / 180;

test('chassis text and controls', () => {
  const p = page();
  assert.equal(p.q('.liteName').children[0].tagName, 'B');
  assert.equal(p.q('.liteName').children[0].innerHTML, 'Demo <em>X</em>');
  assert.equal(p.q('.liteName').children[1].textContent, 'Dozi');
  assert.equal(p.q('.liteSeal').textContent, 'Dozi \u00b7 Free');
  const foot = p.q('.liteFoot').children;
  assert.deepEqual([foot[0].id, foot[0].textContent], ['liteStatus', 'Preview: a sound to hear it with, in the browser']);
  assert.deepEqual([foot[1].className, foot[1].textContent, foot[1].getAttribute('title')], ['liteGet', 'Get the full version', 'Full "big" one']);
  assert.deepEqual(p.controls().map((c) => c.className), ['liteKnob', 'liteKnob', 'liteKnob', 'liteSwitch', 'liteSwitch']);
  assert.deepEqual({ ...p.lite.v }, { freq: 1000, amt: 0, gain: 0, lock: 0, mode: 1, bypass: 0 });
  assert.equal(p.lite.HOST, false);
  assert.equal(p.lite.waiting(), false);
  assert.equal(p.lite.specs.freq, PARAMS[0]);
  const k = layers(p.knob('freq'));
  assert.equal(p.knob('freq').getAttribute('role'), 'slider');
  assert.equal(p.knob('freq').getAttribute('aria-label'), 'Freq');
  assert.equal(k.svg.getAttribute('viewBox'), '-40 -40 80 80');
  assert.equal(k.defs.children[0].id, 'lk_freq');
  assert.equal(k.cap.getAttribute('fill'), 'url(#lk_freq)');
  assert.equal(k.value.textContent, '1000.0 Hz', 'unit text without a formatter');
  assert.equal(p.knob('freq').getAttribute('aria-valuetext'), '1000.0 Hz');
  assert.equal(k.label.textContent, 'Freq');
  assert.equal(k.track.getAttribute('d'), 'M-21.13 21.29 A30 30 0 1 1 21.13 21.29');
  assert.equal(p.app.classList.contains('win'), true, 'the window scaler took the root');
  assert.equal(p.w.doc.getElementById('winSize').children.length, 7);
});

test('tagline, status and a plate without a controls row', () => {
  const p = page({ controls: false, init: { tagline: 'Tag', preview: 'Status' } });
  assert.equal(p.q('.liteName').children[1].textContent, 'Tag');
  assert.equal(p.q('#liteStatus').textContent, 'Status');
  assert.equal(p.plate.children.filter((c) => c.className === 'liteKnob').length, 3);
});

test('knob painting: angle, arcs from the start or the top', async (t) => {
  const p = page();
  await t.test('log travel', () => {
    const k = layers(p.knob('freq'));
    const tpos = Math.log(1000 / 20) / Math.log(1000);
    assert.ok(Math.abs(angleOf(k.ptr) - (-2.36 + 4.72 * tpos)) < 1e-9);
  });
  await t.test('bipolar knob in the middle shows no arc; either side grows from the top', () => {
    const k = layers(p.knob('amt'));
    assert.equal(k.arc.getAttribute('d'), '');
    p.lite.set('amt', 6);
    assert.equal(k.arc.getAttribute('d'), `M0.00 -30.00 A30 30 0 0 1 ${(30 * Math.sin(1.18)).toFixed(2)} ${(-30 * Math.cos(1.18)).toFixed(2)}`);
    p.lite.set('amt', -12);
    assert.equal(k.arc.getAttribute('d'), 'M-21.13 21.29 A30 30 0 0 1 0.00 -30.00');
  });
  await t.test('large-arc flag beyond half a turn', () => {
    const k = layers(p.knob('gain'));
    assert.equal(k.arc.getAttribute('d'), '');
    p.lite.set('gain', 7);
    assert.match(k.arc.getAttribute('d'), / 0 1 1 /, 'over 180 degrees');
    p.lite.set('gain', 6);
    assert.match(k.arc.getAttribute('d'), / 0 0 1 /);
  });
  await t.test('a reported value outside the range shows clamped on the arc, unclamped as text', () => {
    const h = page({ host: true });
    h.push({ p: { gain: 14 } });
    const k = layers(h.knob('gain'));
    assert.equal(h.lite.v.gain, 14);
    assert.ok(Math.abs(angleOf(k.ptr) - 2.36) < 1e-9);
    assert.equal(k.value.textContent, '14.0');
  });
});

test('set', () => {
  const p = page();
  p.lite.set('gain', 99);
  assert.equal(p.lite.v.gain, 10);
  p.lite.set('gain', 10);
  assert.deepEqual(p.changes, [['gain', 10]], 'an equal value changes nothing');
  p.lite.set('lock', 7);
  assert.equal(p.lite.v.lock, 7, 'toggles are not clamped');
  assert.deepEqual(p.sent, [], 'a preview sends nothing');
});

test('knob interaction', async (t) => {
  const p = page();
  const el = p.knob('gain');
  await t.test('a drag is measured from the press and divided by the zoom', () => {
    for (const [zoom, dy, shift, want] of [[1, 90, false, 5], [1, 180, false, 10], [1.5, 135, false, 5], [0.5, 45, false, 5],
      [1, 350, true, 5], [1, -400, false, 0]]) {
      p.lite.set('gain', 0);
      p.app.style.zoom = zoom;
      p.fire(el, 'pointerdown', { clientY: 500, pointerId: 1 });
      p.fire(el, 'pointermove', { clientY: 500 - dy / 3, pointerId: 1 });
      p.fire(el, 'pointermove', { clientY: 500 - dy, pointerId: 1, shiftKey: shift });
      p.fire(el, 'pointerup', { pointerId: 1 });
      assert.ok(Math.abs(p.lite.v.gain - want) < 1e-9, `zoom ${zoom}, ${dy} px: ${p.lite.v.gain}`);
    }
    p.app.style.zoom = 1;
    p.fire(el, 'pointermove', { clientY: 0 });
    assert.equal(p.lite.v.gain, 0, 'no drag after release');
  });
  await t.test('steps are rounded to the parameter step', () => {
    const amt = p.knob('amt');
    p.lite.set('amt', 0);
    p.fire(amt, 'pointerdown', { clientY: 500, pointerId: 2 });
    p.fire(amt, 'pointermove', { clientY: 496, pointerId: 2 });
    p.fire(amt, 'pointerup', { pointerId: 2 });
    assert.equal(p.lite.v.amt, 0.5);
  });
  await t.test('wheel, keys, double click', () => {
    p.lite.set('gain', 5);
    for (const [type, init, want] of [['wheel', { deltaY: -3 }, 5.1], ['wheel', { deltaY: 3 }, 5], ['keydown', { key: 'ArrowUp' }, 5.2],
      ['keydown', { key: 'ArrowLeft', shiftKey: true }, 5.15], ['keydown', { key: 'ArrowDown' }, 4.95], ['keydown', { key: 'ArrowRight' }, 5.15]]) {
      const e = p.fire(el, type, init);
      assert.ok(e.defaultPrevented);
      assert.ok(Math.abs(p.lite.v.gain - want) < 1e-9, `${type} ${JSON.stringify(init)}: ${p.lite.v.gain}`);
    }
    assert.equal(p.fire(el, 'keydown', { key: 'Tab' }).defaultPrevented, false);
    p.fire(p.knob('freq'), 'dblclick');
    p.fire(el, 'dblclick');
    assert.deepEqual([p.lite.v.freq, p.lite.v.gain], [1000, 0], 'def, or 0 without one');
  });
});

test('toggle, choice and power', () => {
  const p = page();
  const lock = p.controls()[3], btn = lock.children[0];
  assert.deepEqual([btn.className, btn.textContent, btn.getAttribute('aria-pressed'), lock.children[1].textContent], ['liteBtn', 'Locked', 'false', 'Lock']);
  p.fire(btn, 'click');
  assert.deepEqual([p.lite.v.lock, btn.getAttribute('aria-pressed')], [1, 'true']);
  p.lite.set('lock', 3);
  p.fire(btn, 'click');
  assert.equal(p.lite.v.lock, 0, 'any non-zero value turns off');
  const sel = p.controls()[4].children[0];
  assert.deepEqual(sel.children.map((o) => [o.value, o.textContent]), [['0', 'Soft'], ['1', 'Hard'], ['2', 'Fold']]);
  assert.equal(sel.getAttribute('aria-label'), 'Mode');
  assert.equal(sel.value, '1');
  sel.value = '2';
  p.fire(sel, 'change');
  assert.equal(p.lite.v.mode, 2);
  sel.focus();
  p.lite.set('mode', 0);
  assert.equal(sel.value, '2', 'a focused select is not repainted');
  const power = p.w.doc.getElementById('litePower');
  assert.deepEqual([power.textContent, power.getAttribute('aria-pressed')], ['On', 'true']);
  p.fire(power, 'click');
  assert.deepEqual([p.lite.v.bypass, power.textContent, power.getAttribute('aria-pressed')], [1, 'Off', 'false']);
  p.fire(power, 'click');
  assert.equal(p.lite.v.bypass, 0);
});

test('meter', () => {
  const p = page();
  for (const [share, h] of [[0.5, '50%'], [2, '100%'], [-1, '0%']]) {
    p.lite.meter(p.meterEl, share);
    assert.equal(p.meterEl.children.length, 1);
    assert.equal(p.meterEl.children[0].tagName, 'I');
    assert.equal(p.meterEl.children[0].style.height, h);
  }
  // an unchanged height is not written again: a meter at rest costs no style work
  const bar = p.meterEl.children[0], writes = [];
  const style = bar.style;
  bar.style = new Proxy(style, { set(t, k, v) { writes.push(v); t[k] = v; return true; } });
  // nor is one that moves by less than the half-percent step it is drawn in
  for (const share of [0, 0, -3, 0.25, 0.25, 0.2512, 0.2489, 0.2526, 1, 7]) p.lite.meter(p.meterEl, share);
  assert.deepEqual(writes, ['25%', '25.5%', '100%']);
  assert.equal(bar.style.height, '100%');
});

test('inside the plugin', async (t) => {
  await t.test('moves are sent in plain units, toggles as booleans, bypass as 0 or 1', () => {
    const p = page({ host: true });
    assert.deepEqual(p.sent, [{ t: 'ready' }], 'no size of its own asked for');
    p.push({ p: {} });
    p.lite.set('gain', 3);
    p.lite.set('lock', 1);
    p.lite.set('mode', 2);
    p.fire(p.w.doc.getElementById('litePower'), 'click');
    assert.deepEqual(p.sets(), [{ t: 'set', id: 'gain', v: 3 }, { t: 'set', id: 'lock', v: true }, { t: 'set', id: 'mode', v: 2 },
      { t: 'set', id: 'bypass', v: 1 }]);
  });
  await t.test('a drag grabs and lets go', () => {
    const p = page({ host: true });
    p.push({ p: {} });
    const el = p.knob('gain');
    p.fire(el, 'pointerdown', { clientY: 500, pointerId: 1 });
    p.fire(el, 'pointermove', { clientY: 482, pointerId: 1 });
    p.fire(el, 'pointerup', { pointerId: 1 });
    assert.deepEqual(p.sent.slice(1), [{ t: 'grab', id: 'gain', v: true }, { t: 'set', id: 'gain', v: 1 },
      { t: 'grab', id: 'gain', v: false }]);
  });
  await t.test('wheel, keys and double click turn the knob inside one gesture each', async (t) => {
    const begin = { t: 'grab', id: 'gain', v: true }, end = { t: 'grab', id: 'gain', v: false };
    const set = (v) => ({ t: 'set', id: 'gain', v });
    // [name, [event, init, ms before it], messages before the end, ms after the last until the end]
    for (const [name, events, during, after] of [
      ['a burst of wheel steps', [['wheel', { deltaY: -1 }, 0], ['wheel', { deltaY: -1 }, 120], ['wheel', { deltaY: -1 }, 299]],
        [begin, set(5.1), set(5.2), set(5.3)], 300],
      ['a burst of key presses', [['keydown', { key: 'ArrowUp' }, 0], ['keydown', { key: 'ArrowDown' }, 250], ['keydown', { key: 'ArrowRight', shiftKey: true }, 40]],
        [begin, set(5.2), set(5), set(5.05)], 300],
      ['a double click', [['dblclick', {}, 0]], [begin, set(0)], 0],
      ['a wheel step during a drag, which ends at the release',
        [['pointerdown', { clientY: 500, pointerId: 3 }, 0], ['wheel', { deltaY: 1 }, 10], ['pointerup', { pointerId: 3 }, 1000]],
        [begin, set(4.9)], 0]]) {
      await t.test(name, () => {
        const p = page({ host: true });
        p.push({ p: {} });
        p.lite.set('gain', 5);
        p.sent.length = 0;
        const el = p.knob('gain');
        const ended = () => p.sent.some((m) => m.t === 'grab' && !m.v);
        events.forEach(([type, init, ms], i) => {
          p.w.advance(ms);
          assert.ok(!ended(), `ended before event ${i} (${type})`);
          p.fire(el, type, init);
        });
        const rounded = () => p.sent.map((m) => (m.t === 'set' ? set(Math.round(m.v * 1000) / 1000) : m));
        if (after > 0) {
          p.w.advance(after - 1);
          assert.deepEqual(rounded(), during, 'still held');
          p.w.advance(1);
        }
        assert.deepEqual(rounded(), during.concat([end]));
        p.w.advance(2000);
        assert.equal(p.sent.length, during.length + 1, 'ended once');
      });
    }
  });
  await t.test('state: takes fresh numbers and booleans, then calls the face', () => {
    const p = page({ host: true });
    p.push({ p: { freq: 440, lock: true, bypass: true, mode: 'x', gain: null }, x: { a: 1 } });
    assert.deepEqual({ ...p.lite.v }, { freq: 440, amt: 0, gain: 0, lock: 1, mode: 1, bypass: 1 });
    assert.deepEqual(p.changes, [['freq', 440], ['lock', 1], ['bypass', 1]]);
    assert.equal(p.states.length, 1);
    assert.equal(p.sets().length, 0, 'taken values are not sent back');
    p.lite.set('gain', 4);
    p.push({ p: { gain: 2 } });
    assert.equal(p.lite.v.gain, 4, 'its own move is kept within 250 ms');
    p.w.advance(251);
    p.push({ p: { gain: 2 } });
    assert.equal(p.lite.v.gain, 2);
    const n = p.changes.length;
    p.push({ p: { gain: 2 } });
    assert.equal(p.changes.length, n, 'an equal value causes nothing');
  });
  await t.test('waiting: until a state arrives and after a second without one', () => {
    const p = page({ host: true });
    assert.equal(p.lite.waiting(), true);
    p.push({ p: {} });
    assert.equal(p.lite.waiting(), false);
    p.w.advance(1000);
    assert.equal(p.lite.waiting(), false);
    p.w.advance(1);
    assert.equal(p.lite.waiting(), true);
  });
});
