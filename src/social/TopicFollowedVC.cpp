/*
 * Shows a paged list of topics from the service: the ones the account follows (type 0) or all
 * topics (type 1). Each appearance asks for page 1 again, and scrolling near the bottom asks for
 * the next page. Replies are sorted in requestFinished and requestFailed by matching the request
 * against getNewRequest_, getMoreRequest_ and the unfollowRequests_ list. Deleting a row while
 * editing sends an unfollow, and the topic leaves the list only when the service answers 200. The
 * table header is decided by putEmptyHeader: a failure sentence, an empty-list sentence, or
 * nothing.
 */
#include "social/TopicFollowedVC.h"

#include <algorithm>

#include "api/FailureText.h"
#include "api/PZRequest.h"
#include "api/ServiceReply.h"
#include "api/SessionHooks.h"
#include "net/http/HTTPRequest.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/Dispatch.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "shell/FeedVC.h"
#include "shell/RootViewController.h"
#include "social/TopicFollowedCell.h"
#include "widgets/CountBadge.h"
#include "widgets/ListNotice.h"

namespace {
namespace TopicFollowedVC_cpp {

constexpr char kCellIdentifier[] = "TopicFollowedCell";
// Used only to turn total_ into a page count in scrollViewDidScroll; the page requests themselves
// are given only a page number.
constexpr int kPerPage = 20;
// Marks the "new" badge view so that a reused cell can find and remove it.
constexpr NSInteger kNewBadgeTag = 888;

// The records of a reply's list that a row can show (a topic with its name); none for a reply without
// a list.
Value usableTopics(const Value& result)
{
    Value topics = Value::array();
    if (result.isArray()) {
        for (const Value& record : result.arrayItems()) {
            // Records that are not dictionaries or that have an empty "topic" are dropped, so a
            // page can give fewer rows than it had records; for example [{topic:"a"}, 5,
            // {topic:""}] gives one row.
            if (record.isDictionary() && !record["topic"].stringValue().empty()) {
                topics.addObject(record.mutableCopy());
            }
        }
    }
    return topics;
}

}  // namespace TopicFollowedVC_cpp
}  // namespace

// A type other than 0 or 1 builds a list that never sends a request, because getTopicsAt returns
// early for it.
Ref<TopicFollowedVC> TopicFollowedVC::myinit(int type)
{
    auto topics = makeWithStyle<TopicFollowedVC>(UITableViewStylePlain);
    topics->type_ = type;
    return topics;
}

TopicFollowedVC::~TopicFollowedVC()
{
    // Both paging requests are cancelled with their delegates cleared, so neither reply reaches
    // this controller once it is gone.
    for (const Ref<HTTPRequest>& request : {getNewRequest_, getMoreRequest_}) {
        if (request) {
            request->clearDelegatesAndCancel();
        }
    }
    // An unfollow already sent is left to finish on the service; it just no longer reports here.
    for (const Ref<HTTPRequest>& request : unfollowRequests_) {
        // An empty weak delegate leaves the unfollow running while dropping its reply.
        request->setDelegate(Weak<HTTPRequestDelegate>());
    }
}

void TopicFollowedVC::viewDidLoad()
{
    PZTableViewController::viewDidLoad();
    setTitle(type_ == 1 ? "所有话题" : "关注的话题");
    // Only the followed list gets the Edit button, because deleting a row there unfollows the
    // topic.
    if (type_ == 0) {
        editItem_ = UIBarButtonItem::initWithTitle_style_target_action(
            "编辑", UIBarButtonItemStylePlain, self<NSObject>(), UISelector::make("edit", &TopicFollowedVC::edit));
        navigationItem()->setRightBarButtonItem(editItem_);
    }
    // isRoot_ must be set before the view loads, or the menu button is never added.
    if (isRoot_) {
        navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithImage_style_target_action(
            UIImage::imageNamed("menu_icon"), UIBarButtonItemStylePlain, self<NSObject>(),
            UISelector::make("showMenu", &TopicFollowedVC::showMenu)));
    }
}

void TopicFollowedVC::viewWillAppear(bool animated)
{
    PZTableViewController::viewWillAppear(animated);
    SliderSetMenuEnable(true);
    // Every appearance restarts paging at page 1; the rows already shown stay until the new first
    // page replaces them.
    currentPage_ = 1;
    getTopicsAt(1);
}

