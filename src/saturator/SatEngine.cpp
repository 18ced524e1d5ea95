/*
 * Saturates stereo audio one piece at a time, with left and right as the two lanes of a V2. Each
 * piece is low-cut, then goes through the current voice (oversample, pad, shape, return to the
 * base rate) and, during a fade, through the other voice too; the blend is then filtered and
 * levelled. Both voices share the drive ramps, shaping buffers and oversampler work, so they must
 * run one after the other. start() must come before run(), since it sizes that work and computes
 * the plan.
 */
#include "saturator/SatEngine.h"

#include "saturator/Params.h"
#include "saturator/PieceFilters.h"

#include <algorithm>
#include <cmath>

namespace sat
{

namespace
{
    using Os = tq::fx::BasicOversampler<tq::fx::V2>;
    using Doubling = tq::fx::BasicDoublingStage<tq::fx::V2>;

    // The oversamplers' work, shared by both voices, which run one after
    // another: each level's down side (its line lives from the up side of a
    // piece to its down side), then scratch for the up sides.
    constexpr int to8xDownAt = Os::downWorkSize;
    constexpr int to16xDownAt = to8xDownAt + Doubling::downWorkSize;
    constexpr int scratchAt = to16xDownAt + Doubling::downWorkSize;
    // One scratch area serves every up stage, since none needs it after its upBlock call returns;
    // it is sized for the larger of the two kinds.
    constexpr int osWorkSize = scratchAt + std::max (Os::upWorkSize, Doubling::upWorkSize);
} // namespace

Engine::Engine()
    : tq::fx::Processor (fxp::slot::count, fxp::slot::mix, fxp::slot::out, fxp::slot::bypass)
{
}

void Engine::start()
{
    osWork.assign ((size_t) osWorkSize, V2 {});
    // The plan comes first: controls.start takes its latency, and tune reads each voice's padding
    // and emphasis from it.
    plan = Plan::forRate (fs);
    diode = &diodeAD();
    controls.start (fs, plan.latency);
    level.clear();
    for (auto& v : ch.v)
        tune (v, Tape, 0, 0.0);
    live.clear();
}

void Engine::clearVoice (Voice& v, double at)
{
    v.os.clear();
    v.to8x.clear();
    v.to16x.clear();
    std::fill (v.dl, v.dl + Plan::maxPad, V2 {});
    v.sh.pre = v.sh.sat = v.sh.de = V2 {};
    v.sh.core = V2 {};
    // Iron's path never touches the ADAA memory, so Tape's curve stands in for it here. The others
    // start as if the argument had long rested at the bias, so the first quotient does not see a
    // jump from zero.
    v.sh.adaa.settle (v.m == Iron ? Tape : v.m, at);
}

void Engine::tune (Voice& v, int model, int depth, double at)
{
    v.m = std::clamp (model, 0, flavourCount - 1);
    v.depth = std::clamp (depth, 0, 2);
    const auto path = plan.voice (v.m, v.depth);
    v.pad = path.pad;
    v.sh.em = path.em;
    // Must follow the assignment of v.m, which decides the curve the ADAA memory settles on.
    clearVoice (v, at);
}

// Empties both voices but keeps their flavour, depth and padding. The bias is read before
// controls.reset() runs.
void Engine::reset()
{
    for (auto& v : ch.v)
        clearVoice (v, controls.bias());
    ch.hp[0] = ch.hp[1] = ch.lp[0] = ch.lp[1] = V2 {};
    ch.tilt = ch.dcx = ch.dcy = V2 {};
    level.reset();
    controls.reset();
}

// Shapes len oversampled values in place. The drive arrays hold one entry per base-rate sample,
// found by q >> shift: with shift 2, values 4 to 7 all read entry 1.
template <int M>
void Engine::shapeBlock (Voice& v, V2* buf, int len, int shift)
{
    auto& sh = v.sh;
    if constexpr (M == Iron)
    {
        V2 core = sh.core;
        for (int q = 0; q < len; ++q)
        {
            core += plan.coreA * (buf[q] - core);
            fBuf[q] = core;
        }
        sh.core = core;
        // Only the low band is curved; the remainder, buf minus the band, is added back unshaped.
        // The recursive filter has its own loop above, which leaves this one free of any
        // dependence between samples.
        for (int q = 0; q < len; ++q)
        {
            const int i = q >> shift;
            const double ki = drv.k[i];
            buf[q] = (buf[q] - fBuf[q]) + (stereo::f<Iron> (ki * 1.6 * fBuf[q] + drv.b[i]) - drv.rb[i]) / (ki * 1.6 * drv.sb[i]);
        }
    }
    else
    {
        // Arguments (through Tape's pre-emphasis), then every F at once, then the
        // quotients, then the correction and scaling, then Tape's de-emphasis.
        auto& ad = sh.adaa;
        // The offsets leave room for history in front of the new values: one previous argument and
        // F for the quotient, seven raw readings for the correction.
        V2* args = argBuf + 1;
        V2* Fs = fBuf + 1;
        V2* raw = rawBuf + 7;
        argBuf[0] = ad.x1;
        fBuf[0] = ad.F1;
        // zi is the next slot to write, so raw[-1] is the newest reading. With zi = 3 it comes
        // from z[2], and raw[-7] from z[4].
        for (int j = 1; j <= 7; ++j)
            raw[-j] = ad.z[(ad.zi - j) & 7];
        if constexpr (M == Tape)
        {
            stereo::tapeArguments (buf, args, len, shift, drv.k, drv.b, sh.pre, sh.em);
            stereo::fBlock<Tape> (args, Fs, len);
            // The buffers are passed as flat doubles, two per V2, hence 2 * len.
            stereo::quotients<Tape> ((const double*) argBuf, (const double*) fBuf, (double*) raw, 2 * len);
        }
        else
        {
            for (int q = 0; q < len; ++q)
                args[q] = drv.k[q >> shift] * buf[q] + drv.b[q >> shift];
            stereo::fBlock<M> (args, Fs, len);
            // Fold's curve (for arguments too close for the quotient) has no four-lane form
            if constexpr (M == Fold)
                stereo::adaaQuotients<V2, M> ((const double*) argBuf, (const double*) fBuf, (double*) raw, 2 * len, 2);
            else
                stereo::quotients<M> ((const double*) argBuf, (const double*) fBuf, (double*) raw, 2 * len);
        }
        stereo::correctBlock (raw, buf, len, drv.rb, drv.inv, shift);
        ad.x1 = args[len - 1];
        ad.F1 = Fs[len - 1];
        ad.zi = (ad.zi + len) & 7;
        // A short block still refills all eight slots, because raw reaches back into the history
        // copied earlier. With len = 4, j = 7 reads raw[-4].
        for (int j = 0; j < 8; ++j)
            ad.z[(ad.zi - 1 - j) & 7] = raw[len - 1 - j];
        if constexpr (M == Tape)
            stereo::tapeDeEmphasis (buf, len, sh.sat, sh.de, sh.em);
    }
}

template <int M, int Depth>
void Engine::runVoiceAs (Voice& v, const V2* x, V2* y, int n)
{
    // Each level's down side keeps its line in work of its own, and whatever
    // feeds it is made right there: the curve's results, and each deeper
    // level's output, so nothing is copied into a line.
    V2* const osDown = osWork.data();
    V2* const to8xDown = osDown + to8xDownAt;
    V2* const to16xDown = osDown + to16xDownAt;
    V2* const scratch = osDown + scratchAt;
    const int n4 = 4 * n;
    V2* const a = Os::downLine (osDown);
    v.os.upBlock (x, n, a, scratch);
    // Padding is applied at four times the rate at every depth, before any further doubling, so
    // pad has the same unit for every voice.
    delayBy (v, a, n4);
    if constexpr (Depth == 0)
    {
        shapeBlock<M> (v, a, n4, 2);
    }
    else if constexpr (Depth == 1)
    {
        V2* const a2 = Doubling::downLine (to8xDown);
        v.to8x.upBlock (a, n4, a2, scratch);
        shapeBlock<M> (v, a2, 2 * n4, 3);
        v.to8x.downFromLine (n4, a, to8xDown);
    }
    else
    {
        V2* const a2 = Doubling::downLine (to8xDown);
        V2* const a4 = Doubling::downLine (to16xDown);
        v.to8x.upBlock (a, n4, a2, scratch);
        v.to16x.upBlock (a2, 2 * n4, a4, scratch);
        shapeBlock<M> (v, a4, 4 * n4, 4);
        v.to16x.downFromLine (2 * n4, a2, to16xDown);
        v.to8x.downFromLine (n4, a, to8xDown);
    }
    v.os.downFromLine (n, y, osDown);
}

// The block moves later by the voice's padding, in whole copies: its last
// samples become the memory the next block starts from.
void Engine::delayBy (Voice& v, V2* a, int n)
{
    const int p = v.pad;
    if (p == 0)
        return;
    V2 keep[Plan::maxPad];
    if (n >= p)
    {
        std::copy (a + n - p, a + n, keep);
        // Source and destination overlap and the move is to the right, so it copies from the end.
        // With p = 3 and n = 8, a[0..4] lands in a[3..7], the held three fill a[0..2], and the old
        // a[5..7] are held next.
        std::copy_backward (a, a + n - p, a + n);
        std::copy (v.dl, v.dl + p, a);
        std::copy (keep, keep + p, v.dl);
    }
    else
    {
        // a block shorter than the padding: out come the n oldest held
        std::copy (v.dl, v.dl + n, keep);
        // With p = 6 and n = 4, the two samples still held move to the front and the four new ones
        // follow at dl[2..5], keeping the line oldest first.
        std::copy (v.dl + n, v.dl + p, v.dl);
        std::copy (a, a + n, v.dl + p - n);
        std::copy (keep, keep + n, a);
    }
}

void Engine::runVoice (Voice& v, const V2* x, V2* y, int n, double k0, double dk, double b0, double b1,
                       curve::Point w0, curve::Point w1)
{
    // No chain from sample to sample, so the compiler vectorises the loop.
    for (int i = 0; i < n; ++i)
    {
        // Counting from i + 1 makes the last sample land exactly on the end values: for n = 4, t
        // is 0.25, 0.5, 0.75, 1.
        const double t = (i + 1) / (double) n;
        drv.k[i] = k0 + dk * (i + 1);
        drv.b[i] = b0 + (b1 - b0) * t;
        drv.rb[i] = w0.rb + (w1.rb - w0.rb) * t;
        drv.sb[i] = w0.sb + (w1.sb - w0.sb) * t;
        drv.inv[i] = 1.0 / (drv.k[i] * drv.sb[i]);
    }

#define TQ_SAT_DEPTHS(M)                                                               \
    case M:                                                                           \
        if (v.depth == 0) runVoiceAs<M, 0> (v, x, y, n);      \
        else if (v.depth == 1) runVoiceAs<M, 1> (v, x, y, n); \
        else runVoiceAs<M, 2> (v, x, y, n);                   \
        break;

    // Iron runs at four times the rate whatever v.depth says, because plan.coreA is worked out for
    // that rate.
    switch (v.m)
    {
        TQ_SAT_DEPTHS (Tape)
        TQ_SAT_DEPTHS (Tube)
        case Iron: runVoiceAs<Iron, 0> (v, x, y, n); break;
        TQ_SAT_DEPTHS (Diode)
        TQ_SAT_DEPTHS (Fold)
        default: break;
    }
#undef TQ_SAT_DEPTHS
}

void Engine::run (double* left, double* right, int n)
{
    // n must not exceed maxPiece, the size of the piece and drive arrays. This call may retune a
    // voice through the callback, so it precedes any use of the voices.
    const Piece piece = controls.next (p, n, [this] (int voice, int m, int d, double at) { tune (ch.v[voice], m, d, at); });
    const int cur = controls.current();

    V2* const x = pieceIn;
    for (int i = 0; i < n; ++i)
        x[i] = V2 { left[i], right[i] };

    filters::lowCut (x, ch.hp, n, piece);

    V2* const ya = pieceOut;
    runVoice (ch.v[cur], x, ya, n, piece.k0, piece.dk, piece.b0, piece.b1, piece.pa0, piece.pa1);
    // The other voice gets the same input, drive and bias, but its own pair of curve points. It
    // overwrites drv, which the first voice has finished with.
    if (piece.fading)
    {
        V2* const yb = pieceFading;
        runVoice (ch.v[1 - cur], x, yb, n, piece.k0, piece.dk, piece.b0, piece.b1, piece.pb0, piece.pb1);
        filters::crossFade (ya, yb, n, piece.w0, piece.w1);
    }

    // From here x carries the output: both voices have already read the input it held.
    filters::dcAndTilt (ya, x, n, plan.dcR, ch.dcx, ch.dcy, ch.tilt, piece);

    filters::highCut (x, ch.lp, n, piece);

    V2 wet {};
    for (int i = 0; i < n; ++i)
    {
        left[i] = x[i][0];
        right[i] = x[i][1];
        wet += x[i] * x[i];
    }
    // The lanes hold each channel's sum of squares, taken before level.apply receives the samples.
    const double wetSum = wet[0] + wet[1];

    filters::settle (ch, piece);

    controls.finish (piece);

    level.apply (dryL, dryR, wetSum, left, right, n, fs, piece.autoGain);
    live.record (dryL, left, n, level.heat(), level.gain());
}

void Engine::extra (juce::DynamicObject& out)
{
    live.report (out);
}

} // namespace sat
