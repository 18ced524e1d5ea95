/*
 * Wraps an engine made by the plugin's Config in a JUCE processor: it declares the buses, feeds
 * the engine parameters, host timing, MIDI and sidechain, and fades to the delayed dry signal for
 * bypass. The constructor caches the parameters' atomics in the order of config.params, an index
 * that paramValues, paramArray and bypassIndex share. prepareToPlay sizes the buffers and the dry
 * delay before audio runs. A block of audio then goes through refresh, copyDry, the engine and
 * mixAndMeter, in that order. A 50 ms timer runs the engine's idle work and reports latency
 * changes.
 */
#include "ShellProcessor.h"
#include "ShellEditor.h"

#include <cmath>

namespace tq
{

namespace
{
    bool isOn (const std::atomic<float>* value)
    {
        return value != nullptr && value->load() > 0.5f;
    }

    // Turns NaN and infinity into silence, so that one bad sample cannot stay in the dry delay or
    // spoil the meters' sums.
    float finiteOrZero (float x)
    {
        return std::isfinite (x) ? x : 0.0f;
    }

    // T is deduced from both arguments, so they must agree exactly; refresh casts the tempo to
    // float for this reason.
    template <typename T>
    void publish (std::atomic<T>& target, T value)
    {
        target.exchange (value);
    }
} // namespace

ShellProcessor::BusesProperties ShellProcessor::busesFor (const Config& c)
{
    BusesProperties buses;

    if (c.midiEffect)
        return buses;

    if (c.instrument)
        return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    buses = buses.withInput ("Input", juce::AudioChannelSet::stereo(), true)
                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    // The sidechain is declared disabled; processBlock checks that the host has enabled it before
    // reading it.
    if (c.sidechain)
        buses = buses.withInput ("Sidechain", juce::AudioChannelSet::stereo(), false);

    return buses;
}

ShellProcessor::ShellProcessor()
    : ShellProcessor (describePlugin())
{
}

// The description is copied into the first argument, not moved: the order in which arguments are
// evaluated is unspecified, and busesFor still has to read it.
ShellProcessor::ShellProcessor (Config description)
    : ShellProcessor (description, busesFor (description))
{
}

// layout reads the member config, so config must be initialised before parameters. The order of
// declaration in the class decides that, not the order of this list.
ShellProcessor::ShellProcessor (Config description, BusesProperties buses)
    : juce::AudioProcessor (buses),
      config (std::move (description)),
      parameters (*this, nullptr, juce::Identifier ("TQPLUGIN"), layout (config))
{
    // An id the tree does not know gives a null pointer, which is kept so that the indices still
    // match config.params; readers check for it.
    for (const auto& spec : config.params)
        paramValues.push_back (parameters.getRawParameterValue (spec.id));

    paramArray.assign (config.params.size(), 0.0f);

    // Null when the id is missing or names a parameter that is not a bool.
    bypassParam = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (config.bypassId));

    for (size_t i = 0; i < config.params.size(); ++i)
    {
        if (config.params[i].id == config.bypassId)
        {
            bypassIndex = (int) i;
            break;
        }
    }

    engine = config.makeEngine(); // an empty factory throws std::bad_function_call
    startTimer (50);
}

ShellProcessor::~ShellProcessor()
{
    // An LV2 host deletes the instance on a thread of its own while JUCE's
    // plugin message thread may be inside this processor's timer or the
    // parameter tree's: stopping a timer from another thread does not wait
    // for a callback under way. The message thread is held between messages
    // until every member is gone.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && ! mm->isThisTheMessageThread())
        teardownLock = std::make_unique<juce::MessageManagerLock>();

    // The timer goes first: its callback uses paramValues and the engine, both released below.
    stopTimer();
    dryBuffer.setSize (0, 0);
    sideBuffer.setSize (0, 0);
    dryDelay.setSize (0, 0);
    uiText = {};
    paramValues.clear();
    paramArray.clear();
    engine.reset();
}

const juce::String ShellProcessor::getName() const
{
#ifdef JucePlugin_Name
    return JucePlugin_Name;
#else
    return "Tarquel Vuvorodiv Dozi";
#endif
}

