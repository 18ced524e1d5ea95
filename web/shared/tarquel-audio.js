/* Tarquel preview sound: the page's own audio when the face is opened in a browser.
 * Adds Tarquel.preview and Tarquel.sounds to the namespace made by tarquel.js. */
(function () {
  'use strict';
  const T = window.Tarquel || (window.Tarquel = {});

  /* ---------- generated sounds ---------- */

  // Paul Kellet's refined pink filter, 8 s per channel, scaled to -18 dBFS RMS.
  function pinkNoise(ctx) {
    const sr = ctx.sampleRate;
    const n = Math.round(8 * sr);
    const buf = ctx.createBuffer(2, n, sr);
    for (let c = 0; c < 2; c++) {
      const d = buf.getChannelData(c);
      let b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0;
      for (let i = 0; i < n; i++) {
        const w = Math.random() * 2 - 1;
        b0 = 0.99886 * b0 + 0.0555179 * w;
        b1 = 0.99332 * b1 + 0.0750759 * w;
        b2 = 0.969 * b2 + 0.153852 * w;
        b3 = 0.8665 * b3 + 0.3104856 * w;
        b4 = 0.55 * b4 + 0.5329522 * w;
        b5 = -0.7616 * b5 - 0.016898 * w;
        const s = b0 + b1 + b2 + b3 + b4 + b5 + b6 + 0.5362 * w;
        b6 = 0.115926 * w;
        d[i] = s;
        sum += s * s;
      }
      const g = Math.pow(10, -18 / 20) / Math.sqrt(sum / n);
      for (let i = 0; i < n; i++) d[i] *= g;
    }
    return buf;
  }

  // Two bars at 104 bpm. The drum noise is seeded, so every generation is the same.
  function drumLoop(ctx) {
    const sr = ctx.sampleRate;
    const beat = 60 / 104;
    const len = Math.round(8 * beat * sr);
    const buf = ctx.createBuffer(2, len, sr);
    const L = buf.getChannelData(0), R = buf.getChannelData(1);
    let seed = 7;
    const rnd = () => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed / 0x3fffffff - 1;
    };
    const add = (start, dur, fn, pan) => {
      pan = pan || 0;
      const s0 = Math.round(start * sr), cnt = Math.round(dur * sr);
      const gl = Math.min(1, 1 - pan), gr = Math.min(1, 1 + pan);
      for (let j = 0; j < cnt; j++) {
        const i = s0 + j;
        if (i >= len) break;
        const v = fn(j / sr);
        L[i] += v * gl;
        R[i] += v * gr;
      }
    };
    const TAU = 2 * Math.PI;
    const kick = (t) => {
      let v = Math.sin(TAU * (45 * t + 3.6 * (1 - Math.exp(-t / 0.03)))) * Math.exp(-t / 0.2) * 0.95;
      if (t < 0.004) v += 0.3 * rnd();
      return v;
    };
    const snare = (t) => rnd() * 0.5 * Math.exp(-t / 0.085) + Math.sin(TAU * 190 * t) * 0.4 * Math.exp(-t / 0.05);
    let lastHat = 0;
    const hat = (amp) => (t) => {
      const w = rnd();
      const v = (w - lastHat) * amp * Math.exp(-t / 0.028);
      lastHat = w;
      return v;
    };
    const noteLen = 2 * beat - 0.02;
    const bass = (f) => (t) =>
      (Math.sin(TAU * f * t) + 0.3 * Math.sin(2 * TAU * f * t) + 0.12 * Math.sin(3 * TAU * f * t)) * 0.3 *
      Math.min(1, t / 0.006) * (0.45 + 0.55 * Math.exp(-t / 0.25)) * Math.min(1, (noteLen - t) / 0.02);

    for (const b of [0, 1.5, 2, 4, 5.5, 6, 6.75]) add(b * beat, 0.6, kick, 0);
    for (const b of [1, 3, 5, 7]) add(b * beat, 0.4, snare, 0.1);
    add(7.5 * beat, 0.3, (t) => 0.5 * snare(t), -0.1);
    for (let h = 0; h < 16; h++) {
      const off = h % 2 === 1;
      add(h / 2 * beat, 0.15, hat(off ? 0.2 : 0.11), off ? 0.35 : -0.35);
    }
    const notes = [55, 55, 65.41, 49];
    for (let q = 0; q < 4; q++) add(2 * q * beat, noteLen, bass(notes[q]), 0);

    let peak = 0;
    for (let i = 0; i < len; i++) peak = Math.max(peak, Math.abs(L[i]), Math.abs(R[i]));
    if (peak > 0) {
      const g = 0.7 / peak;
      for (let i = 0; i < len; i++) { L[i] *= g; R[i] *= g; }
    }
    return buf;
  }

  const monitorGain = (v) => {
    v = Number(v);
    return !(v > -60) ? 0 : Math.pow(10, v / 20);
  };

  const errText = (err) => (err && err.message !== undefined ? err.message : String(err));

  /* ---------- inside a plugin: the host makes the sound ---------- */

  function hostProxy(o) {
    const px = {
      host: true,
      ctx: { sampleRate: 48000, currentTime: 0, state: 'running' },
      node: {}, mon: null, src: null, playing: false, buffers: {},
      onState: null,
      post(msg) {
        if (!msg || typeof msg !== 'object') return;
        if (msg.type === 'state') {
          if (typeof px.onState === 'function') px.onState(msg.state);
        } else if (window.TQHost && typeof window.TQHost.msg === 'function') {
          window.TQHost.msg(msg);
        }
      },
      feed(d) { if (typeof o.onMessage === 'function') o.onMessage(d); },
      ensure() {}, start() {}, stop() {}, loadFile() {},
    };
    setTimeout(() => { if (typeof o.onReady === 'function') o.onReady(px); }, 0);
    return px;
  }

  /* ---------- outside a plugin: the page's own audio graph ---------- */

  function preview(o) {
    o = o || {};
    if (window.TQHost && window.TQHost.active) return hostProxy(o);
    const els = o.els || {};
    const custom = o.custom && typeof o.custom === 'object' ? o.custom : null;
    const a = {
      ctx: null, node: null, mon: null, src: null, sideSrc: null, sideIn: null, stream: null,
      file: null, fileName: '', playing: false, buffers: {},
    };
    let making = null;
    let turn = 0;

    const setStatus = (text) => { if (els.status) els.status.textContent = text; };
    const monValue = () => (els.monitor ? els.monitor.value : -10);

    a.ensure = function () {
      if (a.ctx && a.node) return Promise.resolve(a);
      if (making) return making;
      making = (async () => {
        const q = new URLSearchParams(location.search).get('rate');
        const rate = q === null || q === '' ? NaN : Number(q);
        const opts = { latencyHint: 'interactive' };
        if (rate >= 8000 && rate <= 192000) opts.sampleRate = rate;
        const ctx = new AudioContext(opts);
        try {
          await ctx.audioWorklet.addModule('data:application/javascript;charset=utf-8,' + encodeURIComponent(o.code));
          const two = o.inputs === 2;
          const node = new AudioWorkletNode(ctx, o.name, {
            numberOfInputs: two ? 2 : 1, numberOfOutputs: 1, outputChannelCount: [2],
            channelCount: 2, channelCountMode: 'explicit',
          });
          if (two) {
            a.sideIn = ctx.createGain();
            a.sideIn.connect(node, 0, 1);
          }
          const mon = ctx.createGain();
          mon.gain.value = monitorGain(monValue());
          node.connect(mon);
          mon.connect(ctx.destination);
          node.port.onmessage = (e) => { if (typeof o.onMessage === 'function') o.onMessage(e.data); };
          a.mon = mon;
          a.ctx = ctx;
          a.node = node;
        } catch (err) {
          making = null;
          a.sideIn = null;
          try { ctx.close(); } catch (e) { /* already closed */ }
          throw err;
        }
        if (typeof o.onReady === 'function') o.onReady(a);
        return a;
      })();
      return making;
    };

    a.post = function (msg, transfer) {
      if (!a.node) return;
      if (transfer) a.node.port.postMessage(msg, transfer);
      else a.node.port.postMessage(msg);
    };

    const cached = (id, make) => {
      if (!a.buffers[id]) a.buffers[id] = make(a.ctx);
      return a.buffers[id];
    };

    a.start = async function () {
      const mine = ++turn;
      try {
        await a.ensure();
        await a.ctx.resume();
        if (mine !== turn) return;
        a.stop();
        const ctx = a.ctx;
        const kind = els.source ? els.source.value : 'loop';
        let label;
        if (kind === 'input') {
          if (els.monitor) els.monitor.value = -60;
          a.mon.gain.cancelScheduledValues(0);
          a.mon.gain.value = 0;
          const stream = await navigator.mediaDevices.getUserMedia({
            audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
          });
          if (mine !== turn) { stream.getTracks().forEach((t) => t.stop()); return; }
          a.stream = stream;
          a.src = ctx.createMediaStreamSource(stream);
          label = 'Live input · monitor muted';
        } else if (kind === 'file' && !a.file) {
          if (els.file) els.file.click();
          return;
        } else {
          let main, side = null;
          if (custom && Object.prototype.hasOwnProperty.call(custom, kind)) {
            const made = cached(kind, custom[kind]);
            main = made.main;
            side = made.side || null;
            const opt = els.source.options[els.source.selectedIndex];
            label = opt ? opt.text : kind;
          } else if (kind === 'file') {
            main = a.file;
            label = a.fileName;
          } else if (kind === 'pink') {
            main = cached('pink', pinkNoise);
            label = 'Pink noise';
          } else {
            main = cached('loop', drumLoop);
            label = 'Drum loop';
          }
          const when = ctx.currentTime + 0.05;
          const src = ctx.createBufferSource();
          src.buffer = main;
          src.loop = true;
          src.start(when);
          a.src = src;
          if (side && a.sideIn) {
            const s2 = ctx.createBufferSource();
            s2.buffer = side;
            s2.loop = true;
            s2.connect(a.sideIn);
            s2.start(when);
            a.sideSrc = s2;
          }
        }
        a.src.connect(a.node);
        if (typeof o.tap === 'function') o.tap(a);
        a.playing = true;
        a.post({ type: 'host', playing: true, ppq: 0 });
        if (els.play) { els.play.textContent = 'Stop'; els.play.classList.add('on'); }
        setStatus(label + ' · ' + (ctx.sampleRate / 1000).toFixed(1) + ' kHz');
      } catch (err) {
        a.stop();
        setStatus('Audio could not start: ' + errText(err));
      }
    };

    a.stop = function () {
      for (const key of ['src', 'sideSrc']) {
        const s = a[key];
        if (!s) continue;
        try { s.disconnect(); } catch (e) { /* not connected */ }
        try { if (typeof s.stop === 'function') s.stop(); } catch (e) { /* already ended */ }
        a[key] = null;
      }
      if (a.stream) {
        a.stream.getTracks().forEach((t) => t.stop());
        a.stream = null;
      }
      a.playing = false;
      a.post({ type: 'host', playing: false });
      if (els.play) { els.play.textContent = 'Play'; els.play.classList.remove('on'); }
    };

    a.loadFile = async function (file) {
      try {
        await a.ensure();
      } catch (err) {
        setStatus('Audio could not start: ' + errText(err));
        return;
      }
      setStatus('Reading ' + file.name + '…');
      let decoded;
      try {
        const bytes = await file.arrayBuffer();
        decoded = await a.ctx.decodeAudioData(bytes);
      } catch (err) {
        setStatus('That file could not be read as audio');
        return;
      }
      a.file = decoded;
      a.fileName = file.name;
      if (els.source) els.source.value = 'file';
      await a.start();
    };

    if (els.play) {
      els.play.addEventListener('click', () => {
        if (a.playing) { a.stop(); setStatus('Audio idle'); } else a.start();
      });
    }
    if (els.source) {
      els.source.addEventListener('change', () => {
        if (els.source.value === 'file') { if (els.file) els.file.click(); } else if (a.playing) a.start();
      });
    }
    if (els.file) {
      els.file.addEventListener('change', () => {
        const f = els.file.files && els.file.files[0];
        if (f) a.loadFile(f);
        els.file.value = '';
      });
    }
    if (els.monitor) {
      els.monitor.addEventListener('input', () => {
        if (!a.mon) return;
        const g = monitorGain(els.monitor.value), now = a.ctx.currentTime, p = a.mon.gain;
        p.cancelScheduledValues(now);
        p.setTargetAtTime(g, now, 0.02);
        // A glide toward 0 only approaches it; at the bottom of the slider be truly silent.
        if (g === 0) p.setValueAtTime(0, now + 1);
      });
    }
    return a;
  }

  T.preview = preview;
  T.sounds = { pinkNoise, drumLoop };
})();
