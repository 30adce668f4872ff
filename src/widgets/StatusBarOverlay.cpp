/*
 * Runs a window laid over the status bar that shows one short message at a time. Messages come
 * from posts on any thread, are handed to the main thread and wait in a queue. New entries go in
 * at the front and the one being shown is always the back. showNextMessage shows the back entry by
 * sliding one of two labels in over the other. finishSwitch then pops that entry and schedules the
 * next one 0.4 s later, until the queue is empty and active_ is cleared. A message with a duration
 * schedules hide and clearHistory; hideFade_, hideLeaving_ and switchCycle_ let a late animation
 * completion recognise that newer work has overtaken it. The same window also holds a detail panel
 * that drops down from above (free text or a history table), a shrunk corner form, a progress
 * shade and handling for rotation.
 */
#include "widgets/StatusBarOverlay.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSThread.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/Perform.h"
#include "platform/uikit/CAValue.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGeometryValue.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIStringDrawing.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextView.h"

namespace {

constexpr double kFadeDuration = 0.5;
constexpr double kSwitchDuration = 0.6;
constexpr double kNextMessageDelay = 0.4;
constexpr double kShrinkDuration = 0.3;
constexpr double kDetailDuration = 0.4;
// The strip is one status-bar line high. The two labels slide by exactly this height, so the
// outgoing one ends fully above the clipped strip.
constexpr CGFloat kStripHeight = 20;
constexpr CGFloat kShrunkWidth = 26;
// 145 is 20 for the strip plus 125 for the text view or table. The table's 125 holds exactly
// kHistoryRowsShown rows of kHistoryRowHeight (5 × 25).
constexpr CGFloat kDetailHeight = 145;
constexpr CGFloat kHistoryRowHeight = 25;
constexpr NSInteger kHistoryRowsShown = 5;
constexpr char kHistoryCellID[] = "StatusBarOverlayHistoryCellID";
constexpr CGFloat kDarkGrey = 0.749;

bool isPad() { return UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad; }

// The panel is centred on the screen, so on a 320-point screen its 280 width leaves 20 points on
// each side.
CGFloat detailWidth() { return isPad() ? 400 : 280; }

Ref<UIApplication> app() { return UIApplication::sharedApplication(); }

bool isBlank(const std::string& text)
{
    // An empty string also counts as blank, since all_of is true over no characters.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

void overlay_dispatch_sync_on_main_thread(const std::function<void()>& block)
{
    // The main thread runs the block directly. A dispatch_sync onto the main queue from the main
    // thread would never return.
    if (NSThread::isMainThread()) {
        block();
    } else {
        dispatch_sync(dispatch_get_main_queue(), block);
    }
}

// --- Creation ---

Ref<StatusBarOverlay> StatusBarOverlay::sharedInstance()
{
    static dispatch_once_t once;
    // Lives for the whole process, like the application's other shared instances.
    static Ref<StatusBarOverlay>* instance = nullptr;
    // The first caller on any thread builds the overlay; callers that arrive at the same time wait
    // inside dispatch_once until it exists.
    dispatch_once(&once, [] { instance = new Ref<StatusBarOverlay>(create()); });
    return *instance;
}

Ref<StatusBarOverlay> StatusBarOverlay::create()
{
    // The zero frame is a placeholder that initWithFrameBody replaces with the status bar's frame.
    return makeWithFrame<StatusBarOverlay>(CGRectZero);
}

void StatusBarOverlay::initWithFrameBody(CGRect)
{
    // The frame follows the status bar, whatever was asked.
    CGRect statusBarFrame = app()->statusBarFrame();
    if (statusBarFrame.size.height == 40) {
        statusBarFrame.size.height = 20;  // a double-height bar: the strip stays one line high
    }
    // On a phone whose bar is longer than 480 points along either side, for example 568, the strip
    // is kept 320 wide.
    if (!isPad() && std::max(statusBarFrame.size.width, statusBarFrame.size.height) > 480) {
        statusBarFrame.size.width = 320;
    }
    UIWindow::initWithFrameBody(statusBarFrame);
    const CGFloat width = statusBarFrame.size.width;
    const CGFloat height = statusBarFrame.size.height;

    // The window sits one level above the status bar. It starts at alpha 0 but not hidden, so
    // fading alone governs whether it shows, and isReallyHidden checks both.
    setWindowLevel(UIWindowLevelStatusBar + 1);
    setAlpha(0);
    setHidden(false);

    // The shrunk form is the right-hand 26 points of the strip. A 320-wide strip gives a small
    // frame at x 294.
    smallFrame_ = CGRectMake(width - kShrunkWidth, 0, kShrunkWidth, height);
    animation_ = OverlayAnimationNone;
    active_ = false;
    hidesActivity_ = false;
    forcedToHide_ = false;

    const CGFloat d = detailWidth();
    const CGFloat screenWidth = UIScreen::mainScreen()->bounds().size.width;
    // The panel starts fully above the window (its bottom edge at 0), which isDetailViewHidden
    // reads as hidden.
    detailView_ = UIView::initWithFrame(CGRectMake((screenWidth - d) / 2, -kDetailHeight, d, kDetailHeight));
    detailView_->setBackgroundColor(UIColor::blackColor());
    detailView_->setAlpha(0.9);
    detailView_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
    detailView_->layer()->setMasksToBounds(true);
    detailView_->layer()->setCornerRadius(10);
    detailView_->layer()->setBorderWidth(2.5);
    // In the custom mode both the text view and the table are hidden, so the panel shows only what
    // a caller adds to it.
    detailViewMode_ = DetailModeCustom;

    detailTextView_ = UITextView::initWithFrame(CGRectMake(0, 20, d, 125));
    detailTextView_->setBackgroundColor(UIColor::clearColor());
    detailTextView_->setUserInteractionEnabled(false);
    detailTextView_->setHidden(detailViewMode_ != DetailModeText);
    detailView_->addSubview(detailTextView_);

    messageHistory_.clear();
    messageHistoryKinds_.clear();
    historyTableView_ = UITableView::initWithFrame_style(CGRectMake(0, 20, d, 125), UITableViewStylePlain);
    // The overlay itself supplies the history rows from messageHistory_. The table has no
    // delegate, so its rows answer no selection.
    historyTableView_->setDataSource(self<StatusBarOverlay>());
    historyTableView_->setDelegate(nullptr);
    historyTableView_->setRowHeight(kHistoryRowHeight);
    historyTableView_->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    historyTableView_->setBackgroundColor(UIColor::clearColor());
    historyTableView_->setOpaque(false);
    historyTableView_->setHidden(detailViewMode_ != DetailModeHistory);
    historyTableView_->setBackgroundView(nullptr);
    detailView_->addSubview(historyTableView_);
    addSubview(detailView_);

    const CGRect stripFrame = CGRectMake(0, 0, width, height);
    backgroundView_ = UIView::initWithFrame(stripFrame);
    backgroundView_->setClipsToBounds(true);
    backgroundView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    // Starting from the full strip means an un-shrink with no earlier shrink restores the normal
    // frame.
    oldBackgroundViewFrame_ = backgroundView_->frame();
    tapGestureRecognizer_ = UITapGestureRecognizer::initWithTarget_action(
        self(), UISelector::make("contentViewClicked:", &StatusBarOverlay::contentViewClicked));
    backgroundView_->addGestureRecognizer(tapGestureRecognizer_);

    // Both background images are built from embedded data at the screen's scale. Each may be null,
    // and every later use checks for that.
    defaultStatusBarImage_ = UIImage::imageWithData_scale(StatusBarBackgroundImageData(false),
                                                          UIScreen::mainScreen()->scale());
    defaultStatusBarImageShrinked_ = UIImage::imageWithData_scale(StatusBarBackgroundImageData(true),
                                                                  UIScreen::mainScreen()->scale());

    statusBarBackgroundImageView_ = UIImageView::initWithFrame(backgroundView_->frame());
    statusBarBackgroundImageView_->setBackgroundColor(UIColor::blackColor());
    statusBarBackgroundImageView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                                       UIViewAutoresizingFlexibleHeight);
    addSubviewToBackgroundView(statusBarBackgroundImageView_);

    activityIndicator_ = UIActivityIndicatorView::initWithActivityIndicatorStyle(UIActivityIndicatorViewStyleGray);
    // The spinner is a square 6 points smaller than the strip, placed at (6, 3). For a 20-point
    // strip that is 14 by 14.
    activityIndicator_->setFrame(CGRectMake(6, 3, height - 6, height - 6));
    activityIndicator_->setHidesWhenStopped(true);
    // This spinner can be tinted, so it is drawn a little smaller.
    activityIndicator_->layer()->setValue_forKeyPath(CAValue(0.75), "transform.scale");
    addSubviewToBackgroundView(activityIndicator_);

    // The finished mark shares the spinner's left slot. At most one of the two shows, as
    // updateUIForMessageType_duration decides.
    finishedLabel_ = UILabel::initWithFrame(CGRectMake(4, 1, height, height - 1));
    finishedLabel_->setShadowOffset(CGSizeMake(0, 1));
    finishedLabel_->setBackgroundColor(UIColor::clearColor());
    finishedLabel_->setHidden(true);
    finishedLabel_->setText("✔");
    finishedLabel_->setTextAlignment(UITextAlignmentCenter);
    finishedLabel_->setFont(UIFont::boldSystemFontOfSize(22));
    addSubviewToBackgroundView(finishedLabel_);

    // Each label keeps 30 points clear at both ends. The second one starts one strip lower,
    // outside the clipped strip, ready to slide up.
    statusLabel1_ = UILabel::initWithFrame(CGRectMake(30, 0, width - 60, height - 1));
    statusLabel2_ = UILabel::initWithFrame(CGRectMake(30, height, width - 60, height - 1));
    for (const auto& label : {statusLabel1_, statusLabel2_}) {
        label->setBackgroundColor(UIColor::clearColor());
        label->setShadowOffset(CGSizeMake(0, 1));
        label->setFont(UIFont::boldSystemFontOfSize(12));
        label->setTextAlignment(UITextAlignmentCenter);
        label->setNumberOfLines(1);
        // A sentence longer than the strip (the failures say what went wrong in whole words) is drawn
        // a little smaller rather than cut.
        label->setAdjustsFontSizeToFitWidth(true);
        label->setMinimumFontSize(9);
        label->setLineBreakMode(UILineBreakModeTailTruncation);
        label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        addSubviewToBackgroundView(label);
    }
    // Only the hidden label is stored. The visible one is always the other label, as
    // visibleStatusLabel works it out.
    hiddenStatusLabel_ = statusLabel2_;
    // A progress of 1 means no progress is shown, so the shade starts hidden.
    progress_ = 1.0;

    progressView_ = UIImageView::initWithFrame(statusBarBackgroundImageView_->frame());
    progressView_->setOpaque(false);
    progressView_->setHidden(true);
    progressView_->setAlpha(0.4);
    addSubviewToBackgroundView(progressView_);

    {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        messageQueue_.clear();
    }
    // An immediate post may clear earlier immediate entries as well as ordinary ones.
    canRemoveImmediateMessagesFromQueue_ = true;
    addSubview(backgroundView_);

    auto center = NSNotificationCenter::defaultCenter();
    auto me = self<StatusBarOverlay>();
    // These observers follow status-bar rotation and pause or resume the cycle with the
    // application; the destructor removes them.
    center->addObserver_selector_name_object(me, &StatusBarOverlay::didChangeStatusBarFrame,
                                             UIApplicationWillChangeStatusBarFrameNotification, Value());
    center->addObserver_selector_name_object(me, &StatusBarOverlay::applicationDidBecomeActive,
                                             UIApplicationDidBecomeActiveNotification, Value());
    center->addObserver_selector_name_object(me, &StatusBarOverlay::applicationWillResignActive,
                                             UIApplicationWillResignActiveNotification, Value());
}

StatusBarOverlay::~StatusBarOverlay()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    delegate_.reset();
}

