/*
 * Runs headless alerts one at a time. show presents an alert only when none is visible or waiting;
 * otherwise it appends the alert to a waiting list, and each dismissal or system cancel presents
 * the oldest waiting alert. A file-local Records singleton holds the visible, waiting and shown
 * lists shared by every alert. present calls willPresent, marks the alert visible, records it,
 * tells UIOverlayMotion and focuses the first text field before didPresent. hide undoes the
 * visible part and ends editing. setAlertViewStyle rebuilds the style's text fields as subviews.
 */
#include "platform/uikit/UIAlertView.h"

#include <algorithm>

#include "platform/foundation/NSException.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIOverlayMotion.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITextField.h"

namespace {
namespace UIAlertView_cpp {

// Each list holds strong references, so an alert that is waiting or on show stays alive even if
// its screen lets go of it.
struct Records {
    std::vector<Ref<UIAlertView>> visible;
    // Alerts asked to show while another was on show, in the order asked.
    std::vector<Ref<UIAlertView>> waiting;
    std::vector<Ref<UIAlertView>> shown;
};

// The interface runs on the main thread; the records live for the whole process.
Records& records()
{
    // The records are allocated on the heap and never deleted, so they are never destroyed when
    // the process exits.
    static Records* instance = new Records;
    return *instance;
}

// This is the width of the default frame that initWithFrameBody gives an alert created with no
// width.
constexpr CGFloat kAlertWidth = 284;

}  // namespace UIAlertView_cpp
}  // namespace

void UIAlertViewDelegate::alertViewCancel(const Ref<UIAlertView>& alertView)
{
    // The default cancel with a cancel button makes a full simulated click. With none, it
    // dismisses with index -1 and no animation, so clickedButtonAtIndex is never sent.
    if (alertView->cancelButtonIndex() >= 0) {
        alertView->simulateClickButtonAtIndex(alertView->cancelButtonIndex());
    } else {
        alertView->dismissWithClickedButtonIndex_animated(-1, false);
    }
}

void UIAlertView::initWithFrameBody(CGRect frame)
{
    UIView::initWithFrameBody(frame);
    const CGRect screen = UIScreen::mainScreen()->bounds();
    // Only a zero or negative width gets the default frame: 284 by 180, 140 points from the top,
    // centred across the screen. On a 320-wide screen, x is (320 - 284) / 2 = 18. create passes
    // CGRectZero, so every created alert gets this frame.
    if (frame.size.width <= 0) {
        setFrame(CGRectMake((screen.size.width - UIAlertView_cpp::kAlertWidth) / 2, 140, UIAlertView_cpp::kAlertWidth, 180));
    }
}

Ref<UIAlertView> UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
    const std::string& title, const std::string& message, const Ref<UIAlertViewDelegate>& delegate,
    const std::string& cancelButtonTitle, const std::vector<std::string>& otherButtonTitles)
{
    auto alert = create();
    alert->title_ = title;
    alert->message_ = message;
    alert->delegate_ = delegate;
    // The cancel button is index 0 only when it is given. Cancel "No" with others {"Yes"} gives No
    // 0 and Yes 1; with no cancel, Yes is 0.
    if (!cancelButtonTitle.empty()) {
        alert->cancelIndex_ = alert->addButtonWithTitle(cancelButtonTitle);
    }
    for (const std::string& other : otherButtonTitles) {
        alert->addButtonWithTitle(other);
    }
    return alert;
}

NSInteger UIAlertView::addButtonWithTitle(const std::string& title)
{
    buttons_.push_back(title);
    return NSInteger(buttons_.size()) - 1;
}

std::string UIAlertView::buttonTitleAtIndex(NSInteger index) const
{
    return index >= 0 && index < NSInteger(buttons_.size()) ? buttons_[size_t(index)] : std::string();
}

NSInteger UIAlertView::firstOtherButtonIndex() const
{
    for (NSInteger i = 0; i < NSInteger(buttons_.size()); ++i) {
        // With cancel at 0 this answers 1, and with no cancel it answers 0. A single button that
        // is the cancel button gives -1.
        if (i != cancelIndex_) {
            return i;
        }
    }
    return -1;
}

