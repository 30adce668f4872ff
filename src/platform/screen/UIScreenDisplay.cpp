#include "platform/screen/UIScreenDisplay.h"

#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/foundation/Clock.h"
#include "platform/foundation/CFRunLoopSource.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/foundation/NSTimer.h"
#include "platform/screen/UIScreenEvents.h"
#include "platform/screen/UIScreenInput.h"
#include "platform/screen/UIScreenLetterbox.h"
#include "platform/screen/UIScreenRenderer.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIScreenHolding.h"

namespace {
namespace UIScreenDisplay_cpp {

constexpr CGFloat kScale = 2;

struct Display {
    SDL_Window* window = nullptr;
    std::unique_ptr<UIScreenRenderer> renderer;
    // The frame timer: repeating at the frame rate while frames may differ, parked (fire date in the
    // distant future) while nothing changes, and woken when the main loop served anything else or
    // the window has events.
    Ref<NSTimer> timer;
    double interval = 1.0 / 60;
    double lastTick = -1;
    bool parked = false;
    bool inTick = false;       // the frame timer's own item is being served
    int tickDepth = 0;         // at this depth of items (a nested run inside another item is deeper)
    // The X server's connection, watched for events while the timer is parked (null without X: the
    // timer then never parks).
    Ref<CFRunLoopSource> events;
    Ref<CFRunLoopSource> retiredEvents;  // no longer watched (the window went), kept until the window closes
    uint64_t ticks = 0;
    uint64_t presented = 0;
    bool mouseDown = false;
    std::function<void(const CGContextRef&)> framePresented;
    // The window's picture: where the screen goes in the window surface, the surface it was laid out
    // for (a resize makes a new one, whose bars must be painted), and the scaled picture when the
    // window is not 1:1.
    UIScreenLetterbox box;
    SDL_Surface* laidOutFor = nullptr;
    int laidOutWidth = 0, laidOutHeight = 0;
    UIScreenHolding laidOutHolding = UIScreenHolding::Upright;
    SDL_Surface* scaled = nullptr;
    // How the phone is held; while it is turned, the window is turned with it and shows `turned`,
    // the screen's pixels as the person holding the phone sees them.
    UIScreenHolding holding = UIScreenHolding::Upright;
    CGContextRef turned;
    CGContextRef between;  // the turned picture fitted into the window's shape before the turn
    bool gone = false;            // the window was destroyed under the application (it terminated)
    // The display server ended under a window: the video system is left as it stands for the process's
    // end (it cannot end without its server), and no window opens again.
    bool serverLost = false;
    bool presentPending = false;  // the window needs the picture again though the renderer drew nothing
    // The window was told to turn and its surface has not taken the new size yet: no picture goes into
    // the old one (the turned window would show it cut to its new shape) until it has.
    bool turning = false;
    int turningWidth = 0, turningHeight = 0;
    CGSize fittingSize;           // the window size that fits the display
};

Display& display()
{
    static Display* state = new Display();  // main thread only; lives for the process
    return *state;
}

bool hasDisplay()
{
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

CGPoint pointOf(int x, int y)
{
    return display().box.pointAt(x, y);
}

bool onPicture(int x, int y)
{
    return display().box.contains(x, y);
}

// The screen's pixels as the person holding the phone sees them: the renderer's own while it is
// upright, else turned into a picture kept for the purpose.
const CGContextRef& heldPicture()
{
    Display& d = display();
    const CGContextRef& screen = d.renderer->context();
    if (d.holding == UIScreenHolding::Upright) {
        d.turned = nullptr;
        return screen;
    }
    const CGSize held = UIScreenHeldSize(d.renderer->size(), d.holding);
    if (d.turned == nullptr || d.turned->pixelWidth() != screen->pixelHeight() ||
        d.turned->pixelHeight() != screen->pixelWidth()) {
        d.turned = CGContext::createImageContext(held, d.renderer->scale());
    }
    UIScreenTurnPixels(static_cast<const uint32_t*>(screen->data()), screen->pixelWidth(), screen->pixelHeight(),
                       screen->bytesPerRow() / 4, static_cast<uint32_t*>(d.turned->data()), d.turned->bytesPerRow() / 4,
                       d.holding);
    return d.turned;
}

// How long a turn of the window may wait for the display server to resize it, so that the first
// picture in the turned window is already the turned one: a frame or two at most.
constexpr Uint32 kTurnWaitMs = 30;

// Whether the window's surface has the size (SDL learns of a resize from the server's events).
bool surfaceHasSize(int w, int h)
{
    SDL_Surface* surface = SDL_GetWindowSurface(display().window);
    return surface != nullptr && surface->w == w && surface->h == h;
}

// Puts a picture of the screen into the window's surface, letter-boxed as the phone is held in
// `holding`, and hands it over as shown.
void putPicture(const CGContextRef& context, UIScreenHolding holding);

// Before the window turns, it shows the turned picture whole inside the shape it still has. The
// display server keeps a window's pixels where they stand while it reshapes it, and the first picture
// of the new shape comes only once the client has the new surface: the last picture of the old shape
// shows meanwhile. Were it the page as it stood, the turned window would show it cut sideways; were it
// black, the person would see a black flash at every turn. The turned picture fitted into the old
// shape is neither: it lies in the middle of both shapes (the window turns around its centre), whole,
// until the turned window takes it at full size.
void pictureBeforeTurn(UIScreenHolding before)
{
    Display& d = display();
    const CGContextRef& held = heldPicture();  // as the phone is held now (d.holding is the new one)
    const CGSize shape = UIScreenHeldSize(d.renderer->size(), before);
    const CGFloat scale = d.renderer->scale();
    if (d.between == nullptr || d.between->pixelWidth() != size_t(shape.width * scale + 0.5) ||
        d.between->pixelHeight() != size_t(shape.height * scale + 0.5)) {
        d.between = CGContext::createImageContext(shape, scale);
    }
    UIScreenFitPixels(static_cast<const uint32_t*>(held->data()), held->pixelWidth(), held->pixelHeight(),
                      held->bytesPerRow() / 4, static_cast<uint32_t*>(d.between->data()), d.between->pixelWidth(),
                      d.between->pixelHeight(), d.between->bytesPerRow() / 4);
    putPicture(d.between, before);
}

// The window follows the phone: when a view turned a quarter comes to fill the screen, or goes, the
// window turns (its width and height swap around its centre) and the picture is laid out again. True
// when the holding changed.
bool followHolding()
{
    Display& d = display();
    const UIScreenHolding now = UIScreenHoldingNow(d.renderer->size());
    if (now == d.holding) {
        return false;
    }
    const bool sideways = (now == UIScreenHolding::Upright) != (d.holding == UIScreenHolding::Upright);
    const UIScreenHolding before = d.holding;
    d.holding = now;
    if (sideways) {
        pictureBeforeTurn(before);
    }
    d.laidOutFor = nullptr;
    d.presentPending = true;
    if (sideways) {
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(d.window, &x, &y);
        SDL_GetWindowSize(d.window, &w, &h);
        SDL_SetWindowSize(d.window, h, w);
        SDL_SetWindowPosition(d.window, std::max(0, x + (w - h) / 2), std::max(0, y + (h - w) / 2));
        // The last picture stays in the resized window until a new one comes: the turned picture goes
        // in as soon as the surface has the new size, never into the old one.
        d.turning = true;
        d.turningWidth = h;
        d.turningHeight = w;
        const Uint32 start = SDL_GetTicks();
        do {
            SDL_PumpEvents();
            if (surfaceHasSize(h, w)) {
                d.turning = false;
                break;
            }
        } while (SDL_GetTicks() - start < kTurnWaitMs);
    }
    return true;
}

void present()
{
    Display& d = display();
    if (d.turning) {
        if (!surfaceHasSize(d.turningWidth, d.turningHeight)) {
            d.presentPending = true;  // once the server has resized the window
            return;
        }
        d.turning = false;
    }
    d.presentPending = false;
    putPicture(heldPicture(), d.holding);
}

void putPicture(const CGContextRef& context, UIScreenHolding holding)
{
    Display& d = display();
    SDL_Surface* surface = SDL_GetWindowSurface(d.window);
    if (surface == nullptr) {
        return;
    }
    const int pictureWidth = int(context->pixelWidth()), pictureHeight = int(context->pixelHeight());
    if (surface != d.laidOutFor || surface->w != d.laidOutWidth || surface->h != d.laidOutHeight ||
        holding != d.laidOutHolding) {
        d.laidOutFor = surface;
        d.laidOutWidth = surface->w;
        d.laidOutHeight = surface->h;
        d.laidOutHolding = holding;
        d.box = UIScreenLetterbox::fit(d.renderer->size(), surface->w, surface->h, holding);
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        if (d.scaled != nullptr) {
            SDL_FreeSurface(d.scaled);
            d.scaled = nullptr;
        }
    }
    const UIScreenLetterbox& box = d.box;
    if (box.width <= 0 || box.height <= 0) {
        return;
    }
    // The renderer's pixels are premultiplied ARGB words; the screen behind them is opaque black, so
    // every pixel is opaque and the words are plain colours.
    const void* source = context->data();
    int sourcePitch = int(context->bytesPerRow());
    if (box.width != pictureWidth || box.height != pictureHeight) {
        // Scaled smoothly into a picture of the box's size first, then converted into the window.
        if (d.scaled == nullptr) {
            d.scaled = SDL_CreateRGBSurfaceWithFormat(0, box.width, box.height, 32, SDL_PIXELFORMAT_ARGB8888);
        }
        SDL_Surface* whole = SDL_CreateRGBSurfaceWithFormatFrom(context->data(), pictureWidth, pictureHeight, 32,
                                                                sourcePitch, SDL_PIXELFORMAT_ARGB8888);
        if (d.scaled == nullptr || whole == nullptr || SDL_SoftStretchLinear(whole, nullptr, d.scaled, nullptr) != 0) {
            SDL_FreeSurface(whole);
            return;
        }
        SDL_FreeSurface(whole);
        source = d.scaled->pixels;
        sourcePitch = d.scaled->pitch;
    }
    const int w = std::min(box.width, surface->w - box.x);
    const int h = std::min(box.height, surface->h - box.y);
    auto* target = static_cast<uint8_t*>(surface->pixels) + ptrdiff_t(box.y) * surface->pitch +
                   ptrdiff_t(box.x) * surface->format->BytesPerPixel;
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, source, sourcePitch, surface->format->format, target,
                      surface->pitch);
    SDL_UpdateWindowSurface(d.window);
    ++d.presented;
    if (d.framePresented) {
        d.framePresented(context);
    }
}

// A window the desktop destroyed, or a display server that ended, ends the application as closing the
// window does, at once: nothing of it is left to show or to take input. True when it went.
bool closeIfGone(bool ask)
{
    Display& d = display();
    if (d.gone || !UIScreenWindowGone(ask)) {
        return d.gone;
    }
    d.gone = true;
    if (d.events != nullptr) {
        // A connection whose server ended stays readable for ever (its end): it is watched no more.
        d.events->invalidate();
        d.retiredEvents = std::move(d.events);
    }
    UIApplication::sharedApplication()->simulateTerminate();
    return true;
}

// Arrows, Home and End move the caret (Shift selects); Ctrl+A/C/X/V are the clipboard's.
void handleEditingKey(const SDL_Keysym& key)
{
    const bool shift = (key.mod & KMOD_SHIFT) != 0;
    if ((key.mod & KMOD_CTRL) != 0) {
        if (key.sym == SDLK_a || key.sym == SDLK_c || key.sym == SDLK_x || key.sym == SDLK_v) {
            UIScreenInput::pressCommand(char(key.sym));
        }
        return;
    }
    switch (key.sym) {
    case SDLK_LEFT:
        UIScreenInput::pressCaretKey(UITextCaretKey::Left, shift);
        break;
    case SDLK_RIGHT:
        UIScreenInput::pressCaretKey(UITextCaretKey::Right, shift);
        break;
    case SDLK_HOME:
        UIScreenInput::pressCaretKey(UITextCaretKey::Home, shift);
        break;
    case SDLK_END:
        UIScreenInput::pressCaretKey(UITextCaretKey::End, shift);
        break;
    default:
        break;
    }
}

// Keys that size the window rather than type: Ctrl+1 shows the screen's pixels 1:1, Ctrl+0 goes
// back to the size that fits the display.
bool handleWindowKey(const SDL_KeyboardEvent& key)
{
    Display& d = display();
    if ((key.keysym.mod & KMOD_CTRL) == 0) {
        return false;
    }
    if (key.keysym.sym == SDLK_1) {
        const CGSize size = UIScreenHeldSize(d.renderer->size(), d.holding);
        SDL_SetWindowSize(d.window, int(size.width * kScale), int(size.height * kScale));
        return true;
    }
    if (key.keysym.sym == SDLK_0) {
        const CGSize size = UIScreenHeldSize(d.fittingSize, d.holding);
        SDL_SetWindowSize(d.window, int(size.width), int(size.height));
        return true;
    }
    return false;
}

// When an input event happened, on the clock: the window's queue may hand over a whole drag at once
// on a busy machine, and its moves must keep their own times for the release speed to be read. Under a
// manual clock (tests) events are taken as happening when they are handled.
double eventTime(const SDL_Event& event)
{
    if (Clock::isManual()) {
        return 0;
    }
    const Uint32 age = SDL_GetTicks() - event.common.timestamp;  // wraps as the ticks do
    return Clock::now() - std::min<double>(age, 10000) / 1000;
}

void handle(const SDL_Event& event)
{
    Display& d = display();
    switch (event.type) {
    case SDL_QUIT:
        UIApplication::sharedApplication()->simulateTerminate();
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            UIApplication::sharedApplication()->simulateTerminate();
        } else if (event.window.event == SDL_WINDOWEVENT_HIDDEN) {
            // Unmapped: perhaps destroyed under the application, which is a close too.
            closeIfGone(true);
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
            d.renderer->invalidate();
        } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            d.presentPending = true;  // the picture goes into the new size at the next tick
            d.turning = false;        // whatever size the server gave the turned window
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST && d.mouseDown) {
            d.mouseDown = false;
            UIScreenInput::touchCancelled();
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_LEFT && onPicture(event.button.x, event.button.y)) {
            d.mouseDown = true;
            UIScreenInput::touchDown(pointOf(event.button.x, event.button.y), eventTime(event));
        }
        break;
    case SDL_MOUSEMOTION:
        if (d.mouseDown) {
            UIScreenInput::touchMoved(pointOf(event.motion.x, event.motion.y), eventTime(event));
        }
        break;
    case SDL_MOUSEBUTTONUP:
        if (event.button.button == SDL_BUTTON_LEFT && d.mouseDown) {
            d.mouseDown = false;
            UIScreenInput::touchUp(pointOf(event.button.x, event.button.y), eventTime(event));
        }
        break;
    case SDL_MOUSEWHEEL: {
        // One notch moves 40 points; the wheel turned away from the person shows what is above.
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        const int sign = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
        UIScreenInput::scrollWheel(pointOf(x, y), CGPointMake(CGFloat(sign * event.wheel.x) * 40,
                                                              CGFloat(-sign * event.wheel.y) * 40));
        break;
    }
    case SDL_TEXTINPUT:
        UIScreenInput::typeText(event.text.text);
        break;
    case SDL_KEYDOWN:
        if (handleWindowKey(event.key)) {
            break;
        }
        if (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER) {
            UIScreenInput::pressReturn();
        } else if (event.key.keysym.sym == SDLK_BACKSPACE) {
            UIScreenInput::pressDelete();
        } else if (event.key.keysym.sym == SDLK_TAB) {
            UIScreenInput::pressTab((event.key.keysym.mod & KMOD_SHIFT) != 0);
        } else {
            handleEditingKey(event.key.keysym);
        }
        break;
    default:
        break;
    }
}

