// Test-only probe for the window-size test, injected into the face by the web
// view helper (TQ_TEST_ONLY_WEBVIEW_SCRIPT). It reports the page's view size
// once the page has its first state ("loaded"), a second later ("settled"),
// and after every resize; when the test set window.__tqPick before it, it then
// picks that size from the page's size menu, as a user would.
(function () {
  var post = function (o) {
    o.at = Math.round(performance.now());
    try { window.webkit.messageHandlers.__tqtest__.postMessage(JSON.stringify(o)); } catch (e) {}
  };
  var report = function (ev) {
    var sel = document.getElementById('winSize');
    post({ ev: ev, w: innerWidth, h: innerHeight, menu: sel ? sel.value : '' });
  };
  if (!window.__JUCE__ || !window.__JUCE__.backend) { post({ ev: 'noBridge' }); return; }

  var seen = false;
  window.__JUCE__.backend.addEventListener('tqState', function () {
    if (seen) return;
    seen = true;
    report('loaded');
    // Long after the page's own start-up: whatever it would ask for has been asked.
    setTimeout(function () {
      report('settled');
      var sel = document.getElementById('winSize');
      if (window.__tqPick && sel) {
        sel.value = window.__tqPick;
        sel.dispatchEvent(new Event('change'));
        report('picked');
      }
    }, 1000);
  });
  window.addEventListener('resize', function () { if (seen) report('resized'); });
})();