void UIAlertView::setAlertViewStyle(UIAlertViewStyle style)
{
    style_ = style;
    // Any style change, even to the same style, removes the fields made for the previous style and
    // makes new ones. Fields a screen added itself are not in textFields_ and stay.
    for (const Ref<UITextField>& field : textFields_) {
        field->removeFromSuperview();
    }
    textFields_.clear();
    auto add = [this](bool secure) {
        // Each field is 252 by 25 at x 16, and y steps by 31 per field: the first is at 50 and the
        // second at 81.
        auto field = UITextField::initWithFrame(CGRectMake(16, 50 + 31 * CGFloat(textFields_.size()), 252, 25));
        field->setSecureTextEntry(secure);
        addSubview(field);
        textFields_.push_back(field);
    };
    // The default style and any other value make no fields.
    switch (style) {
    case UIAlertViewStyleSecureTextInput:
        add(true);
        break;
    case UIAlertViewStylePlainTextInput:
        add(false);
        break;
    case UIAlertViewStyleLoginAndPasswordInput:
        add(false);
        add(true);
        break;
    default:
        break;
    }
}

Ref<UITextField> UIAlertView::textFieldAtIndex(NSInteger index) const
{
    // Only indexes below the current style's field count are valid. The login style makes two
    // fields, so index 2 raises.
    if (index < 0 || index >= NSInteger(textFields_.size())) {
        NSException::raise(NSRangeException, stringWithFormat("textFieldIndex (%ld) is outside of the bounds of the "
                                                               "array of text fields",
                                                               long(index)));
    }
    return textFields_[size_t(index)];
}

void UIAlertView::show()
{
    auto& records = UIAlertView_cpp::records();
    Ref<UIAlertView> me = self<UIAlertView>();
    // An alert already visible or already waiting is ignored. It is not queued twice and not
    // recorded in shown again.
    if (visible_ || std::find(records.waiting.begin(), records.waiting.end(), me) != records.waiting.end()) {
        return;
    }
    // The alert is recorded when asked to show, even if it then waits, so shown lists alerts in
    // the order they were asked.
    records.shown.push_back(me);
    // One alert at a time: a second one waits until those before it are dismissed.
    if (!records.visible.empty() || !records.waiting.empty()) {
        // Waiting is checked as well as visible, so a new alert cannot pass earlier ones still in
        // the queue.
        records.waiting.push_back(me);
        return;
    }
    present();
}

void UIAlertView::present()
{
    Ref<UIAlertView> me = self<UIAlertView>();
    if (auto delegate = delegate_.lock()) {
        delegate->willPresentAlertView(me);
    }
    // Set between the callbacks: willPresent sees isVisible false, and didPresent sees the alert
    // visible and listed.
    visible_ = true;
    UIAlertView_cpp::records().visible.push_back(me);
    UIOverlayMotion::overlayDidShow(me, true);
    if (!textFields_.empty()) {
        // The first field is asked to become first responder before didPresent, so the delegate
        // runs after focus is requested.
        textFields_.front()->becomeFirstResponder();
    }
    if (auto delegate = delegate_.lock()) {
        delegate->didPresentAlertView(me);
    }
}

void UIAlertView::presentNextWaiting()
{
    auto& records = UIAlertView_cpp::records();
    // The queue moves only when nothing is on show. If a didDismiss callback already showed a new
    // alert while the queue was empty, that alert is visible and nothing more is presented here.
    if (!records.visible.empty() || records.waiting.empty()) {
        return;
    }
    // The reference is copied before the front entry is erased, so the alert stays alive while it
    // is presented.
    const Ref<UIAlertView> next = records.waiting.front();
    records.waiting.erase(records.waiting.begin());
    next->present();
}

void UIAlertView::hide(bool animated)
{
    visible_ = false;
    auto& visible = UIAlertView_cpp::records().visible;
    visible.erase(std::remove(visible.begin(), visible.end(), self<UIAlertView>()), visible.end());
    // Editing in the alert's fields is forced to end, so none of them stays first responder behind
    // a hidden alert.
    endEditing(true);
    UIOverlayMotion::overlayDidGo(self<UIAlertView>(), animated);
}

