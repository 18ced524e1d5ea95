// How often a window's pixels change on screen: grabs the window (its part of
// the root window, so the web view's embedded window is seen as the user sees
// it) as fast as the X server answers and counts the grabs that differ from
// the one before. Far more grabs a second than frames a second are needed for
// the count to be the frame rate: the figures printed say how many there were.
//
//   tq-bench-screen-fps WINDOW_ID SECONDS [X Y WIDTH HEIGHT]
//
// X Y WIDTH HEIGHT pick a region inside the window (the whole window when
// left out). Prints "changes N/s grabs G/s".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 3 && argc != 7)
    {
        std::fprintf (stderr, "usage: tq-bench-screen-fps WINDOW_ID SECONDS [X Y WIDTH HEIGHT]\n");
        return 2;
    }

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr || ! XShmQueryExtension (display))
    {
        std::fprintf (stderr, "tq-bench-screen-fps: no display with the shared-memory extension\n");
        return 1;
    }

    const auto window = (Window) std::strtoul (argv[1], nullptr, 0);
    const double seconds = std::atof (argv[2]);
    XWindowAttributes attributes {};
    if (! XGetWindowAttributes (display, window, &attributes))
    {
        std::fprintf (stderr, "tq-bench-screen-fps: no window %s\n", argv[1]);
        return 1;
    }

    int x = 0, y = 0, width = attributes.width, height = attributes.height;
    if (argc == 7)
    {
        x = std::atoi (argv[3]);
        y = std::atoi (argv[4]);
        width = std::atoi (argv[5]);
        height = std::atoi (argv[6]);
    }

    const auto root = DefaultRootWindow (display);
    int rootX = 0, rootY = 0;
    Window child {};
    XTranslateCoordinates (display, window, root, x, y, &rootX, &rootY, &child);

    XShmSegmentInfo segment {};
    auto* image = XShmCreateImage (display, DefaultVisual (display, DefaultScreen (display)),
                                   (unsigned) DefaultDepth (display, DefaultScreen (display)), ZPixmap, nullptr, &segment,
                                   (unsigned) width, (unsigned) height);
    if (image == nullptr)
        return 1;

    const auto bytes = (size_t) image->bytes_per_line * (size_t) image->height;
    segment.shmid = shmget (IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    segment.shmaddr = image->data = (char*) shmat (segment.shmid, nullptr, 0);
    segment.readOnly = False;
    XShmAttach (display, &segment);
    shmctl (segment.shmid, IPC_RMID, nullptr);

    std::vector<char> previous (bytes);
    long grabs = 0, changes = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double> (seconds);

    while (std::chrono::steady_clock::now() < end)
    {
        if (! XShmGetImage (display, root, image, rootX, rootY, AllPlanes))
            break;

        if (grabs > 0 && std::memcmp (previous.data(), image->data, bytes) != 0)
            ++changes;

        std::memcpy (previous.data(), image->data, bytes);
        ++grabs;
    }

    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("changes %.1f/s grabs %.0f/s\n", changes / elapsed, grabs / elapsed);

    XShmDetach (display, &segment);
    shmdt (segment.shmaddr);
    XCloseDisplay (display);
    return 0;
}
