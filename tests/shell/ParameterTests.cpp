/*
 * Checks how a parameter description becomes a working plugin parameter: which curve it gets, how
 * positions from 0 to 1 turn into values and back, and how values are printed and typed in. The
 * curve tests ask ParamSpec directly, and the text tests call paramtext with no processor at all.
 * The layout tests go the whole way: LayoutFixture puts the specs in a Config, builds a
 * ShellProcessor from it and looks its parameters up by id.
 */
#include "TestEngine.h"
#include "shell/ParameterText.h"
#include "shell/ShellProcessor.h"

#include <gtest/gtest.h>

using namespace tq;
using tq::test::floatSpec;

TEST (Config, DefaultDescribesAPlainStereoEffect)
{
    const Config c;
    EXPECT_EQ (c.width, 900);
    EXPECT_EQ (c.height, 660);
    EXPECT_TRUE (c.params.empty());
    EXPECT_EQ (c.bypassId, "bypass");
    EXPECT_FALSE (c.engineBypass || c.sidechain || c.wantsMidi || c.instrument || c.midiEffect);
    EXPECT_EQ (c.resourceNames, nullptr);
    EXPECT_EQ (c.resourceCount, 0);
    EXPECT_EQ (c.getResource, nullptr);
    EXPECT_EQ (c.getResourceFilename, nullptr);
    EXPECT_FALSE ((bool) c.makeEngine);
}

struct MappingCase
{
    ParamSpec::Kind kind;
    float min, max;
    const char* unit;
    ParamSpec::Scale scale;
    ParamSpec::Scale expected;
};

TEST (ParamSpec, MappingFollowsUnitScaleAndRange)
{
    // Case and surrounding spaces in the unit do not matter: " kHz " and "HZ" both give Log. Log
    // needs a minimum above zero, so 0..20000 kHz falls back to Linear, and so does -1..100 with
    // Log asked for outright. The rows with no width (5..5) and the Choice and Bool rows stay
    // Linear in spite of their unit or scale.
    const MappingCase cases[] = {
        { ParamSpec::Float, 20, 20000, " kHz ", ParamSpec::Auto, ParamSpec::Log },
        { ParamSpec::Float, 0, 20000, " kHz ", ParamSpec::Auto, ParamSpec::Linear },
        { ParamSpec::Float, 20, 20000, "HZ", ParamSpec::Auto, ParamSpec::Log },
        { ParamSpec::Float, 0, 1000, "sec", ParamSpec::Auto, ParamSpec::Time },
        { ParamSpec::Float, 1, 1000, "ms", ParamSpec::Auto, ParamSpec::Time },
        { ParamSpec::Float, 0, 10, "s", ParamSpec::Auto, ParamSpec::Time },
        { ParamSpec::Float, -24, 24, "dB", ParamSpec::Auto, ParamSpec::Decibel },
        { ParamSpec::Float, 0, 100, "%", ParamSpec::Auto, ParamSpec::Linear },
        { ParamSpec::Float, 0, 100, "", ParamSpec::Auto, ParamSpec::Linear },
        { ParamSpec::Float, -1, 100, "", ParamSpec::Log, ParamSpec::Linear },
        { ParamSpec::Float, 1, 100, "", ParamSpec::Log, ParamSpec::Log },
        { ParamSpec::Float, 0, 100, "Hz", ParamSpec::Decibel, ParamSpec::Decibel },
        { ParamSpec::Float, 5, 5, "sec", ParamSpec::Auto, ParamSpec::Linear },
        { ParamSpec::Float, 5, 5, "", ParamSpec::Time, ParamSpec::Linear },
        { ParamSpec::Choice, 20, 20000, "Hz", ParamSpec::Auto, ParamSpec::Linear },
        { ParamSpec::Choice, 0, 4, "", ParamSpec::Time, ParamSpec::Linear },
        { ParamSpec::Bool, 0, 1, "dB", ParamSpec::Decibel, ParamSpec::Linear },
    };

    for (const auto& c : cases)
    {
        // The minimum doubles as the default, which keeps the default inside the range in each
        // row. The kind is set afterwards because floatSpec is not given one.
        ParamSpec s = floatSpec ("p", c.min, c.max, c.min, c.unit, c.scale);
        s.kind = c.kind;
        EXPECT_EQ (s.mapping(), c.expected) << "unit '" << c.unit << "' " << c.min << ".." << c.max
                                            << " kind " << c.kind << " scale " << c.scale;
    }
}

