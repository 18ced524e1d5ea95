'use strict';
// The browser twin of the saturator (sat-dsp.js on tarquel-worklet.js) against
// the native engine: the same input and the same settings, including changes
// made while running, must agree sample for sample within 1e-5.
//
//   node tests/crosscheck/crosscheck.js --native PATH/tq-crosscheck-driver [--render PATH/tq-render]
//
// The driver (tests/crosscheck) runs sat::Engine directly; tq-render, when given,
// is checked the same way through its WAV files and --schedule.
//
// Prints the largest difference of every case; exits 1 when one is too large.
// Inputs: the drum loop, a sine sweep, and the loop driven far past full scale
// with non-numbers and spikes in it (compared relative to its level).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { worklet, moduleText, render, audioScript, bufferContext } = require('../js/preview/worklet-scope.js');

const TOL = 1e-5;
const QUANTUM = 128;
const MODELS = ['tape', 'tube', 'iron', 'diode', 'fold'];

function arg(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}
const NATIVE = arg('--native') || process.env.TQ_CROSSCHECK_NATIVE;
const RENDER = arg('--render') || process.env.TQ_RENDER;
if (!NATIVE || !fs.existsSync(NATIVE)) {
  console.error('crosscheck: give the native driver with --native PATH (or TQ_CROSSCHECK_NATIVE)');
  process.exit(2);
}
if (RENDER && !fs.existsSync(RENDER)) {
  console.error(`crosscheck: tq-render is not at ${RENDER}`);
  process.exit(2);
}

/* ---------- inputs ---------- */

function drumLoop(rate) {
  const b = audioScript().sounds.drumLoop(bufferContext(rate));
  return [b.getChannelData(0), b.getChannelData(1)];
}

// Logarithmic sweep 20 Hz .. 20 kHz at -3 dBFS, the right channel a little quieter.
function sweep(rate, seconds) {
  const n = Math.round(rate * seconds);
  const L = new Float32Array(n), R = new Float32Array(n);
  const f0 = 20, f1 = Math.min(20000, 0.45 * rate), k = Math.log(f1 / f0);
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    const ph = 2 * Math.PI * f0 * seconds / k * (Math.exp(t / seconds * k) - 1);
    L[i] = 0.7 * Math.sin(ph);
    R[i] = 0.5 * Math.sin(ph + 0.3);
  }
  return [L, R];
}

// The loop driven far past full scale, with samples the frame must clean on the way in.
function hot(rate) {
  const [l, r] = drumLoop(rate);
  const L = l.map((v) => v * 6), R = r.map((v) => v * 6);
  for (let i = 1000; i < L.length; i += 7919) { L[i] = NaN; R[i + 3] = 1e6; L[i + 5] = -Infinity; R[i + 9] = 1e-25; }
  return [L, R];
}

/* ---------- settings schedules ---------- */

const DOZI = { model: 'tape', drive: 10, bias: 0, tone: 0, lowcut: 20, highcut: 20000, auto: true, mix: 100, out: 0, bypass: false };

// Each schedule: [[sample, state], ...], samples on quantum boundaries.
function schedules(n) {
  const at = (f) => Math.floor(f * n / QUANTUM) * QUANTUM;
  const driveSweep = [[0, { ...DOZI, drive: 0 }]];
  const drives = [4, 9, 13, 15, 19, 23, 28, 36, 24, 16, 6];
  drives.forEach((d, i) => driveSweep.push([at((i + 1) / (drives.length + 1)), { ...DOZI, drive: d, tone: (i % 5 - 2) * 30, mix: 100 - i * 4, out: (i % 3 - 1) * 3 }]));
  const flavours = [[0, { ...DOZI, drive: 18 }]];
  const steps = [
    { model: 'tube', drive: 18, bias: 60 },
    { model: 'iron', drive: 24, bias: -40, lowcut: 120 },
    { model: 'diode', drive: 27, bias: 0, lowcut: 21, highcut: 6000 },
    { model: 'fold', drive: 31, bias: 25, highcut: 19950, auto: false },
    { model: 'tape', drive: 23, bias: -100, tone: 80, auto: true, bypass: true },
    { model: 'fold', drive: 12, tone: -60, bypass: false, lowcut: 500, highcut: 2000 },
  ];
  let s = { ...DOZI, drive: 18 };
  steps.forEach((d, i) => { s = { ...s, ...d }; flavours.push([at((i + 1) / (steps.length + 1)), s]); });
  // Off-centre working points from the first sample, and a new voice primed
  // while the bias is off centre (its memories must start at rest there too).
  const biasFlips = [[0, { ...DOZI, model: 'tube', drive: 20, bias: -70 }],
    [at(0.25), { ...DOZI, model: 'fold', drive: 20, bias: -70 }],
    [at(0.5), { ...DOZI, model: 'diode', drive: 26, bias: 55 }],
    [at(0.75), { ...DOZI, model: 'tape', drive: 30, bias: 100 }]];
  return {
    dozi: [[0, DOZI]],
    'drive sweep': driveSweep,
    'flavour changes': flavours,
    'tube bias +100': [[0, { ...DOZI, model: 'tube', drive: 20, bias: 100 }]],
    'fold bias -80': [[0, { ...DOZI, model: 'fold', drive: 16, bias: -80 }]],
    'diode bias -100': [[0, { ...DOZI, model: 'diode', drive: 24, bias: -100 }]],
    'tape bias +60': [[0, { ...DOZI, model: 'tape', drive: 20, bias: 60 }]],
    'bias, new voices': biasFlips,
  };
}

