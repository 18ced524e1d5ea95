#include "saturator/LiveData.h"

#include "fx/Processor.h"
#include "fx/Ring.h"

#include <algorithm>
#include <cstring>

namespace sat
{

// The scope goes to the face to a thousandth of full scale, a fortieth of a
// pixel of the picture's molten edge: five or six characters a value instead
// of ten, so that a state, 30 times a second, stays under the 4 kB that WebKit
// hands to the page in line rather than through a shared-memory copy.
constexpr int scopeDecimals = 3;

void LiveData::clear()
{
    std::fill (scopeIn, scopeIn + scopeSize, 0.0f);
    std::fill (scopeOut, scopeOut + scopeSize, 0.0f);
    pos = 0;
}

void LiveData::record (const double* in, const double* out, int n, double heat, double autoGain)
{
    tq::fx::ring::put (scopeIn, scopeSize - 1, pos, in, n);
    tq::fx::ring::put (scopeOut, scopeSize - 1, pos, out, n);
    pos = (pos + n) & (scopeSize - 1);

    if (snapLock.tryEnter())
    {
        snapshot.heat = (float) heat;
        snapshot.autoGain = (float) autoGain;
        snapshot.pos = (float) pos;
        std::memcpy (snapshot.in, scopeIn, sizeof (scopeIn));
        std::memcpy (snapshot.out, scopeOut, sizeof (scopeOut));
        fresh = true;
        snapLock.exit();
    }
}

void LiveData::report (juce::DynamicObject& out)
{
    Snapshot copy;
    bool have = false;
    {
        const juce::SpinLock::ScopedLockType hold (snapLock);
        if (fresh)
        {
            copy = snapshot;
            fresh = false;
            have = true;
        }
    }
    if (! have)
        return;
    out.setProperty ("heat", (double) copy.heat);
    out.setProperty ("autoGain", (double) copy.autoGain);
    out.setProperty ("scopePos", (int) copy.pos);
    out.setProperty ("scopeIn", tq::fx::asArray (copy.in, scopeSize, scopeDecimals));
    out.setProperty ("scopeOut", tq::fx::asArray (copy.out, scopeSize, scopeDecimals));
}

} // namespace sat
