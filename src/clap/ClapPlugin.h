#pragma once

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ClapApi.h"
#include "OutgoingEvents.h"
#include "shell/ShellProcessor.h"

#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace tq::clap
{

class EditorWindow;

/** One instance of the CLAP plugin: the shell's processor (the same engine,
    parameters, state and editor as every other format) behind CLAP's plugin
    calls and extensions. */
class Plugin : private juce::AudioProcessorListener
{
public:
    Plugin (const clap_host_t* host, const clap_plugin_descriptor_t* descriptor);
    ~Plugin() override;

    const clap_plugin_t* clapPlugin() const noexcept { return &plugin; }
    static Plugin& of (const clap_plugin_t* p) noexcept { return *static_cast<Plugin*> (p->plugin_data); }

    // The audio port configurations, by id: stereo (the default) and mono.
    enum PortConfig : clap_id { stereoConfig = 0, monoConfig = 1 };

    // clap_plugin
    bool init();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing() noexcept { return true; }
    void stopProcessing() noexcept {}
    void reset() noexcept;
    clap_process_status process (const clap_process_t* p) noexcept;
    const void* extension (const char* id) const;
    void onMainThread();

    // params
    uint32_t paramCount() const noexcept { return (uint32_t) params.size(); }
    bool paramInfo (uint32_t index, clap_param_info_t* info) const;
    bool paramValue (clap_id id, double* value) const;
    bool valueToText (clap_id id, double value, char* display, uint32_t size) const;
    bool textToValue (clap_id id, const char* display, double* value) const;
    void flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept;

    // state
    bool saveState (const clap_ostream_t* stream);
    bool loadState (const clap_istream_t* stream);

    // latency
    uint32_t latency() const noexcept { return reportedLatency; }

    // audio-ports and audio-ports-config
    uint32_t channels() const noexcept { return config == monoConfig ? 1u : 2u; }
    bool portInfo (uint32_t index, bool isInput, clap_audio_port_info_t* info) const;
    bool portsConfig (uint32_t index, clap_audio_ports_config_t* info) const;
    bool selectPortsConfig (clap_id id);

    // gui (ClapGui.cpp)
    bool guiApiSupported (const char* api, bool floating) const;
    bool guiCreate (const char* api, bool floating);
    void guiDestroy();
    bool guiSize (uint32_t* width, uint32_t* height) const;
    bool guiCanResize() const;
    bool guiResizeHints (clap_gui_resize_hints_t* hints) const;
    bool guiAdjustSize (uint32_t* width, uint32_t* height) const;
    bool guiSetSize (uint32_t width, uint32_t height);
    bool guiSetParent (const clap_window_t* window);
    bool guiShow();
    bool guiHide();
    void onTimer (clap_id id);

    /** The host asks for a new size of the editor (the face zoomed). */
    void editorResized (int width, int height);

private:
    // One parameter as the host sees it.
    struct Param
    {
        clap_id id = 0;
        juce::RangedAudioParameter* param = nullptr;
        std::atomic<float>* value = nullptr;    // the plain value the engine and the face read
        const ParamSpec* spec = nullptr;
        // The value the host (or the face) set last, and whether JUCE's
        // parameter object has yet to take it (applyHostValue).
        mutable std::atomic<float> host { 0.0f };
        mutable std::atomic<bool> unsynced { false };
    };

    const Param* paramById (clap_id id, void* cookie = nullptr) const noexcept;
    void applyHostValue (const Param& p, double plain) noexcept;
    void applyEvent (const clap_event_header_t* e) noexcept;
    void syncParameterObjects();
    void handOut (const clap_output_events_t* out) noexcept;
    void runBlock (uint32_t start, uint32_t length) noexcept;
    bool onMainThreadNow() const;
    void reportLatency();

    // AudioProcessorListener: what the face does to the parameters, and the
    // processor's latency.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float normalised) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    std::optional<uint32_t> slotOfParameterIndex (int index) const noexcept;
    void queue (const OutgoingEvents::Event& e);

    clap_plugin_t plugin {};
    const clap_host_t* host;

    // The host's extensions (null where it has none).
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_timer_support_t* hostTimers = nullptr;
    const clap_host_thread_check_t* hostThreads = nullptr;

    // JUCE while an instance lives; its messages run on a thread of the
    // plugin's until the host drives them from its main thread through a timer.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::SharedResourcePointer<juce::MessageThread> messageThread;
    std::unique_ptr<juce::SharedResourcePointer<juce::HostDrivenEventLoop>> hostDrivenLoop;
    clap_id timerId = CLAP_INVALID_ID;

    std::unique_ptr<ShellProcessor> shell;
    std::vector<std::unique_ptr<Param>> params;

    PortConfig config = stereoConfig;
    std::atomic<bool> active { false };
    uint32_t reportedLatency = 0;
    std::atomic<bool> restartAsked { false };

    // The audio thread's view of one block.
    juce::MidiBuffer noMidi;
    std::array<float*, 2> outputs {};
    uint32_t outputChannels = 0;

    // The face's moves for the host; while a state is restored, the
    // parameters' changes are the state's, not moves.
    OutgoingEvents outgoing;
    bool restoring = false;

    // A playhead made of the host's transport, for the block under way.
    class TransportPlayHead;
    std::unique_ptr<TransportPlayHead> playHead;

    // The editor (ClapGui.cpp).
    std::unique_ptr<EditorWindow> window;

    JUCE_DECLARE_NON_COPYABLE (Plugin)
};

} // namespace tq::clap
