/*
 * Carries out what a FeedCellFull does when tapped, and follows the upload of a local entry.
 * Avatar and row taps require a login and go through FeedCellRoutes. The caption row can open a
 * sheet whose buttons and answers both come from sheetChoices, so the two stay in the same order.
 * Pause, resume and delete change the cell's own copy of the entry and the engine bridge's list,
 * then call the engine. Engine threads reach the cell only through the shared LocalProgress, under
 * its mutex, and its main-queue update reads the bar's value when it runs.
 */
#include <mutex>

#include "api/Categories.h"
#include "api/LoginState.h"
#include "api/RecordAccessors.h"
#include "api/SessionHooks.h"
#include "api/Tool.h"
#include "bridge/PZFFmpeg.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIProgressView.h"
#include "shell/FeedCellFull.h"
#include "shell/FeedCellRoutes.h"
#include "shell/UploadControl.h"
#include "social/UIUserButton.h"

namespace {
namespace FeedCellFullActions_cpp {

// The choices of the caption row's sheet, in the order of its buttons.
struct SheetChoice {
    // The kinds appear in one fixed order: place, each person, comment, cancel.
    enum Kind { Location, Person, Comment, Cancel } kind;
    Value user;
};

// Example: a channel with a place and two people gives Location 0, Person 1, Person 2, Comment 3,
// Cancel 4; without a place the people start at 0. The sheet's button indices are looked up in
// this same list.
std::vector<SheetChoice> sheetChoices(const Value& channel)
{
    std::vector<SheetChoice> choices;
    if (!Channel_getLocationText(channel).stringValue().empty()) {
        choices.push_back({SheetChoice::Location, Value()});
    }
    const Value people = Channel_getWithSB(channel);
    for (size_t index = 0; index < people.count(); ++index) {
        choices.push_back({SheetChoice::Person, people[index]});
    }
    choices.push_back({SheetChoice::Comment, Value()});
    choices.push_back({SheetChoice::Cancel, Value()});
    return choices;
}

}  // namespace FeedCellFullActions_cpp
}  // namespace

// ---- Local entry state -----------------------------------------------------------------------------------------

void FeedCellFull::setLocalEntry(bool isLocal, const std::string& guid)
{
    // Locked because progressChangedFor reads these two fields from engine threads.
    std::lock_guard hold(localProgress_->mutex);
    localProgress_->isLocal = isLocal;
    localProgress_->guid = guid;
}

bool FeedCellFull::isLocalMedia() const
{
    std::lock_guard hold(localProgress_->mutex);
    return localProgress_->isLocal;
}

// ---- People, rows, sheet -----------------------------------------------------------------------------------------

void FeedCellFull::fromUserSelected(const Ref<UIButton>& sender)
{
    // Without a login the login screen is shown instead of the person's page.
    if (!isLogin()) {
        PresentLogin();
        return;
    }
    const auto avatar = std::dynamic_pointer_cast<UIUserButton>(sender);
    // A sender that is not a UIUserButton passes an empty user.
    FeedCellRoutes::openUserPageOf(navigationController(), avatar ? avatar->userInfo() : Value());
}

