'use strict';
// Tarquel.preview's engine and player logic against a stand-in Web Audio API:
// one engine for overlapping starts, the messages to the processor, failures.
const test = require('node:test');
const assert = require('node:assert/strict');
const { audioScript } = require('./worklet-scope.js');

function element(props) {
  const handlers = {};
  const classes = new Set();
  return Object.assign({
    value: '', textContent: '', clicks: 0,
    classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c), contains: (c) => classes.has(c) },
    addEventListener: (type, fn) => { (handlers[type] = handlers[type] || []).push(fn); },
    fire(type) { (handlers[type] || []).forEach((fn) => fn({ type })); },
    click() { this.clicks++; },
  }, props || {});
}

// A stand-in audio world that records what the page builds.
function world(opts) {
  opts = opts || {};
  const log = { contexts: [], modules: [], nodes: [], posted: [], started: [], stopped: 0 };
  const param = (v) => ({
    value: v, events: [],
    cancelScheduledValues(t) { this.events.push(['cancel', t]); },
    setTargetAtTime(x, t, tc) { this.events.push(['target', x, t, tc]); },
    setValueAtTime(x, t) { this.events.push(['value', x, t]); },
  });
  const connectable = (extra) => Object.assign({ outs: [], connect(d, o, i) { this.outs.push([d, o, i]); }, disconnect() { this.outs = []; } }, extra);
  class AudioContext {
    constructor(o) {
      this.options = structuredClone(o);
      this.sampleRate = (o && o.sampleRate) || 48000;
      this.currentTime = 1;
      this.destination = connectable({ name: 'destination' });
      this.audioWorklet = {
        addModule: async (url) => {
          log.modules.push(url);
          await new Promise((r) => setTimeout(r, 10));
          if (opts.moduleFails) throw new Error('module refused');
        },
      };
      log.contexts.push(this);
    }
    async resume() {}
    close() { this.closed = true; }
    createGain() { return connectable({ gain: param(1) }); }
    createBuffer(ch, n, sr) {
      const d = Array.from({ length: ch }, () => new Float32Array(n));
      return { numberOfChannels: ch, length: n, sampleRate: sr, getChannelData: (c) => d[c] };
    }
    createBufferSource() {
      return connectable({
        start(t) { log.started.push(t); },
        stop() { log.stopped++; if (this.ended) throw new Error('already ended'); },
      });
    }
    async decodeAudioData(bytes) {
      if (bytes.byteLength < 4) throw new Error('not audio');
      return this.createBuffer(2, 100, this.sampleRate);
    }
  }
  class AudioWorkletNode {
    constructor(ctx, name, o) {
      Object.assign(this, connectable({}));
      this.name = name;
      this.options = structuredClone(o);
      this.port = { onmessage: null, postMessage: (m) => log.posted.push(structuredClone(m)) };
      log.nodes.push(this);
    }
  }
  return { log, AudioContext, AudioWorkletNode };
}

function player(query, opts) {
  const w = world(opts);
  const T = audioScript({ AudioContext: w.AudioContext, AudioWorkletNode: w.AudioWorkletNode, location: { search: query || '' } });
  const els = {
    source: element({ value: 'loop', options: [{ text: 'Drum loop' }], selectedIndex: 0 }),
    play: element({ textContent: 'Play' }),
    monitor: element({ value: '-10' }),
    status: element(),
    file: element({ files: [] }),
  };
  const got = { ready: 0, msgs: [] };
  const a = T.preview({
    code: 'registerProcessor("x", class {})', name: 'tarquel-sat', els,
    onReady: () => { got.ready++; }, onMessage: (d) => got.msgs.push(d),
  });
  return { a, els, log: w.log, got };
}