const char* StatusMessageMark(int messageType)
{
    // Activity and notice messages, and any other kind, carry no mark.
    switch (messageType) {
    case StatusMessageKindFinish: return "✔";
    case StatusMessageKindError: return "✗";
    default: return "";
    }
}

// --- Posting ---

void StatusBarOverlay::postMessage(const std::string& message)
{
    postMessage_type_duration_animated_immediate(message, StatusMessageKindActivity, 0, true, false);
}

void StatusBarOverlay::postMessage_animated(const std::string& message, bool animated)
{
    postMessage_type_duration_animated_immediate(message, StatusMessageKindActivity, 0, animated, false);
}

void StatusBarOverlay::postMessage_duration(const std::string& message, double duration)
{
    postMessage_type_duration_animated_immediate(message, StatusMessageKindActivity, duration, true, false);
}

void StatusBarOverlay::postMessage_duration_animated(const std::string& message, double duration, bool animated)
{
    postMessage_type_duration_animated_immediate(message, StatusMessageKindActivity, duration, animated, false);
}

void StatusBarOverlay::postImmediateMessage_animated(const std::string& message, bool animated)
{
    postImmediateMessage_type_duration_animated(message, StatusMessageKindActivity, 0, animated);
}

void StatusBarOverlay::postImmediateMessage_duration(const std::string& message, double duration)
{
    postImmediateMessage_type_duration_animated(message, StatusMessageKindActivity, duration, true);
}

