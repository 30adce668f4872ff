// The phone held turned: a view turned a quarter over the whole screen (a movie full screen) turns
// the desktop's picture with it, so that the view stands upright, and a click on the turned picture
// reaches what is under it on the phone's screen. The window itself turns under a virtual X server
// (the test runs itself again inside xvfb-run; without xvfb-run that part is skipped).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/UnderVirtualDisplay.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/screen/UIScreenDisplay.h"
#include "platform/screen/UIScreenInput.h"
#include "platform/screen/UIScreenLetterbox.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"

namespace {
namespace ScreenHoldingTest_cpp {

using namespace std::chrono_literals;

const CGSize kScreen{320, 480};
constexpr double kQuarter = 1.5707963;

// A view spread over the whole screen turned by `angle`, as the full-screen player places itself: the
// transform first, then the screen's frame (its bounds become 480 x 320 when turned).
Ref<UIView> fullScreenView(double angle)
{
    auto view = UIView::initWithFrame(CGRectMake(0, 0, 100, 60));
    view->setTransform(CGAffineTransformMakeRotation(angle));
    view->setFrame(CGRectMake(0, 0, 320, 480));
    return view;
}

class Target : public NSObject {
public:
    void tapped() { ++taps; }
    int taps = 0;
};

TEST(ScreenHolding, AViewTurnedAQuarterOverTheWholeScreenTurnsThePhone)
{
    MainThreadScope main;
    UIApplication::resetForTesting();
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
    window->addSubview(UIView::initWithFrame(window->bounds()));  // the screen below, upright
    window->makeKeyAndVisible();
    EXPECT_EQ(UIScreenHoldingNow(kScreen), UIScreenHolding::Upright);

    struct Case {
        const char* name;
        Ref<UIView> view;
        UIScreenHolding holding;
    };
    auto small = UIView::initWithFrame(CGRectMake(0, 0, 200, 100));
    small->setTransform(CGAffineTransformMakeRotation(kQuarter));
    auto hidden = fullScreenView(kQuarter);
    hidden->setHidden(true);
    auto half = UIView::initWithFrame(CGRectMake(0, 0, 100, 60));
    half->setTransform(CGAffineTransformMakeRotation(kQuarter / 2));
    half->setFrame(CGRectMake(0, 0, 320, 480));
    const std::vector<Case> cases = {
        {"turned clockwise", fullScreenView(kQuarter), UIScreenHolding::TurnedLeft},
        {"turned anticlockwise", fullScreenView(-kQuarter), UIScreenHolding::TurnedRight},
        {"upright over the screen", UIView::initWithFrame(window->bounds()), UIScreenHolding::Upright},
        {"turned, not over the screen", small, UIScreenHolding::Upright},
        {"turned, hidden", hidden, UIScreenHolding::Upright},
        {"turned an eighth", half, UIScreenHolding::Upright},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->addSubview(c.view);
        EXPECT_EQ(UIScreenHoldingNow(kScreen), c.holding);
        c.view->removeFromSuperview();
    }

    // A screen's view holding the turned one: the phone is turned.
    auto container = UIView::initWithFrame(window->bounds());
    container->addSubview(fullScreenView(-kQuarter));
    window->addSubview(container);
    EXPECT_EQ(UIScreenHoldingNow(kScreen), UIScreenHolding::TurnedRight);
    container->removeFromSuperview();

    // The frontmost view over the screen decides: an upright screen over a turned one is upright.
    auto turned = fullScreenView(kQuarter);
    window->addSubview(turned);
    auto over = UIView::initWithFrame(window->bounds());
    window->addSubview(over);
    EXPECT_EQ(UIScreenHoldingNow(kScreen), UIScreenHolding::Upright);
    over->removeFromSuperview();
    // A higher window with nothing over the screen (a status bar's) does not hide the turned view.
    auto bar = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 20));
    bar->setWindowLevel(UIWindowLevelStatusBar);
    bar->addSubview(UIView::initWithFrame(bar->bounds()));
    bar->setHidden(false);
    EXPECT_EQ(UIScreenHoldingNow(kScreen), UIScreenHolding::TurnedLeft);
    turned->removeFromSuperview();
    EXPECT_EQ(UIScreenHoldingNow(kScreen), UIScreenHolding::Upright);
}

// The phone follows the view as it is meant to stand, not as its motion shows it: the person turns
// the phone as the view is turned, so the motion that follows plays in the window as the phone is
// held. A view animating into the turn turns the phone at once, and one animating back lets it go
// upright at once.
TEST(ScreenHolding, AViewOnItsWayCountsAsItWillStand)
{
    MainThreadScope main;
    ScopedManualClock clock;
    UIApplication::resetForTesting();
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
    window->makeKeyAndVisible();
    auto view = UIView::initWithFrame(CGRectMake(20, 100, 280, 180));
    window->addSubview(view);

    UIView::animateWithDuration_animations(0.2, [&] {
        view->setTransform(CGAffineTransformMakeRotation(kQuarter));
        view->setFrame(CGRectMake(0, 0, 320, 480));
    });
    for (double step : {0.0, 0.05, 0.05, 0.05, 0.04, 0.02}) {  // up to 0.21 s
        clock.advance(step);
        EXPECT_EQ(UIScreenHoldingNow(kScreen), UIScreenHolding::TurnedLeft) << "the view on its way";
    }

    UIView::animateWithDuration_animations(0.2, [&] {
        view->setTransform(CGAffineTransformIdentity);
        view->setFrame(CGRectMake(20, 100, 280, 180));
    });
    for (double step : {0.0, 1.0 / 60, 0.2}) {
        clock.advance(step);
        EXPECT_EQ(UIScreenHoldingNow(kScreen), UIScreenHolding::Upright) << "the view on its way back";
    }
}

