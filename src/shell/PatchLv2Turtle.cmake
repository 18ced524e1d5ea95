# Completes the LV2 description that JUCE writes (run after its own step):
#   cmake -DTTL=<bundle>/dsp.ttl -DUNITS_TOOL=<tq-lv2-units> -P PatchLv2Turtle.cmake
# - the plugin's class: Debian's JUCE 7.0.5 writes only lv2:Plugin;
# - no maintainer mailbox: the product has none, and JUCE writes an empty IRI
#   (which readers resolve to the description file itself);
# - the parameters' units (tq-lv2-units prints them), which hosts show;
# - its atom ports become optional: the plugin's entry point (Lv2Entry.cpp)
#   gives JUCE event buffers of its own when a host connects none, so hosts
#   that only handle audio and control ports (lv2apply) can run it.
# A pattern that is not there fails the build: JUCE's output has changed.

file(READ "${TTL}" text)

function(tq_replace_once from to)
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${TTL}: JUCE's description has no \"${from}\"")
    endif()
    string(REPLACE "${from}" "${to}" replaced "${text}")
    set(text "${replaced}" PARENT_SCOPE)
endfunction()

string(FIND "${text}" "lv2:DistortionPlugin" done)
if(NOT done EQUAL -1)
    return() # already complete
endif()

tq_replace_once("\ta lv2:Plugin ;\n" "\ta lv2:Plugin , lv2:DistortionPlugin ;\n")
tq_replace_once("\t\tfoaf:mbox <> ;\n" "")
foreach(direction Input Output)
    tq_replace_once("\t\ta lv2:${direction}Port , atom:AtomPort ;\n"
                    "\t\ta lv2:${direction}Port , atom:AtomPort ;\n\t\tlv2:portProperty lv2:connectionOptional ;\n")
endforeach()

execute_process(COMMAND ${UNITS_TOOL} OUTPUT_VARIABLE units RESULT_VARIABLE failed)
if(failed OR units STREQUAL "")
    message(FATAL_ERROR "${UNITS_TOOL} gave no units")
endif()
string(APPEND text "\n${units}")

file(WRITE "${TTL}" "${text}")