void StatusBarOverlay::postImmediateMessage_duration_animated(const std::string& message, double duration,
                                                              bool animated)
{
    postImmediateMessage_type_duration_animated(message, StatusMessageKindActivity, duration, animated);
}

void StatusBarOverlay::postFinishMessage_duration(const std::string& message, double duration)
{
    postMessage_type_duration_animated_immediate(message, StatusMessageKindFinish, duration, true, false);
}

void StatusBarOverlay::postFinishMessage_duration_animated(const std::string& message, double duration,
                                                           bool animated)
{
    postMessage_type_duration_animated_immediate(message, StatusMessageKindFinish, duration, animated, false);
}

void StatusBarOverlay::postImmediateFinishMessage_duration_animated(const std::string& message, double duration,
                                                                    bool animated)
{
    postImmediateMessage_type_duration_animated(message, StatusMessageKindFinish, duration, animated);
}

void StatusBarOverlay::postErrorMessage_duration(const std::string& message, double duration)
{
    postMessage_type_duration_animated_immediate(message, StatusMessageKindError, duration, true, false);
}

void StatusBarOverlay::postErrorMessage_duration_animated(const std::string& message, double duration,
                                                          bool animated)
{
    postMessage_type_duration_animated_immediate(message, StatusMessageKindError, duration, animated, false);
}

void StatusBarOverlay::postImmediateErrorMessage_duration_animated(const std::string& message, double duration,
                                                                   bool animated)
{
    postImmediateMessage_type_duration_animated(message, StatusMessageKindError, duration, animated);
}

void StatusBarOverlay::postImmediateNoticeMessage_duration_animated(const std::string& message, double duration,
                                                                    bool animated)
{
    postImmediateMessage_type_duration_animated(message, StatusMessageKindNotice, duration, animated);
}

void StatusBarOverlay::postMessage_type_duration_animated_immediate(const std::string& message, int messageType,
                                                                    double duration, bool animated, bool immediate)
{
    // The work holds the overlay only weakly, so a post that arrives after the overlay is gone
    // does nothing. An empty message is dropped here, before it reaches the queue.
    auto work = [weak = weakSelf<StatusBarOverlay>(), message, messageType, duration, animated, immediate] {
        auto me = weak.lock();
        if (!me || message.empty()) {
            return;
        }
        Value entry = Value::dictionary({{kStatusBarOverlayMessageKey, Value(message)},
                                         {kStatusBarOverlayMessageTypeKey, Value(long(messageType))},
                                         {kStatusBarOverlayDurationKey, Value(duration)},
                                         {kStatusBarOverlayAnimationKey, Value(animated)},
                                         {kStatusBarOverlayImmediateKey, Value(immediate)}});
        {
            std::lock_guard<std::recursive_mutex> guard(me->queueLock_);
            // The newest entry goes in at the front. Being shown is always the back, so messages
            // come out oldest first.
            me->messageQueue_.insert(me->messageQueue_.begin(), entry);
        }
        // An idle overlay starts its cycle now. A running cycle reaches this entry through the
        // showNextMessage it has already scheduled.
        if (!me->isActive()) {
            me->showNextMessage();
        }
    };
    // A poster on another thread returns once its message is queued, so what it posts next (or reads
    // back) comes after it. The main thread runs the work inline and never waits on itself; a worker
    // must therefore not post while the main thread waits for that worker.
    overlay_dispatch_sync_on_main_thread(work);
}

void StatusBarOverlay::postImmediateMessage_type_duration_animated(const std::string& message, int messageType,
                                                                   double duration, bool animated)
{
    // From another thread the whole call is made again on the main thread, so clearing and
    // queueing never run while the main thread works on the queue.
    if (!NSThread::isMainThread()) {
        // Cleared and queued on the main thread; the poster waits until it is done.
        overlay_dispatch_sync_on_main_thread(
            [weak = weakSelf<StatusBarOverlay>(), message, messageType, duration, animated] {
                if (auto me = weak.lock()) {
                    me->postImmediateMessage_type_duration_animated(message, messageType, duration, animated);
                }
            });
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        std::vector<Value> removed;
        std::vector<Value> kept;
        // The back entry is always kept, because it may be on screen and finishSwitch will pop it.
        // For example, with [C, B, A] where A is oldest, B is immediate and
        // canRemoveImmediateMessagesFromQueue_ is true, C and B go and A stays.
        for (size_t i = 0; i < messageQueue_.size(); ++i) {
            const Value& entry = messageQueue_[i];
            const bool isOldest = i + 1 == messageQueue_.size();
            const bool removable =
                !entry[kStatusBarOverlayImmediateKey].boolValue() || canRemoveImmediateMessagesFromQueue_;
            if (!isOldest && removable) {
                removed.push_back(entry);
            } else {
                kept.push_back(entry);
            }
        }
        messageQueue_ = std::move(kept);
        if (!removed.empty()) {
            // The delegate learns what was dropped only when something was, and it is told while
            // the queue lock is held.
            if (auto delegate = delegate_.lock()) {
                delegate->statusBarOverlayDidClearMessageQueue(removed);
            }
        }
    }
    postMessage_type_duration_animated_immediate(message, messageType, duration, animated, true);
}

void StatusBarOverlay::postMessageDictionary(const Value& messageDictionary)
{
    // Reads the same keys that posting writes, so an entry taken from messageQueue() or from a
    // cleared-queue notice can be posted again as it was.
    postMessage_type_duration_animated_immediate(messageDictionary[kStatusBarOverlayMessageKey].stringValue(),
                                                 messageDictionary[kStatusBarOverlayMessageTypeKey].intValue(),
                                                 messageDictionary[kStatusBarOverlayDurationKey].doubleValue(),
                                                 messageDictionary[kStatusBarOverlayAnimationKey].boolValue(),
                                                 messageDictionary[kStatusBarOverlayImmediateKey].boolValue());
}

std::vector<Value> StatusBarOverlay::messageQueue() const
{
    // Returns a copy made under the lock, so a caller on any thread can read it while the main
    // thread keeps changing the queue.
    std::lock_guard<std::recursive_mutex> guard(queueLock_);
    return messageQueue_;
}

// These flags are atomic because postings on other threads may read them while the main thread
// sets them.
bool StatusBarOverlay::isActive() const { return active_.load(); }
void StatusBarOverlay::setActive(bool active) { active_.store(active); }
bool StatusBarOverlay::isHideInProgress() const { return hideInProgress_.load(); }
void StatusBarOverlay::setHideInProgress(bool hideInProgress) { hideInProgress_.store(hideInProgress); }

// --- The display cycle ---

