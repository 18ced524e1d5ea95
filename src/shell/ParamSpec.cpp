/*
 * Settles which curve a parameter's range follows, from its stated scale or, when that is Auto,
 * from its unit.
 */
#include "ParamSpec.h"

namespace tq
{

ParamSpec::Scale ParamSpec::mapping() const
{
    auto result = scale;

    if (result == Auto)
    {
        const auto u = unit.trim().toLowerCase();

        if (u == "hz" || u == "khz")
            result = Log;
        else if (u == "ms" || u == "s" || u == "sec")
            result = Time;
        else if (u == "db")
            result = Decibel;
        else
            result = Linear;
    }

    // The log curve divides by the minimum, so it must be above zero.
    if (result == Log && ! (min > 0.0f && max > min))
        result = Linear;

    if (kind != Float || ! (max > min))
        result = Linear;

    return result;
}

} // namespace tq
