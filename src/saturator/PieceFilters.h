#pragma once

#include "fx/Lanes.h"
#include "saturator/Controls.h"

#include <cmath>

namespace sat
{

/** Signal steps of the saturator that run once per piece around the curve,
    for one channel (double) or both at once (tq::fx::V2). t runs from 1/n at
    the first sample to 1 at the last. */
namespace filters
{
    /** Clears a filter memory that went non-finite or denormal-small. */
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

    /** A cut filter in place, its coefficients ramped from s to e when moving,
        blended in by w0..w1 unless full. z holds the two memories. */
    template <typename T>
    void cut (T* x, T* z, int n, const Biquad& s, const Biquad& e, bool moving, bool full, double w0, double w1)
    {
        T z0 = z[0], z1 = z[1];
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
            const T in = x[i];
            const T y = c.b0 * in + z0;
            z0 = c.b1 * in - c.a1 * y + z1;
            z1 = c.b2 * in - c.a2 * y;
            x[i] = full ? y : in + (w0 + (w1 - w0) * t) * (y - in);
        }
        z[0] = z0;
        z[1] = z1;
    }

    /** The low cut of a piece, when it is in. */
    template <typename T>
    void lowCut (T* x, T* z, int n, const Piece& c)
    {
        if (c.hpOn)
            cut (x, z, n, c.hpStart, c.hpEnd, c.hpMoving, c.hpFull, c.hw0, c.hw1);
    }

    /** The high cut of a piece, when it is in. */
    template <typename T>
    void highCut (T* x, T* z, int n, const Piece& c)
    {
        if (c.lpOn)
            cut (x, z, n, c.lpStart, c.lpEnd, c.lpMoving, c.lpFull, c.lw0, c.lw1);
    }

    /** Moves a by the weight w0..w1 toward b. */
    template <typename T>
    void crossFade (T* a, const T* b, int n, double w0, double w1)
    {
        for (int i = 0; i < n; ++i)
        {
            const double t = (i + 1) / (double) n;
            a[i] = a[i] + (w0 + (w1 - w0) * t) * (b[i] - a[i]);
        }
    }

    /** DC blocker (pole r), then the tone tilt around its one-pole split (tc):
        gains gl below and gh above, each ramped across the piece. */
    template <typename T>
    void dcAndTilt (const T* in, T* out, int n, double r, T& dcx, T& dcy, T& tilt, const Piece& c)
    {
        T x1 = dcx, y1 = dcy, lo = tilt;
        for (int i = 0; i < n; ++i)
        {
            const double t = (i + 1) / (double) n;
            const T d = in[i] - x1 + r * y1;
            x1 = in[i];
            y1 = d;
            lo += c.tc * (d - lo);
            out[i] = lo * (c.gl0 + (c.gl1 - c.gl0) * t) + (d - lo) * (c.gh0 + (c.gh1 - c.gh0) * t);
        }
        dcx = x1;
        dcy = y1;
        tilt = lo;
    }

    /** After a piece: a cut that is out has no memory; the others are flushed. */
    template <typename T>
    void settleCut (T* z, bool on)
    {
        for (int j = 0; j < 2; ++j)
        {
            if (on)
                flush (z[j]);
            else
                z[j] = T {};
        }
    }

    /** After a piece: every memory of a channel (its cuts, DC blocker, tilt
        and both voices' shapers) flushed. */
    template <typename Channel>
    void settle (Channel& ch, const Piece& c)
    {
        settleCut (ch.hp, c.hpOn);
        settleCut (ch.lp, c.lpOn);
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
    }
} // namespace filters

} // namespace sat