namespace
{
    struct LayoutFixture
    {
        explicit LayoutFixture (std::vector<ParamSpec> specs)
        {
            config.params = std::move (specs);
            // The capture copies the shared pointer, so the factory keeps the probe alive without
            // referring to the fixture.
            config.makeEngine = [probe = probe] { return std::make_unique<test::DelayGainEngine> (probe); };
            processor = std::make_unique<ShellProcessor> (config);
        }

        juce::RangedAudioParameter& param (const char* id) { return *processor->parameters.getParameter (id); }

        // Members are built from the top and destroyed from the bottom, so JUCE is up before the
        // processor is made and still up while it is deleted.
        juce::ScopedJuceInitialiser_GUI juce;
        std::shared_ptr<test::DelayGainEngine::Probe> probe = std::make_shared<test::DelayGainEngine::Probe>();
        Config config;
        std::unique_ptr<ShellProcessor> processor;
    };
} // namespace

struct RangeCase
{
    ParamSpec spec;
    float position;
    float value;
};

TEST (ParameterLayout, RangesMapPositionsToValuesBothWays)
{
    // Halfway on a Log range is the geometric mean: sqrt (20 * 20000) = 632.4555. A time range
    // from zero squares the position, 1000 * 0.5 * 0.5 = 250, while one from 1 ms is logarithmic:
    // sqrt (1 * 1000) = 31.62278. Decibels are linear: -24 + 0.25 * 48 = -12.
    const RangeCase cases[] = {
        { floatSpec ("hz", 20, 20000, 1000, "Hz"), 0.5f, 632.4555f },
        { floatSpec ("hz", 20, 20000, 1000, "Hz"), 0.0f, 20.0f },
        { floatSpec ("hz", 20, 20000, 1000, "Hz"), 1.0f, 20000.0f },
        { floatSpec ("ms0", 0, 1000, 0, "ms"), 0.5f, 250.0f },
        { floatSpec ("ms0", 0, 1000, 0, "ms"), 1.0f, 1000.0f },
        { floatSpec ("ms1", 1, 1000, 1, "ms"), 0.5f, 31.62278f },
        { floatSpec ("db", -24, 24, 0, "dB"), 0.5f, 0.0f },
        { floatSpec ("db", -24, 24, 0, "dB"), 0.25f, -12.0f },
        { floatSpec ("pct", 0, 100, 0, "%"), 0.3f, 30.0f },
    };

    for (const auto& c : cases)
    {
        LayoutFixture f ({ c.spec });
        auto& p = f.param (c.spec.id.toRawUTF8());
        const auto& range = p.getNormalisableRange();
        // The tolerance grows with the value, since a float near 20000 is far coarser than one
        // near zero; the small constant covers an expected value of 0.
        EXPECT_NEAR (range.convertFrom0to1 (c.position), c.value, std::abs (c.value) * 1e-5f + 1e-4f) << c.spec.id;
        EXPECT_NEAR (range.convertTo0to1 (c.value), c.position, 1e-5f) << c.spec.id;
    }
}

TEST (ParameterLayout, CustomRangesClampOutsideValues)
{
    LayoutFixture f ({ floatSpec ("hz", 20, 20000, 1000, "Hz"), floatSpec ("ms", 0, 1000, 0, "ms") });
    const auto& hz = f.param ("hz").getNormalisableRange();
    EXPECT_FLOAT_EQ (hz.convertFrom0to1 (-0.5f), 20.0f);
    EXPECT_FLOAT_EQ (hz.convertFrom0to1 (1.5f), 20000.0f);
    EXPECT_FLOAT_EQ (hz.convertTo0to1 (5.0f), 0.0f);
    EXPECT_FLOAT_EQ (hz.convertTo0to1 (50000.0f), 1.0f);
    EXPECT_FLOAT_EQ (hz.snapToLegalValue (99999.0f), 20000.0f);

    const auto& ms = f.param ("ms").getNormalisableRange();
    EXPECT_FLOAT_EQ (ms.convertTo0to1 (-10.0f), 0.0f);
    EXPECT_FLOAT_EQ (ms.convertTo0to1 (2000.0f), 1.0f);
    // Squaring the position would give 4000 ms here if nothing held the result to the range.
    EXPECT_FLOAT_EQ (ms.convertFrom0to1 (2.0f), 1000.0f);
}

TEST (ParameterText, ValueToTextByMagnitude)
{
    // The magnitude sets the decimals, and the sign does not count: none from 100 up, one from 10
    // up, two below. So -10 prints as "-10.0" but 6 as "6.00".
    const std::pair<float, const char*> cases[] = {
        { 250.4f, "250" }, { -100.0f, "-100" }, { 632.5f, "633" }, { 12.34f, "12.3" }, { -10.0f, "-10.0" },
        { -12.0f, "-12.0" }, { 0.5f, "0.50" }, { -3.0f, "-3.00" }, { 6.0f, "6.00" }, { 0.0f, "0.00" },
    };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (paramtext::fromValue (value), text) << value;
}