void FeedCellFull::fakeCellClicked(const Ref<UIButton>& sender)
{
    using namespace FeedCellFullActions_cpp;
    if (!isLogin()) {
        PresentLogin();
        return;
    }
    // A row's tag is 10000 plus its index, so tag 10001 is row 1; a null sender gives -10000 and
    // is rejected below.
    const NSInteger index = (sender ? sender->tag() : 0) - kFeedRowTagBase;
    const Value channel = info_["channel"];
    const Value rows = Channel_getMyComposedComment(channel);
    if (index < 0 || size_t(index) >= rows.count()) {
        return;
    }
    const Value row = rows[size_t(index)];
    const bool hasPlace = !Channel_getLocationText(channel).stringValue().empty();
    const bool hasPeople = Channel_getWithSB(channel).count() > 0;
    // The caption row opens the sheet only when there is a place or at least one person; otherwise
    // it opens the video page like every other row.
    if (row["type"].stringValue() == "title_location_with" && (hasPlace || hasPeople)) {
        const Ref<UIActionSheet> sheet = UIActionSheet::create();
        sheet->setDelegate(self<FeedCellFull>());
        for (const SheetChoice& choice : sheetChoices(channel)) {
            switch (choice.kind) {
            case SheetChoice::Location:
                sheet->addButtonWithTitle(Channel_getLocationText(channel).stringValue());
                break;
            case SheetChoice::Person:
                sheet->addButtonWithTitle(User_getNick(choice.user).stringValue());
                break;
            case SheetChoice::Comment:
                sheet->addButtonWithTitle("评论");
                break;
            case SheetChoice::Cancel:
                sheet->addButtonWithTitle("取消");
                break;
            }
        }
        const Ref<UINavigationController> navigation = navigationController();
        // Without a navigation controller the sheet is shown from a null toolbar.
        sheet->showFromToolbar(navigation ? Ref<UIView>(navigation->toolbar()) : nullptr);
        return;
    }
    FeedCellRoutes::openVideoPageOf(navigationController(), channel);
}

void FeedCellFull::actionSheet_clickedButtonAtIndex(const Ref<UIActionSheet>&, NSInteger buttonIndex)
{
    using namespace FeedCellFullActions_cpp;
    const Value channel = info_["channel"];
    // Rebuilt from info_'s channel with the same function that added the buttons, so a button
    // index maps back to the same choice.
    const std::vector<SheetChoice> choices = sheetChoices(channel);
    // An index outside the list is ignored.
    if (buttonIndex < 0 || size_t(buttonIndex) >= choices.size()) {
        return;
    }
    const SheetChoice& choice = choices[size_t(buttonIndex)];
    switch (choice.kind) {
    case SheetChoice::Location:
        FeedCellRoutes::openPlaceMap(navigationController(), channel);
        break;
    case SheetChoice::Person:
        FeedCellRoutes::openUserPageOf(navigationController(), choice.user);
        break;
    case SheetChoice::Comment:
        FeedCellRoutes::openVideoPageOf(navigationController(), channel);
        break;
    case SheetChoice::Cancel:
        break;
    }
}

// ---- Forward flag and advertisement ----------------------------------------------------------------------------

void FeedCellFull::forward()
{
    FeedCellRoutes::openShareDialog(navigationController(), info_["channel"]);
}

void FeedCellFull::adClicked()
{
    FeedCellRoutes::openWebAction(info_["pos"], navigationController());
}

void FeedCellFull::adCloseClicked()
{
    // The close is recorded first, then announced so screens that observe the notification can
    // drop the advertisement.
    SetAdClosed();
    NSNotificationCenter::defaultCenter()->postNotificationName_object(kAdCloseClickedNotification);
}

// ---- Local entries ----------------------------------------------------------------------------------------------

void FeedCellFull::localVideoContine_Pause(const Ref<UIButton>& sender)
{
    const int status = info_["status"].intValue();
    const std::string guid = info_["guid"].stringValue();
    const Ref<PZFFmpeg> ffmpeg = g_ffmpeg.get();
    // The entry is this cell's copy; the bridge's list is changed under its own lock so that a later
    // refill and the engine's threads see the same status.
    if (status == 1 || status == 2) {
        info_.setObject_forKey(Value(4), "status");
        if (ffmpeg) {
            ffmpeg->setLocalVideoValue(guid, Value(4), "status");
        }
        if (sender) {
            sender->setTitle_forState("继续", UIControlStateNormal);
        }
        PZFFmpeg::stopUpload(guid);
    } else if (status == 4) {
        info_.setObject_forKey(Value(2), "status");
        if (ffmpeg) {
            ffmpeg->setLocalVideoValue(guid, Value(2), "status");
        }
        if (sender) {
            sender->setTitle_forState("暂停", UIControlStateNormal);
        }
        PZFFmpeg::startUpload(guid);
    }
}

