/* The engine's live data as the face reads it: the reports merged between
   two frames, the peak meters, and the way levels are written. */
(function () {
  'use strict';

  var MINUS = '\u2212';
  var N = 256;

  function clamp(v, a, b) { return Math.max(a, Math.min(b, v)); }
  function dB(l) { return l > 0.000001 ? 20 * Math.log10(l) : -120; }
  function fmtSignedDb(v) {
    return (v > 0.05 ? '+' : v < -0.05 ? MINUS : '') + Math.abs(v).toFixed(1) + ' dB';
  }
  function fmtPct(v) {
    return (v > 0.5 ? '+' : v < -0.5 ? MINUS : '') + Math.round(Math.abs(v)) + ' %';
  }
  function num(x) { return typeof x === 'number' && isFinite(x) ? x : 0; }

  /* ---- live data: an accumulator merging every report between two frames,
     and the settled copy that the drawing reads ---- */
  function makeLive() {
    var acc = { heat: 0, autoGain: 1, inPk: 0, outPk: 0, scopeIn: new Float64Array(N), scopeOut: new Float64Array(N),
      pos: 0, scope: false, fresh: false, time: 0 };
    var cur = { heat: 0, autoGain: 1, inPk: 0, outPk: 0, scopeIn: new Float64Array(N), scopeOut: new Float64Array(N),
      pos: 0, scope: false };

    function take(r) {
      if (typeof r.heat === 'number' && isFinite(r.heat) && r.heat > acc.heat) acc.heat = r.heat;
      if (typeof r.autoGain === 'number' && r.autoGain > 0 && isFinite(r.autoGain)) acc.autoGain = r.autoGain;
      acc.inPk = Math.max(acc.inPk, num(r.inPk));
      acc.outPk = Math.max(acc.outPk, num(r.outPk));
      var si = r.scopeIn, so = r.scopeOut;
      if (si && so && si.length === N && so.length === N) {
        for (var i = 0; i < N; i++) {
          acc.scopeIn[i] = num(si[i]);
          acc.scopeOut[i] = num(so[i]);
        }
        acc.pos = ((Math.floor(num(r.scopePos)) % N) + N) % N;
        acc.scope = true;
      }
      acc.fresh = true;
    }

    function settle(now) {
      if (acc.fresh) {
        cur.heat = acc.heat;
        cur.autoGain = acc.autoGain;
        cur.inPk = acc.inPk;
        cur.outPk = acc.outPk;
        if (acc.scope) {
          cur.scopeIn.set(acc.scopeIn);
          cur.scopeOut.set(acc.scopeOut);
          cur.pos = acc.pos;
          cur.scope = true;
        }
        acc.time = now;
        acc.heat = acc.inPk = acc.outPk = 0;
        acc.fresh = acc.scope = false;
      } else if (now - acc.time > 300) {
        cur.heat = cur.inPk = cur.outPk = 0;
        cur.scope = false;
      }
    }

    return { acc: acc, cur: cur, take: take, settle: settle };
  }

  /* Peak meter: shows a peak at once, falls with a 0.35 s time constant. */
  function meterLevel(prev, peak, dt) { return Math.max(peak, prev * Math.exp(-dt / 0.35)); }
  function meterShare(level) { return (dB(level) + 48) / 48; }

  window.SatLive = {
    N: N, MINUS: MINUS, clamp: clamp, dB: dB, num: num, fmtSignedDb: fmtSignedDb, fmtPct: fmtPct, makeLive: makeLive,
    meterLevel: meterLevel, meterShare: meterShare
  };
})();
