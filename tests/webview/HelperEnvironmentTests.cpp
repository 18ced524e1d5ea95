/*
 * Checks how make turns a null-terminated list of NAME=value strings into the helper's
 * environment, and how windowScale reduces a fractional scale to the whole number put there. The
 * entries kept stay in order and one GDK_SCALE is appended last.
 */
#include "webview/HelperEnvironment.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using tq::helperEnvironment::make;
using tq::helperEnvironment::windowScale;

TEST (HelperEnvironment, WindowScaleIsTheWholePartWithinOneToEight)
{
    struct Case { double in; int out; };
    // Neither plain truncation nor rounding: 1.999 counts as 2 while 2.5 stays 2. Infinity falls
    // back to 1 and not to the upper bound of 8.
    for (auto c : { Case { 1.0, 1 }, Case { 1.5, 1 }, Case { 1.999, 2 }, Case { 2.0, 2 }, Case { 2.5, 2 },
                    Case { 3.0, 3 }, Case { 0.5, 1 }, Case { 0.0, 1 }, Case { -2.0, 1 }, Case { 40.0, 8 },
                    Case { std::numeric_limits<double>::quiet_NaN(), 1 },
                    Case { std::numeric_limits<double>::infinity(), 1 } })
        EXPECT_EQ (windowScale (c.in), c.out) << c.in;
}

TEST (HelperEnvironment, KeepsEverythingButReplacesAnyScaleOfItsOwn)
{
    // Names must match up to the equals sign, so GDK_SCALEX stays while both GDK_SCALE entries go,
    // the empty one included.
    const char* env[] = { "HOME=/home/u", "GDK_SCALE=3", "DISPLAY=:1", "GDK_SCALEX=1", "GDK_SCALE=", nullptr };
    const std::vector<std::string> expected { "HOME=/home/u", "DISPLAY=:1", "GDK_SCALEX=1", "GDK_SCALE=2" };
    EXPECT_EQ (make (env, 2.0), expected);
}

// A host's own libraries must not replace the system's GTK and WebKit in the helper.
TEST (HelperEnvironment, LeavesTheHostsLibraryPathOut)
{
    const char* env[] = { "LD_LIBRARY_PATH=/opt/host/lib", "HOME=/home/u", "LD_LIBRARY_PATHS=x", "LD_LIBRARY_PATH=", nullptr };
    const std::vector<std::string> expected { "HOME=/home/u", "LD_LIBRARY_PATHS=x", "GDK_SCALE=1" };
    EXPECT_EQ (make (env, 1.0), expected);
}

TEST (HelperEnvironment, AnEmptyEnvironmentGetsTheScaleAlone)
{
    const char* env[] = { nullptr };
    EXPECT_EQ (make (env, 1.0), std::vector<std::string> { "GDK_SCALE=1" });
    EXPECT_EQ (make (nullptr, 2.2), std::vector<std::string> { "GDK_SCALE=2" });
}
} // namespace
