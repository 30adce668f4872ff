// The desktop window's frame timer, under a virtual X server and on the manual clock: with nothing
// changing it rests (no frame looks at the layers), a change made by the main loop's work brings one
// frame, and while something moves every frame is drawn until it stops. Closing the window, asked or
// by destroying it, terminates the application within a frame or two. Work that turns the main loop
// itself for a long time has its changes drawn as they are made. The display server itself ending is a
// close too: the application terminates and the process lives on to end as a terminated one does.
//
// The tests run themselves again inside xvfb-run, or beside an X server of their own that they end;
// without xvfb-run (Xvfb) they are skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include <csignal>

#include "DesktopWindows.h"
#include "fixtures/UnderVirtualDisplay.h"
#include "fixtures/PrivateXServer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/screen/UIScreenDisplay.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"

#include "WindowWithRedBox.h"

namespace {
namespace ScreenDisplayTest_cpp {

using namespace std::chrono_literals;

constexpr double kFrame = 1.0 / 60;

// Moves the clock on a frame at a time, at least once, until the window's timer rests: the frames it
// took, or -1 when it still ran after `limit` frames (and, as a bound on real time, 30 seconds: the X
// server's first events arrive when they do).
int framesUntilRest(ScopedManualClock& clock, int limit)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (int frames = 1; frames <= limit && std::chrono::steady_clock::now() < deadline; ++frames) {
        clock.advance(kFrame);
        if (UIScreenDisplay::isAtRest()) {
            return frames;
        }
    }
    return -1;
}

void bodyOnVirtualDisplay()
{
    MainThreadScope main;
    ScopedManualClock clock;
    const WindowWithRedBox scene = WindowWithRedBox::show();
    const Ref<UIView>& box = scene.box;
    ASSERT_TRUE(UIScreenDisplay::open());

    // The window maps and shows the screen, then nothing changes.
    ASSERT_GE(framesUntilRest(clock, 100000), 0);
    EXPECT_GE(UIScreenDisplay::framesPresented(), 1u);
    const uint64_t looked = UIScreenDisplay::framesLookedAt();
    for (int frame = 0; frame < 600; ++frame) {
        clock.advance(kFrame);
    }
    // (A stray event of the X server may still bring a frame or two.)
    EXPECT_LE(UIScreenDisplay::framesLookedAt() - looked, 3u) << "ten idle seconds are not 600 looks at the layers";

    // What the application does runs as the main loop's work; a change made there is drawn.
    uint64_t presented = UIScreenDisplay::framesPresented();
    NSRunLoop::mainRunLoop()->performBlock([&] { box->setBackgroundColor(UIColor::blueColor()); });
    const int frames = framesUntilRest(clock, 10);
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, 3);
    EXPECT_GT(UIScreenDisplay::framesLookedAt(), looked);
    EXPECT_GE(UIScreenDisplay::framesPresented(), presented + 1);

    // A second's move: drawn in every frame, then the timer rests again.
    NSRunLoop::mainRunLoop()->performBlock([&] {
        UIView::animateWithDuration_delay_options_animations_completion(
            1, 0, UIViewAnimationOptionCurveLinear, [&] { box->setFrame(CGRectMake(200, 100, 40, 40)); }, nullptr);
    });
    presented = UIScreenDisplay::framesPresented();
    for (int frame = 0; frame < 60; ++frame) {
        clock.advance(kFrame);
    }
    EXPECT_GE(UIScreenDisplay::framesPresented() - presented, 58u) << "60 frames a second while it moves";
    const int stopped = framesUntilRest(clock, 10);
    EXPECT_GE(stopped, 1);
    EXPECT_LE(stopped, 3);

    // A long piece of work that turns the main loop itself (as a guided tour's step does while it waits
    // for a screen): the changes made by the items it serves are drawn while it runs, not only at its end.
    presented = UIScreenDisplay::framesPresented();
    uint64_t presentedWithin = 0;
    NSRunLoop::mainRunLoop()->performBlock([&] {
        for (int step = 0; step < 30; ++step) {
            NSRunLoop::mainRunLoop()->performBlock([&box, step] {
                box->setBackgroundColor(step % 2 == 0 ? UIColor::greenColor() : UIColor::redColor());
            });
            clock.advance(kFrame);
        }
        presentedWithin = UIScreenDisplay::framesPresented() - presented;
    });
    clock.advance(kFrame);
    EXPECT_GE(presentedWithin, 25u) << "a frame for each change made inside the long item";
    UIScreenDisplay::close();
}

TEST(ScreenDisplay, RestsWhileNothingChangesAndDrawsEveryFrameWhileSomethingMoves)
{
    runUnderVirtualDisplay("ScreenDisplay.RestsWhileNothingChangesAndDrawsEveryFrameWhileSomethingMoves", bodyOnVirtualDisplay);
}

