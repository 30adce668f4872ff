// Controls and overlays that move as a person sees them: each is part of the way at mid-animation and
// in place at its end, stepped on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/graphics/CGContext.h"
#include "platform/foundation/MainThread.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/CAAnimation.h"
#include "platform/uikit/CATransform3D.h"
#include "platform/uikit/UIActionSheet.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIOverlayMotion.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIKeyboardView.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UIWindow.h"

namespace ControlMotionTest_cpp {
namespace {

// Holds the main-thread scope and a manual clock for the whole test, so animations advance only
// through clock.advance. The members are built in declaration order, so the window is made after
// both and put on screen in the constructor.
struct MotionStage {
    MainThreadScope main;
    ScopedManualClock clock;
    Ref<UIWindow> window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
    MotionStage() { window->makeKeyAndVisible(); }
};

// Rows named by the numbers left in the list; a deletion commits at once.
class Rows : public NSObject, public UITableViewDataSource {
public:
    NSInteger tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger) override
    {
        // The row count comes from the list, so it falls from 5 to 4 after one deletion.
        return NSInteger(names.size());
    }
    Ref<UITableViewCell> tableView_cellForRowAtIndexPath(const Ref<UITableView>& table,
                                                         const Ref<NSIndexPath>& path) override
    {
        // Reuses a cell queued under "row" and makes one only when the queue is empty; the
        // deletion test counts that queue.
        auto cell = table->dequeueReusableCellWithIdentifier("row");
        if (!cell) cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, "row");
        // The text comes from the number now at that row, so rows shift after an erase.
        cell->textLabel()->setText(std::to_string(names[size_t(path->row())]));
        return cell;
    }
    // Reports that the commit method exists, so the table may route deletions to it.
    bool respondsToCommitEditingStyle() const override { return true; }
    void tableView_commitEditingStyle_forRowAtIndexPath(const Ref<UITableView>& table, UITableViewCellEditingStyle,
                                                        const Ref<NSIndexPath>& path) override
    {
        // Erased before deleteRows so the data source already reports the smaller count when the
        // table updates.
        names.erase(names.begin() + path->row());
        table->deleteRowsAtIndexPaths_withRowAnimation({path}, UITableViewRowAnimationFade);
    }
    std::vector<int> names{0, 1, 2, 3, 4};
};

// Where the view's layer shows its centre now.
CGPoint shownCentre(const Ref<UIView>& view) { return view->layer()->presentationLayer()->position(); }
// Reads the presentation layer, so the value is the one on screen mid-animation, not the model
// value.
double shownOpacity(const Ref<UIView>& view) { return view->layer()->presentationLayer()->opacity(); }

}  // namespace
}  // namespace ControlMotionTest_cpp

using ControlMotionTest_cpp::MotionStage;
using ControlMotionTest_cpp::Rows;
using ControlMotionTest_cpp::shownCentre;
using ControlMotionTest_cpp::shownOpacity;
// Strictly between a and b, by at least a tenth of the way.
#define EXPECT_BETWEEN(value, a, b)                                                        \
    do {                                                                                   \
        const double v_ = (value), lo_ = std::min<double>(a, b), hi_ = std::max<double>(a, b); \
        EXPECT_GT(v_, lo_ + (hi_ - lo_) / 10) << #value;                                   \
        EXPECT_LT(v_, hi_ - (hi_ - lo_) / 10) << #value;                                   \
    } while (false)



