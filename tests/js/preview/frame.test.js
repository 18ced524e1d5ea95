'use strict';
// The worklet frame as a plugin sees it: settings checks, faults, meters, song, delay.
const test = require('node:test');
const assert = require('node:assert/strict');
const { worklet, pageGlobals, render, moduleText } = require('./worklet-scope.js');

// A plugin of the tests' own on the real frame: gain by a setting, and switches
// that make it throw or emit garbage, so the frame's guards can be seen at work.
const PROBE = `
const B=(${pageGlobals().tarquelWorkletBase.toString()})();
class Probe extends B.TarquelProcessor {
  constructor() { super({ gain: { min: 0, max: 4, def: 1 }, shape: { options: ['a', 'b'], def: 'a' },
                          on: { bool: true, def: true }, delay: { min: 0, max: 200000, def: 0 } }); }
  start() { this.resets = 0; this.boom = 0; this.garbage = false; this.seen = []; }
  reset() { this.resets++; }
  latencyFor(p) { return p.delay; }
  run(L, R, n) {
    if (this.boom > 0) { this.boom--; throw new Error('probe failed'); }
    for (let i = 0; i < n; i++) { L[i] *= this.p.gain; R[i] *= this.p.gain; }
    if (this.garbage) { L[3] = NaN; this.garbage = false; }
  }
  report() { return { extra: 1 }; }
  changed(p) { this.seen.push(Object.assign({}, p)); }
  message(d) { if (d.type === 'explode') throw new Error('bad message'); this.lastMessage = d; }
}
registerProcessor('probe', Probe);
`;

const probe = (rate) => worklet(rate || 48000, PROBE).create('probe');
const ramp = (n, f) => { const a = new Float32Array(n); for (let i = 0; i < n; i++) a[i] = f(i); return a; };
const meters = (p) => p.posted.filter((m) => m.type === 'meter');
const faults = (p) => p.posted.filter((m) => m.type === 'fault');

test('settings are checked against the list before use', async (t) => {
  const cases = [
    { name: 'number above range is limited', state: { mix: 250 }, key: 'mix', want: 100 },
    { name: 'number below range is limited', state: { gain: -3 }, key: 'gain', want: 0 },
    { name: 'frame output ranges to +48 dB', state: { out: 60 }, key: 'out', want: 48 },
    { name: 'NaN keeps the current value', state: { gain: NaN }, key: 'gain', want: 1 },
    { name: 'text is not a number', state: { gain: '3' }, key: 'gain', want: 1 },
    { name: 'switch is on only for true', state: { bypass: 'yes' }, key: 'bypass', want: false },
    { name: 'switch true', state: { bypass: true }, key: 'bypass', want: true },
    { name: 'unknown option refused', state: { shape: 'c' }, key: 'shape', want: 'a' },
    { name: 'listed option taken', state: { shape: 'b' }, key: 'shape', want: 'b' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const p = probe();
      p.send({ type: 'state', state: c.state });
      assert.deepEqual(p.p[c.key], c.want);
      assert.equal(p.ready, true);
    });
  }
  await t.test('a non-object state is ignored and anything not an object is no message', () => {
    const p = probe();
    p.send({ type: 'state', state: 7 });
    p.send('state');
    p.send(null);
    assert.equal(p.ready, false);
    assert.equal(p.faults, 0);
  });
  await t.test('the plugin hears every applied state; other messages reach message()', () => {
    const p = probe();
    p.send({ type: 'state', state: { gain: 2, on: true } });
    p.send({ type: 'state', state: { gain: 3, on: true } });
    assert.deepEqual(structuredClone(p.seen.map((s) => s.gain)), [2, 3]);
    p.send({ type: 'custom', x: 1 });
    assert.deepEqual(structuredClone(p.lastMessage), { type: 'custom', x: 1 });
  });
  await t.test('an exception while handling a message is a fault', () => {
    const p = probe();
    p.send({ type: 'explode' });
    assert.equal(p.faults, 1);
    assert.deepEqual(faults(p), [{ type: 'fault', message: 'bad message' }]);
  });
});

