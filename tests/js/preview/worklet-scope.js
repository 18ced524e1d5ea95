'use strict';
// A small audio-worklet stand-in: loads the real web scripts, assembles the
// processor module text the way the face does, and runs it in a scope with
// AudioWorkletProcessor, registerProcessor, sampleRate and a message port.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WEB = path.join(__dirname, '..', '..', '..', 'web');
const FILES = {
  worklet: path.join(WEB, 'shared', 'tarquel-worklet.js'),
  dsp: path.join(WEB, 'saturator', 'sat-dsp.js'),
  audio: path.join(WEB, 'shared', 'tarquel-audio.js'),
};

/** The three processor functions as the page gets them: globals of plain scripts. */
function pageGlobals() {
  const ctx = vm.createContext({});
  vm.runInContext(fs.readFileSync(FILES.worklet, 'utf8'), ctx, { filename: FILES.worklet });
  vm.runInContext(fs.readFileSync(FILES.dsp, 'utf8'), ctx, { filename: FILES.dsp });
  return ctx;
}

/** The module text, assembled from the functions' source text as the face does. */
function moduleText() {
  const g = pageGlobals();
  return 'const B=(' + g.tarquelWorkletBase.toString() + ')();const M=(' + g.tarquelSatMath.toString() +
    ')();(' + g.tarquelSatWorklet.toString() + ')(B,M);';
}

/**
 * Evaluates module text in a fresh worklet scope at `rate`.
 * Returns { scope, processors, create(name) }; create gives a processor whose
 * posted messages collect in `posted` and which `send(msg)` talks to.
 */
function worklet(rate, code) {
  const processors = new Map();
  const scope = {
    sampleRate: rate,
    currentFrame: 0,
    console,
    registerProcessor(name, cls) { processors.set(name, cls); },
  };
  scope.globalThis = scope;
  // Defined out here so that what the processor posts compares plainly in tests.
  class MessagePortStandIn {
    constructor() { this.onmessage = null; this.sent = []; }
    postMessage(m) { this.sent.push(structuredClone(m)); }
  }
  scope.AudioWorkletProcessor = class AudioWorkletProcessor {
    constructor() { this.port = new MessagePortStandIn(); }
  };
  const ctx = vm.createContext(scope);
  // Globals of a vm context are slow to reach; hand the hot ones in as locals.
  const hot = 'Math,Float32Array,Float64Array,Uint32Array,Object,Number,Date,Map,Error,Array,String';
  vm.runInContext('(function(' + hot + '){' + (code || moduleText()) + '\n})(' + hot + ');', ctx,
    { filename: 'tarquel-module.js' });
  const create = (name) => {
    const Cls = processors.get(name);
    if (!Cls) throw new Error('no processor ' + name);
    const proc = new Cls();
    proc.posted = proc.port.sent;
    proc.send = (msg) => proc.port.onmessage({ data: structuredClone(msg) });
    return proc;
  };
  return { scope, processors, create };
}

/** The frame's building blocks, evaluated in a worklet scope (for unit checks). */
function base(rate) {
  const w = worklet(rate || 48000, 'globalThis.__B=(' + pageGlobals().tarquelWorkletBase.toString() + ')();' +
    'globalThis.__M=(' + pageGlobals().tarquelSatMath.toString() + ')();');
  return { B: w.scope.__B, M: w.scope.__M, scope: w.scope };
}

/**
 * Pushes stereo input through a processor in quanta of `quantum` samples.
 * `each(q, offset)` runs before quantum q (for messages sent while running).
 * Returns [left, right] Float32Arrays.
 */
function render(proc, inL, inR, quantum, each) {
  quantum = quantum || 128;
  const n = inL.length;
  const outL = new Float32Array(n), outR = new Float32Array(n);
  let q = 0;
  for (let o = 0; o < n; o += quantum, q++) {
    if (each) each(q, o);
    const m = Math.min(quantum, n - o);
    const i0 = new Float32Array(m), i1 = new Float32Array(m);
    i0.set(inL.subarray(o, o + m));
    i1.set(inR.subarray(o, o + m));
    const o0 = new Float32Array(m), o1 = new Float32Array(m);
    proc.process([[i0, i1]], [[o0, o1]], {});
    outL.set(o0, o);
    outR.set(o1, o);
  }
  return [outL, outR];
}

/** Loads tarquel-audio.js against a minimal page; returns its Tarquel object. */
function audioScript(extra) {
  const win = Object.assign({ Tarquel: {}, location: { search: '' }, URLSearchParams }, extra || {});
  win.window = win;
  win.setTimeout = setTimeout;
  const ctx = vm.createContext(win);
  const hot = 'Math,Float32Array,Object,Number';
  vm.runInContext('(function(' + hot + '){' + fs.readFileSync(FILES.audio, 'utf8') + '\n})(' + hot + ');', ctx,
    { filename: FILES.audio });
  return win.Tarquel;
}

/** A stand-in audio context that can make buffers (enough for the generated sounds). */
function bufferContext(rate) {
  return {
    sampleRate: rate,
    createBuffer(channels, length, sr) {
      const data = [];
      for (let c = 0; c < channels; c++) data.push(new Float32Array(length));
      return { numberOfChannels: channels, length, sampleRate: sr, getChannelData: (c) => data[c] };
    },
  };
}

module.exports = { FILES, pageGlobals, moduleText, worklet, base, render, audioScript, bufferContext };
