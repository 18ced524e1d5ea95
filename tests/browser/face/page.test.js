'use strict';
// The face opened straight from disk, as a browser preview.
const test = require('node:test');
const assert = require('node:assert/strict');
const { open, dragUp } = require('./browser');

const M = '\u2212';

test('opened from disk: loads cleanly and shows the chassis', async () => {
  const f = await open();
  try {
    await f.page.waitForTimeout(300);
    assert.deepEqual(f.problems, []);
    assert.deepEqual(await f.texts(), ['10.0 dB', '0 %', '100 %', '0.0 dB']);
    assert.deepEqual(await f.page.$$eval('.liteKnob i', (els) => els.map((e) => e.textContent)), ['Drive', 'Tone', 'Mix', 'Output']);
    assert.deepEqual(await f.page.$$eval('.liteKnob', (els) => els.map((e) => [e.getAttribute('role'), e.getAttribute('aria-label'), e.getAttribute('aria-valuetext')])), [
      ['slider', 'Drive', '10.0 dB'], ['slider', 'Tone', '0 %'], ['slider', 'Mix', '100 %'], ['slider', 'Output', '0.0 dB']]);
    const chassis = await f.page.evaluate(() => ({
      name: document.querySelector('.liteName b').textContent,
      tagline: document.querySelector('.liteName span').textContent,
      seal: document.querySelector('.liteSeal').textContent,
      power: [document.getElementById('litePower').textContent, document.getElementById('litePower').getAttribute('aria-pressed')],
      get: [document.querySelector('.liteGet').textContent, document.querySelector('.liteGet').title],
      hosted: document.body.classList.contains('hosted'),
      scene: [document.getElementById('scene').clientWidth, document.getElementById('scene').clientHeight],
      fonts: [...document.fonts].filter((x) => x.status === 'loaded').map((x) => x.family + ' ' + x.weight).sort()
    }));
    assert.deepEqual(chassis, {
      name: 'Vuvorodiv', tagline: 'Tape saturation \u00b7 Dozi', seal: 'Dozi \u00b7 Free', power: ['On', 'true'],
      get: ['Get the full version', 'Tarquel Sat: five flavours (Tape, Tube, Iron, Diode, Fold), bias, low and high cut, presets'],
      hosted: false, scene: [860, 302],
      fonts: ['Italiana 400', 'Montserrat 400', 'Montserrat 500', 'Montserrat 600']
    });
    // idle, the picture only simmers: no numbers, the fire is on
    assert.deepEqual((await f.drawn()).slice(-4), ['\u2014', 'A\u200aU\u200aT\u200aO\u200a \u200aG\u200aA\u200aI\u200aN', '\u2014',
      'FLAVOUR TAPE \u00b7 AUTO GAIN ON']);
  } finally {
    await f.close();
  }
});

async function toBottom(f, i) {
  await f.knob(i).evaluate((k) => {
    for (let n = 0; n < 55; n++) k.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
  });
}

test('a 180-pixel drag covers the travel at 100 % and 150 %', async (t) => {
  for (const [size, scale] of [['1', 1], ['1.5', 1.5]]) {
    await t.test(size, async () => {
      const f = await open({ viewport: { width: 1400, height: 900 } });
      try {
        await f.page.selectOption('#winSize', size);
        await f.page.waitForTimeout(50);
        assert.equal(await f.page.evaluate(() => getComputedStyle(document.getElementById('app')).zoom), String(scale));
        await toBottom(f, 0);
        assert.equal((await f.texts())[0], '0.0 dB');
        await dragUp(f.page, f.knob(0), 90 * scale);
        assert.equal((await f.texts())[0], '18.0 dB', 'half the distance, half the travel');
        await toBottom(f, 0);
        await dragUp(f.page, f.knob(0), 180 * scale);
        assert.equal((await f.texts())[0], '36.0 dB');
        await toBottom(f, 2);
        await dragUp(f.page, f.knob(2), 180 * scale);
        assert.equal((await f.texts())[2], '100 %');
        assert.deepEqual(f.problems, []);
      } finally {
        await f.close();
      }
    });
  }
});

