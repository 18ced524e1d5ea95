# JUCE 7.0.5's VST3 wrapper copies each input bus's channel mapping (a vector
# and a BigInteger) by value in every process call: an allocation on the audio
# thread per block. The plugin's VST3 target compiles against a copy of that
# header which takes the mapping by reference instead, made here from the
# installed one; included from the top-level CMakeLists.txt.

get_target_property(tq_juce_modules_for_vst3 juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(tq_vst3_common_in ${tq_juce_modules_for_vst3}/juce_audio_processors/format_types/juce_VST3Common.h)
set(tq_vst3_fix_dir ${CMAKE_BINARY_DIR}/juce-vst3-fix)

file(READ ${tq_vst3_common_in} tq_vst3_common)
set(tq_copying "            const auto mapping = map[busIndex];")
string(FIND "${tq_vst3_common}" "${tq_copying}" tq_at)
if(tq_at EQUAL -1)
    message(FATAL_ERROR "${tq_vst3_common_in} no longer copies the mapping: drop Vst3BufferMappingFix.cmake")
endif()
string(REPLACE "${tq_copying}" "            const auto& mapping = map[busIndex];" tq_vst3_common "${tq_vst3_common}")
set(tq_vst3_common_out ${tq_vst3_fix_dir}/juce_audio_processors/format_types/juce_VST3Common.h)
set(tq_vst3_common_old "")
if(EXISTS ${tq_vst3_common_out})
    file(READ ${tq_vst3_common_out} tq_vst3_common_old)
endif()
if(NOT tq_vst3_common_old STREQUAL tq_vst3_common)
    file(WRITE ${tq_vst3_common_out} "${tq_vst3_common}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tq_vst3_common_in})

# The wrapper includes it as <juce_audio_processors/format_types/juce_VST3Common.h>.
target_include_directories(TarquelDozi_VST3 BEFORE PRIVATE ${tq_vst3_fix_dir})