void StatusBarOverlay::scheduleShowNextMessage(double delay)
{
    // The named request lets resetForTesting cancel a pending next step before it fires.
    performSelectorAfterDelay(PerformRequest{this, "showNextMessage", nullptr},
                              [weak = weakSelf<StatusBarOverlay>()] {
                                  if (auto me = weak.lock()) {
                                      me->showNextMessage();
                                  }
                              },
                              delay);
}

void StatusBarOverlay::finishSwitch(const std::string& text)
{
    {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        if (!messageQueue_.empty()) {
            // Takes off the back entry, the one that has just been shown. It is a no-op when
            // something has already emptied the queue.
            messageQueue_.pop_back();
        }
    }
    callDelegateWithNewMessage(text);
    // Each shown message schedules the next one, so the cycle continues on its own until
    // showNextMessage finds the queue empty.
    scheduleShowNextMessage(kNextMessageDelay);
}

void StatusBarOverlay::showNextMessage()
{
    // While forced hidden the cycle stops but the queue keeps its entries. show() starts the cycle
    // again.
    if (forcedToHide_) {
        return;
    }
    Value message;
    {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        if (messageQueue_.empty()) {
            setActive(false);
            return;
        }
        setActive(true);
        message = messageQueue_.back();
    }
    const std::string text = message[kStatusBarOverlayMessageKey].stringValue();
    const int messageType = message[kStatusBarOverlayMessageTypeKey].intValue();
    const double duration = message[kStatusBarOverlayDurationKey].doubleValue();
    const bool animated = message[kStatusBarOverlayAnimationKey].boolValue();

    // With the status bar hidden, nothing queued is kept for later: the whole queue is dropped and
    // the cycle ends.
    if (app()->isStatusBarHidden()) {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        messageQueue_.clear();
        setActive(false);
        return;
    }

    // A repeated text is never shown twice in a row.
    if (!isReallyHidden() && visibleStatusLabel()->text() == text) {
        {
            std::lock_guard<std::recursive_mutex> guard(queueLock_);
            if (!messageQueue_.empty()) {
                messageQueue_.pop_back();
            }
        }
        showNextMessage();
        return;
    }

    // A pending hide or history clear from the last message would otherwise cut this one short.
    cancelPreviousPerformRequestsWithTarget(this, "hide", nullptr);
    cancelPreviousPerformRequestsWithTarget(this, "clearHistory", nullptr);
    if (hideLeaving_) {
        clearHiddenMessage();  // a new message comes while the last one fades out
    }

    const UIStatusBarStyle style = app()->statusBarStyle();
    setStatusBarBackgroundForStyle(style);
    setColorSchemeForStatusBarStyle_messageType(style, messageType);
    updateUIForMessageType_duration(messageType, duration);

    // From a hidden state the visible text is blanked first. The animated switch then slides in
    // from an empty line, and the history (which skips blanks) does not record a text nobody saw.
    if (isReallyHidden()) {
        visibleStatusLabel()->setText("");
        fadeHidden(false);
    }

    if (animated) {
        // Each animated switch takes a new number. The completion compares it so that only the
        // newest switch ends the cycle.
        const unsigned cycle = ++switchCycle_;
        Ref<UILabel> incoming = hiddenStatusLabel();
        Ref<UILabel> outgoing = visibleStatusLabel();
        incoming->setText(text);
        updateProgressViewSizeForLabel(incoming);
        CGRect frame = incoming->frame();
        // The incoming label is set one strip below. The shared move of 20 points up brings it to
        // 0 and pushes the outgoing one to -20.
        frame.origin.y = kStripHeight;
        incoming->setFrame(frame);
        UIView::animateWithDuration_delay_options_animations_completion(
            kSwitchDuration, 0, UIViewAnimationOptionAllowUserInteraction,
            [incoming, outgoing] {
                for (const auto& label : {incoming, outgoing}) {
                    CGRect moved = label->frame();
                    moved.origin.y -= kStripHeight;
                    label->setFrame(moved);
                }
            },
            // The labels hold the animation that holds this completion, so it reaches them through the
            // overlay: the outgoing label is still the visible one.
            [weak = weakSelf<StatusBarOverlay>(), text, messageType, cycle](bool) {
                auto me = weak.lock();
                // When a switch is started again before the last one ended (the application came back,
                // or an earlier cycle was cut short), only the newest may finish it: the one it overtook
                // ends without doing anything, or it would take a second message off the queue, one
                // that was never shown.
                if (!me || me->switchCycle_ != cycle) {
                    return;
                }
                // At the end of the slide the hidden label is still the incoming one, so
                // visibleStatusLabel is the outgoing text, which goes into the history with its
                // own kind.
                me->addMessageToHistory(me->visibleStatusLabel()->text(), me->visibleMessageType_);
                me->visibleMessageType_ = messageType;
                // Swapping the stored hidden label makes the label that just slid in the visible
                // one.
                me->hiddenStatusLabel_ = me->hiddenStatusLabel() == me->statusLabel1_ ? me->statusLabel2_
                                                                                      : me->statusLabel1_;
                me->finishSwitch(text);
            });
    } else {
        // Without animation the visible label is rewritten in place, and the two labels keep their
        // roles.
        Ref<UILabel> visible = visibleStatusLabel();
        addMessageToHistory(visible->text(), visibleMessageType_);
        visibleMessageType_ = messageType;
        visible->setText(text);
        updateProgressViewSizeForLabel(visible);
        finishSwitch(text);
    }
    lastPostedMessage_ = text;
}

void StatusBarOverlay::updateUIForMessageType_duration(int messageType, double duration)
{
    // Activity shows the spinner, unless hidesActivity_ is set, and leaves hiding free. Finish,
    // error and notice stop the spinner, show their kind's mark and end any progress. Error uses a
    // smaller 19-point mark.
    switch (messageType) {
    case StatusMessageKindActivity:
        setHideInProgress(false);
        finishedLabel_->setHidden(true);
        activityIndicator_->setHidden(hidesActivity_);
        if (!hidesActivity_) {
            activityIndicator_->startAnimating();
        }
        break;
    case StatusMessageKindFinish:
    case StatusMessageKindError:
    case StatusMessageKindNotice: {
        setHideInProgress(true);
        // The kind's own mark, or none: a notice shows no mark rather than the last message's.
        const std::string mark = StatusMessageMark(messageType);
        finishedLabel_->setHidden(hidesActivity_ || mark.empty());
        activityIndicator_->stopAnimating();
        activityIndicator_->setHidden(true);
        finishedLabel_->setFont(UIFont::boldSystemFontOfSize(messageType == StatusMessageKindError ? 19 : 22));
        finishedLabel_->setText(mark);
        // Setting 1 always counts as a rise unless progress is already 1, so the shade is hidden
        // for every ending message.
        setProgress(1.0);
        break;
    }
    default:
        break;
    }
    // A positive duration schedules both the hide and the history clear for the same moment. A
    // duration of 0 leaves the message up until a later message or an explicit hide.
    if (duration > 0) {
        performSelectorAfterDelay(PerformRequest{this, "hide", nullptr},
                                  [weak = weakSelf<StatusBarOverlay>()] {
                                      if (auto me = weak.lock()) {
                                          me->hide();
                                      }
                                  },
                                  duration);
        performSelectorAfterDelay(PerformRequest{this, "clearHistory", nullptr},
                                  [weak = weakSelf<StatusBarOverlay>()] {
                                      if (auto me = weak.lock()) {
                                          me->clearHistory();
                                      }
                                  },
                                  duration);
    }
}

