#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

namespace tq::app
{

class JackDevice;

/** The JACK device type of the application, under JUCE's name "JACK" so stored
    set-ups keep naming it; it behaves as JUCE's own (a device is a pair of
    JACK clients whose ports ours connect to, ports in_N and out_N) except when
    the server goes away.

    JUCE 7.0.5's JACK device forgets its client when the server shuts down
    without closing it, and libjack then refuses (or hangs on) every new client
    of the process: the application could never reconnect. Here a device whose
    server is gone only says so (isOpen() and isPlaying() turn false; nothing
    else happens on JACK's thread), and its client is closed on the message
    thread, before the next client is opened. libjack is loaded at run time, as
    JUCE does, so the application runs without it. */
class JackDeviceType : public juce::AudioIODeviceType
{
public:
    JackDeviceType();
    ~JackDeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    /** Puts this type in place of JUCE's JACK type in a device manager's list. */
    static void replaceJucesType (juce::OwnedArray<juce::AudioIODeviceType>& types);

private:
    friend class JackDevice;
    void closeClientsOfGoneServers();

    juce::StringArray inputNames, outputNames;
    std::vector<JackDevice*> devices;
    bool hasScanned = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackDeviceType)
};

} // namespace tq::app
