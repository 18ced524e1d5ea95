/*
 * Converts between sample vectors, one per channel, and RIFF/WAVE files of interleaved 32-bit
 * float samples. The writer emits a fixed 44-byte header and then the samples; the reader loads
 * the whole file and walks its chunks, so it also accepts files with other chunks around the two
 * it needs. Header fields and samples are copied as raw bytes, so both directions rely on a
 * little-endian machine.
 */
#pragma once

// 32-bit float WAV files, planar in memory: what the tests hand tq-render and
// read back from it.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tqclap
{

using Planar = std::vector<std::vector<float>>;

inline bool writeFloatWav (const std::string& path, const Planar& channels, uint32_t rate)
{
    const auto k = (uint16_t) channels.size();
    // Channel 0 sets the frame count, so the other channels must be at least as long.
    const auto n = (uint32_t) (channels.empty() ? 0 : channels[0].size());
    const uint32_t dataBytes = 4u * n * k;

    std::ofstream out (path, std::ios::binary);
    auto u32 = [&] (uint32_t v) { out.write (reinterpret_cast<const char*> (&v), 4); };
    auto u16 = [&] (uint16_t v) { out.write (reinterpret_cast<const char*> (&v), 2); };

    // The RIFF size covers what follows its own 8 bytes, 36 header bytes plus the data: 2 channels
    // of 100 frames give 800 and 836.
    out.write ("RIFF", 4); u32 (36 + dataBytes); out.write ("WAVE", 4);
    out.write ("fmt ", 4); u32 (16); u16 (3); u16 (k); u32 (rate); u32 (rate * 4u * k); u16 ((uint16_t) (4 * k)); u16 (32);
    out.write ("data", 4); u32 (dataBytes);
    for (uint32_t i = 0; i < n; ++i)
        for (uint16_t c = 0; c < k; ++c)
            out.write (reinterpret_cast<const char*> (&channels[c][i]), 4);
    return (bool) out;
}

/** Reads a 32-bit float WAV (plain or extensible); empty on anything else. */
inline Planar readFloatWav (const std::string& path, uint32_t* rate = nullptr)
{
    std::ifstream in (path, std::ios::binary);
    const std::vector<char> b ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    auto u32 = [&] (size_t at) { uint32_t v; std::memcpy (&v, b.data() + at, 4); return v; };
    auto u16 = [&] (size_t at) { uint16_t v; std::memcpy (&v, b.data() + at, 2); return v; };

    if (b.size() < 12 || std::memcmp (b.data(), "RIFF", 4) != 0 || std::memcmp (b.data() + 8, "WAVE", 4) != 0)
        return {};

    uint16_t format = 0, channels = 0, bits = 0;
    size_t dataAt = 0, dataSize = 0;
    for (size_t at = 12; at + 8 <= b.size();)
    {
        const auto size = u32 (at + 4);
        if (std::memcmp (b.data() + at, "fmt ", 4) == 0 && at + 24 <= b.size())
        {
            format = u16 (at + 8);
            channels = u16 (at + 10);
            if (rate != nullptr)
                *rate = u32 (at + 12);
            bits = u16 (at + 22);
        }
        else if (std::memcmp (b.data() + at, "data", 4) == 0)
        {
            dataAt = at + 8;
            // A file cut short may declare more data than it holds, so the size is capped at the
            // bytes present.
            dataSize = std::min<size_t> (size, b.size() - dataAt);
        }
        // Chunks are padded to an even length and the size leaves the pad byte out: a size of 5
        // moves on by 14.
        at += 8 + size + (size & 1);
    }

    if (! ((format == 3 || format == 0xfffe) && bits == 32 && channels > 0 && dataAt > 0))
        return {};

    // An incomplete last frame is dropped: 20 bytes in stereo make 2 frames.
    const size_t frames = dataSize / (4u * channels);
    Planar result (channels, std::vector<float> (frames));
    for (size_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c)
            std::memcpy (&result[c][i], b.data() + dataAt + 4 * (i * channels + c), 4);
    return result;
}

} // namespace tqclap