void TopicFollowedVC::viewWillDisappear(bool animated)
{
    PZTableViewController::viewWillDisappear(animated);
    SliderSetMenuEnable(false);
}

void TopicFollowedVC::getTopicsAt(int page)
{
    Ref<HTTPRequest> request;
    if (type_ == 1) {
        request = PZRequest::getAllTopic(page);
    } else if (type_ == 0) {
        request = PZRequest::getTopicFollowedAt(page);
    } else {
        return;
    }
    // Page 1 uses getNewRequest_ and any later page uses getMoreRequest_. A new request cancels
    // the older one in the same slot, so only the latest reply of each kind is handled, while a
    // first page and a later page can still run together.
    Ref<HTTPRequest>& slot = page == 1 ? getNewRequest_ : getMoreRequest_;
    if (slot) {
        slot->clearDelegatesAndCancel();
    }
    slot = request;
    request->setDelegate(weakSelf<TopicFollowedVC>());
    request->startAsynchronous();
}

void TopicFollowedVC::reloadData()
{
    tableView()->reloadData();
    // The header is decided on a later turn, after the reply's whole update (the new total included).
    Weak<TopicFollowedVC> weak = weakSelf<TopicFollowedVC>();
    // The block holds the controller weakly, so a closed screen is not kept alive just to set its
    // header.
    dispatch_async(dispatch_get_main_queue(), [weak] {
        if (auto self = weak.lock()) {
            self->putEmptyHeader();
        }
    });
}

void TopicFollowedVC::putEmptyHeader()
{
    // A list whose first page did not come says so, not that no topic is followed.
    if (!firstPageFailure_.empty() && topicResult_.count() == 0) {
        tableView()->setTableHeaderView(ListNotice::viewWithText(firstPageFailure_));
        return;
    }
    // A nonzero total_ from the last good first page removes the header, even when the list itself
    // holds no rows.
    if (total_ != 0) {
        tableView()->setTableHeaderView(nullptr);
        return;
    }
    auto header = UIView::initWithFrame(CGRectMake(0, 0, 320, 10));
    auto label = UILabel::initWithFrame(CGRectMake(0, 10, 320, 20));
    label->setTextAlignment(UITextAlignmentCenter);
    label->setBackgroundColor(UIColor::clearColor());
    label->setText("暂时没有关注任何话题");
    header->addSubview(label);
    tableView()->setTableHeaderView(header);
}

void TopicFollowedVC::edit()
{
    // Toggles editing, and the button's title flips between 编辑 and 完成 to match.
    if (tableView()->isEditing()) {
        tableView()->setEditing_animated(false, true);
        editItem_->setTitle("编辑");
    } else {
        editItem_->setTitle("完成");
        tableView()->setEditing_animated(true, true);
    }
}

void TopicFollowedVC::showMenu()
{
    // With no root controller the tap does nothing.
    if (g_root) {
        g_root->showMenu();
    }
}

NSInteger TopicFollowedVC::numberOfSectionsInTableView(const Ref<UITableView>&) { return 1; }

NSInteger TopicFollowedVC::tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger)
{
    return NSInteger(topicResult_.count());
}

Ref<UITableViewCell> TopicFollowedVC::tableView_cellForRowAtIndexPath(const Ref<UITableView>& tableView,
                                                                      const Ref<NSIndexPath>& indexPath)
{
    using namespace TopicFollowedVC_cpp;
    auto cell = std::dynamic_pointer_cast<TopicFollowedCell>(tableView->dequeueReusableCellWithIdentifier(kCellIdentifier));
    if (!cell) {
        cell = TopicFollowedCell::create(kCellIdentifier);
    }
    const Value item = topicResult_[size_t(indexPath->row())];
    cell->myTitleLabel()->setText(item["topic"].stringValue());
    // A reused cell may carry the badge of the topic it showed before.
    while (Ref<UIView> old = cell->contentView()->viewWithTag(kNewBadgeTag)) {
        old->removeFromSuperview();
    }
    if (item["isnew"].boolValue()) {
        auto badge = CountBadge::countBadgeWithString_withStringColor_withInsetColor_withBadgeFrame_withBadgeFrameColor_withScale_withShining(
            "new", UIColor::whiteColor(), UIColor::redColor(), true, UIColor::whiteColor(), 1.0, true);
        badge->setTag(kNewBadgeTag);
        const CGRect content = cell->contentView()->bounds();
        CGRect frame = badge->frame();
        // The badge stands at x 230 and is centred vertically; for example, a content height of 44
        // and a badge height of 20 put it at y 12.
        frame.origin = CGPointMake(230, (content.size.height - frame.size.height) / 2);
        badge->setFrame(frame);
        cell->contentView()->addSubview(badge);
    }
    return cell;
}

