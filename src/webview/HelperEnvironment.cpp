/*
 * Builds the helper's environment as owned strings, with the window scale worked out from the
 * editor's pixel ratio.
 */
#include "HelperEnvironment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq::helperEnvironment
{

int windowScale (double physicalPerLogical)
{
    // NaN would pass through clamp, and converting it to int is undefined, so it is caught first.
    if (! std::isfinite (physicalPerLogical))
        return 1;
    // 1.999 from a rounded display size is a scale of 2
    return (int) std::clamp (std::floor (physicalPerLogical + 0.01), 1.0, 8.0);
}

std::vector<std::string> make (const char* const* environment, double physicalPerLogical)
{
    std::vector<std::string> out;
    // The names include the '=', so a variable whose name merely starts alike is kept.
    const auto named = [] (const char* entry, const char* name) { return std::strncmp (entry, name, std::strlen (name)) == 0; };
    for (auto* const* e = environment; e != nullptr && *e != nullptr; ++e)
        if (! named (*e, "GDK_SCALE=") && ! named (*e, "LD_LIBRARY_PATH="))
            out.emplace_back (*e);
    out.push_back ("GDK_SCALE=" + std::to_string (windowScale (physicalPerLogical)));
    return out;
}

} // namespace tq::helperEnvironment
