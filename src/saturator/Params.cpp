/*
 * Builds the full parameter list and derives the short one from it, so ranges and defaults are
 * written only once.
 */
#include "saturator/Params.h"

namespace fxp
{

std::vector<tq::ParamSpec> list()
{
    using S = tq::ParamSpec;
    // The order must match fxp::slot, because settings are read by position. The flavour names
    // must likewise follow the Flavour enum.
    return {
        S::continuous ("drive", "DRIVE", 0.0f, 36.0f, 10.0f, "dB", S::Decibel),
        S::continuous ("bias", "BIAS", -100.0f, 100.0f, 0.0f, "%", S::Linear),
        S::continuous ("tone", "TONE", -100.0f, 100.0f, 0.0f, "%", S::Linear),
        S::continuous ("lowcut", "LOW CUT", 20.0f, 500.0f, 20.0f, "Hz", S::Log),
        S::continuous ("highcut", "HIGH CUT", 2000.0f, 20000.0f, 20000.0f, "Hz", S::Log),
        S::continuous ("mix", "MIX", 0.0f, 100.0f, 100.0f, "%", S::Linear),
        S::continuous ("out", "OUTPUT", -24.0f, 24.0f, 0.0f, "dB", S::Decibel),
        S::choice ("model", "Flavour", { "Tape", "Tube", "Iron", "Diode", "Fold" }, 0.0f),
        S::toggle ("auto", "Auto gain", 1.0f),
        S::toggle ("bypass", "Bypass", 0.0f),
    };
}

} // namespace fxp

namespace lite
{

std::vector<tq::ParamSpec> params()
{
    const auto full = fxp::list();
    auto pick = [&full] (int doziSlot, const char* name)
    {
        // A copy, so only the name differs from the full entry. The short list's mix, slot 2, maps
        // to full slot 5.
        tq::ParamSpec s = full[(size_t) fullSlot[doziSlot]];
        s.name = name;
        return s;
    };
    return { pick (slot::drive, "Drive"), pick (slot::tone, "Tone"), pick (slot::mix, "Mix"),
             pick (slot::out, "Output"), pick (slot::bypass, "Bypass") };
}

} // namespace lite