test('meter messages: only once ready, every 512 samples or more, with the frame keys then the plugin keys', () => {
  const p = probe();
  const n = 128 * 12;
  const inL = ramp(n, (i) => 0.25 * Math.sin(i / 7)), inR = ramp(n, (i) => -0.5 * Math.sin(i / 5));
  const [outL] = render(p, inL, inR);
  assert.equal(meters(p).length, 0, 'no meters before the first state');
  // defaults play meanwhile: gain 1, mix 100, out 0
  for (let i = 0; i < n; i++) assert.equal(outL[i], inL[i]);

  p.send({ type: 'state', state: { gain: 1, on: true } });
  render(p, inL, inR);
  const m = meters(p);
  assert.equal(m.length, 3);
  assert.deepEqual(Object.keys(m[0]), ['type', 'inPk', 'outPk', 'latency', 'load', 'overruns', 'span', 'extra']);
  assert.equal(m[0].span, 512);
  assert.ok(Math.abs(m[0].inPk - 0.5) < 1e-3, 'input peak over both channels');
  assert.ok(Math.abs(m[0].outPk - 0.5) < 1e-3);
  assert.equal(m[0].latency, 0);

  const q = probe();
  q.send({ type: 'state', state: {} });
  render(q, ramp(300 * 4, () => 0.1), ramp(300 * 4, () => 0.1), 300);
  assert.deepEqual(meters(q).map((x) => x.span), [600, 600], 'quanta of 300 meter at 600');
});

test('faults: cleaned input passes, the plugin restarts, three messages at most', () => {
  const p = probe();
  p.send({ type: 'state', state: { gain: 2 } });
  const resets0 = p.resets;
  p.boom = 5;
  const inL = ramp(128, (i) => (i === 0 ? NaN : i === 1 ? 1000 : i === 2 ? -1000 : i === 3 ? 1e-30 : 0.1));
  const inR = ramp(128, () => -0.2);
  for (let k = 0; k < 5; k++) {
    const [l, r] = render(p, inL, inR);
    assert.deepEqual(Array.from(l.subarray(0, 5)), [0, 64, -64, 0, Math.fround(0.1)]);
    assert.equal(r[10], Math.fround(-0.2));
  }
  assert.equal(p.faults, 5);
  assert.equal(p.resets - resets0, 5);
  assert.deepEqual(faults(p), [1, 2, 3].map(() => ({ type: 'fault', message: 'probe failed' })));
  // recovered: processing again
  const [l] = render(p, ramp(128, () => 0.1), ramp(128, () => 0.1));
  assert.ok(Math.abs(l[127] - 0.2) < 1e-6);

  const mono = probe();
  mono.boom = 1;
  const out = [new Float32Array(4), new Float32Array(4), new Float32Array(4)];
  mono.process([[ramp(4, () => 0.3)]], [out], {});
  for (const ch of out) assert.deepEqual(Array.from(ch), [0.3, 0.3, 0.3, 0.3].map(Math.fround));
});

test('a broken output sample becomes silence on both channels and is a fault', () => {
  const p = probe();
  p.garbage = true;
  const [l, r] = render(p, ramp(128, () => 0.5), ramp(128, () => 0.5));
  assert.equal(l[3], 0);
  assert.equal(r[3], 0);
  assert.equal(l[4], 0.5);
  assert.deepEqual(faults(p), [{ type: 'fault', message: 'output was not a number' }]);
});

test('host messages move the preview song', async (t) => {
  const rate = 48000;
  await t.test('tempo out of range keeps the previous one; null clears it', () => {
    const p = probe(rate);
    p.send({ type: 'host', bpm: 90 });
    p.send({ type: 'host', bpm: 0 });
    p.send({ type: 'host', bpm: 2000 });
    assert.equal(p.host.bpm, 90);
    assert.equal(p.host.hasBpm, true);
    p.send({ type: 'host', bpm: null });
    assert.equal(p.host.hasBpm, false);
    assert.equal(p.host.bpm, 90);
  });
  await t.test('position advances while playing, stops with ppq null', () => {
    const p = probe(rate);
    p.send({ type: 'host', playing: true, ppq: 0 });
    render(p, new Float32Array(4800), new Float32Array(4800));
    assert.ok(Math.abs(p.host.ppq - 0.2) < 1e-9, '0.1 s at 120 bpm is 0.2 quarter notes');
    p.send({ type: 'host', ppq: null });
    render(p, new Float32Array(4800), new Float32Array(4800));
    assert.ok(Math.abs(p.host.ppq - 0.2) < 1e-9);
    p.send({ type: 'host', ppq: Infinity, playing: 'yes' });
    assert.equal(p.host.hasPosition, false);
    assert.equal(p.host.playing, true);
  });
});

