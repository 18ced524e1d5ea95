// The audio path once prepared: no allocation, and the snapshot lock is only tried.
// This executable replaces the global allocation functions with counting ones.
#include "../common/AllocationCounter.h"
#include "EngineTestKit.h"
#include "saturator/Plugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <utility>

namespace
{
// Keeps the compiler from leaving out an allocation whose result goes unused.
template <typename T>
T* kept (T* p)
{
    asm volatile ("" : : "g"(p) : "memory");
    return p;
}

TEST (Realtime, ProcessAllocatesNothingOncePrepared)
{
    // The product's engine as the shell drives it, and the full engine through
    // every flavour, depth, cut, glide and cross-fade.
    auto dozi = tq::makeDoziEngine();
    sat::Engine full;
    dozi->prepare (48000.0, 1024, 2);
    full.prepare (44100.0, 1024, 2);

    std::vector<float> l (1024), r (1024);
    const int blocks[] = { 1, 7, 64, 127, 128, 129, 300, 512, 1024, 3 };
    tq::HostInfo host;
    host.playing = host.hasPosition = true;

    tq::test::AllocationCount allocations (tq::test::AllocationCount::Threads::all);
    long step = 0;
    for (int round = 0; round < 40; ++round)
    {
        const int n = blocks[round % 10];
        for (int i = 0; i < n; ++i, ++step)
            l[(size_t) i] = r[(size_t) i] = 0.7f * (float) std::sin (0.031 * (double) step);
        float* ch[2] = { l.data(), r.data() };
        juce::AudioBuffer<float> buf (ch, 2, n);

        const float d[5] = { (float) (round % 37), (float) (round * 5 - 100), 60.0f, -3.0f, (float) (round % 7 == 0) };
        dozi->process (buf, d, host);

        tq::test::Settings s;
        s.model = (float) (round / 8);
        s.drive = (float) ((round * 7) % 37);
        s.bias = (float) (round % 2 ? 50 : -50);
        s.lowcut = round % 3 ? 20.0f : 120.0f;
        s.highcut = round % 5 ? 20000.0f : 4000.0f;
        s.autoGain = 1.0f;
        const auto p = s.array();
        full.process (buf, p.data(), host);
    }
    EXPECT_EQ (allocations.count(), 0);
}

// The count above proves something only if every way of allocating is seen.
TEST (Realtime, TheCounterSeesEveryFormOfNew)
{
    struct alignas (64) Wide { float lanes[16]; };
    using Make = void (*)();
    const std::pair<const char*, Make> forms[] = {
        { "plain", [] { delete kept (new int (1)); } },
        { "array", [] { delete[] kept (new int[3]); } },
        { "nothrow", [] { delete kept (new (std::nothrow) int (2)); } },
        { "over-aligned", [] { delete kept (new Wide()); } },
        { "over-aligned array", [] { delete[] kept (new Wide[2]); } },
        { "standard container", [] { std::vector<double> v (9); kept (v.data()); } },
    };
    for (const auto& [name, make] : forms)
    {
        tq::test::AllocationCount allocations (tq::test::AllocationCount::Threads::all);
        make();
        EXPECT_EQ (allocations.count(), 1) << name;
    }
}

TEST (Realtime, TheAudioThreadOnlyTriesTheSnapshotLock)
{
    sat::Engine e;
    e.prepare (48000.0, 512, 2);
    tq::test::Settings s;
    const auto p = s.array();
    auto block = [&]
    {
        std::vector<float> l = tq::test::sine (2048, 300.0, 48000.0, 0.5), r = l;
        tq::test::runBlocks (e, l, r, p.data(), 512);
    };

    {
        // The message thread holds the lock: the audio thread must finish anyway,
        // publishing nothing while it is held.
        const juce::SpinLock::ScopedLockType hold (e.snapshotLock());
        auto done = std::async (std::launch::async, block);
        ASSERT_EQ (done.wait_for (std::chrono::seconds (20)), std::future_status::ready);
    }
    juce::DynamicObject held;
    e.report (held);
    EXPECT_TRUE ((bool) held.getProperty ("live"));
    EXPECT_FALSE (held.hasProperty ("scopeIn"));

    block();
    juce::DynamicObject freed;
    e.report (freed);
    EXPECT_TRUE (freed.hasProperty ("scopeIn"));
}

} // namespace
