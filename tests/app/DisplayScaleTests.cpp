/*
 * Checks how a GDK scale string and the display's own scale combine into one global factor, and
 * which strings leave that factor at 1.
 */
#include "app/DisplayScale.h"

#include <gtest/gtest.h>

namespace
{
TEST (DisplayScale, GdkScaleSetsTheWindowsScaleWhateverTheDisplayFound)
{
    struct Case { const char* gdk; double display; float global; };
    // The factor is gdk over display, 3 / 1.5 = 2; a display of 0 counts as 1.
    for (auto c : { Case { "2", 1.0, 2.0f }, Case { "2", 2.0, 1.0f }, Case { "1", 2.0, 0.5f },
                    Case { "3", 1.5, 2.0f }, Case { "2", 0.0, 2.0f }, Case { "8", 1.0, 8.0f } })
        EXPECT_FLOAT_EQ (tq::app::globalScaleForGdkScale (c.gdk, c.display), c.global) << c.gdk << " on " << c.display;
}

TEST (DisplayScale, AnythingButAWholeScaleFromOneToEightChangesNothing)
{
    for (const char* gdk : { (const char*) nullptr, "", "0", "9", "1.5", "2x", "-2", " 2", "22", "two" })
        EXPECT_FLOAT_EQ (tq::app::globalScaleForGdkScale (gdk, 2.0), 1.0f) << (gdk ? gdk : "(unset)");
}
} // namespace
