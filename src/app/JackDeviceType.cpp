/*
 * Connects JUCE's audio device interface to a JACK server through libjack functions looked up at
 * run time. The device type scans with a short-lived client and lists the other clients by name;
 * createDevice() then makes a device with its own client, whose ports are registered once and
 * connected in open(). Audio arrives on JACK's thread in process(), which shares the callback
 * pointer with the message thread under a lock and the connected channels as atomic bit masks.
 * Port changes are handed to the message thread, and clients of a gone server are closed before a
 * new one is opened.
 */
#include "JackDeviceType.h"

#include <jack/jack.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <type_traits>

#ifndef JucePlugin_Name
 #define JucePlugin_Name "JUCEJack"
#endif

namespace tq::app
{

namespace
{
    // The client's name, as JUCE's own JACK device calls it.
    constexpr const char* clientName = JucePlugin_Name;

    // libjack's functions, looked up once; none when libjack isn't installed.
    struct JackApi
    {
        decltype (&::jack_client_open) clientOpen = nullptr;
        decltype (&::jack_client_close) clientClose = nullptr;
        decltype (&::jack_activate) activate = nullptr;
        decltype (&::jack_deactivate) deactivate = nullptr;
        decltype (&::jack_get_buffer_size) getBufferSize = nullptr;
        decltype (&::jack_get_sample_rate) getSampleRate = nullptr;
        decltype (&::jack_on_shutdown) onShutdown = nullptr;
        decltype (&::jack_port_get_buffer) portGetBuffer = nullptr;
        decltype (&::jack_port_register) portRegister = nullptr;
        decltype (&::jack_set_process_callback) setProcessCallback = nullptr;
        decltype (&::jack_set_port_connect_callback) setPortConnectCallback = nullptr;
        decltype (&::jack_set_xrun_callback) setXrunCallback = nullptr;
        decltype (&::jack_get_ports) getPorts = nullptr;
        decltype (&::jack_connect) connect = nullptr;
        decltype (&::jack_port_name) portName = nullptr;
        decltype (&::jack_port_connected) portConnected = nullptr;
        decltype (&::jack_port_get_latency_range) portGetLatencyRange = nullptr;
        decltype (&::jack_free) free = nullptr;
        decltype (&::jack_set_error_function) setErrorFunction = nullptr;
        decltype (&::jack_set_info_function) setInfoFunction = nullptr;

        // The static makes load() run once, on first use. A failed load is remembered too: the
        // result stays null until the process ends.
        static const JackApi* get()
        {
            static const auto api = load();
            return api.get();
        }

    private:
        static void quiet (const char*) {}

        static std::unique_ptr<JackApi> load()
        {
            // Kept loaded for the life of the process, as JUCE does.
            auto* library = dlopen ("libjack.so.0", RTLD_LAZY);
            if (library == nullptr)
                library = dlopen ("libjack.so", RTLD_LAZY);
            if (library == nullptr)
                return {};

            auto api = std::make_unique<JackApi>();
            bool complete = true;

            // Casts each symbol to the type of the pointer it fills, and notes in complete whether
            // any was missing.
            const auto bind = [&] (auto& function, const char* name)
            {
                function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (library, name));
                complete = complete && function != nullptr;
            };

            bind (api->clientOpen, "jack_client_open");
            bind (api->clientClose, "jack_client_close");
            bind (api->activate, "jack_activate");
            bind (api->deactivate, "jack_deactivate");
            bind (api->getBufferSize, "jack_get_buffer_size");
            bind (api->getSampleRate, "jack_get_sample_rate");
            bind (api->onShutdown, "jack_on_shutdown");
            bind (api->portGetBuffer, "jack_port_get_buffer");
            bind (api->portRegister, "jack_port_register");
            bind (api->setProcessCallback, "jack_set_process_callback");
            bind (api->setPortConnectCallback, "jack_set_port_connect_callback");
            bind (api->setXrunCallback, "jack_set_xrun_callback");
            bind (api->getPorts, "jack_get_ports");
            bind (api->connect, "jack_connect");
            bind (api->portName, "jack_port_name");
            bind (api->portConnected, "jack_port_connected");
            bind (api->portGetLatencyRange, "jack_port_get_latency_range");
            bind (api->free, "jack_free");
            bind (api->setErrorFunction, "jack_set_error_function");
            bind (api->setInfoFunction, "jack_set_info_function");

            // One missing function discards the whole table, so callers test a single pointer and
            // may then call any member.
            if (! complete)
                return {};

