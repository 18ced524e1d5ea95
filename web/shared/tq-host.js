/* Face-side host bridge: the page's end of the protocol with the plugin's
   editor. Outside the program it reports itself inactive and sends nothing,
   so faces may call it unconditionally. */
(function () {
  'use strict';

  // body.hosted.win undoes the window scaler's centring grid; its place-items
  // would otherwise still centre the root as a block, and the transform scales
  // from the root's corner, so the face must start at the body's corner.
  var CSS =
    'body.hosted{background:var(--lite-slab,#050506)}' +
    'body.hosted.win{display:block!important;position:fixed;left:0;top:0;overflow:hidden;min-height:0;margin:0;place-items:normal}' +
    'html:has(body.hosted){overflow:hidden;background:var(--lite-slab,#050506)}' +
    '[data-tqhost]{zoom:1!important}' +
    'body.hosted .std{display:none}' +
    '.tqHostHide{visibility:hidden!important}' +
    'body.hosted #app{border-radius:0!important;box-shadow:inset 0 1px 0 rgba(255,255,255,.07)!important}' +
    'body.hosted #source,body.hosted #play,body.hosted .mon{display:none!important}';

  function backend() { return window.__JUCE__ && window.__JUCE__.backend; }

  function send(m) {
    try { window.__JUCE__.backend.emitEvent('tq', m); } catch (e) { /* outside the program */ }
  }

  function now() { return performance.now(); }

  var H = {
    active: !!backend(),
    clip: 1,
    touched: {},
    sr: 0,
    started: false
  };

  H.set = function (id, v) {
    if (!H.started) return;
    H.touched[id] = now();
    send({ t: 'set', id: id, v: v });
  };

  H.grab = function (id, on) { send({ t: 'grab', id: id, v: !!on }); };

  H.saveUi = function (text) {
    if (!H.started) return;
    send({ t: 'ui', v: String(text).slice(0, 8000) });
  };

  H.msg = function (v) {
    var c = {};
    for (var k in v) {
      var x = v[k];
      c[k] = ArrayBuffer.isView(x) ? Array.prototype.slice.call(x) : x;
    }
    send({ t: 'msg', v: c });
  };

  H.fresh = function (id) {
    return !Object.prototype.hasOwnProperty.call(H.touched, id) || now() - H.touched[id] > 250;
  };

  H.attach = function (o) {
    if (!H.active) return;
    var app = o.app, body = document.body, scale = 1;
    var shown = null, shownFor = -1;

    var st = document.createElement('style');
    st.textContent = CSS;
    document.head.appendChild(st);
    body.classList.add('hosted');
    (o.hide || []).forEach(function (sel) {
      var list = document.querySelectorAll(sel);
      for (var i = 0; i < list.length; i++) list[i].classList.add('tqHostHide');
    });

    // Faces and the window scaler read the root's zoom for pointer and canvas
    // arithmetic: they get the transform's scale, and their writes are
    // dropped so a zoom can never stack on the transform. The transform is
    // used because the web view keeps text at 9 px or more under CSS zoom.
    app.style.removeProperty('zoom');
    app.setAttribute('data-tqhost', '');
    try {
      Object.defineProperty(app.style, 'zoom', {
        configurable: true,
        get: function () { return String(scale); },
        set: function () {}
      });
    } catch (e) { /* the page refuses the redefinition */ }
    var realStyle = window.getComputedStyle;
    window.getComputedStyle = function (elt, pseudo) {
      var cs = realStyle.call(window, elt, pseudo);
      if (elt !== app) return cs;
      return new Proxy(cs, {
        get: function (t, k) {
          if (k === 'zoom') return String(scale);
          var x = t[k];
          return typeof x === 'function' ? x.bind(t) : x;
        }
      });
    };

    function fit() {
      var vw = window.innerWidth * H.clip, vh = window.innerHeight * H.clip;
      body.style.width = vw + 'px';
      body.style.height = vh + 'px';
      var z = Math.min(vw / o.width, vh / o.height);
      if (z > 0.05 && isFinite(z)) {
        scale = z;
        app.style.transformOrigin = '0 0';
        app.style.transform = 'scale(' + z + ')';
      }
      showSize();
    }

    // The editor remembers the window's size, whoever chose it (this menu,
    // or the user or host resizing the window): the menu shows the size the
    // window has, "Fit" when it is none of the menu's, and the page asks for
    // a size only when the user picks one. What the window scaler remembers
    // on its own never reaches the editor, so a restored size stays.
    function showSize() {
      var sel = document.getElementById('winSize'), w = window.innerWidth;
      if (!sel || !(w > 0)) return;
      // Unchanged window, and the menu still says what it said: a fresh pick
      // keeps showing until the window takes its size.
      if (w === shownFor && sel.value === shown) return;
      var v = 'fit';
      for (var c = sel.firstElementChild; c; c = c.nextElementSibling) {
        var z = Number(c.value);
        if (z > 0 && Math.abs(Math.round(z * o.width) - w) <= 1) v = c.value;
      }
      shownFor = w;
      shown = v;
      sel.value = v;
    }

    window.addEventListener('resize', fit);
    if (window.ResizeObserver) new ResizeObserver(fit).observe(document.documentElement);

    window.addEventListener('tqwindow', function (e) {
      var sel = document.getElementById('winSize');
      if (sel && e && e.detail && e.detail.chosen) {
        var v = sel.value;
        shown = v;
        shownFor = window.innerWidth;
        send({ t: 'zoom', v: v === 'fit' ? 1 : (Number(v) || 1) });
      }
      fit();
    });

    backend().addEventListener('tqState', function (d) {
      if (!d || typeof d !== 'object') return;
      if (typeof d.clip === 'number' && d.clip > 0.2 && d.clip <= 1 && Math.abs(d.clip - H.clip) > 0.004) {
        H.clip = d.clip;
        fit();
      }
      if (d.sr) H.sr = d.sr;
      try {
        if (typeof d.ui === 'string' && o.onUi) o.onUi(d.ui);
        if (o.onState) o.onState(d);
      } catch (e) { /* a failing face must never stop the stream */ }
      H.started = true;
    });

    fit();
    send({ t: 'ready' });
  };

  H.oneKnob = function (o) {
    var S = o.S, sent = {};
    function clamp(v, a, b) { return Math.max(a, Math.min(b, v)); }
    function cur() { return S.slots[S.slot]; }
    function values() {
      var c = cur(), v = { amount: c.amt, character: c.preset, bypass: S.bypass };
      if (o.more) {
        var m = o.more();
        for (var k in m) v[k] = m[k];
      }
      return v;
    }
    function push() {
      var v = values();
      for (var k in v) {
        if (v[k] !== sent[k]) {
          sent[k] = v[k];
          H.set(k, v[k]);
        }
      }
    }
    function save() {
      var u = { slot: S.slot, slots: S.slots };
      if (o.extra) {
        var x = o.extra();
        for (var k in x) u[k] = x[k];
      }
      H.saveUi(JSON.stringify(u));
    }
    function onUi(text) {
      var u;
      try { u = JSON.parse(text); } catch (e) { return; }
      if (!u || typeof u !== 'object') return;
      ['A', 'B'].forEach(function (n) {
        var a = u.slots && u.slots[n], b = S.slots && S.slots[n];
        if (!a || typeof a !== 'object' || !b || typeof b !== 'object') return;
        var amt = Number(a.amt), pre = Math.round(Number(a.preset));
        if (isFinite(amt)) b.amt = clamp(amt, 0, 1);
        if (isFinite(pre)) b.preset = clamp(pre, 0, o.count - 1);
      });
      if (u.slot === 'A' || u.slot === 'B') S.slot = u.slot;
      if (o.restore) o.restore(u);
    }
    function onState(d) {
      var p = (d && d.p) || {}, c = cur(), changed = d && d.ui !== undefined;
      if (typeof p.amount === 'number' && isFinite(p.amount) && H.fresh('amount')) {
        var amt = clamp(p.amount, 0, 1);
        if (Math.abs(amt - c.amt) > 0.0001) {
          c.amt = amt;
          changed = true;
        }
      }
      if (typeof p.character === 'number' && isFinite(p.character) && H.fresh('character')) {
        var pre = clamp(Math.round(p.character), 0, o.count - 1);
        if (pre !== Math.round(c.preset)) {
          c.preset = pre;
          changed = true;
        }
      }
      if (typeof p.bypass === 'boolean' && H.fresh('bypass') && p.bypass !== S.bypass) {
        S.bypass = p.bypass;
        changed = true;
      }
      if (o.take && o.take(p, d)) changed = true;
      if (changed) {
        sent = values();
        if (o.paint) o.paint();
      }
    }
    return { push: push, save: save, onUi: onUi, onState: onState };
  };

  window.TQHost = H;
})();
