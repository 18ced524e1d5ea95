/* The browser preview player, in the footer (outside the program only): it
   plays a sound through the saturator's twin in an audio worklet, and the
   twin's reports drive the meters and the picture as the plugin's do. */
(function () {
  'use strict';

  // The Dozi's five values on the full saturator, the rest fixed as the plugin fixes them.
  function previewState(v) {
    return { model: 'tape', drive: v.drive, bias: 0, tone: v.tone, lowcut: 20, highcut: 20000, auto: true,
      mix: v.mix, out: v.out, bypass: !!v.bypass };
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

  /* Builds the player in the footer: `face` is the chassis (its values are
     sent), onMeter takes the twin's "meter" reports. Returns { send(),
     playing() }, or null where the page has no footer or no audio kit. */
  function build(face, onMeter) {
    var foot = document.querySelector('.liteFoot');
    if (!foot || !window.Tarquel || typeof window.Tarquel.preview !== 'function') return null;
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

    var preview = window.Tarquel.preview({
      code: moduleText(),
      name: 'tarquel-sat',
      els: { source: source, play: play, monitor: level, status: status, file: file },
      onReady: function (a) { a.post({ type: 'state', state: previewState(face.v) }); },
      onMessage: function (d) { if (d && d.type === 'meter') onMeter(d); }
    });
    if (new URLSearchParams(location.search).has('autoplay')) preview.start();
    return {
      send: function () { preview.post({ type: 'state', state: previewState(face.v) }); },
      playing: function () { return !!preview.playing; }
    };
  }

  window.SatPreview = { build: build, previewState: previewState };
})();
