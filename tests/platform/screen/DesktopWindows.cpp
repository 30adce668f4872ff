#include "DesktopWindows.h"

#include <X11/Xlib.h>

#include <chrono>

namespace {

// The window of the given title among the root's children, 0 when there is none.
Window windowTitled(Display* x, const std::string& title)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) {
        return 0;
    }
    for (unsigned i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(x, children[i], &name) != 0 && name != nullptr) {
            found = title == name ? children[i] : 0;
            XFree(name);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

}  // namespace

bool closeDesktopWindow(const std::string& title, DesktopClose how)
{
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        return false;
    }
    Window window = 0;
    // The application's window is made before the test asks; its name reaches the server with it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((window = windowTitled(x, title)) == 0 && std::chrono::steady_clock::now() < deadline) {
        XSync(x, False);
    }
    if (window != 0) {
        if (how == DesktopClose::Ask) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(x, window, False, NoEventMask, &event);
        } else {
            XDestroyWindow(x, window);
        }
        XSync(x, False);  // the server has taken it (and sent the application what follows)
    }
    XCloseDisplay(x);
    return window != 0;
}
