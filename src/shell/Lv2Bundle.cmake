# The LV2 plugin's own parts; included from the top-level CMakeLists.txt,
# where the plugin's targets are made (post-build steps must be added there).
# CMAKE_CURRENT_LIST_DIR is this folder.

# The LV2 plugin's entry point stands in front of JUCE's, renamed here.
get_target_property(tq_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set_source_files_properties(
    ${tq_juce_modules}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp
    PROPERTIES COMPILE_DEFINITIONS lv2_descriptor=juce_lv2_descriptor)
target_sources(TarquelDozi_LV2 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Lv2Entry.cpp)
target_include_directories(TarquelDozi_LV2 PRIVATE
    ${tq_juce_modules}/juce_audio_processors/format_types/LV2_SDK/lv2)

# After JUCE has written the bundle's description: the plugin's class, and
# atom ports that the entry point makes optional.
add_custom_command(TARGET TarquelDozi_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DTTL=$<TARGET_FILE_DIR:TarquelDozi_LV2>/dsp.ttl
            -P ${CMAKE_CURRENT_LIST_DIR}/PatchLv2Turtle.cmake
    VERBATIM)
