/* "Ruvivived": a crucible in a volcanic vent, drawn from the engine's live
   data. DRIVE heats the metal from dull red to gold, and its molten edge is
   the waveform of the sound. */
(function () {
  'use strict';

  var U = window.SatLive, clamp = U.clamp, dB = U.dB, fmtSignedDb = U.fmtSignedDb, MINUS = U.MINUS, N = U.N;
  var R_ = window.SatRepaint, meets = R_.meets, grow = R_.grow, emptyBox = R_.emptyBox, isEmpty = R_.isEmpty;

  /* ---- Ruvivived ---- */
  var RAMP = [
    [0, 58, 10, 4], [0.22, 128, 24, 6], [0.45, 214, 66, 12],
    [0.65, 255, 138, 34], [0.82, 255, 200, 90], [1, 255, 242, 206]
  ];

  // [r, g, b] of the ramp at t
  function heatParts(t) {
    t = clamp(t, 0, 1);
    var i = 1;
    while (i < RAMP.length - 1 && RAMP[i][0] < t) i++;
    var lo = RAMP[i - 1], hi = RAMP[i], u = (t - lo[0]) / (hi[0] - lo[0]);
    return [Math.round(lo[1] + (hi[1] - lo[1]) * u), Math.round(lo[2] + (hi[2] - lo[2]) * u), Math.round(lo[3] + (hi[3] - lo[3]) * u)];
  }

  // 'rgba(r,g,b,' of the ramp at t: an ember keeps its own for its life
  function heatRgb(t) {
    var c = heatParts(t);
    return 'rgba(' + c[0] + ',' + c[1] + ',' + c[2] + ',';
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

  /* A canvas shadow made in script: the coverage in the alpha of an image's
     rows, blurred as a canvas blurs a shadow (a Gaussian whose standard
     deviation is half the shadow's blur) and written back in one colour. The
     web view's own shadow of a stroke costs ten times as much as the stroke
     and this together. `blur(img, y0, y1, sigma, rgb, alpha)`: the coverage
     lies in rows y0 to y1 of img (w wide, at most h high); every row of img
     is written. */
  function makeBlur(w, h) {
    var across = new Float32Array(w * h), weights = new Float32Array(0), sigmaOf = -1, reach = 0;

    function setSigma(sigma) {
      if (sigma === sigmaOf) return;
      sigmaOf = sigma;
      reach = Math.max(1, Math.ceil(3 * sigma));
      weights = new Float32Array(2 * reach + 1);
      var sum = 0, i;
      for (i = -reach; i <= reach; i++) sum += (weights[i + reach] = Math.exp(-i * i / (2 * sigma * sigma)));
      for (i = 0; i < weights.length; i++) weights[i] /= sum;
    }

    return function blur(img, y0, y1, sigma, rgb, alpha) {
      var d = img.data, rows = img.height, x, y, j, a, lo, hi;
      setSigma(sigma);
      y0 = Math.max(0, y0);
      y1 = Math.min(rows - 1, y1);
      for (y = y0; y <= y1; y++) {
        for (x = 0; x < w; x++) {
          a = 0;
          lo = Math.max(0, x - reach);
          hi = Math.min(w - 1, x + reach);
          for (j = lo; j <= hi; j++) a += d[(y * w + j) * 4 + 3] * weights[j - x + reach];
          across[y * w + x] = a;
        }
      }
      for (y = 0; y < rows; y++) {
        lo = Math.max(y0, y - reach);
        hi = Math.min(y1, y + reach);
        for (x = 0; x < w; x++) {
          a = 0;
          for (j = lo; j <= hi; j++) a += across[j * w + x] * weights[j - y + reach];
          var k = (y * w + x) * 4, v = Math.round(a * alpha);
          d[k] = rgb[0];
          d[k + 1] = rgb[1];
          d[k + 2] = rgb[2];
          d[k + 3] = v;
        }
      }
    };
  }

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

  /* The share of the way to its target that a smoothed value moves in a
     frame of dt seconds, at `rate` per second. The picture was designed
     stepping min(1, step x rate) once per animation frame of a browser (60 a
     second); a longer frame (30 a second inside the program) takes as many
     such steps as fit, so every time constant, the molten edge's included,
     holds in real time whatever the frame rate. */
  var DESIGN_STEP = 1 / 60;
  function toward(rate, dt) {
    if (dt <= DESIGN_STEP) return Math.min(1, dt * rate);
    var n = Math.ceil(dt / DESIGN_STEP - 1e-9), f = Math.min(1, dt / n * rate);
    return 1 - Math.pow(1 - f, n);
  }

  /* Temperature of the metal for this frame. in: { v, live, lv (settled data) } */
  function temper(st, dt, inp) {
    var v = inp.v, on = !v.bypass, live = inp.live, lv = inp.lv;
    var lvl = clamp((dB(lv.inPk) + 40) / 40, 0, 1), to = live ? lvl : 0;
    st.lvl += (to - st.lvl) * toward(to > st.lvl ? 10 : 2, dt);
    st.heat += ((live && on ? lv.heat : 0) - st.heat) * toward(6, dt);
    st.ag += ((lv.autoGain > 0 ? dB(lv.autoGain) : 0) - st.ag) * toward(4, dt);
    var target = on ? 0.12 + 0.5 * (v.drive / 36) * (0.55 + 0.45 * st.lvl) + 0.38 * smooth(0, 9, st.heat) : 0.08;
    st.T = clamp(target + 0.1 * v.tone / 100, 0.02, 1);
    st.TT += (st.T - st.TT) * toward(3, dt);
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

  /* ---- drawing the scene cheaply ----
     What moves (smoke, cracks, the wave, embers, the words) is redrawn each
     frame only inside the rectangles it touched; everything else comes from
     layers kept while the temperature holds its step. Each rectangle is
     rebuilt in the picture's order: the land, smoke, cracks, the crucible,
     the metal, the lip, embers, the frame, the words. */

  // Steps of the temperature for the kept layers: finer than one colour level.
  var TT_STEPS = 256;
  // Ember sprites: one per step of their temperature and of their size.
  var EMBER_T_STEPS = 64, EMBER_R_STEPS = 8, EMBER_R_MIN = 0.8, EMBER_R_SPAN = 1.4;
  // The smoke puff's sprite radius, in pixels; puffs are drawn scaled from it.
  var PUFF_SPRITE = 96;
  // The cracks pulse and the smoke drifts slowly: each is sampled at most this
  // many times a second (at the first frame due), never in the same frame. Each sample widens the frame's
  // repainted area (the web view repaints the box around all of a canvas's
  // changes), so they are sampled no more often than their motion shows.
  var CRACK_RATE = 5, SMOKE_RATE = 10;
  // The edge's glow is blurred on a canvas with this many times fewer pixels a side.
  var GLOW_SCALE = 4;
  // How far below its level the metal's surface can lie: 26 for a full-scale
  // wave (clamped at 1.1) and 1.4 of ripple.
  var SURFACE_LOW = 31;

  function emberCell(T, r) {
    var ti = Math.round(clamp(T, 0, 1) * (EMBER_T_STEPS - 1));
    var ri = Math.round(clamp((r - EMBER_R_MIN) / EMBER_R_SPAN, 0, 1) * (EMBER_R_STEPS - 1));
    return ri * EMBER_T_STEPS + ti;
  }

  function makeScene(canvas, zoomOf) {
    var ctx = canvas.getContext('2d', { alpha: false }), W = 0, H = 0, ratio = 1, land = null, st = sceneState();
    var doc = canvas.ownerDocument;
    var fixed = null, layers = null, hs = null, key = -1, full = true;
    var sprites = null, cell = 0, puff = null, glow = null, glowBlur = null;
    var boxes = null, lastPuffs = emptyBox(), lastEmbers = emptyBox(), lastMetal = emptyBox(), crackAlpha = new Float64Array(9);
    var metalTop = 0, crackAt = -Infinity, smokeAt = -Infinity, words = '', lineColour = 'rgba(208,140,72,.26)';
    // at most: smoke, two crack boxes, the metal's band, four parts of the
    // embers' spread and three word boxes
    var repaints = R_.makeRepaints(11), rects = repaints.list;

    function offscreen(w, h) {
      var c = doc.createElement('canvas');
      c.width = w;
      c.height = h;
      return c;
    }

    function size() {
      var w = canvas.clientWidth, h = canvas.clientHeight;
      if (!w || !h) return;
      var z = parseFloat(zoomOf()) || 1, r = Math.min(2.5, (window.devicePixelRatio || 1) * z);
      // the same size again keeps the picture (a canvas given its size is cleared)
      if (land && w === W && h === H && r === ratio) return;
      W = w;
      H = h;
      ratio = r;
      canvas.width = Math.round(W * ratio);
      canvas.height = Math.round(H * ratio);
      // On a plain display at the face's own size (the usual case) the picture
      // is copied to the page without resampling, which costs the web view
      // less for every repaint. Any scaling (a high-density display, another
      // window size) keeps it smooth: there the web view's own mapping of
      // canvas to screen pixels need not be one to one.
      canvas.style.imageRendering = (window.devicePixelRatio || 1) === 1 && z === 1 ? 'pixelated' : '';
      land = landscape(W, H);
      fixed = layers = puff = null;
      key = -1;
      full = true;
      words = ''; // new layers: the words are set again
      if (window.getComputedStyle) {
        var line = String(window.getComputedStyle(canvas).getPropertyValue('--lite-line') || '').trim();
        if (line) lineColour = line;
      }
      // the ember sprites, made as they are first needed: each a canvas of
      // its own, which the web view copies faster than a part of a large one
      cell = Math.ceil(6 * (EMBER_R_MIN + EMBER_R_SPAN) * ratio) + 2;
      sprites = new Array(EMBER_T_STEPS * EMBER_R_STEPS);
      boxes = sceneBoxes();
      glow = offscreen(Math.ceil((boxes.inside[2] - boxes.inside[0]) / GLOW_SCALE),
        Math.ceil((boxes.inside[3] - boxes.inside[1]) / GLOW_SCALE));
      glowBlur = makeBlur(glow.width, glow.height);
      lastPuffs = emptyBox();
      lastEmbers = emptyBox();
      lastMetal = emptyBox();
    }

    function device(x0, y0, x1, y1) {
      return [Math.max(0, Math.floor(x0 * ratio) - 1), Math.max(0, Math.floor(y0 * ratio) - 1),
        Math.min(canvas.width, Math.ceil(x1 * ratio) + 1), Math.min(canvas.height, Math.ceil(y1 * ratio) + 1)];
    }

    // Where things are, in device pixels: fixed for a size.
    // Whether a box in drawing units reaches into the device rectangle R.
    function hits(R, x0, y0, x1, y1) {
      return x0 * ratio < R[2] + 1 && R[0] - 1 < x1 * ratio && y0 * ratio < R[3] + 1 && R[1] - 1 < y1 * ratio;
    }

    function sceneBoxes() {
      var cx = W / 2, rimY = 0.43 * H, baseY = H - 40, inY0 = rimY + 4, inY1 = baseY - 12, b = {};
      b.crucible = device(cx - 157, rimY - 7, cx + 157, H);
      b.lip = device(cx - 157, rimY - 7, cx + 157, rimY + 6);
      b.inside = device(cx - 141, inY0 - 1, cx + 141, inY1 + 3);
      // the frame's shades and inset shadow lie along the edges only
      var side = Math.ceil(0.05 * W) + 2;
      b.frame = [device(0, 0, side, H), device(W - side, 0, W, H), device(0, 0, W, 32), device(0, H - 30, W, H)];
      b.cracks = [emptyBox(), emptyBox()];
      for (var i = 0; i < land.cracks.length; i++) {
        var c = land.cracks[i], g = b.cracks[i % 2], m = c.w / 2 + 1;
        for (var k = 0; k < c.pts.length; k++) grow(g, c.pts[k][0] - m, c.pts[k][1] - m, c.pts[k][0] + m, c.pts[k][1] + m);
      }
      b.cracks = b.cracks.map(function (g) { return device(g[0], g[1], g[2], g[3]); });
      b.words = [device(12, 12, 170, 58), device(W - 170, 12, W - 12, 58), device(12, H - 24, 300, H - 5)];
      return b;
    }

    function lin(g, x0, y0, x1, y1, stops) {
      var gr = g.createLinearGradient(x0, y0, x1, y1);
      for (var i = 0; i < stops.length; i += 2) gr.addColorStop(stops[i], stops[i + 1]);
      return gr;
    }
    function rad(g, x, y, r0, r1, stops) {
      var gr = g.createRadialGradient(x, y, r0, x, y, r1);
      for (var i = 0; i < stops.length; i += 2) gr.addColorStop(stops[i], stops[i + 1]);
      return gr;
    }

    // Styles that depend on the size only.
    function sizeFixed(g) {
      var hz = 0.64 * H, cx = W / 2;
      return {
        floor: lin(g, 0, hz, 0, H, [0, '#170a07', 1, '#0a0504']),
        body: lin(g, cx - 150, 0, cx + 150, 0, [0, '#1d0f0b', 0.22, '#3a2219', 0.5, '#4a2c20', 0.8, '#2c1912', 1, '#170c09']),
        sides: lin(g, 0, 0, W, 0, [0, 'rgba(6,3,2,.85)', 0.05, 'rgba(6,3,2,0)', 0.95, 'rgba(6,3,2,0)', 1, 'rgba(6,3,2,.85)']),
        foot: lin(g, 0, H - 22, 0, H, [0, 'rgba(6,3,2,0)', 1, 'rgba(6,3,2,.7)']),
        head: lin(g, 0, 0, 0, 30, [0, 'rgba(6,3,2,.6)', 1, 'rgba(6,3,2,0)'])
      };
    }

    // Styles drawn from the temperature, for one step of it.
    function heatStyles(TT, glow) {
      var vx = 0.79 * W, vy = 0.3 * H, cx = W / 2, rimY = 0.43 * H, baseY = H - 40;
      var lit = 0.55 + 0.3 * TT, lc = 0.5 + 0.4 * TT, level = rimY + 4 + 42, inY1 = baseY - 12;
      return {
        TT: TT, glow: glow,
        sky: 'rgb(' + Math.round(60 + 70 * glow) + ',' + Math.round(18 + 26 * glow) + ',' + Math.round(8 + 8 * glow) + ')',
        crater: [vx, vy + 4, 2, 120, [0, heat(0.55 + 0.3 * TT, 0.45), 1, heat(0.4, 0)]],
        rim: heat(0.6 + 0.3 * TT, 0.85),
        flow: heat(0.5 + 0.3 * TT, 0.55),
        pool: [cx, baseY, 10, 260, [0, heat(0.5 + 0.4 * TT, 0.55 * glow), 0.35, heat(0.35 + 0.3 * TT, 0.2 * glow), 1, heat(0.3, 0)]],
        crack: heatRgb(0.35 + 0.45 * TT),
        vent: [0, 0, 4, 150, [0, heat(0.7 + 0.3 * TT, 0.95), 0.5, heat(0.5 + 0.3 * TT, 0.5), 1, heat(0.3, 0)]],
        lit: [0, rimY, 0, baseY, [0, heat(lit, 0), 1, heat(lit, 0.35 * glow)]],
        melt: lin(ctx, 0, level - 26, 0, inY1, [0, heat(TT, 1), 0.35, heat(0.85 * TT, 1), 1, heat(0.45 * TT, 1)]),
        edge: heat(Math.min(1, TT + 0.22), 1),
        edgeShadow: heatParts(Math.min(1, TT + 0.15)),
        lip: [0, rimY - 6, 0, rimY + 5, [0, heat(lc, 0.55 * glow), 1, heat(lc, 0)]],
        value: heat(0.55 + 0.4 * TT, 1),
        smoke: 'rgba(' + Math.round(70 + 40 * glow) + ',' + Math.round(40 + 16 * glow) + ',34,'
      };
    }

    function layer(box) {
      var c = offscreen(box[2] - box[0], box[3] - box[1]), g = c.getContext('2d');
      g.setTransform(ratio, 0, 0, ratio, -box[0], -box[1]);
      g.lineCap = 'round';
      g.lineJoin = 'round';
      return { canvas: c, g: g, box: box };
    }

    // The land under everything that moves: sky, far mountain, near ridge, floor, glow.
    function drawLand(g) {
      var hz = 0.64 * H, i, vx = 0.79 * W, vy = 0.3 * H;
      g.fillStyle = lin(g, 0, 0, 0, hz, [0, '#080404', 0.55, '#1c0b07', 1, hs.sky]);
      g.fillRect(0, 0, W, hz + 2);
      g.fillStyle = rad.apply(null, [g].concat(hs.crater));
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
      // the smoke rises from the crater and never reaches the near ridge, so
      // the ridge can lie in this layer under it
      g.beginPath();
      g.moveTo(0, H);
      for (i = 0; i <= 40; i++) {
        var b = (i - 7) / 6;
        g.lineTo(W * i / 40, hz - 2 - land.near[i] * 14 - 30 * Math.exp(-b * b));
      }
      g.lineTo(W, H);
      g.closePath();
      g.fillStyle = '#120806';
      g.fill();
      g.fillStyle = fixed.floor;
      g.fillRect(0, hz + 6, W, H - hz - 6);
      var cx = W / 2, baseY = H - 40;
      g.fillStyle = rad.apply(null, [g].concat(hs.pool));
      // past its 260 px radius the glow is transparent: fill only its square
      var gx0 = Math.max(0, Math.floor(cx - 261)), gx1 = Math.min(W, Math.ceil(cx + 261));
      var gy0 = Math.max(hz - 40, Math.floor(baseY - 261)), gy1 = Math.min(H, Math.ceil(baseY + 261));
      if (gx1 > gx0 && gy1 > gy0) g.fillRect(gx0, gy0, gx1 - gx0, gy1 - gy0);
    }

    // A bowl about the middle: its opening half0 wide at y0, its sides curving
    // (control point bendX across, at bendY) down to a base half1 wide at y1.
    function bowlPath(g, y0, y1, half0, bendX, bendY, half1) {
      var cx = W / 2;
      g.beginPath();
      g.moveTo(cx - half0, y0);
      g.lineTo(cx + half0, y0);
      g.quadraticCurveTo(cx + bendX, bendY, cx + half1, y1);
      g.lineTo(cx - half1, y1);
      g.quadraticCurveTo(cx - bendX, bendY, cx - half0, y0);
      g.closePath();
    }

    function insidePath(g) {
      var inY1 = H - 52;
      bowlPath(g, 0.43 * H + 4, inY1, 140, 132, inY1 - 26, 86);
    }

    // The vent, the crucible's body and its dark inside.
    function drawCrucible(g) {
      var cx = W / 2, rimY = 0.43 * H, baseY = H - 40;
      g.save();
      g.translate(cx, baseY + 6);
      g.scale(1, 0.22);
      g.fillStyle = rad.apply(null, [g].concat(hs.vent));
      g.beginPath();
      g.arc(0, 0, 150, 0, 2 * Math.PI);
      g.fill();
      g.restore();
      bowlPath(g, rimY, baseY, 150, 144, baseY - 30, 98);
      g.fillStyle = fixed.body;
      g.fill();
      g.fillStyle = lin.apply(null, [g].concat(hs.lit));
      g.fill();
      insidePath(g);
      g.fillStyle = '#0c0605';
      g.fill();
    }

    function drawLip(g) {
      roundRect(g, W / 2 - 156, 0.43 * H - 6, 312, 11, 5);
      g.fillStyle = '#2a1812';
      g.fill();
      g.fillStyle = lin.apply(null, [g].concat(hs.lip));
      g.fill();
    }

    // The vignette, then the scene's inset shadow and edge line: nothing in
    // the picture meets the frame.
    function drawFrame(g) {
      var band = Math.ceil(0.05 * W) + 1;
      g.fillStyle = fixed.sides;
      g.fillRect(0, 0, band, H);
      g.fillRect(W - band, 0, band, H);
      g.fillStyle = fixed.foot;
      g.fillRect(0, H - 22, W, 22);
      g.fillStyle = fixed.head;
      g.fillRect(0, 0, W, 30);
      // a soft shadow 2 down and 18 across inside the rounded frame: the
      // shadow of everything outside it, whose own shape lies far off the picture
      var away = 2 * W + 200;
      g.save();
      roundRect(g, 0, 0, W, H, 12);
      g.clip();
      g.shadowColor = 'rgba(0,0,0,.6)';
      g.shadowBlur = 18 * ratio;
      g.shadowOffsetX = away * ratio;
      g.shadowOffsetY = 2 * ratio;
      roundRect(g, -away, 0, W, H, 12);
      g.rect(-away - 200, -200, W + 400, H + 400);
      g.fillStyle = '#000';
      g.fill('evenodd');
      g.restore();
      g.lineWidth = 1;
      g.strokeStyle = lineColour;
      roundRect(g, 0.5, 0.5, W - 1, H - 1, 11.5);
      g.stroke();
    }

    function buildLayers(k) {
      var TT = k / TT_STEPS;
      hs = heatStyles(TT, 0.25 + 0.75 * TT);
      var all = [0, 0, canvas.width, canvas.height];
      if (!layers) {
        var crackBox = boxes.cracks[0].slice();
        grow(crackBox, boxes.cracks[1][0], boxes.cracks[1][1], boxes.cracks[1][2], boxes.cracks[1][3]);
        layers = { land: layer(all), crucible: layer(boxes.crucible), lip: layer(boxes.lip), frame: layer(all),
          words: layer(all), cracks: layer(crackBox) };
        fixed = sizeFixed(layers.land.g);
        drawFrame(layers.frame.g);
      } else {
        layers.crucible.g.clearRect(0, 0, W, H);
        layers.lip.g.clearRect(0, 0, W, H);
      }
      drawLand(layers.land.g);
      drawCrucible(layers.crucible.g);
      drawLip(layers.lip.g);
      if (!puff) puff = offscreen(2 * PUFF_SPRITE, 2 * PUFF_SPRITE);
      var pg = puff.getContext('2d');
      pg.clearRect(0, 0, puff.width, puff.height);
      pg.fillStyle = rad(pg, PUFF_SPRITE, PUFF_SPRITE, 0, PUFF_SPRITE, [0, hs.smoke + '1)', 1, 'rgba(40,24,20,0)']);
      pg.fillRect(0, 0, puff.width, puff.height);
      key = k;
    }

    function emberSprite(n) {
      if (sprites[n]) return sprites[n];
      var ti = n % EMBER_T_STEPS, ri = (n - ti) / EMBER_T_STEPS;
      var T = ti / (EMBER_T_STEPS - 1), r = EMBER_R_MIN + EMBER_R_SPAN * ri / (EMBER_R_STEPS - 1);
      var c = offscreen(cell, cell), g = c.getContext('2d'), x = cell / 2, er = 3 * r * ratio;
      g.fillStyle = rad(g, x, x, 0, er, [0, heat(T, 1), 0.4, heat(0.8 * T, 0.5), 1, heat(0.6 * T, 0)]);
      g.fillRect(x - er, x - er, 2 * er, 2 * er);
      sprites[n] = c;
      return c;
    }

    function blit(L, R) {
      var b = L.box, x0 = Math.max(b[0], R[0]), y0 = Math.max(b[1], R[1]);
      var x1 = Math.min(b[2], R[2]), y1 = Math.min(b[3], R[3]);
      if (x1 > x0 && y1 > y0) ctx.drawImage(L.canvas, x0 - b[0], y0 - b[1], x1 - x0, y1 - y0, x0, y0, x1 - x0, y1 - y0);
    }

    /* ---- what moves ---- */

    function simulate(dt, inp) {
      var v = inp.v, lv = inp.lv, on = !v.bypass, live = inp.live, i, p;
      st.t += dt;
      temper(st, dt, inp);
      var TT = st.TT, vx = 0.79 * W, vy = 0.3 * H, cx = W / 2, level = 0.43 * H + 46;

      st.smokeAcc += dt * (1.2 + 2 * TT);
      while (st.smokeAcc >= 1) {
        st.smokeAcc -= 1;
        st.puffs.push({ x: vx + (Math.random() - 0.5) * 20, y: vy - 4, r: 10 + 8 * Math.random(), age: 0,
          vx: -10 - 10 * Math.random(), o: 0, sx: 0, sy: 0, sr: 0, so: 0 });
      }
      keep(st.puffs, youngPuff);
      for (i = 0; i < st.puffs.length; i++) {
        p = st.puffs[i];
        p.age += dt;
        p.x += p.vx * dt;
        p.y -= (9 + 1.5 * p.age) * dt;
        p.r += 6 * dt;
        p.o = 0.16 * smooth(0, 1, p.age) * (1 - smooth(4, 9, p.age)) * smooth(28, 70, p.y - p.r);
      }

      var mix = v.mix / 100, f = toward(30, dt), show = lv.scope && live, t = st.t;
      for (var k = 0; k <= 96; k++) {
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

      st.emberAcc += live && on ? dt * (4 + 40 * TT * (0.3 + st.lvl)) : dt * 1.5 * TT;
      while (st.emberAcc >= 1 && st.embers.length < 140) {
        st.emberAcc -= 1;
        var e = { x: cx + (Math.random() - 0.5) * 240, y: level - 6, vy: 30 + 50 * Math.random(),
          vx: (Math.random() - 0.5) * 16, age: 0, r: 0.8 + 1.4 * Math.random(), T: TT * (0.8 + 0.3 * Math.random()), o: 0, cell: 0 };
        e.cell = emberCell(e.T, e.r);
        st.embers.push(e);
      }
      st.emberAcc = Math.min(st.emberAcc, 1);
      keep(st.embers, liveEmber);
      for (i = 0; i < st.embers.length; i++) {
        var m = st.embers[i];
        m.age += dt;
        m.y -= m.vy * dt;
        m.x += (m.vx + 8 * Math.sin(3 * m.age + 9 * m.r)) * dt;
        m.vy *= 1 - 0.2 * dt;
        m.o = (1 - smooth(1.5, 4, m.age)) * smooth(40, 110, m.y);
      }
    }

    // The words as they read now, and whether they changed since last drawn.
    function wordTexts(inp) {
      var on = !inp.v.bypass, shown = inp.live && on;
      var heatText = shown ? (st.heat >= 0.05 ? MINUS : '') + st.heat.toFixed(1) + ' dB' : '\u2014';
      var agText = shown ? fmtSignedDb(st.ag) : '\u2014';
      var foot = on ? 'FLAVOUR TAPE \u00b7 AUTO GAIN ON' : 'BYPASSED \u00b7 THE FIRE IS BANKED';
      return [heatText, agText, foot];
    }

    // Puffs are drawn where they were when the smoke was last sampled.
    function drawPuffs(R) {
      for (var i = 0; i < st.puffs.length; i++) {
        var p = st.puffs[i];
        if (p.so <= 0.002) continue;
        if (!hits(R, p.sx - p.sr, p.sy - p.sr, p.sx + p.sr, p.sy + p.sr)) continue;
        ctx.globalAlpha = p.so;
        ctx.drawImage(puff, p.sx - p.sr, p.sy - p.sr, 2 * p.sr, 2 * p.sr);
      }
      ctx.globalAlpha = 1;
    }

    // The cracks are drawn into a layer of their own when they are sampled,
    // and copied from it part by part: a stroke drawn straight onto the
    // picture would make the web view repaint the crack's whole length
    // whenever a repaint touched one end of it.
    function drawCracks() {
      var g = layers.cracks.g, c, k;
      g.save();
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, layers.cracks.canvas.width, layers.cracks.canvas.height);
      g.restore();
      for (var i = 0; i < land.cracks.length; i++) {
        c = land.cracks[i];
        g.lineWidth = c.w;
        g.strokeStyle = hs.crack + crackAlpha[i] + ')';
        g.beginPath();
        g.moveTo(c.pts[0][0], c.pts[0][1]);
        for (k = 1; k < c.pts.length; k++) g.lineTo(c.pts[k][0], c.pts[k][1]);
        g.stroke();
      }
    }

    function xk(n) { return W / 2 - 136 + 272 * n / 96; }

    // The shadow the edge casts (its colour at 0.9, blurred 8 + 14 TT
    // pixels), drawn into the small glow canvas that covers the inside at
    // GLOW_SCALE: the edge is stroked there, then its coverage blurred.
    function drawGlow() {
      var g = glow.getContext('2d'), b = boxes.inside, f = ratio / GLOW_SCALE, level = 0.43 * H + 46;
      var lo = Infinity, hi = -Infinity, k;
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, glow.width, glow.height);
      g.setTransform(f, 0, 0, f, -b[0] / GLOW_SCALE, -b[1] / GLOW_SCALE);
      g.lineCap = 'round';
      g.lineJoin = 'round';
      g.lineWidth = 2;
      g.strokeStyle = '#fff';
      g.beginPath();
      g.moveTo(xk(0), level + st.wave[0]);
      for (k = 1; k <= 96; k++) g.lineTo(xk(k), level + st.wave[k]);
      g.stroke();
      for (k = 0; k <= 96; k++) {
        lo = Math.min(lo, st.wave[k]);
        hi = Math.max(hi, st.wave[k]);
      }
      // the rows the stroke covers, and those its blur reaches
      var sigma = (8 + 14 * hs.TT) / GLOW_SCALE / 2, spread = Math.ceil(3 * sigma) + 1;
      var top = Math.floor((level + lo - 1) * f - b[1] / GLOW_SCALE) - 1, bottom = Math.ceil((level + hi + 1) * f - b[1] / GLOW_SCALE) + 1;
      var y0 = clamp(top - spread, 0, glow.height), y1 = clamp(bottom + spread + 1, 0, glow.height);
      if (y1 <= y0) return;
      var img = g.getImageData(0, y0, glow.width, y1 - y0);
      glowBlur(img, top - y0, bottom - y0, sigma, hs.edgeShadow, 0.9);
      g.putImageData(img, 0, y0);
    }

    // The molten body, the crust and the glowing edge, inside the crucible,
    // for the device rectangle R. The web view repaints the whole extent of
    // every shape and image drawn, whatever the clip: the body is cut off just
    // below R and only the part of the glow over R is laid, so a frame that
    // repaints the surface's band repaints no more.
    function drawMetal(v, R) {
      var level = 0.43 * H + 46, inY1 = H - 52, cx = W / 2, k, mix = v.mix / 100;
      var sideY = level + SURFACE_LOW, bottom = inY1 + 2, cut = Math.max(sideY, R[3] / ratio + 2);
      ctx.save();
      try {
        insidePath(ctx);
        ctx.clip();
        ctx.beginPath();
        ctx.moveTo(xk(0), level + st.wave[0]);
        for (k = 1; k <= 96; k++) ctx.lineTo(xk(k), level + st.wave[k]);
        // the sides drop straight below the lowest the surface can reach, so
        // only the surface's band changes from frame to frame
        ctx.lineTo(xk(96), sideY);
        if (cut < bottom) {
          var u = (cut - sideY) / (bottom - sideY);
          ctx.lineTo(xk(96) + (cx + 140 - xk(96)) * u, cut);
          ctx.lineTo(xk(0) + (cx - 140 - xk(0)) * u, cut);
        } else {
          ctx.lineTo(cx + 140, bottom);
          ctx.lineTo(cx - 140, bottom);
        }
        ctx.lineTo(xk(0), sideY);
        ctx.closePath();
        ctx.fillStyle = hs.melt;
        ctx.fill();
        if (mix < 0.995 && !v.bypass) {
          ctx.lineWidth = 3;
          ctx.strokeStyle = 'rgba(40,14,8,' + 0.75 * (1 - mix) + ')';
          ctx.beginPath();
          ctx.moveTo(xk(0), level + st.crust[0] + 2);
          for (k = 1; k <= 96; k++) ctx.lineTo(xk(k), level + st.crust[k] + 2);
          ctx.stroke();
        }
        // the edge's glow is soft: blurred at a quarter of the pixels (once a
        // frame, before the repaints) and laid under the sharp edge; the part
        // over R, with a margin of glow pixels for the smoothing's reach
        var b = boxes.inside, m = 3;
        var gx0 = clamp(Math.floor((R[0] - b[0]) / GLOW_SCALE) - m, 0, glow.width);
        var gy0 = clamp(Math.floor((R[1] - b[1]) / GLOW_SCALE) - m, 0, glow.height);
        var gx1 = clamp(Math.ceil((R[2] - b[0]) / GLOW_SCALE) + m, 0, glow.width);
        var gy1 = clamp(Math.ceil((R[3] - b[1]) / GLOW_SCALE) + m, 0, glow.height);
        if (gx1 > gx0 && gy1 > gy0) {
          ctx.drawImage(glow, gx0, gy0, gx1 - gx0, gy1 - gy0, (b[0] + gx0 * GLOW_SCALE) / ratio, (b[1] + gy0 * GLOW_SCALE) / ratio,
            (gx1 - gx0) * GLOW_SCALE / ratio, (gy1 - gy0) * GLOW_SCALE / ratio);
        }
        ctx.lineWidth = 2;
        ctx.strokeStyle = hs.edge;
        ctx.beginPath();
        ctx.moveTo(xk(0), level + st.wave[0]);
        for (k = 1; k <= 96; k++) ctx.lineTo(xk(k), level + st.wave[k]);
        ctx.stroke();
      } finally {
        ctx.restore();
      }
    }

    // Each sprite lands on whole device pixels: a copy, not a resampling.
    function drawEmbers(R) {
      var half = cell / 2 / ratio;
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      for (var i = 0; i < st.embers.length; i++) {
        var e = st.embers[i];
        if (e.o <= 0.01) continue;
        if (!hits(R, e.x - half, e.y - half, e.x + half, e.y + half)) continue;
        ctx.globalAlpha = e.o;
        ctx.drawImage(emberSprite(e.cell), Math.round((e.x - half) * ratio), Math.round((e.y - half) * ratio));
      }
      ctx.globalAlpha = 1;
    }

    var CAP_FONT = '600 8px Montserrat, -apple-system, sans-serif', CAP_COLOUR = 'rgba(187,165,150,.75)';
    // Italiana draws digits and the minus sign; its plus and dashes are
    // hairlines, so the font's served range leaves them to the next face.
    var VALUE_FONT = '400 19px Italiana, Georgia, serif';

    // The words are set into their own layer when they change, all together.
    function drawWords(texts) {
      var g = layers.words.g;
      g.clearRect(0, 0, W, H);
      g.textBaseline = 'alphabetic';
      g.textAlign = 'left';
      g.font = CAP_FONT;
      g.fillStyle = CAP_COLOUR;
      g.fillText(caps('Heat'), 18, 26);
      g.font = VALUE_FONT;
      g.fillStyle = hs.value;
      g.fillText(texts[0], 18, 48);
      g.textAlign = 'right';
      g.font = CAP_FONT;
      g.fillStyle = CAP_COLOUR;
      g.fillText(caps('Auto gain'), W - 18, 26);
      g.font = VALUE_FONT;
      g.fillStyle = 'rgba(248,215,154,.92)';
      g.fillText(texts[1], W - 18, 48);
      g.textAlign = 'left';
      g.font = '500 8.5px Montserrat, -apple-system, sans-serif';
      g.fillStyle = 'rgba(187,165,150,.6)';
      g.fillText(texts[2], 18, H - 12);
    }

    // Copies the parts of a layer that lie in the given boxes and in R.
    function blitParts(L, parts, R) {
      for (var i = 0; i < parts.length; i++) {
        var f = parts[i], x0 = Math.max(f[0], R[0]), y0 = Math.max(f[1], R[1]);
        var x1 = Math.min(f[2], R[2]), y1 = Math.min(f[3], R[3]);
        if (x1 > x0 && y1 > y0) blit(L, [x0, y0, x1, y1]);
      }
    }

    // Rebuilds one rectangle of the picture from its layers and what moves.
    function paint(R, v) {
      ctx.save();
      try {
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.beginPath();
        ctx.rect(R[0], R[1], R[2] - R[0], R[3] - R[1]);
        ctx.clip();
        blit(layers.land, R);
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.lineCap = 'round';
        ctx.lineJoin = 'round';
        drawPuffs(R);
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        blit(layers.cracks, R);
        blit(layers.crucible, R);
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        // above its band the metal shows nothing
        if (meets(boxes.inside, R) && R[3] > metalTop) drawMetal(v, R);
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        blit(layers.lip, R);
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        drawEmbers(R);
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        blitParts(layers.frame, boxes.frame, R);
        blitParts(layers.words, boxes.words, R);
      } finally {
        ctx.restore();
      }
    }

    // cover now, joined with the band they covered, is what is repainted.
    function metalBand() {
      var level = 0.43 * H + 46, lo = Infinity, hi = -Infinity;
      for (var k = 0; k <= 96; k++) {
        lo = Math.min(lo, st.wave[k], st.crust[k] + 2);
        hi = Math.max(hi, st.wave[k], st.crust[k] + 2);
      }
      // a shadow blurred by B fades out within about 1.5 B: 2 B, two glow
      // pixels for its magnification and the widest line's half are ample
      var reach = (2 * (8 + 14 * hs.TT) + 2 * GLOW_SCALE) / ratio + 2, b = boxes.inside;
      var band = join([W / 2 - 141, level + lo - reach, W / 2 + 141, level + hi + reach], lastMetal);
      band[0] = b[0]; band[2] = b[2];
      band[1] = Math.max(band[1], b[1]); band[3] = Math.min(band[3], b[3]);
      return band;
    }

    // Where the puffs are shown now, joined with where they were.
    function spreadShown(list, last) {
      var now = emptyBox();
      for (var i = 0; i < list.length; i++) {
        var p = list[i];
        if (p.so > 0.002) grow(now, p.sx - p.sr, p.sy - p.sr, p.sx + p.sr, p.sy + p.sr);
      }
      return join(now, last);
    }

    // Where the puffs or embers are drawn now, joined with where they were.
    function spread(list, minO, pad, last) {
      var now = emptyBox();
      for (var i = 0; i < list.length; i++) {
        var p = list[i];
        if (p.o <= minO) continue;
        var r = pad < 0 ? p.r : pad;
        grow(now, p.x - r, p.y - r, p.x + r, p.y + r);
      }
      return join(now, last);
    }

    // The device box of `now` (drawing units) grown by `last`, which becomes `now`.
    function join(now, last) {
      now = isEmpty(now) ? now : device(now[0], now[1], now[2], now[3]);
      var both = now.slice();
      if (!isEmpty(last)) grow(both, last[0], last[1], last[2], last[3]);
      last[0] = now[0]; last[1] = now[1]; last[2] = now[2]; last[3] = now[3];
      return both;
    }

    function draw(dt, inp) {
      if (!land) return;
      simulate(dt, inp);
      var k = Math.round(st.TT * TT_STEPS), i;
      if (k !== key) {
        buildLayers(k);
        full = true;
      }
      var texts = wordTexts(inp), said = texts.join('|') + '|' + key;
      // the smoke waits a frame when the cracks are due
      var crackDue = full || st.t - crackAt >= 1 / CRACK_RATE - 1e-9;
      var smokeDue = full || (!crackDue && st.t - smokeAt >= 1 / SMOKE_RATE - 1e-9);
      if (crackDue) crackAt = st.t;
      if (smokeDue) smokeAt = st.t;
      if (smokeDue) {
        for (i = 0; i < st.puffs.length; i++) {
          var p = st.puffs[i];
          p.sx = p.x; p.sy = p.y; p.sr = p.r; p.so = p.o;
        }
      }
      if (crackDue) {
        for (i = 0; i < land.cracks.length; i++) {
          crackAlpha[i] = (0.25 + 0.5 * hs.glow) * (0.7 + 0.3 * Math.sin(1.3 * st.t + land.cracks[i].phase));
        }
        drawCracks();
      }

      repaints.clear();
      var embers = spread(st.embers, 0.01, cell / 2 / ratio, lastEmbers), band = metalBand();
      metalTop = band[1];
      if (said !== words) drawWords(texts);
      if (full) {
        repaints.add([0, 0, canvas.width, canvas.height]);
      } else {
        if (smokeDue) repaints.add(spreadShown(st.puffs, lastPuffs));
        if (crackDue) {
          repaints.add(boxes.cracks[0]);
          repaints.add(boxes.cracks[1]);
        }
        repaints.add(band);
        // embers over the metal's band are repainted with it: the metal, the
        // costliest part to paint, is then painted once a frame
        repaints.addOutside(embers, band);
        if (said !== words) for (i = 0; i < boxes.words.length; i++) repaints.add(boxes.words[i]);
      }
      words = said;
      full = false;
      repaints.joinOverlaps();
      for (i = 0; i < rects.length; i++) {
        if (meets(boxes.inside, rects[i]) && rects[i][3] > metalTop) {
          drawGlow();
          break;
        }
      }
      for (i = 0; i < rects.length; i++) paint(rects[i], inp.v);
    }

    return {
      size: size,
      draw: draw,
      // the next frame redraws the whole picture (after a failed frame)
      invalidate: function () { full = true; },
      state: st,
      land: function () { return land; }
    };
  }

  window.SatScene = {
    heat: heat, makeBlur: makeBlur, smooth: smooth, landscape: landscape, sceneState: sceneState, toward: toward,
    temper: temper, makeScene: makeScene
  };
})();
