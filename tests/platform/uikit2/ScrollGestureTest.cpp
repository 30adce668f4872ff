/*
 * Tests a scroll view and gesture recognisers by driving a Stage, whose window takes simulated
 * touches and whose clock the tests advance by hand, so every velocity, glide and animation
 * depends only on the gaps placed between calls. Small recorder objects stand in as delegates and
 * action targets and turn each callback into a string, and the tests compare the whole sequence of
 * strings. swipe() spaces a finger's moves on the clock, and framesUntilRest() steps the clock one
 * 60 Hz frame at a time while the content moves by itself, collecting its y offsets. Each test,
 * and each case in a looped table, builds its own Stage, so no clock or window state carries over
 * between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Stage.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/foundation/NSTimer.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextField.h"

namespace {

// Each delegate callback becomes one string. The y offset is cut to an int and " dragging" is
// added while a finger holds the content, so "scroll -60 dragging" and "scroll 0" can be told
// apart.
class ScrollLog : public NSObject, public UIScrollViewDelegate {
public:
    std::vector<std::string> events;
    void scrollViewDidScroll(const Ref<UIScrollView>& v) override
    {
        events.push_back("scroll " + std::to_string(int(v->contentOffset().y)) + (v->isDragging() ? " dragging" : ""));
    }
    void scrollViewWillBeginDragging(const Ref<UIScrollView>&) override { events.push_back("begin drag"); }
    void scrollViewDidEndDragging_willDecelerate(const Ref<UIScrollView>&, bool decelerate) override
    {
        events.push_back(decelerate ? "end drag, decelerate" : "end drag");
    }
    void scrollViewWillBeginDecelerating(const Ref<UIScrollView>&) override { events.push_back("begin decelerating"); }
    void scrollViewDidEndDecelerating(const Ref<UIScrollView>& v) override
    {
        events.push_back("end decelerating " + std::to_string(int(v->contentOffset().y)));
    }
    void scrollViewDidEndScrollingAnimation(const Ref<UIScrollView>& v) override
    {
        events.push_back("end animation " + std::to_string(int(v->contentOffset().y)));
    }
};

// Counts a button's clicks.
class ControlLogForTaps : public NSObject {
public:
    // Tests check this for 0 or 1, to tell whether a touch reached the button as a click.
    int ups = 0;
    void up() { ++ups; }
};

// A screen with gesture actions and a button.
class GestureScreen : public NSObject, public UIGestureRecognizerDelegate {
public:
    std::vector<std::string> events;
    // When set, touches that land on any UIControl are refused by
    // gestureRecognizer_shouldReceiveTouch.
    bool refuseButtons = false;
    // When set, gestureRecognizerShouldBegin answers false, so a recogniser that would succeed
    // fails instead.
    bool refuseBegin = false;
    void tapped(const Ref<UITapGestureRecognizer>& g)
    {
        // The point is in the recogniser's own view's coordinates. With root at window y 20, a tap
        // at window (200, 220) logs "tap 200,200".
        const CGPoint p = g->locationInView(g->view());
        events.push_back("tap " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    }
    void panned(const Ref<UIPanGestureRecognizer>& g)
    {
        const CGPoint t = g->translationInView(g->view());
        const CGPoint v = g->velocityInView(g->view());
        // The state is logged as its number (1 for began, 3 for ended, as the simulated pans
        // show), with translation and velocity rounded to whole points, e.g. "pan 1 30 v250".
        events.push_back("pan " + std::to_string(int(g->state())) + " " + std::to_string(std::lround(t.x)) + " v" +
                         std::to_string(std::lround(v.x)));
    }
    void pressed(const Ref<UIGestureRecognizer>& g) { events.push_back("press " + std::to_string(int(g->state()))); }
    void swiped() { events.push_back("swipe"); }
    void button() { events.push_back("button"); }
    bool gestureRecognizer_shouldReceiveTouch(const Ref<UIGestureRecognizer>&, const Ref<UITouch>& touch) override
    {
        // This refuses only when both the flag is set and the touched view is a control. Every
        // other touch is accepted.
        return !(refuseButtons && std::dynamic_pointer_cast<UIControl>(touch->view()));
    }
    bool gestureRecognizerShouldBegin(const Ref<UIGestureRecognizer>&) override { return !refuseBegin; }
};

}  // namespace

TEST(UIScrollViewTest, TheOffsetIsTheBoundsOrigin)
{
    Stage stage;
    auto scroll = UIScrollView::initWithFrame(CGRectMake(0, 100, 320, 200));
    scroll->setContentSize(CGSizeMake(320, 1000));
    auto child = UIView::initWithFrame(CGRectMake(0, 500, 100, 50));
    scroll->addSubview(child);
    stage.window->addSubview(scroll);
    scroll->setContentOffset(CGPointMake(0, 450));
    // The offset becomes the bounds' origin, while the size stays the frame's 320×200.
    EXPECT_EQ(scroll->bounds(), CGRectMake(0, 450, 320, 200));
    // The child's content y 500, minus the offset 450, plus the scroll view's frame y 100, puts it
    // at window y 150.
    EXPECT_EQ(child->convertRect_toView(child->bounds(), nullptr), CGRectMake(0, 150, 100, 50));
    // Window y 160 falls inside the child's window span of 150 to 200, so hit testing finds it
    // through the scrolled bounds.
    EXPECT_EQ(stage.window->hitTest_withEvent(CGPointMake(10, 160), nullptr), child);
    scroll->setContentInset(UIEdgeInsetsMake(50, 0, 10, 0));
    // The lowest offset is minus the top inset, so 50 gives -50.
    EXPECT_EQ(scroll->minimumContentOffset(), CGPointMake(0, -50));
    // The highest offset is content height plus bottom inset minus the view's height: 1000 + 10 -
    // 200 = 810.
    EXPECT_EQ(scroll->maximumContentOffset(), CGPointMake(0, 810));
    // Showing the rect's bottom at 1050 would need offset 850. That is above 810, so the offset
    // stops at 810.
    scroll->scrollRectToVisible_animated(CGRectMake(0, 950, 10, 100), false);  // clamped to the content
    EXPECT_EQ(scroll->contentOffset().y, 810);
}

TEST(UIScrollViewTest, DragsAndAnimatedScrollsTellTheDelegate)
{
    Stage stage;
    auto log = std::make_shared<ScrollLog>();
    auto scroll = UIScrollView::initWithFrame(CGRectMake(0, 0, 320, 400));
    scroll->setContentSize(CGSizeMake(320, 2000));
    scroll->setDelegate(log);

    // Only the first drag step reports "begin drag". The second adds just a scroll event.
    scroll->simulateDragToContentOffset(CGPointMake(0, -60));
    scroll->simulateDragToContentOffset(CGPointMake(0, -70));
    // Ending with decelerate true logs the end of the drag and then the start of deceleration. The
    // end of deceleration logs a last scroll to its offset and then its own event.
    scroll->simulateEndDragging(true);
    scroll->simulateEndDecelerating(CGPointMake(0, 0));
    EXPECT_EQ(log->events, (std::vector<std::string>{"begin drag", "scroll -60 dragging", "scroll -70 dragging",
                                                     "end drag, decelerate", "begin decelerating", "scroll 0",
                                                     "end decelerating 0"}));
    EXPECT_FALSE(scroll->isDragging());
    EXPECT_FALSE(scroll->isDecelerating());

    // Animated: the offset is final at once; the end comes after the animation, once per animation.
    log->events.clear();
    scroll->setContentOffset_animated(CGPointMake(0, 300), true);
    // A second animated move before the first finishes reports its own scroll at once. After the
    // duration only one "end animation" comes, at 500, so the log ends with three entries.
    scroll->setContentOffset_animated(CGPointMake(0, 500), true);
    EXPECT_EQ(log->events, (std::vector<std::string>{"scroll 300", "scroll 500"}));
    stage.clock.advance(UIScrollViewScrollAnimationDuration);
    EXPECT_EQ(log->events.back(), "end animation 500");
    EXPECT_EQ(log->events.size(), 3u);
    // The target equals the current offset, so neither a scroll nor an end event is logged, even a
    // second later.
    scroll->setContentOffset_animated(CGPointMake(0, 500), true);  // no move, no animation
    stage.clock.advance(1);
    EXPECT_EQ(log->events.size(), 3u);
}

TEST(UIScrollViewTest, PagingSettlesOnAPage)
{
    Stage stage;
    auto scroll = UIScrollView::initWithFrame(CGRectMake(0, 0, 320, 480));
    scroll->setContentSize(CGSizeMake(320 * 4, 480));
    scroll->setPagingEnabled(true);
    // 500 lies between the pages at 320 and 640. Once the deceleration ends, the offset rests on
    // 640.
    scroll->simulateDrag(CGPointMake(500, 0), true);
    scroll->simulateEndDecelerating();
    EXPECT_EQ(scroll->contentOffset(), CGPointMake(640, 0));
}

// A finger moved from `from` to `to` in `steps` moves, one every `every` seconds on the stage's clock,
// then lifted where it stopped after `rest` seconds.
void swipe(Stage& stage, CGPoint from, CGPoint to, int steps, double every, double rest = 0)
{
    stage.window->simulateTouchBegan(from);
    for (int step = 1; step <= steps; ++step) {
        // The clock moves before each move, so the view sees `every` seconds between samples,
        // which sets the finger's velocity. From 450 to 50 in 6 steps, each move covers about 66.7
        // points.
        stage.clock.advance(every);
        stage.window->simulateTouchMoved(
            CGPointMake(from.x + (to.x - from.x) * step / steps, from.y + (to.y - from.y) * step / steps));
    }
    // A non-zero rest makes the lift come after the finger has stopped. The resting-finger test
    // uses 0.15 s and expects no glide.
    stage.clock.advance(rest);
    stage.window->simulateTouchEnded(to);
}

// The offsets (y) the content passes through, one a frame, until it rests (at most `limit` seconds).
std::vector<CGFloat> framesUntilRest(Stage& stage, const Ref<UIScrollView>& scroll, double limit = 10)
{
    std::vector<CGFloat> ys;
    // This stops when the content no longer moves by itself, or after `limit` seconds (600 frames
    // at the default 10). The first entry is taken after one frame has passed, not at the release.
    for (double t = 0; t < limit && scroll->isMovingByItself(); t += 1.0 / 60) {
        stage.clock.advance(1.0 / 60);
        ys.push_back(scroll->contentOffset().y);
    }
    return ys;
}

Ref<UIScrollView> longList(Stage& stage, const Ref<ScrollLog>& log)
{
    // The content is 20000 points high in a 480-point view, so the bottom edge is offset 19520.
    // The edge test reaches it.
    auto scroll = UIScrollView::initWithFrame(CGRectMake(0, 0, 320, 480));
    scroll->setContentSize(CGSizeMake(320, 20000));
    scroll->setDelegate(log);
    stage.window->addSubview(scroll);
    return scroll;
}

TEST(UIScrollViewTest, AFlickGlidesOnAfterTheFingerLiftsAndComesToRest)
{
    // Up by 400 points, the last 200 of them at 4000 points a second.
    const struct {
        const char* what;
        CGFloat rate;
        // These bound the distance from the offset at release to the resting offset. Fast glides
        // least, normal most, and 0.995 falls between them.
        CGFloat atLeast, atMost;  // how far it glides after the release
    } cases[] = {
        {"normal", UIScrollViewDecelerationRateNormal, 1500, 2100},
        {"fast", UIScrollViewDecelerationRateFast, 300, 450},
        {"a screen's own", 0.995, 600, 850},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stage stage;
        auto log = std::make_shared<ScrollLog>();
        auto scroll = longList(stage, log);
        scroll->setDecelerationRate(c.rate);
        // The finger waits 0.3 s and then covers 200 points in one move, which is slow on average.
        // It then covers 200 more in three moves over 0.05 s, which is 4000 points a second. The
        // glide starts from that last rate.
        stage.window->simulateTouchBegan(CGPointMake(160, 450));
        stage.clock.advance(0.3);
        stage.window->simulateTouchMoved(CGPointMake(160, 250));  // slowly at first
        for (int step = 1; step <= 3; ++step) {
            stage.clock.advance(0.05 / 3);
            stage.window->simulateTouchMoved(CGPointMake(160, 250 - CGFloat(200 * step / 3.0)));
        }
        stage.window->simulateTouchEnded(CGPointMake(160, 50));
        const CGFloat released = scroll->contentOffset().y;
        EXPECT_TRUE(scroll->isDecelerating());
        const std::vector<CGFloat> ys = framesUntilRest(stage, scroll);
        // More than ten frames shows that the content keeps moving after the lift rather than
        // jumping to its end.
        ASSERT_GT(ys.size(), 10u);
        EXPECT_FALSE(scroll->isDecelerating());
        EXPECT_GE(ys.back() - released, c.atLeast);
        EXPECT_LE(ys.back() - released, c.atMost);
        for (size_t i = 1; i < ys.size(); ++i) {
            // The 0.5 slack allows the final rounding onto a whole point to step back a little.
            EXPECT_GE(ys[i], ys[i - 1] - 0.5) << "frame " << i;  // (at rest on a whole point)
            // Each step must be no larger than the one before it, within 0.01. The check stops
            // before the final step, which only rounds.
            if (i + 2 < ys.size()) {  // (the last step only rounds)
                EXPECT_LE(ys[i + 1] - ys[i], ys[i] - ys[i - 1] + 0.01) << "slows down, frame " << i;
            }
        }
        // What the delegate heard after the release: the end of the drag, the deceleration, a scroll
        // every frame, and its end where it rests.
        const auto end = std::find(log->events.begin(), log->events.end(), "end drag, decelerate");
        ASSERT_NE(end, log->events.end());
        ASSERT_EQ(*(end + 1), "begin decelerating");
        const std::vector<std::string> after(end + 2, log->events.end());
        // The last entry reports the resting offset, cut to an int the same way ScrollLog cuts it.
        EXPECT_EQ(after.back(), "end decelerating " + std::to_string(int(ys.back())));
        // rfind at position 0 tests for a "scroll" prefix. Events without " dragging" come from
        // the glide, and there must be at least one per frame after the first.
        EXPECT_GE(std::count_if(after.begin(), after.end(), [](const std::string& e) {
                      return e.rfind("scroll", 0) == 0 && e.find("dragging") == std::string::npos;
                  }),
                  std::ptrdiff_t(ys.size() - 1));
        // A further second leaves the offset unchanged, which shows the content has truly come to
        // rest.
        stage.clock.advance(1);
        EXPECT_EQ(scroll->contentOffset().y, ys.back());
    }
}

TEST(UIScrollViewTest, AFingerThatRestsBeforeItLiftsLeavesTheContentWhereItIs)
{
    Stage stage;
    auto log = std::make_shared<ScrollLog>();
    auto scroll = longList(stage, log);
    swipe(stage, CGPointMake(160, 450), CGPointMake(160, 50), 6, 1.0 / 60, 0.15);
    // Six moves of 1/60 s cover exactly 400 points. Then the 0.15 s rest means the lift only ends
    // the drag, with no deceleration.
    EXPECT_EQ(scroll->contentOffset().y, 400);
    EXPECT_EQ(log->events.back(), "end drag");
    EXPECT_FALSE(scroll->isMovingByItself());
}

TEST(UIScrollViewTest, ContentPastAnEndReturnsOverManyFrames)
{
    const struct {
        const char* what;
        CGPoint from, to;
        double rest;  // the finger's rest before it lifts
        CGFloat edge;
    } cases[] = {
        {"pulled down past the top and let go", {160, 100}, {160, 300}, 0.2, 0},
        {"flicked into the bottom", {160, 400}, {160, 200}, 0, 20000 - 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stage stage;
        auto log = std::make_shared<ScrollLog>();
        auto scroll = longList(stage, log);
        if (c.edge > 0) {
            // Starting 150 points short of the bottom edge makes the 200-point flick carry the
            // content past it.
            scroll->setContentOffset(CGPointMake(0, c.edge - 150));
        }
        swipe(stage, c.from, c.to, 6, 1.0 / 60, c.rest);
        const std::vector<CGFloat> ys = framesUntilRest(stage, scroll);
        EXPECT_EQ(scroll->contentOffset().y, c.edge);
        EXPECT_EQ(log->events.back(), "end decelerating " + std::to_string(int(c.edge)));
        // Out and back on one side of the edge, over 0.3 to 0.6 s of frames.
        const auto farthest = std::max_element(ys.begin(), ys.end(), [&](CGFloat a, CGFloat b) {
            return std::fabs(a - c.edge) < std::fabs(b - c.edge);
        });
        EXPECT_GT(std::fabs(*farthest - c.edge), 40);
        // This counts the frames from the turning point to the end, including both. At 60 frames a
        // second the bounds are size_t(15) and size_t(36).
        const auto back = size_t(ys.end() - farthest);
        EXPECT_GE(back, size_t(0.25 * 60));
        EXPECT_LE(back, size_t(0.6 * 60));
        for (auto y = farthest + 1; y != ys.end(); ++y) {
            // Each later frame is no farther from the edge than the one before it.
            EXPECT_LE(std::fabs(*y - c.edge), std::fabs(*(y - 1) - c.edge));
            // A product that is not negative means the frame is on the same side of the edge as
            // the turning point.
            EXPECT_GE((*y - c.edge) * (*farthest - c.edge), 0) << "no overshoot past the edge";
        }
    }
}

TEST(UIScrollViewTest, ATouchStopsADecelerationAndIsNoTap)
{
    Stage stage;
    auto log = std::make_shared<ScrollLog>();
    auto scroll = longList(stage, log);
    auto controls = std::make_shared<ControlLogForTaps>();
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    // The button covers all the content, so wherever the glide stops, the new finger lands on it.
    // A click count of 0 then shows that the stopping touch did not click.
    button->setFrame(CGRectMake(0, 0, 320, 20000));  // under the finger wherever the content stops
    button->addTarget_action_forControlEvents(controls, UIControlAction::make("up", &ControlLogForTaps::up),
                                              UIControlEventTouchUpInside);
    scroll->addSubview(button);
    // Four moves 1/60 s apart with no rest make a flick. 0.2 s later the content is still gliding.
    swipe(stage, CGPointMake(160, 450), CGPointMake(160, 250), 4, 1.0 / 60);
    stage.clock.advance(0.2);
    ASSERT_TRUE(scroll->isDecelerating());
    // Clearing here lets the last check show that neither the stopping touch nor the time after it
    // told the delegate anything.
    log->events.clear();
    // The touch-down alone stops the glide. The offset read right after it must hold both while
    // the finger stays and after it lifts.
    stage.window->simulateTouchBegan(CGPointMake(160, 240));
    const CGFloat stopped = scroll->contentOffset().y;
    EXPECT_FALSE(scroll->isDecelerating());
    stage.clock.advance(0.5);
    EXPECT_EQ(scroll->contentOffset().y, stopped);
    stage.window->simulateTouchEnded(CGPointMake(160, 240));
    stage.clock.advance(0.5);
    EXPECT_EQ(scroll->contentOffset().y, stopped);
    EXPECT_EQ(controls->ups, 0) << "the touch that stopped the list is no tap";
    EXPECT_TRUE(log->events.empty());
    // The next tap is one.
    stage.window->simulateTap(CGPointMake(160, 240));
    EXPECT_EQ(controls->ups, 1);
}

TEST(UIScrollViewTest, PagingEasesOntoThePage)
{
    const struct {
        const char* what;
        CGFloat from, to;
        double every;
        CGFloat page;
    } cases[] = {
        {"a quick short flick turns the page", 250, 190, 1.0 / 60, 320},
        {"a slow short drag goes back", 250, 190, 0.2, 0},
        {"a slow drag past half a page turns it", 300, 100, 0.2, 320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stage stage;
        auto log = std::make_shared<ScrollLog>();
        auto pages = UIScrollView::initWithFrame(CGRectMake(0, 0, 320, 480));
        pages->setContentSize(CGSizeMake(320 * 4, 480));
        pages->setPagingEnabled(true);
        pages->setDelegate(log);
        stage.window->addSubview(pages);
        swipe(stage, CGPointMake(c.from, 200), CGPointMake(c.to, 200), 4, c.every);
        const CGFloat released = pages->contentOffset().x;
        std::vector<CGFloat> xs;
        // 30 frames are half a second of sampling after the lift.
        for (int frame = 0; frame < 30; ++frame) {
            stage.clock.advance(1.0 / 60);
            xs.push_back(pages->contentOffset().x);
        }
        EXPECT_EQ(pages->contentOffset().x, c.page);
        // This is the index of the first frame on the page. 12 to 19 frames is about 0.2 to 0.32
        // s.
        const auto arrived = size_t(std::find(xs.begin(), xs.end(), c.page) - xs.begin());
        EXPECT_GE(arrived, 12u) << "it moves over frames";
        EXPECT_LE(arrived, 19u) << "and arrives in about 0.3 s";
        // The middle frame differs from both the release and the page, so the content passes
        // through values in between instead of jumping.
        EXPECT_GT(std::fabs(xs[arrived / 2] - released), 0);
        EXPECT_GT(std::fabs(xs[arrived / 2] - c.page), 0);
        // ScrollLog prints only y, which stays 0 for a sideways pager, so the end always reads
        // "end decelerating 0".
        EXPECT_EQ(log->events.back(), "end decelerating 0");
    }
}

TEST(UIScrollViewTest, ANewInsetBringsTheOffsetAtRestIntoItsRange)
{
    Stage stage;
    auto log = std::make_shared<ScrollLog>();
    auto scroll = longList(stage, log);
    // Held at -50 by an inset; the inset goes inside an animation block: the offset goes to the top at
    // once and the bounds slide there.
    scroll->setContentInset(UIEdgeInsetsMake(50, 0, 0, 0));
    // The top inset of 50 makes -50 the lowest offset allowed, so the offset holds there.
    scroll->setContentOffset(CGPointMake(0, -50));
    // Removing the inset raises the lowest offset to 0. The model offset jumps to 0 with a scroll
    // event, and inside the block the layer gets a "bounds" animation.
    UIView::animateWithDuration_animations(0.3, [&] { scroll->setContentInset(UIEdgeInsetsZero); });
    EXPECT_EQ(scroll->contentOffset().y, 0);
    EXPECT_EQ(log->events.back(), "scroll 0");
    ASSERT_TRUE(scroll->layer()->animationForKey("bounds"));
    // Halfway through the 0.3 s animation, the presented bounds sit between the old origin -50 and
    // the new origin 0.
    stage.clock.advance(0.15);
    const CGFloat midway = scroll->layer()->presentationLayer()->bounds().origin.y;
    EXPECT_LT(midway, 0);
    EXPECT_GT(midway, -50);
    // 0.35 s in total is past the 0.3 s animation, so the presented bounds have arrived at 0.
    stage.clock.advance(0.2);
    EXPECT_EQ(scroll->layer()->presentationLayer()->bounds().origin.y, 0);
    // Without an animation block at once; an offset inside the new range stays.
    scroll->setContentInset(UIEdgeInsetsMake(0, 0, 100, 0));
    // A bottom inset of 100 allows 19520 + 100 = 19620. Removing the inset outside an animation
    // block snaps the offset down to 19520 at once.
    scroll->setContentOffset(CGPointMake(0, 20000 - 480 + 100));
    scroll->setContentInset(UIEdgeInsetsZero);
    EXPECT_EQ(scroll->contentOffset().y, 20000 - 480);
    scroll->setContentOffset(CGPointMake(0, 300));
    // 300 already lies in the new range starting at -80, so the offset stays put.
    scroll->setContentInset(UIEdgeInsetsMake(80, 0, 0, 0));
    EXPECT_EQ(scroll->contentOffset().y, 300);
    // While a finger holds the content past the top, the inset leaves it there.
    scroll->simulateDragToContentOffset(CGPointMake(0, -70));
    scroll->setContentInset(UIEdgeInsetsZero);
    EXPECT_EQ(scroll->contentOffset().y, -70);
}

TEST(UIScrollViewTest, CommonModeWorkRunsWhileTracking)
{
    Stage stage;
    auto scroll = UIScrollView::create();
    int fired = 0;
    // The timer repeats every 0.026 s. In 0.1 s it fires at 0.026, 0.052 and 0.078, and 0.104 is
    // past the end, so it fires 3 times.
    auto timer = NSTimer::timerWithTimeInterval(0.026, true, [&] { ++fired; });
    // Because the timer is in the common modes, it fires while the clock runs in tracking mode,
    // the mode used during a drag.
    NSRunLoop::currentRunLoop()->addTimer(timer, kCFRunLoopCommonModes);
    stage.clock.advance(0.1, UITrackingRunLoopMode);
    EXPECT_EQ(fired, 3);
    // The timer's block holds `fired` by reference, so it is invalidated before that local goes
    // away.
    timer->invalidate();
}

// What the controls inside the scroll views heard.
class ControlLog : public NSObject {
public:
    std::vector<std::string> events;
    void rowUp() { events.push_back("row up"); }
    void rowCancel() { events.push_back("row cancel"); }
    void innerUp() { events.push_back("inner up"); }
    void sliderEnd() { events.push_back("slider end"); }
};

TEST(UIScrollViewTest, AFingerOnAViewInsideTheContentDragsItAndATapStillClicks)
{
    // A list 480 points high over 2000 of content: a row's button, a paging strip (two pages side by
    // side) with a button of its own, and a slider; in window points the row button's middle is
    // (160, 330), the strip's button's (160, 200), the slider's (160, 420).
    struct Case {
        const char* what;
        CGPoint from, to;
        bool canCancel;
        CGFloat listY;
        CGFloat stripX;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"a tap on the row's button clicks it", {160, 330}, {160, 330}, true, 0, 0, {"row up"}},
        {"a short wobble on the button is still a tap", {160, 330}, {165, 334}, true, 0, 0, {"row up"}},
        {"a drag up from the row's button scrolls the list", {160, 330}, {160, 130}, true, 200, 0, {"row cancel"}},
        {"a drag up from the strip's button scrolls the list", {160, 200}, {160, 50}, true, 150, 0, {}},
        {"a drag left from the strip's button past half a page pages the strip", {300, 200}, {100, 200}, true, 0, 320, {}},
        {"the slider keeps its finger", {160, 420}, {160, 270}, true, 0, 0, {"slider end"}},
        {"a list that cannot cancel leaves the button its touch", {160, 330}, {160, 130}, false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stage stage;
        auto log = std::make_shared<ControlLog>();
        auto list = UIScrollView::initWithFrame(CGRectMake(0, 0, 320, 480));
        list->setContentSize(CGSizeMake(320, 2000));
        // When false, the list never takes a touch away from a control. The last case then neither
        // scrolls nor clicks.
        list->setCanCancelContentTouches(c.canCancel);
        stage.window->addSubview(list);
        auto row = UIButton::buttonWithType(UIButtonTypeCustom);
        row->setFrame(CGRectMake(10, 300, 300, 60));
        row->addTarget_action_forControlEvents(log, UIControlAction::make("rowUp", &ControlLog::rowUp),
                                               UIControlEventTouchUpInside);
        row->addTarget_action_forControlEvents(log, UIControlAction::make("rowCancel", &ControlLog::rowCancel),
                                               UIControlEventTouchCancel);
        list->addSubview(row);
        auto strip = UIScrollView::initWithFrame(CGRectMake(0, 150, 320, 100));
        strip->setContentSize(CGSizeMake(640, 100));
        strip->setPagingEnabled(true);
        // With no bounce, the strip's offset cannot pass its ends.
        strip->setBounces(false);
        list->addSubview(strip);
        auto inner = UIButton::buttonWithType(UIButtonTypeCustom);
        inner->setFrame(CGRectMake(10, 20, 300, 60));
        inner->addTarget_action_forControlEvents(log, UIControlAction::make("innerUp", &ControlLog::innerUp),
                                                 UIControlEventTouchUpInside);
        strip->addSubview(inner);
        auto slider = UISlider::initWithFrame(CGRectMake(10, 400, 300, 40));
        slider->addTarget_action_forControlEvents(log, UIControlAction::make("sliderEnd", &ControlLog::sliderEnd),
                                                  UIControlEventTouchUpInside | UIControlEventTouchUpOutside);
        list->addSubview(slider);

        stage.window->simulateTouchBegan(c.from);
        // The four moves come with no clock time between them, so only the distance and direction
        // of the path vary from case to case.
        for (int step = 1; step <= 4; ++step) {
            stage.window->simulateTouchMoved(
                CGPointMake(c.from.x + (c.to.x - c.from.x) * step / 4, c.from.y + (c.to.y - c.from.y) * step / 4));
        }
        stage.window->simulateTouchEnded(c.to);
        // The cases with a 200-point drag end 200 points from where they began. The row case ends
        // outside the button, so it logs a cancel, or nothing when cancelling is off.
        stage.clock.advance(1);  // a paging view eases onto its page
        EXPECT_EQ(list->contentOffset(), CGPointMake(0, c.listY));
        EXPECT_EQ(strip->contentOffset(), CGPointMake(c.stripX, 0));
        EXPECT_EQ(log->events, c.events);
        EXPECT_FALSE(list->isDragging());
        EXPECT_FALSE(strip->isDragging());
        list->removeFromSuperview();
    }
}

TEST(UIGestureRecognizerTest, TapsReachRecognisersWhoseDelegateTakesTheTouch)
{
    Stage stage;
    auto screen = std::make_shared<GestureScreen>();
    // Root starts at window y 20, so points in root read 20 less in y than in the window.
    auto root = UIView::initWithFrame(CGRectMake(0, 20, 320, 460));
    stage.window->addSubview(root);
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(10, 10, 100, 40));
    button->addTarget_action_forControlEvents(screen, UIControlAction::make("button", &GestureScreen::button),
                                              UIControlEventTouchUpInside);
    root->addSubview(button);
    auto tap = UITapGestureRecognizer::initWithTarget_action(screen, UISelector::make("tapped:", &GestureScreen::tapped));
    tap->setDelegate(screen);
    root->addGestureRecognizer(tap);
    EXPECT_EQ(tap->view(), root);

    stage.window->simulateTap(CGPointMake(200, 220));
    // Window (200, 220) is root (200, 200), away from the button, so the recogniser fires.
    EXPECT_EQ(screen->events, std::vector<std::string>{"tap 200,200"});

    // A tap on the button is the button's: a single tap around a control leaves it alone...
    screen->events.clear();
    // Window (20, 40) is root (20, 20), inside the button's 10–110 × 10–50, so only the button's
    // action runs.
    stage.window->simulateTap(CGPointMake(20, 40));
    EXPECT_EQ(screen->events, std::vector<std::string>{"button"});
    // ...as it does when its delegate refuses touches on controls.
    screen->events.clear();
    screen->refuseButtons = true;
    stage.window->simulateTap(CGPointMake(20, 40));
    EXPECT_EQ(screen->events, std::vector<std::string>{"button"});

    // A tap that wanders fails; a refused beginning fails.
    screen->events.clear();
    // The finger wanders 40 points before lifting, so the tap fails and logs nothing.
    stage.window->simulateTouchBegan(CGPointMake(200, 200));
    stage.window->simulateTouchMoved(CGPointMake(240, 200));
    stage.window->simulateTouchEnded();
    screen->refuseBegin = true;
    stage.window->simulateTap(CGPointMake(200, 200));
    EXPECT_TRUE(screen->events.empty());
    // With beginning refused, a forced end still ends in failure.
    EXPECT_EQ(tap->simulateState(UIGestureRecognizerStateEnded), UIGestureRecognizerStateFailed);
    screen->refuseBegin = false;
    // The simulated location is what locationInView reports to the action.
    tap->setSimulatedLocation(CGPointMake(5, 6));
    EXPECT_EQ(tap->simulateState(UIGestureRecognizerStateEnded), UIGestureRecognizerStateEnded);
    EXPECT_EQ(screen->events, std::vector<std::string>{"tap 5,6"});
}

TEST(UIGestureRecognizerTest, PansFollowTheTouchOnTheClock)
{
    Stage stage;
    auto screen = std::make_shared<GestureScreen>();
    auto view = UIView::initWithFrame(CGRectMake(0, 0, 320, 480));
    stage.window->addSubview(view);
    auto pan = UIPanGestureRecognizer::initWithTarget_action(screen, UISelector::make("panned:", &GestureScreen::panned));
    view->addGestureRecognizer(pan);
    stage.window->simulateTouchBegan(CGPointMake(100, 100));
    stage.clock.advance(0.1);
    // A 5-point move is under the threshold, so the pan has not begun and logs nothing.
    stage.window->simulateTouchMoved(CGPointMake(105, 100));  // under the threshold
    stage.clock.advance(0.1);
    // The pan begins here with translation 30. The velocity is 25 points over 0.1 s, which is 250.
    stage.window->simulateTouchMoved(CGPointMake(130, 100));
    stage.clock.advance(0.1);
    // This move is 20 points over 0.1 s, so 200, and the pan is changed (state 2) with translation
    // 50.
    stage.window->simulateTouchMoved(CGPointMake(150, 100));
    // The end comes with no time after the last move, so the last velocity of 200 is reported with
    // state 3.
    stage.window->simulateTouchEnded();
    EXPECT_EQ(screen->events, (std::vector<std::string>{"pan 1 30 v250", "pan 2 50 v200", "pan 3 50 v200"}));

    screen->events.clear();
    // simulatePan sets the state, translation and velocity directly, with no touches or clock.
    pan->simulatePan(UIGestureRecognizerStateBegan, CGPointMake(-80, 0), CGPointMake(-600, 0));
    pan->simulatePan(UIGestureRecognizerStateEnded, CGPointMake(-120, 0), CGPointMake(-900, 0));
    EXPECT_EQ(screen->events, (std::vector<std::string>{"pan 1 -80 v-600", "pan 3 -120 v-900"}));
}

TEST(UIGestureRecognizerTest, LongPressesAndSwipes)
{
    Stage stage;
    auto screen = std::make_shared<GestureScreen>();
    auto view = UIView::initWithFrame(CGRectMake(0, 0, 320, 480));
    stage.window->addSubview(view);
    auto press = UILongPressGestureRecognizer::initWithTarget_action(screen,
                                                                     UISelector::make("pressed:", &GestureScreen::pressed));
    auto swipe = UISwipeGestureRecognizer::initWithTarget_action(screen, UISelector::make("swiped", &GestureScreen::swiped));
    swipe->setDirection(UISwipeGestureRecognizerDirectionLeft);
    view->addGestureRecognizer(press);
    view->addGestureRecognizer(swipe);

    stage.window->simulateTouchBegan(CGPointMake(100, 100));
    // Nothing has happened after 0.4 s. By 0.5 s the press has begun (state 1), so its delay lies
    // between the two.
    stage.clock.advance(0.4);
    EXPECT_TRUE(screen->events.empty());
    stage.clock.advance(0.1);
    EXPECT_EQ(screen->events, std::vector<std::string>{"press 1"});
    // Lifting the finger ends a press that has begun, which logs state 3.
    stage.window->simulateTouchEnded();
    EXPECT_EQ(screen->events.back(), "press 3");

    // A short touch is no long press; a quick move left is a swipe.
    screen->events.clear();
    stage.window->simulateTap(CGPointMake(100, 100));
    stage.window->simulateTouchBegan(CGPointMake(200, 100));
    // An 80-point move left with no time passing counts as a quick move, so the left swipe fires.
    stage.window->simulateTouchMoved(CGPointMake(120, 110));
    stage.window->simulateTouchEnded();
    // A full second later the log still holds only the swipe, so neither touch became a long
    // press.
    stage.clock.advance(1);
    EXPECT_EQ(screen->events, std::vector<std::string>{"swipe"});
}

TEST(UIGestureRecognizerTest, AControlsOwnTapWinsOverASingleTapAroundIt)
{
    Stage stage;
    auto screen = std::make_shared<GestureScreen>();
    auto root = UIView::initWithFrame(CGRectMake(0, 0, 320, 480));
    stage.window->addSubview(root);
    // Cell starts at window y 100, so every control sits 100 points lower in the window than in
    // cell.
    auto cell = UIView::initWithFrame(CGRectMake(0, 100, 320, 200));  // the control sits deeper down
    root->addSubview(cell);
    auto single = UITapGestureRecognizer::initWithTarget_action(screen, UISelector::make("tapped:", &GestureScreen::tapped));
    root->addGestureRecognizer(single);

    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(10, 10, 100, 40));
    button->addTarget_action_forControlEvents(screen, UIControlAction::make("button", &GestureScreen::button),
                                              UIControlEventTouchUpInside);
    auto field = UITextField::initWithFrame(CGRectMake(10, 60, 200, 30));
    auto toggle = UISwitch::initWithFrame(CGRectMake(10, 100, 79, 27));
    auto segments = UISegmentedControl::initWithItems({std::string("a"), std::string("b")});
    segments->setFrame(CGRectMake(10, 140, 200, 30));
    for (const Ref<UIView>& v : std::vector<Ref<UIView>>{button, field, toggle, segments}) {
        cell->addSubview(v);
    }
    auto label = UIView::initWithFrame(CGRectMake(220, 10, 80, 40));  // not a control
    cell->addSubview(label);

    const struct {
        const char* what;
        CGPoint point;
        std::function<bool()> controlActed;
        bool recognised;
    } cases[] = {
        {"button", CGPointMake(20, 130), [&] { return !screen->events.empty() && screen->events[0] == "button"; }, false},
        {"field", CGPointMake(20, 175), [&] { return field->isFirstResponder(); }, false},
        {"switch", CGPointMake(20, 210), [&] { return toggle->isOn(); }, false},
        {"segments", CGPointMake(170, 255), [&] { return segments->selectedSegmentIndex() == 1; }, false},
        {"plain view", CGPointMake(250, 130), [] { return false; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        screen->events.clear();
        stage.window->simulateTap(c.point);
        // For each case exactly one thing happens: either the control acts, or the tap is
        // recognised.
        EXPECT_EQ(c.controlActed(), !c.recognised);
        // rfind at position 0 tests for a "tap" prefix, so button events do not count.
        const bool tapped = !screen->events.empty() && screen->events.back().rfind("tap", 0) == 0;
        EXPECT_EQ(tapped, c.recognised);
    }

    // A tap recogniser on the control itself, or one asking for two taps around it, still sees it.
    screen->events.clear();
    auto own = UITapGestureRecognizer::initWithTarget_action(screen, UISelector::make("tapped:", &GestureScreen::tapped));
    button->addGestureRecognizer(own);
    stage.window->simulateTap(CGPointMake(20, 130));
    // Window (20, 130) is (10, 20) in the button's coordinates. The log holds only the tap, so the
    // button's own action did not run as well.
    EXPECT_EQ(screen->events, std::vector<std::string>{"tap 10,20"});
    button->removeGestureRecognizer(own);
    root->removeGestureRecognizer(single);
    auto twice = UITapGestureRecognizer::initWithTarget_action(screen, UISelector::make("tapped:", &GestureScreen::tapped));
    // A recogniser that needs two taps does not lose to the control, which is why it still counts
    // the touch on the button.
    twice->setNumberOfTapsRequired(2);
    root->addGestureRecognizer(twice);
    screen->events.clear();
    stage.window->simulateTouchBegan(CGPointMake(20, 130));
    EXPECT_EQ(twice->numberOfTouches(), 1u);
    stage.window->simulateTouchEnded();
}
