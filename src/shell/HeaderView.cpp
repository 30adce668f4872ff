/*
 * Fills a profile header from a user record: cover picture, avatar, nick, follow counts, the
 * follow button, and one video-sign slot per button in signButtons. fullFillWithInfo… stores the
 * record and navigation controller, copies the record's sign list into signInfos_, then calls
 * internFullfill, which rebuilds the sign players and button targets from that list. A long press
 * on videoSign shows the delete buttons of filled slots; delete_video_sign sends a delete request,
 * and requestFinished removes the matching sign by scid and refills. awakeFromNib must run first,
 * because it fills signButtons and deleteButtons from the outlets.
 */
#include "shell/HeaderView.h"

#include "api/Categories.h"
#include "api/LoginState.h"
#include "api/PZRequest.h"
#include "api/RecordAccessors.h"
#include "api/ServiceReply.h"
#include "api/Tool.h"
#include "net/http/HTTPFormDataRequest.h"
#include "net/json/JsonParser.h"
#include "net/webimage/UIImageViewWebCache.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "shell/FeedCellRoutes.h"
#include "shell/FeedViews.h"

namespace {
namespace HeaderView_cpp {

// An empty text gives a null URL instead of a URL built from an empty string.
Ref<NSURL> urlOf(const Value& text)
{
    return text.stringValue().empty() ? nullptr : NSURL::URLWithString(text.stringValue());
}

void shadowUnder(const Ref<UILabel>& label)
{
    label->setShadowColor(UIColor::colorWithWhite_alpha(0, 0.5));
    label->setShadowOffset(CGSizeMake(0, 1));
}

}  // namespace HeaderView_cpp
}  // namespace

HeaderView::~HeaderView() = default;

void HeaderView::awakeFromNib()
{
    UIView::awakeFromNib();
    bkgimgv->setContentMode(UIViewContentModeScaleAspectFill);
    bkgimgv->setClipsToBounds(true);
    SetImageView::setToRound(head);
    // The order of sign1…sign4 sets the slot index: slot i shows signInfos_[i] and pairs with
    // deleteButtons[i] by the same index.
    signButtons = {sign1, sign2, sign3, sign4};
    videoSign->addGestureRecognizer(UILongPressGestureRecognizer::initWithTarget_action(
        self<HeaderView>(), UISelector::make("enterEditMode", &HeaderView::enterEditMode)));
    deleteButtons = {delete1, delete2, delete3, delete4};
    // Starts false; the profile tap on head is added only while it is true, so it has to be set
    // before a fill for the tap to be wired.
    isMyFeed_ = false;
}

void HeaderView::fullFillWithInfo_andNavi_haveHead_andRelation_andDesktop(const Value& userInfo,
                                                                          const Ref<UINavigationController>& navigation,
                                                                          bool haveHead, int relation,
                                                                          const Ref<UIImageView>& desktop)
{
    using namespace HeaderView_cpp;
    // Every fill hides the delete buttons, so edit mode left on for an earlier record does not
    // carry over.
    exitEditMode();
    navigationController_ = navigation;
    userInfo_ = userInfo;
    // A missing or non-array sign.result gives an empty list; the copy is mutable because
    // requestFinished removes entries from it.
    signInfos_ = userInfo["sign"]["result"].isArray() ? userInfo["sign"]["result"].mutableCopy() : Value::array();
    if (isMyFeed_) {
        head->addTarget_action_forControlEvents(self<HeaderView>(),
                                                UIControlAction::make("viewProfile", &HeaderView::viewProfile),
                                                UIControlEventTouchUpInside);
    }
    // With a desktop image view the cover goes into it instead of bkgimgv.
    WebCache::setImageWithURL_placeholderImage(desktop ? desktop : bkgimgv, urlOf(User_getCover(userInfo)),
                                               UIImage::imageNamed("default_cover"));
    internFullfill();

    if (desktop) {
        timeLine->setFrame(CGRectMake(68, 132, 10, 28));
        headRing->setFrame(CGRectMake(50, 70, 47, 47));
        head->setFrame(CGRectMake(50, 70, 47, 47));
        refresh->setFrame(CGRectMake(20, 115, 30, 30));
        fansRemindView->setFrame(CGRectMake(100, 57, 220, 46));
        top_side_line->setHidden(true);
    }
    // haveHead hides the name, the counts and the follow button and returns here, so the positions
    // set below apply only without a head.
    if (haveHead) {
        username->setHidden(true);
        otherInfo->setHidden(true);
        followOrUnfollow->setHidden(true);
        return;
    }
    username->setHidden(false);
    otherInfo->setHidden(false);
    followOrUnfollow->setHidden(false);
    // The ring and the avatar share one centre, so the ring stays around the avatar.
    headRing->setCenter(CGPointMake(33, 253));
    head->setCenter(CGPointMake(33, 253));
    timeLine->setFrame(CGRectMake(28, 292, 10, 28));
    refresh->setHidden(true);
    username->setText(User_getNick(userInfo).stringValue());
    shadowUnder(username);
    shadowUnder(otherInfo);
    // Counts that have not come (the page did not arrive) are not shown as zeros.
    const Value counts = userInfo["eventCnt"];
    otherInfo->setHidden(!counts.isDictionary());
    // For eventCnt {follow:3, fans:10, event:2} the text is "关注:3  粉丝:10  分享:2".
    otherInfo->setText(counts.isDictionary()
                           ? stringWithFormat("关注:%d  粉丝:%d  分享:%d", counts["follow"].intValue(),
                                              counts["fans"].intValue(), counts["event"].intValue())
                           : std::string());
    Tool::setButtonStatus_withRelation(followOrUnfollow, relation);
}

