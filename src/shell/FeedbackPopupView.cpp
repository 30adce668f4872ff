/*
 * Shows a popup panel for one video over the app's window. installFeedbackPanel hands
 * FeedbackPopup a presenter that calls showAtPostion_withChannel_andNavi, which loads the panel
 * from the "CommonViews" nib, places its bubble near the tapped point and asks the service who
 * watched the video. The reply lays out the viewers' avatars in pages of a scroll view, with the
 * page control kept in step by the scroll delegate methods. Each action button ends in close,
 * which cancels the viewers request and takes the panel off the window. The mark and deletion
 * requests are answered by the application delegate, not by the panel.
 */
#include "shell/FeedbackPopupView.h"

#include <algorithm>
#include <cmath>

#include "api/Categories.h"
#include "api/LoginState.h"
#include "api/PZRequest.h"
#include "api/RecordAccessors.h"
#include "api/ServiceReply.h"
#include "capture/FeedbackPopup.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINib.h"
#include "platform/uikit/UIPageControl.h"
#include "platform/uikit/UIWindow.h"
#include "shell/FeedCellRoutes.h"
#include "shell/PopupPlacement.h"
#include "shell/VideoPageViews.h"
#include "shell/ombriAppDelegate.h"

namespace {
namespace FeedbackPopupView_cpp {

// The application delegate takes the replies of the mark and the deletion; without one they go
// unanswered.
Weak<HTTPRequestDelegate> applicationDelegate()
{
    return std::dynamic_pointer_cast<HTTPRequestDelegate>(UIApplication::sharedApplication()->delegate());
}

}  // namespace FeedbackPopupView_cpp
}  // namespace

void installFeedbackPanel()
{
    // The returned panel is dropped here; the window keeps it as a subview.
    FeedbackPopup::setPresenter([](CGPoint point, const Value& channel, const Ref<UINavigationController>& navigation) {
        FeedbackPopupView::showAtPostion_withChannel_andNavi(point, channel, navigation);
    });
}

Ref<FeedbackPopupView> FeedbackPopupView::showAtPostion_withChannel_andNavi(CGPoint point, const Value& channel,
                                                                              const Ref<UINavigationController>& navigation)
{
    const Ref<UIApplicationDelegate> application = UIApplication::sharedApplication()->delegate();
    const Ref<UIWindow> window = application ? application->window() : nullptr;
    // Without the delegate's window nothing is shown and null is returned.
    if (!window) {
        return nullptr;
    }
    registerVideoPageViews();
    const auto objects = UINibRegistry::instantiate("CommonViews", nullptr);
    // Too few nib objects, or one of another type at kFeedbackPanelNibIndex, gives null and adds
    // nothing.
    const Ref<FeedbackPopupView> panel =
        objects.size() > kFeedbackPanelNibIndex ? std::dynamic_pointer_cast<FeedbackPopupView>(objects[kFeedbackPanelNibIndex])
                                                : nullptr;
    if (!panel) {
        return nullptr;
    }
    // A non-dictionary channel becomes an empty dictionary, so its "scid" lookups find nothing.
    panel->channel_ = channel.isDictionary() ? channel.mutableCopy() : Value::dictionary();
    panel->position_ = point;
    // The panel spans the whole window; only popView is placed near the point.
    panel->setFrame(window->bounds());
    window->addSubview(panel);

    // The point is in the navigation controller's view; the bubble is placed in the window's
    // coordinates, so that it stands next to the button whatever lies above the navigation view.
    CGPoint at = point;
    if (navigation && navigation->isViewLoaded() && navigation->view()->window() == window) {
        at = navigation->view()->convertPoint_toView(point, window);
    }
    // Under the button when there is room, above it when the button is low on the screen.
    const CGSize size = panel->popView->frame().size;
    // The bubble's right edge starts 15 past the point and 5 below it: at (300, 100) with a width
    // of 200 it starts at x 115, y 105, before PopupFrameNearPoint fits it into PopupArea.
    panel->popView->setFrame(PopupFrameNearPoint(at, CGRectMake(at.x - size.width + 15, at.y + 5, size.width, size.height),
                                                 5, PopupArea(window)));
    panel->navigationController_ = navigation;

    // Deletion is offered only to a logged-in user whose suid matches the video owner's, compared
    // as strings.
    const bool own = !getSelfSuid().isNilOrNull() &&
                     User_getSuid(Channel_getOwner(panel->channel_)).stringValue() == getSelfSuid().stringValue();
    panel->deleteButton->setHidden(!own);
    panel->askForVisited();
    return panel;
}