test('a drag is measured from the press point; Shift rescales it', async () => {
  const f = await open({ viewport: { width: 1000, height: 700 } });
  try {
    await toBottom(f, 2);
    const b = await f.knob(2).boundingBox();
    const x = b.x + b.width / 2, y = b.y + b.height / 2;
    await f.page.mouse.move(x, y);
    await f.page.mouse.down();
    await f.page.mouse.move(x, y - 70, { steps: 5 });
    await f.page.keyboard.down('Shift');
    await f.page.mouse.move(x, y - 70, { steps: 1 });
    assert.equal((await f.texts())[2], '10 %', '70 px with Shift is a tenth of the travel');
    await f.page.keyboard.up('Shift');
    await f.page.mouse.move(x, y - 72, { steps: 1 });
    assert.equal((await f.texts())[2], '40 %');
    await f.page.mouse.up();
  } finally {
    await f.close();
  }
});

test('wheel, arrow keys and double click', async () => {
  const f = await open();
  try {
    const tone = f.knob(1);
    await tone.focus();
    const steps = [
      [() => f.page.keyboard.press('ArrowUp'), '+4 %'],
      [() => f.page.keyboard.press('ArrowRight'), '+8 %'],
      [() => f.page.keyboard.press('Shift+ArrowUp'), '+9 %'],
      [() => f.page.keyboard.press('ArrowLeft'), '+5 %'],
      [() => f.page.keyboard.press('Shift+ArrowDown'), '+4 %'],
      [() => f.page.keyboard.press('ArrowDown'), '0 %'],
      [() => f.page.keyboard.press('ArrowDown'), M + '4 %']
    ];
    for (const [act, want] of steps) {
      await act();
      assert.equal((await f.texts())[1], want);
    }
    const b = await tone.boundingBox();
    await f.page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await f.page.mouse.wheel(0, -100);
    await f.page.waitForFunction(() => document.querySelectorAll('.liteKnob b')[1].textContent === '\u22122 %');
    await f.page.mouse.wheel(0, 100);
    await f.page.mouse.wheel(0, 100);
    await f.page.waitForFunction(() => document.querySelectorAll('.liteKnob b')[1].textContent === '\u22126 %');
    assert.equal(await f.page.evaluate(() => scrollY), 0, 'the page does not scroll');
    await tone.dblclick();
    assert.equal((await f.texts())[1], '0 %');
    const drive = f.knob(0);
    await drive.focus();
    await f.page.keyboard.press('ArrowUp');
    assert.equal((await f.texts())[0], '10.7 dB', '0.02 of 36 dB');
    await drive.dblclick();
    assert.equal((await f.texts())[0], '10.0 dB');
  } finally {
    await f.close();
  }
});

test('the power button bypasses and banks the fire', async () => {
  const f = await open();
  try {
    await f.page.click('#litePower');
    assert.deepEqual(await f.page.$eval('#litePower', (b) => [b.textContent, b.getAttribute('aria-pressed')]), ['Off', 'false']);
    await f.page.waitForFunction(() => window.__drawn.at(-1) === 'BYPASSED \u00b7 THE FIRE IS BANKED');
    await f.page.click('#litePower');
    assert.deepEqual(await f.page.$eval('#litePower', (b) => [b.textContent, b.getAttribute('aria-pressed')]), ['On', 'true']);
    await f.page.waitForFunction(() => window.__drawn.at(-1) === 'FLAVOUR TAPE \u00b7 AUTO GAIN ON');
  } finally {
    await f.close();
  }
});

test('the window-size menu remembers its choice', async () => {
  const f = await open({ viewport: { width: 1400, height: 900 } });
  try {
    assert.deepEqual(await f.page.$$eval('#winSize option', (o) => o.map((x) => x.textContent)),
      ['75 %', '90 %', '100 %', '110 %', '125 %', '150 %', 'Fit']);
    assert.equal(await f.page.$eval('#winSize', (s) => s.title), 'Window size \u2014 designed at 900 \u00d7 560');
    await f.page.selectOption('#winSize', '1.25');
    assert.equal(await f.page.evaluate(() => localStorage.getItem('tqwin2.tq-sat-lite')), '1.25');
    const before = await f.page.$eval('#scene', (c) => c.width);
    await f.page.reload();
    await f.page.waitForFunction(() => window.__drawn && window.__drawn.length > 0);
    assert.equal(await f.page.$eval('#winSize', (s) => s.value), '1.25');
    assert.equal(await f.page.evaluate(() => getComputedStyle(document.getElementById('app')).zoom), '1.25');
    assert.equal(await f.page.$eval('#scene', (c) => c.width), Math.round(860 * 1.25), 'the canvas follows the zoom');
    assert.equal(before, 860 * 1.25);
  } finally {
    await f.close();
  }
});

