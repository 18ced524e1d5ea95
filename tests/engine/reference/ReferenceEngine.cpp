/*
 * Saturates a stereo piece in place, one channel after the other. start() derives the plan from
 * the sample rate; each run() takes one Piece of ramped settings from controls, and each channel
 * passes low cut, the current voice, DC blocker and tilt, and high cut before the gain stage.
 * During a fade both voices process the same input and their outputs are mixed. Both channels
 * share the Piece, so controls.finish() waits until both are done.
 */
#include "ReferenceEngine.h"

#include "saturator/Params.h"
#include "saturator/PieceFilters.h"

#include <algorithm>
#include <cmath>

namespace satref
{
using namespace sat;

Engine::Engine()
    : tq::fx::Processor (fxp::slot::count, fxp::slot::mix, fxp::slot::out, fxp::slot::bypass)
{
}

void Engine::start()
{
    // The plan comes first: tune() reads each voice's pad and em from it, and controls needs its
    // latency.
    plan = Plan::forRate (fs);
    diode = &diodeAD();
    controls.start (fs, plan.latency);
    level.clear();
    for (auto& c : ch)
        for (auto& v : c.v)
            tune (v, Tape, 0, 0.0);
    live.clear();
}

void Engine::clearVoice (Voice& v, double at)
{
    v.os.clear();
    v.to8x.clear();
    v.to16x.clear();
    std::fill (v.dl, v.dl + 32, 0.0);
    v.di = 0;
    v.sh.pre = v.sh.sat = v.sh.de = 0.0;
    v.sh.core = 0.0;
    v.sh.adaa.settle (v.m == Iron ? Tape : v.m, at);
}

void Engine::tune (Voice& v, int model, int depth, double at)
{
    // The plan is asked with the clamped values, so a depth of 5 is planned and run as 2.
    v.m = std::clamp (model, 0, flavourCount - 1);
    v.depth = std::clamp (depth, 0, 2);
    const auto path = plan.voice (v.m, v.depth);
    v.pad = path.pad;
    v.sh.em = path.em;
    clearVoice (v, at);
}

void Engine::reset()
{
    for (auto& c : ch)
    {
        // The voice keeps its flavour, depth and pad; only signal memory goes.
        for (auto& v : c.v)
            clearVoice (v, controls.bias());
        c.hp[0] = c.hp[1] = c.lp[0] = c.lp[1] = 0.0;
        c.tilt = c.dcx = c.dcy = 0.0;
    }
    level.reset();
    controls.reset();
}

template <int M, int Depth>
void Engine::runVoiceAs (Voice& v, const double* x, double* y, int n, double k0, double dk, double b0, double b1,
                         curve::Point w0, curve::Point w1)
{
    Shaper::Drive d;
    d.coreA = plan.coreA;
    d.k = k0;
    auto& sh = v.sh;
    auto shape = [&sh, &d] (double u, int) { return sh.shape<M> (u, d); };
    auto padded = [&v, &shape] (double u, int)
    {
        // Writing before reading makes a pad of 0 return the current sample. The mask wraps
        // negative indices: with di 2 and pad 5, -3 & 31 reads slot 29. The pad has to stay below
        // 32.
        v.dl[v.di] = u;
        const double w = v.dl[(v.di - v.pad) & 31];
        v.di = (v.di + 1) & 31;
        if constexpr (Depth == 0)
            return shape (w, 0);
        else if constexpr (Depth == 1)
            return v.to8x.step (w, shape);
        else
            return v.to8x.step (w, [&v, &shape] (double q, int) { return v.to16x.step (q, shape); });
    };

    for (int i = 0; i < n; ++i)
    {
        // Counting from i + 1 lands the last sample on the target: with n = 4, t runs 0.25, 0.5,
        // 0.75, 1.
        const double t = (i + 1) / (double) n;
        d.k += dk;
        d.b = b0 + (b1 - b0) * t;
        d.rb = w0.rb + (w1.rb - w0.rb) * t;
        d.sb = w0.sb + (w1.sb - w0.sb) * t;
        y[i] = v.os.step (x[i], padded);
    }
}

void Engine::runVoice (Voice& v, const double* x, double* y, int n, double k0, double dk, double b0, double b1,
                       curve::Point w0, curve::Point w1)
{
// Turns the run-time depth into a template argument, so the sample loop holds no depth test.
#define TQ_SAT_DEPTHS(M)                                                               \
    case M:                                                                           \
        if (v.depth == 0) runVoiceAs<M, 0> (v, x, y, n, k0, dk, b0, b1, w0, w1);      \
        else if (v.depth == 1) runVoiceAs<M, 1> (v, x, y, n, k0, dk, b0, b1, w0, w1); \
        else runVoiceAs<M, 2> (v, x, y, n, k0, dk, b0, b1, w0, w1);                   \
        break;

    switch (v.m)
    {
        TQ_SAT_DEPTHS (Tape)
        TQ_SAT_DEPTHS (Tube)
        case Iron: runVoiceAs<Iron, 0> (v, x, y, n, k0, dk, b0, b1, w0, w1); break;
        TQ_SAT_DEPTHS (Diode)
        TQ_SAT_DEPTHS (Fold)
        default: break;
    }
#undef TQ_SAT_DEPTHS
}

void Engine::run (double* left, double* right, int n)
{
    const Piece piece = controls.next (p, n, [this] (int voice, int m, int d, double at) { for (auto& chan : ch) tune (chan.v[voice], m, d, at); });
    const int cur = controls.current();

    double wetSum = 0.0;
    double* io[2] = { left, right };
    for (int c = 0; c < 2; ++c)
    {
        Channel& chan = ch[c];
        double* x = io[c];
        filters::lowCut (x, chan.hp, n, piece);

        // n may not exceed maxPiece, the size of these stack buffers.
        double ya[tq::fx::Processor::maxPiece];
        runVoice (chan.v[cur], x, ya, n, piece.k0, piece.dk, piece.b0, piece.b1, piece.pa0, piece.pa1);
        if (piece.fading)
        {
            double yb[tq::fx::Processor::maxPiece];
            // x still holds the low-cut input here, as the first voice wrote to ya.
            runVoice (chan.v[1 - cur], x, yb, n, piece.k0, piece.dk, piece.b0, piece.b1, piece.pb0, piece.pb1);
            filters::crossFade (ya, yb, n, piece.w0, piece.w1);
        }

        filters::dcAndTilt (ya, x, n, plan.dcR, chan.dcx, chan.dcy, chan.tilt, piece);

        filters::highCut (x, chan.lp, n, piece);

        for (int i = 0; i < n; ++i)
            wetSum += x[i] * x[i];

        filters::settle (chan, piece);
    }

    controls.finish (piece);

    // apply() goes before record(), which is handed the heat and gain as they stand afterwards.
    level.apply (dryL, dryR, wetSum, left, right, n, fs, piece.autoGain);
    live.record (dryL, left, n, level.heat(), level.gain());
}

void Engine::extra (juce::DynamicObject& out)
{
    live.report (out);
}

} // namespace satref