const nativeValues = (s) => [s.drive, s.bias, s.tone, s.lowcut, s.highcut, s.mix, s.out, MODELS.indexOf(s.model), s.auto ? 1 : 0, s.bypass ? 1 : 0];

/* ---------- the two sides ---------- */

function runTwin(rate, code, L, R, sched) {
  const proc = worklet(rate, code).create('tarquel-sat');
  let next = 0;
  const out = render(proc, L, R, QUANTUM, (q, o) => {
    while (next < sched.length && sched[next][0] <= o) proc.send({ type: 'state', state: sched[next++][1] });
  });
  const faults = proc.posted.filter((m) => m.type === 'fault');
  if (faults.length) throw new Error('twin faulted: ' + faults[0].message);
  return { out, latency: proc.lat };
}

function runNative(dir, rate, L, R, sched) {
  const n = L.length;
  const inter = new Float32Array(2 * n);
  for (let i = 0; i < n; i++) { inter[2 * i] = L[i]; inter[2 * i + 1] = R[i]; }
  const inPath = path.join(dir, 'in.f32'), outPath = path.join(dir, 'out.f32'), sPath = path.join(dir, 'schedule.txt');
  fs.writeFileSync(inPath, Buffer.from(inter.buffer));
  fs.writeFileSync(sPath, sched.map(([at, s]) => [at, ...nativeValues(s)].join(' ')).join('\n') + '\n');
  const text = execFileSync(NATIVE, [String(rate), inPath, outPath, sPath], { encoding: 'utf8' });
  const raw = fs.readFileSync(outPath);
  const got = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
  const oL = new Float32Array(n), oR = new Float32Array(n);
  for (let i = 0; i < n; i++) { oL[i] = got[2 * i]; oR[i] = got[2 * i + 1]; }
  const m = /latency (\d+)/.exec(text);
  return { out: [oL, oR], latency: m ? Number(m[1]) : NaN };
}

/* ---------- WAV for tq-render ---------- */

function writeWav(file, rate, L, R) {
  const n = L.length, data = 8 * n;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0); b.writeUInt32LE(36 + data, 4); b.write('WAVE', 8);
  b.write('fmt ', 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(3, 20); b.writeUInt16LE(2, 22);
  b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * 8, 28); b.writeUInt16LE(8, 32); b.writeUInt16LE(32, 34);
  b.write('data', 36); b.writeUInt32LE(data, 40);
  for (let i = 0; i < n; i++) { b.writeFloatLE(L[i], 44 + 8 * i); b.writeFloatLE(R[i], 48 + 8 * i); }
  fs.writeFileSync(file, b);
}

