#pragma once
// The desktop's side of the window tests: what a person's desktop does to the application's window,
// from a connection of its own to the X server. (The X headers stay in DesktopWindows.cpp: their
// macros must not meet the platform's names.)
#include <string>

enum class DesktopClose {
    Ask,      // the close request a window manager's close button sends (WM_DELETE_WINDOW)
    Destroy,  // the window destroyed under the application, as some tools close windows
};

// Closes the top-level window of that title and returns once the X server has taken the request;
// false when no such window is found (within a few seconds) or there is no display.
bool closeDesktopWindow(const std::string& title, DesktopClose how);
