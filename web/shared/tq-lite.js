/* Dozi chassis: the shared frame of the small faces. Builds the controls from
   the face's parameter list, keeps the values, sends moves to the plugin
   through TQHost and follows what the plugin reports back. */
(function () {
  'use strict';

  var HOST = !!(window.TQHost && window.TQHost.active);
  var SVG = 'http://www.w3.org/2000/svg';
  var A = 2.36;

  function clamp(v, a, b) { return Math.max(a, Math.min(b, v)); }

  function svg(tag, attrs, style) {
    var e = document.createElementNS(SVG, tag);
    for (var k in attrs) e.setAttribute(k, attrs[k]);
    if (style) e.setAttribute('style', style);
    return e;
  }

  function pt(a, r) { return [r * Math.sin(a), -r * Math.cos(a)]; }

  function arc(a0, a1, r) {
    var s = pt(a0, r), e = pt(a1, r);
    return 'M' + s[0].toFixed(2) + ' ' + s[1].toFixed(2) + ' A' + r + ' ' + r + ' 0 ' +
      (a1 - a0 > Math.PI ? 1 : 0) + ' 1 ' + e[0].toFixed(2) + ' ' + e[1].toFixed(2);
  }

  function pos(s, x) {
    var t = s.log ? Math.log(x / s.min) / Math.log(s.max / s.min) : (x - s.min) / (s.max - s.min);
    return clamp(t, 0, 1);
  }

  function fromPos(s, t) {
    t = clamp(t, 0, 1);
    var x = s.log ? s.min * Math.pow(s.max / s.min, t) : s.min + (s.max - s.min) * t;
    if (s.step) x = Math.round(x / s.step) * s.step;
    return x;
  }

  function text(s, x) {
    if (s.fmt) return s.fmt(x);
    var t = (Math.round(x * 10) / 10).toFixed(1);
    return s.unit ? t + ' ' + s.unit : t;
  }

  function init(o) {
    var v = { }, specs = {}, painters = [], lastState = -1;
    var root = document.getElementById('app') || document.querySelector('.lite');
    var $ = function (sel) { return root ? root.querySelector(sel) : document.querySelector(sel); };

    o.params.forEach(function (s) { v[s.id] = s.def || 0; specs[s.id] = s; });
    v.bypass = 0;

    var nameEl = $('.liteName');
    if (nameEl) {
      nameEl.innerHTML = '';
      var b = document.createElement('b');
      b.innerHTML = o.name;
      var tag = document.createElement('span');
      tag.textContent = o.tagline || 'Dozi';
      nameEl.appendChild(b);
      nameEl.appendChild(tag);
    }
    var foot = $('.liteFoot');
    if (foot) {
      foot.innerHTML = '';
      var status = document.createElement('span');
      status.id = 'liteStatus';
      status.textContent = o.preview || 'Preview: a sound to hear it with, in the browser';
      var get = document.createElement('span');
      get.className = 'liteGet';
      get.textContent = 'Get the full version';
      if (o.full) get.setAttribute('title', o.full);
      foot.appendChild(status);
      foot.appendChild(get);
    }
    var seal = $('.liteSeal');
    if (seal) seal.textContent = 'Dozi \u00b7 Free';

    function paint() { painters.forEach(function (p) { p(); }); }

    function set(id, x) {
      var s = specs[id];
      if (s && !s.toggle && !s.choices) x = clamp(x, s.min, s.max);
      if (x === v[id]) return;
      v[id] = x;
      if (HOST) window.TQHost.set(id, s && s.toggle ? !!x : x);
      paint();
      if (o.onChange) o.onChange(id, x);
    }

    var holder = $('.liteControls') || $('.litePlate');
    o.params.forEach(function (s) {
      var c = s.toggle ? toggle(s) : s.choices ? choice(s) : knob(s);
      if (holder) holder.appendChild(c);
    });

    function caption(s) {
      var i = document.createElement('i');
      i.textContent = s.label;
      return i;
    }

    function toggle(s) {
      var box = document.createElement('div'), btn = document.createElement('button');
      box.className = 'liteSwitch';
      btn.type = 'button';
      btn.className = 'liteBtn';
      btn.textContent = s.on || 'On';
      btn.addEventListener('click', function () { set(s.id, v[s.id] === 0 ? 1 : 0); });
      box.appendChild(btn);
      box.appendChild(caption(s));
      painters.push(function () { btn.setAttribute('aria-pressed', String(v[s.id] !== 0)); });
      return box;
    }

    function choice(s) {
      var box = document.createElement('div'), sel = document.createElement('select');
      box.className = 'liteSwitch';
      sel.className = 'liteBtn';
      sel.setAttribute('aria-label', s.label);
      s.choices.forEach(function (t, i) {
        var op = document.createElement('option');
        op.value = String(i);
        op.textContent = t;
        sel.appendChild(op);
      });
      sel.addEventListener('change', function () { set(s.id, Number(sel.value)); });
      box.appendChild(sel);
      box.appendChild(caption(s));
      painters.push(function () { if (document.activeElement !== sel) sel.value = String(v[s.id]); });
      return box;
    }

    function zoom() {
      var z = root ? parseFloat(window.getComputedStyle(root).zoom) : NaN;
      if (!(z > 0) && root) z = parseFloat(root.style.zoom);
      return z > 0 ? z : 1;
    }

    function knob(s) {
      var box = document.createElement('div');
      box.className = 'liteKnob';
      box.tabIndex = 0;
      box.setAttribute('role', 'slider');
      box.setAttribute('aria-label', s.label);
      var g = svg('svg', { viewBox: '-40 -40 80 80', width: 74, height: 74 });
      var grad = svg('radialGradient', { id: 'lk_' + s.id, cx: '35%', cy: '28%', r: '85%' });
      grad.appendChild(svg('stop', { offset: 0 }, 'stop-color:var(--lite-metal2)'));
      grad.appendChild(svg('stop', { offset: 0.5 }, 'stop-color:var(--lite-metal)'));
      grad.appendChild(svg('stop', { offset: 1 }, 'stop-color:#3b2a12'));
      var defs = svg('defs', {});
      defs.appendChild(grad);
      g.appendChild(defs);
      g.appendChild(svg('circle', { r: 35, fill: 'rgba(0,0,0,.55)' }, 'stroke:var(--lite-line)'));
      g.appendChild(svg('path', { d: arc(-A, A, 30), fill: 'none', 'stroke-width': 3.5, 'stroke-linecap': 'round' }, 'stroke:var(--lite-line)'));
      var val = svg('path', { d: '', fill: 'none', 'stroke-width': 3.5, 'stroke-linecap': 'round' }, 'stroke:var(--lite-accent)');
      g.appendChild(val);
      g.appendChild(svg('circle', { r: 23, fill: 'url(#lk_' + s.id + ')', stroke: '#140f07' }));
      g.appendChild(svg('circle', { r: 18, fill: 'none', stroke: 'rgba(255,255,255,.12)' }));
      var ptr = svg('line', { x1: 0, y1: -8, x2: 0, y2: -20, stroke: '#140f07', 'stroke-width': 3, 'stroke-linecap': 'round' });
      g.appendChild(ptr);
      var cap = caption(s), out = document.createElement('b');
      box.appendChild(g);
      box.appendChild(cap);
      box.appendChild(out);

      painters.push(function () {
        var x = v[s.id], t = pos(s, x), a = -A + 2 * A * t, a0 = s.bipolar ? 0 : -A;
        var lo = Math.min(a0, a), hi = Math.max(a0, a);
        val.setAttribute('d', hi - lo < 0.01 ? '' : arc(lo, hi, 30));
        ptr.setAttribute('transform', 'rotate(' + (a * 180 / Math.PI) + ')');
        var tx = text(s, x);
        out.textContent = tx;
        box.setAttribute('aria-valuetext', tx);
      });

      // Every turn reaches the host inside a gesture, so touch and latch
      // automation record it: a drag from press to release, a double click
      // on its own, and a burst of wheel steps or key presses until the knob
      // has been left alone for 300 ms.
      var drag = null, held = false, letGo = null;
      function hold() {
        clearTimeout(letGo);
        letGo = null;
        if (!held && HOST) window.TQHost.grab(s.id, true);
        held = true;
      }
      function release() {
        clearTimeout(letGo);
        letGo = null;
        if (held && HOST) window.TQHost.grab(s.id, false);
        held = false;
      }
      function step(d) {
        hold();
        set(s.id, fromPos(s, pos(s, v[s.id]) + d));
        if (!drag) letGo = setTimeout(release, 300); // else the drag's release ends it
      }

      box.addEventListener('pointerdown', function (e) {
        try { box.setPointerCapture(e.pointerId); } catch (err) { /* pointer gone */ }
        drag = { y: e.clientY, t: pos(s, v[s.id]), id: e.pointerId };
        box.focus();
        e.preventDefault();
        hold();
      });
      box.addEventListener('pointermove', function (e) {
        if (!drag) return;
        var d = (drag.y - e.clientY) / zoom() / (e.shiftKey ? 700 : 180);
        set(s.id, fromPos(s, drag.t + d));
      });
      function end(e) {
        if (!drag) return;
        drag = null;
        try { box.releasePointerCapture(e.pointerId); } catch (err) { /* not captured */ }
        release();
      }
      box.addEventListener('pointerup', end);
      box.addEventListener('pointercancel', end);
      box.addEventListener('dblclick', function () {
        hold();
        set(s.id, s.def || 0);
        if (!drag) release();
      });
      box.addEventListener('wheel', function (e) {
        e.preventDefault();
        step(e.deltaY < 0 ? 0.01 : -0.01);
      }, { passive: false });
      box.addEventListener('keydown', function (e) {
        var st = e.shiftKey ? 0.005 : 0.02, d;
        if (e.key === 'ArrowUp' || e.key === 'ArrowRight') d = st;
        else if (e.key === 'ArrowDown' || e.key === 'ArrowLeft') d = -st;
        else return;
        e.preventDefault();
        step(d);
      });
      return box;
    }

    var power = document.getElementById('litePower');
    if (power) {
      power.addEventListener('click', function () { set('bypass', v.bypass ? 0 : 1); });
      painters.push(function () {
        power.setAttribute('aria-pressed', String(!v.bypass));
        power.textContent = v.bypass ? 'Off' : 'On';
      });
    }

    if (HOST) {
      window.TQHost.attach({
        app: root, width: 900, height: 560,
        onState: function (d) {
          lastState = performance.now();
          var p = (d && d.p) || {};
          for (var id in v) {
            var x = p[id];
            if ((typeof x !== 'number' && typeof x !== 'boolean') || !window.TQHost.fresh(id)) continue;
            x = Number(x);
            if (x === v[id]) continue;
            v[id] = x;
            if (o.onChange) o.onChange(id, x);
            paint();
          }
          if (o.onState) o.onState(d);
        }
      });
    }

    if (window.TQWindow && root) window.TQWindow.init(root, 900, 560, 'tq-' + o.id);

    paint();

    return {
      v: v,
      set: set,
      meter: function (elm, share) {
        var bar = null;
        for (var c = elm.firstElementChild; c; c = c.nextElementSibling) {
          if (c.tagName === 'I') { bar = c; break; }
        }
        if (!bar) bar = elm.appendChild(document.createElement('i'));
        // in steps of half a percent (about half a pixel of the bar): a meter at
        // rest, or one that moves less than that, costs no style work or repaint
        var h = Math.round(clamp(share, 0, 1) * 200) / 2 + '%';
        if (bar.tqHeight !== h) {
          bar.tqHeight = h;
          bar.style.height = h;
        }
      },
      HOST: HOST,
      waiting: function () { return HOST && (lastState < 0 || performance.now() - lastState > 1000); },
      specs: specs
    };
  }

  window.TQLite = { init: init, HOST: HOST };
})();
