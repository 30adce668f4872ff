// Controls and overlays that move as a person sees them: each is part of the way at mid-animation and
// in place at its end, stepped on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/CAAnimation.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UIWindow.h"

namespace ControlMotionTest_cpp {
namespace {

struct MotionStage {
    MainThreadScope main;
    ScopedManualClock clock;
    Ref<UIWindow> window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
    MotionStage() { window->makeKeyAndVisible(); }
};

// Where the view's layer shows its centre now.
CGPoint shownCentre(const Ref<UIView>& view) { return view->layer()->presentationLayer()->position(); }
double shownOpacity(const Ref<UIView>& view) { return view->layer()->presentationLayer()->opacity(); }

// Strictly between a and b, by at least a tenth of the way.
void expectBetween(double value, double a, double b)
{
    const double lo = std::min(a, b), hi = std::max(a, b), margin = (hi - lo) / 10;
    EXPECT_GT(value, lo + margin);
    EXPECT_LT(value, hi - margin);
}

}  // namespace
}  // namespace ControlMotionTest_cpp

using ControlMotionTest_cpp::MotionStage;
using ControlMotionTest_cpp::shownCentre;
using ControlMotionTest_cpp::shownOpacity;
using ControlMotionTest_cpp::expectBetween;



TEST(ControlMotionTest, SwitchThumbSlidesWhenTappedAndJumpsWhenSetFromCode)
{
    MotionStage stage;
    auto toggle = UISwitch::initWithFrame(CGRectMake(20, 40, 79, 27));
    stage.window->addSubview(toggle);
    const double offX = shownCentre(toggle->thumbView()).x;
    toggle->setOn(true);
    const double onX = shownCentre(toggle->thumbView()).x;
    EXPECT_GT(onX - offX, 40);
    EXPECT_EQ(shownOpacity(toggle->onTrackView()), 1);

    stage.window->simulateTap(CGPointMake(60, 50));
    EXPECT_FALSE(toggle->isOn());
    stage.clock.advance(UISwitch::kSlideDuration / 2);
    expectBetween(shownCentre(toggle->thumbView()).x, onX, offX);
    expectBetween(shownOpacity(toggle->onTrackView()), 1, 0);
    stage.clock.advance(UISwitch::kSlideDuration / 2);
    EXPECT_EQ(shownCentre(toggle->thumbView()).x, offX);
    EXPECT_EQ(shownOpacity(toggle->onTrackView()), 0);
}
