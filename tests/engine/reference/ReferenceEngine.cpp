#include "ReferenceEngine.h"

#include <algorithm>
#include <cmath>

namespace satref
{
using namespace sat;

namespace
{
    constexpr double twoPi = 2.0 * curve::pi;

    inline void flush (double& x)
    {
        if (! std::isfinite (x) || std::abs (x) < 1e-20)
            x = 0.0;
    }

    inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
} // namespace

Engine::Engine()
    : tq::fx::Processor (10, 5, 6, 9)
{
}

Engine::Biquad Engine::highPass (double f, double rate)
{
    f = std::clamp (f, 5.0, 0.45 * rate);
    const double w = twoPi * f / rate, cw = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * (1.0 / std::sqrt (2.0)));
    const double a0 = 1.0 + alpha;
    return { (1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0, -2.0 * cw / a0, (1.0 - alpha) / a0 };
}

Engine::Biquad Engine::lowPass (double f, double rate)
{
    f = std::clamp (f, 5.0, 0.45 * rate);
    const double w = twoPi * f / rate, cw = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * (1.0 / std::sqrt (2.0)));
    const double a0 = 1.0 + alpha;
    return { (1.0 - cw) / 2.0 / a0, (1.0 - cw) / a0, (1.0 - cw) / 2.0 / a0, -2.0 * cw / a0, (1.0 - alpha) / a0 };
}

void Engine::start()
{
    less = lessFor (fs);
    extraDelay = (int) std::ceil (OWN[2 - less]);
    LAT = 80 + extraDelay;
    diode = &diodeAD();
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
    level.clear();
    dcR = std::exp (-twoPi * 5.0 / fs);
    coreA = 1.0 - std::exp (-twoPi * 140.0 / (4.0 * fs));
    for (auto& c : ch)
        for (auto& v : c.v)
            tune (v, Tape, 0, 0.0);
    live.clear();
}

void Engine::clearVoice (Voice& v, double at)
{
    v.os.clear();
    v.more.clear();
    v.more2.clear();
    std::fill (v.dl, v.dl + 32, 0.0);
    v.di = 0;
    v.sh.pre = v.sh.sat = v.sh.de = 0.0;
    v.sh.core = 0.0;
    v.sh.adaa.settle (v.m == Iron ? Tape : v.m, at);
}

void Engine::tune (Voice& v, int model, int depth, double at)
{
    v.m = std::clamp (model, 0, flavourCount - 1);
    v.depth = std::clamp (depth, 0, 2);
    const double own = v.m == Iron ? 0.0 : OWN[v.depth];
    v.pad = std::clamp ((int) std::lround ((extraDelay - own) * 4.0), 0, 31);
    v.sh.em = Emphasis::forRate (4.0 * fs * (double) (1 << v.depth));
    clearVoice (v, at);
}

void Engine::reset()
{
    for (auto& c : ch)
    {
        for (auto& v : c.v)
            clearVoice (v, b);
        c.hp[0] = c.hp[1] = c.lp[0] = c.lp[1] = 0.0;
        c.tilt = c.dcx = c.dcy = 0.0;
    }
    level.reset();
    fading = false;
    primed = false;
}

template <int M, int Depth>
void Engine::runVoiceAs (Voice& v, const double* x, double* y, int n, double k0, double dk, double b0, double b1,
                         curve::Point w0, curve::Point w1)
{
    Shaper::Drive d;
    d.coreA = coreA;
    d.k = k0;
    auto& sh = v.sh;
    auto shape = [&sh, &d] (double u, int) { return sh.shape<M> (u, d); };
    auto padded = [&v, &shape] (double u, int)
    {
        v.dl[v.di] = u;
        const double w = v.dl[(v.di - v.pad) & 31];
        v.di = (v.di + 1) & 31;
        if constexpr (Depth == 0)
            return shape (w, 0);
        else if constexpr (Depth == 1)
            return v.more.step (w, shape);
        else
            return v.more.step (w, [&v, &shape] (double q, int) { return v.more2.step (q, shape); });
    };

    for (int i = 0; i < n; ++i)
    {
        const double t = (i + 1) / (double) n;
        d.k += dk;
        d.b = b0 + (b1 - b0) * t;
        d.rb = w0.rb + (w1.rb - w0.rb) * t;
        d.sb = w0.sb + (w1.sb - w0.sb) * t;
        y[i] = v.os.step (x[i], padded);
    }
}

