/* The face's frame clock.
   Inside the program the meters and the picture are drawn with each state of
   the stream (30 a second), in the state's own task: the newest state is
   shown at once and shares that wake-up. A state that comes less than two
   thirds of a frame after the last drawn one (the stream's timer can bunch
   two) is merged into the next frame. Should the stream pause while the page
   is seen, a timer keeps the picture moving at the same rate. A hidden page
   draws nothing (the program streams nothing to it either); shown again, it
   draws at once. A browser draws on every animation frame. */
(function () {
  'use strict';

  var FRAME_MS = 1000 / 30, STALL_MS = 1.5 * FRAME_MS;

  /* Starts drawing: frame(dt, now) draws one frame, dt the seconds since the
     last one (0 for the first, at most 0.1). Inside the program (`host`) the
     page calls state() with each state of the stream. */
  function start(host, frame) {
    var last = -1, stall = 0;

    function tick(now) {
      var dt = last < 0 ? 0 : Math.max(0, Math.min(0.1, (now - last) / 1000));
      last = now;
      frame(dt, now);
    }

    if (!host) {
      requestAnimationFrame(function animate(now) {
        try {
          tick(now);
        } finally {
          requestAnimationFrame(animate);
        }
      });
      return { state: function () {} };
    }

    function drawNow(now) {
      clearTimeout(stall);
      stall = setTimeout(afterStall, STALL_MS);
      tick(now);
    }

    function afterStall() {
      stall = 0;
      if (!document.hidden) drawNow(performance.now());
    }

    document.addEventListener('visibilitychange', function () {
      clearTimeout(stall);
      afterStall();
    });
    // the first state normally comes at once; a page that waits for it draws
    // the idle scene after a while
    stall = setTimeout(afterStall, 2000);

    return {
      state: function () {
        if (document.hidden) return;
        var now = performance.now();
        if (last < 0 || now - last >= FRAME_MS * 2 / 3) drawNow(now);
      }
    };
  }

  window.SatFrames = { start: start, FRAME_MS: FRAME_MS };
})();
