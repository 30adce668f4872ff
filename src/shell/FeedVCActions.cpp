// The feed's actions beside reading: the record menu, posting to a topic, importing a movie, following
// the header's person or the topic, the home feed's two reminders and the first-login tip.
#include <algorithm>

#include "api/Categories.h"
#include "api/LoginState.h"
#include "api/PZRequest.h"
#include "api/SessionHooks.h"
#include "api/Tool.h"
#include "bridge/PZFFmpeg.h"
#include "capture/PZVideoCaptureController.h"
#include "capture/VideoShareController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScreen.h"
#include "shell/FeedBars.h"
#include "shell/FeedVC.h"
#include "shell/ombriAppDelegate.h"
#include "shell/HeaderView.h"
#include "shell/RootViewController.h"
#include "shell/VideoMainPage.h"
#include "social/FindFriendResult.h"
#include "social/FindFriendVC.h"
#include "social/MessageBoxVC.h"
#include "widgets/WebViewController.h"

namespace {
namespace FeedVCActions_cpp {

// Positions of the radial menu's items, in the order buildRecordMenu passes them;
// radialMenu_didSelectIndex and refreshRecordMenuItem both index by these, so the three must
// change together.
enum RecordMenuIndex : int { kRecordItem = 0, kLiveOrFriendsItem = 1, kImportItem = 2 };

// One-button alert with no delegate, so nothing is told when it is dismissed.
void alert(const std::string& message)
{
    UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", message, nullptr, "确定")
        ->show();
}

// Whether the stored account may record live.
bool canLive()
{
    // The stored account is read on every call, so the answer follows whatever the defaults hold
    // at that moment.
    return NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey)["canlive"].boolValue();
}

// An item's pressed image is named from its normal image with "_down" appended, e.g.
// "menu_item_record" and "menu_item_record_down"; no content images are set.
Ref<RadialMenuItem> menuItem(const std::string& name)
{
    return RadialMenuItem::initWithImage_highlightedImage_ContentImage_highlightedContentImage(
        UIImage::imageNamed(name), UIImage::imageNamed(name + "_down"), nullptr, nullptr);
}

// The middle item's image is chosen in one place so that building and refreshing the menu agree.
std::string liveOrFriendsImage()
{
    return canLive() ? "menu_item_living" : "menu_item_friend";
}

// Falls back to an empty Value when g_ffmpeg holds nothing, so callers index into an empty value
// instead of through a null pointer.
Value remind()
{
    auto ffmpeg = g_ffmpeg.get();
    return ffmpeg ? ffmpeg->remind() : Value();
}

}  // namespace FeedVCActions_cpp
}  // namespace

// ---- Record menu ----------------------------------------------------------------------------------------

void FeedVC::buildRecordMenu()
{
    using namespace FeedVCActions_cpp;
    // The menu is built once; later changes to the middle item go through refreshRecordMenuItem.
    if (coolMenu_) {
        return;
    }
    coolMenu_ = RadialMenu::initWithFrame_menus(
        CGRectMake(10, -60, 200, 200),
        {menuItem("menu_item_record"), menuItem(liveOrFriendsImage()), menuItem("menu_item_import")});
    // Selections come back to radialMenu_didSelectIndex.
    coolMenu_->setDelegate(self<FeedVC>());
    view()->addSubview(coolMenu_);
}

void FeedVC::refreshRecordMenuItem()
{
    // Nothing to do before the menu exists or while it holds fewer than two items, which keeps the
    // index in range.
    if (!coolMenu_ || coolMenu_->menusArray().size() <= FeedVCActions_cpp::kLiveOrFriendsItem) {
        return;
    }
    const std::string name = FeedVCActions_cpp::liveOrFriendsImage();
    const Ref<RadialMenuItem>& item = coolMenu_->menusArray()[FeedVCActions_cpp::kLiveOrFriendsItem];
    // Both states are replaced, e.g. "menu_item_living" and "menu_item_living_down", so the
    // pressed look matches the new item.
    item->setImage(UIImage::imageNamed(name));
    item->setHighlightedImage(UIImage::imageNamed(name + "_down"));
}