void FeedCellFull::localVideoDelete()
{
    UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", "确认删除？",
                                                                                    self<FeedCellFull>(), "取消",
                                                                                    {"确定"})
        ->show();
}

void FeedCellFull::alertView_clickedButtonAtIndex(const Ref<UIAlertView>&, NSInteger buttonIndex)
{
    // Index 0 is the cancel button; only index 1, the one other button, deletes.
    if (buttonIndex != 1) {
        return;
    }
    const std::string guid = info_["guid"].stringValue();
    // The file is deleted before the entry leaves the bridge's list.
    PZFFmpeg::deleteLocalFileGuid(guid);
    if (const Ref<PZFFmpeg> ffmpeg = g_ffmpeg.get()) {
        ffmpeg->removeLocalVideo(guid);
    }
    // The own page is held weakly: when it is gone half a second later there is nothing to refresh.
    Weak<FeedVC> parent = parent_;
    // Captured so the cell stays alive until the delayed refresh has run.
    Ref<FeedCellFull> keep = self<FeedCellFull>();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC / 2), dispatch_get_main_queue(), [parent, keep] {
        FeedCellRoutes::refreshLocalMedias(parent.lock());
    });
}

// ---- Progress --------------------------------------------------------------------------------------------------

void FeedCellFull::progressChanged()
{
    // Passes the shared state rather than the cell, so the queued block holds LocalProgress and
    // reaches the cell only weakly.
    progressChangedFor(localProgress_);
}

void FeedCellFull::progressChangedFor(const std::shared_ptr<LocalProgress>& progress)
{
    // Reports come from several engine threads, in any order and in storms. The value is read on the
    // main thread when the update runs, so the bar always ends on the entry's latest value, and one
    // queued update per cell stands for every report that arrives before it runs.
    {
        std::lock_guard hold(progress->mutex);
        // Example: three reports before the main queue runs: the first sets the flag and queues
        // one block, the other two return here.
        if (!progress->isLocal || progress->updatePending) {
            return;
        }
        progress->updatePending = true;
    }
    dispatch_async(dispatch_get_main_queue(), [progress] {
        std::string guid;
        {
            std::lock_guard hold(progress->mutex);
            // Cleared before the value is read, so a report that arrives while this block runs
            // queues one more update rather than being lost.
            progress->updatePending = false;
            // The cell may have been filled with a feed item since the update was queued.
            if (!progress->isLocal) {
                return;
            }
            guid = progress->guid;
        }
        const Ref<FeedCellFull> shown = progress->cell.lock();
        const Ref<PZFFmpeg> ffmpeg = g_ffmpeg.get();
        if (!shown || !ffmpeg) {
            return;
        }
        const Value percent = ffmpeg->localVideoValue(guid, "upprocess");
        // With no upload value for the guid the bar keeps its last value.
        if (percent.isNil()) {
            return;
        }
        const Ref<UploadControl> control = shown->localUploadControl();
        if (control) {
            // The percent runs from 0 to 100; 45 becomes 0.45.
            control->progress()->setProgress(float(percent.doubleValue() / 100));
        }
        // An upload the engine stopped (it failed, or cannot go on) is paused: the row offers to go on.
        const int shownStatus = shown->info_["status"].intValue();
        // Only a row still shown as 1 or 2 is switched to 4, matching the pause button's switch,
        // so the button's next tap resumes.
        if (ffmpeg->localVideoValue(guid, "status").intValue() == 4 && (shownStatus == 1 || shownStatus == 2)) {
            shown->info_.setObject_forKey(Value(4), "status");
            if (control) {
                control->upload_pause()->setTitle_forState("继续", UIControlStateNormal);
            }
        }
    });
}
