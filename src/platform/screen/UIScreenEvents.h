#pragma once
// The desktop window's link to the X server, kept in a file of its own: the X headers' macros must not
// meet the rest of the platform's names.
struct SDL_Window;

// The descriptor on which a desktop window's events arrive (its connection to the X server), for the
// main run loop to watch; -1 when the window is on another video system.
int UIScreenEventDescriptor(SDL_Window* window);

// A window the desktop destroyed (a tool that closes windows by destroying them, not by asking the
// application) is a close, not a fault: once watched, the X server's errors about that window no
// longer end the process (the library's default), and UIScreenWindowGone() tells that it went. Other
// errors keep their handling. Nothing on another video system.
void UIScreenWatchWindow(SDL_Window* window);
// The X server ending (or its connection breaking) is a close too: the library's default ends the
// process at once (exit 1); for the watched window's connection the loss is noted instead, the
// library's calls on that connection do nothing from then on, and UIScreenWindowGone() tells it.
//
// Whether the watched window no longer exists on the X server, or the server is gone. `ask` makes sure
// by asking the server (a round trip); otherwise it answers what the server's errors told so far.
bool UIScreenWindowGone(bool ask);
// Whether the watched window's connection to the X server broke.
bool UIScreenConnectionLost();
// Destroys the window and reads the server's answers at once, so that the errors of a window already
// destroyed by the desktop meet the watch, not the handler the video system's end puts back.
void UIScreenDestroyWindow(SDL_Window* window);
