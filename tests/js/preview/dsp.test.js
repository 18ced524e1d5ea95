'use strict';
// Signal building blocks of the frame and the saturator twin.
const test = require('node:test');
const assert = require('node:assert/strict');
const { base, worklet, moduleText, render } = require('./worklet-scope.js');

const { B, M } = base(48000);
const near = (a, b, tol, msg) => assert.ok(Math.abs(a - b) <= tol, `${msg || ''} ${a} vs ${b} (tol ${tol})`);
const argmax = (a) => { let k = 0; for (let i = 1; i < a.length; i++) if (Math.abs(a[i]) > Math.abs(a[k])) k = i; return k; };

test('half-band designer gives the reference coefficients', () => {
  const os = new B.Oversampler(), more = new B.OversamplerMore();
  const hb = [0.318003943057, -0.105187255494, 0.0621456536445];
  hb.forEach((c, i) => near(os.h1[i], c, 1e-11, 'HB'));
  const hb3 = [0.305841469213, -0.0736903422233, 0.0224461583471, -0.00531517305863, 0.000752567655276, -3.46799336231e-05];
  hb3.forEach((c, i) => near(more.h[i], c, 1e-12, 'HB3'));
  for (const set of [os.h1, os.h2, more.h]) near(set.reduce((s, v) => s + v, 0), 0.25, 1e-15, 'side sum');
});

test('oversamplers: delay, unity at DC, phase order', async (t) => {
  const ident = (v) => v;
  await t.test('impulse peaks at 80 samples, 83 with one further doubling', () => {
    for (const [nest, want] of [[false, B.OS_LATENCY], [true, B.OS_LATENCY + B.OS_MORE_LATENCY]]) {
      const os = new B.Oversampler(), more = new B.OversamplerMore();
      const fn = nest ? (v) => more.step(v, ident) : ident;
      const out = [];
      for (let i = 0; i < 200; i++) out.push(os.step(i === 0 ? 1 : 0, fn));
      assert.equal(argmax(out), want);
    }
    assert.equal(B.OS_LATENCY, 80);
    assert.equal(B.OS_MORE_LATENCY, 3);
  });
  await t.test('constant 1 settles to 1, also across the counter wrap', () => {
    const os = new B.Oversampler();
    let y = 0;
    for (let i = 0; i < 70000; i++) { y = os.step(1, ident); if (i > 300) near(y, 1, 1e-12); }
  });
  await t.test('the function sees phases 0..3 in order', () => {
    const os = new B.Oversampler(), more = new B.OversamplerMore();
    const seen = [], seen2 = [];
    os.step(0, (v, ph) => { seen.push(ph); return v; });
    os.step(0, (v, ph) => { seen.push(ph); return v; });
    more.step(0, (v, ph) => { seen2.push(ph); return v; });
    assert.deepEqual(seen, [0, 1, 2, 3, 0, 1, 2, 3]);
    assert.deepEqual(seen2, [0, 1]);
  });
});

test('curves: zero at zero, slope 1, antiderivatives', () => {
  const F0 = { tanh: 0, tube: 1, fold: -4 / (Math.PI * Math.PI), clip: 0, soft: 1 };
  for (const [name, c] of Object.entries(B.curves)) {
    assert.equal(c.f(0), 0, name);
    near((c.f(1e-6) - c.f(-1e-6)) / 2e-6, 1, 1e-6, name + ' slope');
    near(c.F(0), F0[name], 1e-15, name + ' F(0)');
    for (const x of [-3, -0.7, 0.4, 2.5]) near((c.F(x + 1e-5) - c.F(x - 1e-5)) / 2e-5, c.f(x), 1e-6, name + " F' = f");
  }
  near(B.curves.tube.f(1e-7) / 1e-7, 1, 1e-6);
  near(B.curves.tube.f(-1e-7) / -1e-7, 1, 1e-6);
  near(B.curves.fold.f(3), -2 / Math.PI, 1e-15);
  near(B.curves.fold.f(-1), -2 / Math.PI, 1e-15);
  assert.ok(Number.isFinite(B.curves.tanh.F(1e6)), 'no overflow');
});

