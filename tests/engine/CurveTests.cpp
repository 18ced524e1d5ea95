#include "saturator/Curves.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using namespace sat;
constexpr double pi = 3.14159265358979323846;

TEST (Curves, CentreValueSlopeAndAntiderivativeAtZero)
{
    const double F0[] = { 0.0, 1.0, 0.0 /* Iron: unused */, 0.0, -4.0 / (pi * pi) };
    for (int m = 0; m < flavourCount; ++m)
    {
        EXPECT_EQ (curve::f (m, 0.0), 0.0) << m;
        const double h = 1e-6;
        EXPECT_NEAR (curve::f (m, h) / h, 1.0, 1e-5) << "slope from above, flavour " << m;
        EXPECT_NEAR (curve::f (m, -h) / -h, 1.0, 1e-5) << "slope from below, flavour " << m;
        if (m != Iron)
        {
            EXPECT_NEAR (curve::F (m, 0.0), F0[m], 1e-15) << m;
        }
    }
}

TEST (Curves, AntiderivativesDifferentiateToTheCurves)
{
    for (int m : { (int) Tape, (int) Tube, (int) Diode, (int) Fold })
        for (double v : { -40.0, -3.1, -0.7, -0.01, 0.02, 0.5, 1.3, 5.0, 63.0 })
        {
            const double h = 1e-5;
            const double slope = (curve::F (m, v + h) - curve::F (m, v - h)) / (2 * h);
            EXPECT_NEAR (slope, curve::f (m, v), 2e-6) << "flavour " << m << " at " << v;
        }
}

TEST (Curves, ShapesAndLimits)
{
    EXPECT_NEAR (curve::f (Fold, 3.0), -2.0 / pi, 1e-15);
    EXPECT_NEAR (curve::f (Fold, -1.0), -2.0 / pi, 1e-15);
    EXPECT_NEAR (curve::f (Tube, -1e3), -1.0 / 0.6, 1e-12); // the negative half flattens lower
    EXPECT_NEAR (curve::f (Tube, 1e3), 1.0, 1e-12);
    EXPECT_NEAR (curve::F (Tape, 800.0), 800.0 - std::log (2.0), 1e-9); // no overflow
    EXPECT_TRUE (std::isfinite (curve::F (Tube, -800.0)));
    EXPECT_NEAR (curve::f (Diode, 2.0), 2.0 / std::pow (17.0, 0.25), 1e-15);
}

TEST (Curves, DiodeTable)
{
    const auto& t = diodeAD();
    EXPECT_EQ (t.n, 16384);
    EXPECT_EQ (t.h, 0.0078125);
    EXPECT_EQ (t (0.0), 0.0);
    // Against a fine numerical integral of the curve from 0.
    for (double x : { -50.0, -2.345, 0.3, 1.0, 7.77 })
    {
        const int steps = 200000;
        double acc = 0.0;
        for (int i = 0; i < steps; ++i)
            acc += curve::f<Diode> ((i + 0.5) * x / steps);
        EXPECT_NEAR (t (x), acc * x / steps, 1e-7) << x;
    }
    // Flat-extended outside the range: finite, with the edge slope.
    EXPECT_NEAR (t (1e6) - t (64.0), curve::f<Diode> (64.0) * (1e6 - 64.0), 1e-3);
    EXPECT_TRUE (std::isfinite (t (-1e12)));
}

TEST (Adaa, EqualArgumentsReadTheCurveAtThatPoint)
{
    for (int m : { (int) Tape, (int) Tube, (int) Diode, (int) Fold })
    {
        Adaa a;
        a.settle (m, 0.7);
        double out = 0.0;
        for (int i = 0; i < 12; ++i)
        {
            switch (m)
            {
                case Tape: out = a.flat<Tape> (0.7); break;
                case Tube: out = a.flat<Tube> (0.7); break;
                case Diode: out = a.flat<Diode> (0.7); break;
                default: out = a.flat<Fold> (0.7); break;
            }
            ASSERT_TRUE (std::isfinite (out));
        }
        // The correction filter's gain at DC is twice the sum of its taps.
        const double dc = 2.0 * (Adaa::h0 + Adaa::h1 + Adaa::h2 + Adaa::h3);
        EXPECT_NEAR (out, curve::f (m, 0.7) * dc, 1e-12) << m;
    }
}

