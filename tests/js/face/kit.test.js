'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createWindow } = require('./fake-dom');

function kit() {
  const w = createWindow();
  w.load('web/shared/tarquel.js');
  return { w, T: w.win.Tarquel };
}

test('Tarquel exposes exactly the kit members', () => {
  const { T } = kit();
  assert.deepEqual(Object.keys(T).sort(), ['clamp', 'el', 'fmtDb', 'fmtHz', 'knob', 'parseNum', 'seg']);
});

test('number texts', async (t) => {
  const { T } = kit();
  await t.test('fmtHz', () => {
    for (const [f, s] of [[2400, '2.40 kHz'], [12000, '12.0 kHz'], [1000, '1.00 kHz'], [9999, '10.00 kHz'],
      [50, '50.0 Hz'], [250, '250 Hz'], [999.6, '1000 Hz'], [99.94, '99.9 Hz'], [100, '100 Hz']]) {
      assert.equal(T.fmtHz(f), s, String(f));
    }
  });
  await t.test('fmtDb', () => {
    for (const [v, d, s] of [[0, undefined, '+0.0 dB'], [-3.5, undefined, '-3.5 dB'], [-0.04, undefined, '-0.0 dB'],
      [6, 2, '+6.00 dB'], [12.345, 0, '+12 dB']]) {
      assert.equal(T.fmtDb(v, d), s, String(v));
    }
  });
  await t.test('parseNum', () => {
    for (const [s, v] of [['2.4k', 2400], ['250 hz', 250], ['-3.5 dB', -3.5], ['2 k', 2000], ['.5', 0.5],
      ['1e3', 1], ['  +7 ', 7], ['12K', 12000], [42, 42]]) {
      assert.equal(T.parseNum(s), v, String(s));
    }
    for (const s of ['abc', '', 'k', '-', '.', 'dB 3']) assert.ok(Number.isNaN(T.parseNum(s)), s);
  });
});

function parts(k) {
  const wrap = k.el.children[0];
  const svg = wrap.children[0];
  return {
    knob: wrap.children[1], marker: wrap.children[1].children[0], value: k.el.children[1], label: k.el.children[2],
    ticks: svg.children[0], track: svg.children[1], arc: svg.children[2]
  };
}

// Decodes "M x y A50 50 0 large 1 x y" into the two positions and the flag.
function arcOf(d) {
  if (d === '') return null;
  const n = d.match(/-?\d+(\.\d+)?/g).map(Number);
  const p = (x, y) => (Math.atan2(x - 61, 61 - y) * 180 / Math.PI + 138) / 276;
  return { p0: p(n[0], n[1]), p1: p(n[7], n[8]), large: n[5], sweep: n[6] };
}

test('knob builds its DOM and paints the value', () => {
  const { T } = kit();
  const k = T.knob({ label: 'Freq', min: 20, max: 20000, value: 1000, skew: 'log', format: T.fmtHz });
  const p = parts(k);
  assert.equal(k.el.className, 'knobBox');
  assert.equal(p.knob.className, 'knob');
  assert.equal(p.knob.getAttribute('role'), 'slider');
  assert.equal(p.knob.getAttribute('aria-label'), 'Freq');
  assert.equal(p.knob.getAttribute('aria-valuetext'), '1.00 kHz');
  assert.equal(p.value.textContent, '1.00 kHz');
  assert.equal(p.label.textContent, 'Freq');
  assert.equal(p.ticks.getAttribute('d').match(/M/g).length, 21);
  assert.equal(p.track.getAttribute('stroke'), '#d6b66d30');
  // log travel: 1000 Hz sits at ln(50)/ln(1000) of the way
  const pos = Math.log(50) / Math.log(1000);
  assert.equal(p.marker.style.transform, `translateX(-50%) rotate(${-138 + 276 * pos}deg)`);
});