void Engine::runVoice (Voice& v, const double* x, double* y, int n, double k0, double dk, double b0, double b1,
                       curve::Point w0, curve::Point w1)
{
#define TQ_SAT_DEPTHS(M)                                                               \
    case M:                                                                           \
        if (v.depth == 0) runVoiceAs<M, 0> (v, x, y, n, k0, dk, b0, b1, w0, w1);      \
        else if (v.depth == 1) runVoiceAs<M, 1> (v, x, y, n, k0, dk, b0, b1, w0, w1); \
        else runVoiceAs<M, 2> (v, x, y, n, k0, dk, b0, b1, w0, w1);                   \
        break;

    switch (v.m)
    {
        TQ_SAT_DEPTHS (Tape)
        TQ_SAT_DEPTHS (Tube)
        case Iron: runVoiceAs<Iron, 0> (v, x, y, n, k0, dk, b0, b1, w0, w1); break;
        TQ_SAT_DEPTHS (Diode)
        TQ_SAT_DEPTHS (Fold)
        default: break;
    }
#undef TQ_SAT_DEPTHS
}

void Engine::run (double* left, double* right, int n)
{
    // Settings of this block.
    const double drive = p[0];
    const double bias = p[1];
    const double toneSet = p[2];
    const double lowcut = p[3];
    const double highcut = p[4];
    const int flavour = std::clamp ((int) std::lround ((double) p[7]), 0, flavourCount - 1);
    const bool autoOn = p[8] > 0.5f;
    const double a = 1.0 - std::exp (-n / (fs * 0.02));
    const double ramp = n / (fs * 0.02);
    const int need = depthFor (flavour, drive, fs);
    const double kTarget = dbToGain (drive);
    const double bTarget = bias / 100.0 * 0.8;

    if (! primed)
    {
        primed = true;
        fading = false;
        k = kTarget;
        b = bTarget;
        tone = toneSet;
        lcf = lowcut;
        hcf = highcut;
        hpw = lowcut > 20.5 ? 1.0 : 0.0;
        lpw = highcut < 19900.0 ? 1.0 : 0.0;
        for (auto& c : ch)
            tune (c.v[cur], flavour, need, b);
    }

    if (! fading && (flavour != ch[0].v[cur].m || need != ch[0].v[cur].depth))
    {
        fading = true;
        fadeWait = LAT + 16;
        pos = 0.0;
        for (auto& c : ch)
            tune (c.v[1 - cur], flavour, need, b);
    }

    double w0 = 0.0, w1 = 0.0;
    if (fading)
    {
        if (fadeWait > 0)
            fadeWait -= n;
        else
        {
            w0 = pos;
            w1 = pos = std::min (1.0, w0 + n / (fs * 0.010));
        }
    }

    // Glides across the piece.
    const double k0 = k;
    const double k1 = k0 + (kTarget - k0) * a;
    k = k1;
    const double b0 = b;
    double b1 = b0 + (bTarget - b0) * a;
    if (std::abs (bTarget - b1) < 1e-7)
        b1 = bTarget;
    b = b1;
    const double t0 = tone;
    double t1 = t0 + (toneSet - t0) * a;
    if (std::abs (toneSet - t1) < 1e-4)
        t1 = toneSet;
    tone = t1;
    auto octaveGlide = [a] (double f0, double target)
    {
        double f1 = f0 * std::pow (target / f0, a);
        if (std::abs (target / f1 - 1.0) < 1e-5)
            f1 = target;
        return f1;
    };
    const double lc0 = lcf, lc1 = lcf = octaveGlide (lcf, lowcut);
    const double hc0 = hcf, hc1 = hcf = octaveGlide (hcf, highcut);
    const double hw0 = hpw;
    const double hw1 = hpw = std::clamp (hpw + (lowcut > 20.5 ? ramp : -ramp), 0.0, 1.0);
    const double lw0 = lpw;
    const double lw1 = lpw = std::clamp (lpw + (highcut < 19900.0 ? ramp : -ramp), 0.0, 1.0);

    // Per-piece values.
    const bool hpOn = hw0 > 0.0 || hw1 > 0.0;
    const bool hpMoving = hpOn && lc0 != lc1;
    const bool hpFull = hw0 == 1.0 && hw1 == 1.0;
    const bool lpOn = lw0 > 0.0 || lw1 > 0.0;
    const bool lpMoving = lpOn && hc0 != hc1;
    const bool lpFull = lw0 == 1.0 && lw1 == 1.0;
    Biquad hpEnd, hpStart, lpEnd, lpStart;
    if (hpOn)
    {
        hpEnd = highPass (lc1, fs);
        hpStart = hpMoving ? highPass (lc0, fs) : hpEnd;
    }
    if (lpOn)
    {
        lpEnd = lowPass (hc1, fs);
        lpStart = lpMoving ? lowPass (hc0, fs) : lpEnd;
    }
    const double gl0 = std::pow (10.0, -0.06 * t0 / 20.0), gl1 = std::pow (10.0, -0.06 * t1 / 20.0);
    const double gh0 = std::pow (10.0, 0.06 * t0 / 20.0), gh1 = std::pow (10.0, 0.06 * t1 / 20.0);
    const double tc = 1.0 - std::exp (-twoPi * 1000.0 / fs);
    const int ma = ch[0].v[cur].m;
    const curve::Point pa0 = curve::at (ma, b0), pa1 = curve::at (ma, b1);
    curve::Point pb0, pb1;
    if (fading)
    {
        const int mb = ch[0].v[1 - cur].m;
        pb0 = curve::at (mb, b0);
        pb1 = curve::at (mb, b1);
    }
    const double dk = (k1 - k0) / n;

    auto cut = [n] (double* x, double* z, const Biquad& s, const Biquad& e, bool moving, bool full, double w0c, double w1c)
    {
        for (int i = 0; i < n; ++i)
        {
            const double t = (i + 1) / (double) n;
            Biquad c = e;
            if (moving)
            {
                c.b0 = s.b0 + (e.b0 - s.b0) * t;
                c.b1 = s.b1 + (e.b1 - s.b1) * t;
                c.b2 = s.b2 + (e.b2 - s.b2) * t;
                c.a1 = s.a1 + (e.a1 - s.a1) * t;
                c.a2 = s.a2 + (e.a2 - s.a2) * t;
            }
            const double in = x[i];
            const double y = c.b0 * in + z[0];
            z[0] = c.b1 * in - c.a1 * y + z[1];
            z[1] = c.b2 * in - c.a2 * y;
            x[i] = full ? y : in + (w0c + (w1c - w0c) * t) * (y - in);
        }
    };

    double wetSum = 0.0;
    double* io[2] = { left, right };
    for (int c = 0; c < 2; ++c)
    {
        Channel& chan = ch[c];
        double* x = io[c];
        if (hpOn)
            cut (x, chan.hp, hpStart, hpEnd, hpMoving, hpFull, hw0, hw1);

        double ya[tq::fx::Processor::maxPiece];
        runVoice (chan.v[cur], x, ya, n, k0, dk, b0, b1, pa0, pa1);
        if (fading)
        {
            double yb[tq::fx::Processor::maxPiece];
            runVoice (chan.v[1 - cur], x, yb, n, k0, dk, b0, b1, pb0, pb1);
            for (int i = 0; i < n; ++i)
            {
                const double t = (i + 1) / (double) n;
                ya[i] = ya[i] + (w0 + (w1 - w0) * t) * (yb[i] - ya[i]);
            }
        }

        for (int i = 0; i < n; ++i)
        {
            const double t = (i + 1) / (double) n;
            double y = ya[i];
            const double d = y - chan.dcx + dcR * chan.dcy;
            chan.dcx = y;
            chan.dcy = d;
            y = d;
            chan.tilt += tc * (y - chan.tilt);
            y = chan.tilt * (gl0 + (gl1 - gl0) * t) + (y - chan.tilt) * (gh0 + (gh1 - gh0) * t);
            x[i] = y;
        }

        if (lpOn)
            cut (x, chan.lp, lpStart, lpEnd, lpMoving, lpFull, lw0, lw1);

        for (int i = 0; i < n; ++i)
            wetSum += x[i] * x[i];

        for (double* z : { chan.hp, chan.lp })
        {
            const bool on = z == chan.hp ? hpOn : lpOn;
            for (int j = 0; j < 2; ++j)
            {
                if (on)
                    flush (z[j]);
                else
                    z[j] = 0.0;
            }
        }
        flush (chan.tilt);
        flush (chan.dcx);
        flush (chan.dcy);
        for (auto& v : chan.v)
        {
            flush (v.sh.core);
            flush (v.sh.pre);
            flush (v.sh.sat);
            flush (v.sh.de);
        }
    }

    if (fading && w1 >= 1.0)
    {
        cur = 1 - cur;
        fading = false;
    }

    level.apply (dryL, dryR, wetSum, left, right, n, fs, autoOn);
    live.record (dryL, left, n, level.heat(), level.gain());
}

void Engine::extra (juce::DynamicObject& out)
{
    live.report (out);
}

} // namespace satref