bool FeedVC::cameraAvailable()
{
    // Only the rear camera counts as a camera here.
    return UIImagePickerController::isCameraDeviceAvailable(UIImagePickerControllerCameraDeviceRear);
}

void FeedVC::radialMenu_didSelectIndex(const Ref<RadialMenu>&, int index)
{
    using namespace FeedVCActions_cpp;
    // Every item needs a login; without one the login screen comes up and the choice is dropped.
    if (!isLogin()) {
        PresentLogin();
        return;
    }
    switch (index) {
    case kRecordItem: {
        if (!cameraAvailable()) {
            alert("无摄像头");
            return;
        }
        // Plain recording is presented inside a navigation controller whose bar is hidden.
        auto capture = PZVideoCaptureController::initWithScreen(UIScreen::mainScreen());
        auto navigation = CustomImage::MyNaviWithRoot(capture);
        navigation->setNavigationBarHidden(true);
        presentModalViewController_animated(navigation, true);
        break;
    }
    case kLiveOrFriendsItem:
        if (canLive()) {
            if (!cameraAvailable()) {
                alert("无摄像头");
                return;
            }
            // Live recording presents the capture controller bare, flagged live before it appears.
            auto capture = PZVideoCaptureController::initWithScreen(UIScreen::mainScreen());
            capture->setLive(true);
            presentModalViewController_animated(capture, true);
        } else if (auto navigation = navigationController()) {
            navigation->pushViewController_animated(FindFriendVC::create(), true);
        }
        break;
    case kImportItem: presentMoviePicker(); break;
    default: break;
    }
}

// ---- Posting to a topic and importing -------------------------------------------------------------------

void FeedVC::presentMoviePicker()
{
    // Offers only movies from the saved album; the choice returns to
    // imagePickerController_didFinishPickingMediaWithInfo.
    auto picker = UIImagePickerController::create();
    picker->setSourceType(UIImagePickerControllerSourceTypeSavedPhotosAlbum);
    picker->setMediaTypes({"public.movie"});
    picker->setAllowsEditing(true);
    picker->setDelegate(self<FeedVC>());
    presentModalViewController_animated(picker, true);
}

void FeedVC::iWillShare()
{
    if (!isLogin()) {
        PresentLogin();
        return;
    }
    UIActionSheet::initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
        "选择操作", self<FeedVC>(), "取消", "", {"拍摄", "导入"})
        ->showInView(view());
}

// Button 0 is taken as shooting and 1 as importing; any other index, such as the cancel button,
// does nothing.
void FeedVC::actionSheet_clickedButtonAtIndex(const Ref<UIActionSheet>&, NSInteger buttonIndex)
{
    if (buttonIndex == 0) {
        auto capture = PZVideoCaptureController::create();
        auto navigation = CustomImage::MyNaviWithRoot(capture);
        // Presented from the feed's navigation controller when there is one, else from the feed
        // itself.
        if (auto own = navigationController()) {
            own->presentModalViewController_animated(navigation, true);
        } else {
            presentModalViewController_animated(navigation, true);
        }
        // The capture screen gets the topic from allInfo_ after it has been presented.
        capture->setTopic(allInfo_["topic"]);
    } else if (buttonIndex == 1) {
        presentMoviePicker();
    }
}

void FeedVC::imagePickerController_didFinishPickingMediaWithInfo(const Ref<UIImagePickerController>& picker,
                                                                 const Value& info)
{
    // The URL may come as an NSURL or as a string; either is reduced to a file path below.
    const Value media = info[UIImagePickerControllerMediaURL];
    if (!media.isNilOrNull()) {
        auto share = VideoShareController::create();
        // Only a topic feed tags the imported video with its topic.
        if (type_ == FeedTypeTopic) {
            share->setTopic(allInfo_["topic"]);
        }
        std::string path;
        if (auto url = media.object<NSURL>()) {
            path = url->path();
        } else {
            path = media.stringValue();
        }
        // A movie that cannot be imported gets an alert and closes the picker; the early return
        // keeps it from being dismissed a second time.
        if (!VideoShareController::isImportableMovie(path)) {
            FeedVCActions_cpp::alert(kImportFailedMessage);
            picker->dismissModalViewControllerAnimated(true);
            return;
        }
        share->setGuid(PZFFmpeg::getMovieGuid(path));
        if (auto navigation = navigationController()) {
            navigation->pushViewController_animated(share, true);
        }
    } else {
        // A reply without a media URL is treated as a cancelled import.
        FeedVCActions_cpp::alert("导入取消");
    }
    picker->dismissModalViewControllerAnimated(true);
}