// Handles the window's pending events; true when there were any.
bool handleEvents()
{
    Display& d = display();
    bool any = false;
    SDL_Event event;
    while (d.window != nullptr && SDL_PollEvent(&event) != 0) {
        handle(event);
        any = true;
    }
    return any;
}

// The frame timer runs again: at once, or a frame after the last one if that was less than a frame ago.
void wake()
{
    Display& d = display();
    if (d.timer == nullptr || !d.parked) {
        return;
    }
    d.parked = false;
    d.timer->setFireDate(std::max(Clock::now(), d.lastTick + d.interval));
}

void tick()
{
    Display& d = display();
    // The frame's own end is told apart by its depth: work served inside another item (a nested run,
    // as a long step that turns the loop itself does) wakes the timer as its items end, not only when
    // the outer item does.
    d.inTick = true;
    d.tickDepth = NSRunLoop::itemsBeingServed();
    d.lastTick = Clock::now();
    ++d.ticks;
    if (d.gone) {
        return;  // the application terminated with its window: nothing is left to show
    }
    bool busy = handleEvents();
    if (closeIfGone(false)) {
        return;
    }
    const bool drawn = d.window != nullptr && d.renderer->renderFrame();
    if (d.window != nullptr && (followHolding() || drawn || d.presentPending)) {
        present();
        busy = true;
    }
    // Presenting talks to the X server, which may hand over events that then wait in the client's
    // queue, where the watched descriptor no longer shows them.
    busy = handleEvents() || busy;
    if (closeIfGone(false)) {
        return;  // the server ended while the frame was drawn
    }
    if (d.window != nullptr && d.events != nullptr && !busy && !d.presentPending && !d.renderer->isAnimating()) {
        // Nothing changed and nothing moves: no more frames until something happens.
        d.parked = true;
        d.timer->setFireDate(NSRunLoop::distantFuture);
    }
}

