#pragma once

#include <string>
#include <vector>

namespace tq
{

/** The environment the web view helper starts with: this process's own, with
    GTK's window scale set to the whole number of physical pixels the editor
    has per logical one, and without the host's library path. GTK scales only
    by whole numbers; a fractional rest is left to the page, which fits the
    face to the pixels it is given. Hosts that ship their own libraries point
    LD_LIBRARY_PATH at them: the helper, built against the system's GTK and
    WebKit, could then load the host's copies and fail to start. */
namespace helperEnvironment
{
    /** The window scale for a number of physical pixels per logical one: its
        whole part, at least 1 and at most 8. */
    int windowScale (double physicalPerLogical);

    /** Each "NAME=value" entry of `environment` (null-terminated) except a
        GDK_SCALE of its own and LD_LIBRARY_PATH, then GDK_SCALE for
        `physicalPerLogical`. */
    std::vector<std::string> make (const char* const* environment, double physicalPerLogical);
}

} // namespace tq