// The request is cancelled with its delegates cleared, so it cannot call back into a destroyed
// panel.
FeedbackPopupView::~FeedbackPopupView() { dropVisitedRequest(); }

void FeedbackPopupView::askForVisited()
{
    // Any earlier request is cancelled, so one at most is in flight and replies can be matched
    // against visitedRequest_.
    dropVisitedRequest();
    visitedRequest_ = PZRequest::getVideoInfo_withType_isCmtID(channel_["scid"], kVisitedFillType, false);
    visitedRequest_->setTag(kVisitedRequestTag);
    visitedRequest_->setDelegate(weakSelf<FeedbackPopupView>());
    visitedRequest_->startAsynchronous();
}

void FeedbackPopupView::dropVisitedRequest()
{
    if (visitedRequest_) {
        visitedRequest_->clearDelegatesAndCancel();
        visitedRequest_ = nullptr;
    }
}

void FeedbackPopupView::close()
{
    // A reply that comes after this would lay out a panel nobody sees, or one already gone.
    dropVisitedRequest();
    removeFromSuperview();
}

// ---- The viewers --------------------------------------------------------------------------------------

void FeedbackPopupView::requestFinished(const Ref<HTTPRequest>& request)
{
    // Only the current request with the viewers tag is handled; stale or foreign replies are
    // ignored.
    if (!request || request != visitedRequest_ || request->tag() != kVisitedRequestTag) {
        return;
    }
    visitedRequest_ = nullptr;
    const Value reply = ServiceReply::of(request);
    const Value visited = Channel_getVisited(reply["result"]);
    const Weak<FeedbackPopupView> weak = weakSelf<FeedbackPopupView>();
    // Layout runs on the main queue, and only if the panel still exists.
    dispatch_async(dispatch_get_main_queue(), [weak, visited] {
        if (const Ref<FeedbackPopupView> panel = weak.lock()) {
            panel->layoutVisited(visited);
        }
    });
}

void FeedbackPopupView::requestFailed(const Ref<HTTPRequest>& request)
{
    if (!request || request != visitedRequest_ || request->tag() != kVisitedRequestTag) {
        return;
    }
    visitedRequest_ = nullptr;
    const Value reply = ServiceReply::of(request);
    // The failure alert shows the reply's "msg".
    UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("获取观看的人失败",
                                                                                    reply["msg"].stringValue(), nullptr, "确定")
        ->show();
}

void FeedbackPopupView::layoutVisited(const Value& visited)
{
    // A non-array reply counts as no viewers and shows "已有0个人观看".
    visited_ = visited.isArray() ? visited : Value::array();
    // Old avatars are removed first, so a second layout does not stack over the first.
    for (const Ref<UIView>& old : visitedScrollView->subviews()) {
        old->removeFromSuperview();
    }
    const size_t count = visited_.count();
    for (size_t index = 0; index < count; ++index) {
        const Value visit = visited_[index];
        const int i = int(index);
        const Ref<UIButton> avatar = UIButton::buttonWithType(UIButtonTypeCustom);
        // Six avatars per row, 30 apart; rows alternate between y 0 and 30, and each group of
        // kVisitedPerPage moves one page width right. Index 7: x is 30 plus its page offset, and
        // row 1 puts it at y 30.
        avatar->setFrame(CGRectMake(kVisitedPageWidth * CGFloat(i / kVisitedPerPage) + 30 * CGFloat(i % 6),
                                    (i / 6) % 2 == 1 ? 30 : 0, 25, 25));
        visitedScrollView->addSubview(avatar);
        SetImageView::setImageWithUrl(avatar, visit["user"]["icon"]);
        SetImageView::setRoundRect(avatar);
        SetImageView::setEmotion(avatar, visit["mark"].intValue());
        // The tag is the avatar's index into visited_, read back by viewRecentProfile.
        avatar->setTag(NSInteger(index));
        avatar->addTarget_action_forControlEvents(
            self<NSObject>(), UIControlAction::make("viewRecentProfile:", &FeedbackPopupView::viewRecentProfile),
            UIControlEventTouchUpInside);
    }
    // Pages are count over kVisitedPerPage rounded up, capped at kVisitedMaxPages; no viewers
    // gives 0 pages.
    const int pages = std::min(int((count + kVisitedPerPage - 1) / kVisitedPerPage), kVisitedMaxPages);
    visitedScrollView->setContentSize(CGSizeMake(kVisitedPageWidth * pages, visitedScrollView->frame().size.height));

    pageCtrl->setNumberOfPages(pages);
    // With one page or fewer the page control is hidden and scrolling is off.
    pageCtrl->setHidden(pages <= 1);
    pageCtrl->setUserInteractionEnabled(false);

    visitedScrollView->setDelegate(self<FeedbackPopupView>());
    visitedScrollView->setScrollEnabled(pages > 1);
    visitedScrollView->setCanCancelContentTouches(false);
    visitedScrollView->setPagingEnabled(true);
    visitedScrollView->setShowsHorizontalScrollIndicator(false);
    visitedScrollView->setShowsVerticalScrollIndicator(false);
    visitedScrollView->setDirectionalLockEnabled(true);
    visitedScrollView->setAlwaysBounceVertical(false);

    numberOfSeeThisVideo->setText(stringWithFormat("已有%d个人观看", int(count)));
}

