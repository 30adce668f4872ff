/*
 * Builds and runs headless action sheets: it collects button titles, shows and dismisses sheets
 * with delegate callbacks, and lets tests click a button or cancel. A file-local Records singleton
 * holds two lists shared by every sheet: the sheets on show now, and every sheet shown since the
 * last resetRecords. show appends to both lists and tells UIOverlayMotion; hide removes the sheet
 * from the visible list only. A click calls clickedButtonAtIndex and then
 * dismissWithClickedButtonIndex_animated, which wraps hide between the willDismiss and didDismiss
 * callbacks. The delegate is held weakly, and each callback is skipped once it is gone.
 */
#include "platform/uikit/UIActionSheet.h"
#include "platform/uikit/UIOverlayMotion.h"

#include <algorithm>

#include "platform/foundation/NSException.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIBarButtonItem.h"

namespace {
namespace UIActionSheet_cpp {

// Both lists hold strong references. A sheet on show stays in visible until it is hidden, and it
// stays in shown until resetRecords.
struct Records {
    std::vector<Ref<UIActionSheet>> visible;
    std::vector<Ref<UIActionSheet>> shown;
};

Records& records()
{
    // The records are allocated on the heap and never deleted, so they are never destroyed when
    // the process exits.
    static Records* instance = new Records;
    return *instance;
}

}  // namespace UIActionSheet_cpp
}  // namespace

void UIActionSheetDelegate::actionSheetCancel(const Ref<UIActionSheet>& actionSheet)
{
    // The default cancel with a cancel button makes a full simulated click (clicked, willDismiss,
    // didDismiss with that index). With no cancel button, it dismisses with index -1 and no
    // animation, so clickedButtonAtIndex is never sent.
    if (actionSheet->cancelButtonIndex() >= 0) {
        actionSheet->simulateClickButtonAtIndex(actionSheet->cancelButtonIndex());
    } else {
        actionSheet->dismissWithClickedButtonIndex_animated(-1, false);
    }
}

// The destructive button goes first and cancel goes last. For example, destructive "Delete",
// others {"Copy", "Move"} and cancel "Cancel" give Delete 0, Copy 1, Move 2 and Cancel 3, so
// destructiveIndex_ is 0 and cancelIndex_ is 3. An empty title leaves its index at -1.
Ref<UIActionSheet> UIActionSheet::initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
    const std::string& title, const Ref<UIActionSheetDelegate>& delegate, const std::string& cancelButtonTitle,
    const std::string& destructiveButtonTitle, const std::vector<std::string>& otherButtonTitles)
{
    auto sheet = create();
    sheet->title_ = title;
    sheet->delegate_ = delegate;
    if (!destructiveButtonTitle.empty()) {
        sheet->destructiveIndex_ = sheet->addButtonWithTitle(destructiveButtonTitle);
    }
    for (const std::string& other : otherButtonTitles) {
        sheet->addButtonWithTitle(other);
    }
    if (!cancelButtonTitle.empty()) {
        sheet->cancelIndex_ = sheet->addButtonWithTitle(cancelButtonTitle);
    }
    return sheet;
}

NSInteger UIActionSheet::addButtonWithTitle(const std::string& title)
{
    buttons_.push_back(title);
    // The new index is the size after the push minus one, so the first button gets 0.
    return NSInteger(buttons_.size()) - 1;
}

std::string UIActionSheet::buttonTitleAtIndex(NSInteger index) const
{
    // Any index out of range answers an empty string instead of throwing. This includes -1, the
    // value for no cancel button.
    return index >= 0 && index < NSInteger(buttons_.size()) ? buttons_[size_t(index)] : std::string();
}

// With four buttons, destructive 0 and cancel 3, index 0 is skipped and 1 is returned. A sheet
// with only destructive and cancel buttons answers -1.
NSInteger UIActionSheet::firstOtherButtonIndex() const
{
    for (NSInteger i = 0; i < NSInteger(buttons_.size()); ++i) {
        if (i != cancelIndex_ && i != destructiveIndex_) {
            return i;
        }
    }
    return -1;
}

void UIActionSheet::show(ShownFrom from)
{
    // The origin is recorded before the visibility check. Showing a sheet that is already visible
    // updates shownFrom but sends no callbacks and adds no record entries.
    shownFrom_ = from;
    if (visible_) {
        return;
    }
    Ref<UIActionSheet> me = self<UIActionSheet>();
    if (auto delegate = delegate_.lock()) {
        delegate->willPresentActionSheet(me);
    }
    // This is set between the two callbacks: willPresent sees isVisible false, and by didPresent
    // the sheet is visible and listed in visibleSheets.
    visible_ = true;
    UIActionSheet_cpp::records().visible.push_back(me);
    UIActionSheet_cpp::records().shown.push_back(me);
    UIOverlayMotion::overlayDidShow(me, true);
    if (auto delegate = delegate_.lock()) {
        delegate->didPresentActionSheet(me);
    }
}

void UIActionSheet::showInView(const Ref<UIView>& view)
{
    // shownInView_ is weak, so recording the view does not keep it alive.
    shownInView_ = view;
    show(ShownFrom::View);
}

void UIActionSheet::showFromToolbar(const Ref<UIView>& toolbar)
{
    shownInView_ = toolbar;
    show(ShownFrom::Toolbar);
}

