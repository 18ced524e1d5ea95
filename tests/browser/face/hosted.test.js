'use strict';
// The face inside the program, with a stand-in for the web view's native
// bridge injected before the page loads.
const test = require('node:test');
const assert = require('node:assert/strict');
const { open, dragUp } = require('./browser');

const M = '\u2212';

function sent(f) { return f.page.evaluate(() => window.__sent.map((s) => s[1])); }
function push(f, d) { return f.page.evaluate((x) => window.__push(x), d); }

function state(p, x) {
  return Object.assign({ p: Object.assign({ drive: 10, tone: 0, mix: 100, out: 0, bypass: false }, p),
    x: x || { type: 'meter', live: false }, peak: 0, rms: 0, clip: 1, bpm: 120, playing: false, ppq: 0, hasPos: false });
}

function loud(heat, pos) {
  const wave = (a) => Array.from({ length: 256 }, (_, i) => a * Math.sin(i / 256 * 6 * Math.PI));
  return { type: 'meter', live: true, inPk: 1, outPk: 0.7, latency: 85, load: 0.1, sr: 48000,
    heat, autoGain: 0.5, scopeIn: wave(1), scopeOut: wave(0.8), scopePos: pos };
}

// Streams a state at the editor's pace (33 ms) from inside the page until the
// next call replaces it.
function stream(f, d) {
  return f.page.evaluate((x) => {
    clearInterval(window.__stream);
    window.__push(x);
    window.__stream = setInterval(() => window.__push(x), 33);
  }, d);
}

// The picture's last words: [caption, heat, caption, auto gain, bottom line].
const words = (f) => f.page.evaluate(() => window.__drawn.slice(-5));

