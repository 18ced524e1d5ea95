/* Vuvorodiv Dozi face: the chassis with four knobs, the meters, the engine's
   live data and "Ruvivived", the crucible picture drawn from it. */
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

  var PARAMS = [
    { id: 'drive', label: 'Drive', min: 0, max: 36, def: 10, fmt: function (x) { return x.toFixed(1) + ' dB'; } },
    { id: 'tone', label: 'Tone', min: -100, max: 100, def: 0, bipolar: true, fmt: fmtPct },
    { id: 'mix', label: 'Mix', min: 0, max: 100, def: 100, fmt: function (x) { return Math.round(x) + ' %'; } },
    { id: 'out', label: 'Output', min: -24, max: 24, def: 0, bipolar: true, fmt: fmtSignedDb }
  ];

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

  /* ---- Ruvivived ---- */
  var RAMP = [
    [0, 58, 10, 4], [0.22, 128, 24, 6], [0.45, 214, 66, 12],
    [0.65, 255, 138, 34], [0.82, 255, 200, 90], [1, 255, 242, 206]
  ];

  // 'rgba(r,g,b,' of the ramp at t: an ember keeps its own for its life
  function heatRgb(t) {
    t = clamp(t, 0, 1);
    var i = 1;
    while (i < RAMP.length - 1 && RAMP[i][0] < t) i++;
    var lo = RAMP[i - 1], hi = RAMP[i], u = (t - lo[0]) / (hi[0] - lo[0]);
    return 'rgba(' + Math.round(lo[1] + (hi[1] - lo[1]) * u) + ',' + Math.round(lo[2] + (hi[2] - lo[2]) * u) + ',' +
      Math.round(lo[3] + (hi[3] - lo[3]) * u) + ',';
  }

  function heat(t, a) {
    return heatRgb(t) + (a === undefined ? 1 : a) + ')';
  }

  // Keeps, in order and in place, the items that pass: no new array a frame.
  function keep(list, ok) {
    var n = 0;
    for (var i = 0; i < list.length; i++) if (ok(list[i])) list[n++] = list[i];
    list.length = n;
  }
  function youngPuff(f) { return f.age < 9; }
  function liveEmber(e) { return e.age < 4 && e.y > 40; }

  function smooth(a, b, x) {
    var u = clamp((x - a) / (b - a), 0, 1);
    return u * u * (3 - 2 * u);
  }

  /* The landscape comes from a seeded generator, so one size always gives the
     same hills and cracks however often the window is resized. */
  function landscape(W, H) {
    var s = 9137;
    function draw() { s = s * 16807 % 2147483647; return s / 2147483647; }
    var far = [], near = [], cracks = [], i;
    for (i = 0; i < 61; i++) far.push(draw());
    for (i = 0; i < 41; i++) near.push(draw());
    for (var k = 0; k < 9; k++) {
      var side = k % 2 ? 1 : -1;
      var x = W / 2 + side * (120 + 40 * draw()), y = H - 34 - 18 * draw();
      var n = 4 + Math.floor(3 * draw()), pts = [[x, y]];
      for (var j = 0; j < n; j++) {
        x += side * (22 + 34 * draw());
        y += (draw() - 0.45) * 9;
        pts.push([x, clamp(y, 0.72 * H, H - 22)]);
      }
      cracks.push({ pts: pts, w: 0.6 + 0.9 * draw(), phase: 6 * draw() });
    }
    return { far: far, near: near, cracks: cracks };
  }

  function sceneState() {
    return { TT: 0.3, T: 0.3, heat: 0, ag: 0, lvl: 0, t: 0, emberAcc: 0, smokeAcc: 0,
      wave: new Float64Array(97), crust: new Float64Array(97), puffs: [], embers: [] };
  }

  /* Temperature of the metal for this frame. in: { v, live, lv (settled data) } */
  function temper(st, dt, inp) {
    var v = inp.v, on = !v.bypass, live = inp.live, lv = inp.lv;
    var lvl = clamp((dB(lv.inPk) + 40) / 40, 0, 1), to = live ? lvl : 0;
    st.lvl += (to - st.lvl) * Math.min(1, dt * (to > st.lvl ? 10 : 2));
    st.heat += ((live && on ? lv.heat : 0) - st.heat) * Math.min(1, dt * 6);
    st.ag += ((lv.autoGain > 0 ? dB(lv.autoGain) : 0) - st.ag) * Math.min(1, dt * 4);
    var target = on ? 0.12 + 0.5 * (v.drive / 36) * (0.55 + 0.45 * st.lvl) + 0.38 * smooth(0, 9, st.heat) : 0.08;
    st.T = clamp(target + 0.1 * v.tone / 100, 0.02, 1);
    st.TT += (st.T - st.TT) * Math.min(1, dt * 3);
  }

  function caps(s) { return s.toUpperCase().split('').join('\u200a'); }

  function roundRect(ctx, x, y, w, h, r) {
    ctx.beginPath();
    ctx.moveTo(x + r, y);
    ctx.arcTo(x + w, y, x + w, y + h, r);
    ctx.arcTo(x + w, y + h, x, y + h, r);
    ctx.arcTo(x, y + h, x, y, r);
    ctx.arcTo(x, y, x + w, y, r);
    ctx.closePath();
  }

  function makeScene(canvas, zoomOf) {
    var ctx = canvas.getContext('2d'), W = 0, H = 0, ratio = 1, land = null, st = sceneState();
    // Gradients that depend only on the size, made again after a resize, and
    // those that depend on the temperature, made again when it moves.
    var fixed = null, hot = { key: -1, glow: -1 }, skyKey = '', sky = null;
    // The backdrop's pixels for the temperature backKey, made once it holds.
    var back = null, backKey = -1, lastTT = -1;

    function size() {
      var w = canvas.clientWidth, h = canvas.clientHeight;
      if (!w || !h) return;
      var z = parseFloat(zoomOf()) || 1;
      W = w;
      H = h;
      ratio = Math.min(2.5, (window.devicePixelRatio || 1) * z);
      canvas.width = Math.round(W * ratio);
      canvas.height = Math.round(H * ratio);
      land = landscape(W, H);
      fixed = sky = back = null;
      hot.key = backKey = lastTT = -1;
    }

    function lin(x0, y0, x1, y1, stops) {
      var g = ctx.createLinearGradient(x0, y0, x1, y1);
      for (var i = 0; i < stops.length; i += 2) g.addColorStop(stops[i], stops[i + 1]);
      return g;
    }
    function rad(x, y, r0, r1, stops) {
      var g = ctx.createRadialGradient(x, y, r0, x, y, r1);
      for (var i = 0; i < stops.length; i += 2) g.addColorStop(stops[i], stops[i + 1]);
      return g;
    }

    function sizeFixed() {
      var hz = 0.64 * H, cx = W / 2;
      return {
        floor: lin(0, hz, 0, H, [0, '#170a07', 1, '#0a0504']),
        body: lin(cx - 150, 0, cx + 150, 0, [0, '#1d0f0b', 0.22, '#3a2219', 0.5, '#4a2c20', 0.8, '#2c1912', 1, '#170c09']),
        sides: lin(0, 0, W, 0, [0, 'rgba(6,3,2,.85)', 0.05, 'rgba(6,3,2,0)', 0.95, 'rgba(6,3,2,0)', 1, 'rgba(6,3,2,.85)']),
        foot: lin(0, H - 22, 0, H, [0, 'rgba(6,3,2,0)', 1, 'rgba(6,3,2,.7)']),
        head: lin(0, 0, 0, 30, [0, 'rgba(6,3,2,.6)', 1, 'rgba(6,3,2,0)'])
      };
    }

    // Everything drawn from the temperature alone; TT settles, so a steady
    // picture makes these once.
    function heatStyles(TT, glow) {
      if (hot.key === TT && hot.glow === glow) return hot;
      var hz = 0.64 * H, vx = 0.79 * W, vy = 0.3 * H, cx = W / 2, rimY = 0.43 * H, baseY = H - 40;
      var lit = 0.55 + 0.3 * TT, lc = 0.5 + 0.4 * TT, level = rimY + 4 + 42, inY1 = baseY - 12;
      hot.key = TT;
      hot.glow = glow;
      hot.crater = rad(vx, vy + 4, 2, 120, [0, heat(0.55 + 0.3 * TT, 0.45), 1, heat(0.4, 0)]);
      hot.rim = heat(0.6 + 0.3 * TT, 0.85);
      hot.flow = heat(0.5 + 0.3 * TT, 0.55);
      hot.pool = rad(cx, baseY, 10, 260, [0, heat(0.5 + 0.4 * TT, 0.55 * glow), 0.35, heat(0.35 + 0.3 * TT, 0.2 * glow),
        1, heat(0.3, 0)]);
      hot.crack = heatRgb(0.35 + 0.45 * TT);
      hot.vent = rad(0, 0, 4, 150, [0, heat(0.7 + 0.3 * TT, 0.95), 0.5, heat(0.5 + 0.3 * TT, 0.5), 1, heat(0.3, 0)]);
      hot.lit = lin(0, rimY, 0, baseY, [0, heat(lit, 0), 1, heat(lit, 0.35 * glow)]);
      hot.melt = lin(0, level - 26, 0, inY1, [0, heat(TT, 1), 0.35, heat(0.85 * TT, 1), 1, heat(0.45 * TT, 1)]);
      hot.edge = heat(Math.min(1, TT + 0.22), 1);
      hot.edgeShadow = heat(Math.min(1, TT + 0.15), 0.9);
      hot.lip = lin(0, rimY - 6, 0, rimY + 5, [0, heat(lc, 0.55 * glow), 1, heat(lc, 0)]);
      hot.value = heat(0.55 + 0.4 * TT, 1);
      return hot;
    }

    // The sky and the far mountain (steps 1 and 2) onto g.
    function drawBack(g, glow, hs) {
      var hz = 0.64 * H, i;
      // 1. sky
      var skyLow = 'rgb(' + Math.round(60 + 70 * glow) + ',' + Math.round(18 + 26 * glow) + ',' + Math.round(8 + 8 * glow) + ')';
      if (skyLow !== skyKey || !sky) {
        skyKey = skyLow;
        sky = lin(0, 0, 0, hz, [0, '#080404', 0.55, '#1c0b07', 1, skyLow]);
      }
      g.fillStyle = sky;
      g.fillRect(0, 0, W, hz + 2);

      // 2. the far mountain
      var vx = 0.79 * W, vy = 0.3 * H;
      g.fillStyle = hs.crater;
      g.fillRect(vx - 130, vy - 120, 260, 240);
      g.beginPath();
      g.moveTo(vx - 260, hz + 4);
      for (i = 0; i <= 30; i++) {
        var u = i / 30;
        g.lineTo(vx - 260 + 234 * u, hz + 4 - (hz + 4 - vy) * Math.pow(u, 1.6) + land.far[i] * 4 * (1 - u));
      }
      g.lineTo(vx + 26, vy);
      for (i = 30; i >= 0; i--) {
        var w = i / 30;
        g.lineTo(vx + 260 - 234 * w, hz + 4 - (hz + 4 - vy) * Math.pow(w, 1.5) + land.far[30 + i] * 4 * (1 - w));
      }
      g.closePath();
      g.fillStyle = '#1a0b08';
      g.fill();
      g.lineWidth = 2;
      g.strokeStyle = hs.rim;
      g.beginPath();
      g.moveTo(vx - 24, vy + 0.5);
      g.lineTo(vx + 24, vy + 0.5);
      g.stroke();
      g.lineWidth = 1.4;
      g.strokeStyle = hs.flow;
      g.beginPath();
      g.moveTo(vx + 6, vy + 2);
      for (i = 1; i <= 12; i++) {
        var q = i / 12;
        g.lineTo(vx + 6 + 60 * q + 6 * Math.sin(7 * q), vy + 2 + q * (hz - vy - 14));
      }
      g.stroke();
    }

    function backdrop(TT, glow, hs, hz) {
      var steady = TT === lastTT;
      lastTT = TT;
      if (backKey !== TT && steady && canvas.ownerDocument) {
        if (!back) {
          back = canvas.ownerDocument.createElement('canvas');
          back.width = canvas.width;
          back.height = canvas.height;
        }
        var g = back.getContext && back.getContext('2d');
        if (g) {
          g.setTransform(ratio, 0, 0, ratio, 0, 0);
          g.lineCap = 'round';
          g.lineJoin = 'round';
          drawBack(g, glow, hs);
          backKey = TT;
        }
      }
      if (backKey !== TT) {
        drawBack(ctx, glow, hs);
        return;
      }
      var rows = Math.min(canvas.height, Math.ceil(hz * ratio));
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.drawImage(back, 0, 0, canvas.width, rows, 0, 0, canvas.width, rows);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    }

    function draw(dt, inp) {
      if (!land) return;
      if (!fixed) fixed = sizeFixed();
      var v = inp.v, lv = inp.lv, on = !v.bypass, live = inp.live;
      st.t += dt;
      temper(st, dt, inp);
      var TT = st.TT, glow = 0.25 + 0.75 * TT, t = st.t, i, k, p;
      var hz = 0.64 * H, hs = heatStyles(TT, glow);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.shadowBlur = 0;
      ctx.shadowColor = 'rgba(0,0,0,0)';

      // 1-2. the sky and the far mountain: sky-opaque down past the horizon
      // and, below it, covered by the near ridge, so while the temperature
      // holds a copy of their pixels down to the horizon is the same picture
      var vx = 0.79 * W, vy = 0.3 * H;
      backdrop(TT, glow, hs, hz);

      // 3. smoke from the crater
      st.smokeAcc += dt * (1.2 + 2 * TT);
      while (st.smokeAcc >= 1) {
        st.smokeAcc -= 1;
        st.puffs.push({ x: vx + (Math.random() - 0.5) * 20, y: vy - 4, r: 10 + 8 * Math.random(), age: 0,
          vx: -10 - 10 * Math.random() });
      }
      keep(st.puffs, youngPuff);
      var smoke = 'rgba(' + Math.round(70 + 40 * glow) + ',' + Math.round(40 + 16 * glow) + ',34,';
      for (i = 0; i < st.puffs.length; i++) {
        p = st.puffs[i];
        p.age += dt;
        p.x += p.vx * dt;
        p.y -= (9 + 1.5 * p.age) * dt;
        p.r += 6 * dt;
        var po = 0.16 * smooth(0, 1, p.age) * (1 - smooth(4, 9, p.age)) * smooth(28, 70, p.y - p.r);
        if (po <= 0.002) continue;
        ctx.fillStyle = rad(p.x, p.y, 0, p.r, [0, smoke + po + ')', 1, 'rgba(40,24,20,0)']);
        ctx.fillRect(p.x - p.r, p.y - p.r, 2 * p.r, 2 * p.r);
      }

      // 4. the near ridge, with a hill at the left
      ctx.beginPath();
      ctx.moveTo(0, H);
      for (i = 0; i <= 40; i++) {
        var b = (i - 7) / 6;
        ctx.lineTo(W * i / 40, hz - 2 - land.near[i] * 14 - 30 * Math.exp(-b * b));
      }
      ctx.lineTo(W, H);
      ctx.closePath();
      ctx.fillStyle = '#120806';
      ctx.fill();

      // 5. the basalt floor
      ctx.fillStyle = fixed.floor;
      ctx.fillRect(0, hz + 6, W, H - hz - 6);

      // 6. the glow on the floor under the crucible
      var cx = W / 2, rimY = 0.43 * H, baseY = H - 40;
      ctx.fillStyle = hs.pool;
      // past its 260 px radius the glow is transparent: fill only its square
      var gx0 = Math.max(0, Math.floor(cx - 261)), gx1 = Math.min(W, Math.ceil(cx + 261));
      var gy0 = Math.max(hz - 40, Math.floor(baseY - 261)), gy1 = Math.min(H, Math.ceil(baseY + 261));
      if (gx1 > gx0 && gy1 > gy0) ctx.fillRect(gx0, gy0, gx1 - gx0, gy1 - gy0);

      // 7. the cracks pulse, each at its own phase
      ctx.lineCap = 'round';
      ctx.lineJoin = 'round';
      for (i = 0; i < land.cracks.length; i++) {
        var c = land.cracks[i];
        ctx.lineWidth = c.w;
        ctx.strokeStyle = hs.crack + (0.25 + 0.5 * glow) * (0.7 + 0.3 * Math.sin(1.3 * t + c.phase)) + ')';
        ctx.beginPath();
        ctx.moveTo(c.pts[0][0], c.pts[0][1]);
        for (k = 1; k < c.pts.length; k++) ctx.lineTo(c.pts[k][0], c.pts[k][1]);
        ctx.stroke();
      }

      // 8. the vent
      ctx.save();
      try {
        ctx.translate(cx, baseY + 6);
        ctx.scale(1, 0.22);
        ctx.fillStyle = hs.vent;
        ctx.beginPath();
        ctx.arc(0, 0, 150, 0, 2 * Math.PI);
        ctx.fill();
      } finally {
        ctx.restore();
      }

      // 9. the crucible's body, lit from below
      ctx.beginPath();
      ctx.moveTo(cx - 150, rimY);
      ctx.lineTo(cx + 150, rimY);
      ctx.quadraticCurveTo(cx + 144, baseY - 30, cx + 98, baseY);
      ctx.lineTo(cx - 98, baseY);
      ctx.quadraticCurveTo(cx - 144, baseY - 30, cx - 150, rimY);
      ctx.closePath();
      ctx.fillStyle = fixed.body;
      ctx.fill();
      ctx.fillStyle = hs.lit;
      ctx.fill();

      // 10. the inside
      var inY0 = rimY + 4, inY1 = baseY - 12;
      function inside() {
        ctx.beginPath();
        ctx.moveTo(cx - 140, inY0);
        ctx.lineTo(cx + 140, inY0);
        ctx.quadraticCurveTo(cx + 132, inY1 - 26, cx + 86, inY1);
        ctx.lineTo(cx - 86, inY1);
        ctx.quadraticCurveTo(cx - 132, inY1 - 26, cx - 140, inY0);
        ctx.closePath();
      }
      inside();
      ctx.fillStyle = '#0c0605';
      ctx.fill();

      // 11. the wave: the output's waveform, the untouched one as the crust
      var level = inY0 + 42, mix = v.mix / 100, f = Math.min(1, dt * 30), show = lv.scope && live;
      for (k = 0; k <= 96; k++) {
        var d = 0, wv = 0;
        if (show) {
          var si = (lv.pos + Math.floor(k * 255 / 96)) % N;
          d = lv.scopeIn[si];
          wv = d + mix * (lv.scopeOut[si] - d);
        }
        var s = 0.6 * Math.sin(0.45 * k + 2.1 * t) + 0.8 * Math.sin(0.17 * k - 1.3 * t);
        var tw = -clamp(on ? wv : d, -1.1, 1.1) * 26 + s, tc = -clamp(d, -1.1, 1.1) * 26 + 0.6 * s;
        st.wave[k] += (tw - st.wave[k]) * f;
        st.crust[k] += (tc - st.crust[k]) * f;
      }
      function xk(n) { return cx - 136 + 272 * n / 96; }

      // 12. the molten body and the crust, inside the crucible
      ctx.save();
      try {
        inside();
        ctx.clip();
        ctx.beginPath();
        ctx.moveTo(xk(0), level + st.wave[0]);
        for (k = 1; k <= 96; k++) ctx.lineTo(xk(k), level + st.wave[k]);
        ctx.lineTo(cx + 140, inY1 + 2);
        ctx.lineTo(cx - 140, inY1 + 2);
        ctx.closePath();
        ctx.fillStyle = hs.melt;
        ctx.fill();
        if (mix < 0.995 && on) {
          ctx.lineWidth = 3;
          ctx.strokeStyle = 'rgba(40,14,8,' + 0.75 * (1 - mix) + ')';
          ctx.beginPath();
          ctx.moveTo(xk(0), level + st.crust[0] + 2);
          for (k = 1; k <= 96; k++) ctx.lineTo(xk(k), level + st.crust[k] + 2);
          ctx.stroke();
        }

        // 13. the molten edge
        ctx.lineWidth = 2;
        ctx.strokeStyle = hs.edge;
        ctx.shadowColor = hs.edgeShadow;
        ctx.shadowBlur = 8 + 14 * TT;
        ctx.beginPath();
        ctx.moveTo(xk(0), level + st.wave[0]);
        for (k = 1; k <= 96; k++) ctx.lineTo(xk(k), level + st.wave[k]);
        ctx.stroke();
      } finally {
        ctx.restore();
      }

      // 14. the lip
      roundRect(ctx, cx - 156, rimY - 6, 312, 11, 5);
      ctx.fillStyle = '#2a1812';
      ctx.fill();
      ctx.fillStyle = hs.lip;
      ctx.fill();

      // 15. embers
      st.emberAcc += live && on ? dt * (4 + 40 * TT * (0.3 + st.lvl)) : dt * 1.5 * TT;
      while (st.emberAcc >= 1 && st.embers.length < 140) {
        st.emberAcc -= 1;
        st.embers.push({ x: cx + (Math.random() - 0.5) * 240, y: level - 6, vy: 30 + 50 * Math.random(),
          vx: (Math.random() - 0.5) * 16, age: 0, r: 0.8 + 1.4 * Math.random(), T: TT * (0.8 + 0.3 * Math.random()) });
      }
      st.emberAcc = Math.min(st.emberAcc, 1);
      keep(st.embers, liveEmber);
      for (i = 0; i < st.embers.length; i++) {
        var e = st.embers[i];
        e.age += dt;
        e.y -= e.vy * dt;
        e.x += (e.vx + 8 * Math.sin(3 * e.age + 9 * e.r)) * dt;
        e.vy *= 1 - 0.2 * dt;
        var eo = (1 - smooth(1.5, 4, e.age)) * smooth(40, 110, e.y);
        if (eo <= 0.01) continue;
        var er = 3 * e.r;
        if (e.rgb === undefined) e.rgb = [heatRgb(e.T), heatRgb(0.8 * e.T), heat(0.6 * e.T, 0)];
        ctx.fillStyle = rad(e.x, e.y, 0, er, [0, e.rgb[0] + eo + ')', 0.4, e.rgb[1] + eo / 2 + ')', 1, e.rgb[2]]);
        ctx.fillRect(e.x - er, e.y - er, 2 * er, 2 * er);
      }

      // 16. the vignette: nothing in the picture meets the frame
      // the side shade is transparent over its middle 90 %: fill only its edges
      var band = Math.ceil(0.05 * W) + 1;
      ctx.fillStyle = fixed.sides;
      ctx.fillRect(0, 0, band, H);
      ctx.fillRect(W - band, 0, band, H);
      ctx.fillStyle = fixed.foot;
      ctx.fillRect(0, H - 22, W, 22);
      ctx.fillStyle = fixed.head;
      ctx.fillRect(0, 0, W, 30);

      // 17. the words
      var shown = live && on, capFont = '600 8px Montserrat, -apple-system, sans-serif';
      var valFont = '400 19px Italiana, Georgia, serif', capCol = 'rgba(187,165,150,.75)';
      // Italiana's dashes are empty glyphs: the idle dash takes the next font
      var dashFont = '400 19px Georgia, serif';
      ctx.textBaseline = 'alphabetic';
      ctx.textAlign = 'left';
      ctx.font = capFont;
      ctx.fillStyle = capCol;
      ctx.fillText(caps('Heat'), 18, 26);
      ctx.font = shown ? valFont : dashFont;
      ctx.fillStyle = hs.value;
      ctx.fillText(shown ? (st.heat >= 0.05 ? MINUS : '') + st.heat.toFixed(1) + ' dB' : '\u2014', 18, 48);
      ctx.textAlign = 'right';
      ctx.font = capFont;
      ctx.fillStyle = capCol;
      ctx.fillText(caps('Auto gain'), W - 18, 26);
      ctx.font = shown ? valFont : dashFont;
      ctx.fillStyle = 'rgba(248,215,154,.92)';
      ctx.fillText(shown ? fmtSignedDb(st.ag) : '\u2014', W - 18, 48);
      ctx.textAlign = 'left';
      ctx.font = '500 8.5px Montserrat, -apple-system, sans-serif';
      ctx.fillStyle = 'rgba(187,165,150,.6)';
      ctx.fillText(on ? 'FLAVOUR TAPE \u00b7 AUTO GAIN ON' : 'BYPASSED \u00b7 THE FIRE IS BANKED', 18, H - 12);
    }

    return { size: size, draw: draw, state: st, land: function () { return land; } };
  }

  var api = {
    PARAMS: PARAMS, dB: dB, fmtSignedDb: fmtSignedDb, fmtPct: fmtPct, makeLive: makeLive,
    meterLevel: meterLevel, meterShare: meterShare, heat: heat, smooth: smooth, landscape: landscape,
    sceneState: sceneState, temper: temper, makeScene: makeScene
  };
  window.SatLite = api;

  var app = typeof document !== 'undefined' && document.getElementById('app');
  if (!window.TQLite || !app) return;

  /* ---- the page ---- */
  var live = makeLive(), hostLive = false;

  // Outside the program the browser preview player (built in the footer,
  // below) keeps its preview object here: the twin's "meter" reports go to
  // live.take, its `playing` flag drives the picture, and the chassis's
  // onChange sends it the preview state.
  var preview = null;

  var face = window.TQLite.init({
    id: 'sat-lite',
    name: 'Vuvorodiv',
    tagline: 'Tape saturation \u00b7 Dozi',
    full: 'Tarquel Sat: five flavours (Tape, Tube, Iron, Diode, Fold), bias, low and high cut, presets',
    params: PARAMS,
    onChange: function () {
      if (!face.HOST) sendPreview();
    },
    onState: function (d) {
      var x = d && d.x;
      if (!x || typeof x !== 'object') { hostLive = false; return; }
      hostLive = x.live === true;
      if (x.type === 'meter' && hostLive) live.take(x);
    }
  });

  function playing() { return face.HOST ? hostLive : !!(preview && preview.playing); }

  var canvas = document.getElementById('scene');
  var mIn = document.getElementById('mIn'), mOut = document.getElementById('mOut');
  var scene = canvas ? makeScene(canvas, function () { return app.style.zoom; }) : null;
  var lvIn = 0, lvOut = 0, last = -1;

  function resize() { if (scene) scene.size(); }
  window.addEventListener('resize', resize);
  window.addEventListener('tqwindow', resize);

  // The loop never stops: a frame that fails still asks for the next one.
  function frame(now) {
    try {
      var dt = last < 0 ? 0 : clamp((now - last) / 1000, 0, 0.1);
      last = now;
      live.settle(now);
      lvIn = meterLevel(lvIn, live.cur.inPk, dt);
      lvOut = meterLevel(lvOut, live.cur.outPk, dt);
      if (mIn) face.meter(mIn, meterShare(lvIn));
      if (mOut) face.meter(mOut, meterShare(lvOut));
      if (scene) scene.draw(dt, { v: face.v, live: playing(), lv: live.cur });
    } finally {
      requestAnimationFrame(frame);
    }
  }

  resize();
  requestAnimationFrame(frame);

  /* ---- browser preview player (outside a plugin only) ---- */

  // The Dozi's five values on the full saturator, the rest fixed as the plugin fixes them.
  function previewState() {
    var v = face.v;
    return { model: 'tape', drive: v.drive, bias: 0, tone: v.tone, lowcut: 20, highcut: 20000, auto: true,
      mix: v.mix, out: v.out, bypass: !!v.bypass };
  }

  function sendPreview() {
    if (preview) preview.post({ type: 'state', state: previewState() });
  }

  // The processor module, from the source text of the three functions the page loaded.
  function moduleText() {
    return 'const B=(' + window.tarquelWorkletBase.toString() + ')();const M=(' + window.tarquelSatMath.toString() +
      ')();(' + window.tarquelSatWorklet.toString() + ')(B,M);';
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function buildPlayer() {
    var foot = document.querySelector('.liteFoot');
    if (!foot || !window.Tarquel || typeof window.Tarquel.preview !== 'function') return;
    var box = el('div', 'litePrev');
    var source = el('select');
    source.id = 'source';
    source.setAttribute('aria-label', 'Sound to play');
    [['loop', 'Drum loop'], ['pink', 'Pink noise'], ['file', 'Audio file\u2026'], ['input', 'Live input']].forEach(function (o) {
      var opt = el('option', null, o[1]);
      opt.value = o[0];
      source.appendChild(opt);
    });
    source.value = 'loop';
    var play = el('button', 'liteBtn', 'Play');
    play.id = 'play';
    play.type = 'button';
    var mon = el('label', 'mon', 'Monitor');
    var level = el('input');
    level.id = 'monitor';
    level.type = 'range';
    level.min = '-60';
    level.max = '0';
    level.step = '1';
    level.value = '-10';
    level.setAttribute('aria-label', 'Monitor level');
    mon.appendChild(level);
    var file = el('input');
    file.id = 'audioFile';
    file.type = 'file';
    file.accept = 'audio/*';
    file.hidden = true;
    box.appendChild(source);
    box.appendChild(play);
    box.appendChild(mon);
    box.appendChild(file);
    var status = document.getElementById('liteStatus');
    if (status) box.appendChild(status);
    foot.insertBefore(box, foot.firstChild);

    preview = window.Tarquel.preview({
      code: moduleText(),
      name: 'tarquel-sat',
      els: { source: source, play: play, monitor: level, status: status, file: file },
      onReady: function (a) { a.post({ type: 'state', state: previewState() }); },
      onMessage: function (d) { if (d && d.type === 'meter') live.take(d); }
    });
    if (new URLSearchParams(location.search).has('autoplay')) preview.start();
  }

  if (!face.HOST) buildPlayer();

  api.face = face;
  api.live = live;
  api.scene = scene;
})();
