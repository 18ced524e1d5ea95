#pragma once

// tq-render's command line and its schedule of setting changes.
#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace tq::render
{

/** What stops a render: the message for stderr and the exit code. */
struct Failure
{
    juce::String message;
    int code;
};

[[noreturn]] void fail (const juce::String& message, int code = 2);

/** The command line's settings. */
struct Options
{
    std::vector<float> full;         // the ten full values
    bool onlyDozi = true;            // only the Dozi's settings are set
    int block = 512;
    bool report = false;
    juce::String schedulePath;
    juce::String in, out;
};

/** Reads the command line; prints the help and exits for --help. */
Options parse (int argc, char** argv);

/** Settings that change at a sample index. */
struct Change
{
    juce::int64 at = 0;
    std::vector<std::pair<int, float>> values; // full index, value
};

std::vector<Change> readSchedule (const juce::File& file);

/** Whether the Dozi has this setting of the full saturator's (the others are fixed). */
bool isDoziSlot (int fullSlot);

/** A path as given on the command line, from the current folder. */
juce::File fileFor (const juce::String& path);

} // namespace tq::render
