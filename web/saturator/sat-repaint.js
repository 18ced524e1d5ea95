/* Which rectangles of the picture a frame repaints. The web view repaints
   whatever a frame draws on a canvas in the page, so the picture is rebuilt
   only inside a short list of rectangles ([x0, y0, x1, y1] in device pixels)
   around what moved; overlapping ones are painted once as one when that
   costs no more. */
(function () {
  'use strict';

  function meets(a, b) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; }
  function grow(box, x0, y0, x1, y1) {
    if (x0 < box[0]) box[0] = x0;
    if (y0 < box[1]) box[1] = y0;
    if (x1 > box[2]) box[2] = x1;
    if (y1 > box[3]) box[3] = y1;
  }
  function emptyBox() { return [Infinity, Infinity, -Infinity, -Infinity]; }
  function isEmpty(box) { return !(box[2] > box[0] && box[3] > box[1]); }
  function area(r) { return (r[2] - r[0]) * (r[3] - r[1]); }

  // A list of at most `max` rectangles, kept between frames (no new arrays a frame).
  function makeRepaints(max) {
    var list = [], pool = [];
    for (var d = 0; d < max; d++) pool.push(emptyBox());

    function addBox(x0, y0, x1, y1) {
      if (!(x1 > x0 && y1 > y0)) return;
      var r = pool[list.length];
      r[0] = x0; r[1] = y0; r[2] = x1; r[3] = y1;
      list.push(r);
    }

    function add(box) { addBox(box[0], box[1], box[2], box[3]); }

    // The parts of `a` outside `b`: above, below, then either side of it.
    function addOutside(a, b) {
      if (isEmpty(a) || !meets(a, b)) return add(a);
      var y0 = Math.max(a[1], b[1]), y1 = Math.min(a[3], b[3]);
      addBox(a[0], a[1], a[2], y0);
      addBox(a[0], y1, a[2], a[3]);
      addBox(a[0], y0, Math.min(a[2], b[0]), y1);
      addBox(Math.max(a[0], b[2]), y0, a[2], y1);
    }

    function joinOverlaps() {
      for (var i = 0; i < list.length; i++) {
        for (var j = i + 1; j < list.length; j++) {
          var a = list[i], b = list[j];
          if (!meets(a, b)) continue;
          var u = [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[2], b[2]), Math.max(a[3], b[3])];
          if (area(u) > area(a) + area(b)) continue;
          a[0] = u[0]; a[1] = u[1]; a[2] = u[2]; a[3] = u[3];
          list.splice(j, 1);
          j = i;
        }
      }
    }

    return { list: list, add: add, addOutside: addOutside, joinOverlaps: joinOverlaps, clear: function () { list.length = 0; } };
  }

  window.SatRepaint = { meets: meets, grow: grow, emptyBox: emptyBox, isEmpty: isEmpty, makeRepaints: makeRepaints };
})();
