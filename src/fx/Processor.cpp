/*
 * Runs a derived engine's processing inside a fixed frame: process takes over the parameters, cuts
 * the block into pieces, and render carries each piece from cleaned input through the dry delay
 * lines and run to the mixed, levelled and faded output. prepare has to come first, because it
 * allocates the dry lines that render writes. Glides, gate and delay lines carry over from one
 * piece to the next, so pieces must be rendered in time order. Peaks, load and the announced delay
 * leave through atomics, which report and latencySamples read.
 */
#include "fx/Processor.h"
#include "fx/Ring.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq::fx
{

namespace
{
    // NaN is tested first because it would fail each comparison below and pass through. Infinities
    // end at the 64 limits, about 36 dB above full scale.
    inline double clean (float x)
    {
        const double v = x;
        if (std::isnan (v) || std::abs (v) < 1e-20)
            return 0.0;
        if (v > 64.0)
            return 64.0;
        if (v < -64.0)
            return -64.0;
        return v;
    }

    // Keeps the larger of the held and the new value. A failed exchange reloads old, so the loop
    // ends as soon as another thread has stored something at least as large.
    inline void raise (std::atomic<float>& hold, double value)
    {
        const float v = (float) value;
        float old = hold.load (std::memory_order_relaxed);
        while (v > old && ! hold.compare_exchange_weak (old, v, std::memory_order_relaxed))
        {
        }
    }

    // One-pole step toward a target; lands exactly when close enough.
    inline double glide (double v0, double target, double k)
    {
        const double v1 = v0 + (target - v0) * k;
        // Landing exactly on the target makes the start and end values equal on the next piece,
        // which is what render tests for before it takes steadyOutput.
        return std::abs (target - v1) < 1e-5 ? target : v1;
    }
} // namespace

juce::var asArray (const float* values, int count, int decimals)
{
    juce::Array<juce::var> items;
    items.ensureStorageAllocated (count);
    // dividing by a power of ten (exact as a double) gives the nearest double to the decimal
    const double scale = decimals >= 0 ? std::pow (10.0, decimals) : 0.0;
    // With decimals = 2, 0.1f times 100 rounds to 10, and 10 / 100 gives the double 0.1 without
    // the float's extra digits.
    for (int i = 0; i < count; ++i)
        items.add (decimals >= 0 ? std::round ((double) values[i] * scale) / scale : (double) values[i]);
    return juce::var (items);
}

// A slot that is not negative must be below paramCount, since the target methods index p with it
// unchecked.
Processor::Processor (int params, int mixIndex, int outIndex, int bypassIndex)
    : paramCount (std::max (0, params)),
      mixSlot (mixIndex),
      outSlot (outIndex),
      bypassSlot (bypassIndex),
      seenParams ((size_t) paramCount, 0.0f),
      paramCopy ((size_t) paramCount, 0.0f)
{
}

void Processor::prepare (double sampleRate, int maxBlock, int channels)
{
    juce::ignoreUnused (maxBlock, channels);
    fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    ready = false;
    started = false;
    mix = 1.0;
    gain = 1.0;
    byp = 0.0;
    gate = 1.0;
    lat = 0;
    peakIn = peakOut = 0.0;
    wait = 0;
    dpos = 0;
    for (auto& line : dry)
        line.assign ((size_t) dryLength, 0.0f);
    std::fill (paramCopy.begin(), paramCopy.end(), 0.0f);
    // p must point at the zeroed copy before start and reset run, as both hooks may read it.
    p = paramCopy.data();
    start();
    reset();
    reportedLatency.exchange (0);
    busyTime = audioTime = 0.0;
}

double Processor::mixTarget() const
{
    return (mixSlot >= 0 ? (double) p[mixSlot] : 100.0) / 100.0;
}

double Processor::gainTarget() const
{
    // Decibels to a factor: 20 dB gives 10, -20 dB gives 0.1.
    return outSlot >= 0 ? std::pow (10.0, (double) p[outSlot] / 20.0) : 1.0;
}

double Processor::bypassTarget() const
{
    return bypassSlot >= 0 && p[bypassSlot] > 0.5f ? 1.0 : 0.0;
}

void Processor::process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& info)
{
    const int n = buffer.getNumSamples();
    const int c = buffer.getNumChannels();
    if (n <= 0 || c <= 0)
        return;

    const auto t0 = juce::Time::getHighResolutionTicks();

    host = info;
    float* left = buffer.getWritePointer (0);
    float* right = c >= 2 ? buffer.getWritePointer (1) : nullptr;

    // With null params the values of the last copy stay in force.
    if (params != nullptr && paramCount > 0)
        std::memcpy (paramCopy.data(), params, sizeof (float) * (size_t) paramCount);
    p = paramCopy.data();

    // The first block after prepare sets the glides straight to their targets, so playback does
    // not begin with a ramp from the defaults.
    if (! ready)
    {
        mix = mixTarget();
        gain = gainTarget();
        byp = bypassTarget();
        ready = true;
        seenParams = paramCopy; // same size: copies without allocating
        changed();
    }
    else if (paramCount > 0
             && std::memcmp (paramCopy.data(), seenParams.data(), sizeof (float) * (size_t) paramCount) != 0)
    {
        seenParams = paramCopy;
        changed();
    }

    // A block of 300 samples becomes pieces of 128, 128 and 44. The position moves on after each,
    // so run sees the time of its own piece: 128 samples at 48 kHz and 120 bpm add about 0.0053
    // quarter notes.
    for (int o = 0; o < n; o += maxPiece)
    {
        const int m = std::min (maxPiece, n - o);
        render (left + o, right != nullptr ? right + o : nullptr, m, o);
        if (host.playing && host.hasPosition)
            host.ppq += m / fs * host.bpm / 60.0;
    }

    // The sidechain pointers serve one block only; the caller sets them again before the next.
    sidePtrL = sidePtrR = nullptr;

    const auto t1 = juce::Time::getHighResolutionTicks();
    busyTime += juce::Time::highResolutionTicksToSeconds (t1 - t0);
    audioTime += n / fs;
    // Published after each full second of audio: 0.25 s of work for 1 s of sound reads 0.25.
    if (audioTime >= 1.0)
    {
        load.store ((float) (busyTime / audioTime), std::memory_order_relaxed);
        busyTime = audioTime = 0.0;
    }
}