TEST(ControlMotionTest, SwitchThumbSlidesWhenTappedAndJumpsWhenSetFromCode)
{
    MotionStage stage;
    // The frame is the switch's fixed 79 by 27 size.
    auto toggle = UISwitch::initWithFrame(CGRectMake(20, 40, 79, 27));
    stage.window->addSubview(toggle);
    // Setting the switch from code jumps without animation, so both ends can be read at once; they
    // lie more than 40 points apart.
    const double offX = shownCentre(toggle->thumbView()).x;
    toggle->setOn(true);
    const double onX = shownCentre(toggle->thumbView()).x;
    EXPECT_GT(onX - offX, 40);
    EXPECT_EQ(shownOpacity(toggle->onTrackView()), 1);

    // The point 60,50 lies inside the switch at 20..99 by 40..67; the model value flips at once,
    // before the slide.
    stage.window->simulateTap(CGPointMake(60, 50));
    EXPECT_FALSE(toggle->isOn());
    stage.clock.advance(UISwitch::kSlideDuration / 2);
    // The macro requires the value to be at least a tenth of the way from each end.
    EXPECT_BETWEEN(shownCentre(toggle->thumbView()).x, onX, offX);
    EXPECT_BETWEEN(shownOpacity(toggle->onTrackView()), 1, 0);
    stage.clock.advance(UISwitch::kSlideDuration / 2);
    EXPECT_EQ(shownCentre(toggle->thumbView()).x, offX);
    EXPECT_EQ(shownOpacity(toggle->onTrackView()), 0);

    // Tapped on again, the switch ends showing the tinted track along its whole length, not the
    // picture drawn while it was off.
    stage.window->simulateTap(CGPointMake(60, 50));
    // The whole slide runs in one advance.
    stage.clock.advance(UISwitch::kSlideDuration);
    ASSERT_TRUE(toggle->isOn());
    EXPECT_EQ(shownCentre(toggle->thumbView()).x, onX);
    // At scale 1, one pixel is one point, so pixel 50,5 lies inside the switch's own 79 by 27
    // area.
    auto picture = CGContext::createImageContext(CGSizeMake(79, 27), 1);
    toggle->layer()->renderInContext(picture);
    const uint32_t tinted = picture->pixelAt(50, 5);  // right of "ON", left of the thumb
    // Bits 16 to 23 are read as red and bits 0 to 7 as blue; the tint must be bluer by more than
    // 60.
    const uint32_t red = (tinted >> 16) & 0xFF, blue = tinted & 0xFF;
    EXPECT_GT(blue, red + 60) << std::hex << tinted;
}

TEST(ControlMotionTest, AlertFadesAndSwellsInAndFadesOutOverADimmingThatFollows)
{
    MotionStage stage;
    // Clears records left by earlier alerts so currentAlert and the overlay lists start empty.
    UIAlertView::resetRecords();
    auto alert = UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", "网络不给力",
                                                                                                 nullptr, "确定");
    alert->show();
    stage.clock.advance(UIOverlayMotion::kAlertInDuration / 2);
    EXPECT_BETWEEN(UIOverlayMotion::dimming(), 0, 1);
    EXPECT_GT(shownOpacity(alert), 0.5);
    // Mid-way, the scale component is not 1, because the alert is still swelling.
    EXPECT_NE(CATransform3DGetAffineTransform(alert->layer()->presentationLayer()->transform()).a, 1);
    stage.clock.advance(UIOverlayMotion::kAlertInDuration / 2);
    EXPECT_EQ(UIOverlayMotion::dimming(), 1);
    EXPECT_EQ(shownOpacity(alert), 1);
    EXPECT_TRUE(CATransform3DIsIdentity(alert->layer()->presentationLayer()->transform()));

    alert->simulateClickButtonAtIndex(0);
    // The click dismisses the alert at once for touches, although it keeps fading.
    EXPECT_EQ(UIAlertView::currentAlert(), nullptr);  // no more touches: only its picture lingers
    stage.clock.advance(UIOverlayMotion::kAlertOutDuration / 2);
    // The fading alert is listed as leaving until its fade ends.
    EXPECT_EQ(UIOverlayMotion::leavingOverlays(), std::vector<Ref<UIView>>{alert});
    EXPECT_BETWEEN(shownOpacity(alert), 1, 0);
    EXPECT_BETWEEN(UIOverlayMotion::dimming(), 1, 0);
    stage.clock.advance(UIOverlayMotion::kAlertOutDuration / 2);
    EXPECT_TRUE(UIOverlayMotion::leavingOverlays().empty());
    EXPECT_EQ(UIOverlayMotion::dimming(), 0);
}

