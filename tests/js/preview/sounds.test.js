'use strict';
// Generated preview sounds and the host proxy of Tarquel.preview.
const test = require('node:test');
const assert = require('node:assert/strict');
const { audioScript, bufferContext } = require('./worklet-scope.js');

const rms = (a) => { let s = 0; for (const v of a) s += v * v; return Math.sqrt(s / a.length); };
const peakOf = (buf) => {
  let p = 0;
  for (let c = 0; c < buf.numberOfChannels; c++) for (const v of buf.getChannelData(c)) p = Math.max(p, Math.abs(v));
  return p;
};

test('drum loop: two bars at 104 bpm, identical every time, peaking at 0.7', async (t) => {
  const T = audioScript();
  for (const rate of [44100, 48000]) {
    await t.test(String(rate), () => {
      const a = T.sounds.drumLoop(bufferContext(rate));
      const b = audioScript().sounds.drumLoop(bufferContext(rate));
      assert.equal(a.numberOfChannels, 2);
      assert.equal(a.length, Math.round(8 * 60 / 104 * rate));
      assert.equal(peakOf(a), Math.fround(0.7));
      for (let c = 0; c < 2; c++) assert.deepEqual(a.getChannelData(c), b.getChannelData(c), 'same loop from a fresh page');
      const L = a.getChannelData(0), R = a.getChannelData(1);
      assert.notDeepEqual(L, R, 'panned snares and hats make the channels differ');
      // the kick at beat 0 starts at once; the last half beat (snare at 7.5) is not silent
      assert.ok(rms(L.subarray(0, Math.round(0.03 * rate))) > 0.1);
      assert.ok(rms(L.subarray(Math.round(7.5 * 60 / 104 * rate))) > 0.02);
    });
  }
});

// Math with a seeded random (mulberry32), so that a check on random output
// reads the same every run: an unlucky draw is no failure of the code.
function seededMath(seed) {
  let s = seed >>> 0;
  const m = Object.create(Math);
  m.random = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = Math.imul(s ^ (s >>> 15), s | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return m;
}

test('pink noise: 8 s a channel at -18 dBFS RMS, channels independent', () => {
  // Two independent 8 s pink noises still correlate by up to 0.05 about once
  // in 600 draws (their energy sits in few low frequencies): the draw is fixed.
  const T = audioScript({ Math: seededMath(20261217) });
  const rate = 44100;
  const a = T.sounds.pinkNoise(bufferContext(rate));
  assert.equal(a.length, 8 * rate);
  for (let c = 0; c < 2; c++) {
    const db = 20 * Math.log10(rms(a.getChannelData(c)));
    assert.ok(Math.abs(db + 18) < 1e-4, 'channel ' + c + ': ' + db);
  }
  const L = a.getChannelData(0), R = a.getChannelData(1);
  let dot = 0;
  for (let i = 0; i < L.length; i++) dot += L[i] * R[i];
  assert.ok(Math.abs(dot / L.length / (rms(L) * rms(R))) < 0.05, 'uncorrelated');
  const b = T.sounds.pinkNoise(bufferContext(rate));
  assert.notDeepEqual(a.getChannelData(0).subarray(0, 100), b.getChannelData(0).subarray(0, 100));
  // pink: an octave lower carries about the same energy, so the low band is strong
  let lo = 0, d = 0;
  for (let i = 0; i < L.length; i++) { d = 0.999 * d + 0.001 * L[i]; lo += d * d; }
  assert.ok(lo / L.length > 1e-5);
});

test('inside a plugin, Tarquel.preview is a host proxy', async () => {
  const sent = [];
  const T = audioScript({ TQHost: { active: true, msg: (v) => sent.push(v) } });
  const got = [];
  let readyWith = null;
  const px = T.preview({
    code: 'x', name: 'tarquel-sat', els: {},
    onMessage: (d) => got.push(d), onReady: (a) => { readyWith = a; },
  });
  assert.equal(px.host, true);
  assert.deepEqual({ ...px.ctx }, { sampleRate: 48000, currentTime: 0, state: 'running' });
  assert.equal(px.mon, null);
  assert.equal(px.src, null);
  assert.equal(px.playing, false);
  assert.equal(readyWith, null, 'onReady waits for the next turn');
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(readyWith, px);

  const states = [];
  px.post({ type: 'state', state: { drive: 3 } }); // no onState yet: dropped
  px.onState = (s) => states.push(s);
  px.post({ type: 'state', state: { drive: 4 } });
  px.post({ type: 'poke', n: 1 });
  px.post('not an object');
  assert.deepEqual(states, [{ drive: 4 }]);
  assert.deepEqual(sent, [{ type: 'poke', n: 1 }]);
  px.feed({ type: 'meter' });
  assert.deepEqual(got, [{ type: 'meter' }]);
  for (const op of ['ensure', 'start', 'stop', 'loadFile']) assert.doesNotThrow(() => px[op]());
});

test('outside a plugin, messages before the engine exists are dropped', () => {
  const T = audioScript({ TQHost: { active: false } });
  const a = T.preview({ code: 'x', name: 'tarquel-sat', els: {} });
  assert.equal(a.node, null);
  assert.doesNotThrow(() => a.post({ type: 'state', state: {} }));
  assert.equal(a.playing, false);
  assert.deepEqual(Object.keys(a.buffers), []);
});