void UIAlertView::dismissWithClickedButtonIndex_animated(NSInteger buttonIndex, bool animated)
{
    Ref<UIAlertView> me = self<UIAlertView>();
    if (!visible_) {
        // Dismissed before its turn came: it never shows.
        auto& waiting = UIAlertView_cpp::records().waiting;
        // No callbacks are sent for a waiting alert that is dismissed, and it keeps its entry in
        // shown.
        waiting.erase(std::remove(waiting.begin(), waiting.end(), me), waiting.end());
        return;
    }
    if (auto delegate = delegate_.lock()) {
        delegate->alertView_willDismissWithButtonIndex(me, buttonIndex);
    }
    hide(animated);
    if (auto delegate = delegate_.lock()) {
        delegate->alertView_didDismissWithButtonIndex(me, buttonIndex);
    }
    // This runs after didDismiss, so the next alert's willPresent comes after this alert's
    // didDismiss.
    presentNextWaiting();
}

void UIAlertView::simulateClickButtonAtIndex(NSInteger buttonIndex)
{
    // Clicking an alert that is not on show raises, and so does clicking one still waiting.
    if (!visible_) {
        NSException::raise(NSInternalInconsistencyException, "the alert is not on show: " + description());
    }
    // With two buttons, only 0 and 1 are valid; anything else raises NSRangeException.
    if (buttonIndex < 0 || buttonIndex >= NSInteger(buttons_.size())) {
        NSException::raise(NSRangeException, stringWithFormat("button index %ld beyond the %ld buttons of %@",
                                                              long(buttonIndex), long(buttons_.size()), description()));
    }
    Ref<UIAlertView> me = self<UIAlertView>();
    if (auto delegate = delegate_.lock()) {
        delegate->alertView_clickedButtonAtIndex(me, buttonIndex);
    }
    dismissWithClickedButtonIndex_animated(buttonIndex, true);
}

void UIAlertView::simulateClickButtonWithTitle(const std::string& title)
{
    // When titles repeat, the first button with the title is clicked.
    auto it = std::find(buttons_.begin(), buttons_.end(), title);
    if (it == buttons_.end()) {
        NSException::raise(NSInvalidArgumentException, "no button \"" + title + "\" in " + description());
    }
    simulateClickButtonAtIndex(NSInteger(it - buttons_.begin()));
}

void UIAlertView::simulateSystemCancel()
{
    if (!visible_) {
        return;
    }
    Ref<UIAlertView> me = self<UIAlertView>();
    if (auto delegate = delegate_.lock()) {
        delegate->alertViewCancel(me);
    }
    // The delegate may already have dismissed the alert, as the default does. Only if it is still
    // on show is it hidden here, with no dismissal callbacks.
    if (visible_) {
        hide(true);
    }
    // If the delegate's dismissal already presented the next alert, this call finds one visible
    // and does nothing.
    presentNextWaiting();
}

std::vector<Ref<UIAlertView>> UIAlertView::visibleAlerts() { return UIAlertView_cpp::records().visible; }

Ref<UIAlertView> UIAlertView::currentAlert()
{
    // The current alert is the last one on show, or null when none is.
    return UIAlertView_cpp::records().visible.empty() ? nullptr : UIAlertView_cpp::records().visible.back();
}

std::vector<Ref<UIAlertView>> UIAlertView::shownAlerts() { return UIAlertView_cpp::records().shown; }

// Waiting alerts are listed oldest first, in the order they will be presented.
std::vector<Ref<UIAlertView>> UIAlertView::waitingAlerts() { return UIAlertView_cpp::records().waiting; }

void UIAlertView::resetRecords()
{
    // Only visible alerts need their flag cleared, because waiting ones were never marked visible.
    // No delegate is called.
    for (const Ref<UIAlertView>& alert : UIAlertView_cpp::records().visible) {
        alert->visible_ = false;
    }
    UIAlertView_cpp::records().visible.clear();
    UIAlertView_cpp::records().waiting.clear();
    UIAlertView_cpp::records().shown.clear();
    UIOverlayMotion::reset();
}

std::string UIAlertView::description() const
{
    std::string buttons;
    for (const std::string& b : buttons_) {
        buttons += (buttons.empty() ? "" : ", ") + b;
    }
    // For example, <UIAlertView "T" "M" [OK, Cancel]>.
    return "<UIAlertView \"" + title_ + "\" \"" + message_ + "\" [" + buttons + "]>";
}
