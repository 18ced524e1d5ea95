/*
 * Derives the delays and filter coefficients that depend only on the sample rate, then each
 * voice's padding and emphasis.
 */
#include "saturator/Plan.h"

#include <algorithm>
#include <cmath>

namespace sat
{

Plan Plan::forRate (double fs)
{
    constexpr double twoPi = 2.0 * curve::pi;
    Plan p;
    p.fs = fs;
    p.less = lessFor (fs);
    p.extraDelay = (int) std::ceil (OWN[2 - p.less]);
    p.latency = 80 + p.extraDelay;
    p.dcR = std::exp (-twoPi * 5.0 / fs);
    p.coreA = 1.0 - std::exp (-twoPi * 140.0 / (4.0 * fs));
    return p;
}

Plan::Voice Plan::voice (int model, int depth) const
{
    Voice v;
    const double own = model == Iron ? 0.0 : OWN[depth];
    // Padding counts quarter samples: at 44.1 kHz extraDelay is 5, so depth 1 gets (5 - 3.5) * 4 =
    // 6.
    v.pad = std::clamp ((int) std::lround ((extraDelay - own) * 4.0), 0, maxPad);
    v.em = Emphasis::forRate (4.0 * fs * (double) (1 << depth));
    return v;
}

} // namespace sat