void FeedVC::imagePickerControllerDidCancel(const Ref<UIImagePickerController>& picker)
{
    picker->dismissModalViewControllerAnimated(true);
}

// Picking a still image only closes the picker.
void FeedVC::imagePickerController_didFinishPickingImage_editingInfo(const Ref<UIImagePickerController>& picker,
                                                                     const Ref<NSObject>&, const Value&)
{
    picker->dismissModalViewControllerAnimated(true);
}

// ---- Following ----------------------------------------------------------------------------------------

void FeedVC::followOrUnfollow()
{
    if (!isLogin()) {
        PresentLogin();
        return;
    }
    const Value suid = userInfo_["suid"];
    Ref<HTTPRequest> request;
    // An odd relation_ counts as following, as actionReplyArrived reads it too: 1 sends an
    // unfollow, 0 or 2 a follow.
    if (relation_ % 2 != 0) {
        request = PZRequest::unfollowHe(suid);
    } else {
        request = PZRequest::followHe(suid);
    }
    // The reply is told apart from the others by comparing it with followUnfollowRequest_ in
    // actionReplyArrived.
    startRequest(followUnfollowRequest_, request);
}

void FeedVC::followThisTopic()
{
    if (!isLogin()) {
        PresentLogin();
        return;
    }
    startRequest(followTopicRequest_, PZRequest::followTopic_action(suid_, true));
}

// Each branch clears its stored request first, so a later reply for the same request matches
// nothing.
void FeedVC::actionReplyArrived(const Ref<HTTPRequest>& request, const Value& reply)
{
    if (request == followUnfollowRequest_) {
        followUnfollowRequest_ = nullptr;
        const bool followedBefore = relation_ % 2 != 0;
        // relation_ takes the reply's "type" whatever its status.
        relation_ = reply["type"].intValue();
        // The page counts the person among the fans once the service took the follow, and no longer
        // once it took the unfollow: the header shows the count the service now has.
        const bool followedNow = relation_ % 2 != 0;
        // The count moves only on status 200, a changed parity and a dictionary eventCnt. With 10
        // fans, 0→1 gives 11 and 1→0 gives 9; std::max keeps an unfollow at 0 fans from going to
        // -1.
        const bool countChanged = reply["status"].intValue() == 200 && followedBefore != followedNow &&
                                  userInfo_["eventCnt"].isDictionary();
        if (countChanged) {
            // Both levels are copied mutable before writing, so the dictionaries read from
            // userInfo_ are never written to.
            Value counts = userInfo_["eventCnt"].mutableCopy();
            counts.setObject_forKey(Value(std::max(0, counts["fans"].intValue() + (followedNow ? 1 : -1))), "fans");
            userInfo_ = userInfo_.mutableCopy();
            userInfo_.setObject_forKey(counts, "eventCnt");
        }
        const Weak<FeedVC> weak = weakSelf<FeedVC>();
        // Runs on the main queue through a weak reference: a feed freed meanwhile is left alone.
        // The table reloads only when the count changed, but the follow button always takes
        // relation_ as it stands when the block runs.
        dispatch_async(dispatch_get_main_queue(), [weak, countChanged] {
            auto feed = weak.lock();
            if (feed && countChanged) {
                feed->reloadData();
            }
            if (feed && feed->headerView_) {
                Tool::setButtonStatus_withRelation(feed->headerView_->followOrUnfollow, feed->relation_);
            }
        });
    } else if (request == followTopicRequest_) {
        followTopicRequest_ = nullptr;
        // On success the button reads "已关注" and is disabled, so the topic cannot be followed twice
        // from this page; a failure leaves it as it was.
        if (reply["status"].intValue() == 200 && topicAction_) {
            topicAction_->followTopic()->setTitle_forState("已关注", UIControlStateNormal);
            topicAction_->followTopic()->setEnabled(false);
        }
    } else if (request == tagMsgboxToReaded_) {
        tagMsgboxToReaded_ = nullptr;
        if (reply["status"].intValue() == 200) {
            // The reply to the message-box request made in systemRemindClicked; on success other
            // screens are told through kSystemDismissNotification.
            NSNotificationCenter::defaultCenter()->postNotificationName_object(kSystemDismissNotification, Value());
        }
    }
}