test('a frame that throws does not stop the picture', async () => {
  const f = await open();
  try {
    await f.page.evaluate(() => {
      const real = CanvasRenderingContext2D.prototype.fillText;
      let armed = true;
      CanvasRenderingContext2D.prototype.fillText = function () {
        if (armed) { armed = false; window.__drawn = []; throw new Error('bad frame'); }
        return real.apply(this, arguments);
      };
    });
    await f.page.waitForFunction(() => window.__drawn.length >= 5, null, { timeout: 10000 });
    // the page's error event crosses to node on its own schedule, possibly after the frames
    for (const end = Date.now() + 5000; f.problems.length === 0 && Date.now() < end;) await f.page.waitForTimeout(50);
    assert.deepEqual(f.problems, ['page error: bad frame']);
  } finally {
    await f.close();
  }
});

test('signed numbers read: Italiana leaves its hairline plus and dashes to the next face', async () => {
  const f = await open();
  try {
    const same = await f.page.evaluate(async () => {
      const face = '400 19px Italiana, Georgia, serif', next = '400 19px Georgia, serif';
      await document.fonts.load(face, '+1.9\u2212');
      const c = document.createElement('canvas');
      c.width = 60;
      c.height = 40;
      const g = c.getContext('2d');
      const ink = (font, s) => {
        g.clearRect(0, 0, 60, 40);
        g.font = font;
        g.fillStyle = '#fff';
        g.fillText(s, 5, 30);
        return g.getImageData(0, 0, 60, 40).data.join(',');
      };
      return ['+', '-', '\u2013', '\u2014', '1', '9'].map((s) => ink(face, s) === ink(next, s));
    });
    // the signs come from the next face; the digits stay Italiana's
    assert.deepEqual(same, [true, true, true, true, false, false]);
  } finally {
    await f.close();
  }
});

// The edge's glow is a shadow made in script (the web view's own canvas
// shadows cost ten times as much): it must look like the canvas's shadow of
// the same stroke, at the blurs the picture uses.
test('the glow made in script matches the canvas shadow of the same stroke', async () => {
  const f = await open();
  try {
    const rows = await f.page.evaluate(() => {
      const S = window.SatScene, w = 72, h = 67, out = [];
      const pts = Array.from({ length: 97 }, (_, k) => [k * 0.72, 30 + 8 * Math.sin(k / 6)]);
      const canvas = () => { const c = document.createElement('canvas'); c.width = w; c.height = h; return c.getContext('2d'); };
      const stroke = (g, dx, style) => {
        g.lineCap = 'round'; g.lineJoin = 'round'; g.lineWidth = 0.5; g.strokeStyle = style;
        g.beginPath(); g.moveTo(pts[0][0] + dx, pts[0][1]);
        for (let k = 1; k < pts.length; k++) g.lineTo(pts[k][0] + dx, pts[k][1]);
        g.stroke();
      };
      const blur = S.makeBlur(w, h);
      for (const B of [2, 3.5, 5.5]) {
        const a = canvas();
        a.shadowColor = 'rgba(255,170,60,0.9)'; a.shadowBlur = B; a.shadowOffsetX = 1000;
        stroke(a, -1000, '#000');
        const want = a.getImageData(0, 0, w, h).data;
        const b = canvas();
        stroke(b, 0, '#fff');
        const img = b.getImageData(0, 0, w, h);
        blur(img, 20, 40, B / 2, [255, 170, 60], 0.9);
        let sum = 0, max = 0;
        for (let i = 3; i < want.length; i += 4) {
          const d = Math.abs(want[i] - img.data[i]);
          sum += d; max = Math.max(max, d);
        }
        out.push({ B, mean: sum / (w * h), max, rgb: [img.data[(30 * w + 36) * 4], img.data[(30 * w + 36) * 4 + 1], img.data[(30 * w + 36) * 4 + 2]] });
      }
      return out;
    });
    for (const r of rows) {
      assert.ok(r.mean < 0.5 && r.max <= 12, `blur ${r.B}: alpha differs by ${r.mean.toFixed(3)} on average, ${r.max} at most`);
      assert.deepEqual(r.rgb, [255, 170, 60]);
    }
  } finally {
    await f.close();
  }
});