void StatusBarOverlay::callDelegateWithNewMessage(const std::string& newMessage)
{
    if (auto delegate = delegate_.lock()) {
        // The outgoing text was added to the history just before this call, so it is normally the
        // last entry. If that text was blank, the old value is an earlier entry, or a null Value
        // when the history is empty.
        const Value old = messageHistory_.empty() ? Value() : Value(messageHistory_.back());
        delegate->statusBarOverlayDidSwitchFromOldMessage_toNewMessage(old, newMessage);
    }
}

void StatusBarOverlay::fadeHidden(bool hidden, std::function<void(bool)> completion)
{
    auto weak = weakSelf<StatusBarOverlay>();
    UIView::animateWithDuration_animations_completion(
        isShrinked() ? 0 : kFadeDuration,
        [weak, hidden] {
            if (auto me = weak.lock()) {
                me->setHidden_useAlpha(hidden, true);
            }
        },
        std::move(completion));
}

void StatusBarOverlay::hide()
{
    // The message fades out whole, its text with its mark and spinner; the texts are cleared once it
    // is gone (or at once, when something shows before the fade has ended).
    const unsigned fade = ++hideFade_;
    hideLeaving_ = true;
    setHideInProgress(false);
    cancelPreviousPerformRequestsWithTarget(this, "hide", nullptr);
    // The detail panel slides away with the strip so it is not left hanging on its own.
    setDetailViewHidden_animated(true, true);
    fadeHidden(true, [weak = weakSelf<StatusBarOverlay>(), fade](bool) {
        auto me = weak.lock();
        if (!me) {
            return;
        }
        if (me->hideLeaving_ && me->hideFade_ == fade) {
            me->clearHiddenMessage();
        }
        // The delegate is told on every finished fade, even when a newer message kept the texts.
        if (auto delegate = me->delegate_.lock()) {
            delegate->statusBarOverlayDidHide();
        }
    });
}

void StatusBarOverlay::clearHiddenMessage()
{
    hideLeaving_ = false;
    activityIndicator_->stopAnimating();
    statusLabel1_->setText("");
    statusLabel2_->setText("");
}

void StatusBarOverlay::resetForTesting()
{
    hideLeaving_ = false;
    for (const char* step : {"showNextMessage", "hide", "clearHistory"}) {
        cancelPreviousPerformRequestsWithTarget(this, step, nullptr);
    }
    {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        messageQueue_.clear();
    }
    messageHistory_.clear();
    messageHistoryKinds_.clear();
    // Resets the recorded kind of the visible message to Finish, and fades the overlay to alpha 0
    // while leaving it unhidden, as at creation.
    visibleMessageType_ = StatusMessageKindFinish;
    lastPostedMessage_.clear();
    setActive(false);
    setHideInProgress(false);
    forcedToHide_ = false;
    activityIndicator_->stopAnimating();
    statusLabel1_->setText("");
    statusLabel2_->setText("");
    setAlpha(0);
    setHidden(false);
    ++switchCycle_;  // a switch still sliding belongs to the cycle dropped here
}

void StatusBarOverlay::hideTemporary()
{
    // Raising the flag first stops showNextMessage from bringing the strip back while the fade
    // runs.
    forcedToHide_ = true;
    fadeHidden(true);
}

void StatusBarOverlay::show()
{
    forcedToHide_ = false;
    // An overlay that is already showing only has its flag lowered, and its cycle keeps running as
    // it was.
    if (!isReallyHidden()) {
        return;
    }
    if (hideLeaving_) {
        clearHiddenMessage();  // the message that was fading out is over
    }
    // The strip fades back in only when there is a text to show. Otherwise showNextMessage fades
    // it in when a message arrives.
    if (!visibleStatusLabel()->text().empty()) {
        fadeHidden(false);
    }
    // Restarts the queue. If a switch was still sliding, the switch started here takes a new cycle
    // number and the older completion does nothing.
    showNextMessage();
}

void StatusBarOverlay::applicationWillResignActive(const Ref<NSNotification>&) { hideTemporary(); }

void StatusBarOverlay::applicationDidBecomeActive(const Ref<NSNotification>&) { show(); }

// --- Gestures ---

void StatusBarOverlay::contentViewClicked(const Ref<UIGestureRecognizer>& gestureRecognizer)
{
    // Only a finished gesture counts. A null recognizer or a gesture still in progress is ignored
    // and not passed to the delegate.
    if (!gestureRecognizer || gestureRecognizer->state() != UIGestureRecognizerStateEnded) {
        return;
    }
    // A shrunk strip always grows back first. With the panel closed, the tap does what animation_
    // names (shrink, or drop the panel). With the panel open, the tap closes it.
    if (isShrinked()) {
        setShrinked_animated(false, true);
    } else if (isDetailViewHidden()) {
        switch (animation_) {
        case OverlayAnimationShrink:
            setShrinked_animated(!isShrinked(), true);
            break;
        case OverlayAnimationFallDown:
            setDetailViewHidden_animated(!isDetailViewHidden(), true);
            break;
        default:
            break;
        }
    } else {
        setDetailViewHidden_animated(true, true);
    }
    if (auto delegate = delegate_.lock()) {
        delegate->statusBarOverlayDidRecognizeGesture(gestureRecognizer);
    }
}

void StatusBarOverlay::contentViewSwipedUp(const Ref<UIGestureRecognizer>& gestureRecognizer)
{
    if (!gestureRecognizer || gestureRecognizer->state() != UIGestureRecognizerStateEnded) {
        return;
    }
    setDetailViewHidden_animated(true, true);
    if (auto delegate = delegate_.lock()) {
        delegate->statusBarOverlayDidRecognizeGesture(gestureRecognizer);
    }
}

void StatusBarOverlay::contentViewSwipedDown(const Ref<UIGestureRecognizer>& gestureRecognizer)
{
    if (!gestureRecognizer || gestureRecognizer->state() != UIGestureRecognizerStateEnded) {
        return;
    }
    setDetailViewHidden_animated(false, true);
    if (auto delegate = delegate_.lock()) {
        delegate->statusBarOverlayDidRecognizeGesture(gestureRecognizer);
    }
}