void TopicFollowedVC::tableView_didSelectRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& indexPath)
{
    const size_t row = size_t(indexPath->row());
    // A stale row, or a list shown without a navigation controller, opens nothing.
    if (row >= topicResult_.count() || !navigationController()) {
        return;
    }
    const Value item = topicResult_[row];
    auto feed = FeedVC::myinitWithType_andSuid(13, item["stpid"]);
    navigationController()->pushViewController_animated(feed, true);
    feed->setTitle(item["topic"].stringValue());
}

void TopicFollowedVC::tableView_commitEditingStyle_forRowAtIndexPath(const Ref<UITableView>&,
                                                                     UITableViewCellEditingStyle editingStyle,
                                                                     const Ref<NSIndexPath>& indexPath)
{
    const size_t row = size_t(indexPath->row());
    // Only deletions are handled. The row stays in the table here and is removed only when the
    // unfollow succeeds.
    if (editingStyle != UITableViewCellEditingStyleDelete || row >= topicResult_.count()) {
        return;
    }
    const Value stpid = topicResult_[row]["stpid"];
    Ref<HTTPRequest> request = PZRequest::followTopic_action(stpid, false);
    // The reply finds the topic by the stpid in userInfo, not by this row tag, because rows can
    // move before the reply comes.
    request->setTag(int(row));
    request->setUserInfo(Value::dictionary({{"stpid", stpid}}));
    request->setDelegate(weakSelf<TopicFollowedVC>());
    unfollowRequests_.push_back(request);
    request->startAsynchronous();
}

void TopicFollowedVC::scrollViewDidScroll(const Ref<UIScrollView>& scrollView)
{
    // This is how far the bottom of the content lies below the visible area; for example, content
    // height 1000, offset 520 and view height 440 give 40, which is under 50 and triggers a load.
    const CGFloat distance =
        scrollView->contentSize().height - scrollView->contentOffset().y - view()->frame().size.height;
    using namespace TopicFollowedVC_cpp;
    // The next page is asked only while currentPage_ is below the page count that
    // ServiceReply::pageLimit gives for total_ at 20 a page.
    const long long pages = ServiceReply::pageLimit(total_, kPerPage);
    if (distance < 50 && !isLoadingMore_ && currentPage_ < pages) {
        getTopicsAt(currentPage_ + 1);
        // The flag stops later scroll events from sending again until the reply or the failure
        // clears it.
        isLoadingMore_ = true;
    }
}