void UIActionSheet::showFromTabBar(const Ref<UIView>& tabBar)
{
    shownInView_ = tabBar;
    show(ShownFrom::TabBar);
}

void UIActionSheet::showFromBarButtonItem_animated(const Ref<UIBarButtonItem>& item, bool animated)
{
    shownFromItem_ = item;
    show(ShownFrom::BarButtonItem);
}

void UIActionSheet::showFromRect_inView_animated(CGRect rect, const Ref<UIView>& view, bool animated)
{
    shownFromRect_ = rect;
    shownInView_ = view;
    show(ShownFrom::Rect);
}

void UIActionSheet::hide(bool animated)
{
    // Only the visible list is trimmed; the sheet keeps its entry in shown. The removal compares
    // references, so it finds this sheet only.
    visible_ = false;
    auto& visible = UIActionSheet_cpp::records().visible;
    visible.erase(std::remove(visible.begin(), visible.end(), self<UIActionSheet>()), visible.end());
    UIOverlayMotion::overlayDidGo(self<UIActionSheet>(), animated);
}

void UIActionSheet::dismissWithClickedButtonIndex_animated(NSInteger buttonIndex, bool animated)
{
    // Dismissing a sheet that is not on show does nothing, so a second dismissal sends no
    // callbacks.
    if (!visible_) {
        return;
    }
    Ref<UIActionSheet> me = self<UIActionSheet>();
    if (auto delegate = delegate_.lock()) {
        delegate->actionSheet_willDismissWithButtonIndex(me, buttonIndex);
    }
    // hide runs between the two callbacks: willDismiss sees the sheet still visible, and
    // didDismiss sees it gone from visibleSheets.
    hide(animated);
    if (auto delegate = delegate_.lock()) {
        delegate->actionSheet_didDismissWithButtonIndex(me, buttonIndex);
    }
}

void UIActionSheet::simulateClickButtonAtIndex(NSInteger buttonIndex)
{
    // Unlike dismissal, clicking a sheet that is not on show raises
    // NSInternalInconsistencyException.
    if (!visible_) {
        NSException::raise(NSInternalInconsistencyException, "the action sheet is not on show: " + description());
    }
    // With three buttons the valid indexes are 0 to 2; index 3 or -1 raises NSRangeException.
    if (buttonIndex < 0 || buttonIndex >= NSInteger(buttons_.size())) {
        NSException::raise(NSRangeException, stringWithFormat("button index %ld beyond the %ld buttons of %@",
                                                              long(buttonIndex), long(buttons_.size()), description()));
    }
    Ref<UIActionSheet> me = self<UIActionSheet>();
    if (auto delegate = delegate_.lock()) {
        delegate->actionSheet_clickedButtonAtIndex(me, buttonIndex);
    }
    dismissWithClickedButtonIndex_animated(buttonIndex, true);
}

void UIActionSheet::simulateClickButtonWithTitle(const std::string& title)
{
    // When titles repeat, the first button with the title is clicked.
    auto it = std::find(buttons_.begin(), buttons_.end(), title);
    if (it == buttons_.end()) {
        NSException::raise(NSInvalidArgumentException, "no button \"" + title + "\" in " + description());
    }
    simulateClickButtonAtIndex(NSInteger(it - buttons_.begin()));
}

void UIActionSheet::simulateSystemCancel()
{
    if (!visible_) {
        return;
    }
    Ref<UIActionSheet> me = self<UIActionSheet>();
    if (auto delegate = delegate_.lock()) {
        delegate->actionSheetCancel(me);
    }
    // The delegate's actionSheetCancel may already have dismissed the sheet, as the default does.
    // Only if it left the sheet on show is it hidden here, and then with no dismissal callbacks.
    if (visible_) {
        hide(true);
    }
}

// The caller gets a copy, so changing it leaves the records alone.
std::vector<Ref<UIActionSheet>> UIActionSheet::visibleSheets() { return UIActionSheet_cpp::records().visible; }

Ref<UIActionSheet> UIActionSheet::currentSheet()
{
    // The current sheet is the last one still on show, which is the most recently shown of those.
    // It is null when none is on show.
    return UIActionSheet_cpp::records().visible.empty() ? nullptr : UIActionSheet_cpp::records().visible.back();
}

std::vector<Ref<UIActionSheet>> UIActionSheet::shownSheets() { return UIActionSheet_cpp::records().shown; }

// Sheets still on show are marked not visible so they can be shown again. No delegate is called
// and overlayDidGo is not sent; UIOverlayMotion::reset clears its own state instead.
void UIActionSheet::resetRecords()
{
    for (const Ref<UIActionSheet>& sheet : UIActionSheet_cpp::records().visible) {
        sheet->visible_ = false;
    }
    UIActionSheet_cpp::records().visible.clear();
    UIActionSheet_cpp::records().shown.clear();
    UIOverlayMotion::reset();
}

std::string UIActionSheet::description() const
{
    std::string buttons;
    for (const std::string& b : buttons_) {
        // For example, title "T" with buttons Delete and Cancel gives <UIActionSheet "T" [Delete,
        // Cancel]>.
        buttons += (buttons.empty() ? "" : ", ") + b;
    }
    return "<UIActionSheet \"" + title_ + "\" [" + buttons + "]>";
}
