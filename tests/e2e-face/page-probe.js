// Test-only probe, injected into the face by the web view helper when the
// end-to-end test sets TQ_TEST_ONLY_WEBVIEW_SCRIPT. It reports what the page
// sees through a test-only message channel and plays the user's part: one knob
// move and one choice in the window-size menu.
(function () {
  var post = function (o) {
    o.at = Math.round(performance.now());
    try { window.webkit.messageHandlers.__tqtest__.postMessage(JSON.stringify(o)); } catch (e) {}
  };

  post({ ev: 'start' });
  if (!window.__JUCE__ || !window.__JUCE__.backend) { post({ ev: 'noBridge' }); return; }

  var states = 0, full = 0, live = 0, last = null, firstAt = 0;
  window.__JUCE__.backend.addEventListener('tqState', function (d) {
    states++;
    if (!firstAt) firstAt = performance.now();
    if (typeof d.ui === 'string') full++;
    if (d.x && d.x.live) live++;
    last = d;
  });

  window.addEventListener('load', function () {
    // The page may reach nothing but the resource root: no files, no network, no navigation away.
    var port = window.__tqProbePort;
    if (port) {
      var tries = ['file:///etc/hostname', 'http://127.0.0.1:' + port + '/fetch'].map(function (u) {
        return fetch(u).then(function () { return 'open'; }, function () { return 'blocked'; });
      });
      Promise.all(tries).then(function (r) {
        post({ ev: 'access', file: r[0], net: r[1] });
        var frame = document.createElement('iframe');
        frame.style.display = 'none';
        frame.src = 'http://127.0.0.1:' + port + '/frame';
        document.body.appendChild(frame);
        var img = new Image();
        img.src = 'http://127.0.0.1:' + port + '/image';
        try { new WebSocket('ws://127.0.0.1:' + port + '/socket'); } catch (e) {}
        window.open('http://127.0.0.1:' + port + '/window');
        try { window.location.href = 'http://127.0.0.1:' + port + '/navigate'; } catch (e) {}
      });
    }
    var fontsReady = document.fonts ? document.fonts.ready : Promise.resolve();
    fontsReady.then(function () {
      requestAnimationFrame(function () {
        requestAnimationFrame(function () {
          var knobs = document.querySelectorAll('.liteKnob').length;
          post({ ev: 'painted', knobs: knobs, width: innerWidth, height: innerHeight });
        });
      });
    });
  });

  // Once the stream runs: count it for three seconds, then move a knob, then ask for 125 %.
  var step = 0, lastTick = 0;
  setInterval(function () {
    if (!firstAt) return;
    var since = performance.now() - firstAt;
    if (step === 0 && since > 1000) { step = 1; states = 0; live = 0; }
    else if (step === 1 && since > 4000) {
      step = 2;
      post({ ev: 'rate', states: states, seconds: 3, live: live, full: full });
      if (window.TQHost) window.TQHost.set('drive', 12.5);
      post({ ev: 'set', id: 'drive', v: 12.5 });
    } else if (step === 2 && since > 5000) {
      step = 3;
      post({ ev: 'echo', drive: last && last.p ? last.p.drive : null });
      // The test clicks this button with the X pointer: input must reach the embedded page.
      var power = document.getElementById('litePower');
      var r = power ? power.getBoundingClientRect() : { left: -1, top: -1, width: 0, height: 0 };
      post({ ev: 'power', x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),
            bypass: last && last.p ? last.p.bypass : null });
    } else if (step === 3 && ((last && last.p && last.p.bypass === true) || since > 30000)) {
      // Waits for the test's click (or gives up), so a slow test runner cannot miss the button.
      step = 4;
      post({ ev: 'clicked', bypass: last && last.p ? last.p.bypass : null });
      var sel = document.getElementById('winSize');
      if (sel) { sel.value = '1.25'; sel.dispatchEvent(new Event('change')); }
      post({ ev: 'zoom', menu: !!sel });
    } else if (step >= 4 && performance.now() - lastTick >= 950) {
      // by the clock: a hidden page's timers may be slowed down
      lastTick = performance.now();
      post({ ev: 'tick', states: states, live: live, width: innerWidth, height: innerHeight, frames: window.__tqFramesDrawn ? window.__tqFramesDrawn() : -1,
             hidden: document.hidden });
    }
  }, 100);
})();
