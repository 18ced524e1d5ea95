// 32-bit float WAV files for the plugin tests.
//   node wav.js signal OUT.wav RATE SECONDS      a click, then a swept tone, stereo (right is different)
//   node wav.js compare A.wav B.wav IN.wav       JSON: how A and B differ, and each one's delay against IN
'use strict';
const fs = require('fs');

function read(path) {
    const b = fs.readFileSync(path);
    if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE')
        throw new Error(path + ': not a WAV file');
    let fmt = null, data = null;
    for (let at = 12; at + 8 <= b.length;) {
        const id = b.toString('ascii', at, at + 4), size = b.readUInt32LE(at + 4);
        if (id === 'fmt ') fmt = { format: b.readUInt16LE(at + 8), channels: b.readUInt16LE(at + 10),
                                   rate: b.readUInt32LE(at + 12), bits: b.readUInt16LE(at + 22) };
        if (id === 'data') data = b.subarray(at + 8, at + 8 + size);
        at += 8 + size + (size & 1);
    }
    if (!fmt || !data) throw new Error(path + ': no format or data');
    const floats = fmt.bits === 32 && (fmt.format === 3 || fmt.format === 0xfffe);
    if (!floats) throw new Error(path + ': not 32-bit float (format ' + fmt.format + ', ' + fmt.bits + ' bits)');
    const frames = Math.floor(data.length / (4 * fmt.channels));
    const channels = [];
    for (let c = 0; c < fmt.channels; ++c) {
        const x = new Float64Array(frames);
        for (let i = 0; i < frames; ++i) x[i] = data.readFloatLE(4 * (i * fmt.channels + c));
        channels.push(x);
    }
    return { rate: fmt.rate, channels };
}

function write(path, rate, channels) {
    const n = channels[0].length, k = channels.length, bytes = 4 * n * k;
    const b = Buffer.alloc(44 + bytes);
    b.write('RIFF', 0, 'ascii'); b.writeUInt32LE(36 + bytes, 4); b.write('WAVE', 8, 'ascii');
    b.write('fmt ', 12, 'ascii'); b.writeUInt32LE(16, 16); b.writeUInt16LE(3, 20); b.writeUInt16LE(k, 22);
    b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * 4 * k, 28); b.writeUInt16LE(4 * k, 32); b.writeUInt16LE(32, 34);
    b.write('data', 36, 'ascii'); b.writeUInt32LE(bytes, 40);
    for (let i = 0; i < n; ++i)
        for (let c = 0; c < k; ++c) b.writeFloatLE(channels[c][i], 44 + 4 * (i * k + c));
    fs.writeFileSync(path, b);
}

// The lag (0 .. 400) at which out matches inp best, by correlation.
function delay(inp, out) {
    let best = 0, bestScore = -Infinity;
    for (let lag = 0; lag <= 400; ++lag) {
        let s = 0;
        for (let i = 0; i + lag < out.length; ++i) s += inp[i] * out[i + lag];
        if (s > bestScore) { bestScore = s; best = lag; }
    }
    return best;
}

const [cmd, ...args] = process.argv.slice(2);
if (cmd === 'signal') {
    const [path, rate, seconds] = [args[0], Number(args[1]), Number(args[2])];
    const n = Math.round(rate * seconds), l = new Float64Array(n), r = new Float64Array(n);
    const click = Math.round(rate * 0.05);
    for (let i = 0; i < n; ++i) {
        const t = i / rate, f = 110 * Math.pow(40, t / seconds);
        const tone = i > 2 * click ? 0.6 * Math.sin(2 * Math.PI * f * t) : 0;
        l[i] = (i === click ? 0.8 : 0) + tone;
        r[i] = (i === click ? -0.5 : 0) + 0.5 * tone * Math.cos(2 * Math.PI * 3 * t);
    }
    write(path, rate, [l, r]);
} else if (cmd === 'compare') {
    const a = read(args[0]), b = read(args[1]), inp = read(args[2]);
    let maxDiff = 0, peak = 0;
    const frames = Math.min(a.channels[0].length, b.channels[0].length);
    for (let c = 0; c < Math.min(a.channels.length, b.channels.length); ++c)
        for (let i = 0; i < frames; ++i) {
            maxDiff = Math.max(maxDiff, Math.abs(a.channels[c][i] - b.channels[c][i]));
            peak = Math.max(peak, Math.abs(a.channels[c][i]));
        }
    console.log(JSON.stringify({
        rates: [a.rate, b.rate], channels: [a.channels.length, b.channels.length],
        frames: [a.channels[0].length, b.channels[0].length], maxDiff, peak,
        delays: [delay(inp.channels[0], a.channels[0]), delay(inp.channels[0], b.channels[0])],
    }));
} else {
    console.error('usage: node wav.js signal OUT RATE SECONDS | compare A B IN');
    process.exit(2);
}
