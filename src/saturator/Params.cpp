#include "saturator/Params.h"

namespace fxp
{

namespace
{
    tq::ParamSpec floatParam (const char* id, const char* name, float min, float max, float def,
                              const char* unit, tq::ParamSpec::Scale scale)
    {
        tq::ParamSpec s;
        s.id = id;
        s.name = name;
        s.kind = tq::ParamSpec::Float;
        s.min = min;
        s.max = max;
        s.def = def;
        s.unit = unit;
        s.scale = scale;
        return s;
    }

    tq::ParamSpec choiceParam (const char* id, const char* name, juce::StringArray choices, float def)
    {
        tq::ParamSpec s;
        s.id = id;
        s.name = name;
        s.kind = tq::ParamSpec::Choice;
        s.min = 0.0f;
        s.max = (float) (juce::jmax (2, choices.size()) - 1);
        s.def = def;
        s.choices = std::move (choices);
        return s;
    }

    tq::ParamSpec boolParam (const char* id, const char* name, float def)
    {
        tq::ParamSpec s;
        s.id = id;
        s.name = name;
        s.kind = tq::ParamSpec::Bool;
        s.min = 0.0f;
        s.max = 1.0f;
        s.def = def;
        return s;
    }
} // namespace

std::vector<tq::ParamSpec> list()
{
    using S = tq::ParamSpec;
    return {
        floatParam ("drive", "DRIVE", 0.0f, 36.0f, 10.0f, "dB", S::Decibel),
        floatParam ("bias", "BIAS", -100.0f, 100.0f, 0.0f, "%", S::Linear),
        floatParam ("tone", "TONE", -100.0f, 100.0f, 0.0f, "%", S::Linear),
        floatParam ("lowcut", "LOW CUT", 20.0f, 500.0f, 20.0f, "Hz", S::Log),
        floatParam ("highcut", "HIGH CUT", 2000.0f, 20000.0f, 20000.0f, "Hz", S::Log),
        floatParam ("mix", "MIX", 0.0f, 100.0f, 100.0f, "%", S::Linear),
        floatParam ("out", "OUTPUT", -24.0f, 24.0f, 0.0f, "dB", S::Decibel),
        choiceParam ("model", "Flavour", { "Tape", "Tube", "Iron", "Diode", "Fold" }, 0.0f),
        boolParam ("auto", "Auto gain", 1.0f),
        boolParam ("bypass", "Bypass", 0.0f),
    };
}

} // namespace fxp

namespace lite
{

std::vector<tq::ParamSpec> params()
{
    const auto full = fxp::list();
    auto pick = [&full] (int fullIndex, const char* name)
    {
        tq::ParamSpec s = full[(size_t) fullIndex];
        s.name = name;
        return s;
    };
    return { pick (0, "Drive"), pick (2, "Tone"), pick (5, "Mix"), pick (6, "Output"), pick (9, "Bypass") };
}

} // namespace lite
