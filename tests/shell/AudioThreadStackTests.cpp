// How much stack the audio thread needs: hosts may run a plugin on a thread
// with a small stack, so nothing large may live there.
#include "../common/StackDepth.h"
#include "shell/ShellProcessor.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace
{
    using tq::test::stackUsedBy;

    // A job with a large array of its own, for the measure to see.
    __attribute__ ((noinline)) float deepJob (int n)
    {
        volatile float big[16384];
        for (int i = 0; i < 16384; ++i)
            big[i] = (float) (i * n);
        return big[n];
    }
} // namespace

TEST (AudioThreadStack, TheMeasureSeesALargeLocalArray)
{
    const auto used = stackUsedBy ([] { deepJob (3); });
    // Give or take what the thread library itself writes below an empty job
    // (a sanitizer's runtime writes a few kilobytes more there).
    EXPECT_GE (used, 16384 * sizeof (float) - 4096);
    EXPECT_LT (used, 16384 * sizeof (float) + 8192);
}

TEST (AudioThreadStack, TheProductProcessesEveryRateAndBlockInASmallStack)
{
    juce::ScopedJuceInitialiser_GUI juce;

    // At 44.1 and 48 kHz the saturator runs sixteen times oversampled: its
    // deepest path. The largest block a host is known to use comes last.
    struct Case { double rate; int block; };
    const Case cases[] = { { 44100.0, 4096 }, { 48000.0, 1 }, { 48000.0, 333 },
                           { 96000.0, 1024 }, { 192000.0, 4096 } };

    for (const auto& c : cases)
    {
        tq::ShellProcessor processor;
        processor.setPlayConfigDetails (2, 2, c.rate, c.block);
        processor.prepareToPlay (c.rate, c.block);

        if (auto* drive = processor.parameters.getParameter ("drive"))
            drive->setValueNotifyingHost (1.0f);

        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;

        const auto used = stackUsedBy ([&]
        {
            for (int round = 0; round < 8; ++round)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < c.block; ++i)
                        buffer.setSample (ch, i, 0.9f * (float) std::sin (0.05 * (i + round * c.block)));
                processor.processBlock (buffer, midi);
            }
        });

        EXPECT_LT (used, 24u * 1024u) << c.rate << " Hz, blocks of " << c.block;
        EXPECT_TRUE (std::isfinite (buffer.getSample (0, c.block - 1)));
    }
}
