/*
 * Matches the wet signal's level to the dry one by smoothed energies, and keeps the gain and
 * heatDb between calls.
 */
#include "saturator/AutoGain.h"

#include <algorithm>
#include <cmath>

namespace sat
{

void AutoGain::reset()
{
    msIn = msWet = 0.0;
    ag = 1.0;
}

void AutoGain::clear()
{
    reset();
    heatDb = 0.0;
}

void AutoGain::apply (const double* dryL, const double* dryR, double wetEnergy,
                      double* left, double* right, int n, double fs, bool enabled)
{
    double drySum = 0.0;
    for (int i = 0; i < n; ++i)
        drySum += dryL[i] * dryL[i] + dryR[i] * dryR[i];
    const double a4 = 1.0 - std::exp (-n / (fs * 0.4));
    // wetEnergy must be a sum of squares over both channels, like drySum, as both are divided by
    // 2n.
    msIn += a4 * (drySum / (2.0 * n) - msIn);
    msWet += a4 * (wetEnergy / (2.0 * n) - msWet);
    if (msIn < 1e-20)
        msIn = 0.0;
    if (msWet < 1e-20)
        msWet = 0.0;
    const bool measured = msIn > 1e-9 && msWet > 1e-9;
    // Energies of 4 to 1 give a gain of 2, and a heatDb of about 6.
    const double want = enabled && measured ? std::clamp (std::sqrt (msIn / msWet), 0.05, 40.0) : 1.0;
    const double ag0 = ag;
    const double ag1 = ag0 + (want - ag0) * (1.0 - std::exp (-n / (fs * 0.1)));
    ag = ag1;
    // Ramps from the old gain to the new, avoiding a step between pieces.
    for (int i = 0; i < n; ++i)
    {
        const double g = ag0 + (ag1 - ag0) * (i + 1) / n;
        left[i] *= g;
        right[i] *= g;
    }

    heatDb = measured ? std::max (0.0, 10.0 * std::log10 (msIn / msWet)) : 0.0;
}

} // namespace sat