void Processor::clearDry()
{
    for (auto& line : dry)
        std::fill (line.begin(), line.end(), 0.0f);
}

bool Processor::steadyOutput (float* left, float* right, int n, double wet, double g, double s)
{
    double peak = 0.0;
    bool inRange = true;
    for (int i = 0; i < n; ++i)
    {
        const double l = (dryL[i] + wet * (pieceL[i] - dryL[i])) * g * s;
        const double r = (dryR[i] + wet * (pieceR[i] - dryR[i])) * g * s;
        // A NaN fails the comparison as well, so it also counts as out of range. The samples
        // already written do no harm, since the general loop then overwrites the whole piece.
        inRange = inRange & (std::abs (l) < 1e9) & (std::abs (r) < 1e9);
        left[i] = (float) l;
        if (right != nullptr)
            right[i] = (float) r;
        peak = std::max (peak, std::max (std::abs (l), std::abs (r)));
    }
    if (inRange)
        peakOut = std::max (peakOut, peak);
    return inRange;
}

void Processor::render (float* left, float* right, int n, int offset)
{
    hasSide = sidePtrL != nullptr;
    if (hasSide)
    {
        for (int i = 0; i < n; ++i)
        {
            sideL[i] = clean (sidePtrL[offset + i]);
            sideR[i] = clean (sidePtrR[offset + i]);
        }
    }
    else
    {
        // Silence stands in for a missing sidechain, so run never finds an old piece's values
        // here.
        std::fill (sideL, sideL + n, 0.0);
        std::fill (sideR, sideR + n, 0.0);
    }

    double* const inL = pieceL;
    double* const inR = pieceR;
    for (int i = 0; i < n; ++i)
    {
        inL[i] = clean (left[i]);
        inR[i] = right != nullptr ? clean (right[i]) : inL[i];
        peakIn = std::max (peakIn, std::max (std::abs (inL[i]), std::abs (inR[i])));
    }

    // Delay changes go behind a fade: down, wait for the new dry line to fill, up.
    const int want = std::clamp (latencyFor(), 0, maxLatency);
    // The gate takes 10 ms from end to end. At 48 kHz a full piece moves it by 128 / 480, about
    // 0.27, so closing takes four pieces; the max with 0.0 makes it land on the exact zero tested
    // below.
    const double step = n / (fs * 0.01);
    const double g0 = gate;
    double g1;
    if (wait > 0)
        wait -= n;
    if (want == lat)
    {
        g1 = wait > 0 ? std::max (0.0, g0 - step) : std::min (1.0, g0 + step);
    }
    else if (g0 == 0.0 || ! started)
    {
        lat = want;
        reportedLatency.exchange (want);
        // With a delay of 300 and full pieces, wait runs 300, 172, 44, -84. The gate starts to
        // open on that last piece, whose dry read begins 84 samples into the refilled line.
        wait = started ? want : 0;
        reset();
        clearDry();
        g1 = started ? 0.0 : 1.0;
    }
    else
    {
        g1 = std::max (0.0, g0 - step);
    }
    gate = g1;
    started = true;

    // the ring holds more than the longest delay and a piece, so a piece's
    // reads never reach what it writes past the sample being read
    ring::put (dry[0].data(), dryMask, dpos, inL, n);
    ring::put (dry[1].data(), dryMask, dpos, inR, n);
    // Reading after writing lets a delay of 0 return this very piece. dpos - lat may be negative;
    // get masks it, so 0 - 80 becomes slot 130992.
    ring::get (dry[0].data(), dryMask, dpos - lat, dryL, n);
    ring::get (dry[1].data(), dryMask, dpos - lat, dryR, n);
    dpos = (dpos + n) & dryMask;

    // run overwrites pieceL and pieceR with the engine's output, so the dry copy has to be in the
    // ring by now.
    run (inL, inR, n);

    // A 20 ms time constant scaled to the piece length, so short and long pieces glide at the same
    // speed.
    const double k = 1.0 - std::exp (-n / (fs * 0.02));
    const double m0 = mix, a0 = gain, b0 = byp;
    const double m1 = glide (m0, mixTarget(), k);
    const double a1 = glide (a0, gainTarget(), k);
    const double b1 = glide (b0, bypassTarget(), k);
    mix = m1;
    gain = a1;
    byp = b1;

    // Nothing gliding (the usual case): the general loop's sums with its
    // ramps' values held, which are the same to the bit, without a division
    // and four ramps per sample. A value out of range sends the piece
    // through the general loop, which mends it.
    bool broken = false;
    int general = n;
    if (m0 == m1 && a0 == a1 && b0 == b1 && g0 == g1)
    {
        const double b = b0 + (b1 - b0), a = a0 + (a1 - a0), q = g0 + (g1 - g0);
        if (steadyOutput (left, right, n, (m0 + (m1 - m0)) * (1.0 - b), a + b * (1.0 - a), q * q * (3.0 - 2.0 * q)))
            general = 0;
    }
    for (int i = 0; i < general; ++i)
    {
        // t reaches 1 on the last sample, where the next piece's ramp takes over.
        const double t = (i + 1) / (double) n;
        const double b = b0 + (b1 - b0) * t;
        const double wet = (m0 + (m1 - m0) * t) * (1.0 - b);
        const double a = a0 + (a1 - a0) * t;
        // Bypass draws the level to 1 while it takes wet to 0: with mix 0.5, gain 2 and bypass
        // 0.5, wet is 0.25 and g is 1.5.
        const double g = a + b * (1.0 - a);
        const double q = g0 + (g1 - g0) * t;
        // Eases the linear gate at both ends: 0.25 becomes 0.156, while 0, 0.5 and 1 stay put.
        const double s = q * q * (3.0 - 2.0 * q);
        double l = (dryL[i] + wet * (inL[i] - dryL[i])) * g * s;
        double r = (dryR[i] + wet * (inR[i] - dryR[i])) * g * s;
        // Written as a negated test so that NaN is caught too.
        if (! (std::abs (l) < 1e9) || ! (std::abs (r) < 1e9))
        {
            l = r = 0.0;
            broken = true;
        }
        left[i] = (float) l;
        if (right != nullptr)
            right[i] = (float) r;
        peakOut = std::max (peakOut, std::max (std::abs (l), std::abs (r)));
    }

    if (broken)
    {
        reset();
        clearDry();
        // Each glide step starts from the last value, so a NaN here would never leave by itself.
        if (! std::isfinite (mix))
            mix = 1.0;
        if (! std::isfinite (gain))
            gain = 1.0;
        if (! std::isfinite (byp))
            byp = 0.0;
    }

    raise (holdIn, peakIn);
    raise (holdOut, peakOut);

    after (left, right != nullptr ? right : left, n);

    peakIn = peakOut = 0.0;
    renders.fetch_add (1);
    spanSamples.fetch_add (n);
}