test('tabulated antiderivative of the diode curve', () => {
  const f = (v) => M.raw('diode', v);
  const F = B.antiderivative(f);
  assert.equal(F(0), 0);
  for (const x of [-70, -10, -1.3, 0.2, 5, 63.9, 100]) near((F(x + 1e-4) - F(x - 1e-4)) / 2e-4, f(x), 1e-7, 'slope at ' + x);
  near(F(2) - F(-2), 0, 1e-12, 'odd curve, even F');
});

test('ADAA: unity correction, the curve itself on repeated arguments', () => {
  const c = B.curves.tanh;
  const ad = new B.Adaa(c.f, c.F);
  let y = 0;
  for (let i = 0; i < 20; i++) y = ad.flat(0.3);
  near(y, Math.tanh(0.3), 1e-16, 'flat passes DC at unity');
  ad.reset();
  ad.x1 = 0.5; ad.changed();
  assert.equal(ad.F1, c.F(0.5));
  assert.equal(ad.step(0.5), Math.tanh(0.5), 'no division by zero');
  near(ad.step(0.7), (c.F(0.7) - c.F(0.5)) / 0.2, 1e-15);
  // settled at a working point, a constant argument there reads the curve from the first sample
  for (const [name, b] of [['tube', 0.8], ['fold', -0.64], ['tanh', 0.48]]) {
    const cv = B.curves[name], s = new B.Adaa(cv.f, cv.F);
    s.flat(0.9);
    s.settle(b);
    assert.equal(s.x1, b);
    for (let i = 0; i < 3; i++) near(s.flat(b), cv.f(b), 1e-15, `${name} at rest on ${b}`);
  }
  // a slowly moving argument comes out 4 samples late
  const ad2 = new B.Adaa(c.f, c.F), lin = B.curves.clip, ad3 = new B.Adaa(lin.f, lin.F);
  const out = [];
  for (let i = 0; i < 12; i++) out.push(ad3.flat(i === 0 ? 0.5 : 0));
  assert.equal(argmax(out), 4);
  assert.equal(B.ADAA_LATENCY, 1);
  assert.ok(ad2);
});

test('biquads: textbook gains', () => {
  const fs = 48000;
  const gainAt = (c, f) => {
    const w = 2 * Math.PI * f / fs;
    const re = (a, b, cc) => a + b * Math.cos(w) + cc * Math.cos(2 * w);
    const im = (a, b, cc) => -(b * Math.sin(w) + cc * Math.sin(2 * w));
    const nr = re(c[0], c[1], c[2]), ni = im(c[0], c[1], c[2]);
    const dr = re(1, c[3], c[4]), di = im(1, c[3], c[4]);
    return 20 * Math.log10(Math.hypot(nr, ni) / Math.hypot(dr, di));
  };
  const cases = [
    ['lowpass', 1000, 0, 0], ['lowpass', 1000, 1000, -3.0103], ['highpass', 1000, 1000, -3.0103],
    ['peak', 2000, 2000, 6], ['lowshelf', 200, 10, 6], ['highshelf', 200, 20000, 6], ['notch', 3000, 3000, -300],
    ['allpass', 500, 7000, 0], ['bandpass', 1500, 1500, 0],
  ];
  for (const [type, f, at, want] of cases) {
    const c = B.biquad(type, f, Math.SQRT1_2, fs, 6);
    const g = gainAt(c, at || 1e-3);
    if (want < -200) assert.ok(g < -100, type); else near(g, want, 0.02, type);
  }
  const lim = B.biquad('lowpass', 1e9, 0, fs);
  assert.deepEqual(Array.from(lim), Array.from(B.biquad('lowpass', 0.45 * fs, 0.05, fs)));
  const z = [1e-25, NaN];
  B.flush(z);
  assert.deepEqual(z, [0, 0]);
  const mem = [0, 0];
  const c = B.biquad('lowpass', 100, Math.SQRT1_2, fs);
  let y = 0;
  for (let i = 0; i < 48000; i++) y = B.filt(c, mem, 1);
  near(y, 1, 1e-9, 'filt settles at DC gain');
});