void FeedVC::videoMarked(const Value& scid, int mark)
{
    // Without a video id or with a mark below 1 nothing changes.
    if (scid.isNilOrNull() || mark < 1) {
        return;
    }
    const std::string marked = scid.stringValue();
    bool shown = false;
    for (const Value& item : channels_.arrayItems()) {
        if (!item.isDictionary()) {
            continue;
        }
        // A video sits either under "channel" or under "comment"."channel"; items with neither are
        // skipped.
        Value channel = item["channel"].isDictionary() ? item["channel"] : item["comment"]["channel"];
        if (!channel.isDictionary() || channel["scid"].stringValue() != marked) {
            continue;
        }
        Value own;
        Value others = Value::array();
        // The existing marks are split into the person's own entry, kept only for its user, and
        // everyone else's.
        for (const Value& entry : channel["mark"]["result"].arrayItems()) {
            if (acountIsSelf(entry["user"]["suid"])) {
                own = entry["user"];
            } else {
                others.addObject(entry);
            }
        }
        // A first mark has no own entry, so the user is built from the stored account.
        if (own.isNil()) {
            const Value account = NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey);
            own = Value::dictionary({{"suid", getSelfSuid()}, {"nick", account["nick"].stringValue()},
                                     {"icon", account["icon"].stringValue()}});
        }
        // The person's own mark heads the video's marks, as the service lists it.
        Value marks = Value::array({Value::dictionary({{"user", own}, {"mark", mark}})});
        // E.g. old marks [A, self] become [self with the new mark, A].
        marks.addObjectsFromArray(others);
        Value list = channel["mark"].isDictionary() ? channel["mark"].mutableCopy() : Value::dictionary();
        list.setObject_forKey(marks, "result");
        // "total" is the length of the rebuilt list, 2 in the example above, not the old total.
        list.setObject_forKey(Value(int(marks.count())), "total");
        channel.setObject_forKey(list, "mark");
        Value shownItem = item;
        shownItem.setObject_forKey(Value(mark), "selfmark");
        shown = true;
    }
    // The table reloads only when some video matched.
    if (shown && table_) {
        table_->reloadData();
    }
}

// ---- Reminders ----------------------------------------------------------------------------------------

void FeedVC::fansRemindReceived()
{
    // Only the home feed shows the fans reminder in its header.
    if (type_ == FeedTypeHome && headerView_) {
        headerView_->fullFillFansRemindWith(FeedVCActions_cpp::remind()["fans"]);
    }
}

void FeedVC::fansRemindClicked()
{
    const Value fans = FeedVCActions_cpp::remind()["fans"];
    const int count = fans["cnt"].intValue();
    // More than one new fan opens the fans list, exactly one opens that fan's page, and zero opens
    // nothing.
    if (count > 1) {
        showFriendFans();
    } else if (count == 1) {
        if (auto navigation = navigationController()) {
            navigation->pushViewController_animated(
                FeedVC::myinitWithType_andSuid(FeedTypeUser, fans["fan"]["suid"]), true);
        }
    }
    // The reminder is hidden after any click, even when nothing opened.
    if (headerView_ && headerView_->fansRemindView) {
        headerView_->fansRemindView->setHidden(true);
    }
}

void FeedVC::showFriendFans()
{
    SliderToRightShowFans();
}

void FeedVC::systemRemindReceived()
{
    if (systemMsgBottom_) {
        systemMsgBottom_->fullFillWithInfo(FeedVCActions_cpp::remind()["sys"]);
        // layoutFoot runs after each change to the bar, so the footer follows its contents and
        // visibility.
        layoutFoot();
    }
}

void FeedVC::systemRemindDismiss()
{
    if (systemMsgBottom_) {
        systemMsgBottom_->setHidden(true);
        layoutFoot();
    }
}

