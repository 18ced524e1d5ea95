/* Fixed-size window scaler: a face designed at one size is only ever scaled
   as a whole, to a size from the menu or to fit the window, and the choice is
   remembered per face. */
(function () {
  'use strict';

  var SIZES = [
    ['0.75', '75 %'], ['0.9', '90 %'], ['1', '100 %'], ['1.1', '110 %'],
    ['1.25', '125 %'], ['1.5', '150 %'], ['fit', 'Fit']
  ];
  var CSS =
    'html:has(body.win),body.win{height:100%}' +
    'body.win{margin:0!important;padding:0!important;overflow:hidden;display:grid;place-items:center}' +
    '.app.win{width:var(--w)!important;height:var(--h)!important;max-width:none!important;flex:none;overflow:hidden!important;margin:0!important}' +
    '.tqWinSize{font:inherit;font-size:11px}';

  function known(m) {
    for (var i = 0; i < SIZES.length; i++) if (SIZES[i][0] === m) return true;
    return false;
  }

  function addCss() {
    if (document.getElementById('tqWinCss')) return;
    var s = document.createElement('style');
    s.id = 'tqWinCss';
    s.textContent = CSS;
    document.head.appendChild(s);
  }

  function init(app, w, h, key, sel) {
    var store = 'tqwin2.' + key, running = false, timer = null, mode = '1';
    addCss();
    document.body.classList.add('win');
    app.classList.add('win');
    app.style.setProperty('--w', w + 'px');
    app.style.setProperty('--h', h + 'px');

    try { mode = window.localStorage.getItem(store) || '1'; } catch (e) { mode = '1'; }
    if (!known(mode)) mode = '1';

    if (sel === undefined || sel === null) sel = document.getElementById('winSize');
    if (sel) {
      while (sel.firstChild) sel.removeChild(sel.firstChild);
      sel.classList.add('tqWinSize');
      SIZES.forEach(function (s) {
        var opt = document.createElement('option');
        opt.value = s[0];
        opt.textContent = s[1];
        sel.appendChild(opt);
      });
      sel.value = mode;
      sel.title = 'Window size \u2014 designed at ' + w + ' \u00d7 ' + h;
      sel.addEventListener('change', function () {
        mode = sel.value;
        try { window.localStorage.setItem(store, mode); } catch (e) { /* storage refused */ }
        apply(true);
      });
    }

    // "tqwindow" tells whether the user has just picked the size (detail.chosen),
    // so a host can tell a choice from the page's own applying.
    function apply(chosen) {
      var fit = Math.min(window.innerWidth / (w + 16), window.innerHeight / (h + 16));
      fit = Math.max(0.5, Math.min(2, fit));
      var z = mode === 'fit' ? fit : mode === '1' ? Math.min(1, fit) : Number(mode);
      app.style.zoom = z;
      running = true;
      try {
        window.dispatchEvent(new CustomEvent('tqwindow', { detail: { chosen: !!chosen } }));
        window.dispatchEvent(new Event('resize'));
      } finally {
        running = false;
      }
    }

    window.addEventListener('resize', function () {
      if (running || (mode !== 'fit' && mode !== '1')) return;
      clearTimeout(timer);
      timer = setTimeout(function () { apply(false); }, 80);
    });

    apply(false);
  }

  function auto(key, w, h, palette) {
    function go() {
      var app = document.getElementById('app');
      if (!app || app.classList.contains('win')) return;
      if (palette && window.TQFinish) window.TQFinish.init(key, palette, document.getElementById('finish'));
      init(app, w, h, key);
    }
    if (document.readyState === 'complete') go();
    else window.addEventListener('load', go);
  }

  window.TQWindow = { init: init, auto: auto, SIZES: SIZES };

  var me = document.currentScript;
  if (me && me.hasAttribute('data-auto')) {
    auto(me.getAttribute('data-auto'), Number(me.getAttribute('data-w')) || 1180,
      Number(me.getAttribute('data-h')) || 760, me.getAttribute('data-palette'));
  }
})();
