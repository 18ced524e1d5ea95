// Test-only driver, injected into the face by the web view helper when the soak
// test sets TQ_TEST_ONLY_WEBVIEW_SCRIPT. It plays a restless user: the face's
// own knobs are dragged one after another with pointer events, and the power
// button is pressed now and then, so every move takes the page's real path
// (knob code, TQHost, the bridge). What it did and what it saw is reported
// through the test-only message channel every two seconds.
(function () {
  var post = function (o) {
    o.at = Math.round(performance.now());
    try { window.webkit.messageHandlers.__tqtest__.postMessage(JSON.stringify(o)); } catch (e) {}
  };

  post({ ev: 'hello' });
  if (!window.__JUCE__ || !window.__JUCE__.backend) { post({ ev: 'noBridge' }); return; }

  var states = 0, full = 0, sets = 0, grabs = 0, gestures = 0, presses = 0, ready = false;
  window.__JUCE__.backend.addEventListener('tqState', function (d) {
    states++;
    if (!ready) { ready = true; post({ ev: 'ready' }); }
    // Full states come after "ready" and after every restore: a loaded state file shows here.
    if (d && typeof d.ui === 'string') {
      full++;
      post({ ev: 'full', ui: d.ui.slice(0, 80) });
    }
  });

  // A small fixed-seed generator: every run moves the knobs alike.
  var seed = 12345;
  function rnd() { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed / 0x7fffffff; }

  function knobs() {
    var list = document.querySelectorAll('.liteKnob');
    return Array.prototype.slice.call(list);
  }

  function pointer(target, type, y) {
    var r = target.getBoundingClientRect();
    target.dispatchEvent(new PointerEvent(type, {
      bubbles: true, cancelable: true, pointerId: 7, pointerType: 'mouse', isPrimary: true,
      clientX: r.left + r.width / 2, clientY: y, buttons: type === 'pointerup' ? 0 : 1
    }));
  }

  var drag = null, nextPress = 0;

  function step() {
    var host = window.TQHost;
    if (!host || !host.started) return;
    var now = performance.now();

    if (drag === null) {
      var list = knobs();
      if (list.length === 0) return;
      var box = list[gestures % list.length];
      var r = box.getBoundingClientRect();
      drag = { box: box, y: r.top + r.height / 2, moves: 8 + Math.floor(rnd() * 25), dir: rnd() < 0.5 ? -1 : 1 };
      gestures++;
      pointer(box, 'pointerdown', drag.y);
      return;
    }

    // About 180 px of travel spans a knob's range; wander up and down across it.
    drag.y += drag.dir * (2 + rnd() * 10);
    if (rnd() < 0.15) drag.dir = -drag.dir;
    pointer(drag.box, 'pointermove', drag.y);
    if (--drag.moves <= 0) {
      pointer(drag.box, 'pointerup', drag.y);
      drag = null;
    }

    // Bypass on for a moment every few seconds: its fades run under the watch too.
    if (now >= nextPress) {
      var power = document.getElementById('litePower');
      if (power) {
        power.click();
        presses++;
      }
      nextPress = now + (presses % 2 === 1 ? 700 : 4000 + rnd() * 3000);
    }
  }

  window.addEventListener('load', function () {
    var host = window.TQHost;
    if (host) {
      var realSet = host.set, realGrab = host.grab;
      host.set = function () { if (host.started) sets++; return realSet.apply(this, arguments); };
      host.grab = function () { grabs++; return realGrab.apply(this, arguments); };
    }
    setInterval(step, 30);
    setInterval(function () {
      post({ ev: 'drive', sets: sets, grabs: grabs, gestures: gestures, presses: presses, states: states, full: full,
             knobs: knobs().length });
    }, 2000);
  });
})();