            // While a server is away every retry would print its complaint.
            api->setErrorFunction (quiet);
            api->setInfoFunction (quiet);
            return api;
        }
    };

    // Full names ("client:port") of the ports of every client, or of one.
    juce::StringArray portNames (const JackApi& jack, jack_client_t* client, bool inputs, const juce::String& ofClient = {})
    {
        juce::StringArray names;

        // getPorts() gives null when nothing matches, which leaves the list empty. Otherwise it is
        // a null-terminated array that has to go back through libjack's own free.
        if (auto** ports = jack.getPorts (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, inputs ? JackPortIsInput : JackPortIsOutput))
        {
            for (auto** port = ports; *port != nullptr; ++port)
            {
                const auto name = juce::String::fromUTF8 (*port);
                if (ofClient.isEmpty() || name.upToFirstOccurrenceOf (":", false, false) == ofClient)
                    names.add (name);
            }

            jack.free (ports);
        }

        return names;
    }

    // Which channels are connected, one bit each: read by the audio thread, so atomic.
    constexpr int maxChannels = 64;

    // Turns a mask into JUCE's channel set: 5 (binary 101) sets bits 0 and 2, the first and third
    // channels.
    juce::BigInteger toBits (std::uint64_t mask)
    {
        juce::BigInteger bits;
        for (int i = 0; i < maxChannels; ++i)
            if ((mask >> i) & 1u)
                bits.setBit (i);
        return bits;
    }
} // namespace

