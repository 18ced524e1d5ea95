'use strict';
// Prints how fast the browser twin runs: seconds of stereo audio per second of
// work, per flavour depth and sample rate (a figure, not a test).
//   node tests/crosscheck/twin-speed.js
const { worklet, moduleText, render } = require('../js/preview/worklet-scope.js');

const code = moduleText();
for (const rate of [44100, 48000, 96000]) {
  for (const [label, state] of [['tape 10 dB (4x)', { drive: 10 }], ['tape 18 dB (8x)', { drive: 18 }],
    ['tape 30 dB (16x)', { drive: 30 }], ['iron 30 dB (4x)', { model: 'iron', drive: 30 }]]) {
    const p = worklet(rate, code).create('tarquel-sat');
    p.send({ type: 'state', state });
    const n = rate * 2, x = new Float32Array(n);
    for (let i = 0; i < n; i++) x[i] = 0.5 * Math.sin(2 * Math.PI * 110 * i / rate);
    render(p, x.subarray(0, rate / 4), x.subarray(0, rate / 4)); // warm up
    const t0 = process.hrtime.bigint();
    render(p, x, x);
    const s = Number(process.hrtime.bigint() - t0) / 1e9;
    console.log(`${String(rate).padStart(6)} Hz  ${label.padEnd(18)} ${(n / rate / s).toFixed(2)}x real time`);
  }
}