struct TypedCase
{
    ParamSpec spec;
    const char* typed;
    float expected;
};

TEST (ParameterText, TypedTextReadsNumberSuffixAndClamps)
{
    const auto hz = floatSpec ("hz", 20, 20000, 1000, "Hz");
    const auto ms = floatSpec ("ms", 0, 1000, 0, "ms");
    const auto sec = floatSpec ("s", 0, 10, 0, "s");
    const auto pct = floatSpec ("pct", 0, 100, 0, "%");
    const auto db = floatSpec ("db", -24, 24, 0, "dB");

    // The number is read first, then scaled by a known suffix into the spec's unit, then clamped:
    // "1.5 s" is 1500 ms and ends at 1000. An unknown suffix such as "min" leaves the number
    // alone. A comma ends the number, so "1,5" is 1, which the hertz range lifts to 20. Text
    // without a usable number counts as 0 before the clamp.
    const TypedCase cases[] = {
        { hz, "2k", 2000 },           { hz, "2 kHz", 2000 },       { hz, " 2 KHZ ", 2000 },
        { hz, "50000", 20000 },       { hz, "abc", 20 },           { hz, "1,5", 20 },
        { ms, "1.5 s", 1000 },        { ms, "0.2 sec", 200 },      { ms, "0.2s", 200 },
        { ms, "0.5 seconds", 500 },   { ms, "300", 300 },          { ms, "0.3 min", 0.3f },
        { sec, "250 ms", 0.25f },     { sec, "2", 2 },             { sec, "1e3ms", 10 },
        { pct, "1k", 100 },           { pct, "45.5 %", 45.5f },    { pct, "-5", 0 },
        { db, "-6", -6 },             { db, "+3.5dB", 3.5f },      { db, "abc", 0 },
        { db, "1,5", 1 },             { db, "2e1", 20 },           { db, ".5", 0.5f },
        { db, "nan", 0 },             { db, "-inf", 0 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (paramtext::toValue (c.typed, c.spec), c.expected, 1e-4f) << "'" << c.typed << "' as " << c.spec.unit;
}

TEST (ParameterLayout, BuildsOneParameterPerSpecWithKindDefaultsAndVersion)
{
    ParamSpec choice;
    choice.id = "model";
    choice.name = "Flavour";
    choice.kind = ParamSpec::Choice;
    choice.max = 4;
    // A fractional default is cut, not rounded, to a choice index: 2.9 selects index 2, "C".
    choice.def = 2.9f;
    choice.choices = { "A", "B", "C", "D", "E" };

    LayoutFixture f ({ floatSpec ("db", -24, 24, 6, "dB"), choice, test::boolSpec ("half", 0.5f),
                       test::boolSpec ("more", 0.51f) });

    const auto& params = f.processor->getParameters();
    ASSERT_EQ (params.size(), 4);

    auto* db = dynamic_cast<juce::AudioParameterFloat*> (params[0]);
    ASSERT_NE (db, nullptr);
    EXPECT_EQ (db->paramID, "db");
    EXPECT_EQ (db->getLabel(), "dB");
    EXPECT_FLOAT_EQ (db->get(), 6.0f);
    // AudioParameterFloat makes its text functions private, so they are called through the base
    // class, where they are public.
    auto& asParameter = static_cast<juce::AudioProcessorParameter&> (*db);
    EXPECT_EQ (asParameter.getText (db->convertTo0to1 (6.0f), 0), "6.00");
    EXPECT_EQ (asParameter.getText (db->convertTo0to1 (-12.0f), 0), "-12.0");

    auto* model = dynamic_cast<juce::AudioParameterChoice*> (params[1]);
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (model->getIndex(), 2);
    EXPECT_EQ (model->getName (100), "Flavour");

    auto* half = dynamic_cast<juce::AudioParameterBool*> (params[2]);
    auto* more = dynamic_cast<juce::AudioParameterBool*> (params[3]);
    ASSERT_TRUE (half != nullptr && more != nullptr);
    // A switch starts on only when its default is above one half; exactly 0.5 is off.
    EXPECT_FALSE (half->get());
    EXPECT_TRUE (more->get());

    for (auto* p : params)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (p)->getVersionHint(), 1);

    // Typing into the host's field goes through the same reading.
    EXPECT_FLOAT_EQ (db->convertFrom0to1 (asParameter.getValueForText ("50")), 24.0f);
}
