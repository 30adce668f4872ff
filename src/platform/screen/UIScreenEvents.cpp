#include "platform/screen/UIScreenEvents.h"

#include <SDL.h>
#define SDL_VIDEO_DRIVER_X11 1
#include <SDL_syswm.h>

#include <atomic>

namespace {

bool x11Info(SDL_Window* window, SDL_SysWMinfo& info)
{
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11 &&
           info.info.x11.display != nullptr;
}

// The watched window (its X id) and what the server said of it. Errors arrive on the thread that made
// the call, the main thread; atomics keep a stray call from elsewhere harmless.
std::atomic<unsigned long> g_watched{0};
std::atomic<bool> g_gone{false};
std::atomic<bool> g_lost{false};  // the connection to the X server broke (the server ended)
std::atomic<Display*> g_display{nullptr};
int (*g_previousHandler)(Display*, XErrorEvent*) = nullptr;
int (*g_previousIOHandler)(Display*) = nullptr;

int onError(Display* display, XErrorEvent* error)
{
    const unsigned long watched = g_watched.load();
    if (watched != 0 && error->resourceid == watched &&
        (error->error_code == BadWindow || error->error_code == BadDrawable)) {
        g_gone = true;  // destroyed under the application: a close
        return 0;
    }
    return g_previousHandler != nullptr ? g_previousHandler(display, error) : 0;
}

// The connection to the X server broke (the server ended or went out of reach). Xlib's own handling
// ends the process at once (exit 1), with no termination heard and the engine left running. For the
// window's connection the loss is noted instead, and once this returns Xlib's exit handler below
// returns too: Xlib then treats the connection as dead and its calls on it do nothing, so the
// application ends as for a close request, in the frame that finds it. Other connections keep the
// handling they had.
int onIOError(Display* display)
{
    if (display != nullptr && display == g_display.load()) {
        g_lost = true;
        return 0;
    }
    return g_previousIOHandler != nullptr ? g_previousIOHandler(display) : 0;
}

void onIOErrorExit(Display*, void*)
{
    g_lost = true;  // returning keeps the process: the window's end is the application's termination
}

}  // namespace

int UIScreenEventDescriptor(SDL_Window* window)
{
    SDL_SysWMinfo info;
    if (!x11Info(window, info)) {
        return -1;
    }
    return XConnectionNumber(info.info.x11.display);
}

void UIScreenWatchWindow(SDL_Window* window)
{
    SDL_SysWMinfo info;
    g_gone = false;
    if (!x11Info(window, info)) {
        g_watched = 0;
        return;
    }
    g_lost = false;
    g_display = info.info.x11.display;
    g_watched = info.info.x11.window;
    // Put in front of the video system's own handler, which it puts back when it ends; the window's
    // last calls (its own destruction) are read before that (UIScreenDestroyWindow).
    if (auto* previous = XSetErrorHandler(onError); previous != onError) {
        g_previousHandler = previous;
    }
    // The server's end: noted for this connection, whose exit handler returns (the connection lives
    // until the video system ends, so the loss is handled for as long as it may come).
    if (auto* previous = XSetIOErrorHandler(onIOError); previous != onIOError) {
        g_previousIOHandler = previous;
    }
    XSetIOErrorExitHandler(info.info.x11.display, onIOErrorExit, nullptr);
}

bool UIScreenWindowGone(bool ask)
{
    const unsigned long watched = g_watched.load();
    Display* display = g_display.load();
    if (ask && watched != 0 && !g_gone && !g_lost && display != nullptr) {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, watched, &attributes);  // a destroyed window: BadWindow, noted
        XSync(display, False);
    }
    return g_gone || g_lost;
}

bool UIScreenConnectionLost()
{
    return g_lost;
}

void UIScreenDestroyWindow(SDL_Window* window)
{
    SDL_SysWMinfo info;
    Display* display = x11Info(window, info) ? info.info.x11.display : nullptr;
    SDL_DestroyWindow(window);
    if (display != nullptr) {
        // The server's answers to the destruction are read now, while the watch still stands (the
        // video system's end puts the previous handler back).
        XSync(display, False);
    }
}
