'use strict';
// The saturator page opened from disk: its preview player, steered by the knobs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { open, FACE } = require('./chromium');

// Records what the page posts to the worklet and how many audio contexts it makes.
function spy() {
  window.__posted = [];
  window.__contexts = 0;
  const post = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (m) {
    try { window.__posted.push(JSON.parse(JSON.stringify(m))); } catch (e) { /* not JSON */ }
    return post.apply(this, arguments);
  };
  const Real = window.AudioContext;
  window.AudioContext = function (o) { window.__contexts++; return new Real(o); };
  window.AudioContext.prototype = Real.prototype;
  window.__drawn = [];
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (s) {
    window.__drawn.push(String(s));
    if (window.__drawn.length > 400) window.__drawn.splice(0, 200);
    return fill.apply(this, arguments);
  };
}

const states = (p) => p.evaluate(() => window.__posted.filter((m) => m.type === 'state').map((m) => m.state));
const KEYS = ['model', 'drive', 'bias', 'tone', 'lowcut', 'highcut', 'auto', 'mix', 'out', 'bypass'];

test('?autoplay plays the drum loop through the worklet; reports drive the meters and the picture', async () => {
  const f = await open(FACE, { query: '?autoplay&rate=44100', init: spy });
  try {
    await f.page.waitForFunction(() => document.getElementById('liteStatus').textContent === 'Drum loop \u00b7 44.1 kHz', null, { timeout: 20000 });
    const layout = await f.page.evaluate(() => {
      const foot = document.querySelector('.liteFoot'), prev = document.querySelector('.litePrev');
      const src = document.getElementById('source'), mon = document.getElementById('monitor'), file = document.getElementById('audioFile');
      return {
        first: foot.firstElementChild === prev,
        statusLast: prev.lastElementChild === document.getElementById('liteStatus'),
        options: [...src.options].map((o) => [o.value, o.textContent]),
        selected: src.value, sourceName: src.getAttribute('aria-label'),
        play: [document.getElementById('play').className, document.getElementById('play').textContent],
        mon: [mon.type, mon.min, mon.max, mon.step, mon.value, mon.getAttribute('aria-label'), mon.parentElement.tagName, mon.parentElement.className],
        file: [file.type, file.accept, file.hidden || getComputedStyle(file).display === 'none'],
        gap: document.querySelector('.liteGet').getBoundingClientRect().left - prev.getBoundingClientRect().right,
      };
    });
    assert.deepEqual(layout, {
      first: true, statusLast: true,
      options: [['loop', 'Drum loop'], ['pink', 'Pink noise'], ['file', 'Audio file\u2026'], ['input', 'Live input']],
      selected: 'loop', sourceName: 'Sound to play',
      play: ['liteBtn on', 'Stop'],
      mon: ['range', '-60', '0', '1', '-10', 'Monitor level', 'LABEL', 'mon'],
      file: ['file', 'audio/*', true],
      gap: 12,
    });
    const s = (await states(f.page))[0];
    assert.deepEqual(Object.keys(s).sort(), KEYS.slice().sort());
    assert.deepEqual(s, { model: 'tape', drive: 10, bias: 0, tone: 0, lowcut: 20, highcut: 20000, auto: true, mix: 100, out: 0, bypass: false });

    await f.page.waitForFunction(() => {
      const bars = [...document.querySelectorAll('.liteMeter i')].map((b) => parseFloat(b.style.height));
      return bars.length === 2 && bars[0] > 30 && bars[1] > 30;
    }, null, { timeout: 10000 });
    await f.page.waitForFunction(() => window.__drawn.some((t) => / dB$/.test(t)), null, { timeout: 10000 });
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('knobs and the on/off switch send the whole preview state; switching sources restarts the song', async () => {
  const f = await open(FACE, { query: '?autoplay', init: spy });
  try {
    await f.page.waitForFunction(() => document.getElementById('liteStatus').textContent.startsWith('Drum loop \u00b7 '), null, { timeout: 20000 });
    const n0 = (await states(f.page)).length;
    await f.page.locator('.liteKnob').nth(0).focus();
    await f.page.keyboard.press('ArrowUp');
    let all = await states(f.page);
    assert.ok(all.length > n0);
    const moved = all[all.length - 1];
    assert.deepEqual(Object.keys(moved).sort(), KEYS.slice().sort());
    assert.ok(moved.drive > 10, 'drive went up: ' + moved.drive);
    await f.page.click('#litePower');
    all = await states(f.page);
    assert.equal(all[all.length - 1].bypass, true);
    await f.page.click('#litePower');
    all = await states(f.page);
    assert.equal(all[all.length - 1].bypass, false);

    await f.page.evaluate(() => { window.__posted.length = 0; });
    await f.page.selectOption('#source', 'pink');
    await f.page.waitForFunction(() => document.getElementById('liteStatus').textContent.startsWith('Pink noise \u00b7 '));
    const hosts = await f.page.evaluate(() => window.__posted.filter((m) => m.type === 'host'));
    assert.deepEqual(hosts, [{ type: 'host', playing: false }, { type: 'host', playing: true, ppq: 0 }]);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('?autoplayer does not start; the page waits for a click', async () => {
  const f = await open(FACE, { query: '?autoplayer', init: spy });
  try {
    await f.page.waitForSelector('.litePrev');
    await f.page.waitForTimeout(800);
    assert.equal(await f.page.textContent('#play'), 'Play');
    assert.equal(await f.page.evaluate(() => window.__contexts), 0, 'no engine before a start');
    await f.page.click('#play');
    await f.page.waitForFunction(() => document.getElementById('liteStatus').textContent.startsWith('Drum loop \u00b7 '), null, { timeout: 20000 });
  } finally {
    await f.close();
  }
});

test('inside a plugin (a native bridge) no player is built and nothing is sent to a preview', async () => {
  const f = await open(FACE, { query: '?autoplay', bridge: true, init: spy });
  try {
    await f.page.waitForSelector('.liteKnob');
    await f.page.waitForTimeout(800);
    const seen = await f.page.evaluate(() => ({
      player: !!document.querySelector('.litePrev'),
      ids: ['source', 'play', 'monitor', 'audioFile'].filter((id) => document.getElementById(id)),
      statusParent: document.getElementById('liteStatus') && document.getElementById('liteStatus').parentElement.className,
      contexts: window.__contexts,
      posted: window.__posted.length,
    }));
    assert.deepEqual(seen, { player: false, ids: [], statusParent: 'liteFoot', contexts: 0, posted: 0 });
  } finally {
    await f.close();
  }
});
