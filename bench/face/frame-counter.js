// Injected by bench/face/app-cpu.sh through the helper's test-only script
// hook: counts the frames the page draws (tasks in which anything is drawn on
// a canvas, whether an animation frame or a state message drew it) and logs
// the count once a second.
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
  setInterval(function () {
    try {
      window.webkit.messageHandlers.__tqtest__.postMessage(JSON.stringify({ ev: 'frames', n: frames, at: Math.round(performance.now()) }));
    } catch (e) {}
  }, 1000);
})();
