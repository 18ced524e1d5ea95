/*
 * Runs a full engine behind a shorter parameter array. Calls that carry parameters expand them
 * through the link table first; the others are forwarded unchanged.
 */
#include "saturator/LiteEngine.h"

#include <algorithm>

namespace tq
{

ParamLinkTable& ParamLinkTable::link (int index, std::function<void (float, float*)> assign)
{
    links.push_back ({ index, std::move (assign) });
    return *this;
}

ParamLinkTable& ParamLinkTable::link (int index, int fullIndex)
{
    return link (index, [fullIndex] (float v, float* full) { full[fullIndex] = v; });
}

void ParamLinkTable::expand (const float* lite, float* target) const
{
    // Base goes in first, so slots without a link keep their base value and a null array yields
    // base alone. Links then run in the order added, and a later one wins where two write the same
    // slot.
    std::copy (base.begin(), base.end(), target);
    if (lite == nullptr)
        return;
    for (const auto& l : links)
        if (l.assign)
            l.assign (lite[l.index], target);
}

// The buffers take their size from linkTable, not from the moved-from argument; this relies on
// linkTable being declared before them.
LiteEngine::LiteEngine (ParamLinkTable table, std::unique_ptr<Engine> fullEngine)
    : linkTable (std::move (table)),
      full (std::move (fullEngine)),
      work (linkTable.base.size(), 0.0f),
      idleWork (linkTable.base.size(), 0.0f)
{
}

void LiteEngine::prepare (double sampleRate, int maxBlock, int channels)
{
    full->prepare (sampleRate, maxBlock, channels);
}

void LiteEngine::process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host)
{
    // The buffer was sized at construction, so expanding allocates nothing here. idle() has its
    // own buffer and leaves this one untouched.
    linkTable.expand (params, work.data());
    full->process (buffer, work.data(), host);
}

double LiteEngine::tailSeconds (const float* params) const
{
    std::vector<float> a (linkTable.base.size());
    linkTable.expand (params, a.data());
    return full->tailSeconds (a.data());
}

int LiteEngine::latencySamples() const
{
    return full->latencySamples();
}

int LiteEngine::latencyHint (const float* params)
{
    std::vector<float> a (linkTable.base.size());
    linkTable.expand (params, a.data());
    return full->latencyHint (a.data());
}

void LiteEngine::idle (const float* params)
{
    linkTable.expand (params, idleWork.data());
    full->idle (idleWork.data());
}

void LiteEngine::report (juce::DynamicObject& out)
{
    full->report (out);
}

void LiteEngine::setSidechain (const float* left, const float* right)
{
    full->setSidechain (left, right);
}

void LiteEngine::message (const juce::var& msg)
{
    full->message (msg);
}

juce::String LiteEngine::saveState()
{
    return full->saveState();
}

void LiteEngine::restoreState (const juce::String& text)
{
    full->restoreState (text);
}

} // namespace tq
