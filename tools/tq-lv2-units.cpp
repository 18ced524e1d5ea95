// Prints the units of the product's parameters as Turtle statements for its
// LV2 description (JUCE 7.0.5 writes none), one per parameter that has a
// unit LV2 knows, e.g. "plug:drive units:unit units:db ." The build appends
// them to the bundle's dsp.ttl, whose prefixes they use.
#include "shell/Config.h"

#include <cstdio>

int main()
{
    struct Unit { const char* text; const char* lv2; };
    const Unit known[] = { { "db", "units:db" }, { "%", "units:pc" }, { "hz", "units:hz" }, { "khz", "units:khz" },
                           { "ms", "units:ms" }, { "s", "units:s" } };

    for (const auto& spec : tq::describePlugin().params)
    {
        if (spec.kind != tq::ParamSpec::Float)
            continue;

        const auto unit = spec.unit.trim().toLowerCase();
        for (const auto& k : known)
            if (unit == k.text)
                std::printf ("plug:%s units:unit %s .\n", spec.id.toRawUTF8(), k.lv2);
    }
    return 0;
}