// --- Views ---

Ref<UILabel> StatusBarOverlay::visibleStatusLabel() const
{
    return hiddenStatusLabel() == statusLabel1_ ? statusLabel2_ : statusLabel1_;
}

void StatusBarOverlay::addSubviewToBackgroundView(const Ref<UIView>& view)
{
    // Turning off touches on each part lets a tap anywhere on the strip reach the tap recognizer
    // on backgroundView_.
    view->setUserInteractionEnabled(false);
    backgroundView_->addSubview(view);
}

void StatusBarOverlay::addSubviewToBackgroundView_atIndex(const Ref<UIView>& view, NSInteger index)
{
    view->setUserInteractionEnabled(false);
    backgroundView_->insertSubview_atIndex(view, index);
}

bool StatusBarOverlay::lightStyle(UIStatusBarStyle style) const
{
    // The light scheme needs the default bar style on a phone whose bar is at most 480 points
    // along its longer side. Every other case gets the dark scheme.
    const CGRect bar = app()->statusBarFrame();
    return style == UIStatusBarStyleDefault && !isPad() && std::max(bar.size.width, bar.size.height) <= 480;
}

void StatusBarOverlay::setStatusBarBackgroundForStyle(UIStatusBarStyle style)
{
    if (lightStyle(style)) {
        const Ref<UIImage>& image = isShrinked() ? defaultStatusBarImageShrinked_ : defaultStatusBarImage_;
        // The image stretches everywhere except its 2-point left edge, so one image fills a strip
        // of any width. A missing image leaves the black background.
        statusBarBackgroundImageView_->setImage(image ? image->stretchableImageWithLeftCapWidth_topCapHeight(2, 0)
                                                      : nullptr);
    } else {
        statusBarBackgroundImageView_->setImage(nullptr);
    }
}

// The colours depend only on the bar style; the message kind has no effect on them.
void StatusBarOverlay::setColorSchemeForStatusBarStyle_messageType(UIStatusBarStyle style, int)
{
    const bool light = lightStyle(style);
    const Ref<UIColor> text = light ? UIColor::blackColor() : UIColor::colorWithRed_green_blue_alpha(
                                                                   kDarkGrey, kDarkGrey, kDarkGrey, 1);
    const Ref<UIColor> shadow = light ? UIColor::whiteColor() : nullptr;
    for (const auto& label : {statusLabel1_, statusLabel2_, finishedLabel_}) {
        label->setTextColor(text);
        label->setShadowColor(shadow);
    }
    activityIndicator_->setActivityIndicatorViewStyle(light ? UIActivityIndicatorViewStyleGray
                                                            : UIActivityIndicatorViewStyleWhite);
    if (light) {
        detailView_->setBackgroundColor(UIColor::blackColor());
        detailView_->layer()->setBorderColor(UIColor::darkGrayColor()->CGColor());
        historyTableView_->setSeparatorColor(UIColor::darkGrayColor());
        detailTextView_->setTextColor(UIColor::colorWithWhite_alpha(kDarkGrey, 1));
        progressView_->setBackgroundColor(UIColor::clearColor());
        // In the light scheme the shade is the shrunk background image, and in the dark scheme it
        // is plain black. The shade's alpha of 0.4 makes either one dim the text beneath it.
        progressView_->setImage(defaultStatusBarImageShrinked_
                                    ? defaultStatusBarImageShrinked_->stretchableImageWithLeftCapWidth_topCapHeight(2, 0)
                                    : nullptr);
    } else {
        detailView_->setBackgroundColor(UIColor::colorWithWhite_alpha(0.3, 1));
        detailView_->layer()->setBorderColor(UIColor::whiteColor()->CGColor());
        historyTableView_->setSeparatorColor(UIColor::whiteColor());
        detailTextView_->setTextColor(UIColor::whiteColor());
        progressView_->setBackgroundColor(UIColor::blackColor());
        progressView_->setImage(nullptr);
    }
}

// --- Shrunk form ---

bool StatusBarOverlay::isShrinked() const
{
    // The strip counts as shrunk when its width matches the 26-point small frame. Before
    // backgroundView_ exists it is never shrunk.
    return backgroundView_ && backgroundView_->frame().size.width == smallFrame_.size.width;
}

void StatusBarOverlay::setShrinked_animated(bool shrinked, bool animated)
{
    auto weak = weakSelf<StatusBarOverlay>();
    UIView::animateWithDuration_animations(animated ? kShrinkDuration : 0, [weak, shrinked] {
        auto me = weak.lock();
        if (!me) {
            return;
        }
        if (shrinked) {
            // The current full frame is saved before shrinking, so growing back restores exactly
            // that frame.
            me->oldBackgroundViewFrame_ = me->backgroundView_->frame();
            me->backgroundView_->setFrame(me->smallFrame_);
            me->statusLabel1_->setHidden(true);
            me->statusLabel2_->setHidden(true);
        } else {
            me->backgroundView_->setFrame(me->oldBackgroundViewFrame_);
            me->statusLabel1_->setHidden(false);
            me->statusLabel2_->setHidden(false);
            // The tintable spinner's labels take the strip's width again.
            const CGFloat width = me->backgroundView_->frame().size.width - 60;
            for (const auto& label : {me->statusLabel1_, me->statusLabel2_}) {
                CGRect frame = label->frame();
                frame.size.width = width;
                label->setFrame(frame);
            }
        }
        // Swaps to the background image that matches the new width, the shrunk one or the full
        // one.
        me->setStatusBarBackgroundForStyle(app()->statusBarStyle());
    });
}

// --- Detail view ---

bool StatusBarOverlay::isDetailViewHidden() const
{
    const CGRect frame = detailView_->frame();
    // The panel counts as hidden when it is hidden, fully transparent, or shows less than the
    // 20-point strip height below the window's top.
    return detailView_->isHidden() || detailView_->alpha() == 0 || frame.origin.y + frame.size.height < 20;
}

