#include "saturator/SatEngine.h"

#include <algorithm>
#include <cmath>

namespace sat
{

namespace
{
    constexpr double twoPi = 2.0 * curve::pi;

    inline void flush (double& x)
    {
        if (! std::isfinite (x) || std::abs (x) < 1e-20)
            x = 0.0;
    }

    inline void flush (tq::fx::V2& x)
    {
        for (int lane = 0; lane < 2; ++lane)
            if (! std::isfinite (x[lane]) || std::abs (x[lane]) < 1e-20)
                x[lane] = 0.0;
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
    for (auto& v : ch.v)
        tune (v, Tape, 0, 0.0);
    live.clear();
}

void Engine::clearVoice (Voice& v, double at)
{
    v.os.clear();
    v.more.clear();
    v.more2.clear();
    std::fill (v.dl, v.dl + 32, V2 {});
    v.di = 0;
    v.sh.pre = v.sh.sat = v.sh.de = V2 {};
    v.sh.core = V2 {};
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
    for (auto& v : ch.v)
        clearVoice (v, b);
    ch.hp[0] = ch.hp[1] = ch.lp[0] = ch.lp[1] = V2 {};
    ch.tilt = ch.dcx = ch.dcy = V2 {};
    level.reset();
    fading = false;
    primed = false;
}

template <int M>
void Engine::shapeBlock (Voice& v, V2* buf, int len, int shift)
{
    auto& sh = v.sh;
    const auto& em = sh.em;
    if constexpr (M == Iron)
    {
        V2 core = sh.core;
        for (int q = 0; q < len; ++q)
        {
            core += coreA * (buf[q] - core);
            fBuf[q] = core;
        }
        sh.core = core;
        for (int q = 0; q < len; ++q)
        {
            const int i = q >> shift;
            const double ki = drv.k[i];
            buf[q] = (buf[q] - fBuf[q]) + (stereo::f<Iron> (ki * 1.6 * fBuf[q] + drv.b[i]) - drv.rb[i]) / (ki * 1.6 * drv.sb[i]);
        }
    }
    else
    {
        // Arguments (through Tape's pre-emphasis), then every F at once, then the
        // quotients, then the correction and scaling, then Tape's de-emphasis.
        auto& ad = sh.adaa;
        V2* args = argBuf + 1;
        V2* Fs = fBuf + 1;
        V2* raw = rawBuf + 7;
        argBuf[0] = ad.x1;
        fBuf[0] = ad.F1;
        for (int j = 1; j <= 7; ++j)
            raw[-j] = ad.z[(ad.zi - j) & 7];
        // State in locals: the buffers are of the same type, so the compiler
        // would otherwise keep it in memory between samples.
        // Tape's pre-emphasis with its memory update folded, pre = (e1 - ea e0) u -
        // ea pre, so the chain from sample to sample is one multiply and one add.
        V2 pre = sh.pre;
        const double eu = em.e1 - em.ea * em.e0;
        for (int q = 0; q < len; ++q)
        {
            const int i = q >> shift;
            V2 u = buf[q];
            if constexpr (M == Tape)
            {
                const V2 pv = em.e0 * u + pre;
                pre = eu * u - em.ea * pre;
                u = pv;
            }
            args[q] = drv.k[i] * u + drv.b[i];
        }
        sh.pre = pre;
        if constexpr (M == Tape)
        {
            stereo::tapeFBlock (args, Fs, len);
            stereo::tapeQuotients ((const double*) argBuf, (const double*) fBuf, (double*) raw, 2 * len);
        }
        else
        {
            for (int q = 0; q < len; ++q)
                Fs[q] = stereo::F<M> (args[q]);
            stereo::adaaQuotients<V2, M> ((const double*) argBuf, (const double*) fBuf, (double*) raw, 2 * len, 2);
        }
        stereo::correctBlock (raw, buf, len, drv.rb, drv.inv, shift);
        ad.x1 = args[len - 1];
        ad.F1 = Fs[len - 1];
        ad.zi = (ad.zi + len) & 7;
        for (int j = 0; j < 8; ++j)
            ad.z[(ad.zi - 1 - j) & 7] = raw[len - 1 - j];
        if constexpr (M == Tape)
        {
            // The inverse, likewise: y = (s + ea sat) / e0 - (e1 / e0) de.
            V2 sat = sh.sat, de = sh.de;
            const double ed = em.e1 * em.inv0;
            for (int q = 0; q < len; ++q)
            {
                const V2 s = buf[q];
                const V2 y = (s + em.ea * sat) * em.inv0 - ed * de;
                sat = s;
                de = y;
                buf[q] = y;
            }
            sh.sat = sat;
            sh.de = de;
        }
    }
}

template <int M, int Depth>
void Engine::runVoiceAs (Voice& v, const V2* x, V2* y, int n)
{
    V2* a = work[0];
    const int n4 = 4 * n;
    v.os.upBlock (x, n, a);
    for (int q = 0; q < n4; ++q)
    {
        v.dl[v.di] = a[q];
        a[q] = v.dl[(v.di - v.pad) & 31];
        v.di = (v.di + 1) & 31;
    }
    if constexpr (Depth == 0)
    {
        shapeBlock<M> (v, a, n4, 2);
    }
    else if constexpr (Depth == 1)
    {
        V2* a2 = work[1];
        v.more.upBlock (a, n4, a2);
        shapeBlock<M> (v, a2, 2 * n4, 3);
        v.more.downBlock (a2, n4, a);
    }
    else
    {
        V2* a2 = work[1];
        V2* a4 = work[2];
        v.more.upBlock (a, n4, a2);
        v.more2.upBlock (a2, 2 * n4, a4);
        shapeBlock<M> (v, a4, 4 * n4, 4);
        v.more2.downBlock (a4, 2 * n4, a2);
        v.more.downBlock (a2, n4, a);
    }
    v.os.downBlock (a, n, y);
}

void Engine::runVoice (Voice& v, const V2* x, V2* y, int n, double k0, double dk, double b0, double b1,
                       curve::Point w0, curve::Point w1)
{
    double kk = k0;
    for (int i = 0; i < n; ++i)
    {
        const double t = (i + 1) / (double) n;
        kk += dk;
        drv.k[i] = kk;
        drv.b[i] = b0 + (b1 - b0) * t;
        drv.rb[i] = w0.rb + (w1.rb - w0.rb) * t;
        drv.sb[i] = w0.sb + (w1.sb - w0.sb) * t;
        drv.inv[i] = 1.0 / (drv.k[i] * drv.sb[i]);
    }

#define TQ_SAT_DEPTHS(M)                                                               \
    case M:                                                                           \
        if (v.depth == 0) runVoiceAs<M, 0> (v, x, y, n);      \
        else if (v.depth == 1) runVoiceAs<M, 1> (v, x, y, n); \
        else runVoiceAs<M, 2> (v, x, y, n);                   \
        break;

    switch (v.m)
    {
        TQ_SAT_DEPTHS (Tape)
        TQ_SAT_DEPTHS (Tube)
        case Iron: runVoiceAs<Iron, 0> (v, x, y, n); break;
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
        tune (ch.v[cur], flavour, need, b);
    }

    if (! fading && (flavour != ch.v[cur].m || need != ch.v[cur].depth))
    {
        fading = true;
        fadeWait = LAT + 16;
        pos = 0.0;
        tune (ch.v[1 - cur], flavour, need, b);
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
    const int ma = ch.v[cur].m;
    const curve::Point pa0 = curve::at (ma, b0), pa1 = curve::at (ma, b1);
    curve::Point pb0, pb1;
    if (fading)
    {
        const int mb = ch.v[1 - cur].m;
        pb0 = curve::at (mb, b0);
        pb1 = curve::at (mb, b1);
    }
    const double dk = (k1 - k0) / n;

    auto cut = [n] (V2* x, V2* z, const Biquad& s, const Biquad& e, bool moving, bool full, double w0c, double w1c)
    {
        V2 z0 = z[0], z1 = z[1];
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
            const V2 in = x[i];
            const V2 y = c.b0 * in + z0;
            z0 = c.b1 * in - c.a1 * y + z1;
            z1 = c.b2 * in - c.a2 * y;
            x[i] = full ? y : in + (w0c + (w1c - w0c) * t) * (y - in);
        }
        z[0] = z0;
        z[1] = z1;
    };

    V2 x[tq::fx::Processor::maxPiece];
    for (int i = 0; i < n; ++i)
        x[i] = V2 { left[i], right[i] };

    if (hpOn)
        cut (x, ch.hp, hpStart, hpEnd, hpMoving, hpFull, hw0, hw1);

    V2 ya[tq::fx::Processor::maxPiece];
    runVoice (ch.v[cur], x, ya, n, k0, dk, b0, b1, pa0, pa1);
    if (fading)
    {
        V2 yb[tq::fx::Processor::maxPiece];
        runVoice (ch.v[1 - cur], x, yb, n, k0, dk, b0, b1, pb0, pb1);
        for (int i = 0; i < n; ++i)
        {
            const double t = (i + 1) / (double) n;
            ya[i] = ya[i] + (w0 + (w1 - w0) * t) * (yb[i] - ya[i]);
        }
    }

    V2 dcx = ch.dcx, dcy = ch.dcy, tilt = ch.tilt;
    for (int i = 0; i < n; ++i)
    {
        const double t = (i + 1) / (double) n;
        V2 y = ya[i];
        const V2 d = y - dcx + dcR * dcy;
        dcx = y;
        dcy = d;
        y = d;
        tilt += tc * (y - tilt);
        y = tilt * (gl0 + (gl1 - gl0) * t) + (y - tilt) * (gh0 + (gh1 - gh0) * t);
        x[i] = y;
    }
    ch.dcx = dcx;
    ch.dcy = dcy;
    ch.tilt = tilt;

    if (lpOn)
        cut (x, ch.lp, lpStart, lpEnd, lpMoving, lpFull, lw0, lw1);

    V2 wet {};
    for (int i = 0; i < n; ++i)
    {
        left[i] = x[i][0];
        right[i] = x[i][1];
        wet += x[i] * x[i];
    }
    const double wetSum = wet[0] + wet[1];

    for (V2* z : { ch.hp, ch.lp })
    {
        const bool on = z == ch.hp ? hpOn : lpOn;
        for (int j = 0; j < 2; ++j)
        {
            if (on)
                flush (z[j]);
            else
                z[j] = V2 {};
        }
    }
    flush (ch.tilt);
    flush (ch.dcx);
    flush (ch.dcy);
    for (auto& v : ch.v)
    {
        flush (v.sh.core);
        flush (v.sh.pre);
        flush (v.sh.sat);
        flush (v.sh.de);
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

} // namespace sat