TEST(ControlMotionTest, SheetSlidesUpAndDownAndTheDimmingStaysWhileAnAlertFollows)
{
    MotionStage stage;
    UIAlertView::resetRecords();
    UIActionSheet::resetRecords();
    auto sheet = UIActionSheet::initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
        "", nullptr, "取消", "删除", {});
    sheet->showInView(stage.window);
    // The sheet's height at full width is also how far below its final place it starts.
    const double height = sheet->sizeThatFits(CGSizeMake(320, 480)).height;
    const auto shownY = [&] {
        return double(CATransform3DGetAffineTransform(sheet->layer()->presentationLayer()->transform()).ty);
    };
    EXPECT_EQ(shownY(), height);  // starts below the bottom edge
    stage.clock.advance(UIOverlayMotion::kSheetDuration / 2);
    EXPECT_BETWEEN(shownY(), height, 0);
    stage.clock.advance(UIOverlayMotion::kSheetDuration / 2);
    EXPECT_EQ(shownY(), 0);

    // Dismisses the sheet and starts its slide down.
    sheet->simulateClickButtonAtIndex(1);
    auto alert = UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("", "已取消", nullptr,
                                                                                                 "确定");
    // The alert arrives while the sheet is leaving, so dimming stays at 1 throughout and after the
    // slide.
    alert->show();  // the next overlay comes as the sheet goes: the screen stays dimmed
    stage.clock.advance(UIOverlayMotion::kSheetDuration / 2);
    EXPECT_BETWEEN(shownY(), 0, height);
    EXPECT_EQ(UIOverlayMotion::dimming(), 1);
    stage.clock.advance(UIOverlayMotion::kSheetDuration / 2);
    EXPECT_TRUE(UIOverlayMotion::leavingOverlays().empty());
    EXPECT_EQ(UIOverlayMotion::dimming(), 1);
    // An unanimated dismissal clears the overlay at once and drops the dimming straight to 0.
    alert->dismissWithClickedButtonIndex_animated(0, false);
    EXPECT_TRUE(UIOverlayMotion::leavingOverlays().empty());
    EXPECT_EQ(UIOverlayMotion::dimming(), 0);
}

TEST(ControlMotionTest, DeletedRowFadesOutWhileTheRowsBelowMoveUp)
{
    MotionStage stage;
    auto rows = std::make_shared<Rows>();
    auto table = UITableView::initWithFrame(CGRectMake(0, 0, 320, 400));
    table->setDataSource(rows);
    stage.window->addSubview(table);
    // Lays out the table so the visible cells exist before they are read.
    table->layoutIfNeeded();
    const auto row = [&](NSInteger r) { return table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(r, 0)); };
    const Ref<UITableViewCell> first = row(0), second = row(1);
    // One row's height, taken from the difference between the first two cells' origins.
    const double height = second->frame().origin.y - first->frame().origin.y;
    const double secondY = shownCentre(second).y;

    // In editing mode, content slides right from 0 to 32 while the delete control slides in from
    // -32 to 0.
    table->setEditing_animated(true, true);
    stage.clock.advance(UITableView::kEditingAnimationDuration / 2);
    EXPECT_BETWEEN(first->contentView()->layer()->presentationLayer()->frame().origin.x, 0, 32);
    EXPECT_BETWEEN(first->deleteControl()->layer()->presentationLayer()->frame().origin.x, -32, 0);
    stage.clock.advance(UITableView::kEditingAnimationDuration / 2);
    EXPECT_EQ(first->contentView()->layer()->presentationLayer()->frame().origin.x, 32);
    EXPECT_EQ(first->deleteControl()->layer()->presentationLayer()->frame().origin.x, 0);

    table->simulateDeleteRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0));
    // Right after the delete, row 0 is already the former second cell.
    EXPECT_EQ(row(0), second);
    stage.clock.advance(UITableView::kRowAnimationDuration / 2);
    // The cell below moves up by one row height while the deleted cell fades.
    EXPECT_BETWEEN(shownCentre(second).y, secondY, secondY - height);
    EXPECT_BETWEEN(shownOpacity(first), 1, 0);
    // The deleted cell stays in the table until its fade ends.
    EXPECT_EQ(first->superview(), table);
    stage.clock.advance(UITableView::kRowAnimationDuration / 2);
    EXPECT_EQ(shownCentre(second).y, secondY - height);
    EXPECT_EQ(first->superview(), nullptr);  // gone to the reuse queue
    EXPECT_EQ(table->reusableCellCount("row"), 1u);
    // The queued cell's alpha is back at 1, so a reused cell is not drawn faded.
    EXPECT_EQ(first->alpha(), 1);

    // Leaving editing reverses the slide; the delete control remains until the end of the
    // animation, then becomes nil.
    table->setEditing_animated(false, true);
    stage.clock.advance(UITableView::kEditingAnimationDuration / 2);
    EXPECT_BETWEEN(second->contentView()->layer()->presentationLayer()->frame().origin.x, 32, 0);
    ASSERT_NE(second->deleteControl(), nullptr);  // still leaving
    stage.clock.advance(UITableView::kEditingAnimationDuration / 2);
    EXPECT_EQ(second->contentView()->layer()->presentationLayer()->frame().origin.x, 0);
    EXPECT_EQ(second->deleteControl(), nullptr);
}

