// Prints what the face restates about the Dozi, as JSON: its parameters, and
// for each of the full saturator's parameters either the Dozi parameter
// behind it or the value the Dozi fixes. The face's parameter list and its
// browser preview are held to it (tests/js/face/dozi-facts-match.js).
#include "saturator/Params.h"
#include "saturator/Plugin.h"

#include <iostream>
#include <string>
#include <vector>

namespace
{
// Ids, names and units are plain ASCII words: quoting needs no escapes.
std::string quoted (const juce::String& s) { return "\"" + s.toStdString() + "\""; }

const char* kindName (tq::ParamSpec::Kind k)
{
    return k == tq::ParamSpec::Choice ? "choice" : k == tq::ParamSpec::Bool ? "toggle" : "float";
}
} // namespace

int main()
{
    const auto dozi = lite::params();
    const auto specs = fxp::list();
    std::cout << "{\"params\":[";
    for (size_t i = 0; i < dozi.size(); ++i)
    {
        const auto& s = dozi[i];
        std::cout << (i ? "," : "") << "{\"id\":" << quoted (s.id) << ",\"name\":" << quoted (s.name)
                  << ",\"kind\":\"" << kindName (s.kind) << "\",\"min\":" << s.min << ",\"max\":" << s.max
                  << ",\"def\":" << s.def << ",\"unit\":" << quoted (s.unit) << "}";
    }

    // Each Dozi parameter gets a marker far outside every range; a full slot
    // that receives one is linked to it, any other keeps the Dozi's fixed value.
    constexpr float marker = 1.0e6f;
    std::vector<float> lite (dozi.size()), full (specs.size());
    for (size_t i = 0; i < lite.size(); ++i)
        lite[i] = marker + (float) i;
    tq::doziLinks().expand (lite.data(), full.data());

    std::cout << "],\"full\":[";
    for (size_t i = 0; i < specs.size(); ++i)
    {
        const auto& s = specs[i];
        std::cout << (i ? "," : "") << "{\"id\":" << quoted (s.id) << ",\"kind\":\"" << kindName (s.kind) << "\",";
        if (full[i] >= marker)
            std::cout << "\"from\":" << quoted (dozi[(size_t) (full[i] - marker)].id);
        else if (s.kind == tq::ParamSpec::Choice)
            std::cout << "\"value\":" << quoted (s.choices[(int) full[i]]);
        else if (s.kind == tq::ParamSpec::Bool)
            std::cout << "\"value\":" << (full[i] >= 0.5f ? "true" : "false");
        else
            std::cout << "\"value\":" << full[i];
        std::cout << "}";
    }
    std::cout << "]}\n";
    return 0;
}