int Processor::latencySamples() const
{
    return reportedLatency.load();
}

// seenParams is left alone, so the next process still finds the difference and calls changed
// again. The dry delay itself moves only in render.
int Processor::latencyHint (const float* params)
{
    if (params != nullptr && paramCount > 0)
        std::memcpy (paramCopy.data(), params, sizeof (float) * (size_t) paramCount);
    p = paramCopy.data();
    changed();
    const int l = std::clamp (latencyFor(), 0, maxLatency);
    reportedLatency.exchange (l);
    return l;
}

void Processor::report (juce::DynamicObject& out)
{
    out.setProperty ("type", "meter");
    // Reading empties the holds, so each report carries the peaks since the one before.
    out.setProperty ("inPk", (double) holdIn.exchange (0.0f));
    out.setProperty ("outPk", (double) holdOut.exchange (0.0f));
    out.setProperty ("latency", reportedLatency.load());
    out.setProperty ("load", (double) load.load (std::memory_order_relaxed));
    out.setProperty ("overruns", 0);
    out.setProperty ("sr", fs);
    out.setProperty ("live", renders.exchange (0) > 0);
    out.setProperty ("span", spanSamples.exchange (0));
    extra (out);
}

void Processor::setSidechain (const float* left, const float* right)
{
    sidePtrL = left;
    sidePtrR = right != nullptr ? right : left;
}

void Processor::message (const juce::var& msg)
{
    // A message that is not an object gets an empty type and goes to other.
    const juce::String type = msg.isObject() ? msg.getProperty ("type", juce::var()).toString() : juce::String();
    if (type == "set")
        faceSetting (msg.getProperty ("k", juce::var()).toString(), msg.getProperty ("v", juce::var()));
    else
        other (msg);
}

} // namespace tq::fx
