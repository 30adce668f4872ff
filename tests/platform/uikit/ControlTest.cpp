/*
 * Exercises controls: the target-action registry, how touches become control events, how buttons
 * fall back across states and lay out pictures and titles, and the behaviour of several standard
 * controls. Screen provides actions taking zero, one or two arguments, and the helper functions
 * pair each with a selector name whose colons match that count. Stage holds the main-thread scope,
 * a manual clock and a visible key window, so the timing of simulated touches is fixed by the
 * test. Most control events are recorded as strings in order and compared in one expectation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIPageControl.h"
#include "platform/uikit/UIProgressView.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace {

// A screen with actions of the three shapes the platform allows.
class Screen : public UIViewController {
public:
    void share() { calls.push_back("share"); }
    // Records whether a sender was passed.
    void tapped(const Ref<UIButton>& sender) { calls.push_back(sender ? "tapped by button" : "tapped by other"); }
    void changed(const Ref<UIControl>& sender, const Ref<UIEvent>& event)
    {
        // Sending from code passes no event and logs "changed"; a real tap passes one and logs
        // "changed with event".
        calls.push_back(event ? "changed with event" : "changed");
    }
    std::vector<std::string> calls;
};

UIControlAction shareAction() { return UIControlAction::make("share", &Screen::share); }
UIControlAction tappedAction() { return UIControlAction::make("tapped:", &Screen::tapped); }
UIControlAction changedAction() { return UIControlAction::make("changed:forEvent:", &Screen::changed); }

// A visible key window on a manual clock (taps in quick succession count as multiple taps by the clock).
struct Stage {
    MainThreadScope main;
    ScopedManualClock clock;
    Ref<UIWindow> window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
    Stage() { window->makeKeyAndVisible(); }
    // Templated so the caller gets back the same concrete Ref type it passed in.
    template <class T>
    Ref<T> add(Ref<T> view, CGRect frame)
    {
        // The frame is set before the view is added, so it lands in place on the window.
        view->setFrame(frame);
        window->addSubview(view);
        return view;
    }
};

}  // namespace

TEST(UIControlTest, TargetsAndActionsCanBeListedAndSent)
{
    auto screen = UIViewController::make<Screen>();
    auto other = UIViewController::make<Screen>();
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->addTarget_action_forControlEvents(screen, shareAction(), UIControlEventTouchUpInside);
    // One entry can cover several events through an OR mask.
    button->addTarget_action_forControlEvents(screen, tappedAction(), UIControlEventTouchUpInside | UIControlEventTouchDown);
    button->addTarget_action_forControlEvents(other, changedAction(), UIControlEventValueChanged);

    // Each target appears once, in the order it was added, even though screen has two actions.
    EXPECT_EQ(button->allTargets(), (std::vector<Ref<NSObject>>{screen, other}));
    EXPECT_EQ(button->allControlEvents(),
              UIControlEventTouchUpInside | UIControlEventTouchDown | UIControlEventValueChanged);
    // The actions are listed in the order they were added.
    EXPECT_EQ(button->actionsForTarget_forControlEvent(screen, UIControlEventTouchUpInside),
              (std::vector<std::string>{"share", "tapped:"}));
    EXPECT_TRUE(button->actionsForTarget_forControlEvent(other, UIControlEventTouchUpInside).empty());

    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    // The one-argument action receives the button as its sender.
    EXPECT_EQ(screen->calls, (std::vector<std::string>{"share", "tapped by button"}));
    button->sendActionsForControlEvents(UIControlEventValueChanged);
    EXPECT_EQ(other->calls, std::vector<std::string>{"changed"});
}

TEST(UIControlTest, RemovingATargetLeavesTheOtherActions)
{
    auto screen = UIViewController::make<Screen>();
    auto other = UIViewController::make<Screen>();
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->addTarget_action_forControlEvents(screen, shareAction(), UIControlEventTouchUpInside);
    button->addTarget_action_forControlEvents(screen, tappedAction(), UIControlEventTouchUpInside);
    button->addTarget_action_forControlEvents(other, shareAction(), UIControlEventTouchUpInside);

    // One action of one target, for one event.
    button->removeTarget_action_forControlEvents(screen, "share", UIControlEventTouchUpInside);
    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(screen->calls, std::vector<std::string>{"tapped by button"});
    EXPECT_EQ(other->calls, std::vector<std::string>{"share"});
    // Every action of one target.
    button->removeTarget_action_forControlEvents(screen, "", UIControlEventAllEvents);
    EXPECT_EQ(button->allTargets(), std::vector<Ref<NSObject>>{other});
    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    // screen stays at one entry, while other gains its second "share".
    EXPECT_EQ(screen->calls.size(), 1u);
    EXPECT_EQ(other->calls.size(), 2u);
    // Removing other events leaves the entry's remaining events.
    button->removeTarget_action_forControlEvents(other, "share", UIControlEventValueChanged);
    EXPECT_EQ(button->allControlEvents(), UIControlEventTouchUpInside);
}

TEST(UIControlTest, AddingTheSameTargetAndActionAgainActsOnce)
{
    auto screen = UIViewController::make<Screen>();
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    // The same target, action and event added three times is stored once.
    for (int refill = 0; refill < 3; ++refill) {
        button->addTarget_action_forControlEvents(screen, shareAction(), UIControlEventTouchUpInside);
    }
    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(screen->calls.size(), 1u);
}

TEST(UIControlTest, ATargetThatHasGoneIsSkippedAndANilTargetWalksTheResponderChain)
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    auto kept = UIViewController::make<Screen>();
    {
        auto gone = UIViewController::make<Screen>();
        button->addTarget_action_forControlEvents(gone, shareAction(), UIControlEventTouchUpInside);
    }
    button->addTarget_action_forControlEvents(kept, tappedAction(), UIControlEventTouchUpInside);
    // The target made in the block is gone, so it is no longer counted or sent to.
    EXPECT_EQ(button->allTargets().size(), 1u);
    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(kept->calls, std::vector<std::string>{"tapped by button"});

    // Nil target: the first object of Screen's class up the chain from the sender.
    auto screen = UIViewController::make<Screen>();
    auto container = UIView::create();
    screen->setView(container);
    container->addSubview(button);
    // With a nil target, the action goes up the chain from the button: container, then screen,
    // whose view container is.
    button->addTarget_action_forControlEvents(nullptr, shareAction(), UIControlEventValueChanged);
    button->sendActionsForControlEvents(UIControlEventValueChanged);
    EXPECT_EQ(screen->calls, std::vector<std::string>{"share"});
}

TEST(UIControlTest, TouchesBecomeControlEvents)
{
    Stage stage;
    auto screen = UIViewController::make<Screen>();
    auto button = stage.add(UIButton::buttonWithType(UIButtonTypeCustom), CGRectMake(100, 100, 80, 40));
    std::vector<std::string> events;
    auto record = [&](const char* name, UIControlEvents e) {
        button->addTarget_action_forControlEvents(
            screen, UIControlAction::block(name, [&events, name](const Ref<UIControl>&, const Ref<UIEvent>&) {
                events.push_back(name);
            }),
            e);
    };
    record("down", UIControlEventTouchDown);
    record("repeat", UIControlEventTouchDownRepeat);
    record("up inside", UIControlEventTouchUpInside);
    record("up outside", UIControlEventTouchUpOutside);
    record("exit", UIControlEventTouchDragExit);
    record("cancel", UIControlEventTouchCancel);

    // simulateTap returns the view that took the touch; a tap gives "down" then "up inside" and
    // leaves the button unhighlighted.
    EXPECT_EQ(stage.window->simulateTap(CGPointMake(120, 120)), button);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up inside"}));
    EXPECT_FALSE(button->isHighlighted());

    events.clear();
    stage.window->simulateTouchBegan(CGPointMake(120, 120));
    EXPECT_TRUE(button->isHighlighted());
    // No clock time has passed since the last tap, so this counts as a repeat and logs both "down"
    // and "repeat".
    EXPECT_EQ(events, (std::vector<std::string>{"down", "repeat"}));  // a second tap at once
    // The button spans x 100 to 180, so x 230 is 50 points out.
    stage.window->simulateTouchMoved(CGPointMake(230, 120));  // within 70 points: still inside
    stage.window->simulateTouchMoved(CGPointMake(300, 300));
    EXPECT_FALSE(button->isHighlighted());
    // The touch ended outside, so it logs "up outside" instead of "up inside".
    stage.window->simulateTouchEnded(CGPointMake(300, 300));
    EXPECT_EQ(events, (std::vector<std::string>{"down", "repeat", "exit", "up outside"}));

    events.clear();
    stage.clock.advance(1);  // long enough after the last tap to be a new first tap
    // The second argument identifies the touch, and the cancel below uses the same identifier.
    stage.window->simulateTouchBegan(CGPointMake(150, 110), 1);
    EXPECT_EQ(events, std::vector<std::string>{"down"});
    stage.window->simulateTouchCancelled(1);
    EXPECT_EQ(events.back(), "cancel");

    // A disabled button takes the touch and does nothing: nothing behind it is reached either.
    events.clear();
    // A disabled button still takes the hit but sends no events.
    button->setEnabled(false);
    EXPECT_EQ(stage.window->simulateTap(CGPointMake(120, 120)), button);
    EXPECT_TRUE(events.empty());
}

TEST(UIControlTest, AnExclusiveTouchViewKeepsOtherFingersAway)
{
    Stage stage;
    auto left = stage.add(UIControl::create(), CGRectMake(0, 0, 100, 100));
    auto right = stage.add(UIControl::create(), CGRectMake(200, 0, 100, 100));
    left->setExclusiveTouch(true);
    // Left is exclusive, so while it tracks, a touch on right is refused.
    EXPECT_EQ(stage.window->simulateTouchBegan(CGPointMake(50, 50), 0), left);
    EXPECT_FALSE(stage.window->simulateTouchBegan(CGPointMake(250, 50), 1));
    stage.window->simulateTouchEnded(0);
    EXPECT_EQ(stage.window->simulateTouchBegan(CGPointMake(250, 50), 1), right);
    // The exclusive view cannot begin while another touch is active.
    EXPECT_FALSE(stage.window->simulateTouchBegan(CGPointMake(50, 50), 0));  // exclusive: not while another tracks
    stage.window->simulateTouchEnded(1);
    EXPECT_EQ(stage.window->activeTouchCount(), 0u);
}

TEST(UIControlTest, TouchesThatNoControlTakesGoUpTheResponderChain)
{
    // Records the first touch in its own view's coordinates.
    class TouchScreen : public UIViewController {
    public:
        void touchesBegan_withEvent(const UITouchSet& touches, const Ref<UIEvent>&) override
        {
            location = touches.anyObject()->locationInView(view());
        }
        CGPoint location{-1, -1};
    };
    Stage stage;
    auto screen = UIViewController::make<TouchScreen>();
    screen->view()->setFrame(CGRectMake(0, 20, 320, 460));
    stage.window->addSubview(screen->view());
    auto plain = UIView::initWithFrame(CGRectMake(10, 10, 50, 50));
    screen->view()->addSubview(plain);
    // The plain view sits at window x 10..60 and y 30..80, so it takes the tap; it is not a
    // control, so the touch goes up to the controller.
    EXPECT_EQ(stage.window->simulateTap(CGPointMake(30, 50)), plain);
    // In the controller's view, which sits 20 points down, the window point 30,50 is 30,30.
    EXPECT_EQ(screen->location, CGPointMake(30, 30));
}

TEST(UIButtonTest, StatesWithoutTheirOwnValuesShowTheNormalOnes)
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    auto normal = UIImage::imageWithCGImage(CGImage::create(20, 20));
    auto pressed = UIImage::imageWithCGImage(CGImage::create(20, 20));
    // Normal and selected get titles, only highlighted gets a colour, and normal and highlighted
    // get backgrounds.
    button->setTitle_forState("关注", UIControlStateNormal);
    button->setTitle_forState("已关注", UIControlStateSelected);
    button->setTitleColor_forState(UIColor::redColor(), UIControlStateHighlighted);
    button->setBackgroundImage_forState(normal, UIControlStateNormal);
    button->setBackgroundImage_forState(pressed, UIControlStateHighlighted);

    EXPECT_EQ(button->currentTitle(), "关注");
    // No normal colour is set, so a custom button's title defaults to white.
    EXPECT_TRUE(UIColorEqual(button->currentTitleColor(), UIColor::whiteColor()));  // custom buttons: white
    button->setSelected(true);
    EXPECT_EQ(button->currentTitle(), "已关注");
    EXPECT_EQ(button->titleLabel()->text(), "已关注");
    button->setSelected(false);
    button->setHighlighted(true);
    // Highlighted has no title of its own, so it falls back to the normal one.
    EXPECT_EQ(button->currentTitle(), "关注");
    EXPECT_TRUE(UIColorEqual(button->titleLabel()->textColor(), UIColor::redColor()));
    EXPECT_EQ(button->currentBackgroundImage(), pressed);
    button->setHighlighted(false);
    button->setEnabled(false);
    EXPECT_EQ(button->state(), UIControlStateDisabled);
    // The disabled state has no background of its own, so it falls back to the normal one.
    EXPECT_EQ(button->currentBackgroundImage(), normal);
    // A state combination with no entry falls back to the normal title.
    EXPECT_EQ(button->titleForState(UIControlStateSelected | UIControlStateHighlighted), "关注");
}

TEST(UIButtonTest, ADisabledButtonDrawsItsPicturesAndTitleFaded)
{
    // Each case checks the title alpha and the picture alpha while disabled.
    const struct {
        const char* name;
        bool disabledColour;    // a title colour of its own for the disabled state
        bool adjustsImage;
        CGFloat titleAlpha;     // of the title's colour while disabled
        CGFloat pictureAlpha;   // of the image and background image views while disabled
    } cases[] = {
        {"plain", false, true, UIButton::kDisabledTitleAlpha, UIButton::kDisabledImageAlpha},
        {"own disabled colour", true, true, 1, UIButton::kDisabledImageAlpha},
        {"pictures left as they are", false, false, UIButton::kDisabledTitleAlpha, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto button = UIButton::buttonWithType(UIButtonTypeCustom);
        button->setTitle_forState("已关注", UIControlStateNormal);
        button->setImage_forState(UIImage::imageWithCGImage(CGImage::create(20, 20)), UIControlStateNormal);
        button->setBackgroundImage_forState(UIImage::imageWithCGImage(CGImage::create(20, 20)), UIControlStateNormal);
        if (c.disabledColour) {
            button->setTitleColor_forState(UIColor::grayColor(), UIControlStateDisabled);
        }
        button->setAdjustsImageWhenDisabled(c.adjustsImage);
        button->setEnabled(false);
        // The alphas are compared within a tolerance.
        EXPECT_NEAR(button->titleLabel()->textColor()->alpha(), c.titleAlpha, 1e-6);
        EXPECT_NEAR(button->imageView()->alpha(), c.pictureAlpha, 1e-6);
        EXPECT_NEAR(button->subviews().front()->alpha(), c.pictureAlpha, 1e-6);  // the background image's view
        // Enabled again, the button is drawn as it was.
        button->setEnabled(true);
        // Re-enabling restores full alpha in every case.
        EXPECT_DOUBLE_EQ(button->titleLabel()->textColor()->alpha(), 1);
        EXPECT_DOUBLE_EQ(button->imageView()->alpha(), 1);
        EXPECT_DOUBLE_EQ(button->subviews().front()->alpha(), 1);
    }
}

TEST(UIButtonTest, LaysOutImageAndTitleSideBySideInTheMiddle)
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(0, 0, 200, 44));
    button->setImage_forState(UIImage::imageWithCGImage(CGImage::create(20, 20)), UIControlStateNormal);
    button->setTitle_forState("Hello", UIControlStateNormal);
    button->layoutIfNeeded();
    const CGRect image = button->imageView()->frame();
    const CGRect title = button->titleLabel()->frame();
    EXPECT_EQ(image.size, CGSizeMake(20, 20));
    // The 20-point image in a 44-point button is centred vertically: (44 - 20) / 2 = 12.
    EXPECT_EQ(image.origin.y, 12);
    EXPECT_EQ(image.origin.x + image.size.width, title.origin.x);
    // The image and title sit side by side, and the pair is centred on x 100 of the 200-point
    // width.
    EXPECT_NEAR(image.origin.x + (image.size.width + title.size.width) / 2, 100, 1);
    // The fitting width is the image width plus the title width.
    EXPECT_EQ(button->sizeThatFits(CGSizeZero).width, 20 + title.size.width);
}

// A picture larger than the button is shrunk whole and centred, keeping its shape.
TEST(UIButtonTest, APictureLargerThanTheButtonShrinksKeepingItsShape)
{
    // A 480 by 640 picture scales by min(60/480, 50/640) = 0.078125 to 37.5 by 50, with x = (60 -
    // 37.5) / 2 = 11.25 shown as 11. A 640 by 160 picture scales by 0.09375 to 60 by 15, with y
    // 17.5 shown as 17.
    const struct {
        size_t width, height;
        CGRect shown;
    } cases[] = {
        {480, 640, CGRectMake(11, 0, 37.5, 50)},  // a portrait video's thumbnail in a 60 x 50 button
        {640, 160, CGRectMake(0, 17, 60, 15)},    // a wide strip
        {40, 30, CGRectMake(10, 10, 40, 30)},     // smaller than the button: its own size
    };
    for (const auto& c : cases) {
        auto button = UIButton::buttonWithType(UIButtonTypeCustom);
        button->setFrame(CGRectMake(0, 0, 60, 50));
        button->setImage_forState(UIImage::imageWithCGImage(CGImage::create(c.width, c.height)), UIControlStateNormal);
        button->layoutIfNeeded();
        EXPECT_EQ(button->imageView()->frame(), c.shown) << c.width << " x " << c.height;
    }
}

TEST(ControlsTest, SwitchPageControlSegmentsSliderAndIndicatorsFollowTouchesAndSettings)
{
    Stage stage;
    auto screen = UIViewController::make<Screen>();

    // The requested 300 by 300 frame is replaced by the switch's fixed 79 by 27.
    auto toggle = stage.add(UISwitch::create(), CGRectMake(10, 10, 300, 300));
    EXPECT_EQ(toggle->frame().size, CGSizeMake(79, 27));
    toggle->addTarget_action_forControlEvents(screen, changedAction(), UIControlEventValueChanged);
    toggle->setOn(true);
    // Setting the switch from code sends no ValueChanged; the tap below does, with an event.
    EXPECT_TRUE(screen->calls.empty());  // set from code: no event
    stage.window->simulateTap(CGPointMake(20, 20));
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(screen->calls, std::vector<std::string>{"changed with event"});

    auto pages = stage.add(UIPageControl::create(), CGRectMake(0, 100, 320, 36));
    pages->setNumberOfPages(3);
    pages->setCurrentPage(7);
    // Page 7 is clamped to the last page, 3 - 1 = 2.
    EXPECT_EQ(pages->currentPage(), 2);
    stage.window->simulateTap(CGPointMake(10, 110));
    // A tap near the left end moves from page 2 to page 1.
    EXPECT_EQ(pages->currentPage(), 1);
    pages->setNumberOfPages(1);
    // With only one page, the current page is clamped to 0.
    EXPECT_EQ(pages->currentPage(), 0);

    auto segments = stage.add(UISegmentedControl::initWithItems({"一", "二", "三"}), CGRectMake(0, 200, 300, 30));
    EXPECT_EQ(segments->selectedSegmentIndex(), UISegmentedControlNoSegment);
    // Three segments across 300 points are 100 wide each, so x 250 falls in index 2.
    stage.window->simulateTap(CGPointMake(250, 210));
    EXPECT_EQ(segments->selectedSegmentIndex(), 2);
    segments->removeSegmentAtIndex_animated(0, false);
    // Removing segment 0 shifts the selection down to index 1, still on the same title.
    EXPECT_EQ(segments->selectedSegmentIndex(), 1);
    EXPECT_EQ(segments->titleForSegmentAtIndex(1), "三");

    auto slider = stage.add(UISlider::create(), CGRectMake(0, 300, 200, 23));
    slider->setMaximumValue(10);
    stage.window->simulateTouchBegan(CGPointMake(50, 310));
    stage.window->simulateTouchMoved(CGPointMake(150, 310));
    stage.window->simulateTouchEnded(CGPointMake(150, 310));
    // The value follows the touch's final x: 150 of the 200-point width gives 7.5 of the maximum
    // 10.
    EXPECT_FLOAT_EQ(slider->value(), 7.5f);

    auto progress = UIProgressView::initWithProgressViewStyle(UIProgressViewStyleDefault);
    progress->setProgress(1.5f);
    // Progress above 1 is clamped to 1.
    EXPECT_EQ(progress->progress(), 1.0f);

    auto spinner = UIActivityIndicatorView::initWithActivityIndicatorStyle(UIActivityIndicatorViewStyleWhiteLarge);
    // The large style takes a fixed 37 by 37 size.
    EXPECT_EQ(spinner->frame().size, CGSizeMake(37, 37));
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    spinner->setHidesWhenStopped(false);
    // With hidesWhenStopped off, the stopped indicator is shown at once.
    EXPECT_FALSE(spinner->isHidden());
}