test('one engine for overlapping starts, built as asked', async () => {
  const { a, els, log, got } = player('?rate=44100');
  await Promise.all([a.start(), a.start(), a.ensure()]);
  assert.equal(log.contexts.length, 1);
  assert.equal(got.ready, 1);
  const ctx = log.contexts[0];
  assert.deepEqual(ctx.options, { latencyHint: 'interactive', sampleRate: 44100 });
  assert.equal(log.modules[0], 'data:application/javascript;charset=utf-8,' + encodeURIComponent('registerProcessor("x", class {})'));
  const node = log.nodes[0];
  assert.deepEqual(node.options, { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], channelCount: 2, channelCountMode: 'explicit' });
  assert.equal(node.outs[0][0], a.mon, 'node to the monitor');
  assert.equal(a.mon.outs[0][0], ctx.destination, 'monitor to the speakers');
  assert.ok(Math.abs(a.mon.gain.value - Math.pow(10, -10 / 20)) < 1e-12);
  assert.equal(els.status.textContent, 'Drum loop \u00b7 44.1 kHz');
  assert.equal(els.play.textContent, 'Stop');
  assert.ok(els.play.classList.contains('on'));
  assert.deepEqual(log.started, [1.05], 'the source starts 0.05 s ahead');
  assert.equal(a.src.outs[0][0], node);
  assert.equal(a.src.loop, true);
  node.port.onmessage({ data: { type: 'meter', inPk: 0.5 } });
  assert.deepEqual(got.msgs, [{ type: 'meter', inPk: 0.5 }]);
});

test('query rates outside 8000..192000 use the device rate', async (t) => {
  for (const [q, want] of [['?rate=4000', undefined], ['?rate=384000', undefined], ['?rate=8000', 8000], ['?rate=192000', 192000], ['?rate=abc', undefined], ['', undefined]]) {
    await t.test(q || '(none)', async () => {
      const { a, log } = player(q);
      await a.ensure();
      assert.equal(log.contexts[0].options.sampleRate, want);
    });
  }
});

test('play, stop and the host messages around them', async () => {
  const { a, els, log } = player('');
  a.post({ type: 'state', state: {} });
  assert.equal(log.posted.length, 0, 'dropped before the engine exists');
  els.play.fire('click');
  await new Promise((r) => setTimeout(r, 40));
  assert.equal(a.playing, true);
  assert.deepEqual(log.posted, [{ type: 'host', playing: false }, { type: 'host', playing: true, ppq: 0 }]);
  const src = a.src;
  src.ended = true; // a source that already ended stops without complaint
  els.play.fire('click');
  assert.equal(a.playing, false);
  assert.equal(a.src, null);
  assert.equal(els.status.textContent, 'Audio idle');
  assert.equal(els.play.textContent, 'Play');
  assert.equal(els.play.classList.contains('on'), false);
  assert.deepEqual(log.posted.slice(-1), [{ type: 'host', playing: false }]);
});

test('sources: pink noise cached, "file" opens the picker and keeps playing, a bad file changes nothing', async () => {
  const { a, els, log } = player('');
  await a.start();
  els.source.value = 'pink';
  els.source.fire('change');
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(els.status.textContent, 'Pink noise \u00b7 48.0 kHz');
  const pink = a.buffers.pink;
  await a.start();
  assert.equal(a.buffers.pink, pink, 'made once');
  els.source.value = 'file';
  els.source.fire('change');
  assert.equal(els.file.clicks, 1);
  assert.equal(a.playing, true, 'what plays goes on');
  await a.loadFile({ name: 'bad.wav', arrayBuffer: async () => new ArrayBuffer(2) });
  assert.equal(els.status.textContent, 'That file could not be read as audio');
  assert.equal(a.playing, true);
  await a.loadFile({ name: 'good.wav', arrayBuffer: async () => new ArrayBuffer(64) });
  assert.equal(a.fileName, 'good.wav');
  assert.equal(els.source.value, 'file');
  assert.equal(els.status.textContent, 'good.wav \u00b7 48.0 kHz');
  assert.ok(log.stopped >= 3);
});

test('the monitor: silence at -60, a 20 ms glide otherwise', async () => {
  const { a, els } = player('');
  await a.ensure();
  els.monitor.value = '-6';
  els.monitor.fire('input');
  assert.deepEqual(a.mon.gain.events.slice(-1)[0].slice(0, 2), ['target', Math.pow(10, -6 / 20)]);
  assert.equal(a.mon.gain.events.slice(-1)[0][3], 0.02);
  els.monitor.value = '-60';
  els.monitor.fire('input');
  const ev = a.mon.gain.events;
  assert.deepEqual(ev[ev.length - 2].slice(0, 2), ['target', 0]);
  assert.deepEqual(ev[ev.length - 1][0], 'value');
  assert.equal(ev[ev.length - 1][1], 0, 'ends exactly at 0');
});

test('a failure while starting is reported and nothing plays', async () => {
  const { a, els } = player('', { moduleFails: true });
  await a.start();
  assert.equal(els.status.textContent, 'Audio could not start: module refused');
  assert.equal(a.playing, false);
  assert.equal(els.play.textContent, 'Play');
});