// After every item of the main loop other than a frame: it may have changed what shows.
void itemEnded()
{
    Display& d = display();
    if (d.inTick && NSRunLoop::itemsBeingServed() + 1 == d.tickDepth) {
        d.inTick = false;
        return;
    }
    wake();
}


}  // namespace UIScreenDisplay_cpp
}  // namespace

bool UIScreenDisplay::open(const Options& options)
{
    using namespace UIScreenDisplay_cpp;
    Display& d = display();
    if (d.window != nullptr) {
        return true;
    }
    if (d.serverLost) {
        return false;
    }
    // The window's pixels go straight to the display server: no graphics driver in between to make
    // the picture differ from machine to machine (and no window recreated for one on the first frame).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!hasDisplay() || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return false;
    }
    // With the display server out of reach the video system falls back to drivers that show nothing;
    // a window there would draw every frame for nobody, so the application goes on without one.
    if (const char* driver = SDL_GetCurrentVideoDriver();
        driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    auto screen = UIScreen::mainScreen();
    screen->setScale(kScale);
    const CGSize size = screen->bounds().size;
    // At most 90% of the display's height, so the bottom of the screen is never off the desktop.
    SDL_Rect bounds{};
    const double maxHeight = SDL_GetDisplayBounds(0, &bounds) == 0 && bounds.h > 0 ? 0.9 * bounds.h : 0;
    d.fittingSize = UIScreenLetterbox::openingSize(size, kScale, maxHeight);
    const CGSize opening = options.oneToOne ? CGSizeMake(size.width * kScale, size.height * kScale) : d.fittingSize;
    d.window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                int(opening.width), int(opening.height), SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (d.window == nullptr) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    UIScreenWatchWindow(d.window);
    d.gone = false;
    SDL_StartTextInput();
    UIEditableKeyInput::setCaretBlinks(true);
    d.renderer = std::make_unique<UIScreenRenderer>(size, kScale);
    d.presented = 0;
    d.framePresented = options.framePresented;
    d.interval = 1.0 / (options.framesPerSecond > 0 ? options.framesPerSecond : 60);
    d.timer = NSTimer::timerWithTimeInterval(d.interval, true, [] { tick(); });
    d.parked = false;
    d.inTick = false;
    d.ticks = 0;
    NSRunLoop::currentRunLoop()->addTimer(d.timer, kCFRunLoopCommonModes);
    // Events that come while the timer is parked: the source's item takes them, and its end wakes the
    // timer (itemEnded) to draw what they changed.
    if (const int fd = UIScreenEventDescriptor(d.window); fd >= 0) {
        d.events = CFRunLoopSource::createForFd(fd, CFRunLoopSource::kReadable, [](unsigned) {
            if (!display().gone) {
                handleEvents();
                closeIfGone(false);  // the descriptor's end: the display server ended
            }
        });
        NSRunLoop::currentRunLoop()->addSource(d.events, kCFRunLoopCommonModes);
    }
    NSRunLoop::setItemEndObserver(itemEnded);
    return true;
}