void StatusBarOverlay::setDetailViewHidden_animated(bool hidden, bool animated)
{
    const double duration = animated ? kDetailDuration : 0;
    auto weak = weakSelf<StatusBarOverlay>();
    if (hidden) {
        UIView::animateWithDuration_delay_options_animations_completion(
            duration, 0, UIViewAnimationOptionCurveEaseOut,
            [weak] {
                if (auto me = weak.lock()) {
                    CGRect frame = me->detailView_->frame();
                    // Closing moves the panel up by its own height, so its bottom edge sits at 0.
                    frame.origin.y = -frame.size.height;
                    me->detailView_->setFrame(frame);
                }
            },
            nullptr);
        return;
    }
    UIView::animateWithDuration_delay_options_animations_completion(
        duration, 0, UIViewAnimationOptionCurveEaseIn,
        [weak] {
            auto me = weak.lock();
            if (!me) {
                return;
            }
            CGRect frame = me->detailView_->frame();
            if (me->detailViewMode_ == DetailModeHistory) {
                // Only as many rows as there are messages, up to 5, drop into view. With 2
                // messages the table sits at y 95 and the panel at -75, so the panel shows its
                // 20-point top and two 25-point rows, down to y 70.
                const NSInteger n = std::min<NSInteger>(NSInteger(me->messageHistory_.size()), kHistoryRowsShown);
                CGRect table = me->historyTableView_->frame();
                table.origin.y = 20 + CGFloat(kHistoryRowsShown - n) * kHistoryRowHeight;
                me->historyTableView_->setFrame(table);
                frame.origin.y = -CGFloat(kHistoryRowsShown - n) * kHistoryRowHeight;
            } else if (me->detailViewMode_ == DetailModeText) {
                frame.origin.y = 0;
                // Text mode makes the panel as tall as the text view plus its 20-point top, so
                // setDetailText must size the text view first.
                frame.size.height = me->detailTextView_->frame().size.height + 20;
            } else {
                frame.origin.y = 0;
            }
            me->detailView_->setFrame(frame);
        },
        nullptr);
}

void StatusBarOverlay::setDetailViewMode(int mode)
{
    detailViewMode_ = mode;
    // Shows only the child of the chosen mode: history shows the table, text shows the text view,
    // and any other mode shows neither.
    historyTableView_->setHidden(mode != DetailModeHistory);
    detailTextView_->setHidden(mode != DetailModeText);
}

void StatusBarOverlay::setDetailText(const std::string& detailText)
{
    // Setting the same text again does nothing. A new text resizes the view and re-applies the
    // panel's present state, so an open panel grows to fit while a closed one stays closed.
    if (detailText == detailText_) {
        return;
    }
    detailText_ = detailText;
    detailTextView_->setText(detailText_);
    updateDetailTextViewHeight();
    setDetailViewHidden_animated(isDetailViewHidden(), true);
}

void StatusBarOverlay::updateDetailTextViewHeight()
{
    CGRect frame = detailTextView_->frame();
    // The text view is given the height of its content, so the text mode's panel fits the whole
    // text without scrolling.
    frame.size.height = detailTextView_->contentSize().height;
    detailTextView_->setFrame(frame);
}

void StatusBarOverlay::setHistoryEnabled(bool enabled)
{
    // Turning history off goes back to the custom mode and hides only the table.
    detailViewMode_ = enabled ? DetailModeHistory : DetailModeCustom;
    historyTableView_->setHidden(!enabled);
}

void StatusBarOverlay::addMessageToHistory(const std::string& message, int messageType)
{
    // Empty and whitespace-only texts, such as the blanked line before a first fade-in, are never
    // recorded.
    if (message.empty() || isBlank(message)) {
        return;
    }
    messageHistory_.push_back(message);
    messageHistoryKinds_.push_back(messageType);
    if (isHistoryEnabled()) {
        // An open panel is opened again to take in one more row. The new last row is then inserted
        // and scrolled to the top.
        setDetailViewHidden_animated(isDetailViewHidden(), true);
        auto indexPath = NSIndexPath::indexPathForRow_inSection(NSInteger(messageHistory_.size()) - 1, 0);
        historyTableView_->insertRowsAtIndexPaths_withRowAnimation({indexPath}, UITableViewRowAnimationNone);
        historyTableView_->scrollToRowAtIndexPath_atScrollPosition_animated(indexPath, UITableViewScrollPositionTop,
                                                                            true);
    }
}

void StatusBarOverlay::clearHistory()
{
    messageHistory_.clear();
    messageHistoryKinds_.clear();
    // Reloading after clearing keeps the table's row count in step with messageHistory_, which is
    // the table's data source.
    historyTableView_->reloadData();
}

NSInteger StatusBarOverlay::tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger)
{
    // One row per recorded message, whichever section is asked for.
    return NSInteger(messageHistory_.size());
}

Ref<UITableViewCell> StatusBarOverlay::tableView_cellForRowAtIndexPath(const Ref<UITableView>& tableView,
                                                                       const Ref<NSIndexPath>& indexPath)
{
    Ref<UITableViewCell> cell = tableView->dequeueReusableCellWithIdentifier(kHistoryCellID);
    if (!cell) {
        cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleValue1, kHistoryCellID);
        cell->textLabel()->setFont(UIFont::boldSystemFontOfSize(10));
        cell->detailTextLabel()->setFont(UIFont::boldSystemFontOfSize(12));
    }
    // Rows are grey under the default bar style and white otherwise. The colour is chosen each
    // time a row is drawn, so rows follow the current style.
    const Ref<UIColor> color = app()->statusBarStyle() == UIStatusBarStyleDefault
                                   ? UIColor::colorWithWhite_alpha(kDarkGrey, 1)
                                   : UIColor::whiteColor();
    const NSInteger row = indexPath->row();
    // A row outside the recorded range shows empty text rather than reading past the end of either
    // list.
    cell->textLabel()->setText(row >= 0 && size_t(row) < messageHistory_.size() ? messageHistory_[size_t(row)] : "");
    cell->textLabel()->setTextColor(color);
    // Each entry carries its own kind's mark.
    cell->detailTextLabel()->setText(
        row >= 0 && size_t(row) < messageHistoryKinds_.size() ? StatusMessageMark(messageHistoryKinds_[size_t(row)]) : "");
    cell->detailTextLabel()->setTextColor(color);
    return cell;
}

// --- Progress ---

void StatusBarOverlay::setProgress(double progress)
{
    // Values are clamped to 0 through 1 and may only rise, except for a reset to 0. With progress_
    // at 0.6, setting 0.4 keeps 0.6, while setting 0 resets it.
    progress = std::clamp(progress, 0.0, 1.0);
    // Progress never goes back, except to 0.
    if (progress == 0 || progress > progress_) {
        progress_ = progress;
    }
    // The shade is resized on the main thread, so setProgress may be called from any thread. Only
    // progress_ itself is written on the caller's thread.
    performSelectorOnMainThread(
        [weak = weakSelf<StatusBarOverlay>()] {
            if (auto me = weak.lock()) {
                me->updateProgressViewSizeForLabel(me->visibleStatusLabel());
            }
        },
        false);
}

