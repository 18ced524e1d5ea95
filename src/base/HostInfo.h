#pragma once

namespace tq
{

/** What the song is doing during one block; defaults stand where the host gave
    nothing usable. */
struct HostInfo
{
    double bpm = 120.0;
    bool hasBpm = false;
    bool playing = false;
    bool hasPosition = false;
    double ppq = 0.0;
    int numerator = 4;
    int denominator = 4;
};

} // namespace tq
