#pragma once

#include "fx/Oversampler.h"
#include "fx/Processor.h"
#include "saturator/AutoGain.h"
#include "saturator/Controls.h"
#include "saturator/Curves.h"
#include "saturator/LiveData.h"
#include "saturator/Plan.h"

#include <juce_core/juce_core.h>

namespace satref
{
using namespace sat;

/** The saturator written plainly, channel by channel (the fast engine must match it): low cut, the flavour's curve at four to sixteen times the
    sample rate, DC blocker, tone tilt, high cut and automatic gain. Two voices
    per channel cross-fade changes of flavour or oversampling depth; the delay
    is constant for a sample rate. Parameters: fxp::list() order. */
class Engine : public tq::fx::Processor
{
public:
    /** One flavour at work on one channel. */
    struct Voice
    {
        tq::fx::Oversampler os;
        tq::fx::OversamplerMore to8x;
        tq::fx::OversamplerMore to16x;
        Shaper sh;          // ADAA memory, emphasis pair, Iron's low band
        double dl[32] {};   // pads the path to the engine's delay, at four times the rate
        int di = 0;
        int m = Tape;
        int depth = 0;
        int pad = 0;
    };

    struct Channel
    {
        Voice v[2];
        double hp[2] {};
        double lp[2] {};
        double tilt = 0.0;
        double dcx = 0.0;
        double dcy = 0.0;
    };

    Engine();

    void start() override;
    void reset() override;
    int latencyFor() override { return plan.latency; }
    void run (double* left, double* right, int n) override;
    void extra (juce::DynamicObject& out) override;

    // Read-only views for tools and tests.
    int delay() const { return plan.latency; }
    int flavourNow() const { return controls.flavourNow(); }
    int depthNow() const { return controls.depthNow(); }
    bool isFading() const { return controls.isFading(); }
    double autoGainNow() const { return level.gain(); }
    double heatNow() const { return level.heat(); }
    /** The lock that guards the published snapshot (the audio thread only tries it). */
    juce::SpinLock& snapshotLock() { return live.lock(); }

private:
    /** Makes a voice ready for a flavour at a depth, empty and at rest on b. */
    void tune (Voice& v, int model, int depth, double b);
    void clearVoice (Voice& v, double b);
    void runVoice (Voice& v, const double* x, double* y, int n, double k0, double dk, double b0, double b1,
                   curve::Point w0, curve::Point w1);
    template <int M, int Depth>
    void runVoiceAs (Voice& v, const double* x, double* y, int n, double k0, double dk, double b0, double b1,
                     curve::Point w0, curve::Point w1);

    Channel ch[2];
    const tq::fx::Antiderivative* diode = nullptr;
    Plan plan;
    Controls controls;
    AutoGain level;
    LiveData live;
};

} // namespace satref