void StatusBarOverlay::updateProgressViewSizeForLabel(const Ref<UILabel>& label)
{
    // Complete progress hides the shade. A label with no measurable text leaves the shade where it
    // was.
    if (progress_ >= 1.0) {
        progressView_->setHidden(true);
        return;
    }
    const CGSize size = UIStringDrawing::sizeWithFont_constrainedToSize(label->text(), label->font(), label->frame().size);
    const CGFloat w = size.width;
    if (w == 0) {
        return;
    }
    // The shade starts where the finished part of the text ends. With the label centred at 160,
    // text 100 wide and progress 0.25, x is 160 + 50 - 75 = 135. The shade then dims the last 75
    // points of the text and everything to its right.
    const CGFloat x = label->center().x + w / 2 - w * (1 - progress_);
    progressView_->setHidden(false);
    CGRect frame = progressView_->frame();
    progressView_->setFrame(CGRectMake(x, frame.origin.y, backgroundView_->frame().size.width - x, frame.size.height));
}

// --- Tap behaviour ---

void StatusBarOverlay::setAnimation(int animation)
{
    animation_ = animation;
    // Tap modes that never use the panel close it. The drop-down mode grows a shrunk strip back,
    // since a tap on the small corner would only expand it.
    if (animation == OverlayAnimationNone || animation == OverlayAnimationShrink) {
        if (!isDetailViewHidden()) {
            setDetailViewHidden_animated(true, true);
        }
    } else if (animation == OverlayAnimationFallDown) {
        if (isShrinked()) {
            setShrinked_animated(false, true);
        }
    }
}

// --- Visibility ---

bool StatusBarOverlay::isReallyHidden() const { return alpha() == 0 || isHidden(); }

void StatusBarOverlay::setHiddenUsingAlpha(bool hidden) { setHidden_useAlpha(hidden, true); }

void StatusBarOverlay::setHidden_useAlpha(bool hidden, bool useAlpha)
{
    if (useAlpha) {
        setAlpha(hidden ? 0.0 : 1.0);
    } else {
        setHidden(hidden);
    }
}

// --- Rotation ---

void StatusBarOverlay::didChangeStatusBarFrame(const Ref<NSNotification>& notification)
{
    // The rotation is scheduled with no delay rather than done inside the notification handler. It
    // reads the orientation again itself rather than using the frame carried along.
    const Value frame = notification ? notification->userInfo()[UIApplicationStatusBarFrameUserInfoKey] : Value();
    performSelectorAfterDelay(PerformRequest{this, "rotateToStatusBarFrame:", nullptr},
                              [weak = weakSelf<StatusBarOverlay>(), frame] {
                                  if (auto me = weak.lock()) {
                                      me->rotateToStatusBarFrame(frame);
                                  }
                              },
                              0);
}

void StatusBarOverlay::rotateToStatusBarFrame(const Value&)
{
    const UIInterfaceOrientation orientation = app()->statusBarOrientation();
    const bool visible = !isReallyHidden();
    // Read before the window changes size: the strip's autoresizing would stretch a shrunk strip and
    // the shrunk form would be lost.
    const bool wasShrinked = isShrinked();
    if (visible) {
        // A visible strip disappears at once and its panel closes without animation, so the change
        // of size and turn is never seen.
        setHiddenUsingAlpha(true);
        setDetailViewHidden_animated(true, false);
    }

    const CGRect screen = UIScreen::mainScreen()->bounds();
    const CGFloat pi = 3.1415927f;
    const bool portrait = orientation == UIInterfaceOrientationPortrait ||
                          orientation == UIInterfaceOrientationPortraitUpsideDown;
    switch (orientation) {
    case UIInterfaceOrientationPortraitUpsideDown:
        setTransform(CGAffineTransformMakeRotation(pi));
        // Upside down, the strip is turned half a circle and laid along the bottom. A 480-point
        // screen puts it at y 460.
        setFrame(CGRectMake(0, screen.size.height - 20, screen.size.width, 20));
        break;
    case UIInterfaceOrientationLandscapeLeft:  // 3 (the device turned right)
        setTransform(CGAffineTransformMakeRotation(pi * 0.5f));
        // In landscape the window becomes a 20-point column, at the right edge for this
        // orientation and the left edge for the other, and is turned a quarter circle either way.
        setFrame(CGRectMake(screen.size.width - 20, 0, 20, screen.size.height));
        break;
    case UIInterfaceOrientationLandscapeRight:  // 4
        setTransform(CGAffineTransformMakeRotation(-pi * 0.5f));
        setFrame(CGRectMake(0, 0, 20, screen.size.height));
        break;
    default:
        setTransform(CGAffineTransformIdentity);
        setFrame(CGRectMake(0, 0, screen.size.width, 20));
        break;
    }
    // Whole points: the turned window's sizes come back from the rotation with rounding noise.
    if (portrait) {
        // In portrait the unturned frame gives the strip's length. When turned, the frame is only
        // 20 wide, so the bounds give the length. A 480-point bound puts the small frame at x 454.
        smallFrame_ = CGRectMake(std::round(frame().size.width) - kShrunkWidth, 0, kShrunkWidth,
                                 std::round(frame().size.height));
    } else {
        smallFrame_ = CGRectMake(std::round(bounds().size.width) - kShrunkWidth, 0, kShrunkWidth, 20);
    }

    if (wasShrinked) {
        // A shrunk strip is pinned to the new small frame, and the frame it grows back to runs the
        // full length of the bar in the new orientation.
        const CGFloat length = portrait ? screen.size.width : screen.size.height;
        oldBackgroundViewFrame_ = CGRectMake(0, 0, length, 20);
        backgroundView_->setFrame(smallFrame_);
    }

    if (visible) {
        // The fade back in waits for the status bar's own rotation to finish.
        performSelectorAfterDelay(PerformRequest{this, "fadeIn", nullptr},
                                  [weak = weakSelf<StatusBarOverlay>()] {
                                      auto me = weak.lock();
                                      if (!me) {
                                          return;
                                      }
                                      UIView::animateWithDuration_animations(kFadeDuration, [weak] {
                                          if (auto me = weak.lock()) {
                                              me->setHiddenUsingAlpha(false);
                                          }
                                      });
                                  },
                                  app()->statusBarOrientationAnimationDuration());
    }
}

// --- Stored form ---

void StatusBarOverlay::saveState() { saveStateSynchronized(true); }

void StatusBarOverlay::saveStateSynchronized(bool synchronize)
{
    auto defaults = NSUserDefaults::standardUserDefaults();
    // Only the shrunk form is stored. Synchronising can be skipped when the caller writes the
    // defaults out later itself.
    defaults->setBool_forKey(isShrinked(), kStatusBarOverlayStateShrinked);
    if (synchronize) {
        defaults->synchronize();
    }
}

void StatusBarOverlay::restoreState()
{
    // The stored form is applied without animation, so the strip appears already in it.
    setShrinked_animated(NSUserDefaults::standardUserDefaults()->boolForKey(kStatusBarOverlayStateShrinked), false);
}