void closeBodyOnVirtualDisplay()
{
    MainThreadScope main;
    ScopedManualClock clock;
    // The desktop's two ways to close a window: asking the application (what a window manager's close
    // button sends), and destroying the window under it (as some tools do).
    struct Case {
        const char* name;
        DesktopClose how;
    };
    const Case cases[] = {
        {"asked to close", DesktopClose::Ask},
        {"destroyed under the application", DesktopClose::Destroy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowWithRedBox scene = WindowWithRedBox::show();
        int terminations = 0;
        auto center = NSNotificationCenter::defaultCenter();
        auto observer = center->addObserverForName_object_usingBlock(
            UIApplicationWillTerminateNotification, Value(), [&](const auto&) { ++terminations; });
        UIScreenDisplay::Options options;
        options.title = "ombri-close";
        ASSERT_TRUE(UIScreenDisplay::open(options));
        ASSERT_GE(framesUntilRest(clock, 100000), 0);
        // The window at rest, then closed; once the X server has taken the request, the application
        // hears it within two frames, and the process lives on to end as a terminated application does.
        ASSERT_TRUE(closeDesktopWindow("ombri-close", c.how));
        int frames = 0;
        while (terminations == 0 && frames < 2) {
            clock.advance(kFrame);
            ++frames;
        }
        EXPECT_GE(terminations, 1) << "not within " << frames << " frames";  // (the request and the quit it brings)
        UIScreenDisplay::close();
        center->removeObserver(observer);
    }
}

TEST(ScreenDisplay, ClosingTheWindowTerminatesTheApplicationWithinTwoFrames)
{
    runUnderVirtualDisplay("ScreenDisplay.ClosingTheWindowTerminatesTheApplicationWithinTwoFrames",
                           closeBodyOnVirtualDisplay);
}

// The display server ends under the open window (the signal in OMBRI_SERVER_END_SIGNAL): the
// application hears its termination within two frames of the server's end, and the process goes on
// (the library's default ended it at once, exit 1, nothing heard) to close the window and end well.
void serverEndBody(int signal)
{
    MainThreadScope main;
    ScopedManualClock clock;
    PrivateXServer server;
    ASSERT_TRUE(server.started());
    setenv("DISPLAY", server.display().c_str(), 1);
    const WindowWithRedBox scene = WindowWithRedBox::show();
    int terminations = 0;
    auto center = NSNotificationCenter::defaultCenter();
    auto observer = center->addObserverForName_object_usingBlock(
        UIApplicationWillTerminateNotification, Value(), [&](const auto&) { ++terminations; });
    ASSERT_TRUE(UIScreenDisplay::open());
    ASSERT_GE(framesUntilRest(clock, 100000), 0);
    EXPECT_EQ(terminations, 0);
    // Once the server has ended its connection is closed: the window finds it within two frames.
    ASSERT_TRUE(server.end(signal));
    int frames = 0;
    while (terminations == 0 && frames < 2) {
        clock.advance(kFrame);
        ++frames;
    }
    EXPECT_EQ(terminations, 1) << "after " << frames << " frames";
    // Nothing more is heard of the window, and it closes without its server.
    for (int frame = 0; frame < 10; ++frame) {
        clock.advance(kFrame);
    }
    EXPECT_EQ(terminations, 1);
    UIScreenDisplay::close();
    EXPECT_FALSE(UIScreenDisplay::isOpen());
    // The program goes on without a window.
    EXPECT_FALSE(UIScreenDisplay::open());
    center->removeObserver(observer);
}

TEST(ScreenDisplay, TheDisplayServerEndingTerminatesTheApplication)
{
    const std::string name = "ScreenDisplay.TheDisplayServerEndingTerminatesTheApplication";
    if (const char* signal = std::getenv("OMBRI_SERVER_END_SIGNAL")) {
        serverEndBody(std::atoi(signal));
        return;
    }
    if (!PrivateXServer::available()) {
        GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    }
    const struct Case {
        const char* name;
        int signal;
    } cases[] = {{"killed", SIGKILL}, {"asked to end", SIGTERM}};
    char self[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each in a process of its own, beside an X server of its own: a fault ends that process alone,
        // and the video system a server left behind is not used again.
        int status = 0;
        const std::string output =
            runCommand("env -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 OMBRI_SERVER_END_SIGNAL=" + std::to_string(c.signal) +
                           " ASAN_OPTIONS=detect_leaks=0 '" + std::string(self) + "' --gtest_filter=" + name + " 2>&1",
                       &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
}

}  // namespace ScreenDisplayTest_cpp
}  // namespace
