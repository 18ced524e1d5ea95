/*
 * Turns the raw settings array into per-piece ramps for the signal path. The first piece after
 * start() or reset() takes its values straight from prime(); after that glide() moves the smoothed
 * state on by n samples and returns where each value starts and ends. finish() has to follow each
 * piece, because a completed cross-fade swaps the voices there, and next() begins no new fade
 * while one is still marked as running.
 */
#include "saturator/Controls.h"

#include <algorithm>
#include <cmath>

namespace sat
{

namespace
{
    constexpr double twoPi = 2.0 * curve::pi;

    // Butterworth: Q = 1 / sqrt 2.
    double alphaFor (double w) { return std::sin (w) / (2.0 * (1.0 / std::sqrt (2.0))); }

    // Glides by ratio, not by difference: from 100 Hz to 400 Hz, a = 0.5 gives 200 Hz. The final
    // snap makes the corner stop exactly, which lets glide() see it as no longer moving. Both
    // frequencies must be above zero.
    double octaveGlide (double f0, double target, double a)
    {
        double f1 = f0 * std::pow (target / f0, a);
        if (std::abs (target / f1 - 1.0) < 1e-5)
            f1 = target;
        return f1;
    }

    // The ends of the ranges, 20 Hz and 20 kHz, count as switched off.
    bool lowCutWanted (double hz) { return hz > 20.5; }
    bool highCutWanted (double hz) { return hz < 19900.0; }
} // namespace

Biquad Biquad::highPass (double f, double rate)
{
    f = std::clamp (f, 5.0, 0.45 * rate);
    const double w = twoPi * f / rate, cw = std::cos (w);
    const double alpha = alphaFor (w), a0 = 1.0 + alpha;
    return { (1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0, -2.0 * cw / a0, (1.0 - alpha) / a0 };
}

Biquad Biquad::lowPass (double f, double rate)
{
    // At 44.1 kHz the upper limit is 19845 Hz, so a 20 kHz setting still stays below half the
    // rate.
    f = std::clamp (f, 5.0, 0.45 * rate);
    const double w = twoPi * f / rate, cw = std::cos (w);
    const double alpha = alphaFor (w), a0 = 1.0 + alpha;
    return { (1.0 - cw) / 2.0 / a0, (1.0 - cw) / a0, (1.0 - cw) / 2.0 / a0, -2.0 * cw / a0, (1.0 - alpha) / a0 };
}

void Controls::start (double sampleRate, int engineLatency)
{
    fs = sampleRate;
    tiltSplit = 1.0 - std::exp (-twoPi * 1000.0 / fs);
    latency = engineLatency;
    model[0] = model[1] = Tape;
    depth[0] = depth[1] = 0;
    k = 1.0;
    b = 0.0;
    tone = 0.0;
    lcf = 20.0;
    hcf = 20000.0;
    cur = 0;
    fadeWait = 0;
    fading = false;
    primed = false;
    hpw = lpw = 0.0;
    pos = 0.0;
}

void Controls::reset()
{
    // The smoothed values can stay as they are, since prime() overwrites them before the next
    // piece.
    fading = false;
    primed = false;
}

void Controls::prime (const float* p)
{
    primed = true;
    fading = false;
    k = std::pow (10.0, p[fxp::slot::drive] / 20.0);
    b = p[fxp::slot::bias] / 100.0 * 0.8;
    tone = p[fxp::slot::tone];
    lcf = p[fxp::slot::lowcut];
    hcf = p[fxp::slot::highcut];
    hpw = lowCutWanted (p[fxp::slot::lowcut]) ? 1.0 : 0.0;
    lpw = highCutWanted (p[fxp::slot::highcut]) ? 1.0 : 0.0;
}

Piece Controls::glide (const float* p, int n)
{
    const double toneSet = p[fxp::slot::tone];
    const double lowcut = p[fxp::slot::lowcut];
    const double highcut = p[fxp::slot::highcut];
    // At 44.1 kHz, 882 samples give a = 0.63 and ramp = 1: a glide closes 63 % of its gap while a
    // cut's weight crosses its whole range.
    const double a = 1.0 - std::exp (-n / (fs * 0.02));
    const double ramp = n / (fs * 0.02);
    const double kTarget = std::pow (10.0, p[fxp::slot::drive] / 20.0);
    const double bTarget = p[fxp::slot::bias] / 100.0 * 0.8;

    Piece c;
    c.autoGain = p[fxp::slot::autoGain] > 0.5f;

    c.fading = fading;
    if (fading)
    {
        // Both weights stay 0 while waiting, so the new voice can run and fill its delays unheard.
        if (fadeWait > 0)
            fadeWait -= n;
        else
        {
            c.w0 = pos;
            c.w1 = pos = std::min (1.0, c.w0 + n / (fs * 0.010));
        }
    }

    const double k0 = k;
    const double k1 = k0 + (kTarget - k0) * a;
    k = k1;
    c.k0 = k0;
    c.dk = (k1 - k0) / n;

    c.b0 = b;
    c.b1 = c.b0 + (bTarget - c.b0) * a;
    if (std::abs (bTarget - c.b1) < 1e-7)
        c.b1 = bTarget;
    b = c.b1;

    const double t0 = tone;
    double t1 = t0 + (toneSet - t0) * a;
    if (std::abs (toneSet - t1) < 1e-4)
        t1 = toneSet;
    tone = t1;
    // Tone 100 gives -6 dB below the split and +6 dB above it.
    c.gl0 = std::pow (10.0, -0.06 * t0 / 20.0);
    c.gl1 = std::pow (10.0, -0.06 * t1 / 20.0);
    c.gh0 = std::pow (10.0, 0.06 * t0 / 20.0);
    c.gh1 = std::pow (10.0, 0.06 * t1 / 20.0);
    c.tc = tiltSplit;

    // The old corner must be copied before the same statement overwrites it.
    const double lc0 = lcf, lc1 = lcf = octaveGlide (lcf, lowcut, a);
    const double hc0 = hcf, hc1 = hcf = octaveGlide (hcf, highcut, a);
    c.hw0 = hpw;
    c.hw1 = hpw = std::clamp (hpw + (lowCutWanted (lowcut) ? ramp : -ramp), 0.0, 1.0);
    c.lw0 = lpw;
    c.lw1 = lpw = std::clamp (lpw + (highCutWanted (highcut) ? ramp : -ramp), 0.0, 1.0);

    // Testing both ends keeps a cut running through the piece in which it fades out.
    c.hpOn = c.hw0 > 0.0 || c.hw1 > 0.0;
    c.hpMoving = c.hpOn && lc0 != lc1;
    c.hpFull = c.hw0 == 1.0 && c.hw1 == 1.0;
    c.lpOn = c.lw0 > 0.0 || c.lw1 > 0.0;
    c.lpMoving = c.lpOn && hc0 != hc1;
    c.lpFull = c.lw0 == 1.0 && c.lw1 == 1.0;
    if (c.hpOn)
    {
        c.hpEnd = Biquad::highPass (lc1, fs);
        c.hpStart = c.hpMoving ? Biquad::highPass (lc0, fs) : c.hpEnd;
    }
    if (c.lpOn)
    {
        c.lpEnd = Biquad::lowPass (hc1, fs);
        c.lpStart = c.lpMoving ? Biquad::lowPass (hc0, fs) : c.lpEnd;
    }

    c.pa0 = curve::at (model[cur], c.b0);
    c.pa1 = curve::at (model[cur], c.b1);
    if (fading)
    {
        c.pb0 = curve::at (model[1 - cur], c.b0);
        c.pb1 = curve::at (model[1 - cur], c.b1);
    }
    return c;
}

void Controls::finish (const Piece& piece)
{
    if (fading && piece.w1 >= 1.0)
    {
        cur = 1 - cur;
        fading = false;
    }
}

} // namespace sat
