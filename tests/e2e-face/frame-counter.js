// Test-only, injected into the face through the web view helper's script hook
// (before a test's own script): counts the frames the page draws, that is the
// tasks in which anything is drawn on a canvas, whatever woke the page (an
// animation frame, a state, a timer). window.__tqFramesDrawn() gives the
// count, and it is logged once a second.
(function () {
  var frames = 0, marked = false, proto = CanvasRenderingContext2D.prototype;
  function unmark() { marked = false; }
  ['drawImage', 'fillRect', 'fill', 'stroke', 'putImageData', 'clearRect'].forEach(function (name) {
    var real = proto[name];
    proto[name] = function () {
      if (!marked) {
        marked = true;
        frames++;
        queueMicrotask(unmark);
      }
      return real.apply(this, arguments);
    };
  });
  window.__tqFramesDrawn = function () { return frames; };
  setInterval(function () {
    try {
      window.webkit.messageHandlers.__tqtest__.postMessage(JSON.stringify({ ev: 'frames', n: frames, at: Math.round(performance.now()) }));
    } catch (e) {}
  }, 1000);
})();