//==============================================================================
class JackDevice : public juce::AudioIODevice,
                   private juce::AsyncUpdater
{
public:
    JackDevice (JackDeviceType& type, const JackApi& api, const juce::String& inName, const juce::String& outName)
        : juce::AudioIODevice (outName.isEmpty() ? inName : outName, "JACK"),
          inputName (inName),
          outputName (outName),
          owner (type),
          jack (api)
    {
        // Listed before the client is opened, so closeClientsOfGoneServers() can reach this device
        // for as long as it exists.
        owner.devices.push_back (this);

        jack_status_t status {};
        // JackNoStartServer connects only to a server that already runs; without it libjack may
        // launch one.
        client = jack.clientOpen (clientName, JackNoStartServer, &status);

        // The object stays usable without a client: isAlive() is false, no ports exist, and open()
        // returns an error.
        if (client == nullptr)
        {
            lastError = "Cannot connect to the JACK server";
            return;
        }

        sampleRate = jack.getSampleRate (client);
        bufferSize = (int) jack.getBufferSize (client);

        // Our inputs take the other client's outputs, and the other way round.
        sources = portNames (jack, client, false, inputName);
        destinations = portNames (jack, client, true, outputName);
        // The active channels are kept in 64-bit masks, so ports past the 64th are left out.
        // Shorter lists are unchanged.
        sources.removeRange (maxChannels, sources.size());
        destinations.removeRange (maxChannels, destinations.size());

        // Port i is registered for name i in the list, and open() relies on the two sharing an
        // index: sources[0] feeds in_1.
        for (int i = 0; i < sources.size(); ++i)
            inputPorts.add (jack.portRegister (client, ("in_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        for (int i = 0; i < destinations.size(); ++i)
            outputPorts.add (jack.portRegister (client, ("out_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));

        // Room for every port is allocated here, so that process() can fill the arrays without
        // allocating.
        inChans.calloc ((size_t) inputPorts.size() + 2);
        outChans.calloc ((size_t) outputPorts.size() + 2);

        // Set once, before the client is ever activated; they stay until it is closed.
        jack.setProcessCallback (client, processCallback, this);
        jack.setPortConnectCallback (client, portConnectCallback, this);
        jack.setXrunCallback (client, xrunCallback, this);
        jack.onShutdown (client, shutdownCallback, this);
    }

    ~JackDevice() override
    {
        // The callback is stopped and the client deactivated first, then a queued port update is
        // dropped, and only then is the client closed that both would use.
        close();
        cancelPendingUpdate();

        if (client != nullptr)
            jack.clientClose (client);

        // The type holds plain pointers, so a destroyed device must leave the list before the next
        // scan walks it.
        auto& list = owner.devices;
        list.erase (std::remove (list.begin(), list.end(), this), list.end());
    }

    juce::StringArray getOutputChannelNames() override { return shortNames (destinations); }
    juce::StringArray getInputChannelNames() override { return shortNames (sources); }
    // The server sets the rate and the block size for all its clients, so the current value is the
    // one choice offered.
    juce::Array<double> getAvailableSampleRates() override { return { getCurrentSampleRate() }; }
    juce::Array<int> getAvailableBufferSizes() override { return { getCurrentBufferSizeSamples() }; }
    int getDefaultBufferSize() override { return getCurrentBufferSizeSamples(); }

    int getCurrentBufferSizeSamples() override
    {
        // Asks again each time because the server can change its block size while running. Once it
        // is gone, the last value read is returned and the client isn't touched.
        if (isAlive())
            bufferSize = (int) jack.getBufferSize (client);
        return bufferSize;
    }

    double getCurrentSampleRate() override
    {
        if (isAlive())
            sampleRate = jack.getSampleRate (client);
        return sampleRate;
    }

    // The rate and block size asked for are ignored, since the server decides both. On success the
    // returned text is empty.
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int) override
    {
        close();

        if (! isAlive())
        {
            lastError = "The JACK server is not running";
            return lastError;
        }

        lastError.clear();
        xruns = 0;

        // Activation comes before the connections: JACK connects only ports whose clients are
        // active.
        if (jack.activate (client) != 0)
        {
            lastError = "Cannot activate the JACK client";
            return lastError;
        }

        deviceIsOpen = true;

        // Bit i of the request connects source i: with bits 0 and 1 set, the first two sources go
        // to in_1 and in_2. The source port is the first argument, so the order is reversed for
        // the outputs below.
        for (int i = 0; i < sources.size(); ++i)
            if (inputChannels[i])
                jack.connect (client, sources[i].toRawUTF8(), jack.portName (inputPorts[i]));

        for (int i = 0; i < destinations.size(); ++i)
            if (outputChannels[i])
                jack.connect (client, jack.portName (outputPorts[i]), destinations[i].toRawUTF8());

        // Reads the connections back at once, so the channel masks reflect what is really
        // connected without waiting for the asynchronous update. It needs deviceIsOpen set, or it
        // returns early.
        updateActivePorts();
        return lastError;
    }

    // Leaves the client and its ports in place, so open() can activate the same client again.
    void close() override
    {
        stop();

        // With the server gone there is nothing to deactivate; closeIfServerGone() or the
        // destructor closes the client.
        if (deviceIsOpen && isAlive())
            jack.deactivate (client);

        deviceIsOpen = false;
    }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! isOpen() || newCallback == callback)
            return;

        // The callback prepares itself before swapCallback() makes it visible to process(), so no
        // audio reaches it unprepared.
        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);

        swapCallback (newCallback);
    }

    void stop() override { swapCallback (nullptr); }

    bool isOpen() override { return deviceIsOpen && ! serverGone; }
    bool isPlaying() override { return callback != nullptr && ! serverGone; }
    // JACK's audio ports carry 32-bit floating-point samples.
    int getCurrentBitDepth() override { return 32; }
    juce::String getLastError() override { return lastError; }
    int getXRunCount() const noexcept override { return xruns.load (std::memory_order_relaxed); }

    juce::BigInteger getActiveOutputChannels() const override { return toBits (activeOutputs.load()); }
    juce::BigInteger getActiveInputChannels() const override { return toBits (activeInputs.load()); }

    int getOutputLatencyInSamples() override { return latency (outputPorts, JackPlaybackLatency); }
    int getInputLatencyInSamples() override { return latency (inputPorts, JackCaptureLatency); }

    // On the message thread, before the process opens another client.
    void closeIfServerGone()
    {
        if (client == nullptr || ! serverGone)
            return;

        // Stopping first tells the callback that audio has ended. With client null afterwards, the
        // destructor won't close it a second time; serverGone stays set, so this object never
        // opens again and a new device is needed.
        stop();
        deviceIsOpen = false;
        jack.clientClose (client);
        client = nullptr;
    }

    const juce::String inputName, outputName;

private:
    bool isAlive() const { return client != nullptr && ! serverGone; }

    static juce::StringArray shortNames (const juce::StringArray& fullNames)
    {
        juce::StringArray names;
        for (const auto& name : fullNames)
            names.add (name.fromFirstOccurrenceOf (":", false, false));
        return names;
    }

    // Reports the worst case over the registered ports: maxima of 128 and 256 samples give 256.
    // Without ports or a live server it is 0.
    int latency (const juce::Array<jack_port_t*>& ports, jack_latency_callback_mode_t mode) const
    {
        int result = 0;

        if (isAlive())
        {
            for (auto* port : ports)
            {
                jack_latency_range_t range {};
                jack.portGetLatencyRange (port, mode, &range);
                result = juce::jmax (result, (int) range.max);
            }
        }

        return result;
    }

    // process() holds the lock while it runs the callback, so taking it here waits for a block in
    // progress to end. The old callback hears audioDeviceStopped() only after that, and outside
    // the lock, so its work there doesn't make process() miss a block.
    void swapCallback (juce::AudioIODeviceCallback* newCallback)
    {
        auto* oldCallback = callback;

        {
            const juce::ScopedLock sl (callbackLock);
            callback = newCallback;
        }

        if (oldCallback != nullptr && oldCallback != newCallback)
            oldCallback->audioDeviceStopped();
    }

    // On JACK's thread: never waits for the message thread, never allocates.
    void process (jack_nframes_t numFrames)
    {
        const auto ins = activeInputs.load (std::memory_order_acquire);
        const auto outs = activeOutputs.load (std::memory_order_acquire);
        int numIns = 0, numOuts = 0;

        // Connected channels are packed to the front: with mask 101, inChans[0] is in_1 and
        // inChans[1] is in_3. The buffers are fetched in every cycle because JACK doesn't promise
        // the same addresses for the next.
        for (int i = 0; i < inputPorts.size(); ++i)
            if ((ins >> i) & 1u)
                inChans[numIns++] = static_cast<float*> (jack.portGetBuffer (inputPorts.getUnchecked (i), numFrames));

        for (int i = 0; i < outputPorts.size(); ++i)
            if ((outs >> i) & 1u)
                outChans[numOuts++] = static_cast<float*> (jack.portGetBuffer (outputPorts.getUnchecked (i), numFrames));

        // A try-lock, so the audio thread never waits. If the message thread is swapping the
        // callback, this block is silent.
        const juce::ScopedTryLock sl (callbackLock);

        if (sl.isLocked() && callback != nullptr)
        {
            // With no port connected the callback isn't run at all, although isPlaying() stays
            // true.
            if (numIns + numOuts > 0)
                callback->audioDeviceIOCallbackWithContext (inChans.getData(), numIns, outChans.getData(), numOuts,
                                                            (int) numFrames, {});
        }
        else
        {
            // JACK doesn't clear output buffers, so without this old or random data would be
            // heard.
            for (int i = 0; i < numOuts; ++i)
                juce::zeromem (outChans[i], sizeof (float) * numFrames);
        }
    }

    // The callback sees only connected ports, as with JUCE's device.
    void updateActivePorts()
    {
        // An update queued before close() or before the server went may still arrive; it must not
        // query the client then.
        if (! deviceIsOpen || ! isAlive())
            return;

        std::uint64_t ins = 0, outs = 0;

        // Counts a connection to any port, including one made by another program, not just those
        // that open() made.
        for (int i = 0; i < inputPorts.size(); ++i)
            if (jack.portConnected (inputPorts.getUnchecked (i)))
                ins |= std::uint64_t { 1 } << i;

        for (int i = 0; i < outputPorts.size(); ++i)
            if (jack.portConnected (outputPorts.getUnchecked (i)))
                outs |= std::uint64_t { 1 } << i;

        // Several notifications can follow one change, and open() has already read its own
        // connections; without this check each would restart the callback.
        if (ins == activeInputs.load() && outs == activeOutputs.load())
            return;

        // The masks are changed while no callback is set, and the restart lets
        // audioDeviceAboutToStart() see the new channels. stop() is needed first because start()
        // ignores a callback that is already set.
        auto* running = callback;
        stop();
        activeInputs = ins;
        activeOutputs = outs;

        if (running != nullptr)
            start (running);

        owner.callDeviceChangeListeners();
    }

    void handleAsyncUpdate() override { updateActivePorts(); }

    static int processCallback (jack_nframes_t numFrames, void* arg)
    {
        static_cast<JackDevice*> (arg)->process (numFrames);
        return 0;
    }

    static int xrunCallback (void* arg)
    {
        static_cast<JackDevice*> (arg)->xruns++;
        return 0;
    }

    static void portConnectCallback (jack_port_id_t, jack_port_id_t, int, void* arg)
    {
        // JACK calls this on a thread of its own. The update moves the work to the message thread
        // and merges several changes into one.
        static_cast<JackDevice*> (arg)->triggerAsyncUpdate();
    }

    // On JACK's thread as the server goes: only the flag. The client may not
    // be closed from here; the message thread closes it.
    static void shutdownCallback (void* arg)
    {
        static_cast<JackDevice*> (arg)->serverGone = true;
    }

    // The type must outlive its devices: they use this reference up to their destructor.
    JackDeviceType& owner;
    const JackApi& jack;
    jack_client_t* client = nullptr;
    // Set on JACK's thread and never cleared; from then on isAlive() keeps this object's other
    // methods from querying the client.
    std::atomic<bool> serverGone { false };
    bool deviceIsOpen = false;
    juce::String lastError;
    double sampleRate = 0.0;
    int bufferSize = 0;

    // Full port names of the other clients, index for index with inputPorts and outputPorts.
    juce::StringArray sources, destinations;
    juce::Array<jack_port_t*> inputPorts, outputPorts;
    juce::HeapBlock<float*> inChans, outChans;
    std::atomic<std::uint64_t> activeInputs { 0 }, activeOutputs { 0 };

    // Guards the callback pointer between swapCallback() and process().
    juce::CriticalSection callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::atomic<int> xruns { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackDevice)
};

//==============================================================================
JackDeviceType::JackDeviceType() : juce::AudioIODeviceType ("JACK") {}

JackDeviceType::~JackDeviceType() = default;

void JackDeviceType::scanForDevices()
{
    hasScanned = true;
    // Cleared first, so a missing library or server leaves empty lists, not the names of an
    // earlier scan.
    inputNames.clear();
    outputNames.clear();

    const auto* jack = JackApi::get();
    if (jack == nullptr)
        return;

    // Has to come before clientOpen() below, which could not reach a restarted server otherwise.
    closeClientsOfGoneServers();

    jack_status_t status {};
    auto* client = jack->clientOpen ("TQ device scan", JackNoStartServer, &status);
    if (client == nullptr)
        return;

    const auto addClients = [] (const juce::StringArray& ports, juce::StringArray& names)
    {
        for (const auto& port : ports)
        {
            const auto owningClient = port.upToFirstOccurrenceOf (":", false, false);
            // Leaves out clients with our own name, so the application isn't offered itself as a
            // device. A client with many ports is listed once.
            if (owningClient != clientName)
                names.addIfNotAlreadyThere (owningClient);
        }
    };

    // A client with outputs can feed our inputs, one with inputs take our outputs.
    addClients (portNames (*jack, client, false), inputNames);
    addClients (portNames (*jack, client, true), outputNames);
    jack->clientClose (client);
}

juce::StringArray JackDeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? inputNames : outputNames;
}

int JackDeviceType::getDefaultDeviceIndex (bool) const
{
    return 0;
}

int JackDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // A device of another type gives -1, and so does a name that the latest scan didn't find.
    if (auto* jackDevice = dynamic_cast<JackDevice*> (device))
        return asInput ? inputNames.indexOf (jackDevice->inputName) : outputNames.indexOf (jackDevice->outputName);

    return -1;
}