void FeedbackPopupView::scrollViewDidScroll(const Ref<UIScrollView>& scrollView)
{
    // While changePage's scroll is under way, offsets are ignored so the page control does not
    // jump back; the flag is cleared once deceleration ends.
    if (pageControlIsChangingPage_ || !scrollView) {
        return;
    }
    const CGFloat width = scrollView->frame().size.width;
    if (!(width > 0)) {
        return;
    }
    // Rounds the offset to the nearest page: with a width of 250, an offset of 130 gives
    // floor(0.02)+1 = 1 and 120 gives floor(-0.02)+1 = 0.
    const CGFloat page = std::floor((scrollView->contentOffset().x - width / 2) / width) + 1;
    pageCtrl->setCurrentPage(NSInteger(std::clamp<CGFloat>(page, 0, kVisitedMaxPages)));
}

void FeedbackPopupView::scrollViewDidEndDecelerating(const Ref<UIScrollView>&) { pageControlIsChangingPage_ = false; }

void FeedbackPopupView::changePage(const Ref<UIPageControl>&)
{
    const CGSize size = visitedScrollView->frame().size;
    visitedScrollView->scrollRectToVisible_animated(
        CGRectMake(CGFloat(pageCtrl->currentPage()) * kVisitedPageWidth, 0, size.width, size.height), true);
    pageControlIsChangingPage_ = true;
}

// ---- Actions ------------------------------------------------------------------------------------------

void FeedbackPopupView::tagEmotion(const Ref<UIButton>& sender)
{
    if (sender) {
        // The button's tag carries the mark sent to the service.
        const Ref<HTTPRequest> request = PZRequest::tagVideo_withEmotion(channel_["scid"], int(sender->tag()));
        request->setTag(TagEmotionRequestTag);
        request->setDelegate(FeedbackPopupView_cpp::applicationDelegate());
        request->startAsynchronous();
    }
    // The panel closes even without a sender.
    close();
}

void FeedbackPopupView::share(const Ref<UIButton>&)
{
    FeedCellRoutes::openShareDialog(navigationController(), channel_);
    close();
}

void FeedbackPopupView::addComment(const Ref<UIButton>&)
{
    FeedCellRoutes::openVideoPageOf(navigationController(), channel_);
    close();
}

void FeedbackPopupView::viewRecentProfile(const Ref<UIButton>& sender)
{
    // Only tags inside visited_ open a profile; any other just closes the panel.
    if (sender && sender->tag() >= 0 && size_t(sender->tag()) < visited_.count()) {
        FeedCellRoutes::openUserPageOf(navigationController(), visited_[size_t(sender->tag())]["user"]);
    }
    close();
}

void FeedbackPopupView::deleteIt(const Ref<UIButton>&)
{
    UIActionSheet::initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
        "是否删除", self<FeedbackPopupView>(), "取消", "确定删除")
        ->showInView(self<UIView>());
}

void FeedbackPopupView::actionSheet_clickedButtonAtIndex(const Ref<UIActionSheet>&, NSInteger buttonIndex)
{
    // Index 0 is the destructive "确定删除" button; any other index only closes the panel.
    if (buttonIndex == 0) {
        const Ref<HTTPRequest> request = PZRequest::deleteMedia(channel_["scid"]);
        request->setDelegate(FeedbackPopupView_cpp::applicationDelegate());
        request->startAsynchronous();
    }
    close();
}

void FeedbackPopupView::dismissSelf(const Ref<UIControl>&) { close(); }
