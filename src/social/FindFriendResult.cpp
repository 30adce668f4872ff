/*
 * Shows one list of people: the QQ or Lumo microblog friends, paged, or the people a user-name
 * search finds. myinit stores the kind before viewDidLoad, whose askFirstPage sends
 * pageRequest(1). getMore asks the next page as the bottom nears, and each row's button starts a
 * follow, unfollow or invitation request. Every reply comes back to requestFinished or
 * requestFailed, which tell requests apart by the held fields and, for follows, by a tag carrying
 * the row. A failed first page leaves a notice in the footer that asks again.
 */
#include "social/FindFriendResult.h"

#include "api/FailureText.h"
#include "api/LoginState.h"
#include "api/PZRequest.h"
#include "api/ServiceReply.h"
#include "api/SessionHooks.h"
#include "api/Tool.h"
#include "net/http/HTTPRequest.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UINavigationController.h"
#include "shell/FeedVC.h"
#include "social/FriendViews.h"
#include "social/PossibleKnownCell.h"
#include "widgets/ListNotice.h"

namespace {
namespace FindFriendResult_cpp {

// Follow requests are tagged row + 10000, so row 3 gets 10003. Page and invitation requests get no
// tag here, which is how requestFinished tells them apart.
constexpr int kFollowTagBase = 10000;

}  // namespace FindFriendResult_cpp
}  // namespace

Ref<FindFriendResult> FindFriendResult::myinit(const std::string& kind)
{
    auto result = makeWithStyle<FindFriendResult>(UITableViewStylePlain);
    result->type_ = kind;
    return result;
}

FindFriendResult::~FindFriendResult()
{
    // Only the three held requests are cancelled. Follow requests are held by no field and keep
    // the weakSelf delegate they were given.
    for (const Ref<HTTPRequest>& request : {getNew_, getMore_, inviteAtRequest_}) {
        if (request) {
            request->clearDelegatesAndCancel();
        }
    }
}

// A search ignores the page: any page number sends the same searchByUserName request for the
// search text.
Ref<HTTPRequest> FindFriendResult::pageRequest(int page) const
{
    if (type_ == "qq") {
        return PZRequest::getQQFriendAtPage(page);
    }
    if (type_ == "lumo") {
        return PZRequest::getLumoFriendAt(page);
    }
    return PZRequest::searchByUserName(type_);
}

void FindFriendResult::viewDidLoad()
{
    UITableViewController::viewDidLoad();
    registerFriendViews();
    // The page and the loading mark are reset before the first request, so the first getMore asks
    // page 2.
    currentPage_ = 1;
    isLoadingMore_ = false;
    askFirstPage();
    setTitle("查找结果");
}

void FindFriendResult::askFirstPage()
{
    // A first page still waiting is cancelled with its delegates cleared, so a retry has only one
    // answer to handle.
    if (getNew_) {
        getNew_->clearDelegatesAndCancel();
    }
    getNew_ = pageRequest(1);
    getNew_->setDelegate(weakSelf<FindFriendResult>());
    getNew_->startAsynchronous();
}

void FindFriendResult::reloadAfterFailure()
{
    // The footer's notice first switches to its reloading look. The answer's showFailureNotice
    // then replaces it or removes it.
    ListNotice::showReloading(tableView()->tableFooterView());
    askFirstPage();
}

void FindFriendResult::showFailureNotice()
{
    // The people found stay; an empty list says why its first page did not come instead of standing
    // blank, and offers to ask again.
    if (firstPageFailure_.empty() || userResult_.count() > 0) {
        // The footer is cleared only when it holds a notice label, so a footer of any other kind
        // is left alone.
        if (ListNotice::labelOf(tableView()->tableFooterView())) {
            tableView()->setTableFooterView(nullptr);
        }
        return;
    }
    tableView()->setTableFooterView(ListNotice::viewWithText_target_action(
        firstPageFailure_, self<NSObject>(),
        UIControlAction::make("reloadAfterFailure", &FindFriendResult::reloadAfterFailure),
        tableView()->bounds().size.width));
}

bool FindFriendResult::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation)
{
    return orientation == UIInterfaceOrientationPortrait;
}