test('knob arcs', async (t) => {
  const { T } = kit();
  await t.test('from the bottom, large-arc flag past 180 degrees', () => {
    const k = T.knob({ label: 'x', min: 0, max: 1, value: 0 });
    const arc = () => arcOf(parts(k).arc.getAttribute('d'));
    assert.equal(arc(), null);
    for (const [v, large] of [[0.5, 0], [180 / 276 - 0.01, 0], [180 / 276 + 0.01, 1], [1, 1]]) {
      k.set(v);
      const a = arc();
      assert.equal(a.large, large, `value ${v}`);
      assert.equal(a.sweep, 1);
      assert.ok(Math.abs(a.p0) < 1e-3 && Math.abs(a.p1 - v) < 1e-3, `value ${v}`);
    }
  });
  await t.test('track is the whole travel, drawn whole', () => {
    const k = T.knob({ label: 'x', min: 0, max: 1, value: 0 });
    const a = arcOf(parts(k).track.getAttribute('d'));
    assert.equal(a.large, 1);
    assert.ok(Math.abs(a.p0) < 1e-3 && Math.abs(a.p1 - 1) < 1e-3);
  });
  await t.test('an origin inside the range', () => {
    const k = T.knob({ label: 'x', min: -12, max: 12, value: 0, origin: 0 });
    assert.equal(parts(k).arc.getAttribute('d'), '');
    k.set(6);
    let a = arcOf(parts(k).arc.getAttribute('d'));
    assert.ok(Math.abs(a.p0 - 0.5) < 1e-3 && Math.abs(a.p1 - 0.75) < 1e-3);
    k.set(-12);
    a = arcOf(parts(k).arc.getAttribute('d'));
    assert.ok(Math.abs(a.p0) < 1e-3 && Math.abs(a.p1 - 0.5) < 1e-3);
  });
});

test('knob set', () => {
  const { T } = kit();
  const got = [];
  const k = T.knob({ label: 'x', min: 0, max: 10, value: 5, onInput: (v) => got.push(v) });
  k.set(7);
  assert.equal(k.get(), 7);
  assert.deepEqual(got, []);
  k.set(50, true);
  assert.equal(k.get(), 10);
  assert.deepEqual(got, [10]);
  for (const bad of [NaN, '3', undefined, null]) k.set(bad, true);
  assert.equal(k.get(), 10);
  assert.deepEqual(got, [10]);
  k.setEnabled(false);
  assert.ok(k.el.classList.contains('disabled'));
  k.setEnabled(true);
  assert.ok(!k.el.classList.contains('disabled'));
});

test('knob user actions', async (t) => {
  const { w, T } = kit();
  const make = (o) => {
    const got = [];
    const k = T.knob(Object.assign({ label: 'x', min: 0, max: 1, value: 0, onInput: (v) => got.push(v) }, o));
    return { k, got, el: parts(k).knob };
  };
  const fire = (el, type, init) => { const e = w.event(type, init); el.dispatchEvent(e); return e; };

  await t.test('a drag of 190 px covers the travel; Shift scales it by 0.15', () => {
    const { k, el } = make();
    fire(el, 'pointerdown', { clientY: 300, pointerId: 1 });
    for (let y = 290; y >= 110; y -= 10) fire(el, 'pointermove', { clientY: y, pointerId: 1 });
    assert.ok(Math.abs(k.get() - 1) < 1e-9, String(k.get()));
    fire(el, 'pointerup', { pointerId: 1 });
    fire(el, 'pointermove', { clientY: 500 });
    assert.ok(Math.abs(k.get() - 1) < 1e-9, 'moves after release do nothing');
    k.set(0);
    fire(el, 'pointerdown', { clientY: 300, pointerId: 2 });
    fire(el, 'pointermove', { clientY: 110, pointerId: 2, shiftKey: true });
    assert.ok(Math.abs(k.get() - 0.15) < 1e-9, String(k.get()));
  });
  await t.test('wheel and keys step fractions of the travel', () => {
    const { k, el, got } = make();
    k.set(0.5);
    for (const [type, init, d] of [
      ['wheel', { deltaY: -100 }, 0.012], ['wheel', { deltaY: 100 }, -0.012], ['wheel', { deltaY: -1, shiftKey: true }, 0.002],
      ['keydown', { key: 'ArrowUp' }, 0.01], ['keydown', { key: 'ArrowRight', shiftKey: true }, 0.001],
      ['keydown', { key: 'ArrowDown' }, -0.01], ['keydown', { key: 'ArrowLeft', shiftKey: true }, -0.001]]) {
      const before = k.get();
      const e = fire(el, type, init);
      assert.ok(Math.abs(k.get() - before - d) < 1e-9, `${type} ${JSON.stringify(init)}`);
      assert.ok(e.defaultPrevented);
    }
    const n = got.length;
    const e = fire(el, 'keydown', { key: 'a' });
    assert.equal(e.defaultPrevented, false);
    assert.equal(got.length, n);
  });
  await t.test('on a log knob each step is the same ratio', () => {
    const { k, el } = make({ min: 20, max: 20000, value: 200, skew: 'log' });
    const a = k.get();
    fire(el, 'keydown', { key: 'ArrowUp' });
    const b = k.get();
    fire(el, 'keydown', { key: 'ArrowUp' });
    const c = k.get();
    assert.ok(Math.abs(b / a - c / b) < 1e-9);
    assert.ok(Math.abs(b / a - Math.pow(1000, 0.01)) < 1e-9);
  });
  await t.test('double click restores def, or the start value', () => {
    const a = make({ value: 0.3, def: 0.7 });
    a.k.set(0.1);
    fire(a.el, 'dblclick');
    assert.equal(a.k.get(), 0.7);
    assert.deepEqual(a.got, [0.7]);
    const b = make({ value: 0.3 });
    b.k.set(0.9);
    fire(b.el, 'dblclick');
    assert.equal(b.k.get(), 0.3);
  });
});

