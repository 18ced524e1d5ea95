'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createWindow } = require('./fake-dom');

const KEY = 'tqwin2.tq-sat-lite';

function page(opts) {
  const w = createWindow(opts);
  const app = w.el('div', { id: 'app' });
  const sel = opts && opts.menu === false ? null : w.el('select', { id: 'winSize' });
  const events = [];
  w.win.addEventListener('tqwindow', () => events.push(['tqwindow', app.style.zoom]));
  w.win.addEventListener('resize', () => events.push(['resize', app.style.zoom]));
  w.load('web/shared/tq-window.js');
  return { w, app, sel, events, init: () => w.win.TQWindow.init(app, 900, 560, 'tq-sat-lite') };
}

test('zoom for each mode and window', () => {
  for (const [width, height, mode, zoom] of [
    [800, 600, '1', 0.87336], [1920, 1080, '1', 1], [1920, 1080, 'fit', 1.875],
    [300, 200, '1', 0.5], [300, 200, 'fit', 0.5], [4000, 3000, 'fit', 2],
    [300, 200, '1.25', 1.25], [1920, 1080, '0.75', 0.75], [800, 600, '1.5', 1.5]]) {
    const p = page({ width, height, stored: { [KEY]: mode } });
    p.init();
    assert.ok(Math.abs(p.app.style.zoom - zoom) < 1e-5, `${width}x${height} ${mode}: ${p.app.style.zoom}`);
  }
});

test('windowing the face: classes, size, style sheet once', () => {
  const p = page();
  p.init();
  p.w.win.TQWindow.init(p.w.el('div', {}), 300, 200, 'other');
  assert.ok(p.w.doc.body.classList.contains('win'));
  assert.ok(p.app.classList.contains('win'));
  assert.equal(p.app.style['--w'], '900px');
  assert.equal(p.app.style['--h'], '560px');
  const sheets = p.w.doc.head.children.filter((e) => e.id === 'tqWinCss');
  assert.equal(sheets.length, 1);
  assert.ok(sheets[0].textContent.includes('body.win{margin:0!important;padding:0!important;overflow:hidden;display:grid;place-items:center}'));
});

test('the menu lists the sizes and shows the stored choice', async (t) => {
  await t.test('options, title and class', () => {
    const p = page({ stored: { [KEY]: '1.1' } });
    p.init();
    assert.deepEqual(p.sel.children.map((o) => [o.value, o.textContent]), [
      ['0.75', '75 %'], ['0.9', '90 %'], ['1', '100 %'], ['1.1', '110 %'], ['1.25', '125 %'], ['1.5', '150 %'], ['fit', 'Fit']]);
    assert.equal(p.sel.value, '1.1');
    assert.equal(p.sel.title, 'Window size \u2014 designed at 900 \u00d7 560');
    assert.ok(p.sel.classList.contains('tqWinSize'));
  });
  for (const [name, opts] of [['a value not in the list', { stored: { [KEY]: '2' } }], ['storage that throws', { storage: 'throw' }]]) {
    await t.test(name + ' opens at 100 %', () => {
      const p = page(Object.assign({ width: 1920, height: 1080 }, opts));
      p.init();
      assert.equal(p.sel.value, '1');
      assert.equal(p.app.style.zoom, 1);
    });
  }
});

test('choosing a size stores it, applies at once and announces it', () => {
  const p = page({ width: 1920, height: 1080 });
  p.init();
  p.events.length = 0;
  p.sel.value = 'fit';
  p.sel.dispatchEvent(p.w.event('change'));
  assert.equal(p.w.store.get(KEY), 'fit');
  assert.deepEqual(p.events, [['tqwindow', 1.875], ['resize', 1.875]]);
});

test('tqwindow says whether the user picked the size', () => {
  const p = page({ width: 1920, height: 1080, stored: { [KEY]: 'fit' } });
  const chosen = [];
  p.w.win.addEventListener('tqwindow', (e) => chosen.push(e.detail.chosen));
  p.init();
  p.sel.value = '1.25';
  p.sel.dispatchEvent(p.w.event('change'));
  p.sel.value = 'fit';
  p.sel.dispatchEvent(p.w.event('change'));
  p.w.win.innerWidth = 800;
  p.w.win.dispatchEvent(p.w.event('resize'));
  p.w.advance(100);
  assert.deepEqual(chosen, [false, true, true, false], 'opening, two picks, a resize');
});

test('choosing with storage refused still applies', () => {
  const p = page({ width: 1920, height: 1080, storage: 'throw' });
  p.init();
  p.sel.value = '1.5';
  p.sel.dispatchEvent(p.w.event('change'));
  assert.equal(p.app.style.zoom, 1.5);
});

test('resizes re-apply once, 80 ms after a burst, only for 100 % and Fit', async (t) => {
  for (const [mode, reapplies] of [['1', true], ['fit', true], ['1.25', false]]) {
    await t.test(mode, () => {
      const p = page({ width: 1920, height: 1080, stored: { [KEY]: mode } });
      p.init();
      assert.deepEqual(p.events.map((e) => e[0]), ['tqwindow', 'resize'], 'its own resize starts no timer');
      p.events.length = 0;
      p.w.win.innerWidth = 800;
      p.w.win.innerHeight = 600;
      for (let i = 0; i < 5; i++) { p.w.win.dispatchEvent(p.w.event('resize')); p.w.advance(30); }
      p.events.length = 0;
      p.w.advance(49);
      assert.deepEqual(p.events, []);
      p.w.advance(1);
      const applied = p.events.filter((e) => e[0] === 'tqwindow');
      assert.equal(applied.length, reapplies ? 1 : 0);
      p.w.advance(1000);
      assert.equal(p.events.filter((e) => e[0] === 'tqwindow').length, reapplies ? 1 : 0);
    });
  }
});

test('a page without the menu is still windowed', () => {
  const p = page({ menu: false, width: 800, height: 600 });
  p.init();
  assert.ok(Math.abs(p.app.style.zoom - 0.87336) < 1e-5);
});

test('data-auto windows the app once the page has loaded', async (t) => {
  const auto = (attrs, readyState) => {
    const w = createWindow({ width: 4000, height: 3000, readyState });
    const app = w.el('div', { id: 'app' });
    const script = w.el('script', attrs);
    w.doc.currentScript = script;
    w.load('web/shared/tq-window.js');
    return { w, app };
  };
  await t.test('default size 1180 x 760, after load', () => {
    const { w, app } = auto({ 'data-auto': 'face' }, 'loading');
    assert.ok(!app.classList.contains('win'));
    w.win.dispatchEvent(w.event('load'));
    assert.ok(app.classList.contains('win'));
    assert.equal(app.style['--w'], '1180px');
    assert.equal(app.style['--h'], '760px');
  });
  await t.test('given size, page already loaded', () => {
    const { app } = auto({ 'data-auto': 'face', 'data-w': '640', 'data-h': '400' }, 'complete');
    assert.equal(app.style['--w'], '640px');
  });
  await t.test('auto refuses a root that is already windowed', () => {
    const w = createWindow({ width: 1000, height: 1000 });
    const app = w.el('div', { id: 'app' });
    w.load('web/shared/tq-window.js');
    w.win.TQWindow.init(app, 900, 560, 'a');
    app.style.zoom = 'kept';
    w.win.TQWindow.auto('a', 300, 200);
    assert.equal(app.style.zoom, 'kept');
    assert.equal(app.style['--w'], '900px');
  });
});
