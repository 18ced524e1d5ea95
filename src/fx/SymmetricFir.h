#pragma once

#include "fx/Lanes.h"

namespace tq::fx
{

/** The half-band filters' inner loop over a run of outputs, both channels:
    out[s] = init[s] (or 0) + sum over t < D of c[t] (p[s - t] + p[s + 1 + t]),
    summed in that order. Pairs of outputs go four lanes wide where the CPU has
    AVX; the operations are the same, so the results are too. */
void symmetricFir (const V2* p, const V2* init, V2* out, int count, const double* c, int D);

} // namespace tq::fx
