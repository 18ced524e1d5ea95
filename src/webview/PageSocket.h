#pragma once

// One helper serves every view of a process: each view has a socket of its
// own to it (a page), handed over the helper's control socket as a file
// descriptor. Plain C++ only: the helper is built without JUCE.

namespace tq::webproto
{

/** Makes a connected pair for a new page: `ours` stays with the view, the
    other end is sent over `control` and closed here. Returns false (and
    leaves `ours` -1) when the control socket is gone. */
bool handOverNewPage (int control, int& ours);

/** What the helper reads off its control socket. */
struct ControlRead
{
    enum class Kind { page, nothingYet, closed } kind = Kind::nothingYet;
    int fd = -1; ///< the page's socket (close-on-exec), with Kind::page
};

/** Reads one handed-over page socket, if one is there (non-blocking). */
ControlRead receivePage (int control);

} // namespace tq::webproto
