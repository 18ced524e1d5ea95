#pragma once

#include "base/Engine.h"

#include <functional>
#include <memory>
#include <vector>

namespace tq
{

/** How a short parameter array (the Dozi's) becomes a full engine's array. */
struct ParamLinkTable
{
    struct Link
    {
        int index = 0;                                   // position in the Dozi array
        std::function<void (float value, float* full)> assign;
    };

    std::vector<float> base;  // the full array before any Dozi value is applied
    std::vector<Link> links;

    /** Appends a link; chainable. */
    ParamLinkTable& link (int index, std::function<void (float, float*)> assign);
    /** Appends a link that copies the Dozi value unchanged into full[fullIndex]. */
    ParamLinkTable& link (int index, int fullIndex);

    /** base, then every link in order, into target (base.size() floats). */
    void expand (const float* lite, float* target) const;
};

/** A tq::Engine that runs a full engine on the array expanded from its own. */
class LiteEngine : public Engine
{
public:
    LiteEngine (ParamLinkTable table, std::unique_ptr<Engine> fullEngine);

    void prepare (double sampleRate, int maxBlock, int channels) override;
    void process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host) override;
    double tailSeconds (const float* params) const override;
    int latencySamples() const override;
    int latencyHint (const float* params) override;
    void idle (const float* params) override;
    void report (juce::DynamicObject& out) override;
    void setSidechain (const float* left, const float* right) override;
    void message (const juce::var& msg) override;
    juce::String saveState() override;
    void restoreState (const juce::String& text) override;

    /** The engine that does the work. */
    Engine& fullEngine() { return *full; }

private:
    ParamLinkTable linkTable;
    std::unique_ptr<Engine> full;
    std::vector<float> work;
    std::vector<float> idleWork;
};

} // namespace tq
