#pragma once

#include <vector>

namespace tq::fx::os
{

/** The D = (M + 1) / 2 side coefficients of a linear-phase half-band low-pass of
    odd order M, Kaiser-windowed with shape beta. The centre tap is 0.5 and the
    side coefficients sum to 0.25 (unity gain at zero frequency). */
std::vector<double> halfband (int M, double beta);

/** A half-band design: its order and Kaiser shape. Its number of side taps
    is known when the code is compiled, so a stage and its kernel are made for
    exactly that many. */
struct Design
{
    int order;
    double beta;
    constexpr int sideTaps() const { return (order + 1) / 2; }
};

/** The designs in use: sample rate <-> twice, twice <-> four times, and one
    further doubling (eight and sixteen times). */
inline constexpr Design baseToTwice { 71, 10.5 };
inline constexpr Design twiceToFour { 15, 13.0 };
inline constexpr Design furtherDoubling { 11, 12.0 };

/** A design's coefficients, made once. */
template <const Design& design>
const std::vector<double>& coefficients()
{
    static const std::vector<double> set = halfband (design.order, design.beta);
    return set;
}

inline const std::vector<double>& HB() { return coefficients<baseToTwice>(); }
inline const std::vector<double>& HB2() { return coefficients<twiceToFour>(); }
inline const std::vector<double>& HB3() { return coefficients<furtherDoubling>(); }

} // namespace tq::fx::os