TEST(ControlMotionTest, KeyboardSlidesInAndOutAndTakesAlongWhatItsObserversMove)
{
    MotionStage stage;
    // Clears keyboard state left over from earlier tests.
    UIKeyboard::reset();
    auto field = UITextField::initWithFrame(CGRectMake(10, 400, 300, 30));
    auto bar = UIView::initWithFrame(CGRectMake(0, 436, 320, 44));
    stage.window->addSubview(field);
    stage.window->addSubview(bar);
    // A bar that stands on the keyboard, as a comment bar does.
    Ref<NSObject> observer = UIView::create();
    auto center = NSNotificationCenter::defaultCenter();
    for (const char* name : {UIKeyboardWillShowNotification, UIKeyboardWillHideNotification}) {
        // Moving the bar inside the will-show and will-hide handlers makes it follow the
        // keyboard's slide; on show, the bar's origin goes from 436 to 436 minus the keyboard
        // height.
        center->addObserver(observer, name, Value(), [bar](const Ref<NSNotification>& note) {
            const bool up = note->name() == UIKeyboardWillShowNotification;
            bar->setFrame(CGRectMake(0, up ? 436 - UIKeyboard::height() : 436, 320, 44));
        });
    }
    const auto keyboardTop = [] {
        // The keyboard's top is read from the window that holds the keyboard view.
        const Ref<UIView> window = UIKeyboard::keyboardView()->superview();
        return double(window->layer()->presentationLayer()->frame().origin.y);
    };
    // When fully shown, the keyboard rests against the bottom of the 480-point screen.
    const double top = 480 - UIKeyboard::height();

    field->becomeFirstResponder();
    stage.clock.advance(UIKeyboard::kAnimationDuration / 2);
    EXPECT_BETWEEN(keyboardTop(), 480, top);
    EXPECT_BETWEEN(bar->layer()->presentationLayer()->frame().origin.y, 436, 436 - UIKeyboard::height());
    stage.clock.advance(UIKeyboard::kAnimationDuration / 2);
    EXPECT_EQ(keyboardTop(), top);
    EXPECT_EQ(bar->layer()->presentationLayer()->frame().origin.y, 436 - UIKeyboard::height());

    // Held before resigning so the window can still be checked after the keyboard hides.
    const Ref<UIView> keyboardWindow = UIKeyboard::keyboardView()->superview();
    field->resignFirstResponder();
    stage.clock.advance(UIKeyboard::kAnimationDuration / 2);
    // The keyboard window is hidden only once its slide down is complete.
    EXPECT_FALSE(keyboardWindow->isHidden());  // still going down
    EXPECT_BETWEEN(keyboardWindow->layer()->presentationLayer()->frame().origin.y, top, 480);
    EXPECT_BETWEEN(bar->layer()->presentationLayer()->frame().origin.y, 436 - UIKeyboard::height(), 436);
    stage.clock.advance(UIKeyboard::kAnimationDuration / 2);
    EXPECT_TRUE(keyboardWindow->isHidden());
    EXPECT_EQ(bar->layer()->presentationLayer()->frame().origin.y, 436);
    // The block holds the bar by value; removal stops it from moving the bar in later tests.
    center->removeObserver(observer);
}
