// Test-only, injected into the face by the web view helper: reports twice a
// second how the page is laid out and how finely its scene is drawn.
(function () {
  setInterval(function () {
    var c = document.getElementById('scene'), app = document.getElementById('app');
    if (!c) return;
    try {
      window.webkit.messageHandlers.__tqtest__.postMessage(JSON.stringify({
        ev: 'scale', dpr: window.devicePixelRatio, innerWidth: window.innerWidth, innerHeight: window.innerHeight,
        zoom: parseFloat(app && app.style.zoom) || 1, canvasWidth: c.width, cssWidth: c.clientWidth
      }));
    } catch (e) {}
  }, 500);
})();
