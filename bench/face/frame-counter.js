// Injected by bench/face/app-cpu.sh through the helper's test-only script
// hook: counts the animation frames the page's own loop runs (it asks for
// no frames of its own) and logs the count once a second.
(function () {
  var frames = 0, ask = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = function (fn) {
    return ask(function (t) { frames++; fn(t); });
  };
  setInterval(function () {
    try {
      window.webkit.messageHandlers.__tqtest__.postMessage(JSON.stringify({ ev: 'frames', n: frames, at: Math.round(performance.now()) }));
    } catch (e) {}
  }, 1000);
})();