void FindFriendResult::getMore()
{
    if (getMore_) {
        getMore_->clearDelegatesAndCancel();
    }
    getMore_ = pageRequest(currentPage_ + 1);
    getMore_->setDelegate(weakSelf<FindFriendResult>());
    getMore_->startAsynchronous();
}

void FindFriendResult::back()
{
    if (navigationController()) {
        navigationController()->popViewControllerAnimated(true);
    }
}

void FindFriendResult::followUnfollow_Event(const Ref<UIButton>&, const Ref<UIEvent>& event)
{
    using namespace FindFriendResult_cpp;
    const Ref<NSIndexPath> indexPath = Tool::getIndexPathWithTableView_andEvent(tableView(), event);
    // The row comes from the touch's position, so it is checked against the list before use. A
    // touch outside any row does nothing.
    if (!indexPath || indexPath->row() < 0 || size_t(indexPath->row()) >= userResult_.count()) {
        return;
    }
    const Value item = userResult_[size_t(indexPath->row())];
    const int relation = item["relation"].intValue();
    if (relation == -1) {
        // Only a microblog friend can be invited, through the microblog the list came from.
        if (!isFriendList()) {
            return;
        }
        // The message fills in, in order, the friend's microblog name, the account's own nickname
        // and the application's display name.
        const std::string message = stringWithFormat("@%@ hi，我是%@，我在#%@#玩的很开心，邀请你也和我一起玩吧",
                                                     item["weibo"]["name"], getSelfNick(), applicationDisplayName());
        // Only one invitation runs at a time: a new tap cancels the one still waiting.
        if (inviteAtRequest_) {
            inviteAtRequest_->clearDelegatesAndCancel();
        }
        if (type_ == "lumo") {
            inviteAtRequest_ = PZRequest::shareWeibo_withMessage_otherType(Value(), message, "1");
        } else {
            inviteAtRequest_ = PZRequest::shareQQWeiboWithScid_withMsg(Value(), message);
        }
        inviteAtRequest_->setDelegate(weakSelf<FindFriendResult>());
        inviteAtRequest_->startAsynchronous();
        return;
    }
    const Value suid = item["user"]["suid"];
    // An odd relation is read as following and stops it. An even one starts following.
    Ref<HTTPRequest> request = relation % 2 != 0 ? Ref<HTTPRequest>(PZRequest::unfollowHe(suid))
                                                  : Ref<HTTPRequest>(PZRequest::followHe(suid));
    request->setTag(int(indexPath->row()) + kFollowTagBase);
    request->setDelegate(weakSelf<FindFriendResult>());
    request->startAsynchronous();
}

// ---- Table ------------------------------------------------------------------------------------------

NSInteger FindFriendResult::tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger)
{
    // One row per person. Before the first page comes, the list and so the table are empty.
    return NSInteger(userResult_.count());
}

CGFloat FindFriendResult::tableView_heightForRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>&)
{
    return 54;
}

Ref<UITableViewCell> FindFriendResult::tableView_cellForRowAtIndexPath(const Ref<UITableView>& tableView,
                                                                       const Ref<NSIndexPath>& indexPath)
{
    auto cell = std::dynamic_pointer_cast<PossibleKnownCell>(
        tableView->dequeueReusableCellWithIdentifier(kPossibleKnownCellIdentifier));
    if (!cell) {
        cell = loadPossibleKnownCell();
    }
    const Value item = userResult_[size_t(indexPath->row())];
    if (isFriendList()) {
        cell->fullfillWithInfoOutside(item);
    } else {
        cell->fullfillWithInfo(item);
    }
    cell->add()->addTarget_action_forControlEvents(
        self<NSObject>(), UIControlAction::make("followUnfollow:Event:", &FindFriendResult::followUnfollow_Event),
        UIControlEventTouchUpInside);
    return cell;
}

void FindFriendResult::tableView_didSelectRowAtIndexPath(const Ref<UITableView>& tableView,
                                                         const Ref<NSIndexPath>& indexPath)
{
    const Value item = userResult_[size_t(indexPath->row())];
    // A person with relation -1 has no account to open, so the tap only takes the selection away.
    // Any other row opens that person's feed by suid.
    if (item.isNil() || item["relation"].intValue() == -1) {
        tableView->deselectRowAtIndexPath_animated(indexPath, true);
        return;
    }
    if (navigationController()) {
        navigationController()->pushViewController_animated(FeedVC::myinitWithType_andSuid(10, item["user"]["suid"]),
                                                            true);
    }
}

