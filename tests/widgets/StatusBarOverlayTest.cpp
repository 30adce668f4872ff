/*
 * Tests StatusBarOverlay, a window just above the status bar that shows posted messages one at a
 * time from a queue, driven by a manual clock. The fixture makes a fresh overlay for each test,
 * with a Recorder delegate that logs every switch, clear, tap and hide. In the tests' timing,
 * plain switches step every 0.4 s; an animated text lands 0.6 s after it starts, and the next
 * starts 0.4 s later. Once the last message's duration has run, the overlay fades over 0.5 s. The
 * queue lists the newest message first and keeps the message being shown last until it is in
 * place. Other tests cover cross-thread posting, the application's active state, taps, the bar's
 * style, rotation, progress and the history panel.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSThread.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIStringDrawing.h"
#include "platform/uikit/UITableViewCell.h"
#include "widgets/StatusBarOverlay.h"

namespace {

// What the overlay told its delegate, in order.
class Recorder : public NSObject, public StatusBarOverlayDelegate {
public:
    void statusBarOverlayDidRecognizeGesture(const Ref<UIGestureRecognizer>&) override { ++gestures; }
    // The first switch has no old message, so it logs as "nil>A"; the thread of each switch is
    // kept as well, for the cross-thread test.
    void statusBarOverlayDidSwitchFromOldMessage_toNewMessage(const Value& oldMessage,
                                                             const std::string& newMessage) override
    {
        switches.push_back((oldMessage.isNil() ? std::string("nil") : oldMessage.stringValue()) + ">" + newMessage);
        shown.push_back(newMessage);
        switchedOnMain.push_back(NSThread::isMainThread());
    }
    // Keeps each removed message's text in the order the overlay passes them, which the tests show
    // is newest first.
    void statusBarOverlayDidClearMessageQueue(const std::vector<Value>& messages) override
    {
        for (const auto& message : messages) {
            cleared.push_back(message[kStatusBarOverlayMessageKey].stringValue());
        }
    }
    void statusBarOverlayDidHide() override { ++hides; }

    std::vector<std::string> switches;
    std::vector<std::string> shown;
    std::vector<bool> switchedOnMain;
    std::vector<std::string> cleared;
    int gestures = 0;
    int hides = 0;
};

// Turns a queue into its texts, keeping the overlay's own order (newest first).
std::vector<std::string> texts(const std::vector<Value>& queue)
{
    std::vector<std::string> out;
    for (const auto& message : queue) {
        out.push_back(message[kStatusBarOverlayMessageKey].stringValue());
    }
    return out;
}

class StatusBarOverlayTest : public ::testing::Test {
protected:
    // The shared application carries its status bar, style and active state from test to test, so
    // each is put back to shown, default and active before the overlay is made. gtest builds the
    // fixture members first, so the overlay is created under the manual clock and main-thread
    // scope.
    void SetUp() override
    {
        auto application = UIApplication::sharedApplication();
        application->setStatusBarHidden(false);
        application->setStatusBarStyle(UIStatusBarStyleDefault);
        application->simulateBecomeActive();
        overlay = StatusBarOverlay::create();
        recorder = std::make_shared<Recorder>();
        overlay->setDelegate(recorder);
    }

    std::string visibleText() const { return overlay->visibleStatusLabel()->text(); }

    MainThreadScope main;
    ScopedManualClock clock;
    Ref<StatusBarOverlay> overlay;
    Ref<Recorder> recorder;
};

}  // namespace

TEST_F(StatusBarOverlayTest, SharedOverlayIsOneWindowAboveTheStatusBar)
{
    // The shared instance outlives each test's fixture, so it is reset before its initial look is
    // checked. smallFrame's x of 294 is 320 − 26, its 26-point width flush right.
    auto shared = StatusBarOverlay::sharedOverlay();
    // The shared overlay lives for the process: hidden with the other windows after an earlier test,
    // it is made as at first use again.
    shared->resetForTesting();
    EXPECT_EQ(shared, StatusBarOverlay::sharedInstance());
    EXPECT_EQ(shared->windowLevel(), UIWindowLevelStatusBar + 1);
    EXPECT_EQ(shared->frame(), CGRectMake(0, 0, 320, 20));
    EXPECT_EQ(shared->alpha(), 0);
    EXPECT_FALSE(shared->isHidden());
    EXPECT_TRUE(shared->isReallyHidden());
    EXPECT_EQ(shared->smallFrame(), CGRectMake(294, 0, 26, 20));
}

TEST_F(StatusBarOverlayTest, MessagesShowInPostingOrderAndTheOverlayHidesAfterTheLastDuration)
{
    const double start = clock.now();
    overlay->postFinishMessage_duration_animated("A", 2.0, false);
    overlay->postFinishMessage_duration_animated("B", 2.0, false);
    overlay->postFinishMessage_duration_animated("C", 2.0, false);
    EXPECT_EQ(visibleText(), "A");
    EXPECT_TRUE(overlay->isActive());
    EXPECT_EQ(overlay->alpha(), 1);
    EXPECT_EQ(texts(overlay->messageQueue()), (std::vector<std::string>{"C", "B"}));

    clock.advance(0.4);
    EXPECT_EQ(visibleText(), "B");
    clock.advance(0.4);
    EXPECT_EQ(visibleText(), "C");
    EXPECT_EQ(overlay->lastPostedMessage(), "C");
    EXPECT_EQ(recorder->switches, (std::vector<std::string>{"nil>A", "A>B", "B>C"}));
    EXPECT_EQ(overlay->messageHistory(), (std::vector<std::string>{"A", "B"}));

    clock.advance(0.4);  // the step that finds the queue empty ends the cycle
    EXPECT_FALSE(overlay->isActive());

    clock->advanceTo(start + 0.8 + 2.0 - 0.01);
    EXPECT_EQ(overlay->alpha(), 1);
    EXPECT_EQ(recorder->hides, 0);
    clock->advanceTo(start + 0.8 + 2.0);
    EXPECT_EQ(overlay->alpha(), 0);  // fading out
    EXPECT_TRUE(overlay->messageHistory().empty());
    EXPECT_EQ(recorder->hides, 0);
    // The whole message fades: its text and mark stay while the strip goes.
    clock.advance(0.25);
    const double shown = overlay->layer()->presentationLayer()->opacity();
    EXPECT_GT(shown, 0.05);
    EXPECT_LT(shown, 0.95);
    EXPECT_EQ(visibleText(), "C");
    EXPECT_EQ(overlay->finishedLabel()->text(), "✔");
    clock.advance(0.25);
    EXPECT_EQ(recorder->hides, 1);
    EXPECT_EQ(overlay->layer()->presentationLayer()->opacity(), 0);
    EXPECT_EQ(visibleText(), "");
}

// "second" arrives while "first" is still sliding in: label 2 holds "first" at y 0 and label 1 has
// gone up to −20. "first" leaves the queue and reaches the delegate only when it lands at 0.6.
// Label 1 then returns from below with "second", which lands at 1.6. A duration of 0 keeps it up;
// after hide() the spinner stops only once the fade ends.
TEST_F(StatusBarOverlayTest, AnimatedSwitchSlidesTheTextInAndLeavesTheQueueWhenInPlace)
{
    overlay->postMessage_duration_animated("first", 0, true);
    overlay->postMessage_duration_animated("second", 0, true);
    // The new text waits in the label below the strip while both slide up.
    EXPECT_EQ(overlay->statusLabel2()->text(), "first");
    EXPECT_EQ(overlay->statusLabel2()->frame().origin.y, 0);
    EXPECT_EQ(overlay->statusLabel1()->frame().origin.y, -20);
    EXPECT_EQ(texts(overlay->messageQueue()), (std::vector<std::string>{"second", "first"}));
    EXPECT_TRUE(recorder->shown.empty());

    clock.advance(0.6);
    EXPECT_EQ(recorder->shown, (std::vector<std::string>{"first"}));
    EXPECT_EQ(overlay->visibleStatusLabel(), overlay->statusLabel2());
    EXPECT_EQ(texts(overlay->messageQueue()), (std::vector<std::string>{"second"}));

    clock.advance(0.4);  // next step: the old label comes round from below
    EXPECT_EQ(overlay->statusLabel1()->text(), "second");
    EXPECT_EQ(overlay->statusLabel1()->frame().origin.y, 0);
    clock.advance(0.6);
    EXPECT_EQ(recorder->shown, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(visibleText(), "second");
    // An activity message without a duration stays until something replaces or hides it.
    clock.advance(60);
    EXPECT_EQ(overlay->alpha(), 1);
    EXPECT_EQ(visibleText(), "second");
    EXPECT_TRUE(overlay->activityIndicator()->isAnimating());
    overlay->hide();
    EXPECT_EQ(overlay->alpha(), 0);
    EXPECT_TRUE(overlay->activityIndicator()->isAnimating());  // it fades with the text
    clock.advance(0.5);
    EXPECT_FALSE(overlay->activityIndicator()->isAnimating());
    EXPECT_EQ(visibleText(), "");
}

// "old" starts fading at 1.0, and "new" is posted mid-fade at 1.2 and shows at full alpha at once.
// The old fade would have ended at 1.5, but its completion, passed by 2.2, neither clears the text
// nor stops the spinner.
TEST_F(StatusBarOverlayTest, MessagePostedWhileTheLastOneFadesOutReplacesIt)
{
    overlay->postFinishMessage_duration_animated("old", 1.0, false);
    clock.advance(1.0);
    EXPECT_EQ(overlay->alpha(), 0);
    clock.advance(0.2);  // in the middle of the fade
    overlay->postMessage_duration_animated("new", 0, false);
    EXPECT_EQ(visibleText(), "new");
    EXPECT_EQ(overlay->alpha(), 1);
    clock.advance(1.0);  // the old fade's end clears nothing
    EXPECT_EQ(visibleText(), "new");
    EXPECT_TRUE(overlay->activityIndicator()->isAnimating());
}

// An immediate message removes the waiting ones (reported newest first) and goes in front of
// "shown", which stays because it is mid-slide. 0.6 + 0.4 + 0.6 covers both animated switches; the
// finish mark shows and the hide is already scheduled.
TEST_F(StatusBarOverlayTest, ImmediateMessageRemovesWaitingOnesButNotTheOneOnShow)
{
    overlay->postMessage_duration_animated("shown", 2.0, true);
    overlay->postMessage_duration_animated("waiting 1", 2.0, true);
    overlay->postMessage_duration_animated("waiting 2", 2.0, true);
    overlay->postImmediateFinishMessage_duration_animated("now", 2.0, true);
    EXPECT_EQ(recorder->cleared, (std::vector<std::string>{"waiting 2", "waiting 1"}));
    EXPECT_EQ(texts(overlay->messageQueue()), (std::vector<std::string>{"now", "shown"}));

    clock.advance(0.6);
    clock.advance(0.4);
    clock.advance(0.6);
    EXPECT_EQ(recorder->shown, (std::vector<std::string>{"shown", "now"}));
    EXPECT_EQ(overlay->finishedLabel()->text(), "✔");
    EXPECT_FALSE(overlay->finishedLabel()->isHidden());
    EXPECT_TRUE(overlay->isHideInProgress());
}

// An empty immediate message only clears: nothing joins the queue. When nothing waits, no clear is
// reported at all (the count stays 1) and the overlay stays inactive.
TEST_F(StatusBarOverlayTest, EmptyImmediateMessageOnlyClearsTheWaitingOnes)
{
    overlay->postFinishMessage_duration_animated("shown", 2.0, true);
    overlay->postFinishMessage_duration_animated("waiting", 2.0, true);
    overlay->postImmediateFinishMessage_duration_animated("", 0, true);
    EXPECT_EQ(recorder->cleared, (std::vector<std::string>{"waiting"}));
    EXPECT_EQ(texts(overlay->messageQueue()), (std::vector<std::string>{"shown"}));

    clock.advance(5);
    EXPECT_EQ(recorder->shown, (std::vector<std::string>{"shown"}));
    EXPECT_FALSE(overlay->isActive());

    // Nothing waits: nothing is cleared and nothing is shown.
    overlay->postImmediateFinishMessage_duration_animated("", 0, true);
    EXPECT_EQ(recorder->cleared.size(), 1u);
    EXPECT_FALSE(overlay->isActive());
}

// With removal on, "second" removes the earlier immediate "first"; with it off both stay ahead of
// "shown". This local overlay shadows the fixture's and has no delegate.
TEST_F(StatusBarOverlayTest, EarlierImmediateMessagesSurviveOnlyWhenRemovalIsOff)
{
    struct Case {
        bool canRemove;
        std::vector<std::string> queue;
    };
    for (const Case& c : {Case{true, {"second", "shown"}}, Case{false, {"second", "first", "shown"}}}) {
        auto overlay = StatusBarOverlay::create();
        overlay->setCanRemoveImmediateMessagesFromQueue(c.canRemove);
        overlay->postMessage_duration_animated("shown", 0, true);
        overlay->postImmediateMessage_duration_animated("first", 0, true);
        overlay->postImmediateMessage_duration_animated("second", 0, true);
        EXPECT_EQ(texts(overlay->messageQueue()), c.queue) << "canRemove " << c.canRemove;
    }
}

// A text equal to the last one shown is dropped before it is queued, until another text has been
// shown in between: "same", "other", "same" all appear.
TEST_F(StatusBarOverlayTest, RepeatedTextIsDroppedUntilAnotherTextCameBetween)
{
    overlay->postMessage_duration_animated("same", 0, false);
    clock.advance(0.4);
    overlay->postMessage_duration_animated("same", 0, false);
    EXPECT_TRUE(overlay->messageQueue().empty());
    EXPECT_EQ(recorder->shown, (std::vector<std::string>{"same"}));

    clock.advance(0.4);
    overlay->postMessage_duration_animated("other", 0, false);
    clock.advance(0.4);
    overlay->postMessage_duration_animated("same", 0, false);
    clock.advance(0.4);
    EXPECT_EQ(recorder->shown, (std::vector<std::string>{"same", "other", "same"}));
}

// Empty text, or any text while the status bar is hidden, is not queued and starts no cycle. The
// bar is restored here too, though SetUp also resets it.
TEST_F(StatusBarOverlayTest, EmptyTextsAndHiddenStatusBarQueueNothing)
{
    overlay->postMessage("");
    EXPECT_FALSE(overlay->isActive());
    EXPECT_TRUE(overlay->messageQueue().empty());

    UIApplication::sharedApplication()->setStatusBarHidden(true);
    overlay->postMessage_duration_animated("lost", 2.0, true);
    EXPECT_TRUE(overlay->messageQueue().empty());
    EXPECT_FALSE(overlay->isActive());
    EXPECT_TRUE(recorder->shown.empty());
    UIApplication::sharedApplication()->setStatusBarHidden(false);
}

// Each post from the worker blocks until the main thread has queued it, so the main thread must
// keep turning via pumpMainUntil or the worker would never return. activeWhenReturned shows the
// cycle had begun by then. The error mark appears, the second text follows 0.4 s later, and both
// switches run on the main thread.
TEST_F(StatusBarOverlayTest, PostingFromAnotherThreadWaitsUntilQueuedOnTheMainThreadInOrder)
{
    std::atomic<bool> posted{false};
    bool activeWhenReturned = false;
    std::thread poster([&, overlay = overlay] {
        // The post returns only once the main thread has queued the message, which starts the cycle.
        overlay->postErrorMessage_duration_animated("from a worker", 2.0, false);
        activeWhenReturned = overlay->isActive();
        overlay->postFinishMessage_duration_animated("and then this", 2.0, false);
        posted = true;
    });
    // The worker waits on the main queue: the main thread keeps turning until it is done.
    const bool finished = pumpMainUntil([&] { return posted.load(); });
    poster.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(activeWhenReturned);
    ASSERT_TRUE(pumpMainUntil([&] { return recorder->shown.size() == 1; }));
    EXPECT_EQ(recorder->shown, (std::vector<std::string>{"from a worker"}));
    EXPECT_EQ(overlay->finishedLabel()->text(), "✗");
    clock.advance(0.4);
    EXPECT_EQ(recorder->shown, (std::vector<std::string>{"from a worker", "and then this"}));
    EXPECT_EQ(recorder->switchedOnMain, (std::vector<bool>{true, true}));
}

// Resigning active forces the overlay out of sight. Messages posted while away stay queued,
// however long the clock runs, and the next one shows as soon as the application is active again.
TEST_F(StatusBarOverlayTest, InactiveApplicationKeepsMessagesUntilItIsActiveAgain)
{
    overlay->postMessage_duration_animated("before", 0, false);
    auto application = UIApplication::sharedApplication();
    application->simulateResignActive();
    EXPECT_TRUE(overlay->forcedToHide());
    EXPECT_EQ(overlay->alpha(), 0);

    overlay->postMessage_duration_animated("while away", 0, false);
    clock.advance(2);
    EXPECT_EQ(texts(overlay->messageQueue()), (std::vector<std::string>{"while away"}));
    EXPECT_EQ(recorder->shown, (std::vector<std::string>{"before"}));

    application->simulateBecomeActive();
    EXPECT_FALSE(overlay->forcedToHide());
    EXPECT_EQ(overlay->alpha(), 1);
    EXPECT_EQ(recorder->shown, (std::vector<std::string>{"before", "while away"}));
}

TEST_F(StatusBarOverlayTest, SwitchOvertakenByAReturnToTheForegroundLosesNoMessage)
{
    // Leaving and coming back while a text slides in starts the switch again: the interrupted one must
    // not also take a message off the queue, or the one after it would never be shown.
    overlay->postMessage_duration_animated("one", 0, true);
    overlay->postMessage_duration_animated("two", 0, true);
    auto application = UIApplication::sharedApplication();
    application->simulateResignActive();
    application->simulateBecomeActive();
    // At most 10 half-second steps, so a lost message ends the wait with a failure instead of
    // looping forever.
    for (int step = 0; step < 10 && recorder->shown.size() < 2; ++step) {
        clock.advance(0.5);
    }
    EXPECT_EQ(recorder->shown, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(visibleText(), "two");
    EXPECT_TRUE(overlay->messageQueue().empty());
}

// Called with a recognizer that has not ended, the handler does nothing. Gesture counts: one ended
// tap with no animation, two that shrink and unshrink, two that open and close the panel (5), then
// a finger on the strip opens the panel (6), since the fall-down setting is still on.
TEST_F(StatusBarOverlayTest, TapActsOnlyWhenEndedAndFollowsTheAnimationSetting)
{
    auto tap = overlay->tapGestureRecognizer();
    ASSERT_TRUE(tap);
    const CGRect full = overlay->backgroundView()->frame();

    overlay->contentViewClicked(tap);  // possible, not ended
    EXPECT_EQ(recorder->gestures, 0);

    tap->simulateState(UIGestureRecognizerStateEnded);  // animation none: only the delegate hears
    EXPECT_EQ(recorder->gestures, 1);
    EXPECT_FALSE(overlay->isShrinked());
    EXPECT_TRUE(overlay->isDetailViewHidden());

    overlay->setAnimation(OverlayAnimationShrink);
    tap->simulateState(UIGestureRecognizerStateEnded);
    EXPECT_TRUE(overlay->isShrinked());
    EXPECT_EQ(overlay->backgroundView()->frame(), CGRectMake(294, 0, 26, 20));
    EXPECT_TRUE(overlay->statusLabel1()->isHidden());
    tap->simulateState(UIGestureRecognizerStateEnded);
    EXPECT_FALSE(overlay->isShrinked());
    EXPECT_EQ(overlay->backgroundView()->frame(), full);
    EXPECT_FALSE(overlay->statusLabel1()->isHidden());

    overlay->setAnimation(OverlayAnimationFallDown);
    tap->simulateState(UIGestureRecognizerStateEnded);
    EXPECT_FALSE(overlay->isDetailViewHidden());
    EXPECT_EQ(overlay->detailView()->frame().origin.y, 0);
    tap->simulateState(UIGestureRecognizerStateEnded);
    EXPECT_TRUE(overlay->isDetailViewHidden());
    EXPECT_EQ(recorder->gestures, 5);

    // A finger on the shown strip.
    overlay->postMessage_duration_animated("touch me", 0, false);
    overlay->simulateTap(CGPointMake(160, 10));
    EXPECT_FALSE(overlay->isDetailViewHidden());
    EXPECT_EQ(recorder->gestures, 6);
}

// The default style gives black text with a white shadow, a background image and a gray spinner.
// The black opaque style gives grey text with no shadow or image and a white spinner. The 0.4 s
// step lets the first message finish its switch before the second post; the style is put back at
// the end.
TEST_F(StatusBarOverlayTest, LookFollowsTheStatusBarStyle)
{
    overlay->postMessage_duration_animated("light", 0, false);
    EXPECT_TRUE(overlay->statusLabel1()->textColor()->isEqual(UIColor::blackColor().get()));
    EXPECT_TRUE(overlay->statusLabel1()->shadowColor()->isEqual(UIColor::whiteColor().get()));
    EXPECT_TRUE(overlay->statusBarBackgroundImageView()->image());
    EXPECT_EQ(overlay->activityIndicator()->activityIndicatorViewStyle(), UIActivityIndicatorViewStyleGray);

    clock.advance(0.4);
    UIApplication::sharedApplication()->setStatusBarStyle(UIStatusBarStyleBlackOpaque);
    overlay->postMessage_duration_animated("dark", 0, false);
    auto grey = UIColor::colorWithRed_green_blue_alpha(0.749, 0.749, 0.749, 1);
    EXPECT_TRUE(overlay->statusLabel1()->textColor()->isEqual(grey.get()));
    EXPECT_FALSE(overlay->statusLabel1()->shadowColor());
    EXPECT_FALSE(overlay->statusBarBackgroundImageView()->image());
    EXPECT_EQ(overlay->activityIndicator()->activityIndicatorViewStyle(), UIActivityIndicatorViewStyleWhite);
    UIApplication::sharedApplication()->setStatusBarStyle(UIStatusBarStyleDefault);
}

// The background image is 5 × 20 at full size. Shrinking moves the strip to smallFrame and back
// restores the 320-wide strip and a 260-wide label. saveStateSynchronized writes the shrunk flag;
// restoreState reads it back even though the overlay was unshrunk in between.
TEST_F(StatusBarOverlayTest, ShrinkingSwapsTheBackgroundImageAndRestoresTheStrip)
{
    overlay->setStatusBarBackgroundForStyle(UIStatusBarStyleDefault);
    const CGSize fullImage = overlay->statusBarBackgroundImageView()->image()->size();
    EXPECT_EQ(fullImage, CGSizeMake(5, 20));
    overlay->setShrinked_animated(true, false);
    EXPECT_EQ(overlay->backgroundView()->frame(), CGRectMake(294, 0, 26, 20));
    overlay->setShrinked_animated(false, false);
    EXPECT_EQ(overlay->backgroundView()->frame(), CGRectMake(0, 0, 320, 20));
    EXPECT_EQ(overlay->statusLabel1()->frame().size.width, 260);

    overlay->setShrinked_animated(true, false);
    overlay->saveStateSynchronized(false);
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->boolForKey(kStatusBarOverlayStateShrinked));
    overlay->setShrinked_animated(false, false);
    overlay->restoreState();
    EXPECT_TRUE(overlay->isShrinked());
}

// Progress starts at 1. A lower value is ignored unless it is 0 (0.5 then 0.3 stays 0.5), and 7 is
// clamped to 1. At 0.5 the shade starts at 0.5 × 320 = 160 and ends at 320. drainMain runs the
// queued main-thread work so the shade is laid out before it is measured.
TEST_F(StatusBarOverlayTest, ProgressNeverGoesBackExceptToZero)
{
    EXPECT_EQ(overlay->progress(), 1);  // nothing in progress
    overlay->setProgress(0);
    overlay->setProgress(0.5);
    overlay->setProgress(0.3);
    EXPECT_EQ(overlay->progress(), 0.5);
    overlay->setProgress(0);
    EXPECT_EQ(overlay->progress(), 0);
    overlay->setProgress(7);
    EXPECT_EQ(overlay->progress(), 1);

    // Half done: the shade covers the right half of the text and everything after it.
    overlay->setProgress(0);
    overlay->setProgress(0.5);
    overlay->postMessage_duration_animated("progressing", 0, false);
    drainMain();
    EXPECT_FALSE(overlay->progressView()->isHidden());
    const CGRect shade = overlay->progressView()->frame();
    EXPECT_NEAR(shade.origin.x, 160, 0.01);
    EXPECT_NEAR(shade.origin.x + shade.size.width, 320, 0.01);
}

// The numbers fit five 25-point rows: two entries leave three rows empty, so the table drops to 20
// + 3 × 25 = 95 and the panel rises to −75. Seven entries fill all five rows at 0, while the data
// source still counts all 7. The blank entry adds no row.
TEST_F(StatusBarOverlayTest, HistoryPanelShowsAtMostFiveNewestRows)
{
    overlay->setHistoryEnabled(true);
    struct Case {
        int entries;
        CGFloat tableY;
        CGFloat panelY;
    };
    for (const Case& c : {Case{2, 95, -75}, Case{7, 20, 0}}) {
        overlay->clearHistory();
        for (int i = 0; i < c.entries; ++i) {
            overlay->addMessageToHistory("entry " + std::to_string(i));
        }
        overlay->addMessageToHistory("   ");  // blank texts are not history
        overlay->setDetailViewHidden_animated(false, false);
        EXPECT_EQ(overlay->historyTableView()->frame().origin.y, c.tableY) << c.entries;
        EXPECT_EQ(overlay->detailView()->frame().origin.y, c.panelY) << c.entries;
        EXPECT_EQ(overlay->tableView_numberOfRowsInSection(overlay->historyTableView(), 0), c.entries);
        overlay->setDetailViewHidden_animated(true, false);
        EXPECT_TRUE(overlay->isDetailViewHidden());
    }
}

// The kind alone picks the mark, on the strip and in the history: a finish message "✔", an error "✗",
// a notice of what waits none (not the mark of the message before it).
TEST_F(StatusBarOverlayTest, EachKindCarriesItsOwnMarkOnTheStripAndInTheHistory)
{
    overlay->setHistoryEnabled(true);
    const struct {
        const char* text;
        int kind;
        const char* mark;  // "": no mark shows
    } cases[] = {
        {"视频上传成功！", StatusMessageKindFinish, "✔"},
        {"网络连接不上，视频将在联网后自动上传", StatusMessageKindNotice, ""},
        {"视频记录无法写入，视频无法保存", StatusMessageKindError, "✗"},
        {"视频已暂停", StatusMessageKindNotice, ""},
    };
    // Each message is immediate and not animated, so it shows at once. The 0.4 s step lets it
    // settle before the next replaces it and moves it into history.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        overlay->postImmediateMessage_type_duration_animated(c.text, c.kind, 2.0, false);
        ASSERT_EQ(visibleText(), c.text);
        const Ref<UILabel> mark = overlay->finishedLabel();
        EXPECT_EQ(mark->isHidden() ? std::string() : mark->text(), c.mark);
        EXPECT_TRUE(overlay->activityIndicator()->isHidden());
        clock.advance(0.4);
    }
    // One more message pushes the last case into history; history keeps posting order, oldest
    // first, unlike the queue.
    overlay->postImmediateMessage_type_duration_animated("end", StatusMessageKindFinish, 2.0, false);
    ASSERT_EQ(overlay->messageHistory().size(), std::size(cases));
    for (size_t row = 0; row < std::size(cases); ++row) {
        SCOPED_TRACE(cases[row].text);
        EXPECT_EQ(overlay->messageHistory()[row], cases[row].text);
        const Ref<UITableViewCell> cell = overlay->tableView_cellForRowAtIndexPath(
            overlay->historyTableView(), NSIndexPath::indexPathForRow_inSection(NSInteger(row), 0));
        EXPECT_EQ(cell->detailTextLabel()->text(), cases[row].mark);
    }
}

// The callback posts while the queue is being cleared. Its message lands between "now" and
// "shown", so a post made during the clear is neither lost nor removed by it. The weak reference
// gives a null target once the overlay is gone.
TEST_F(StatusBarOverlayTest, DelegateMayPostWhileTheQueueIsBeingCleared)
{
    class Reposter : public NSObject, public StatusBarOverlayDelegate {
    public:
        void statusBarOverlayDidClearMessageQueue(const std::vector<Value>& messages) override
        {
            if (auto target = overlay.lock()) {
                target->postMessage_duration_animated("posted from the callback", 0, true);
            }
        }
        Weak<StatusBarOverlay> overlay;
    };
    auto reposter = std::make_shared<Reposter>();
    reposter->overlay = overlay;
    overlay->setDelegate(reposter);
    overlay->postMessage_duration_animated("shown", 0, true);
    overlay->postMessage_duration_animated("waiting", 0, true);
    overlay->postImmediateMessage_duration_animated("now", 0, true);
    EXPECT_EQ(texts(overlay->messageQueue()),
              (std::vector<std::string>{"now", "posted from the callback", "shown"}));
}

// The window turns with the bar while staying shrunk. Upside down the strip sits at 480 − 20 =
// 460. In landscape it is 20 wide, at x 0 for right and 320 − 20 = 300 for left, and smallFrame's
// x becomes 480 − 26 = 454. The overlay is hidden during the turn and visible again 0.3 s later.
TEST_F(StatusBarOverlayTest, RotationTurnsTheWindowWithTheStatusBar)
{
    struct Case {
        UIInterfaceOrientation orientation;
        CGRect frame;
        CGRect smallFrame;
    };
    auto application = UIApplication::sharedApplication();
    overlay->postMessage_duration_animated("visible", 0, false);
    overlay->setShrinked_animated(true, false);
    for (const Case& c : {Case{UIInterfaceOrientationPortraitUpsideDown, CGRectMake(0, 460, 320, 20),
                               CGRectMake(294, 0, 26, 20)},
                          Case{UIInterfaceOrientationLandscapeRight, CGRectMake(0, 0, 20, 480),
                               CGRectMake(454, 0, 26, 20)},
                          Case{UIInterfaceOrientationLandscapeLeft, CGRectMake(300, 0, 20, 480),
                               CGRectMake(454, 0, 26, 20)},
                          Case{UIInterfaceOrientationPortrait, CGRectMake(0, 0, 320, 20),
                               CGRectMake(294, 0, 26, 20)}}) {
        application->setStatusBarOrientation(c.orientation);
        overlay->rotateToStatusBarFrame(Value());
        EXPECT_EQ(overlay->alpha(), 0) << c.orientation;  // out of sight while the bar turns
        // The turned window's geometry carries rounding noise from the rotation.
        auto near = [](CGRect a, CGRect b) {
            return std::abs(a.origin.x - b.origin.x) < 0.01 && std::abs(a.origin.y - b.origin.y) < 0.01 &&
                   std::abs(a.size.width - b.size.width) < 0.01 && std::abs(a.size.height - b.size.height) < 0.01;
        };
        EXPECT_PRED2(near, overlay->frame(), c.frame) << c.orientation;
        EXPECT_EQ(overlay->smallFrame(), c.smallFrame) << c.orientation;
        EXPECT_PRED2(near, overlay->backgroundView()->frame(), c.smallFrame) << c.orientation;
        EXPECT_TRUE(overlay->isShrinked()) << c.orientation;
        clock.advance(0.3);  // back once the bar has turned
        EXPECT_EQ(overlay->alpha(), 1) << c.orientation;
    }
    overlay->setShrinked_animated(false, false);
    EXPECT_EQ(overlay->backgroundView()->frame(), CGRectMake(0, 0, 320, 20));
}

// The longest sentences a failure is told in fit the strip whole, in a smaller font, never ended with "…".
TEST_F(StatusBarOverlayTest, ALongSentenceShowsWholeOnTheStrip)
{
    // For each sentence, the test asks the label for the font that fits its own width, then checks
    // the sentence measured in that font fits and the font is at least 9 points. The 3 s step
    // outlasts the 2.0 s duration before the next sentence is posted.
    for (const char* sentence : {"服务器的回复没有传完连接就断开了，请稍后再试。", "服务器的回复里没有完整的账号信息，请稍后再试。",
                                 "服务器的回复已损坏，无法读取，请稍后再试。"}) {
        SCOPED_TRACE(sentence);
        overlay->postImmediateErrorMessage_duration_animated(sentence, 2.0, false);
        const Ref<UILabel> label = overlay->visibleStatusLabel();
        ASSERT_EQ(label->text(), sentence);
        const CGFloat width = label->bounds().size.width;
        const Ref<UIFont> drawn = label->fontFittingWidth(width);
        ASSERT_TRUE(drawn);
        EXPECT_LE(UIStringDrawing::sizeWithFont(sentence, drawn).width, width);
        EXPECT_GE(drawn->pointSize(), 9);
        clock.advance(3);
    }
}
