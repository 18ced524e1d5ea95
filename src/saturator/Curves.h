#pragma once

#include "fx/Antiderivative.h"

#include <algorithm>
#include <cmath>

namespace sat
{

enum Flavour : int { Tape = 0, Tube = 1, Iron = 2, Diode = 3, Fold = 4 };
constexpr int flavourCount = 5;

/** Drive thresholds (dB) above which a flavour asks for eight, then sixteen
    times oversampling. */
extern const double STEPS[flavourCount][2];

/** Delay (base-rate samples) a flavour's path adds beyond the four-times
    oversampler at depth 0, 1, 2. */
extern const double OWN[3];

/** The Diode curve's antiderivative, tabulated on [-64, 64] in 16384 cells;
    made on first use and shared. */
const tq::fx::Antiderivative& diodeAD();

/** Doublings the sample rate already provides: 0 below 70 kHz, 1 below 140 kHz, else 2. */
inline int lessFor (double sampleRate)
{
    return sampleRate < 70000.0 ? 0 : (sampleRate < 140000.0 ? 1 : 2);
}

/** Extra doublings (0..2) a flavour needs at this drive and sample rate. */
inline int depthFor (int flavour, double driveDb, double sampleRate)
{
    const int m = std::clamp (flavour, 0, flavourCount - 1);
    const int steps = driveDb > STEPS[m][1] ? 2 : (driveDb > STEPS[m][0] ? 1 : 0);
    return std::max (0, steps - lessFor (sampleRate));
}

namespace curve
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double ln2 = 0.693147180559945309417;

    template <int M> double f (double v);
    template <int M> double F (double v);

    template <> inline double f<Tape> (double v) { return std::tanh (v); }
    template <> inline double F<Tape> (double v)
    {
        const double a = std::abs (v);
        return a + std::log1p (std::exp (-2.0 * a)) - ln2;
    }

    template <> inline double f<Tube> (double v)
    {
        return v >= 0.0 ? 1.0 - std::exp (-v) : -(1.0 - std::exp (0.6 * v)) / 0.6;
    }
    template <> inline double F<Tube> (double v)
    {
        return v >= 0.0 ? v + std::exp (-v) : (std::exp (0.6 * v) / 0.6 - v) / 0.6 + 1.0 - 1.0 / 0.36;
    }

    template <> inline double f<Iron> (double v) { return v / std::sqrt (1.0 + v * v); }
    template <> inline double F<Iron> (double v) { return F<Tape> (v); } // never read through ADAA

    template <> inline double f<Diode> (double v)
    {
        const double a = std::abs (v);
        return v / std::sqrt (std::sqrt (1.0 + v * v * a * a));
    }
    template <> inline double F<Diode> (double v) { return diodeAD() (v); }

    template <> inline double f<Fold> (double v) { return std::sin (v * pi / 2.0) * 2.0 / pi; }
    template <> inline double F<Fold> (double v) { return -std::cos (v * pi / 2.0) * 4.0 / (pi * pi); }

    /** Runtime choice of the above. */
    double f (int m, double v);
    double F (int m, double v);

    /** The curve's value and central-difference slope at a working point. */
    struct Point
    {
        double rb = 0.0;
        double sb = 1.0;
    };
    Point at (int m, double b);
} // namespace curve

/** First-order ADAA memory with its eight-tap correction. */
struct Adaa
{
    double x1 = 0.0;
    double F1 = 0.0;
    double z[8] {};
    int zi = 0;
    bool hasF1 = false;

    static constexpr double h0 = 0.7368669226425726;
    static constexpr double h1 = -0.30801216332569653;
    static constexpr double h2 = 0.08130957840902053;
    static constexpr double h3 = -0.010165467411389073;

    /** Empty and at rest at the working point b for flavour m. The correction
        history holds the curve's rest value there, so an off-centre working
        point does not start with a step from zero. */
    void settle (int m, double b)
    {
        std::fill (z, z + 8, curve::f (m, b));
        zi = 0;
        x1 = b;
        F1 = curve::F (m, b);
        hasF1 = true;
    }

    /** One anti-aliased reading of flavour M at x; exactly 4 samples late. */
    template <int M>
    double flat (double x)
    {
        if (! hasF1)
        {
            F1 = curve::F<M> (x1);
            hasF1 = true;
        }
        const double d = x - x1;
        const double Fx = curve::F<M> (x);
        const double y = std::abs (d) > 1e-5 ? (Fx - F1) / d : curve::f<M> ((x + x1) * 0.5);
        x1 = x;
        F1 = Fx;
        z[zi] = y;
        const double out = h0 * (z[(zi - 3) & 7] + z[(zi - 4) & 7]) + h1 * (z[(zi - 2) & 7] + z[(zi - 5) & 7])
                           + h2 * (z[(zi - 1) & 7] + z[(zi - 6) & 7]) + h3 * (z[zi] + z[(zi - 7) & 7]);
        zi = (zi + 1) & 7;
        return out;
    }
};

/** Tape's emphasis coefficients for the rate R the curve runs at. */
struct Emphasis
{
    double e0 = 1.0, e1 = 0.0, ea = 0.0;
    double inv0 = 1.0; // 1 / e0, so the fast path multiplies
    static Emphasis forRate (double R)
    {
        const double K = std::tan (curve::pi * 3000.0 / R);
        const double G = 2.0;
        const double e0 = (G + K) / (1.0 + K);
        return { e0, (K - G) / (1.0 + K), (K - 1.0) / (1.0 + K), 1.0 / e0 };
    }
};

/** The per-channel state a flavour's per-sample function works on. */
struct Shaper
{
    Adaa adaa;
    Emphasis em;
    double pre = 0.0, sat = 0.0, de = 0.0;
    double core = 0.0;

    /** Values the engine sets before each base-rate sample. */
    struct Drive
    {
        double k = 1.0, b = 0.0, rb = 0.0, sb = 1.0, coreA = 0.0;
        double inv = 1.0; // 1 / (k sb), for the fast path
    };

    /** The flavour's per-sample function at the oversampled rate. */
    template <int M>
    double shape (double v, const Drive& d)
    {
        if constexpr (M == Tape)
        {
            const double pv = em.e0 * v + pre;
            pre = em.e1 * v - em.ea * pv;
            const double s = (adaa.flat<Tape> (d.k * pv + d.b) - d.rb) / (d.k * d.sb);
            const double y = (s + em.ea * sat - em.e1 * de) / em.e0;
            sat = s;
            de = y;
            return y;
        }
        else if constexpr (M == Iron)
        {
            core += d.coreA * (v - core);
            return (v - core) + (curve::f<Iron> (d.k * 1.6 * core + d.b) - d.rb) / (d.k * 1.6 * d.sb);
        }
        else
        {
            return (adaa.flat<M> (d.k * v + d.b) - d.rb) / (d.k * d.sb);
        }
    }
};

} // namespace sat