function readWav(file) {
  const b = fs.readFileSync(file);
  let p = 12, fmt = null;
  while (p + 8 <= b.length) {
    const id = b.toString('ascii', p, p + 4), size = b.readUInt32LE(p + 4);
    if (id === 'fmt ') fmt = { tag: b.readUInt16LE(p + 8), ch: b.readUInt16LE(p + 10), bits: b.readUInt16LE(p + 22) };
    if (id === 'data') {
      if (!fmt || fmt.bits !== 32 || fmt.ch < 1) throw new Error('not a 32-bit float WAV');
      const frames = size / (4 * fmt.ch);
      const chans = Array.from({ length: fmt.ch }, () => new Float32Array(frames));
      for (let i = 0; i < frames; i++) for (let c = 0; c < fmt.ch; c++) chans[c][i] = b.readFloatLE(p + 8 + 4 * (i * fmt.ch + c));
      return chans;
    }
    p += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

// The project's own command-line renderer, with its schedule file for changes while running.
function runRender(dir, rate, L, R, sched) {
  const inPath = path.join(dir, 'in.wav'), outPath = path.join(dir, 'out.wav'), sPath = path.join(dir, 'render-schedule.txt');
  writeWav(inPath, rate, L, R);
  const s = sched[0][1];
  const args = ['--drive', s.drive, '--tone', s.tone, '--mix', s.mix, '--out', s.out, '--model', s.model, '--bias', s.bias,
    '--lowcut', s.lowcut, '--highcut', s.highcut, '--auto', s.auto ? 'on' : 'off', '--block', QUANTUM];
  if (s.bypass) args.push('--bypass');
  if (sched.length > 1) {
    const line = ([at, st]) => [at, ...Object.keys(DOZI).map((k) => k + '=' + (typeof st[k] === 'boolean' ? (st[k] ? 'on' : 'off') : st[k]))].join(' ');
    fs.writeFileSync(sPath, sched.slice(1).map(line).join('\n') + '\n');
    args.push('--schedule', sPath);
  }
  execFileSync(RENDER, [...args.map(String), inPath, outPath], { encoding: 'utf8' });
  const [oL, oR] = readWav(outPath);
  return { out: [oL, oR || oL] };
}

/* ---------- compare ---------- */

// Absolute difference; with `scaled`, relative to the native sample where that
// is above full scale (a 32-bit float far above 1 cannot hold 1e-5 steps).
function compare(a, b, scaled) {
  let worst = 0, at = -1, peak = 0;
  for (let c = 0; c < 2; c++) {
    if (a[c].length !== b[c].length) return { worst: Infinity, at: -1, peak: 0, why: 'lengths differ' };
    for (let i = 0; i < a[c].length; i++) {
      const d = Math.abs(a[c][i] - b[c][i]) / (scaled ? Math.max(1, Math.abs(b[c][i])) : 1);
      if (!(d <= worst)) { worst = d; at = i; }
      peak = Math.max(peak, Math.abs(a[c][i]));
    }
  }
  return { worst, at, peak };
}

function line(ok, rate, iname, sname, side, r, more) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${String(rate).padStart(6)} Hz  ${iname.padEnd(10)} ${sname.padEnd(16)} ${side.padEnd(9)} ` +
    `max |twin - native|${iname === 'hot input' ? ' (relative)' : ''} = ${r.worst.toExponential(2)}` +
    (r.worst > 0 ? ` at sample ${r.at}` : '') + more);
}

function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-crosscheck-'));
  const code = moduleText();
  let failed = 0;
  try {
    for (const rate of [44100, 96000]) {
      const inputs = { 'drum loop': drumLoop(rate), 'sine sweep': sweep(rate, 2.5), 'hot input': hot(rate) };
      for (const [iname, [L, R]] of Object.entries(inputs)) {
        for (const [sname, sched] of Object.entries(schedules(L.length))) {
          if (iname === 'hot input' && sname !== 'flavour changes') continue;
          const t0 = Date.now();
          const twin = runTwin(rate, code, L, R, sched);
          const t1 = Date.now();
          const nat = runNative(dir, rate, L, R, sched);
          const r = compare(twin.out, nat.out, iname === 'hot input');
          const ok = r.worst <= TOL && twin.latency === nat.latency;
          if (!ok) failed++;
          line(ok, rate, iname, sname, 'driver', r, `  peak ${r.peak.toFixed(3)}  latency ${twin.latency}/${nat.latency}` +
            `  twin ${((t1 - t0) / 1000).toFixed(1)} s for ${(L.length / rate).toFixed(1)} s of audio`);
          if (RENDER) {
            const ren = runRender(dir, rate, L, R, sched);
            const rr = compare(twin.out, ren.out, iname === 'hot input');
            if (!(rr.worst <= TOL)) failed++;
            line(rr.worst <= TOL, rate, iname, sname, 'tq-render', rr, '');
          }
        }
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  if (failed) {
    console.error(`crosscheck: ${failed} case(s) differ by more than ${TOL}`);
    process.exit(1);
  }
  console.log('crosscheck: twin and native agree within ' + TOL);
}

main();
