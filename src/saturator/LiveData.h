#pragma once

#include <juce_core/juce_core.h>

namespace sat
{

/** The saturator's live data for the face: the last 256 samples in and out,
    the heat and the automatic gain. The audio thread records and publishes a
    snapshot only when the lock is free; the message thread takes each
    published snapshot once. */
class LiveData
{
public:
    static constexpr int scopeSize = 256;

    /** Empties the scope. */
    void clear();

    /** Appends a piece to the scope and tries to publish (audio thread). */
    void record (const double* in, const double* out, int n, double heat, double autoGain);

    /** Adds "heat", "autoGain", "scopePos", "scopeIn" and "scopeOut" when a
        snapshot was published since the last call; nothing otherwise. */
    void report (juce::DynamicObject& out);

    /** The lock that guards the published snapshot (the audio thread only tries it). */
    juce::SpinLock& lock() { return snapLock; }

private:
    struct Snapshot
    {
        float heat = 0.0f;
        float autoGain = 0.0f;
        float pos = 0.0f;
        float in[scopeSize] {};
        float out[scopeSize] {};
    };

    float scopeIn[scopeSize] {};
    float scopeOut[scopeSize] {};
    int pos = 0;
    juce::SpinLock snapLock;
    Snapshot snapshot;
    bool fresh = false;
};

} // namespace sat
