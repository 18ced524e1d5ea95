/* Tarquel saturator: curves and the preview processor.
 * Both functions run only inside the audio worklet: the face copies their source
 * text into one module with the frame (tarquel-worklet.js) and loads it there.
 * The processor must compute what the native saturation engine computes. */

/** The saturation curves and a few calculations on them. */
function tarquelSatMath() {
  'use strict';
  const MODELS = {
    tape: { name: 'Tape', note: 'Soft and rounded; the highs give way first.' },
    tube: { name: 'Tube', note: 'One half of the wave bends more than the other: warm second harmonic.' },
    iron: { name: 'Iron', note: 'A transformer core: only the low end is driven.' },
    diode: { name: 'Diode', note: 'Clean until it clips, then firm and bright.' },
    fold: { name: 'Fold', note: 'Past the top the wave folds back on itself: metallic overtones.' },
  };

  const raw = (model, v) => {
    switch (model) {
      case 'tube': return v >= 0 ? 1 - Math.exp(-v) : -(1 - Math.exp(0.6 * v)) / 0.6;
      case 'iron': return v / Math.sqrt(1 + v * v);
      case 'diode': { const a = Math.abs(v); return v / Math.sqrt(Math.sqrt(1 + v * v * a * a)); }
      case 'fold': return Math.sin(v * Math.PI / 2) * 2 / Math.PI;
      default: return Math.tanh(v);
    }
  };

  const slope = (model, v) => (raw(model, v + 1e-4) - raw(model, v - 1e-4)) / 2e-4;

  const shape = (model, x, k, b) => (raw(model, k * x + b) - raw(model, b)) / (k * slope(model, b));

  const harmonics = (model, peak, k, b, n) => {
    const N = 256;
    const y = new Float64Array(N);
    for (let i = 0; i < N; i++) y[i] = shape(model, peak * Math.sin(2 * Math.PI * i / N), k, b);
    const out = [];
    for (let h = 1; h <= n; h++) {
      let re = 0, im = 0;
      for (let i = 0; i < N; i++) {
        const ph = 2 * Math.PI * i / N;
        re += y[i] * Math.cos(h * ph);
        im += y[i] * Math.sin(h * ph);
      }
      out.push(20 * Math.log10(2 * Math.sqrt(re * re + im * im) / N + 1e-9));
    }
    return out;
  };

  const biasOf = (percent) => percent / 100 * 0.8;

  return { MODELS, raw, slope, shape, harmonics, biasOf };
}