TEST(ScreenHolding, ThePictureTurnsWithThePhoneAndClicksReachWhatIsUnderThem)
{
    // A picture of 3 x 2 pixels, numbered along its rows.
    const std::vector<uint32_t> screen = {1, 2, 3, 4, 5, 6};
    struct Case {
        UIScreenHolding holding;
        std::vector<uint32_t> seen;  // 2 x 3 when turned
    };
    const Case pictures[] = {
        {UIScreenHolding::Upright, {1, 2, 3, 4, 5, 6}},
        {UIScreenHolding::TurnedLeft, {3, 6, 2, 5, 1, 4}},   // the right column on top
        {UIScreenHolding::TurnedRight, {4, 1, 5, 2, 6, 3}},  // the left column on top
    };
    for (const Case& c : pictures) {
        std::vector<uint32_t> seen(6);
        const size_t width = c.holding == UIScreenHolding::Upright ? 3 : 2;
        UIScreenTurnPixels(screen.data(), 3, 2, 3, seen.data(), width, c.holding);
        EXPECT_EQ(seen, c.seen) << int(c.holding);
    }

    MainThreadScope main;
    UIApplication::resetForTesting();
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
    auto target = std::make_shared<Target>();
    auto button = UIButton::buttonWithType(UIButtonTypeRoundedRect);
    button->setFrame(CGRectMake(200, 400, 100, 44));  // its middle is (250, 422) on the phone
    button->addTarget_action_forControlEvents(target, UIControlAction::make("tapped", &Target::tapped),
                                              UIControlEventTouchUpInside);
    window->addSubview(button);
    window->makeKeyAndVisible();
    struct Click {
        UIScreenHolding holding;
        int windowWidth, windowHeight;
        UIScreenLetterbox box;
        int x, y;  // the button's middle in the window's pixels
    };
    const Click clicks[] = {
        // Turned left, the phone's right edge is on top: (250, 422) is seen at (422, 70), pixels twice.
        {UIScreenHolding::TurnedLeft, 960, 640, {0, 0, 960, 640, kScreen}, 844, 140},
        // Turned right, the left edge is on top: seen at (480 - 422, 250).
        {UIScreenHolding::TurnedRight, 960, 640, {0, 0, 960, 640, kScreen}, 116, 500},
        // A portrait window still shows the turned picture, letter-boxed: one pixel a point, 340 down.
        {UIScreenHolding::TurnedLeft, 480, 1000, {0, 340, 480, 320, kScreen}, 422, 410},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(std::to_string(int(c.holding)) + " in " + std::to_string(c.windowWidth));
        const auto box = UIScreenLetterbox::fit(kScreen, c.windowWidth, c.windowHeight, c.holding);
        EXPECT_EQ(box.x, c.box.x);
        EXPECT_EQ(box.y, c.box.y);
        EXPECT_EQ(box.width, c.box.width);
        EXPECT_EQ(box.height, c.box.height);
        const int before = target->taps;
        EXPECT_EQ(UIScreenInput::tap(box.pointAt(c.x, c.y)), button);
        EXPECT_EQ(target->taps, before + 1);
        // The same pixel read upright is elsewhere on the phone.
        const auto upright = UIScreenLetterbox::fit(kScreen, c.windowWidth, c.windowHeight);
        EXPECT_NE(UIScreenInput::tap(upright.pointAt(c.x, c.y)), button);
    }
}

