// tq-render's input path on arbitrary files: opening, the checks, the frame
// count and reading every block, as the tool does.

#include "WavInput.h"

#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The tool maps its input file, so the bytes go through a real one.
    static const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("tq-fuzz-wav-" + juce::String (::getpid()) + ".wav");
    if (! file.replaceWithData (data, size))
        return 0;

    auto input = tq::render::openWavInput (file);
    if (input.reader == nullptr)
        return 0;

    if (input.frames < 0 || input.frames > input.reader->lengthInSamples
        || input.channels < 1 || input.channels > 2)
        std::abort();

    // Input beyond a few blocks adds nothing but time.
    const auto frames = juce::jmin (input.frames, (juce::int64) 1 << 15);
    juce::AudioBuffer<float> buffer;
    for (juce::int64 pos = 0; pos < frames; pos += 512)
        if (! tq::render::readBlock (input, buffer, pos, (int) juce::jmin ((juce::int64) 512, frames - pos)))
            break;

    return 0;
}