bool ShellProcessor::acceptsMidi() const
{
    return config.midiEffect || config.instrument || config.wantsMidi;
}

bool ShellProcessor::producesMidi() const { return config.midiEffect; }
bool ShellProcessor::isMidiEffect() const { return config.midiEffect; }

// The host's own bypass flag counts only if the plugin has a bypass parameter; a negative index
// means it has none.
bool ShellProcessor::bypassOn() const
{
    return bypassIndex >= 0 && (isOn (paramValues[(size_t) bypassIndex]) || hostBypass.load (std::memory_order_relaxed));
}

juce::AudioProcessorParameter* ShellProcessor::getBypassParameter() const
{
    return bypassParam;
}

juce::AudioProcessorEditor* ShellProcessor::createEditor()
{
    return new ShellEditor (*this);
}

// Allocates, so the audio path fills paramArray instead. Each value is loaded on its own: the set
// need not belong to a single instant.
std::vector<float> ShellProcessor::snapshot() const
{
    std::vector<float> values (paramValues.size(), 0.0f);

    for (size_t i = 0; i < paramValues.size(); ++i)
        if (paramValues[i] != nullptr)
            values[i] = paramValues[i]->load();

    return values;
}

double ShellProcessor::getTailLengthSeconds() const
{
    const auto values = snapshot();
    return engine->tailSeconds (values.empty() ? nullptr : values.data());
}

void ShellProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Filled before latencyHint is asked, so that the hint is based on the current values.
    for (size_t i = 0; i < paramValues.size(); ++i)
        paramArray[i] = paramValues[i] != nullptr ? paramValues[i]->load() : 0.0f;

    const auto* params = paramArray.empty() ? nullptr : paramArray.data();
    const int channels = config.midiEffect ? 0 : getTotalNumOutputChannels();

    engine->prepare (sampleRate, samplesPerBlock, channels);
    reportedLatency = engine->latencyHint (params);
    setLatencySamples (reportedLatency);

    // At least one sample; processBlock enlarges these buffers if a longer block arrives.
    const int scratchLength = juce::jmax (1, samplesPerBlock);
    dryBuffer.setSize (2, scratchLength);
    sideBuffer.setSize (2, scratchLength);
    dryBuffer.clear();
    sideBuffer.clear();

    dryGain = bypassOn() ? 1.0f : 0.0f;
    // A full fade takes 20 ms: at 48000 Hz that is 960 samples, so each step is 1/960.
    dryStep = 1.0f / (float) (sampleRate * 0.02);

    // One sample longer than the latency, so it is never empty; copyDry gets the latency back as
    // the length less one.
    dryDelay.setSize (2, juce::jmax (0, engine->latencySamples()) + 1);
    dryDelay.clear();
    dryDelayPos = 0;

    prepared = true;
}

// Fields the host does not give, or gives implausibly, keep HostInfo's defaults.
HostInfo ShellProcessor::readHostInfo() const
{
    HostInfo info;

    auto* head = getPlayHead();
    if (head == nullptr)
        return info;

    const auto position = head->getPosition();
    if (! position.hasValue())
        return info;

    if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm > 1.0)
    {
        info.bpm = *bpm;
        info.hasBpm = true;
    }

    info.playing = position->getIsPlaying();

    if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq))
    {
        info.ppq = *ppq;
        info.hasPosition = true;
    }

    if (const auto sig = position->getTimeSignature(); sig.hasValue())
    {
        const auto d = sig->denominator;
        const bool denominatorOk = d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 32;

        // Both numbers are taken or neither: 7/8 passes, while 5/3 leaves the default signature
        // whole.
        if (sig->numerator >= 1 && sig->numerator <= 64 && denominatorOk)
        {
            info.numerator = sig->numerator;
            info.denominator = d;
        }
    }

    return info;
}