// The picture a window shows while it turns: the turned picture whole inside the old shape, centred,
// black around it; made smaller, each pixel the mean of those it covers.
TEST(ScreenHolding, APictureFittedIntoAnotherShapeLiesWholeInItsMiddle)
{
    constexpr uint32_t B = 0xFF000000u;
    struct Case {
        const char* name;
        size_t width, height;
        std::vector<uint32_t> source;
        size_t targetWidth, targetHeight;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        // Wide into tall: half the size, in the middle row, two pixels of two by two averaged.
        {"wide into tall", 4, 2, {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFF00FF00,
                                  0xFF0000FF, 0xFF0000FF, 0xFF00FF00, 0xFF00FF00},
         2, 4, {B, B, 0xFF0000BF, 0xFF00FF00, B, B, B, B}},
        // Same height, wider target: as it is, with black bars at the sides.
        {"bars at the sides", 2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF},
         4, 2, {B, 0xFFFF0000, 0xFF00FF00, B, B, 0xFF0000FF, 0xFFFFFFFF, B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> target(c.targetWidth * c.targetHeight, 0x12345678u);
        UIScreenFitPixels(c.source.data(), c.width, c.height, c.width, target.data(), c.targetWidth, c.targetHeight,
                          c.targetWidth);
        EXPECT_EQ(target, c.expected);
    }
}

// --- The window, under a virtual X server ---

// Moves the clock on a frame at a time until `done` holds: false after 600 frames or, as a bound on
// real time, 30 seconds (the X server answers when it does).
bool framesUntil(ScopedManualClock& clock, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (int frame = 0; frame < 600 && std::chrono::steady_clock::now() < deadline; ++frame) {
        clock.advance(1.0 / 60);
        if (done()) {
            return true;
        }
    }
    return done();
}

void bodyOnVirtualDisplay()
{
    MainThreadScope main;
    ScopedManualClock clock;
    UIApplication::resetForTesting();
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
    window->setBackgroundColor(UIColor::whiteColor());
    window->makeKeyAndVisible();
    // What the window was last given to show, and the log of every picture it was given: its shape,
    // whether it was all black and the colour in its middle.
    size_t shownWidth = 0, shownHeight = 0;
    uint32_t shownTopLeft = 0;
    struct Shown {
        size_t width, height;
        bool black;
        uint32_t middle;
    };
    std::vector<Shown> log;
    UIScreenDisplay::Options options;
    options.oneToOne = true;
    options.framePresented = [&](const CGContextRef& pixels) {
        shownWidth = pixels->pixelWidth();
        shownHeight = pixels->pixelHeight();
        shownTopLeft = pixels->pixelAt(10, 10);
        bool black = true;
        for (size_t y = 0; y < shownHeight && black; y += 7) {
            for (size_t x = 0; x < shownWidth && black; x += 7) {
                black = (pixels->pixelAt(x, y) & 0xFFFFFF) == 0;
            }
        }
        log.push_back({shownWidth, shownHeight, black, pixels->pixelAt(shownWidth / 2, shownHeight / 2) & 0xFFFFFF});
    };
    ASSERT_TRUE(UIScreenDisplay::open(options));
    ASSERT_TRUE(framesUntil(clock, [] { return UIScreenDisplay::pixelWidth() == 640 && UIScreenDisplay::framesPresented() > 0; }));
    EXPECT_EQ(UIScreenDisplay::pixelHeight(), 960);

    // A view turned for full screen, red in its own top-left corner: the window turns, and the red
    // corner is the top left of what it shows.
    auto turned = fullScreenView(kQuarter);
    turned->setBackgroundColor(UIColor::blueColor());
    auto corner = UIView::initWithFrame(CGRectMake(0, 0, 40, 40));
    corner->setBackgroundColor(UIColor::redColor());
    turned->addSubview(corner);
    NSRunLoop::mainRunLoop()->performBlock([&] { window->addSubview(turned); });
    EXPECT_TRUE(framesUntil(clock, [&] {
        return UIScreenDisplay::pixelWidth() == 960 && UIScreenDisplay::pixelHeight() == 640 && shownWidth == 960;
    })) << UIScreenDisplay::pixelWidth() << " x " << UIScreenDisplay::pixelHeight();
    EXPECT_EQ(shownHeight, 640u);
    EXPECT_EQ(shownTopLeft & 0xFFFFFF, 0xFF0000u);

    // Full screen ends: the window turns back.
    NSRunLoop::mainRunLoop()->performBlock([&] { turned->removeFromSuperview(); });
    EXPECT_TRUE(framesUntil(clock, [&] {
        return UIScreenDisplay::pixelWidth() == 640 && UIScreenDisplay::pixelHeight() == 960 && shownWidth == 640;
    })) << UIScreenDisplay::pixelWidth() << " x " << UIScreenDisplay::pixelHeight();
    EXPECT_EQ(shownTopLeft & 0xFFFFFF, 0xFFFFFFu);
    UIScreenDisplay::close();

    // The display server keeps the window's last picture while it reshapes it, until the first one
    // of the new shape comes: so the last picture before each turn is already the turned one, whole
    // inside the old shape (its middle is the turned picture's middle), never black and never the old
    // picture that the turned window would show cut.
    int turns = 0;
    for (size_t i = 1; i < log.size(); ++i) {
        if (log[i].width != log[i - 1].width || log[i].height != log[i - 1].height) {
            ++turns;
            EXPECT_FALSE(log[i - 1].black) << "picture " << i - 1 << " (" << log[i - 1].width << " x "
                                           << log[i - 1].height << ") was black as the window turned";
            EXPECT_EQ(log[i - 1].middle, log[i].middle)
                << "picture " << i - 1 << " was not the turned picture as the window turned";
        }
    }
    EXPECT_EQ(turns, 2);
}

TEST(ScreenHolding, TheWindowTurnsWithThePhoneAndBack)
{
    runUnderVirtualDisplay("ScreenHolding.TheWindowTurnsWithThePhoneAndBack", bodyOnVirtualDisplay);
}

}  // namespace ScreenHoldingTest_cpp
}  // namespace