juce::AudioIODevice* JackDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    const auto* jack = JackApi::get();

    // The names are checked against the last scan, so a scan must come first. One known name is
    // enough, which allows a device with only inputs or only outputs.
    if (jack == nullptr || (! inputNames.contains (inputDeviceName) && ! outputNames.contains (outputDeviceName)))
        return nullptr;

    closeClientsOfGoneServers();
    // The caller owns the device. It is returned even if its client couldn't be opened;
    // getLastError() then tells why.
    return new JackDevice (*this, *jack, inputDeviceName, outputDeviceName);
}

// libjack keeps the state of the server a client of the process connected to
// until that client is closed: a new client opened before then never reaches
// a new server.
void JackDeviceType::closeClientsOfGoneServers()
{
    // Devices stay in the list and only their clients are closed, so the vector doesn't change
    // during the loop.
    for (auto* device : devices)
        device->closeIfServerGone();
}

void JackDeviceType::replaceJucesType (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    for (int i = 0; i < types.size(); ++i)
    {
        if (types[i]->getTypeName() == "JACK")
        {
            // Takes the same place in the list, so the order of the types is kept; true makes the
            // array delete the type it replaces.
            types.set (i, new JackDeviceType(), true);
            return;
        }
    }

    // Without a JACK type to replace, ours is added at the end, and the array owns it as well.
    types.add (new JackDeviceType());
}

} // namespace tq::app
