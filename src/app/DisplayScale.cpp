/*
 * Divides a one-digit GDK_SCALE by the display's own scale: "3" on a display at 1.5 gives 2.
 */
#include "DisplayScale.h"

#include <cstring>

namespace tq::app
{

float globalScaleForGdkScale (const char* gdkScale, double displayScale)
{
    if (gdkScale == nullptr || std::strlen (gdkScale) != 1 || gdkScale[0] < '1' || gdkScale[0] > '8')
        return 1.0f;
    // Written as a negation so that NaN also becomes 1.
    if (! (displayScale > 0.0))
        displayScale = 1.0;
    return (float) ((gdkScale[0] - '0') / displayScale);
}

} // namespace tq::app