void TopicFollowedVC::requestFinished(const Ref<HTTPRequest>& request)
{
    using namespace TopicFollowedVC_cpp;
    if (!request) {
        return;
    }
    if (request == getNewRequest_) {
        const Value reply = ServiceReply::of(request);
        const Value topics = TopicFollowedVC_cpp::usableTopics(reply["result"]);
        // The page is accepted only with status 200, an array result, and either some usable
        // topics or an empty array. An array holding only unusable records, such as [{topic:""}],
        // falls to the unreadable branch instead.
        if (reply["status"].intValue() == 200 && (topics.count() > 0 || reply["result"].count() == 0) &&
            reply["result"].isArray()) {
            firstPageFailure_.clear();
            topicResult_ = topics;
            reloadData();
            // total_ is set after reloadData, which is why the header check there waits for a
            // later turn.
            total_ = reply["total"].intValue();
        } else if (reply["status"].intValue() == 200) {
            // A page that came without a list, or with nothing a row can show, cannot be read: it says
            // so instead of standing blank (or claiming no topic is followed).
            firstPageFailure_ = FailureText::unreadableReply();
            putEmptyHeader();
        } else {
            // A non-200 status is treated like a failed request: the old rows stay, and the
            // failure text shows only if there are none.
            firstPageFailed(request);
        }
        // Clearing the slot means a later reply to this request no longer matches anything.
        getNewRequest_ = nullptr;
        return;
    }
    if (request == getMoreRequest_) {
        const Value reply = ServiceReply::of(request);
        if (reply["status"].intValue() == 200) {
            topicResult_.addObjectsFromArray(TopicFollowedVC_cpp::usableTopics(reply["result"]));
            reloadData();
            // The page counter advances only on success, so a page that failed is asked for again
            // on the next scroll near the bottom.
            ++currentPage_;
        }
        // The flag is cleared whatever the status, so scrolling can retry.
        isLoadingMore_ = false;
        getMoreRequest_ = nullptr;
        return;
    }
    // Any other request can only be an unfollow; a request that is not in the list is ignored.
    const auto unfollow = std::find(unfollowRequests_.begin(), unfollowRequests_.end(), request);
    if (unfollow == unfollowRequests_.end()) {
        return;
    }
    // The request leaves the list before the status is checked, so isUnfollowing turns false even
    // when the unfollow is refused.
    unfollowRequests_.erase(unfollow);
    // A refused unfollow leaves the topic in the list without any message, unlike a network
    // failure, which calls ShowNetError.
    if (ServiceReply::of(request)["status"].intValue() != 200) {
        return;
    }
    // The list may have been reloaded or extended since the row was deleted, so the topic is found
    // again by its id; a topic no longer listed leaves the list as it is.
    const Value stpid = request->userInfo()["stpid"];
    // Only the first record with this stpid is removed.
    for (size_t index = 0; index < topicResult_.count(); ++index) {
        if (topicResult_[index]["stpid"].isEqual(stpid)) {
            topicResult_.removeObjectAtIndex(index);
            removeRow(index);
            break;
        }
    }
}

void TopicFollowedVC::removeRow(size_t index)
{
    // The row the person deleted leaves as they watch: it fades while the rows under it move up,
    // instead of the whole list being read again at once, which dropped it in one frame.
    const Ref<UITableView> table = tableView();
    // The animated delete is used only when the table has one section, the index is in range, and
    // the table still shows exactly one row more than topicResult_. For example, 10 rows on screen
    // with 9 left in the list can delete row 3; any other state falls back to a full reload.
    if (table->numberOfSections() != 1 || NSInteger(index) >= table->numberOfRowsInSection(0) ||
        table->numberOfRowsInSection(0) != NSInteger(topicResult_.count()) + 1) {
        reloadData();
        return;
    }
    table->deleteRowsAtIndexPaths_withRowAnimation({NSIndexPath::indexPathForRow_inSection(NSInteger(index), 0)},
                                                   UITableViewRowAnimationFade);
    Weak<TopicFollowedVC> weak = weakSelf<TopicFollowedVC>();
    // The header check waits for the next main-queue turn, as it does in reloadData.
    dispatch_async(dispatch_get_main_queue(), [weak] {
        if (auto self = weak.lock()) {
            self->putEmptyHeader();
        }
    });
}

void TopicFollowedVC::requestFailed(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return;
    }
    // Each failure clears its own slot; for a later page it also clears the loading flag so the
    // next scroll retries.
    if (request == getNewRequest_) {
        getNewRequest_ = nullptr;
        firstPageFailed(request);
    } else if (request == getMoreRequest_) {
        getMoreRequest_ = nullptr;
        isLoadingMore_ = false;
    } else {
        const auto unfollow = std::find(unfollowRequests_.begin(), unfollowRequests_.end(), request);
        if (unfollow == unfollowRequests_.end()) {
            // An unknown request returns before the network error message, so only this screen's
            // own requests show it.
            return;
        }
        unfollowRequests_.erase(unfollow);
    }
    ShowNetError();
}

void TopicFollowedVC::firstPageFailed(const Ref<HTTPRequest>& request)
{
    // The text is kept even when rows exist; putEmptyHeader shows it only while the list is empty.
    firstPageFailure_ = FailureText::forRequest(request);
    putEmptyHeader();
}