test('value functions', () => {
  const cases = [[NaN, 0], ['1', 0], [undefined, 0], [1e-21, 0], [-1e-21, 0], [65, 64], [-1000, -64], [0.5, 0.5], [Infinity, 64]];
  for (const [v, want] of cases) assert.equal(B.clean(v), want, String(v));
  assert.equal(B.num(5, 0, 1, 7), 1);
  assert.equal(B.num(NaN, 0, 1, 7), 7);
  assert.equal(B.num('0.5', 0, 1, 7), 7);
  assert.equal(B.tiny(-9e-21), true);
  assert.equal(B.DLEN, 131072);
});

test('SongPhase', async (t) => {
  const fs = 48000;
  await t.test('locked to 120 bpm, 4 beats, ppq 2 gives 0.5', () => {
    const s = new B.SongPhase();
    assert.equal(s.block({ playing: true, hasPosition: true, bpm: 120, ppq: 2 }, 4, 1, 128, fs), 0.5);
    near(s.inc, 120 / 60 / 4 / fs, 1e-18);
  });
  await t.test('free running at hz when the song does not play', () => {
    const s = new B.SongPhase();
    let p = 0;
    for (let i = 0; i < 10; i++) p = s.block({ playing: false, bpm: 120 }, 4, 3, 4800, fs);
    near(p, frac(9 * 0.3), 1e-12);
  });
  await t.test('a jump is followed the short way within about 0.1 s', () => {
    const s = new B.SongPhase();
    const host = { playing: true, hasPosition: true, bpm: 120, ppq: 0 };
    s.block(host, 1, 0, 128, fs);
    host.ppq = 0.9; // 0.1 behind, the short way round
    const p1 = s.block(host, 1, 0, 128, fs);
    assert.ok(p1 > 0.9 || p1 < 0.05, 'moves backwards across 0, not forward across 0.5: ' + p1);
    let p = p1;
    for (let i = 0; i < 60; i++) { host.ppq += 128 / fs * 2; p = s.block(host, 1, 0, 128, fs); }
    near(p, frac(host.ppq), 1e-3);
  });
  function frac(v) { return v - Math.floor(v); }
});

test('fft round trip and a known bin; Spectral is an identity delayed by its size', () => {
  const n = 64;
  const re = new Float64Array(n), im = new Float64Array(n);
  for (let i = 0; i < n; i++) re[i] = Math.cos(2 * Math.PI * 5 * i / n) + 0.25;
  const keep = re.slice();
  B.fft(re, im, false);
  near(re[5], n / 2, 1e-9);
  near(im[5], 0, 1e-9);
  near(re[0], n / 4, 1e-9);
  near(Math.hypot(re[7], im[7]), 0, 1e-9);
  B.fft(re, im, true);
  for (let i = 0; i < n; i++) { near(re[i], keep[i], 1e-12); near(im[i], 0, 1e-12); }

  const sp = new B.Spectral(256);
  let calls = 0;
  const out = [];
  const x = (i) => Math.sin(i * 0.05) * 0.5;
  for (let i = 0; i < 2048; i++) out.push(sp.step(x(i), () => { calls++; }, 0));
  assert.equal(calls, 2048 / 64);
  for (let i = 600; i < 2048; i++) near(out[i], x(i - 256), 1e-12, 'sample ' + i);
});

test('harmonics of the unity-scaled curves', () => {
  const cases = [
    ['tube', [-2.7, -30.6, -26.8]],
    ['tape', [-1.8, -180, -25.3]],
  ];
  for (const [model, want] of cases) {
    const got = M.harmonics(model, 1, 1, 0, 3);
    want.forEach((w, i) => near(got[i], w, 0.06, model + ' h' + (i + 1)));
  }
  assert.equal(M.biasOf(100), 0.8);
  assert.deepEqual(Object.keys(M.MODELS), ['tape', 'tube', 'iron', 'diode', 'fold']);
  assert.equal(M.raw('nonsense', 0.5), Math.tanh(0.5));
});

test('shape(x)/x tends to 1 for every flavour, drive and working point', () => {
  for (const model of Object.keys(M.MODELS)) {
    for (const k of [1, 10, 63]) {
      for (const b of [-0.8, 0, 0.5, 0.8]) near(M.shape(model, 1e-7, k, b) / 1e-7, 1, 1e-3, `${model} k${k} b${b}`);
    }
  }
});