// Rewrites paramArray in place, so the pointer processBlock took earlier sees the new values. The
// host's bypass overrides the parameter in what the engine is given, and the atomics carry the
// timing outside the block.
void ShellProcessor::refresh (HostInfo& host)
{
    for (size_t i = 0; i < paramValues.size(); ++i)
        paramArray[i] = paramValues[i] != nullptr ? paramValues[i]->load() : 0.0f;

    if (bypassIndex >= 0 && hostBypass.load (std::memory_order_relaxed))
        paramArray[(size_t) bypassIndex] = 1.0f;

    host = readHostInfo();
    publish (hostBpm, (float) host.bpm);
    publish (hostPlaying, host.playing);
    publish (hostPpq, host.ppq);
    publish (hostHasPosition, host.hasPosition);
}

// Keeps the input, delayed by the engine's latency, in dryBuffer. Must run before the engine,
// which overwrites the same buffer. Takes at most two channels, and n may not exceed dryBuffer's
// length.
void ShellProcessor::copyDry (const juce::AudioBuffer<float>& buffer, int numChannels, int n)
{
    const int delayLength = dryDelay.getNumSamples();
    const int latency = delayLength - 1;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* in = buffer.getReadPointer (ch);
        float* dry = dryBuffer.getWritePointer (ch);

        if (latency > 0)
        {
            float* line = dryDelay.getWritePointer (ch);
            int p = dryDelayPos;

            for (int i = 0; i < n; ++i)
            {
                // Read before write: the slot still holds the sample from `latency` samples ago.
                dry[i] = line[p];
                line[p] = finiteOrZero (in[i]);
                if (++p >= latency)
                    p = 0;
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
                dry[i] = finiteOrZero (in[i]);
        }
    }

    // Moved once, after both channels have started from the same position. With latency 3,
    // position 2 and 5 samples, p ends at 1, as does (2 + 5) % 3.
    if (latency > 0)
        dryDelayPos = (int) (((int64_t) dryDelayPos + n) % latency);
}

// Needs n above zero for the mean below; processBlock returns earlier on an empty block. With
// engineBypass the target stays 0, leaving bypass to the engine.
void ShellProcessor::mixAndMeter (juce::AudioBuffer<float>& buffer, int numChannels, int n)
{
    const float target = bypassOn() && ! config.engineBypass ? 1.0f : 0.0f;

    float* out[2] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };
    const float* dry[2] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (1) };

    float blockPeak = 0.0f;
    double sumSquares = 0.0;

    for (int i = 0; i < n; ++i)
    {
        // Moves once per sample, alike for both channels. The clamp lands exactly on the target,
        // which the equality tests below rely on.
        if (dryGain < target)
            dryGain = juce::jmin (target, dryGain + dryStep);
        else if (dryGain > target)
            dryGain = juce::jmax (target, dryGain - dryStep);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float wet = finiteOrZero (out[ch][i]);
            // Exact at both ends of a fade and wherever the two agree (an
            // engine that bypasses gives the delayed input itself), where
            // g * dry + (1 - g) * wet would be a rounding step off.
            const float y = dryGain == 0.0f ? wet
                          : dryGain == 1.0f ? dry[ch][i]
                                            : wet + dryGain * (dry[ch][i] - wet);
            out[ch][i] = y;
            blockPeak = juce::jmax (blockPeak, std::abs (y));
            sumSquares += (double) y * (double) y;
        }
    }

    // Only ever raises the stored peak. A failed exchange reloads `previous`: if 0.9 arrives while
    // 0.8 is being stored, the loop ends and 0.9 stays.
    float previous = peak.load();
    while (blockPeak > previous && ! peak.compare_exchange_weak (previous, blockPeak)) {}

    publish (rms, (float) std::sqrt (sumSquares / ((double) numChannels * (double) n)));
}

void ShellProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const float* params = paramArray.empty() ? nullptr : paramArray.data();
    HostInfo host;

    if (config.midiEffect)
    {
        buffer.clear();
        refresh (host);
        engine->processMidi (midi, n, params, host);

        // Looks at the events the engine left. A note-on on any channel (0x90 to 0x9f) lights the
        // meter; velocity 0 means note-off and does not.
        for (const auto metadata : midi)
        {
            const auto* data = metadata.data;
            if (metadata.numBytes >= 3 && (data[0] & 0xf0) == 0x90 && data[2] != 0)
            {
                publish (peak, 1.0f);
                break;
            }
        }
        return;
    }

    if (config.wantsMidi)
    {
        refresh (host);
        engine->processMidi (midi, n, params, host);
    }

    if (config.instrument)
    {
        buffer.clear();
        refresh (host);
        engine->processMidi (midi, n, params, host);
    }

    auto* mainOut = getBus (false, 0);
    const int outChannels = mainOut != nullptr ? mainOut->getNumberOfChannels() : 0;
    const int c = juce::jmin (outChannels, buffer.getNumChannels());
    const int k = juce::jmin (c, 2);

    if (n == 0 || c == 0)
        return;

    const float* sideLeft = nullptr;
    const float* sideRight = nullptr;

    if (config.sidechain && getBusCount (true) >= 2 && getBus (true, 1)->isEnabled())
    {
        auto side = getBusBuffer (buffer, true, 1);

        if (side.getNumChannels() > 0)
        {
            if (sideBuffer.getNumSamples() < n)
                sideBuffer.setSize (2, n, false, false, true);

            // Copied before the mono input is spread below: with a mono main input the sidechain
            // starts at channel 1, which that step overwrites. A mono sidechain feeds both sides.
            sideBuffer.copyFrom (0, 0, side, 0, 0, n);
            sideBuffer.copyFrom (1, 0, side, side.getNumChannels() > 1 ? 1 : 0, 0, n);
            sideLeft = sideBuffer.getReadPointer (0);
            sideRight = sideBuffer.getReadPointer (1);
        }
    }

    auto* mainIn = getBus (true, 0);
    if (mainIn != nullptr && mainIn->getNumberOfChannels() == 1 && c >= 2 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    // Outputs without an input may hold leftovers. Starting no lower than k spares the channel
    // just filled from a mono input: one input and two outputs start at 2, so nothing is cleared.
    if (! buffer.hasBeenCleared())
        for (int ch = juce::jmax (getTotalNumInputChannels(), k); ch < getTotalNumOutputChannels(); ++ch)
            if (ch < buffer.getNumChannels())
                buffer.clear (ch, 0, n);

    refresh (host);

    if (dryBuffer.getNumSamples() < n)
        dryBuffer.setSize (2, n, false, false, true);

    const int dryChannels = c >= 2 ? 2 : 1;
    copyDry (buffer, dryChannels, n);

    // Refers to the buffer's own channels, so the engine works in place.
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), k, n);
    // Set for every block, since sideBuffer may have been reallocated; null pointers mean no
    // sidechain.
    engine->setSidechain (sideLeft, sideRight);
    engine->process (view, params, host);

    mixAndMeter (buffer, dryChannels, n);
}

void ShellProcessor::timerCallback()
{
    if (! prepared)
        return;

    const auto values = snapshot();
    engine->idle (values.empty() ? nullptr : values.data());

    // Compared with the last reported figure, so the host is told only of changes, including a
    // first hint that proved different.
    const int latency = engine->latencySamples();
    if (latency != reportedLatency)
    {
        reportedLatency = latency;
        setLatencySamples (latency);
    }
}

bool ShellProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainIn = layouts.getMainInputChannelSet();
    const auto mainOut = layouts.getMainOutputChannelSet();
    const auto monoOrStereo = [] (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };

    if (config.midiEffect)
        return mainIn.size() == 0 && mainOut.size() == 0;

    if (config.instrument)
        return monoOrStereo (mainOut) && mainIn.size() == 0;

    if (! monoOrStereo (mainOut))
        return false;

    // Input and output must match, except that mono may feed stereo; stereo into mono is refused.
    if (! (mainIn == mainOut || (mainIn == juce::AudioChannelSet::mono() && mainOut == juce::AudioChannelSet::stereo())))
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto side = layouts.getChannelSet (true, 1);
        if (! (side.isDisabled() || monoOrStereo (side)))
            return false;
    }

    return true;
}

} // namespace tq
