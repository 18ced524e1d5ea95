// The cost, on the editor's message thread, of turning the state the face gets
// thirty times a second into text: JUCE's general JSON writer against the
// event writer the web view uses, on a state like the editor's (parameters,
// the engine's report with both scopes, levels, transport).
#include "saturator/LiveData.h"
#include "webview/EventJson.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

namespace
{

juce::var state()
{
    sat::LiveData live;
    double in[256], out[256];
    for (int i = 0; i < 256; ++i)
    {
        in[i] = 0.25 * std::sin (0.0571 * i);
        out[i] = std::tanh (1.4 * in[i]) / 1.3;
    }
    live.record (in, out, 256, 1.2242428, 1.1513338);

    auto x = std::make_unique<juce::DynamicObject>();
    x->setProperty ("type", "meter");
    x->setProperty ("inPk", (double) 0.25118864f);
    x->setProperty ("outPk", (double) 0.24057166f);
    x->setProperty ("latency", 85);
    x->setProperty ("load", (double) 0.006682181f);
    live.report (*x);

    auto p = std::make_unique<juce::DynamicObject>();
    for (const char* id : { "drive", "tone", "mix", "out" })
        p->setProperty (id, 10.0);
    p->setProperty ("bypass", false);

    auto s = std::make_unique<juce::DynamicObject>();
    s->setProperty ("p", juce::var (p.release()));
    s->setProperty ("x", juce::var (x.release()));
    s->setProperty ("rms", (double) 0.1776f);
    s->setProperty ("clip", false);
    s->setProperty ("bpm", 120.0);
    s->setProperty ("playing", false);
    s->setProperty ("ppq", 0.0);
    s->setProperty ("hasPos", false);
    return juce::var (s.release());
}

void juceWriter (benchmark::State& st)
{
    const auto s = state();
    size_t bytes = 0;
    for (auto _ : st)
    {
        const auto text = juce::JSON::toString (s, true).toStdString();
        bytes = text.size();
        benchmark::DoNotOptimize (text.data());
    }
    st.counters["bytes"] = (double) bytes;
}

void eventWriter (benchmark::State& st)
{
    const auto s = state();
    size_t bytes = 0;
    for (auto _ : st)
    {
        const auto text = tq::web::eventJson (s);
        bytes = text.size();
        benchmark::DoNotOptimize (text.data());
    }
    st.counters["bytes"] = (double) bytes;
}

} // namespace

BENCHMARK (juceWriter)->Unit (benchmark::kMicrosecond);
BENCHMARK (eventWriter)->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
