#pragma once

#include <vector>

namespace tq::fx::os
{

/** The D = (M + 1) / 2 side coefficients of a linear-phase half-band low-pass of
    odd order M, Kaiser-windowed with shape beta. The centre tap is 0.5 and the
    side coefficients sum to 0.25 (unity gain at zero frequency). */
std::vector<double> halfband (int M, double beta);

/** Shared sets, made once: sample rate <-> twice, twice <-> four times, and one
    further doubling. */
const std::vector<double>& HB();
const std::vector<double>& HB2();
const std::vector<double>& HB3();

} // namespace tq::fx::os