test('inside the program: ready, scaled by transform, preview controls hidden', async () => {
  const f = await open({ bridge: true, viewport: { width: 1350, height: 840 } });
  try {
    const msgs = await sent(f);
    assert.deepEqual(msgs[0], { t: 'ready' });
    assert.deepEqual(msgs.filter((m) => m.t === 'zoom'), [], 'the editor\'s size is kept: no size of its own asked for');
    assert.ok(!msgs.some((m) => m.t === 'set' || m.t === 'ui'), 'nothing set before the first state');
    const look = await f.page.evaluate(() => {
      const app = document.getElementById('app');
      const play = document.createElement('button');
      play.id = 'play';
      document.querySelector('.liteFoot').appendChild(play);
      return {
        hosted: document.body.classList.contains('hosted'),
        body: [document.body.style.width, document.body.style.height],
        transform: app.style.transform,
        box: [app.getBoundingClientRect().width, app.getBoundingClientRect().height],
        // The scaled face must sit in the corner and fill the view, not be centred as laid out.
        corner: [app.getBoundingClientRect().left, app.getBoundingClientRect().top],
        zoom: [app.style.zoom, getComputedStyle(app).zoom],
        menu: document.getElementById('winSize').value,
        status: getComputedStyle(document.getElementById('liteStatus')).visibility,
        play: getComputedStyle(play).display,
        player: !!document.querySelector('.litePrev, #source'),
        radius: getComputedStyle(app).borderTopLeftRadius,
        scrolls: document.documentElement.scrollHeight > innerHeight
      };
    });
    assert.deepEqual(look, {
      hosted: true, body: ['1350px', '840px'], transform: 'scale(1.5)', box: [1350, 840], corner: [0, 0], zoom: ['1.5', '1.5'], menu: '1.5',
      status: 'hidden', play: 'none', player: false, radius: '0px', scrolls: false
    });
    assert.equal(await f.page.$eval('#scene', (c) => c.width), 1290, 'the canvas draws at the bridge scale');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('follows streamed values and live data', async () => {
  const f = await open({ bridge: true, viewport: { width: 900, height: 560 } });
  try {
    await push(f, state({ drive: 20, tone: -50, mix: 30, out: 6, bypass: false }));
    assert.deepEqual(await f.texts(), ['20.0 dB', M + '50 %', '30 %', '+6.0 dB']);
    assert.ok(!(await sent(f)).some((m) => m.t === 'set'), 'taken values are not sent back');
    const bars = () => f.page.$$eval('.liteMeter i', (b) => b.map((x) => parseFloat(x.style.height)));
    assert.deepEqual(await bars(), [0, 0]);
    await stream(f, state({ drive: 36 }, loud(8, 0)));
    await f.page.waitForFunction(() => /^\u2212[78]\.\d dB$/.test(window.__drawn.at(-4)), null, { timeout: 10000 });
    const [inBar, outBar] = await bars();
    assert.ok(inBar > 95 && outBar > 80 && outBar < 100, `meters ${inBar} ${outBar}`);
    const w = await words(f);
    assert.match(w[1], /^\u2212[78]\.\d dB$/, 'the heat number appears: ' + w[1]);
    assert.match(w[3], /^\u2212[0-6]\.\d dB$/, 'the auto gain: ' + w[3]);
    // the stream stops being live: the numbers go and the meters fall
    await stream(f, state({ drive: 36 }, { type: 'meter', live: false, inPk: 0, outPk: 0 }));
    await f.page.waitForFunction(() => window.__drawn.at(-4) === '\u2014' && window.__drawn.at(-2) === '\u2014', null, { timeout: 10000 });
    await f.page.waitForFunction((b) => parseFloat(document.querySelector('.liteMeter i').style.height) < b, inBar, { timeout: 10000 });
    await f.page.evaluate(() => clearInterval(window.__stream));
    await push(f, state({ bypass: true }));
    assert.deepEqual(await f.page.$eval('#litePower', (b) => [b.textContent, b.getAttribute('aria-pressed')]), ['Off', 'false']);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a drag grabs, sets in plain units and lets go; the echo does not fight it', async () => {
  const f = await open({ bridge: true, viewport: { width: 1350, height: 840 } });
  try {
    await f.knob(0).evaluate((k) => {
      for (let n = 0; n < 20; n++) k.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    });
    assert.equal((await f.texts())[0], '0.0 dB', 'the face moves before the first state');
    assert.ok(!(await sent(f)).some((m) => m.t === 'set'), 'but sends nothing');
    await push(f, state({ drive: 0 }));
    await f.page.waitForTimeout(350); // the key presses' gesture has ended
    await f.page.evaluate(() => { window.__sent.length = 0; });
    // at scale 1.5, 270 screen pixels are 180 design pixels: the whole travel
    await dragUp(f.page, f.knob(0), 270);
    assert.equal((await f.texts())[0], '36.0 dB');
    const msgs = await sent(f);
    assert.deepEqual(msgs[0], { t: 'grab', id: 'drive', v: true });
    assert.deepEqual(msgs.at(-1), { t: 'grab', id: 'drive', v: false });
    const sets = msgs.filter((m) => m.t === 'set');
    assert.ok(sets.length >= 3 && sets.every((m) => m.id === 'drive' && typeof m.v === 'number'));
    assert.equal(sets.at(-1).v, 36);
    // a move and an older echo in the same turn: the echo is ignored
    const kept = await f.page.evaluate((d) => {
      const k = document.querySelector('.liteKnob');
      k.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
      window.__push(d);
      return k.querySelector('b').textContent;
    }, state({ drive: 5 }));
    assert.equal(kept, '35.3 dB', 'an older echo within 250 ms is ignored');
    await f.page.waitForTimeout(300);
    await push(f, state({ drive: 12 }));
    assert.equal((await f.texts())[0], '12.0 dB', 'after 250 ms the plugin wins');
    await f.page.click('#litePower');
    assert.deepEqual((await sent(f)).at(-1), { t: 'set', id: 'bypass', v: 1 });
  } finally {
    await f.close();
  }
});

test('choosing a window size asks the editor for it', async () => {
  const f = await open({ bridge: true, viewport: { width: 900, height: 560 } });
  try {
    await f.page.selectOption('#winSize', '1.5');
    await f.page.selectOption('#winSize', 'fit');
    const zooms = (await sent(f)).filter((m) => m.t === 'zoom').map((m) => m.v);
    assert.deepEqual(zooms, [1.5, 1]);
    assert.equal(await f.page.evaluate(() => document.getElementById('app').style.transform), 'scale(1)');
  } finally {
    await f.close();
  }
});

test('reopened at a remembered size, the page keeps it whatever it stored itself', async () => {
  const f = await open({ bridge: true, viewport: { width: 1125, height: 700 } });
  try {
    await f.page.selectOption('#winSize', '0.75');
    await f.page.reload();
    await f.page.waitForFunction(() => window.__drawn.length > 0);
    await f.page.waitForTimeout(300);
    const msgs = await sent(f);
    assert.deepEqual(msgs.filter((m) => m.t === 'zoom'), []);
    assert.equal(await f.page.$eval('#winSize', (s) => s.value), '1.25');
    assert.equal(await f.page.evaluate(() => document.getElementById('app').style.transform), 'scale(1.25)');
  } finally {
    await f.close();
  }
});

test('a turn of the wheel reaches the host inside a gesture', async () => {
  const f = await open({ bridge: true, viewport: { width: 900, height: 560 } });
  try {
    await push(f, state({ drive: 10 }));
    const b = await f.knob(0).boundingBox();
    await f.page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    for (let i = 0; i < 3; i++) await f.page.mouse.wheel(0, -100);
    await f.page.waitForFunction(() => window.__sent.some((s) => s[1].t === 'grab' && !s[1].v), null, { timeout: 5000 });
    const msgs = (await sent(f)).filter((m) => m.t === 'grab' || m.t === 'set');
    assert.deepEqual(msgs[0], { t: 'grab', id: 'drive', v: true });
    assert.deepEqual(msgs.at(-1), { t: 'grab', id: 'drive', v: false });
    assert.equal(msgs.filter((m) => m.t === 'grab').length, 2, 'one gesture for the burst');
    assert.ok(msgs.slice(1, -1).length >= 1 && msgs.slice(1, -1).every((m) => m.t === 'set' && m.id === 'drive'));
  } finally {
    await f.close();
  }
});

// Inside the program the picture is drawn with each state of the stream (30
// times a second); a hidden page draws nothing and, shown again, draws at once.
test('drawn with each state, and never while hidden', async () => {
  const f = await open({ bridge: true, viewport: { width: 900, height: 560 } });
  try {
    await f.page.evaluate(() => {
      const scene = window.SatLite.scene, draw = scene.draw;
      window.__frames = 0;
      scene.draw = function () { window.__frames++; return draw.apply(this, arguments); };
      let hidden = false;
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
      window.__hide = (h) => { hidden = h; document.dispatchEvent(new Event('visibilitychange')); return window.__frames; };
    });
    await stream(f, state({ drive: 20 }, loud(4, 0)));
    const counted = () => f.page.evaluate(() => window.__frames);
    const f0 = await counted();
    await f.page.waitForTimeout(2000);
    const shown = (await counted()) - f0;
    // 60 states in those 2 s: 60 frames, give or take the states' timing
    assert.ok(shown >= 50 && shown <= 62, `${shown} frames in 2 s`);
    const atHide = await f.page.evaluate(() => window.__hide(true));
    await f.page.waitForTimeout(600);
    assert.equal(await counted(), atHide, 'a hidden page draws nothing, though states still come');
    assert.equal(await f.page.evaluate(() => window.__hide(false)), atHide + 1, 'shown again, it draws at once');
    await f.page.waitForTimeout(600);
    assert.ok((await counted()) >= atHide + 6, 'and goes on drawing');
    await f.page.evaluate(() => clearInterval(window.__stream));
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