bool UIScreenDisplay::isOpen()
{
    return UIScreenDisplay_cpp::display().window != nullptr;
}

void UIScreenDisplay::close()
{
    using namespace UIScreenDisplay_cpp;
    Display& d = display();
    if (d.window == nullptr) {
        return;
    }
    NSRunLoop::setItemEndObserver(nullptr);
    if (d.events != nullptr) {
        d.events->invalidate();
        d.events = nullptr;
    }
    d.retiredEvents = nullptr;
    d.timer->invalidate();
    d.timer = nullptr;
    d.parked = false;
    // Without its server the video system can end neither the window (it would wait for ever for the
    // server to confirm it) nor itself (its other connection's loss would end the process): both are
    // left for the process's end, and the application ends as for any close.
    const bool lost = UIScreenConnectionLost();
    if (!lost) {
        SDL_StopTextInput();
    }
    if (d.scaled != nullptr) {
        SDL_FreeSurface(d.scaled);
        d.scaled = nullptr;
    }
    d.laidOutFor = nullptr;
    d.holding = UIScreenHolding::Upright;
    d.turning = false;
    d.turned = nullptr;
    d.between = nullptr;
    if (lost) {
        d.serverLost = true;
        d.window = nullptr;
        d.renderer.reset();
        return;
    }
    UIScreenDestroyWindow(d.window);
    d.window = nullptr;
    d.renderer.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

uint64_t UIScreenDisplay::framesPresented()
{
    return UIScreenDisplay_cpp::display().presented;
}

uint64_t UIScreenDisplay::framesLookedAt()
{
    return UIScreenDisplay_cpp::display().ticks;
}

bool UIScreenDisplay::isAtRest()
{
    return UIScreenDisplay_cpp::display().parked;
}

int UIScreenDisplay::pixelWidth()
{
    using namespace UIScreenDisplay_cpp;
    int w = 0, h = 0;
    if (display().window != nullptr) SDL_GetWindowSize(display().window, &w, &h);
    return w;
}

int UIScreenDisplay::pixelHeight()
{
    using namespace UIScreenDisplay_cpp;
    int w = 0, h = 0;
    if (display().window != nullptr) SDL_GetWindowSize(display().window, &w, &h);
    return h;
}
