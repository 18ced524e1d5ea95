#pragma once

#include "saturator/Curves.h"

namespace sat
{

/** What the engine's set-up works out from the sample rate and a voice's
    flavour and depth: the same for the engine and for the plain reference
    engine it is proved against, which keep only their own arithmetic. */
struct Plan
{
    /** The most a voice's path is padded, in samples at four times the rate. */
    static constexpr int maxPad = 31;

    double fs = 48000.0;
    int less = 0;           // doublings the sample rate already provides
    int extraDelay = 5;     // base-rate samples every path is padded to, beyond the oversampler's 80
    int latency = 85;
    double dcR = 0.0;       // the 5 Hz DC blocker's pole
    double coreA = 0.0;     // Iron's 140 Hz low band, at four times the rate

    static Plan forRate (double fs);

    /** A voice's path: its padding to the engine's delay and its emphasis. */
    struct Voice
    {
        int pad = 0;
        Emphasis em;
    };
    Voice voice (int model, int depth) const;
};

} // namespace sat