void FindFriendResult::scrollViewDidScroll(const Ref<UIScrollView>& scrollView)
{
    // A search shows its one page; the friend lists have no end and ask again at every bottom.
    if (!isFriendList() || !scrollView) {
        return;
    }
    // This is the distance left below the visible part. With content 1000 high, offset 560 and
    // view 416 it is 24, under 50, so the next page is asked; isLoadingMore_ then blocks further
    // asks until that page comes.
    const CGFloat distance =
        scrollView->contentSize().height - scrollView->contentOffset().y - view()->frame().size.height;
    if (distance < 50 && !isLoadingMore_) {
        getMore();
        isLoadingMore_ = true;
    }
}

// ---- Replies ----------------------------------------------------------------------------------------

void FindFriendResult::requestFinished(const Ref<HTTPRequest>& request)
{
    using namespace FindFriendResult_cpp;
    if (!request) {
        return;
    }
    if (request == getNew_) {
        const Value reply = ServiceReply::of(request);
        getNew_ = nullptr;
        // A non-200 first page keeps the list as it was and records the failure text, which shows
        // in the footer only while the list is empty.
        if (reply["status"].intValue() != 200) {
            firstPageFailure_ = FailureText::forRequest(request);
            showFailureNotice();
            return;
        }
        firstPageFailure_.clear();
        showFailureNotice();
        // A successful empty result does not replace the list. Instead it opens an alert whose
        // button goes back through alertView_clickedButtonAtIndex.
        if (reply["result"].count() > 0) {
            userResult_ = ServiceReply::mutableItems(reply["result"]);
            tableView()->reloadData();
        } else {
            emptyAlert_ = UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
                "结果为空", "", self<FindFriendResult>(), "确定");
            emptyAlert_->show();
        }
        return;
    }
    if (request == inviteAtRequest_) {
        if (ServiceReply::of(request)["status"].intValue() == 200) {
            // The success alert has no delegate, so closing it stays on the screen.
            UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("已成功分享到微博", "",
                                                                                           nullptr, "确定")
                ->show();
        } else {
            AlertResponse(request);
        }
        inviteAtRequest_ = nullptr;
        return;
    }
    // A reply tagged under the base is a page. Only the one matching getMore_ is used; any other
    // untagged reply is dropped here.
    if (request->tag() < kFollowTagBase) {
        if (request == getMore_) {
            // The page count rises only when a page comes. No status is read, and the reply's
            // result items are appended.
            ++currentPage_;
            userResult_.addObjectsFromArray(ServiceReply::mutableItems(ServiceReply::of(request)["result"]));
            tableView()->reloadData();
            isLoadingMore_ = false;
            getMore_ = nullptr;
        }
        return;
    }
    // The row is recovered from the tag, so 10003 gives row 3. It is rechecked because a later
    // first page may have replaced the list since the tap.
    const size_t row = size_t(request->tag() - kFollowTagBase);
    if (row >= userResult_.count()) {
        return;
    }
    // The reply's relation is written into the stored item, so the reload draws the button in its
    // new state.
    userResult_[row].setObject_forKey(Value(ServiceReply::of(request)["relation"].intValue()), "relation");
    tableView()->reloadData();
}

void FindFriendResult::requestFailed(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return;
    }
    // A page that never came keeps the loading mark: no further page is asked while the screen lives.
    if (request == getNew_) {
        getNew_ = nullptr;
        firstPageFailure_ = FailureText::forRequest(request);
        showFailureNotice();
    } else if (request == getMore_) {
        getMore_ = nullptr;
    } else if (request == inviteAtRequest_) {
        inviteAtRequest_ = nullptr;
    }
    // Every failure, follow requests included, ends with the general network error.
    ShowNetError();
}

void FindFriendResult::alertView_clickedButtonAtIndex(const Ref<UIAlertView>& alertView, NSInteger)
{
    // Only the empty-result alert leads back, and its field is cleared first.
    if (alertView && alertView == emptyAlert_) {
        emptyAlert_ = nullptr;
        back();
    }
}
