include_guard(GLOBAL)

# tq_patched_juce_copy(IN OUT FIND REPLACE WHY [FIND REPLACE WHY ...]): writes
# OUT, a copy of the installed JUCE file IN with each line FIND replaced by its
# REPLACE, for what the plugin wrappers of JUCE 7.0.5 need changed (their
# audio-thread allocations, the LV2 wrapper's parameter ports). Configuring
# fails when IN no longer holds a FIND (its WHY says what to revisit), OUT is
# rewritten only when its content changes (no needless rebuilds), and a new IN
# configures again.
function(tq_patched_juce_copy in out)
    file(READ ${in} text)
    # Each edit is read as ARGV<n>, which keeps the semicolons of C++ lines
    # that a list (ARGN) would split at.
    math(EXPR remainder "(${ARGC} - 2) % 3")
    if(ARGC LESS 5 OR NOT remainder EQUAL 0)
        message(FATAL_ERROR "tq_patched_juce_copy: FIND REPLACE WHY come in threes")
    endif()
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE 2 ${last} 3)
        math(EXPR r "${i} + 1")
        math(EXPR w "${i} + 2")
        string(FIND "${text}" "${ARGV${i}}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${in} ${ARGV${w}}")
        endif()
        string(REPLACE "${ARGV${i}}" "${ARGV${r}}" text "${text}")
    endforeach()
    set(old "")
    if(EXISTS ${out})
        file(READ ${out} old)
    endif()
    if(NOT old STREQUAL text)
        file(WRITE ${out} "${text}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${in})
endfunction()