test('typing a value', async (t) => {
  const { w, T } = kit();
  const make = () => {
    const got = [];
    const k = T.knob({ label: 'F', min: 20, max: 2000, value: 100, skew: 'log', format: T.fmtHz, onInput: (v) => got.push(v) });
    const p = parts(k);
    p.value.dispatchEvent(w.event('click'));
    const inp = p.value.children[0];
    return { k, p, inp, got };
  };
  const key = (inp, k) => { const e = w.event('keydown', { key: k }); inp.dispatchEvent(e); return e; };

  await t.test('Enter commits, clamped into the range', () => {
    const { k, p, inp, got } = make();
    assert.equal(inp.tagName, 'INPUT');
    assert.equal(inp.value, '100 Hz');
    inp.value = '2.4k';
    const e = key(inp, 'Enter');
    assert.ok(e.stopped, 'keys stay in the input');
    assert.equal(k.get(), 2000);
    assert.deepEqual(got, [2000]);
    assert.equal(p.value.children.length, 0);
    assert.equal(p.value.textContent, '2.00 kHz');
    inp.dispatchEvent(w.event('blur'));
    assert.deepEqual(got, [2000], 'an edit ends only once');
  });
  await t.test('text that is not a number keeps the value', () => {
    const { k, p, inp, got } = make();
    inp.value = 'abc';
    key(inp, 'Enter');
    assert.equal(k.get(), 100);
    assert.deepEqual(got, []);
    assert.equal(p.value.textContent, '100 Hz');
  });
  await t.test('Escape keeps the value even after typing', () => {
    const { k, p, inp } = make();
    inp.value = '500';
    key(inp, 'Escape');
    assert.equal(k.get(), 100);
    assert.equal(p.value.textContent, '100 Hz');
  });
  await t.test('losing focus commits', () => {
    const { k, inp } = make();
    inp.value = '500 hz';
    inp.dispatchEvent(w.event('blur'));
    assert.equal(k.get(), 500);
  });
});

test('segmented switch', () => {
  const { w, T } = kit();
  const got = [];
  const s = T.seg({ label: 'Mode', options: [['a', 'A'], ['b', 'B'], ['c', 'C']], value: 'b', onChange: (v) => got.push(v) });
  assert.equal(s.el.className, 'segBox');
  assert.equal(s.el.children[0].className, 'cap');
  const row = s.el.children[1];
  const on = () => row.children.map((b) => b.classList.contains('on'));
  assert.deepEqual(on(), [false, true, false]);
  row.children[1].dispatchEvent(w.event('click'));
  assert.deepEqual(got, []);
  row.children[2].dispatchEvent(w.event('click'));
  assert.deepEqual(got, ['c']);
  assert.equal(s.get(), 'c');
  assert.deepEqual(on(), [false, false, true]);
  s.set('a');
  assert.deepEqual(on(), [true, false, false]);
  assert.deepEqual(got, ['c']);
  const bare = T.seg({ options: [[1, 'One']], value: 1 });
  assert.equal(bare.el.children.length, 1);
});
