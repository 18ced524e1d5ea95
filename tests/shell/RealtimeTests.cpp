// This executable replaces the global allocation functions with counting ones.
#include "../common/AllocationCounter.h"
#include "TestEngine.h"
#include "shell/ShellProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // Answers with the same playing position on every call: 133 BPM, quarter note 17.25, 3/4 time.
    // Every field set here is therefore present when the processor asks for it.
    class FakePlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (133.0);
            info.setPpqPosition (17.25);
            info.setIsPlaying (true);
            info.setTimeSignature (TimeSignature { 3, 4 });
            return info;
        }
    };

    // Runs blocks of varying sizes (never above the prepared size) through the
    // processor, toggling bypass between runs, and returns how many allocations
    // the blocks made.
    long allocationsWhileProcessing (tq::ShellProcessor& processor, int preparedSize)
    {
        FakePlayHead head;
        processor.setPlayHead (&head);
        // Preparing comes before any counter exists, so whatever it allocates is not part of the
        // total.
        processor.prepareToPlay (48000.0, preparedSize);

        juce::AudioBuffer<float> buffer (2, preparedSize);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        juce::Random random (7);
        // For a prepared size of 512 the blocks are 512, 1, 17, 256, 128, 129, 511 and 3 samples
        // long.
        const int sizes[] = { preparedSize, 1, 17, preparedSize / 2, 128, 129, preparedSize - 1, 3 };
        long total = 0;

        for (int round = 0; round < 4; ++round)
        {
            // Rounds 1 and 3 run bypassed, 0 and 2 not. A processor without a bypass parameter
            // just repeats the blocks.
            if (auto* bypass = processor.getBypassParameter())
                bypass->setValueNotifyingHost ((round % 2) == 1 ? 1.0f : 0.0f);

            for (int size : sizes)
            {
                buffer.setSize (2, size, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < size; ++i)
                        buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
                // A NaN opens the first channel of each block in this round, which is not
                // bypassed.
                if (round == 2)
                    buffer.setSample (0, 0, std::nanf (""));

                // Made afresh for each block, after the buffer is resized and filled, so that the
                // test's own work stays out of the count.
                tq::test::AllocationCount allocations (tq::test::AllocationCount::Threads::all);
                processor.processBlock (buffer, midi);
                total += allocations.count();
            }
        }

        // The play head lives on this stack frame and the processor holds only a pointer to it, so
        // it must be detached before returning.
        processor.setPlayHead (nullptr);
        return total;
    }
} // namespace

TEST (Realtime, ShellProcessBlockAllocatesNothingAfterPrepare)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto probe = std::make_shared<tq::test::DelayGainEngine::Probe>();
    probe->latency = 85;
    tq::ShellProcessor processor (tq::test::testConfig (probe));

    EXPECT_EQ (allocationsWhileProcessing (processor, 512), 0);
    // Without this, a zero above could also mean that the engine never ran.
    EXPECT_GT (probe->processCalls.load(), 0);
}

TEST (Realtime, ProductProcessBlockAllocatesNothingAfterPrepare)
{
    juce::ScopedJuceInitialiser_GUI juce;
    tq::ShellProcessor processor;

    EXPECT_EQ (allocationsWhileProcessing (processor, 512), 0);
    EXPECT_EQ (allocationsWhileProcessing (processor, 64), 0);
}

TEST (Realtime, CounterSeesAllocations)
{
    // Guards against the counter silently not counting.
    tq::test::AllocationCount allocations (tq::test::AllocationCount::Threads::all);
    // One allocation for the vector object and one for its 100 ints.
    auto* p = new std::vector<int> (100);
    delete p;
    EXPECT_GE (allocations.count(), 2);
}
