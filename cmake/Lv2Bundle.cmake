# JUCE's LV2 wrapper, patched, and the bundle's description completed after
# JUCE writes it; included from the top-level CMakeLists.txt, where the
# plugin's targets are made (post-build steps must be added there). The entry
# point in front of the wrapper is the shell's (src/shell/Lv2Entry.cpp).

include(${CMAKE_CURRENT_LIST_DIR}/PatchedJuceCopy.cmake)

get_target_property(tq_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)

# The plugin compiles a copy of JUCE 7.0.5's LV2 wrapper (the installed file is
# left out of the build), changed where the plugin needs it:
# - it resized its buffer to each block keeping its content, which
#   reallocates on the audio thread whenever a block is longer than the one
#   before; the copy resizes without keeping content (every channel is filled
#   from the inputs right after);
# - it set the Bypass parameter from the host's enabled port in every block,
#   so that Bypass could be set no other way; the entry point hands that port
#   to the shell as the host's own bypass instead (Lv2Entry.cpp);
# - the entry point reaches the processor behind an instance, to give it the
#   values of the parameters' control ports.
set(tq_lv2_client_in ${tq_juce_modules}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp)
set(tq_lv2_client_out ${CMAKE_BINARY_DIR}/juce-lv2-fix/juce_LV2_Client.cpp)
tq_patched_juce_copy(${tq_lv2_client_in} ${tq_lv2_client_out}
    "audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), true, false, true);"
    "audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), false, false, true);"
    "no longer resizes that way: revisit Lv2Bundle.cmake"
    "                    param->setValueNotifyingHost (isEnabled ? 0.0f : 1.0f);"
    "                    ignoreUnused (param, isEnabled); // the entry point gives the enabled port to the shell"
    "no longer sets Bypass from the enabled port that way: revisit Lv2Bundle.cmake and src/shell/Lv2Entry.cpp"
    "    void activate() {}\n"
    "    void activate() {}\n    AudioProcessor& getProcessor() const noexcept { return *processor; }\n"
    "has no LV2PluginInstance::activate: revisit Lv2Bundle.cmake"
    "LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)"
    "AudioProcessor* tqLv2Processor (void* instance) noexcept { return &static_cast<LV2PluginInstance*> (instance)->getProcessor(); }\n\nLV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)"
    "has no lv2ui_descriptor: revisit Lv2Bundle.cmake")
set_source_files_properties(${tq_juce_modules}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp
                            PROPERTIES HEADER_FILE_ONLY TRUE)

# The LV2 plugin's entry points (plugin and UI) stand in front of JUCE's, renamed here.
set_source_files_properties(${tq_lv2_client_out} PROPERTIES COMPILE_DEFINITIONS
    "lv2_descriptor=juce_lv2_descriptor;lv2ui_descriptor=juce_lv2ui_descriptor")
target_sources(TarquelDozi_LV2 PRIVATE ${tq_lv2_client_out})
target_include_directories(TarquelDozi_LV2 PRIVATE
    ${tq_juce_modules}/juce_audio_processors/format_types/LV2_SDK/lv2)

# After JUCE has written the bundle's description: the plugin's class, its
# parameters as control ports, optional event ports, the UI's touch feature
# (tools/tq-lv2-ttl.cpp). tq-lv2-ttl is made in tools/, which comes later: the
# dependency is by name.
add_custom_command(TARGET TarquelDozi_LV2 POST_BUILD
    COMMAND tq-lv2-ttl $<TARGET_FILE_DIR:TarquelDozi_LV2>
    VERBATIM)