TEST (Adaa, DelayIsFourSamples)
{
    Adaa a;
    a.settle (Tape, 0.0);
    // A small step (straight part of the curve) comes out centred 4.5 samples late:
    // half a sample for the averaging, four for the correction.
    std::vector<double> y;
    for (int i = 0; i < 16; ++i)
        y.push_back (a.flat<Tape> (i >= 1 ? 1e-3 : 0.0));
    // The input step is centred at 0.5; the output step is antisymmetric around 4.5.
    EXPECT_NEAR (y[4] + y[5], y[15], 1e-9);
    EXPECT_NEAR (y[3] + y[6], y[15], 1e-9);
    EXPECT_NEAR (y[15], 1e-3 * 2.0 * (Adaa::h0 + Adaa::h1 + Adaa::h2 + Adaa::h3), 1e-9);
}

TEST (Depth, TableFromDriveAndRate)
{
    struct Case
    {
        double rate;
        int tape, tube, iron, diode, fold;
    };
    // Drive 23 dB.
    const Case cases[] = {
        { 48000.0, 2, 1, 0, 1, 1 },
        { 44100.0, 2, 1, 0, 1, 1 },
        { 96000.0, 1, 0, 0, 0, 0 },
        { 192000.0, 0, 0, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (depthFor (Tape, 23.0, c.rate), c.tape) << c.rate;
        EXPECT_EQ (depthFor (Tube, 23.0, c.rate), c.tube) << c.rate;
        EXPECT_EQ (depthFor (Iron, 23.0, c.rate), c.iron) << c.rate;
        EXPECT_EQ (depthFor (Diode, 23.0, c.rate), c.diode) << c.rate;
        EXPECT_EQ (depthFor (Fold, 23.0, c.rate), c.fold) << c.rate;
    }
    // Thresholds are strict: at the figure itself the depth does not rise yet.
    EXPECT_EQ (depthFor (Tape, 14.0, 48000.0), 0);
    EXPECT_EQ (depthFor (Tape, 14.01, 48000.0), 1);
    EXPECT_EQ (depthFor (Tube, 28.5, 48000.0), 2);
    EXPECT_EQ (depthFor (Fold, 36.0, 48000.0), 2);
    EXPECT_EQ (depthFor (Iron, 36.0, 48000.0), 0);
    EXPECT_EQ (lessFor (69999.0), 0);
    EXPECT_EQ (lessFor (70000.0), 1);
    EXPECT_EQ (lessFor (140000.0), 2);
}

// The per-sample function at the oversampled rate, fed straight (no filters).
double shapeAt (Shaper& s, int m, double v, const Shaper::Drive& d)
{
    switch (m)
    {
        case Tape: return s.shape<Tape> (v, d);
        case Tube: return s.shape<Tube> (v, d);
        case Iron: return s.shape<Iron> (v, d);
        case Diode: return s.shape<Diode> (v, d);
        default: return s.shape<Fold> (v, d);
    }
}

TEST (Shaper, OffCentreWorkingPointPassesQuietSignalsAtUnityWithoutOffset)
{
    const double b = 0.8; // Tube at bias +100 %
    Shaper s;
    s.adaa.settle (Tube, b);
    Shaper::Drive d;
    d.k = std::pow (10.0, 20.0 / 20.0);
    d.b = b;
    const auto pt = curve::at (Tube, b);
    d.rb = pt.rb;
    d.sb = pt.sb;
    double in2 = 0.0, out2 = 0.0, mean = 0.0;
    std::vector<double> y;
    const int n = 19200;
    for (int i = 0; i < n + 4; ++i)
        y.push_back (shapeAt (s, Tube, 1e-4 * std::sin (2 * pi * i / 192.0), d));
    for (int i = 0; i < 8; ++i)
        ASSERT_LT (std::abs (y[(size_t) i]), 2e-5) << "no step out of the working point at " << i; // the tone itself is below 1.2e-5 there
    for (int i = 0; i < n; ++i)
    {
        const double x = 1e-4 * std::sin (2 * pi * i / 192.0);
        in2 += x * x;
        out2 += y[(size_t) i + 4] * y[(size_t) i + 4];
        mean += y[(size_t) i + 4];
    }
    EXPECT_NEAR (20.0 * std::log10 (std::sqrt (out2 / in2)), 0.0, 0.01);
    // The working point alone would leave f(b) / (k sb) = 0.12; what remains is the
    // correction filter's DC gain (0.99999774) acting on f(b): under 3e-7.
    EXPECT_LT (std::abs (mean / n), 1e-6);
}

} // namespace