void HeaderView::internFullfill()
{
    SetImageView::setImageWithUrl(head, userInfo_["icon"]);
    // Players added by the previous fill are taken out first; they are held weakly, so one already
    // gone is skipped.
    for (const Weak<UIView>& player : signPlayers_) {
        if (const Ref<UIView> view = player.lock()) {
            view->removeFromSuperview();
        }
    }
    signPlayers_.clear();
    // Only a record whose suid is present and equal to the own suid offers empty slots for adding
    // a sign.
    const bool mine = !userInfo_["suid"].isNilOrNull() && userInfo_["suid"].isEqual(getSelfSuid());
    for (size_t index = 0; index < signButtons.size(); ++index) {
        const Ref<UIButton>& button = signButtons[index];
        // A filled slot loses the add_video_sign action, so a tap does not open the recorder, and
        // its delete button is wired to delete_video_sign.
        if (index < signInfos_.count()) {
            if (const Ref<UIView> player = makeSignPlayer(button->bounds(), signInfos_[index])) {
                button->addSubview(player);
                signPlayers_.push_back(player);
            }
            button->removeTarget_action_forControlEvents(self<HeaderView>(), "add_video_sign",
                                                         UIControlEventTouchUpInside);
            deleteButtons[index]->addTarget_action_forControlEvents(
                self<HeaderView>(), UIControlAction::make("delete_video_sign:", &HeaderView::delete_video_sign),
                UIControlEventTouchUpInside);
        } else if (mine) {
            button->setImage_forState(UIImage::imageNamed(kAddNewSignImage), UIControlStateNormal);
            // The add action is attached only when the button has no touch-up action for this
            // header yet, so repeated fills do not stack it.
            if (button->actionsForTarget_forControlEvent(self<HeaderView>(), UIControlEventTouchUpInside).empty()) {
                button->addTarget_action_forControlEvents(
                    self<HeaderView>(), UIControlAction::make("add_video_sign", &HeaderView::add_video_sign),
                    UIControlEventTouchUpInside);
            }
        }
    }
}

void HeaderView::enterEditMode()
{
    // With two signs, delete buttons 0 and 1 are shown and 2 and 3 stay hidden.
    for (size_t index = 0; index < deleteButtons.size(); ++index) {
        deleteButtons[index]->setHidden(index >= signInfos_.count());
    }
}

void HeaderView::exitEditMode()
{
    for (const Ref<UIButton>& button : deleteButtons) {
        button->setHidden(true);
    }
}

void HeaderView::add_video_sign()
{
    FeedCellRoutes::presentSignRecorder(navigationController());
}

void HeaderView::delete_video_sign(const Ref<UIButton>& sender)
{
    // The slot comes from the sender's tag; a null sender or a tag outside signInfos_ does
    // nothing.
    const NSInteger tag = sender ? sender->tag() : -1;
    if (tag < 0 || size_t(tag) >= signInfos_.count()) {
        return;
    }
    const Value scid = Channel_getScid(signInfos_[size_t(tag)]);
    const Ref<HTTPFormDataRequest> request = PZRequest::deleteSign(scid);
    // Only the latest delete is tracked: a second tap replaces it, and the reply to the earlier
    // one is then ignored by requestFinished.
    deleteSignRequest_ = request;
    deletingScid_ = scid;
    request->setDelegate(weakSelf<HeaderView>());
    request->startAsynchronous();
    request->setTag(int(tag));
}

void HeaderView::requestFinished(const Ref<HTTPRequest>& request)
{
    // Replies from any request other than the tracked delete are ignored.
    if (!request || request != deleteSignRequest_.lock()) {
        return;
    }
    deleteSignRequest_.reset();
    const Value reply = ServiceReply::of(request);
    // A status other than 200 leaves the signs as they are, though the request is no longer
    // tracked.
    if (reply["status"].intValue() != 200) {
        return;
    }
    // A refill may have happened since the request left (another person, a reload), so the sign is
    // found again by its scid rather than by the button's index.
    for (size_t index = 0; index < signInfos_.count(); ++index) {
        if (Channel_getScid(signInfos_[index]).isEqual(deletingScid_)) {
            // Only the first sign with that scid is removed.
            signInfos_.removeObjectAtIndex(index);
            break;
        }
    }
    internFullfill();
}

// A failure only stops tracking the request; the signs stay unchanged.
void HeaderView::requestFailed(const Ref<HTTPRequest>& request)
{
    if (request && request == deleteSignRequest_.lock()) {
        deleteSignRequest_.reset();
    }
}

void HeaderView::viewProfile()
{
    FeedCellRoutes::openUserPage(navigationController(), userInfo_["suid"]);
}

void HeaderView::fullFillFansRemindWith(const Value& fans)
{
    using namespace HeaderView_cpp;
    // A nil or null value hides the reminder view.
    if (fans.isNilOrNull()) {
        fansRemindView->setHidden(true);
        return;
    }
    fansRemindView->setHidden(false);
    WebCache::setImageWithURL(headerMsg_userHead, urlOf(User_geticon(fans["fan"])));
    headerMsg_title->setText(fans["text"].stringValue());
}
