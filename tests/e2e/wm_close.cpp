// Asks a top-level window to close as a window manager does (Alt+F4, a title
// bar's close button): a WM_DELETE_WINDOW client message. Xvfb runs no window
// manager, and xdotool's windowclose destroys the window instead.
//
//   wm_close --atoms      creates the protocol atoms, as a running window
//                         manager has; JUCE looks them up only if they exist
//                         and ignores the request without them
//   wm_close WINDOW_ID    sends the close request
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: wm_close --atoms | WINDOW_ID\n");
        return 2;
    }

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "wm_close: cannot open the display\n");
        return 1;
    }

    const auto protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const auto deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);

    if (std::strcmp (argv[1], "--atoms") == 0)
    {
        XSync (display, False);
        XCloseDisplay (display);
        return 0;
    }

    const auto window = (Window) std::strtoul (argv[1], nullptr, 0);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) deleteWindow;
    event.xclient.data.l[1] = CurrentTime;

    const auto sent = XSendEvent (display, window, False, NoEventMask, &event);
    XSync (display, False);
    XCloseDisplay (display);
    return sent != 0 ? 0 : 1;
}
