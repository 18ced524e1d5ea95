/* Tarquel preview worklet frame.
 * tarquelWorkletBase() is never called on the page: the face copies its source
 * text into a module that runs in the audio worklet, where calling it returns the
 * frame class and the signal building blocks a plugin's processor is made of.
 * It must therefore stay self-contained (no outside names but the worklet's). */
function tarquelWorkletBase() {
  'use strict';

  const DLEN = 131072;
  const MASK = DLEN - 1;
  const MAX_LAT = DLEN - 4096;

  /* ---------- value functions ---------- */

  const tiny = (v) => v > -1e-20 && v < 1e-20;

  const clean = (v) => {
    if (typeof v !== 'number' || v !== v || tiny(v)) return 0;
    if (v > 64) return 64;
    if (v < -64) return -64;
    return v;
  };

  const num = (v, lo, hi, fallback) =>
    (typeof v === 'number' && v === v) ? Math.min(hi, Math.max(lo, v)) : fallback;

  /* ---------- second-order filters ---------- */

  // Audio EQ Cookbook forms, normalised by a0: [b0, b1, b2, a1, a2].
  // `out` lets a caller on the audio thread reuse its own array.
  function biquad(type, f, q, fs, gainDb, out) {
    f = Math.min(0.45 * fs, Math.max(5, f));
    q = Math.max(0.05, q);
    const w = 2 * Math.PI * f / fs;
    const cw = Math.cos(w);
    const al = Math.sin(w) / (2 * q);
    const A = Math.pow(10, (gainDb || 0) / 40);
    let b0, b1, b2, a0, a1, a2;
    switch (type) {
      case 'lowpass':
        b0 = (1 - cw) / 2; b1 = 1 - cw; b2 = (1 - cw) / 2;
        a0 = 1 + al; a1 = -2 * cw; a2 = 1 - al; break;
      case 'highpass':
        b0 = (1 + cw) / 2; b1 = -(1 + cw); b2 = (1 + cw) / 2;
        a0 = 1 + al; a1 = -2 * cw; a2 = 1 - al; break;
      case 'bandpass':
        b0 = al; b1 = 0; b2 = -al;
        a0 = 1 + al; a1 = -2 * cw; a2 = 1 - al; break;
      case 'notch':
        b0 = 1; b1 = -2 * cw; b2 = 1;
        a0 = 1 + al; a1 = -2 * cw; a2 = 1 - al; break;
      case 'allpass':
        b0 = 1 - al; b1 = -2 * cw; b2 = 1 + al;
        a0 = 1 + al; a1 = -2 * cw; a2 = 1 - al; break;
      case 'peak':
        b0 = 1 + al * A; b1 = -2 * cw; b2 = 1 - al * A;
        a0 = 1 + al / A; a1 = -2 * cw; a2 = 1 - al / A; break;
      case 'lowshelf': {
        const s = 2 * Math.sqrt(A) * al;
        b0 = A * ((A + 1) - (A - 1) * cw + s);
        b1 = 2 * A * ((A - 1) - (A + 1) * cw);
        b2 = A * ((A + 1) - (A - 1) * cw - s);
        a0 = (A + 1) + (A - 1) * cw + s;
        a1 = -2 * ((A - 1) + (A + 1) * cw);
        a2 = (A + 1) + (A - 1) * cw - s;
        break;
      }
      default: {
        const s = 2 * Math.sqrt(A) * al;
        b0 = A * ((A + 1) + (A - 1) * cw + s);
        b1 = -2 * A * ((A - 1) + (A + 1) * cw);
        b2 = A * ((A + 1) + (A - 1) * cw - s);
        a0 = (A + 1) - (A - 1) * cw + s;
        a1 = 2 * ((A - 1) - (A + 1) * cw);
        a2 = (A + 1) - (A - 1) * cw - s;
      }
    }
    const c = out || new Float64Array(5);
    c[0] = b0 / a0; c[1] = b1 / a0; c[2] = b2 / a0; c[3] = a1 / a0; c[4] = a2 / a0;
    return c;
  }

  // Transposed direct form II; z holds the two memories.
  function filt(c, z, x) {
    const y = c[0] * x + z[0];
    z[0] = c[1] * x - c[3] * y + z[1];
    z[1] = c[2] * x - c[4] * y;
    return y;
  }

  function flush(z) {
    for (let i = 0; i < z.length; i++) {
      const v = z[i];
      if (!Number.isFinite(v) || tiny(v)) z[i] = 0;
    }
  }

  /* ---------- half-band oversampling ---------- */

  function halfband(M, beta) {
    const D = (M + 1) / 2, N = M + 1;
    const I0 = (x) => {
      let s = 1, term = 1;
      for (let k = 1; k <= 39; k++) { const q = x / (2 * k); term *= q * q; s += term; }
      return s;
    };
    const c = new Float64Array(D);
    const ib = I0(beta);
    let sum = 0;
    for (let i = 0; i < D; i++) {
      const k = 2 * i + 1;
      const r = k / N;
      c[i] = Math.sin(Math.PI * k / 2) / (Math.PI * k) * I0(beta * Math.sqrt(1 - r * r)) / ib;
      sum += c[i];
    }
    const g = 0.25 / sum;
    for (let i = 0; i < D; i++) c[i] *= g;
    return c;
  }

  const HB = halfband(71, 10.5);
  const HB2 = halfband(15, 13);
  const HB3 = halfband(11, 12);

  /** Four times the sample rate through two cascaded half-band stages; 80 samples late. */
  class Oversampler {
    constructor() {
      this.h1 = HB; this.h2 = HB2;
      this.x = new Float64Array(128);
      this.w = new Float64Array(256);
      this.bx = new Float64Array(64);
      this.bw = new Float64Array(128);
      this.i = 0; this.j = 0;
    }
    reset() {
      this.x.fill(0); this.w.fill(0); this.bx.fill(0); this.bw.fill(0);
      this.i = 0; this.j = 0;
    }
    step(v, fn) {
      const h1 = this.h1, h2 = this.h2, x = this.x, w = this.w, bx = this.bx, bw = this.bw;
      const i = this.i;
      x[i & 127] = v;
      let o = 0;
      for (let t = 0; t < 36; t++) o += h1[t] * (x[(i - 36 - t) & 127] + x[(i - 35 + t) & 127]);
      const even = x[(i - 36) & 127], odd = 2 * o;
      let j = this.j;
      for (let h = 0; h < 2; h++) {
        bx[j & 63] = h === 0 ? even : odd;
        let o2 = 0;
        for (let t = 0; t < 8; t++) o2 += h2[t] * (bx[(j - 8 - t) & 63] + bx[(j - 7 + t) & 63]);
        bw[(2 * j) & 127] = fn(bx[(j - 8) & 63], 2 * h);
        bw[(2 * j + 1) & 127] = fn(2 * o2, 2 * h + 1);
        const c2 = 2 * (j - 8);
        let y2 = 0.5 * bw[c2 & 127];
        for (let t = 0; t < 8; t++) y2 += h2[t] * (bw[(c2 - 2 * t - 1) & 127] + bw[(c2 + 2 * t + 1) & 127]);
        w[(2 * i + h) & 255] = y2;
        j += 1;
      }
      const c = 2 * (i - 36);
      let y = 0.5 * w[c & 255];
      for (let t = 0; t < 36; t++) y += h1[t] * (w[(c - 2 * t - 1) & 255] + w[(c + 2 * t + 1) & 255]);
      this.i = (i + 1) & 65535;
      this.j = j & 65535;
      return y;
    }
  }

  /** One further doubling, for use inside an Oversampler's function; 3 samples late at its input rate / 4. */
  class OversamplerMore {
    constructor() {
      this.h = HB3;
      this.x = new Float64Array(32);
      this.w = new Float64Array(64);
      this.i = 0;
    }
    reset() { this.x.fill(0); this.w.fill(0); this.i = 0; }
    step(v, fn) {
      const h = this.h, x = this.x, w = this.w, i = this.i;
      x[i & 31] = v;
      let o = 0;
      for (let t = 0; t < 6; t++) o += h[t] * (x[(i - 6 - t) & 31] + x[(i - 5 + t) & 31]);
      w[(2 * i) & 63] = fn(x[(i - 6) & 31], 0);
      w[(2 * i + 1) & 63] = fn(2 * o, 1);
      const c = 2 * (i - 6);
      let y = 0.5 * w[c & 63];
      for (let t = 0; t < 6; t++) y += h[t] * (w[(c - 2 * t - 1) & 63] + w[(c + 2 * t + 1) & 63]);
      this.i = (i + 1) & 65535;
      return y;
    }
  }

  const OS_LATENCY = 71 + 1 + 8;
  const OS_MORE_LATENCY = (11 + 1) / 4;

  /* ---------- antiderivative anti-aliasing ---------- */

  // Fixed eight-tap correction after first-order ADAA, scaled to unity at DC.
  const AH = [0.7368669226425726, -0.30801216332569653, 0.08130957840902053, -0.010165467411389073];
  const AH_SUM2 = 2 * (AH[0] + AH[1] + AH[2] + AH[3]);
  const H0 = AH[0] / AH_SUM2, H1 = AH[1] / AH_SUM2, H2 = AH[2] / AH_SUM2, H3 = AH[3] / AH_SUM2;

  /** First-order ADAA of curve f with antiderivative F. */
  class Adaa {
    constructor(f, F) {
      this.f = f; this.F = F;
      this.z = new Float64Array(8);
      this.reset();
    }
    reset() { this.settle(0); }
    // At rest on b: as if the argument had stayed at b forever, so a constant
    // argument reads f(b) from the first sample (nothing jumps off centre).
    settle(b) {
      this.x1 = b;
      this.F1 = this.F(b);
      this.z.fill(this.f(b));
      this.zi = 0;
    }
    changed() { this.F1 = this.F(this.x1); }
    step(x) {
      const d = x - this.x1;
      const Fx = this.F(x);
      const y = (d > 1e-5 || d < -1e-5) ? (Fx - this.F1) / d : this.f((x + this.x1) / 2);
      this.x1 = x;
      this.F1 = Fx;
      this.z[this.zi] = y;
      return y;
    }
    flat(x) {
      this.step(x);
      const z = this.z, i = this.zi;
      const out = H0 * (z[(i - 3) & 7] + z[(i - 4) & 7]) + H1 * (z[(i - 2) & 7] + z[(i - 5) & 7]) +
        H2 * (z[(i - 1) & 7] + z[(i - 6) & 7]) + H3 * (z[i] + z[(i - 7) & 7]);
      this.zi = (i + 1) & 7;
      return out;
    }
  }

  const ADAA_LATENCY = 1;

  /* ---------- curves ---------- */

  const LN2 = Math.log(2);
  const HALF_PI = Math.PI / 2;
  const curves = {
    tanh: {
      f: Math.tanh,
      F: (v) => { const a = Math.abs(v); return a + Math.log1p(Math.exp(-2 * a)) - LN2; },
    },
    clip: {
      f: (v) => (v > 1 ? 1 : v < -1 ? -1 : v),
      F: (v) => (v > 1 ? v - 0.5 : v < -1 ? -v - 0.5 : v * v / 2),
    },
    soft: {
      f: (v) => v / Math.sqrt(1 + v * v),
      F: (v) => Math.sqrt(1 + v * v),
    },
    fold: {
      f: (v) => Math.sin(v * HALF_PI) * 2 / Math.PI,
      F: (v) => -Math.cos(v * HALF_PI) * 4 / (Math.PI * Math.PI),
    },
    tube: {
      f: (v) => (v >= 0 ? 1 - Math.exp(-v) : -(1 - Math.exp(0.6 * v)) / 0.6),
      F: (v) => (v >= 0 ? v + Math.exp(-v) : (Math.exp(0.6 * v) / 0.6 - v) / 0.6 + 1 - 1 / 0.36),
    },
  };

  /** Tabulated antiderivative of f (Boole's rule, cubic Hermite readback), 0 at 0. */
  function antiderivative(f, lo, hi, n) {
    lo = lo === undefined ? -64 : lo;
    hi = hi === undefined ? 64 : hi;
    n = n === undefined ? 16384 : n;
    const h = (hi - lo) / n;
    const S = new Float64Array(n + 1), T = new Float64Array(n + 1);
    for (let i = 0; i <= n; i++) S[i] = f(lo + i * h);
    T[0] = 0;
    for (let i = 0; i < n; i++) {
      const a = lo + i * h;
      T[i + 1] = T[i] + h / 90 * (7 * S[i] + 32 * f(a + h / 4) + 12 * f(a + h / 2) + 32 * f(a + 3 * h / 4) + 7 * S[i + 1]);
    }
    const read = (x) => {
      if (x <= lo) return T[0] + S[0] * (x - lo);
      if (x >= hi) return T[n] + S[n] * (x - hi);
      const u = (x - lo) / h;
      const i = Math.min(n - 1, Math.trunc(u));
      const t = u - i, t2 = t * t, t3 = t2 * t;
      return (2 * t3 - 3 * t2 + 1) * T[i] + (t3 - 2 * t2 + t) * h * S[i] +
        (-2 * t3 + 3 * t2) * T[i + 1] + (t3 - t2) * h * S[i + 1];
    };
    const zero = (lo < 0 && 0 < hi) ? read(0) : 0;
    return (x) => read(x) - zero;
  }

  /* ---------- song-locked phase ---------- */

  const frac = (v) => v - Math.floor(v);

  /** Phase (0..1) of something that moves with the preview's song. */
  class SongPhase {
    constructor() { this.ph = 0; this.inc = 0; this.locked = false; }
    reset() { this.ph = 0; this.locked = false; }
    block(host, beats, hz, n, fs) {
      const lock = !!(host && host.playing && host.hasPosition && beats > 0 && host.bpm > 0);
      this.inc = (lock ? host.bpm / 60 / beats : hz) / fs;
      if (lock) {
        const q = host.ppq / beats;
        let d = frac(q) - this.ph;
        d -= Math.round(d);
        if (!this.locked || Math.abs(d) < 1e-7) this.ph += d;
        else this.ph += d * (1 - Math.exp(-n / (fs * 0.015)));
      }
      this.locked = lock;
      let p0 = frac(this.ph);
      if (!(p0 >= 0 && p0 < 1)) p0 = 0;
      let ph = frac(p0 + this.inc * n);
      if (!(ph >= 0 && ph < 1)) ph = 0;
      this.ph = ph;
      return p0;
    }
  }

  /* ---------- FFT and short-time processing ---------- */

  const fftTables = new Map();
  function fftTable(n) {
    let t = fftTables.get(n);
    if (t) return t;
    let bits = 0;
    while ((1 << bits) < n) bits++;
    const rev = new Uint32Array(n);
    for (let i = 0; i < n; i++) {
      let r = 0;
      for (let b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
      rev[i] = r;
    }
    const cos = new Float64Array(n / 2), sin = new Float64Array(n / 2);
    for (let k = 0; k < n / 2; k++) { cos[k] = Math.cos(2 * Math.PI * k / n); sin[k] = Math.sin(2 * Math.PI * k / n); }
    t = { rev, cos, sin };
    fftTables.set(n, t);
    return t;
  }

  /** In-place radix-2 transform; the inverse divides by the length. */
  function fft(re, im, inverse) {
    const n = re.length;
    if (n < 2) return;
    const { rev, cos, sin } = fftTable(n);
    for (let i = 0; i < n; i++) {
      const j = rev[i];
      if (j > i) {
        let t = re[i]; re[i] = re[j]; re[j] = t;
        t = im[i]; im[i] = im[j]; im[j] = t;
      }
    }
    const sg = inverse ? 1 : -1;
    for (let size = 2; size <= n; size <<= 1) {
      const half = size >> 1, stride = n / size;
      for (let s = 0; s < n; s += size) {
        for (let k = 0; k < half; k++) {
          const wr = cos[k * stride], wi = sg * sin[k * stride];
          const a = s + k, b = a + half;
          const xr = re[b] * wr - im[b] * wi;
          const xi = re[b] * wi + im[b] * wr;
          re[b] = re[a] - xr; im[b] = im[a] - xi;
          re[a] += xr; im[a] += xi;
        }
      }
    }
    if (inverse) for (let i = 0; i < n; i++) { re[i] /= n; im[i] /= n; }
  }

  /** Short-time spectral processing of one channel: sine windows, hop size/4, size samples late. */
  class Spectral {
    constructor(size) {
      this.size = size;
      this.hop = size / 4;
      this.win = new Float64Array(size);
      for (let i = 0; i < size; i++) this.win[i] = Math.sin(Math.PI * (i + 0.5) / size);
      this.inBuf = new Float64Array(size);
      this.outBuf = new Float64Array(2 * size);
      this.re = new Float64Array(size);
      this.im = new Float64Array(size);
      this.reset();
    }
    reset() {
      this.inBuf.fill(0); this.outBuf.fill(0);
      this.ip = 0; this.op = 0; this.fill = 0;
    }
    step(x, work, channel) {
      const size = this.size;
      this.inBuf[this.ip] = x;
      this.ip = (this.ip + 1) % size;
      const y = this.outBuf[this.op];
      this.outBuf[this.op] = 0;
      this.op = (this.op + 1) % (2 * size);
      if (++this.fill === this.hop) {
        this.fill = 0;
        const re = this.re, im = this.im, win = this.win;
        for (let i = 0; i < size; i++) { re[i] = this.inBuf[(this.ip + i) % size] * win[i]; im[i] = 0; }
        fft(re, im, false);
        if (work) work(re, im, channel);
        fft(re, im, true);
        // The block just analysed ends at the current sample; its first sample is due next.
        for (let i = 0; i < size; i++) {
          const k = (this.op + i) % (2 * size);
          this.outBuf[k] += re[i] * win[i] * 0.5;
        }
      }
      return y;
    }
  }

  /* ---------- the frame ---------- */

  const glide = (v0, target, k) => {
    const v1 = v0 + (target - v0) * k;
    return Math.abs(target - v1) < 1e-5 ? target : v1;
  };

  const FRAME_SETTINGS = {
    mix: { min: 0, max: 100, def: 100 },
    out: { min: -48, max: 48, def: 0 },
    bypass: { bool: true, def: false },
  };

  /** The worklet frame: checked settings, cleaned input, checked output, aligned dry signal, meters. */
  class TarquelProcessor extends AudioWorkletProcessor {
    constructor(list) {
      super();
      this.fs = sampleRate;
      this.settings = Object.assign({}, FRAME_SETTINGS, list || {});
      this.p = {};
      for (const k of Object.keys(this.settings)) this.p[k] = this.settings[k].def;
      this.ready = false;
      this.faults = 0;
      this.n = 0;
      this.mix = 1; this.gain = 1; this.byp = 0; this.gate = 1;
      this.lat = 0; this.wait = 0; this.started = false;
      this.dry = [new Float32Array(DLEN), new Float32Array(DLEN)];
      this.dpos = 0;
      this.peak = [0, 0];
      this.count = 0;
      this.busyMs = 0; this.spanMs = 0; this.load = 0; this.overruns = 0;
      this.host = { bpm: 120, hasBpm: false, playing: false, hasPosition: false, ppq: 0 };
      this.L = this.R = this.dryL = this.dryR = this.sideL = this.sideR = null;
      this.hasSide = false;
      this.start();
      this.port.onmessage = (e) => this.receive(e.data);
    }

    start() {}
    reset() {}
    latencyFor() { return 0; }
    run() { throw new Error('run is not implemented'); }
    report() { return null; }

    receive(d) {
      if (!d || typeof d !== 'object') return;
      try {
        if (d.type === 'state') this.apply(d.state);
        else if (d.type === 'host') this.song(d);
        else if (typeof this.message === 'function') this.message(d);
      } catch (err) {
        this.fault(err);
      }
    }

    apply(s) {
      if (!s || typeof s !== 'object') return;
      const p = this.p;
      for (const k of Object.keys(this.settings)) {
        const kind = this.settings[k], v = s[k];
        if (kind.bool) p[k] = v === true;
        else if (kind.options) { if (kind.options.indexOf(v) >= 0) p[k] = v; }
        else p[k] = num(v, kind.min, kind.max, p[k]);
      }
      if (!this.ready) {
        this.mix = p.mix / 100;
        this.gain = Math.pow(10, p.out / 20);
        this.byp = p.bypass ? 1 : 0;
        this.ready = true;
      }
      if (typeof this.changed === 'function') this.changed(p);
    }

    song(d) {
      const h = this.host;
      if (typeof d.bpm === 'number' && d.bpm > 1 && d.bpm < 2000) { h.bpm = d.bpm; h.hasBpm = true; }
      else if (d.bpm === null) h.hasBpm = false;
      if (typeof d.playing === 'boolean') h.playing = d.playing;
      if (typeof d.ppq === 'number' && Number.isFinite(d.ppq)) { h.ppq = d.ppq; h.hasPosition = true; }
      else if (d.ppq === null) h.hasPosition = false;
    }

    fault(err) {
      this.faults += 1;
      try { this.reset(); } catch (e) { /* keep the first error visible */ }
      this.dry[0].fill(0);
      this.dry[1].fill(0);
      if (!Number.isFinite(this.mix)) this.mix = 1;
      if (!Number.isFinite(this.gain)) this.gain = 1;
      if (!Number.isFinite(this.byp)) this.byp = 0;
      if (this.faults <= 3) {
        const text = err && err.message !== undefined ? String(err.message) : String(err);
        this.port.postMessage({ type: 'fault', message: text });
      }
    }

    process(inputs, outputs) {
      const o = outputs && outputs[0];
      if (!o || !o.length) return true;
      const t0 = Date.now();
      try {
        this.render(inputs, o);
      } catch (err) {
        const inp = inputs && inputs[0];
        for (let c = 0; c < o.length; c++) {
          const src = inp && inp.length ? (c === 0 ? inp[0] : (inp[1] || inp[0])) : null;
          const out = o[c];
          for (let i = 0; i < out.length; i++) out[i] = src && i < src.length ? clean(src[i]) : 0;
        }
        this.fault(err);
      }
      const ms = Date.now() - t0;
      const budget = o[0].length / this.fs * 1000;
      this.busyMs += ms;
      this.spanMs += budget;
      if (ms >= Math.ceil(budget) + 1) this.overruns += 1;
      if (this.spanMs >= 1000) {
        this.load = this.busyMs / this.spanMs;
        this.busyMs = 0;
        this.spanMs = 0;
      }
      return true;
    }

    render(inputs, o) {
      const outL = o[0], outR = o.length > 1 ? o[1] : null;
      const n = outL.length;
      if (n !== this.n) {
        this.n = n;
        this.L = new Float32Array(n); this.R = new Float32Array(n);
        this.dryL = new Float32Array(n); this.dryR = new Float32Array(n);
        this.sideL = new Float32Array(n); this.sideR = new Float32Array(n);
      }
      const L = this.L, R = this.R, dryL = this.dryL, dryR = this.dryR;

      const side = inputs && inputs[1];
      if (side && side.length && side[0] && side[0].length === n) {
        const s0 = side[0], s1 = side.length > 1 && side[1].length === n ? side[1] : s0;
        for (let i = 0; i < n; i++) { this.sideL[i] = clean(s0[i]); this.sideR[i] = clean(s1[i]); }
        this.hasSide = true;
      } else {
        this.sideL.fill(0); this.sideR.fill(0);
        this.hasSide = false;
      }

      const inp = inputs && inputs[0];
      if (inp && inp.length && inp[0] && inp[0].length === n) {
        const i0 = inp[0], i1 = inp.length > 1 && inp[1] && inp[1].length === n ? inp[1] : i0;
        for (let i = 0; i < n; i++) { L[i] = clean(i0[i]); R[i] = clean(i1[i]); }
      } else {
        L.fill(0); R.fill(0);
      }

      let pk = this.peak[0];
      for (let i = 0; i < n; i++) {
        const a = Math.abs(L[i]), b = Math.abs(R[i]);
        if (a > pk) pk = a;
        if (b > pk) pk = b;
      }
      this.peak[0] = pk;

      // Delay changes go behind a fade: down, wait for the dry line to refill, up.
      let want = Math.round(this.latencyFor(this.p));
      if (want !== want) want = 0;
      want = Math.min(MAX_LAT, Math.max(0, want));
      const step = n / (this.fs * 0.010);
      const g0 = this.gate;
      let g1;
      if (this.wait > 0) this.wait -= n;
      if (want === this.lat) {
        g1 = this.wait > 0 ? Math.max(0, g0 - step) : Math.min(1, g0 + step);
      } else if (g0 === 0 || !this.started) {
        this.lat = want;
        this.wait = this.started ? want : 0;
        this.reset();
        this.dry[0].fill(0);
        this.dry[1].fill(0);
        g1 = this.started ? 0 : 1;
      } else {
        g1 = Math.max(0, g0 - step);
      }
      this.gate = g1;
      this.started = true;

      const d0 = this.dry[0], d1 = this.dry[1], dpos = this.dpos, lat = this.lat;
      for (let i = 0; i < n; i++) {
        const w = (dpos + i) & MASK;
        d0[w] = L[i]; d1[w] = R[i];
        const r = (dpos - lat + i) & MASK;
        dryL[i] = d0[r]; dryR[i] = d1[r];
      }
      this.dpos = (dpos + n) & MASK;

      this.run(L, R, n);
      const h = this.host;
      if (h.playing && h.hasPosition) h.ppq += n / this.fs * h.bpm / 60;

      const p = this.p;
      const k = 1 - Math.exp(-n / (this.fs * 0.02));
      const m0 = this.mix, a0 = this.gain, b0 = this.byp;
      const m1 = glide(m0, p.mix / 100, k);
      const a1 = glide(a0, Math.pow(10, p.out / 20), k);
      const b1 = glide(b0, p.bypass ? 1 : 0, k);
      this.mix = m1; this.gain = a1; this.byp = b1;

      let broken = false;
      let po = this.peak[1];
      for (let i = 0; i < n; i++) {
        const t = (i + 1) / n;
        const b = b0 + (b1 - b0) * t;
        const wet = (m0 + (m1 - m0) * t) * (1 - b);
        const a = a0 + (a1 - a0) * t;
        const g = a + b * (1 - a);
        const q = g0 + (g1 - g0) * t;
        const s = q * q * (3 - 2 * q);
        let l = (dryL[i] + wet * (L[i] - dryL[i])) * g * s;
        let r = (dryR[i] + wet * (R[i] - dryR[i])) * g * s;
        if (!(Math.abs(l) < 1e9) || !(Math.abs(r) < 1e9)) { l = 0; r = 0; broken = true; }
        outL[i] = l;
        if (outR) outR[i] = r;
        const al = Math.abs(l), ar = Math.abs(r);
        if (al > po) po = al;
        if (ar > po) po = ar;
      }
      this.peak[1] = po;
      if (broken) this.fault('output was not a number');

      this.count += n;
      if (this.count >= 512) {
        if (this.ready) {
          const msg = {
            type: 'meter', inPk: this.peak[0], outPk: this.peak[1], latency: this.lat,
            load: this.load, overruns: this.overruns, span: this.count,
          };
          const extra = this.report();
          if (extra && typeof extra === 'object') Object.assign(msg, extra);
          this.port.postMessage(msg);
        }
        this.peak[0] = 0;
        this.peak[1] = 0;
        this.count = 0;
      }
    }
  }

  return {
    TarquelProcessor, tiny, clean, num, DLEN, biquad, filt, flush,
    Oversampler, OS_LATENCY, OversamplerMore, OS_MORE_LATENCY,
    Adaa, ADAA_LATENCY, curves, antiderivative, SongPhase, fft, Spectral,
  };
}
