# JUCE 7.0.5's VST3 wrapper copies each input bus's channel mapping (a vector
# and a BigInteger) by value in every process call: an allocation on the audio
# thread per block. The plugin's VST3 target compiles against a copy of that
# header which takes the mapping by reference instead, made here from the
# installed one; included from the top-level CMakeLists.txt.

get_target_property(tq_juce_modules_for_vst3 juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(tq_vst3_common_in ${tq_juce_modules_for_vst3}/juce_audio_processors/format_types/juce_VST3Common.h)
set(tq_vst3_fix_dir ${CMAKE_BINARY_DIR}/juce-vst3-fix)
include(${CMAKE_CURRENT_LIST_DIR}/PatchedJuceCopy.cmake)

tq_patched_juce_copy(${tq_vst3_common_in}
    ${tq_vst3_fix_dir}/juce_audio_processors/format_types/juce_VST3Common.h
    "            const auto mapping = map[busIndex];"
    "            const auto& mapping = map[busIndex];"
    "no longer copies the mapping: drop Vst3BufferMappingFix.cmake")

# The wrapper includes it as <juce_audio_processors/format_types/juce_VST3Common.h>.
target_include_directories(TarquelDozi_VST3 BEFORE PRIVATE ${tq_vst3_fix_dir})
