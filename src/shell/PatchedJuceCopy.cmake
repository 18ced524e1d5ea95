include_guard(GLOBAL)

# tq_patched_juce_copy(IN OUT FIND REPLACE WHY): writes OUT, a copy of the
# installed JUCE file IN with the line FIND replaced by REPLACE, for the
# plugin wrappers' audio-thread allocations that JUCE 7.0.5 makes. Configuring
# fails when IN no longer holds FIND (WHY says what to revisit), OUT is
# rewritten only when its content changes (no needless rebuilds), and a new IN
# configures again.
function(tq_patched_juce_copy in out find replace why)
    file(READ ${in} text)
    string(FIND "${text}" "${find}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${in} ${why}")
    endif()
    string(REPLACE "${find}" "${replace}" text "${text}")
    set(old "")
    if(EXISTS ${out})
        file(READ ${out} old)
    endif()
    if(NOT old STREQUAL text)
        file(WRITE ${out} "${text}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${in})
endfunction()
