/* Vuvorodiv Dozi face: the chassis with four knobs, the meters, the engine's
   live data (sat-live.js) and "Ruvivived", the crucible picture drawn from
   it (sat-scene.js) by the frame clock (sat-frames.js). In a browser the
   preview player (sat-preview.js) plays the saturator's twin. */
(function () {
  'use strict';

  var U = window.SatLive;

  var PARAMS = [
    { id: 'drive', label: 'Drive', min: 0, max: 36, def: 10, fmt: function (x) { return x.toFixed(1) + ' dB'; } },
    { id: 'tone', label: 'Tone', min: -100, max: 100, def: 0, bipolar: true, fmt: U.fmtPct },
    { id: 'mix', label: 'Mix', min: 0, max: 100, def: 100, fmt: function (x) { return Math.round(x) + ' %'; } },
    { id: 'out', label: 'Output', min: -24, max: 24, def: 0, bipolar: true, fmt: U.fmtSignedDb }
  ];

  var api = { PARAMS: PARAMS };
  window.SatLite = api;

  var app = typeof document !== 'undefined' && document.getElementById('app');
  if (!window.TQLite || !app) return;

  var live = U.makeLive(), hostLive = false, clock = null;
  // Outside the program the browser preview player: the twin's "meter"
  // reports go to live.take, its playing drives the picture, and the
  // chassis's onChange sends it the values.
  var preview = null;

  var face = window.TQLite.init({
    id: 'sat-lite',
    name: 'Vuvorodiv',
    tagline: 'Tape saturation \u00b7 Dozi',
    full: 'Tarquel Sat: five flavours (Tape, Tube, Iron, Diode, Fold), bias, low and high cut, presets',
    params: PARAMS,
    onChange: function () {
      if (!face.HOST && preview) preview.send();
    },
    onState: function (d) {
      var x = d && d.x;
      if (!x || typeof x !== 'object') {
        hostLive = false;
      } else {
        hostLive = x.live === true;
        if (x.type === 'meter' && hostLive) live.take(x);
      }
      if (clock) clock.state();
    }
  });

  function playing() { return face.HOST ? hostLive : !!(preview && preview.playing()); }

  var canvas = document.getElementById('scene');
  var mIn = document.getElementById('mIn'), mOut = document.getElementById('mOut');
  var scene = canvas ? window.SatScene.makeScene(canvas, function () { return app.style.zoom; }) : null;
  var lvIn = 0, lvOut = 0;

  function resize() { if (scene) scene.size(); }
  window.addEventListener('resize', resize);
  window.addEventListener('tqwindow', resize);

  // A frame that fails leaves the clock running: the next one draws the whole
  // picture anew.
  function frame(dt, now) {
    var drawn = false;
    try {
      live.settle(now);
      lvIn = U.meterLevel(lvIn, live.cur.inPk, dt);
      lvOut = U.meterLevel(lvOut, live.cur.outPk, dt);
      if (mIn) face.meter(mIn, U.meterShare(lvIn));
      if (mOut) face.meter(mOut, U.meterShare(lvOut));
      if (scene) scene.draw(dt, { v: face.v, live: playing(), lv: live.cur });
      drawn = true;
    } finally {
      if (!drawn && scene) scene.invalidate();
    }
  }

  resize();
  clock = window.SatFrames.start(face.HOST, frame);
  if (!face.HOST) preview = window.SatPreview.build(face, live.take);

  api.face = face;
  api.live = live;
  api.scene = scene;
})();
