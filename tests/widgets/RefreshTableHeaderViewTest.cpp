/*
 * Tests a RefreshTableHeaderView hung above a table's first row, moved by simulated drags, touches
 * and a manual clock. They check its three states (normal, pulling, loading), its labels, arrow
 * turns, sounds and the table's top inset, and the last-updated line it keeps in user defaults.
 * Stage builds a window, a table, an Owner and the header. The Owner is both the header's delegate
 * and the table's delegate, so each scroll callback from the table reaches the header through
 * Owner::header. Each test makes its own Stage, so the clock, the main-thread scope and the
 * defaults folder start fresh every time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSDateFormatter.h"
#include "platform/foundation/NSPathUtilities.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/media/AudioServices.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIWindow.h"
#include "widgets/RefreshTableHeaderView.h"
#include "widgets/SoundEffect.h"

namespace {
namespace RefreshTableHeaderViewTest_cpp {

// The owner of a table with the header: it forwards the scroll callbacks as the feed does and answers
// the header's questions.
class Owner : public NSObject, public RefreshTableHeaderDelegate, public UITableViewDelegate {
public:
    // Must be set before the table sends its first scroll callback, since both scroll overrides
    // call through it unchecked; Stage sets it before making the owner the table's delegate.
    Ref<RefreshTableHeaderView> header;
    bool loading = false;
    // Counts refresh requests; tests expect 0 or 1 per Stage.
    int triggers = 0;
    // Empty by default, so the header sees no date unless a test sets one.
    std::optional<NSDate> lastUpdated;

    // Setting loading here means the owner reports a load in progress from the first trigger
    // onward, and the header refuses to pull or reload again until a test sets loading back to
    // false.
    void refreshTableHeaderDidTriggerRefresh(const Ref<RefreshTableHeaderView>&) override
    {
        ++triggers;
        loading = true;
    }
    bool refreshTableHeaderDataSourceIsLoading(const Ref<RefreshTableHeaderView>&) override { return loading; }
    std::optional<NSDate> refreshTableHeaderDataSourceLastUpdated(const Ref<RefreshTableHeaderView>&) override
    {
        return lastUpdated;
    }
    void scrollViewDidScroll(const Ref<UIScrollView>& scrollView) override
    {
        header->refreshScrollViewDidScroll(scrollView);
    }
    // The deceleration flag is dropped: the header only learns that the finger lifted.
    void scrollViewDidEndDragging_willDecelerate(const Ref<UIScrollView>& scrollView, bool) override
    {
        header->refreshScrollViewDidEndDragging(scrollView);
    }
};

// An owner that keeps no date of its last update.
class OwnerWithoutDate : public Owner {
public:
    // Always empty, whatever lastUpdated holds, to test the header's no-date path.
    std::optional<NSDate> refreshTableHeaderDataSourceLastUpdated(const Ref<RefreshTableHeaderView>&) override
    {
        return std::nullopt;
    }
};

// User defaults in a home folder of the test's own, so nothing reaches the machine's.
class ScopedHome {
public:
    // The folder name joins the process id and the current test's name, so concurrent runs and
    // separate tests never share a defaults file.
    ScopedHome()
        : previous_(NSHomeDirectory()),
          path_(std::filesystem::temp_directory_path() /
                ("refresh-header-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        FoundationRoots::setHomeDirectory(path_.string());
        // Drops the cached standard defaults so the next access is built under the new home;
        // without it, writes would still go to the previous home.
        NSUserDefaults::resetStandardUserDefaults();
    }
    ~ScopedHome()
    {
        // The home goes back before the reset, so the defaults rebuilt next belong to the
        // machine's home again.
        FoundationRoots::setHomeDirectory(previous_);
        NSUserDefaults::resetStandardUserDefaults();
        // The error_code overload keeps remove_all from throwing inside a destructor when the
        // folder is missing or cannot be removed.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::string previous_;
    std::filesystem::path path_;
};

// A table in a visible window with the header above its first row, as the feed places it.
struct Stage {
    // The scope, clock and home are declared first, so they are built before the window and table
    // and torn down after them (members are destroyed in reverse order).
    MainThreadScope main;
    ScopedManualClock clock;
    ScopedHome home;
    Ref<UIWindow> window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
    // 416 points tall inside the 480-point window.
    Ref<UITableView> table = UITableView::initWithFrame_style(CGRectMake(0, 0, 320, 416), UITableViewStylePlain);
    Ref<Owner> owner;
    Ref<RefreshTableHeaderView> header;

    // Defaults to a plain Owner; a test may pass a subclass such as OwnerWithoutDate.
    explicit Stage(Ref<Owner> withOwner = std::make_shared<Owner>()) : owner(std::move(withOwner))
    {
        window->makeKeyAndVisible();
        window->addSubview(table);
        // y = -416 with height 416 puts the header's bottom edge at content y 0, so it comes into
        // view only when the content offset goes negative.
        header = RefreshTableHeaderView::initWithFrame(CGRectMake(0, -416, 320, 416));
        header->setDelegate(owner);
        // The owner needs the header before it becomes the table's delegate, or the first scroll
        // would reach an empty header reference.
        owner->header = header;
        table->addSubview(header);
        table->setDelegate(owner);
    }
    // Hides the window so a later test does not find this one still visible.
    ~Stage() { window->setHidden(true); }

    // Read from the header's own sound ids; tests subtract a count taken earlier rather than
    // expect zero.
    uint64_t pulls() const { return AudioServicesPlayCount(header->pullSound()->soundID()); }
    uint64_t successes() const { return AudioServicesPlayCount(header->sucSound()->soundID()); }
    // Drags through the offsets (y) without letting go.
    void dragThrough(std::initializer_list<CGFloat> offsets)
    {
        // Begins a drag only when none is under way, so successive calls continue one drag and the
        // header's state carries over between them.
        if (!table->isDragging()) {
            table->simulateBeginDragging();
        }
        for (CGFloat y : offsets) {
            table->simulateDragToContentOffset(CGPointMake(0, y));
        }
    }
    // Lifts the finger with no deceleration, which Owner ignores anyway.
    void letGo() { table->simulateEndDragging(false); }
};

// Takes 0–255 components and divides each by 255, e.g. 87, 108, 137 become about 0.341, 0.424,
// 0.537 with alpha 1.
bool sameColor(const Ref<UIColor>& color, double r, double g, double b)
{
    return UIColorEqual(color, UIColor::colorWithRed_green_blue_alpha(r / 255, g / 255, b / 255, 1));
}

// Every subview is laid out from the header's bottom edge: with height 416 the status line sits at
// 416 − 50 = 366, the date line at 416 − 30 = 386, the arrow at 416 − 60 = 356 and the spinner at
// 416 − 25 = 391.
TEST(RefreshTableHeaderViewTest, TheHeaderIsBuiltAlongItsBottomEdgeInTheNormalState)
{
    Stage stage;
    const Ref<RefreshTableHeaderView>& header = stage.header;
    EXPECT_EQ(header->state(), RefreshNormal);
    EXPECT_EQ(header->autoresizingMask(), UIViewAutoresizingFlexibleWidth);

    const Ref<UILabel> status = header->statusLabel();
    EXPECT_TRUE(CGRectEqualToRect(status->frame(), CGRectMake(0, 366, 320, 20)));
    EXPECT_EQ(status->text(), "下拉可以刷新..");
    EXPECT_EQ(status->font()->pointSize(), 13);
    EXPECT_EQ(status->font()->fontName(), UIFont::boldSystemFontOfSize(13)->fontName());
    EXPECT_TRUE(sameColor(status->textColor(), 87, 108, 137));
    EXPECT_EQ(status->textAlignment(), UITextAlignmentCenter);

    const Ref<UILabel> updated = header->lastUpdatedLabel();
    EXPECT_TRUE(CGRectEqualToRect(updated->frame(), CGRectMake(0, 386, 320, 20)));
    EXPECT_EQ(updated->font()->pointSize(), 12);
    EXPECT_TRUE(CGSizeEqualToSize(updated->shadowOffset(), CGSizeMake(0, 1)));

    const Ref<CALayer> arrow = header->arrowImage();
    EXPECT_TRUE(CGRectEqualToRect(arrow->frame(), CGRectMake(25, 356, 30, 50)));
    EXPECT_EQ(arrow->contentsGravity(), kCAGravityResizeAspect);
    EXPECT_TRUE(arrow->contents());
    EXPECT_EQ(arrow->contentsScale(), UIScreen::mainScreen()->scale());
    EXPECT_EQ(arrow->superlayer().get(), header->layer().get());
    EXPECT_FALSE(arrow->isHidden());

    const Ref<UIActivityIndicatorView> spinner = header->activityView();
    EXPECT_EQ(spinner->activityIndicatorViewStyle(), UIActivityIndicatorViewStyleGray);
    EXPECT_TRUE(CGRectEqualToRect(spinner->frame(), CGRectMake(25, 391, 20, 20)));
    EXPECT_FALSE(spinner->isAnimating());

    ASSERT_TRUE(header->pullSound());
    ASSERT_TRUE(header->sucSound());
}

// No table or Stage is needed: only the layout and colours are checked. The 100-point frame puts
// the status line at 100 − 50 = 50, the same bottom offset as the 416-point header.
TEST(RefreshTableHeaderViewTest, AGivenTextColourIsTheStatusLineOnly)
{
    MainThreadScope main;
    auto header = RefreshTableHeaderView::initWithFrame_arrowImageName_textColor(
        CGRectMake(0, -100, 200, 100), "pull-to-refresh-arrow.png", UIColor::redColor());
    EXPECT_TRUE(UIColorEqual(header->statusLabel()->textColor(), UIColor::redColor()));
    EXPECT_TRUE(sameColor(header->lastUpdatedLabel()->textColor(), 87, 108, 137));
    EXPECT_TRUE(CGRectEqualToRect(header->statusLabel()->frame(), CGRectMake(0, 50, 200, 20)));
}

// --- Dragging --------------------------------------------------------------------------------------

TEST(RefreshTableHeaderViewTest, DraggingPastTheThresholdTogglesPullingAndNormal)
{
    // The way into pulling is strictly past −50. The way back out needs an offset strictly between
    // −50 and 0: −49 returns to normal, while exactly −50 or 0 keep pulling. In "each entry" the
    // path is −60 (in, 1), −30 (out), −70 (in, 2), −10 (out), −80 (in, 3): three sounds, ending in
    // pulling.
    const struct {
        const char* what;
        std::vector<CGFloat> offsets;
        bool loading;
        RefreshState state;
        uint64_t pulls;
    } cases[] = {
        {"exactly -50 is not past it", {-20, -50}, false, RefreshNormal, 0},
        {"just past it", {-20, -50.5}, false, RefreshPulling, 1},
        {"back between -50 and 0", {-60, -49}, false, RefreshNormal, 1},
        {"back to exactly -50 stays", {-60, -50}, false, RefreshPulling, 1},
        {"back to 0 stays", {-60, 0}, false, RefreshPulling, 1},
        {"each entry plays the sound", {-60, -30, -70, -10, -80}, false, RefreshPulling, 3},
        {"never while the owner loads", {-60, -90}, true, RefreshNormal, 0},
    };
    for (const auto& c : cases) {
        Stage stage;
        stage.owner->loading = c.loading;
        // The sound count is compared as a difference from this snapshot.
        const uint64_t before = stage.pulls();
        stage.table->simulateBeginDragging();
        for (CGFloat y : c.offsets) {
            stage.table->simulateDragToContentOffset(CGPointMake(0, y));
        }
        EXPECT_EQ(stage.header->state(), c.state) << c.what;
        EXPECT_EQ(stage.pulls() - before, c.pulls) << c.what;
        // The status text follows the state: one text for pulling, the other for normal.
        EXPECT_EQ(stage.header->statusLabel()->text(), c.state == RefreshPulling ? "松开即可刷新.." : "下拉可以刷新..")
            << c.what;
    }
}

// setContentOffset without a drag still reaches the header through the delegate, but only a
// dragging table changes its state, in either direction.
TEST(RefreshTableHeaderViewTest, ScrollingWithoutAFingerChangesNothing)
{
    Stage stage;
    stage.table->setContentOffset(CGPointMake(0, -90));
    EXPECT_EQ(stage.header->state(), RefreshNormal);
    stage.dragThrough({-91});
    ASSERT_EQ(stage.header->state(), RefreshPulling);
    stage.table->setDragging(false);
    stage.table->setContentOffset(CGPointMake(0, -20));
    EXPECT_EQ(stage.header->state(), RefreshPulling);
}

// A release at exactly −50 reloads even though dragging to −50 never entered pulling. So the
// release test is on the offset (≤ −50), not on the pulling state; −49.5 does not reload, and a
// loading owner blocks it.
TEST(RefreshTableHeaderViewTest, LettingGoAtMinusFiftyOrBeyondReloads)
{
    const struct {
        CGFloat at;
        bool loading;
        bool reloads;
    } cases[] = {
        {-50, false, true},
        {-120, false, true},
        {-49.5, false, false},
        {-80, true, false},
    };
    for (const auto& c : cases) {
        Stage stage;
        stage.owner->loading = c.loading;
        stage.dragThrough({c.at});
        // Cleared just before the release, so the log's last entry is the release's own 0.2 s
        // inset animation.
        UIView::clearAnimationLog();
        stage.letGo();
        const std::string what = std::to_string(c.at) + (c.loading ? " loading" : "");
        EXPECT_EQ(stage.owner->triggers, c.reloads ? 1 : 0) << what;
        if (c.reloads) {
            EXPECT_EQ(stage.header->state(), RefreshLoading) << what;
            EXPECT_EQ(stage.header->statusLabel()->text(), "加载中...") << what;
            EXPECT_TRUE(stage.header->activityView()->isAnimating()) << what;
            EXPECT_TRUE(stage.header->arrowImage()->isHidden()) << what;
            // The arrow is hidden without an implicit "hidden" animation, so it vanishes at once.
            EXPECT_FALSE(stage.header->arrowImage()->animationForKey("hidden")) << what << ": hidden at once";
            EXPECT_EQ(stage.table->contentInset().top, 50) << what;
            const auto log = UIView::animationLog();
            ASSERT_FALSE(log.empty()) << what;
            EXPECT_DOUBLE_EQ(log.back().duration, 0.2) << what;
        } else {
            EXPECT_NE(stage.header->state(), RefreshLoading) << what;
            EXPECT_EQ(stage.table->contentInset().top, 0) << what;
        }
    }
}

// While loading, the top inset is the pull clamped to 0…50: −120 gives 50, −30 gives 30, and 0 or
// +40 give 0. The bottom stays 0 and the state stays loading.
TEST(RefreshTableHeaderViewTest, WhileLoadingTheTopInsetFollowsTheOffsetWithinFiftyPoints)
{
    Stage stage;
    stage.dragThrough({-70});
    stage.letGo();
    ASSERT_EQ(stage.header->state(), RefreshLoading);
    const struct {
        CGFloat y;
        CGFloat top;
    } cases[] = {{-120, 50}, {-50, 50}, {-30, 30}, {0, 0}, {40, 0}, {-10, 10}};
    for (const auto& c : cases) {
        stage.table->setContentOffset(CGPointMake(0, c.y));
        EXPECT_EQ(stage.table->contentInset().top, c.top) << c.y;
        EXPECT_EQ(stage.table->contentInset().bottom, 0) << c.y;
        EXPECT_EQ(stage.header->state(), RefreshLoading) << c.y;
    }
}

// Outside loading, a drag resets any top inset to 0, here one of 50 left from elsewhere.
TEST(RefreshTableHeaderViewTest, ADragOutsideLoadingClearsALeftoverInset)
{
    Stage stage;
    stage.table->setContentInset(UIEdgeInsetsMake(50, 0, 0, 0));
    stage.dragThrough({-10});
    EXPECT_EQ(stage.table->contentInset().top, 0);
}

// --- The end of loading ----------------------------------------------------------------------------

TEST(RefreshTableHeaderViewTest, TheEndOfLoadingSlidesTheHeaderAwayAndPlaysOnce)
{
    // Two loads in a row show that each ends with exactly one success sound.
    Stage stage;
    const uint64_t before = stage.successes();
    for (int load = 1; load <= 2; ++load) {
        stage.dragThrough({-70});
        stage.letGo();
        ASSERT_EQ(stage.header->state(), RefreshLoading);
        // Without this the owner would still report loading, and the next loop's drag would
        // neither pull nor reload.
        stage.owner->loading = false;
        UIView::clearAnimationLog();
        stage.header->refreshScrollViewDataSourceDidFinishedLoading(stage.table);
        EXPECT_EQ(stage.header->state(), RefreshNormal);
        EXPECT_EQ(stage.table->contentInset().top, 0);
        ASSERT_FALSE(UIView::animationLog().empty());
        EXPECT_DOUBLE_EQ(UIView::animationLog().back().duration, 0.3);
        EXPECT_FALSE(stage.header->activityView()->isAnimating());
        EXPECT_FALSE(stage.header->arrowImage()->isHidden());
        EXPECT_EQ(stage.successes() - before, uint64_t(load));
        // A second lets the 0.3 s slide finish before the next drag begins.
        stage.clock.advance(1);
    }
}

// Where the header's bottom edge shows in the window, as drawn now (the table's bounds may be animating).
CGFloat headerBottomOnScreen(const Stage& stage)
{
    const CGFloat shownOffset = stage.table->layer()->presentationLayer()->bounds().origin.y;
    return stage.table->frame().origin.y + CGRectGetMaxY(stage.header->frame()) - shownOffset;
}

// Eight moves of 20 points take the finger 160 down; the content follows by half, to −80, which is
// past −50 and so pulling.
TEST(RefreshTableHeaderViewTest, APullWithTheFingerReloadsAndTheListThenSlidesBackToTheTop)
{
    Stage stage;
    // A finger pulls the list down 160 points (the content follows by half), rests, and lets go.
    stage.window->simulateTouchBegan(CGPointMake(160, 100));
    for (int step = 1; step <= 8; ++step) {
        stage.clock.advance(1.0 / 60);
        stage.window->simulateTouchMoved(CGPointMake(160, 100 + 20 * step));
    }
    EXPECT_EQ(stage.table->contentOffset().y, -80);
    EXPECT_EQ(stage.header->state(), RefreshPulling);
    stage.clock.advance(0.2);
    stage.window->simulateTouchEnded(CGPointMake(160, 260));
    EXPECT_EQ(stage.owner->triggers, 1);
    ASSERT_EQ(stage.header->state(), RefreshLoading);
    // While it loads, the list stands 50 points down with the header in view above it.
    stage.clock.advance(1);
    // The 50-point loading inset holds the list at −50 once the release animation ends.
    EXPECT_EQ(stage.table->contentOffset().y, -50);
    EXPECT_EQ(headerBottomOnScreen(stage), 50);

    // The load ends: the list goes back to the top at once and is drawn sliding there in 0.3 s.
    stage.owner->loading = false;
    stage.header->refreshScrollViewDataSourceDidFinishedLoading(stage.table);
    EXPECT_EQ(stage.table->contentInset().top, 0);
    EXPECT_EQ(stage.table->contentOffset().y, 0);
    EXPECT_EQ(headerBottomOnScreen(stage), 50) << "the slide starts where the list stood";
    stage.clock.advance(0.15);
    EXPECT_GT(headerBottomOnScreen(stage), 0);
    EXPECT_LT(headerBottomOnScreen(stage), 50);
    // 0.15 + 0.2 = 0.35 s is past the 0.3 s slide, so the drawn offset has reached 0.
    stage.clock.advance(0.2);
    EXPECT_EQ(headerBottomOnScreen(stage), 0) << "the header is gone above the list's top";
    EXPECT_EQ(stage.header->state(), RefreshNormal);
    EXPECT_EQ(stage.header->statusLabel()->text(), "下拉可以刷新..");
}

// The z-rotation angle is read back from the transform as atan2(m12, m11). The turn to pulling may
// land on +π or −π, so only its magnitude is checked; each advance lets the 0.18 s animation end.
TEST(RefreshTableHeaderViewTest, TheArrowTurnsInAnimationOnlyToAndFromPulling)
{
    Stage stage;
    const Ref<CALayer> arrow = stage.header->arrowImage();
    const auto turn = [&] {
        const CATransform3D t = arrow->transform();
        return std::atan2(t.m12, t.m11);
    };
    stage.dragThrough({-70});
    Ref<CAAnimation> animation = arrow->animationForKey("transform");
    ASSERT_TRUE(animation) << "normal to pulling";
    EXPECT_DOUBLE_EQ(animation->duration(), 0.18);
    EXPECT_NEAR(std::fabs(turn()), M_PI, 1e-9);
    stage.clock.advance(1);

    stage.dragThrough({-20});
    animation = arrow->animationForKey("transform");
    ASSERT_TRUE(animation) << "pulling to normal";
    EXPECT_DOUBLE_EQ(animation->duration(), 0.18);
    EXPECT_NEAR(turn(), 0, 1e-9);
    stage.clock.advance(1);

    stage.dragThrough({-70});
    stage.letGo();
    stage.clock.advance(1);
    ASSERT_EQ(stage.header->state(), RefreshLoading);
    stage.owner->loading = false;
    stage.header->refreshScrollViewDataSourceDidFinishedLoading(stage.table);
    // The return from loading sets the arrow straight back to 0 with no animation.
    EXPECT_FALSE(arrow->animationForKey("transform")) << "loading to normal";
    EXPECT_FALSE(arrow->animationForKey("hidden"));
    EXPECT_NEAR(turn(), 0, 1e-9);
}

// The presentation layer shows the arrow at its interpolated angle. Linear timing gives π/4 at a
// quarter of 0.18 s, π/2 at half, and on the way back 3π/4 a quarter in.
TEST(RefreshTableHeaderViewTest, TheArrowIsDrawnPartWayRoundWhileItTurns)
{
    Stage stage;
    const Ref<CALayer> arrow = stage.header->arrowImage();
    const auto shownTurn = [&] {
        const CATransform3D t = arrow->presentationLayer()->transform();
        return std::atan2(t.m12, t.m11);
    };
    stage.dragThrough({-70});
    // Evenly round: an eighth of a turn at a quarter of the 0.18 s, a quarter at half.
    stage.clock.advance(0.18 / 4);
    EXPECT_NEAR(shownTurn(), M_PI / 4, 1e-6);
    stage.clock.advance(0.18 / 4);
    EXPECT_NEAR(shownTurn(), M_PI / 2, 1e-6);
    stage.clock.advance(1);
    EXPECT_NEAR(std::fabs(shownTurn()), M_PI, 1e-6);

    // And back the same way when the finger eases off.
    stage.dragThrough({-20});
    stage.clock.advance(0.18 / 4);
    EXPECT_NEAR(shownTurn(), M_PI * 3 / 4, 1e-6);
}

// --- The last-updated line -------------------------------------------------------------------------

TEST(RefreshTableHeaderViewTest, TheLastUpdateIsShownAndKeptInTheUserDefaults)
{
    Stage stage;
    // The default zone is changed only for the refresh call and restored at once, so the label was
    // formatted in a zone eight hours ahead of GMT; the check afterwards reads the stored text.
    const Ref<NSTimeZone> zone = NSTimeZone::defaultTimeZone();
    NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneForSecondsFromGMT(8 * 3600));
    // 2013-05-01 12:00:00 UTC, 20:00 in Beijing.
    stage.owner->lastUpdated = NSDate::dateWithTimeIntervalSince1970(1367409600);
    stage.header->refreshLastUpdatedDate();
    NSTimeZone::setDefaultTimeZone(zone);
    EXPECT_EQ(stage.header->lastUpdatedLabel()->text(), "最后更新： 2013-05-01 20:00:00");
    // After the reset the defaults are read anew from the ScopedHome folder, so the check proves
    // the text was written to disk and not just cached.
    NSUserDefaults::resetStandardUserDefaults();  // read back from the file, as after a relaunch
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey(kRefreshTableViewLastRefreshKey),
              "最后更新： 2013-05-01 20:00:00");
}

TEST(RefreshTableHeaderViewTest, AnOwnerWithoutADateLeavesTheLineEmpty)
{
    // Because ScopedHome starts each test with an empty folder, a missing key below means this
    // header wrote none.
    Stage stage(std::make_shared<OwnerWithoutDate>());
    stage.header->lastUpdatedLabel()->setText("最后更新： 2013-05-01 20:00:00");
    stage.header->refreshLastUpdatedDate();
    // A text set beforehand is replaced by an empty line when the owner has no date.
    EXPECT_EQ(stage.header->lastUpdatedLabel()->text(), "");
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->objectForKey(kRefreshTableViewLastRefreshKey).isNil());
}

// With no delegate, no window and no Stage, the header is driven by direct calls.
// setDragging(true) stands in for a finger. The missing delegate reads as not loading, so the pull
// still goes through and the date line stays empty.
TEST(RefreshTableHeaderViewTest, WithoutAnOwnerAPullStillReloadsAndTheLineIsEmpty)
{
    MainThreadScope main;
    ScopedManualClock clock;
    auto table = UITableView::initWithFrame_style(CGRectMake(0, 0, 320, 416), UITableViewStylePlain);
    auto header = RefreshTableHeaderView::initWithFrame(CGRectMake(0, -416, 320, 416));
    table->addSubview(header);
    table->setDragging(true);
    table->setContentOffset(CGPointMake(0, -60));
    header->refreshScrollViewDidScroll(table);
    EXPECT_EQ(header->state(), RefreshPulling);
    header->refreshScrollViewDidEndDragging(table);
    EXPECT_EQ(header->state(), RefreshLoading);
    header->refreshScrollViewDataSourceDidFinishedLoading(table);
    EXPECT_EQ(header->lastUpdatedLabel()->text(), "");
}

}  // namespace RefreshTableHeaderViewTest_cpp
}  // namespace
