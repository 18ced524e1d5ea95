#pragma once

#include "fx/Oversampler.h"
#include "fx/Processor.h"
#include "saturator/AutoGain.h"
#include "saturator/Controls.h"
#include "saturator/Curves.h"
#include "saturator/LiveData.h"
#include "saturator/Plan.h"
#include "saturator/StereoCurves.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace sat
{

/** The saturator: low cut, the flavour's curve at four to sixteen times the
    sample rate, DC blocker, tone tilt, high cut and automatic gain. Two voices
    per channel cross-fade changes of flavour or oversampling depth; the delay
    is constant for a sample rate. Parameters: fxp::list() order.

    Both channels run in one pass, as the two lanes of tq::fx::V2. */
class Engine : public tq::fx::Processor
{
public:
    using V2 = tq::fx::V2;

    /** One flavour at work, on both channels. */
    struct Voice
    {
        tq::fx::BasicOversampler<V2> os;
        tq::fx::BasicDoublingStage<V2> to8x;   // four to eight times the rate
        tq::fx::BasicDoublingStage<V2> to16x;  // eight to sixteen times, after to8x
        stereo::Shaper sh;  // ADAA memory, emphasis pair, Iron's low band
        // pads the path to the engine's delay, at four times the rate: the
        // last `pad` samples in, oldest first
        V2 dl[Plan::maxPad] {};
        int m = Tape;
        int depth = 0;
        int pad = 0;
    };

    /** Filter and smoothing memories, both channels. */
    struct Channels
    {
        Voice v[2];
        V2 hp[2] {};
        V2 lp[2] {};
        V2 tilt {};
        V2 dcx {};
        V2 dcy {};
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
    static void delayBy (Voice& v, V2* a, int n);
    void runVoice (Voice& v, const V2* x, V2* y, int n, double k0, double dk, double b0, double b1,
                   curve::Point w0, curve::Point w1);
    template <int M, int Depth>
    void runVoiceAs (Voice& v, const V2* x, V2* y, int n);
    template <int M>
    void shapeBlock (Voice& v, V2* buf, int len, int shift);

    // Per base-rate sample of the piece: what the curve reads.
    struct DriveAt
    {
        double k[maxPiece], b[maxPiece], rb[maxPiece], sb[maxPiece], inv[maxPiece];
    } drv;
    V2 fBuf[16 * maxPiece + 1];
    V2 argBuf[16 * maxPiece + 1];
    V2 rawBuf[16 * maxPiece + 7];
    // One piece at the base rate: its input, and the two voices' outputs.
    V2 pieceIn[maxPiece];
    V2 pieceOut[maxPiece];
    V2 pieceFading[maxPiece];
    // The oversamplers' scratch (sized in start): kept off the audio thread's stack.
    std::vector<V2> osWork;

    Channels ch;
    const tq::fx::Antiderivative* diode = nullptr;
    Plan plan;
    Controls controls;
    AutoGain level;
    LiveData live;
};

} // namespace sat
