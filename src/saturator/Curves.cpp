/*
 * Holds the per-flavour oversampling and delay tables, and selects the header's compile-time
 * curves by a runtime flavour number, with Tape as the fallback.
 */
#include "saturator/Curves.h"

namespace sat
{

// Tape at 20 dB and 44.1 kHz passes 14 but not 22, so depthFor() returns 1.
const double STEPS[flavourCount][2] = {
    { 14.0, 22.0 },  // Tape
    { 16.0, 28.0 },  // Tube
    { 1e9, 1e9 },    // Iron: always four times
    { 14.0, 26.0 },  // Diode
    { 22.0, 30.0 },  // Fold
};

const double OWN[3] = { 1.0, 3.5, 4.75 };

const tq::fx::Antiderivative& diodeAD()
{
    static const tq::fx::Antiderivative table =
        tq::fx::Antiderivative::make ([] (double v) { return curve::f<Diode> (v); }, -64.0, 64.0, 16384);
    return table;
}

namespace curve
{

double f (int m, double v)
{
    switch (m)
    {
        case Tube: return f<Tube> (v);
        case Iron: return f<Iron> (v);
        case Diode: return f<Diode> (v);
        case Fold: return f<Fold> (v);
        default: return f<Tape> (v);
    }
}

double F (int m, double v)
{
    switch (m)
    {
        case Tube: return F<Tube> (v);
        case Diode: return F<Diode> (v);
        case Fold: return F<Fold> (v);
        default: return F<Tape> (v); // Iron has none; it borrows Tape's, never read
    }
}

Point at (int m, double b)
{
    // For Tape at b = 0 this gives value 0 and a slope close to 1.
    return { f (m, b), (f (m, b + 1e-4) - f (m, b - 1e-4)) / 2e-4 };
}

} // namespace curve

} // namespace sat
