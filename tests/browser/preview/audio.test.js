'use strict';
// The preview audio graph in Chromium: the real scripts on a bare player page.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { open, wavFile, FIXTURE } = require('./chromium');

const status = (p) => p.textContent('#status');
const meters = (p) => p.evaluate(() => window.__meterCount);

async function playing(f, label) {
  await f.page.waitForFunction((l) => document.getElementById('status').textContent.startsWith(l + ' \u00b7 '), label, { timeout: 15000 });
  const n0 = await meters(f.page);
  await f.page.waitForFunction((n) => window.__meterCount > n + 5, n0, { timeout: 15000 });
}

test('drum loop through the worklet at a requested rate; meters with the saturator keys', async () => {
  const f = await open(FIXTURE, { query: '?rate=44100' });
  try {
    await f.page.click('#play');
    await playing(f, 'Drum loop');
    assert.equal(await status(f.page), 'Drum loop \u00b7 44.1 kHz');
    assert.equal(await f.page.textContent('#play'), 'Stop');
    assert.equal(await f.page.evaluate(() => document.getElementById('play').classList.contains('on')), true);
    const m = await f.page.evaluate(() => window.__msgs.filter((x) => x.type === 'meter').pop());
    assert.equal(m.latency, 85);
    assert.ok(m.inPk > 0.05 && m.inPk <= 0.7001, 'the loop reaches the processor: ' + m.inPk);
    assert.ok(m.outPk > 0.01);
    for (const k of ['heat', 'autoGain', 'scopePos', 'load', 'overruns', 'span']) assert.ok(k in m, k);
    assert.equal(m.scopeIn.length, 256);
    assert.ok(await f.page.evaluate(() => window.__level()) > 0.001, 'sound after the monitor');
    assert.equal(await f.page.evaluate(() => window.__taps), 1);
    assert.deepEqual(await f.page.evaluate(() => window.__posts.filter((x) => x.type === 'host')),
      [{ type: 'host', playing: false }, { type: 'host', playing: true, ppq: 0 }]);

    await f.page.click('#play');
    assert.equal(await status(f.page), 'Audio idle');
    assert.equal(await f.page.textContent('#play'), 'Play');
    assert.equal(await f.page.evaluate(() => window.__a.playing), false);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a rate outside 8000..192000 is ignored', async () => {
  const f = await open(FIXTURE, { query: '?rate=4000' });
  try {
    await f.page.click('#play');
    await playing(f, 'Drum loop');
    const rate = await f.page.evaluate(() => window.__a.ctx.sampleRate);
    assert.notEqual(rate, 4000);
    assert.equal(await status(f.page), 'Drum loop \u00b7 ' + (rate / 1000).toFixed(1) + ' kHz');
  } finally {
    await f.close();
  }
});

test('pink noise, a custom sound and switching sources restart the song at 0', async () => {
  const f = await open(FIXTURE, { query: '?rate=48000' });
  try {
    await f.page.click('#play');
    await playing(f, 'Drum loop');
    await f.page.evaluate(() => { window.__posts.length = 0; });
    await f.page.selectOption('#source', 'pink');
    await playing(f, 'Pink noise');
    assert.equal(await status(f.page), 'Pink noise \u00b7 48.0 kHz');
    assert.deepEqual(await f.page.evaluate(() => window.__posts.filter((x) => x.type === 'host')),
      [{ type: 'host', playing: false }, { type: 'host', playing: true, ppq: 0 }], 'a stop, then a start at position 0');
    const pink = await f.page.evaluate(() => {
      const d = window.__a.buffers.pink.getChannelData(0);
      let s = 0;
      for (const v of d) s += v * v;
      return 20 * Math.log10(Math.sqrt(s / d.length));
    });
    assert.ok(Math.abs(pink + 18) < 1e-3, 'pink noise at -18 dBFS RMS: ' + pink);
    await f.page.selectOption('#source', 'tone');
    await playing(f, 'Test tone');
    assert.equal(await f.page.evaluate(() => Object.keys(window.__a.buffers).sort().join()), 'loop,pink,tone');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a generated WAV file plays; a file that is not audio leaves the sound playing', async () => {
  const wav = wavFile(48000, 1);
  const bad = path.join(path.dirname(wav), 'notes.wav');
  fs.writeFileSync(bad, 'these are not samples');
  const f = await open(FIXTURE);
  try {
    await f.page.click('#play');
    await playing(f, 'Drum loop');
    await f.page.selectOption('#source', 'file');
    assert.ok((await status(f.page)).startsWith('Drum loop'), 'choosing "Audio file…" keeps the loop playing');
    await f.page.setInputFiles('#audioFile', wav);
    await playing(f, 'tone300.wav');
    assert.equal(await f.page.evaluate(() => window.__a.fileName), 'tone300.wav');
    assert.equal(await f.page.inputValue('#audioFile'), '', 'cleared so the same file can be chosen again');
    await f.page.setInputFiles('#audioFile', bad);
    await f.page.waitForFunction(() => document.getElementById('status').textContent === 'That file could not be read as audio');
    assert.equal(await f.page.evaluate(() => window.__a.playing), true);
    assert.equal(await f.page.evaluate(() => window.__a.fileName), 'tone300.wav');
  } finally {
    await f.close();
    fs.rmSync(path.dirname(wav), { recursive: true, force: true });
  }
});

test('the monitor at -60 is silent, not quiet', async () => {
  const f = await open(FIXTURE);
  try {
    await f.page.click('#play');
    await playing(f, 'Drum loop');
    assert.ok(await f.page.evaluate(() => window.__level()) > 0.001);
    await f.page.fill('#monitor', '-60');
    await f.page.dispatchEvent('#monitor', 'input');
    // the glide runs on the audio clock: wait for it to land, then for the meter to see it
    await f.page.waitForFunction(() => window.__a.mon.gain.value === 0, null, { timeout: 15000 });
    await f.page.waitForTimeout(400);
    const levels = [];
    for (let i = 0; i < 5; i++) { levels.push(await f.page.evaluate(() => window.__level())); await f.page.waitForTimeout(60); }
    assert.deepEqual(levels, [0, 0, 0, 0, 0]);
    assert.equal(await f.page.evaluate(() => window.__a.mon.gain.value), 0);
    await f.page.fill('#monitor', '-6');
    await f.page.dispatchEvent('#monitor', 'input');
    await f.page.waitForFunction((g) => Math.abs(window.__a.mon.gain.value - g) < 1e-3, Math.pow(10, -6 / 20), { timeout: 15000 });
  } finally {
    await f.close();
  }
});

test('live input mutes the monitor before the stream starts; a refusal is reported', async () => {
  const f = await open(FIXTURE, {
    init: () => {
      navigator.mediaDevices.getUserMedia = async (c) => {
        window.__asked = JSON.parse(JSON.stringify(c));
        window.__monAtAsk = document.getElementById('monitor').value;
        throw new Error('Permission denied');
      };
    },
  });
  try {
    await f.page.selectOption('#source', 'input');
    await f.page.click('#play');
    await f.page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Audio could not start'));
    assert.equal(await status(f.page), 'Audio could not start: Permission denied');
    assert.equal(await f.page.evaluate(() => window.__monAtAsk), '-60');
    assert.deepEqual(await f.page.evaluate(() => window.__asked),
      { audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
    assert.equal(await f.page.evaluate(() => window.__a.playing), false);
    assert.equal(await f.page.textContent('#play'), 'Play');
  } finally {
    await f.close();
  }
});
