#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values never cross a non-AVX call
#include "saturator/StereoCurves.h"

#include <cstring>

namespace sat::stereo
{

namespace
{
    typedef double V4 __attribute__ ((vector_size (32)));

    // The same operations as the two-lane form, so the results are identical.
    __attribute__ ((target ("avx"))) void tapeFBlockAvx (const V2* in, V2* out, int len)
    {
        int q = 0;
        for (; q + 1 < len; q += 2)
        {
            V4 v;
            std::memcpy (&v, in + q, sizeof (V4));
            const V4 r = tapeF (v);
            std::memcpy (out + q, &r, sizeof (V4));
        }
        for (; q < len; ++q)
            out[q] = tapeF (in[q]);
    }

    __attribute__ ((target ("avx"))) void tapeQuotientsAvx (const double* x, const double* Fx, double* y, int count)
    {
        adaaQuotients<V4> (x, Fx, y, count, 2, [] (V4 v) { return tapeTanh (v); });
    }

    const bool hasAvx = __builtin_cpu_supports ("avx");
} // namespace

void tapeFBlock (const V2* in, V2* out, int len)
{
    if (hasAvx)
    {
        tapeFBlockAvx (in, out, len);
        return;
    }
    for (int q = 0; q < len; ++q)
        out[q] = tapeF (in[q]);
}

void tapeQuotients (const double* x, const double* Fx, double* y, int count)
{
    if (hasAvx && count % 4 == 0)
        tapeQuotientsAvx (x, Fx, y, count);
    else
        adaaQuotients<V2> (x, Fx, y, count, 2, [] (V2 v) { return tapeTanh (v); });
}

} // namespace sat::stereo
