#pragma once

#include "saturator/Curves.h"
#include "saturator/Params.h"

namespace sat
{

/** Second-order filter coefficients (a0 = 1). */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    /** Butterworth high and low pass; the corner is kept within 5 Hz .. 0.45 fs. */
    static Biquad highPass (double hz, double sampleRate);
    static Biquad lowPass (double hz, double sampleRate);
};

/** What the saturator runs one piece with. Names ending in 0 hold at the
    piece's start, in 1 at its end; the signal path ramps between them. */
struct Piece
{
    bool autoGain = true;
    double k0 = 1.0, dk = 0.0;      // drive gain, stepped by dk per sample
    double b0 = 0.0, b1 = 0.0;      // bias
    curve::Point pa0, pa1;          // working point of the current voice's curve
    curve::Point pb0, pb1;          // ... and of the other voice's, while fading
    bool fading = false;
    double w0 = 0.0, w1 = 0.0;      // weight of the other voice
    double gl0 = 1.0, gl1 = 1.0;    // tilt: gain below and above 1 kHz
    double gh0 = 1.0, gh1 = 1.0;
    double tc = 0.0;                // tilt split, one-pole coefficient
    bool hpOn = false, hpMoving = false, hpFull = false;
    Biquad hpStart, hpEnd;
    double hw0 = 0.0, hw1 = 0.0;    // low cut switched in or out over 20 ms
    bool lpOn = false, lpMoving = false, lpFull = false;
    Biquad lpStart, lpEnd;
    double lw0 = 0.0, lw1 = 0.0;
};

/** The saturator's settings from piece to piece: 20 ms glides of drive,
    bias and tone, octave glides of the cuts, the cuts switched in and out,
    and the cross-fade between two voices when the flavour or the
    oversampling depth changes (after the engine's delay plus 16 samples,
    then 10 ms). The engine owns the voices; tune() makes one ready. */
class Controls
{
public:
    /** Rest values at a sample rate, for an engine of that delay; both voices hold Tape at depth 0. */
    void start (double sampleRate, int latency);

    /** The next piece starts from its own settings again, with no cross-fade. */
    void reset();

    /** Reads the settings (fxp::list order) for a piece of n samples.
        tune (voice, flavour, depth, bias) is called when a voice must be made
        ready: the current one on the first piece, the other when a change
        begins a cross-fade. */
    template <typename Tune>
    Piece next (const float* p, int n, Tune&& tune);

    /** After the piece: a finished cross-fade makes the other voice current. */
    void finish (const Piece& piece);

    int current() const { return cur; }
    int flavourNow() const { return model[cur]; }
    int depthNow() const { return depth[cur]; }
    bool isFading() const { return fading; }
    double bias() const { return b; }

private:
    void prime (const float* p);
    Piece glide (const float* p, int n);

    double fs = 44100.0;
    double tiltSplit = 0.0;  // fixed for a sample rate
    int latency = 0;
    int model[2] { Tape, Tape };
    int depth[2] {};
    int cur = 0;
    int fadeWait = 0;
    bool fading = false;
    bool primed = false;
    double k = 1.0;
    double b = 0.0;
    double tone = 0.0;
    double lcf = 20.0;
    double hcf = 20000.0;
    double hpw = 0.0;
    double lpw = 0.0;
    double pos = 0.0;
};

template <typename Tune>
Piece Controls::next (const float* p, int n, Tune&& tune)
{
    const int flavour = std::clamp ((int) std::lround ((double) p[fxp::slot::model]), 0, flavourCount - 1);
    const int need = depthFor (flavour, p[fxp::slot::drive], fs);

    if (! primed)
    {
        prime (p);
        model[cur] = flavour;
        depth[cur] = need;
        tune (cur, flavour, need, b);
    }

    if (! fading && (flavour != model[cur] || need != depth[cur]))
    {
        fading = true;
        fadeWait = latency + 16;
        pos = 0.0;
        model[1 - cur] = flavour;
        depth[1 - cur] = need;
        tune (1 - cur, flavour, need, b);
    }

    return glide (p, n);
}

} // namespace sat