void FeedVC::systemRemindClicked()
{
    // The message box is marked read by asking for its first page; actionReplyArrived handles the
    // reply.
    startRequest(tagMsgboxToReaded_, PZRequest::getMessageAtPage(0));
    const Value sys = FeedVCActions_cpp::remind()["sys"];
    const std::string action = sys["action"].stringValue();
    const Value data = sys["data"];
    const Ref<UINavigationController> navigation = navigationController();
    Ref<UIViewController> next;
    // "chan" and "cmt" open the video page with types 2 and 3; "url" opens only when it parses and
    // is presented modally, not pushed; any other action opens nothing, yet the bar is still
    // hidden below.
    if (action == "sys") {
        next = MessageBoxVC::create();
    } else if (action == "chan") {
        next = VideoMainPage::myinitWithType_data(2, data);
    } else if (action == "cmt") {
        next = VideoMainPage::myinitWithType_data(3, data);
    } else if (action == "url" && NSURL::URLWithString(data.stringValue())) {
        auto browser = ModalWebViewController::initWithAddress(data.stringValue());
        browser->setModalPresentationStyle(UIModalPresentationPageSheet);
        browser->setAvailableActions(7);
        presentModalViewController_animated(browser, true);
    } else if (action == "user") {
        next = FeedVC::myinitWithType_andSuid(FeedTypeUser, data);
    }
    // A page is pushed only when both a page and a navigation controller exist.
    if (next && navigation) {
        navigation->pushViewController_animated(next, true);
    }
    if (systemMsgBottom_) {
        systemMsgBottom_->setHidden(true);
        layoutFoot();
    }
}

// ---- First-login tip ------------------------------------------------------------------------------------

void FeedVC::buildFirstTip()
{
    // The tip is built once, and only on the first login.
    if (!isFirstLogin() || firstTipView_) {
        return;
    }
    // The tip comes from the common views at kFirstTipNibIndex; if there is none, nothing is
    // shown.
    firstTipView_ = commonViewAtIndex(kFirstTipNibIndex);
    if (!firstTipView_) {
        return;
    }
    view()->addSubview(firstTipView_);
    showFirstTipUnlessFailureShows();
    const Ref<FeedVC> me = self<FeedVC>();
    // Both close controls lead to tipCanceled and the action control to firstTipAction; a tagged
    // view that is not a UIControl is skipped.
    for (NSInteger tag : {kFirstTipCloseTag, kFirstTipCloseOtherTag}) {
        if (auto control = std::dynamic_pointer_cast<UIControl>(firstTipView_->viewWithTag(tag))) {
            control->addTarget_action_forControlEvents(me, UIControlAction::make("tipCanceled", &FeedVC::tipCanceled),
                                                       UIControlEventTouchUpInside);
        }
    }
    if (auto control = std::dynamic_pointer_cast<UIControl>(firstTipView_->viewWithTag(kFirstTipActionTag))) {
        control->addTarget_action_forControlEvents(me, UIControlAction::make("firstTipAction", &FeedVC::firstTipAction),
                                                   UIControlEventTouchUpInside);
    }
}

void FeedVC::firstTipAction()
{
    if (auto navigation = navigationController()) {
        const int loginType = getLoginType();
        // Login type 0 opens the friend finder; 2 opens the results for "qq", any other for
        // "lumo".
        if (loginType == 0) {
            navigation->pushViewController_animated(FindFriendVC::create(), true);
        } else {
            navigation->pushViewController_animated(FindFriendResult::myinit(loginType == 2 ? "qq" : "lumo"), true);
        }
    }
    // The tip closes after its action.
    tipCanceled();
}

void FeedVC::tipCanceled()
{
    if (firstTipView_) {
        // The tip fades away rather than vanishing, and takes no more touches meanwhile.
        const Ref<UIView> tip = std::move(firstTipView_);
        firstTipView_ = nullptr;
        tip->setUserInteractionEnabled(false);
        UIView::animateWithDuration_animations_completion(
            kFirstTipFadeDuration, [tip] { tip->setAlpha(0); },
            [weakTip = Weak<UIView>(tip)](bool) {
                if (auto gone = weakTip.lock()) gone->removeFromSuperview();
            });
    }
    // TipsShowed is called even when no tip was on screen.
    TipsShowed();
}