/** Defines the saturator processor on the frame B with the curves M and registers it as "tarquel-sat". */
function tarquelSatWorklet(B, M) {
  'use strict';
  const SCOPE = 256, FADE = 0.010, GLIDE = 0.02;
  const STEPS = { tape: [14, 22], tube: [16, 28], diode: [14, 26], fold: [22, 30] };
  const OWN = [1, 3.5, 4.75];
  const KEYS = Object.keys(M.MODELS);
  const diodeF = (v) => M.raw('diode', v);
  const CURVE = {
    tape: B.curves.tanh,
    tube: B.curves.tube,
    diode: { f: diodeF, F: B.antiderivative(diodeF) },
    fold: B.curves.fold,
  };
  const ironF = (v) => M.raw('iron', v);
  const Q = Math.SQRT1_2;

  const SETTINGS = {
    model: { options: KEYS.slice(), def: 'tape' },
    drive: { min: 0, max: 36, def: 12 },
    bias: { min: -100, max: 100, def: 0 },
    tone: { min: -100, max: 100, def: 0 },
    lowcut: { min: 20, max: 500, def: 20 },
    highcut: { min: 2000, max: 20000, def: 20000 },
    auto: { bool: true, def: true },
  };

  const makeVoice = () => {
    const ad = {};
    for (const key of Object.keys(CURVE)) ad[key] = new B.Adaa(CURVE[key].f, CURVE[key].F);
    return {
      os: new B.Oversampler(), more: new B.OversamplerMore(), more2: new B.OversamplerMore(),
      dl: new Float64Array(32), di: 0, ad, adNow: null, m: 0, model: 'tape', depth: 0, pad: 0,
      e0: 1, e1: 0, ea: 0, pre: 0, sat: 0, de: 0, core: 0,
    };
  };
  const makeChannel = () => ({
    v: [makeVoice(), makeVoice()], hp: new Float64Array(2), lp: new Float64Array(2), tilt: 0, dcx: 0, dcy: 0,
  });
  const fl = (v) => (Number.isFinite(v) && (v >= 1e-20 || v <= -1e-20) ? v : 0);

  class TarquelSat extends B.TarquelProcessor {
    constructor() { super(SETTINGS); }

    start() {
      const fs = this.fs;
      this.less = fs < 70000 ? 0 : fs < 140000 ? 1 : 2;
      this.extra = Math.ceil(OWN[2 - this.less]);
      this.LAT = 80 + this.extra;
      this.k = 1; this.b = 0; this.tone = 0; this.lcf = 20; this.hcf = 20000;
      this.cur = 0; this.fadeWait = 0; this.fading = false; this.primed = false;
      this.hpw = 0; this.lpw = 0; this.pos = 0; this.ag = 1; this.spos = 0;
      this.msIn = 0; this.msWet = 0; this.heat = 0;
      this.dcR = Math.exp(-2 * Math.PI * 5 / fs);
      this.coreA = 1 - Math.exp(-2 * Math.PI * 140 / (4 * fs));
      this.cA = new Float64Array(5); this.cB = new Float64Array(5);
      this.hpS = new Float64Array(5); this.hpE = new Float64Array(5);
      this.lpS = new Float64Array(5); this.lpE = new Float64Array(5);
      this.scopeIn = new Float32Array(SCOPE); this.scopeOut = new Float32Array(SCOPE);
      this.ch = [makeChannel(), makeChannel()];
      for (const c of this.ch) for (const v of c.v) this.tune(v, 'tape', 0, 0);

      // The per-sample functions, made once; they read the voice in `cs` and the
      // drive, working point and scaling of the sample being run.
      this.cs = this.ch[0].v[0];
      this.kNow = 1; this.bNow = 0; this.rb = 0; this.sb = 1;
      const self = this;
      const inner = (v) => {
        const cs = self.cs, k = self.kNow;
        switch (cs.m) {
          case 0: {
            const pre = cs.e0 * v + cs.pre;
            cs.pre = cs.e1 * v - cs.ea * pre;
            const s = (cs.adNow.flat(k * pre + self.bNow) - self.rb) / (k * self.sb);
            const y = (s + cs.ea * cs.sat - cs.e1 * cs.de) / cs.e0;
            cs.sat = s;
            cs.de = y;
            return y;
          }
          case 2:
            cs.core += self.coreA * (v - cs.core);
            return (v - cs.core) + (ironF(k * 1.6 * cs.core + self.bNow) - self.rb) / (k * 1.6 * self.sb);
          default:
            return (cs.adNow.flat(k * v + self.bNow) - self.rb) / (k * self.sb);
        }
      };
      const mid = (v) => self.cs.more2.step(v, inner);
      this.inner = inner;
      this.mid = mid;
      this.stage = (v) => {
        const cs = self.cs;
        cs.dl[cs.di] = v;
        const u = cs.dl[(cs.di - cs.pad) & 31];
        cs.di = (cs.di + 1) & 31;
        if (cs.depth === 0) return inner(u);
        if (cs.depth === 1) return cs.more.step(u, inner);
        return cs.more.step(u, mid);
      };
    }

    depthFor(model, drive) {
      const st = STEPS[model];
      if (!st) return 0;
      const steps = drive > st[1] ? 2 : drive > st[0] ? 1 : 0;
      return Math.max(0, steps - this.less);
    }

    tune(v, model, depth, b) {
      v.model = model;
      v.m = KEYS.indexOf(model);
      v.depth = depth;
      const own = model === 'iron' ? 0 : OWN[depth];
      v.pad = Math.round((this.extra - own) * 4);
      const K = Math.tan(Math.PI * 3000 / (4 * this.fs * Math.pow(2, depth)));
      const G = 2;
      v.e0 = (G + K) / (1 + K);
      v.e1 = (K - G) / (1 + K);
      v.ea = (K - 1) / (1 + K);
      v.adNow = model === 'iron' ? null : v.ad[model];
      this.clear(v, b);
    }

    clear(v, b) {
      v.os.reset(); v.more.reset(); v.more2.reset();
      v.dl.fill(0); v.di = 0;
      v.pre = 0; v.sat = 0; v.de = 0; v.core = 0;
      if (v.adNow) v.adNow.settle(b);
    }

    reset() {
      for (const c of this.ch) {
        for (const v of c.v) this.clear(v, this.b);
        c.hp.fill(0); c.lp.fill(0); c.tilt = 0; c.dcx = 0; c.dcy = 0;
      }
      this.msIn = 0; this.msWet = 0; this.ag = 1;
      this.fading = false; this.primed = false;
    }

    latencyFor() { return this.LAT; }

    run(L, R, n) {
      const p = this.p, fs = this.fs;
      const drive = p.drive, lowcut = p.lowcut, highcut = p.highcut, model = p.model;
      const kT = Math.pow(10, drive / 20), bT = M.biasOf(p.bias), toneT = p.tone;
      const a = 1 - Math.exp(-n / (fs * GLIDE));
      const ramp = n / (fs * GLIDE);
      const need = this.depthFor(model, drive);
      const ch = this.ch;

      if (!this.primed) {
        this.primed = true;
        this.fading = false;
        this.k = kT; this.b = bT; this.tone = toneT; this.lcf = lowcut; this.hcf = highcut;
        this.hpw = lowcut > 20.5 ? 1 : 0;
        this.lpw = highcut < 19900 ? 1 : 0;
        for (const c of ch) this.tune(c.v[this.cur], model, need, this.b);
      }

      const now = ch[0].v[this.cur];
      if (!this.fading && (model !== now.model || need !== now.depth)) {
        this.fading = true;
        this.fadeWait = this.LAT + 16;
        this.pos = 0;
        for (const c of ch) this.tune(c.v[1 - this.cur], model, need, this.b);
      }

      let w0 = 0, w1 = 0;
      const fading = this.fading;
      if (fading) {
        if (this.fadeWait > 0) this.fadeWait -= n;
        else { w0 = this.pos; w1 = this.pos = Math.min(1, w0 + n / (fs * FADE)); }
      }

      const k0 = this.k, k1 = k0 + (kT - k0) * a;
      this.k = k1;
      const b0 = this.b;
      let b1 = b0 + (bT - b0) * a;
      if (Math.abs(bT - b1) < 1e-7) b1 = bT;
      this.b = b1;
      const t0 = this.tone;
      let t1 = t0 + (toneT - t0) * a;
      if (Math.abs(toneT - t1) < 1e-4) t1 = toneT;
      this.tone = t1;
      const lf0 = this.lcf;
      let lf1 = lf0 * Math.pow(lowcut / lf0, a);
      if (Math.abs(lowcut / lf1 - 1) < 1e-5) lf1 = lowcut;
      this.lcf = lf1;
      const hf0 = this.hcf;
      let hf1 = hf0 * Math.pow(highcut / hf0, a);
      if (Math.abs(highcut / hf1 - 1) < 1e-5) hf1 = highcut;
      this.hcf = hf1;
      const hw0 = this.hpw, lw0 = this.lpw;
      const hw1 = Math.min(1, Math.max(0, hw0 + (lowcut > 20.5 ? ramp : -ramp)));
      const lw1 = Math.min(1, Math.max(0, lw0 + (highcut < 19900 ? ramp : -ramp)));
      this.hpw = hw1; this.lpw = lw1;

      const hpOn = hw0 > 0 || hw1 > 0, hpMove = hpOn && lf0 !== lf1, hpFull = hw0 === 1 && hw1 === 1;
      const lpOn = lw0 > 0 || lw1 > 0, lpMove = lpOn && hf0 !== hf1, lpFull = lw0 === 1 && lw1 === 1;
      if (hpOn) {
        B.biquad('highpass', lf1, Q, fs, 0, this.hpE);
        if (hpMove) B.biquad('highpass', lf0, Q, fs, 0, this.hpS);
      }
      if (lpOn) {
        B.biquad('lowpass', hf1, Q, fs, 0, this.lpE);
        if (lpMove) B.biquad('lowpass', hf0, Q, fs, 0, this.lpS);
      }
      const gl0 = Math.pow(10, -0.06 * t0 / 20), gh0 = Math.pow(10, 0.06 * t0 / 20);
      const gl1 = t1 === t0 ? gl0 : Math.pow(10, -0.06 * t1 / 20);
      const gh1 = t1 === t0 ? gh0 : Math.pow(10, 0.06 * t1 / 20);
      const tc = 1 - Math.exp(-2 * Math.PI * 1000 / fs);

      const mA = now.model;
      const rA0 = M.raw(mA, b0), sA0 = M.slope(mA, b0);
      const rA1 = b1 === b0 ? rA0 : M.raw(mA, b1), sA1 = b1 === b0 ? sA0 : M.slope(mA, b1);
      let rB0 = 0, sB0 = 1, rB1 = 0, sB1 = 1;
      if (fading) {
        const mB = ch[0].v[1 - this.cur].model;
        rB0 = M.raw(mB, b0); sB0 = M.slope(mB, b0);
        rB1 = b1 === b0 ? rB0 : M.raw(mB, b1); sB1 = b1 === b0 ? sB0 : M.slope(mB, b1);
      }

      const cA = this.cA, cB = this.cB, hpS = this.hpS, hpE = this.hpE, lpS = this.lpS, lpE = this.lpE;
      const stage = this.stage, dcR = this.dcR;
      const dk = (k1 - k0) / n;
      let wet = 0;
      for (let c = 0; c < 2; c++) {
        const buf = c === 0 ? L : R;
        const chn = ch[c], va = chn.v[this.cur], vb = chn.v[1 - this.cur];
        const hp = chn.hp, lp = chn.lp;
        let kk = k0;
        for (let i = 0; i < n; i++) {
          const t = (i + 1) / n;
          kk += dk;
          this.kNow = kk;
          this.bNow = b0 + (b1 - b0) * t;
          let x = buf[i];
          if (hpOn) {
            let co = hpE;
            if (hpMove) { for (let j = 0; j < 5; j++) cA[j] = hpS[j] + (hpE[j] - hpS[j]) * t; co = cA; }
            const y = B.filt(co, hp, x);
            x = hpFull ? y : x + (hw0 + (hw1 - hw0) * t) * (y - x);
          }
          this.rb = rA0 + (rA1 - rA0) * t;
          this.sb = sA0 + (sA1 - sA0) * t;
          this.cs = va;
          let y = va.os.step(x, stage);
          if (fading) {
            this.rb = rB0 + (rB1 - rB0) * t;
            this.sb = sB0 + (sB1 - sB0) * t;
            this.cs = vb;
            const y2 = vb.os.step(x, stage);
            y = y + (w0 + (w1 - w0) * t) * (y2 - y);
          }
          const d = y - chn.dcx + dcR * chn.dcy;
          chn.dcx = y; chn.dcy = d; y = d;
          chn.tilt += tc * (y - chn.tilt);
          y = chn.tilt * (gl0 + (gl1 - gl0) * t) + (y - chn.tilt) * (gh0 + (gh1 - gh0) * t);
          if (lpOn) {
            let co = lpE;
            if (lpMove) { for (let j = 0; j < 5; j++) cB[j] = lpS[j] + (lpE[j] - lpS[j]) * t; co = cB; }
            const z = B.filt(co, lp, y);
            y = lpFull ? z : y + (lw0 + (lw1 - lw0) * t) * (z - y);
          }
          buf[i] = y;
          wet += y * y;
        }
        if (hpOn) B.flush(hp); else hp.fill(0);
        if (lpOn) B.flush(lp); else lp.fill(0);
        chn.tilt = fl(chn.tilt); chn.dcx = fl(chn.dcx); chn.dcy = fl(chn.dcy);
        for (const v of chn.v) { v.core = fl(v.core); v.pre = fl(v.pre); v.sat = fl(v.sat); v.de = fl(v.de); }
      }
      if (fading && w1 >= 1) { this.cur = 1 - this.cur; this.fading = false; }

      // Level match against the delay-aligned untouched signal: slow, so it does not pump.
      const dryL = this.dryL, dryR = this.dryR;
      let drySum = 0;
      for (let i = 0; i < n; i++) drySum += dryL[i] * dryL[i] + dryR[i] * dryR[i];
      const a4 = 1 - Math.exp(-n / (fs * 0.4));
      this.msIn += a4 * (drySum / (2 * n) - this.msIn);
      this.msWet += a4 * (wet / (2 * n) - this.msWet);
      if (this.msIn < 1e-20) this.msIn = 0;
      if (this.msWet < 1e-20) this.msWet = 0;
      const both = this.msIn > 1e-9 && this.msWet > 1e-9;
      const want = p.auto && both ? Math.min(40, Math.max(0.05, Math.sqrt(this.msIn / this.msWet))) : 1;
      const ag0 = this.ag, ag1 = ag0 + (want - ag0) * (1 - Math.exp(-n / (fs * 0.1)));
      this.ag = ag1;
      for (let i = 0; i < n; i++) {
        const g = ag0 + (ag1 - ag0) * (i + 1) / n;
        L[i] *= g;
        R[i] *= g;
      }
      this.heat = both ? Math.max(0, 10 * Math.log10(this.msIn / this.msWet)) : 0;

      let sp = this.spos;
      for (let i = 0; i < n; i++) {
        this.scopeIn[sp] = dryL[i];
        this.scopeOut[sp] = L[i];
        sp = (sp + 1) % SCOPE;
      }
      this.spos = sp;
    }

    report() {
      return {
        heat: this.heat, autoGain: this.ag,
        scopeIn: this.scopeIn.slice(), scopeOut: this.scopeOut.slice(), scopePos: this.spos,
      };
    }
  }

  registerProcessor('tarquel-sat', TarquelSat);
}
