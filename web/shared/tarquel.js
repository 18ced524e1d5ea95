/* Tarquel controls kit: DOM helpers, number texts and the SVG knob and
   segmented switch used by pages that draw their own controls. */
(function () {
  'use strict';

  var SVG = 'http://www.w3.org/2000/svg';
  var START = -138, SWEEP = 276, CX = 61, CY = 61;

  function clamp(v, a, b) { return Math.max(a, Math.min(b, v)); }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== null && text !== undefined) e.textContent = text;
    return e;
  }

  function fmtHz(f) {
    if (f >= 1000) return (f / 1000).toFixed(f < 10000 ? 2 : 1) + ' kHz';
    return (f < 100 ? f.toFixed(1) : String(Math.round(f))) + ' Hz';
  }

  function fmtDb(v, d) {
    if (d === undefined) d = 1;
    return (v >= 0 ? '+' : '') + v.toFixed(d) + ' dB';
  }

  function parseNum(s) {
    var m = /^([+-]?\d*\.?\d+)\s*(k)?/.exec(String(s).trim().toLowerCase());
    if (!m) return NaN;
    return parseFloat(m[1]) * (m[2] ? 1000 : 1);
  }

  function svg(tag, attrs) {
    var e = document.createElementNS(SVG, tag);
    for (var k in attrs) e.setAttribute(k, attrs[k]);
    return e;
  }

  function pt(p, r) {
    var a = (START + SWEEP * p) * Math.PI / 180;
    return [CX + r * Math.sin(a), CY - r * Math.cos(a)];
  }

  function arc(p0, p1) {
    var a = Math.min(p0, p1), b = Math.max(p0, p1);
    if (b - a < 0.0001) return '';
    var s = pt(a, 50), e = pt(b, 50);
    var large = (b - a) * SWEEP > 180 ? 1 : 0;
    return 'M' + s[0].toFixed(2) + ' ' + s[1].toFixed(2) +
      ' A50 50 0 ' + large + ' 1 ' + e[0].toFixed(2) + ' ' + e[1].toFixed(2);
  }

  function knob(o) {
    var min = o.min, max = o.max, log = o.skew === 'log';
    var fmt = o.format || function (x) { return String(x); };
    var v = clamp(o.value, min, max);
    var def = o.def !== undefined ? o.def : o.value;
    var editing = false, lastY = 0, dragging = false;

    function pos(x) { return log ? Math.log(x / min) / Math.log(max / min) : (x - min) / (max - min); }
    function val(p) { return log ? min * Math.pow(max / min, p) : min + p * (max - min); }
    var origin = o.origin !== undefined ? pos(clamp(o.origin, min, max)) : 0;

    var box = el('div', 'knobBox'), wrap = el('div', 'knobWrap');
    var valueEl = el('div', 'value'), labelEl = el('div', 'label', o.label);
    var draw = svg('svg', { viewBox: '0 0 122 122' });
    var ticks = '';
    for (var i = 0; i <= 20; i++) {
      var a = pt(i / 20, i % 2 ? 56 : 54), b = pt(i / 20, 60);
      ticks += 'M' + a[0].toFixed(2) + ' ' + a[1].toFixed(2) + 'L' + b[0].toFixed(2) + ' ' + b[1].toFixed(2);
    }
    draw.appendChild(svg('path', { d: ticks, fill: 'none', stroke: '#8e9499', 'stroke-width': 1, opacity: 0.75 }));
    draw.appendChild(svg('path', { d: arc(0, 1), fill: 'none', stroke: '#d6b66d30', 'stroke-width': 1.5, 'stroke-linecap': 'round' }));
    var valArc = svg('path', { d: '', fill: 'none', stroke: '#d6b66d', 'stroke-width': 2.5, 'stroke-linecap': 'round' });
    draw.appendChild(valArc);
    var k = el('div', 'knob'), marker = el('div', 'marker');
    k.tabIndex = 0;
    k.setAttribute('role', 'slider');
    k.setAttribute('aria-label', o.label);
    k.appendChild(marker);
    wrap.appendChild(draw);
    wrap.appendChild(k);
    box.appendChild(wrap);
    box.appendChild(valueEl);
    box.appendChild(labelEl);

    function paint() {
      var p = pos(v), text = fmt(v);
      marker.style.transform = 'translateX(-50%) rotate(' + (START + SWEEP * p) + 'deg)';
      valArc.setAttribute('d', arc(origin, p));
      if (!editing) valueEl.textContent = text;
      k.setAttribute('aria-valuetext', text);
    }

    function set(nv, fire) {
      if (typeof nv !== 'number' || isNaN(nv)) return;
      nv = clamp(nv, min, max);
      if (nv === v && !fire) { paint(); return; }
      v = nv;
      paint();
      if (fire && o.onInput) o.onInput(v);
    }

    function nudge(d) { set(val(clamp(pos(v) + d, 0, 1)), true); }

    k.addEventListener('pointerdown', function (e) {
      lastY = e.clientY;
      dragging = true;
      try { k.setPointerCapture(e.pointerId); } catch (err) { /* pointer already gone */ }
    });
    k.addEventListener('pointermove', function (e) {
      if (!dragging) return;
      var d = (lastY - e.clientY) / 190;
      lastY = e.clientY;
      nudge(e.shiftKey ? d * 0.15 : d);
    });
    function end(e) {
      dragging = false;
      try { k.releasePointerCapture(e.pointerId); } catch (err) { /* not captured */ }
    }
    k.addEventListener('pointerup', end);
    k.addEventListener('pointercancel', end);
    k.addEventListener('wheel', function (e) {
      e.preventDefault();
      var s = e.shiftKey ? 0.002 : 0.012;
      nudge(e.deltaY < 0 ? s : -s);
    }, { passive: false });
    k.addEventListener('dblclick', function () { set(def, true); });
    k.addEventListener('keydown', function (e) {
      var s = e.shiftKey ? 0.001 : 0.01;
      if (e.key === 'ArrowUp' || e.key === 'ArrowRight') nudge(s);
      else if (e.key === 'ArrowDown' || e.key === 'ArrowLeft') nudge(-s);
      else return;
      e.preventDefault();
    });

    valueEl.addEventListener('click', function () {
      if (editing) return;
      editing = true;
      var inp = el('input');
      inp.type = 'text';
      inp.value = fmt(v);
      valueEl.textContent = '';
      valueEl.appendChild(inp);
      inp.focus();
      inp.select();
      var done = false;
      function finish(commit) {
        if (done) return;
        done = true;
        editing = false;
        var text = inp.value;
        if (inp.parentNode) inp.parentNode.removeChild(inp);
        var n = commit ? parseNum(text) : NaN;
        if (isFinite(n)) set(n, true); else paint();
      }
      inp.addEventListener('keydown', function (e) {
        e.stopPropagation();
        if (e.key === 'Enter') finish(true);
        else if (e.key === 'Escape') finish(false);
      });
      inp.addEventListener('keyup', function (e) { e.stopPropagation(); });
      inp.addEventListener('keypress', function (e) { e.stopPropagation(); });
      inp.addEventListener('blur', function () { finish(true); });
    });

    paint();
    return {
      el: box,
      set: set,
      get: function () { return v; },
      setEnabled: function (on) { box.classList.toggle('disabled', !on); }
    };
  }

  function seg(o) {
    var v = o.value, box = el('div', 'segBox'), row = el('div', 'seg'), buttons = [];
    if (o.label) box.appendChild(el('div', 'cap', o.label));
    o.options.forEach(function (pair) {
      var b = el('button', null, pair[1]);
      b.type = 'button';
      b.addEventListener('click', function () {
        if (pair[0] === v) return;
        v = pair[0];
        paint();
        if (o.onChange) o.onChange(v);
      });
      buttons.push([pair[0], b]);
      row.appendChild(b);
    });
    box.appendChild(row);
    function paint() { buttons.forEach(function (p) { p[1].classList.toggle('on', p[0] === v); }); }
    paint();
    return {
      el: box,
      set: function (x) { v = x; paint(); },
      get: function () { return v; },
      setEnabled: function (on) { box.classList.toggle('disabled', !on); }
    };
  }

  window.Tarquel = { clamp: clamp, el: el, fmtHz: fmtHz, fmtDb: fmtDb, parseNum: parseNum, knob: knob, seg: seg };
})();
