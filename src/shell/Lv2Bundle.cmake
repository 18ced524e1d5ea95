# The LV2 plugin's own parts; included from the top-level CMakeLists.txt,
# where the plugin's targets are made (post-build steps must be added there).
# CMAKE_CURRENT_LIST_DIR is this folder.

include(${CMAKE_CURRENT_LIST_DIR}/PatchedJuceCopy.cmake)

get_target_property(tq_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)

# JUCE 7.0.5's LV2 wrapper resizes its buffer to each block keeping its
# content, which reallocates on the audio thread whenever a block is longer
# than the one before. The plugin compiles a copy of the wrapper that resizes
# without keeping content (every channel is filled from the inputs right
# after); the installed file is left out of the build.
set(tq_lv2_client_in ${tq_juce_modules}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp)
set(tq_lv2_client_out ${CMAKE_BINARY_DIR}/juce-lv2-fix/juce_LV2_Client.cpp)
tq_patched_juce_copy(${tq_lv2_client_in} ${tq_lv2_client_out}
    "audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), true, false, true);"
    "audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), false, false, true);"
    "no longer resizes that way: revisit Lv2Bundle.cmake")
set_source_files_properties(${tq_juce_modules}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp
                            PROPERTIES HEADER_FILE_ONLY TRUE)

# The LV2 plugin's entry point stands in front of JUCE's, renamed here.
set_source_files_properties(${tq_lv2_client_out} PROPERTIES COMPILE_DEFINITIONS lv2_descriptor=juce_lv2_descriptor)
target_sources(TarquelDozi_LV2 PRIVATE ${tq_lv2_client_out})
target_sources(TarquelDozi_LV2 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Lv2Entry.cpp)
target_include_directories(TarquelDozi_LV2 PRIVATE
    ${tq_juce_modules}/juce_audio_processors/format_types/LV2_SDK/lv2)

# After JUCE has written the bundle's description: the plugin's class, and
# atom ports that the entry point makes optional.
# (tq-lv2-units is made in tools/, which comes later: the dependency is by name.)
add_custom_command(TARGET TarquelDozi_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DTTL=$<TARGET_FILE_DIR:TarquelDozi_LV2>/dsp.ttl
            -DUNITS_TOOL=$<TARGET_FILE:tq-lv2-units>
            -P ${CMAKE_CURRENT_LIST_DIR}/PatchLv2Turtle.cmake
    VERBATIM)
