#pragma once

namespace tq::app
{

/** The application follows GDK_SCALE as GTK programs do: a whole number of
    physical pixels per logical one for all its windows (its web view helper
    is a GTK program and gets the same scale).

    Returns the global scale that brings JUCE's windows to the scale asked
    for, given the scale JUCE found for the display; 1 (no change) when
    `gdkScale` is unset or not a whole number from 1 to 8. */
float globalScaleForGdkScale (const char* gdkScale, double displayScale);

} // namespace tq::app