// The processor: every flavour's path, at every depth, has the engine's delay.
test('saturator: every flavour and depth is padded to the same delay, quiet signals at unity', async (t) => {
  const code = moduleText();
  const drives = { tape: [10, 18, 30], tube: [10, 20, 30], iron: [30], diode: [10, 20, 30], fold: [10, 25, 33] };
  for (const rate of [48000, 96000, 192000]) {
    for (const [model, list] of Object.entries(drives)) {
      for (const drive of list) {
        await t.test(`${model} ${drive} dB at ${rate}`, () => {
          const p = worklet(rate, code).create('tarquel-sat');
          p.send({ type: 'state', state: { model, drive, auto: false } });
          const n = 1024, imp = new Float32Array(n);
          imp[300] = 1e-4;
          const [l, r] = render(p, imp, imp);
          const lat = p.LAT;
          assert.equal(argmax(l), 300 + lat);
          near(l[300 + lat] / 1e-4, 1, model === 'iron' ? 0.05 : 0.02, 'unity for a quiet signal');
          assert.equal(r[300 + lat], l[300 + lat]);
        });
      }
    }
  }
});

test('saturator: flavour change cross-fades without moving the delay', async (t) => {
  const code = moduleText();
  const rate = 48000;
  const run = (changeAt, state2) => {
    const p = worklet(rate, code).create('tarquel-sat');
    p.send({ type: 'state', state: { model: 'tape', drive: 10 } });
    const n = 128 * 20, sig = new Float32Array(n);
    for (let i = 0; i < n; i++) sig[i] = 0.5 * Math.sin(2 * Math.PI * 220 * i / rate);
    const trace = [];
    render(p, sig, sig, 128, (q) => {
      if (q === changeAt) p.send({ type: 'state', state: state2 });
      trace.push({ fading: p.fading, pos: p.pos, wait: p.fadeWait, cur: p.cur, depth: p.ch[0].v[p.cur].depth });
    });
    return { p, trace };
  };
  await t.test('tape to fold: one silent piece, then 480 samples of linear fade', () => {
    const { p, trace } = run(4, { model: 'fold', drive: 10 });
    // trace[q] is the state before quantum q runs
    // the piece that sees the change counts LAT + 16 = 101 down by 128: one silent piece
    assert.equal(trace[5].fading, true);
    assert.equal(trace[5].wait, 101 - 128);
    assert.equal(trace[5].pos, 0);
    near(trace[6].pos, 128 / 480, 1e-12, 'then a linear 10 ms fade');
    near(trace[8].pos, 384 / 480, 1e-12);
    assert.equal(trace[8].fading, true);
    assert.equal(trace[9].fading, false, 'voices swap once the fade reaches 1');
    assert.equal(trace[9].cur, 1);
    assert.equal(p.ch[0].v[p.cur].model, 'fold');
    assert.equal(p.lat, 85);
  });
  await t.test('drive 10 to 23 with tape crosses 22 dB: a voice at depth 2', () => {
    const { p, trace } = run(3, { model: 'tape', drive: 23 });
    assert.equal(trace[4].fading, true);
    assert.equal(p.ch[0].v[p.cur].depth, 2);
    assert.equal(p.lat, 85);
  });
  await t.test('a refused flavour changes nothing', () => {
    const { trace } = run(3, { model: 'warp', drive: 10 });
    assert.ok(trace.every((s) => !s.fading));
  });
});

