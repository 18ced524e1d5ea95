/*
 * Builds the parameters the host sees from the product's description. Each spec becomes a switch,
 * a choice or a float parameter; a float also gets a curve picked by its mapping() and text
 * functions from paramtext. The curves turn the host's 0 to 1 position into a plain value and
 * back, so each pair of lambdas must stay exact inverses, or a value would shift when it is stored
 * and read again.
 */
#include "ParameterText.h"
#include "ShellProcessor.h"

#include <cmath>

namespace tq
{

namespace
{
    // Equal steps of position multiply the value by equal factors: from 20 to 20000, position 0.5
    // gives 20 * sqrt (1000), about 632. Needs min above zero, which mapping() ensures for Log and
    // rangeFor() tests for Time.
    juce::NormalisableRange<float> logRange (float min, float max)
    {
        return { min, max,
                 [] (float lo, float hi, float t)
                 {
                     t = juce::jlimit (0.0f, 1.0f, t);
                     const double v = (double) lo * std::pow ((double) hi / (double) lo, (double) t);
                     return juce::jlimit (lo, hi, (float) v);
                 },
                 [] (float lo, float hi, float v)
                 {
                     // An empty range would divide by log (1), which is zero.
                     if (! (hi > lo))
                         return 0.0f;
                     v = juce::jlimit (lo, hi, v);
                     const double t = std::log ((double) v / (double) lo) / std::log ((double) hi / (double) lo);
                     return juce::jlimit (0.0f, 1.0f, (float) t);
                 },
                 [] (float lo, float hi, float v) { return juce::jlimit (lo, hi, v); } };
    }

    // Gives short times more of the travel and, unlike the log curve, can start at zero: from 0 to
    // 2000, position 0.5 gives 500 and 0.1 gives 20.
    juce::NormalisableRange<float> squareLawRange (float min, float max)
    {
        return { min, max,
                 [] (float lo, float hi, float t)
                 {
                     t = juce::jlimit (0.0f, 1.0f, t);
                     return juce::jlimit (lo, hi, lo + (hi - lo) * t * t);
                 },
                 [] (float lo, float hi, float v)
                 {
                     if (! (hi > lo))
                         return 0.0f;
                     v = juce::jlimit (lo, hi, v);
                     return juce::jmin (1.0f, std::sqrt ((v - lo) / (hi - lo)));
                 },
                 [] (float lo, float hi, float v) { return juce::jlimit (lo, hi, v); } };
    }

    juce::NormalisableRange<float> rangeFor (const ParamSpec& spec)
    {
        const auto m = spec.mapping();

        if (m == ParamSpec::Log || (m == ParamSpec::Time && spec.min > 0.0f))
            return logRange (spec.min, spec.max);

        if (m == ParamSpec::Time)
            return squareLawRange (spec.min, spec.max);

        // Interval 0 means no snapping, and skew 1 a straight line.
        return { spec.min, spec.max, 0.0f, 1.0f };
    }

    std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParamSpec& spec)
    {
        const juce::ParameterID id { spec.id, 1 };

        switch (spec.kind)
        {
            case ParamSpec::Bool:
                return std::make_unique<juce::AudioParameterBool> (id, spec.name, spec.def > 0.5f);

            case ParamSpec::Choice:
                return std::make_unique<juce::AudioParameterChoice> (id, spec.name, spec.choices, (int) spec.def);

            case ParamSpec::Float:
            default:
                break;
        }

        // The reading function captures its own copy of the spec, so it does not depend on the
        // config staying alive.
        auto attributes = juce::AudioParameterFloatAttributes()
                              .withLabel (spec.unit)
                              .withStringFromValueFunction ([] (float v, int) { return paramtext::fromValue (v); })
                              .withValueFromStringFunction ([spec] (const juce::String& text)
                                                            { return paramtext::toValue (text, spec); });

        return std::make_unique<juce::AudioParameterFloat> (id, spec.name, rangeFor (spec), spec.def, attributes);
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout ShellProcessor::layout (const Config& config)
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;

    // The order of the specs becomes the parameter order, which the LV2 port numbers rely on.
    for (const auto& spec : config.params)
        result.add (makeParameter (spec));

    return result;
}

} // namespace tq