test('delay: applied at once at the start, then behind a fade down, wait and fade up', () => {
  const rate = 48000;
  const p = probe(rate);
  p.send({ type: 'state', state: { delay: 100, mix: 0 } });
  const one = ramp(128 * 40, () => 0.5);
  let [l] = render(p, one, one);
  assert.equal(p.lat, 100);
  assert.equal(l[99], 0, 'dry line is empty for the delay');
  assert.equal(l[100], 0.5, 'full level from the first sample, no fade');

  p.send({ type: 'state', state: { delay: 300, mix: 0 } });
  [l] = render(p, one, one);
  // 10 ms = 480 samples: fade over 4 quanta (3.75 quanta rounded up), then silent while the line refills
  assert.ok(l[0] < 0.5 && l[0] > 0.49, 'fade begins');
  assert.equal(p.lat, 300);
  const firstZero = l.findIndex((v) => v === 0);
  assert.equal(firstZero, 511, 'fully down at the end of the fourth quantum');
  const back = l.findIndex((v, i) => i > firstZero && v > 0);
  // applied at quantum 4 (wait 300), counted down piece by piece: 172, 44, -84
  assert.equal(back, 128 * 7);
  assert.equal(l[128 * 12 - 1], 0.5, 'back to full level after 10 ms');
});

test('latency limit and rounding', () => {
  const p = probe();
  p.send({ type: 'state', state: { delay: 200000 } });
  render(p, new Float32Array(128), new Float32Array(128));
  assert.equal(p.lat, 131072 - 4096);
});

test('the saturator reports its delay in the meters at every rate', async (t) => {
  const code = moduleText();
  for (const [rate, want] of [[44100, 85], [48000, 85], [88200, 84], [96000, 84], [176400, 81], [192000, 81]]) {
    await t.test(String(rate), () => {
      const p = worklet(rate, code).create('tarquel-sat');
      p.send({ type: 'state', state: { drive: 30, model: 'fold' } });
      render(p, new Float32Array(1024), new Float32Array(1024));
      const m = meters(p);
      assert.ok(m.length >= 1);
      assert.equal(m[m.length - 1].latency, want);
    });
  }
});

test('side chain and odd inputs', () => {
  const p = probe();
  const n = 128;
  const out = [new Float32Array(n), new Float32Array(n)];
  const side = [ramp(n, () => 0.25), ramp(n, () => NaN)];
  p.process([[ramp(n, () => 0.5)], side], [out], {});
  assert.equal(p.hasSide, true);
  assert.equal(p.sideL[5], 0.25);
  assert.equal(p.sideR[5], 0, 'side chain is cleaned too');
  assert.equal(out[1][5], 0.5, 'a mono input feeds both channels');

  p.process([[ramp(64, () => 0.5)]], [out], {});
  assert.equal(p.hasSide, false);
  assert.deepEqual([out[0][0], out[1][127]], [0, 0], 'an input of another length is silence');
  p.process([[]], [out], {});
  assert.equal(out[0][0], 0, 'no input channels: silence');
  assert.equal(p.process([[ramp(n, () => 1)]], [[]], {}), true, 'no output channel: nothing to do, stays alive');
});

test('saturator: mix 0 and bypass give the delay-aligned input', async (t) => {
  const code = moduleText();
  const n = 128 * 30;
  const x = ramp(n, (i) => 0.4 * Math.sin(i / 9) + 0.2 * Math.sin(i / 2.3));
  for (const [name, state, gain] of [['mix 0 at -6 dB', { mix: 0, out: -6 }, Math.pow(10, -6 / 20)],
    ['bypass whatever the output level', { bypass: true, out: 12, drive: 36 }, 1]]) {
    await t.test(name, () => {
      const p = worklet(48000, code).create('tarquel-sat');
      p.send({ type: 'state', state });
      const [l] = render(p, x, x);
      for (let i = 85; i < n; i++) assert.ok(Math.abs(l[i] - x[i - 85] * gain) < 1e-6, `sample ${i}`);
      for (let i = 0; i < 85; i++) assert.equal(l[i], 0);
    });
  }
});