test('saturator: heat, auto gain and the scope keys', () => {
  const rate = 48000;
  const code = moduleText();
  const sine = (n, amp) => { const a = new Float32Array(n); for (let i = 0; i < n; i++) a[i] = amp * Math.sin(2 * Math.PI * 200 * i / rate); return a; };
  const on = worklet(rate, code).create('tarquel-sat');
  on.send({ type: 'state', state: { drive: 36, auto: true } });
  const x = sine(rate, 0.8);
  render(on, x, x);
  const m = on.posted.filter((d) => d.type === 'meter');
  const last = m[m.length - 1];
  assert.deepEqual(Object.keys(last), ['type', 'inPk', 'outPk', 'latency', 'load', 'overruns', 'span',
    'heat', 'autoGain', 'scopeIn', 'scopeOut', 'scopePos'], 'the frame keys, then the saturator report; no sr, no live');
  assert.equal(last.scopeIn.length, 256);
  assert.equal(last.scopeOut.length, 256);
  assert.ok(last.heat > 3, 'the curve takes level off: ' + last.heat);
  near(20 * Math.log10(last.autoGain), last.heat, 0.5, 'auto gain makes up what the curve took');

  const off = worklet(rate, code).create('tarquel-sat');
  off.send({ type: 'state', state: { drive: 36, auto: false } });
  render(off, x, x);
  const lo = off.posted.filter((d) => d.type === 'meter').pop();
  assert.equal(lo.autoGain, 1);
  assert.ok(lo.heat > 3);

  const quiet = worklet(rate, code).create('tarquel-sat');
  quiet.send({ type: 'state', state: {} });
  render(quiet, new Float32Array(4096), new Float32Array(4096));
  const q = quiet.posted.filter((d) => d.type === 'meter').pop();
  assert.equal(q.heat, 0);
  assert.equal(q.autoGain, 1);
});

test('saturator: bias leaves no lasting DC; cuts fade in over 20 ms', () => {
  const rate = 48000;
  const code = moduleText();
  const p = worklet(rate, code).create('tarquel-sat');
  p.send({ type: 'state', state: { model: 'tube', drive: 24, bias: 100, auto: false } });
  const n = rate * 2, x = new Float32Array(n);
  for (let i = 0; i < n; i++) x[i] = 0.5 * Math.sin(2 * Math.PI * 100 * i / rate);
  const [l] = render(p, x, x);
  let mean = 0;
  for (let i = n - rate / 2; i < n; i++) mean += l[i];
  mean /= rate / 2;
  assert.ok(Math.abs(mean) < 2e-3, 'mean ' + mean);

  const c = worklet(rate, code).create('tarquel-sat');
  c.send({ type: 'state', state: { lowcut: 20, highcut: 20000 } });
  render(c, new Float32Array(256), new Float32Array(256));
  assert.equal(c.hpw, 0);
  assert.equal(c.lpw, 0);
  c.send({ type: 'state', state: { lowcut: 21, highcut: 20000 } });
  render(c, new Float32Array(512), new Float32Array(512));
  near(c.hpw, 512 / 960, 1e-12, 'switched in by ramp');
});

// Silence in is silence out at any working point: the curve's memories start at
// rest on the bias, both when the processor starts and when a new voice takes over.
test('saturator: silence stays silent off centre, from the first sample and across a voice change', async (t) => {
  const rate = 48000;
  const code = moduleText();
  const cases = [
    { first: { model: 'tube', drive: 20, bias: 100 }, then: { model: 'tube', drive: 30, bias: 100 } },
    { first: { model: 'fold', drive: 16, bias: -80 }, then: { model: 'diode', drive: 16, bias: -80 } },
    { first: { model: 'diode', drive: 24, bias: -100 }, then: { model: 'tape', drive: 24, bias: -100 } },
    { first: { model: 'tape', drive: 20, bias: 60 }, then: { model: 'fold', drive: 20, bias: 60 } },
  ];
  for (const { first, then } of cases) {
    await t.test(`${first.model} at ${first.bias} %, then ${then.model} ${then.drive} dB`, () => {
      const p = worklet(rate, code).create('tarquel-sat');
      p.send({ type: 'state', state: { ...first, auto: false } });
      const n = 128 * 16, zero = new Float32Array(n);
      let fadedIn = false;
      const [l, r] = render(p, zero, zero, 128, (q) => {
        if (q === 4) p.send({ type: 'state', state: { ...then, auto: false } });
        if (p.fading && p.pos > 0) fadedIn = true;
      });
      assert.ok(fadedIn, 'the new voice was heard');
      let worst = 0;
      for (let i = 0; i < n; i++) worst = Math.max(worst, Math.abs(l[i]), Math.abs(r[i]));
      assert.ok(worst < 1e-9, 'largest output ' + worst);
    });
  }
});
