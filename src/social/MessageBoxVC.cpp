/*
 * Shows a table of messages loaded from the service page by page, with a pull-to-refresh header on
 * top. A pull, or autoReload's animated scroll, reaches refreshTableHeaderDidTriggerRefresh, which
 * calls getNewMessage. Scrolling near the bottom calls loadMore. Both replies come back through
 * requestFinished or requestFailed, which tell them apart by comparing the request with
 * getNewRequest_ and getMoreRequest_. The flags reloading_, moreIsLoading_ and isEndPage_ stop a
 * second refresh from starting during the first, stop more than one next-page request at a time,
 * and stop paging after the last page. A tapped row opens a web sheet or pushes a video page or a
 * person's feed, depending on its "action".
 */
#include "social/MessageBoxVC.h"

#include "api/FailureText.h"
#include "api/PZRequest.h"
#include "api/ServiceReply.h"
#include "api/SessionHooks.h"
#include "net/http/HTTPRequest.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "shell/FeedVC.h"
#include "shell/RootViewController.h"
#include "shell/VideoMainPage.h"
#include "social/MessageCell.h"
#include "widgets/ListNotice.h"
#include "widgets/WebViewController.h"

namespace {
namespace MessageBoxVC_cpp {

// The one reuse identifier, used both to dequeue cells and to create new ones, so that newly made
// cells can be reused later.
constexpr char kCellIdentifier[] = "Cell";
constexpr char kSystemDismiss[] = "system_dismiss";
// How close to the bottom (points) the list must come before the next page is asked for.
constexpr int kLoadMoreDistance = 50;
// The video page's kinds this screen opens.
constexpr int kVideoPageTypeVideo = 2;
constexpr int kVideoPageTypeReply = 3;

// The object is an empty Value, so observers can match this notification only by its name, not by
// its sender.
void postSystemDismiss()
{
    NSNotificationCenter::defaultCenter()->postNotificationName_object(kSystemDismiss, Value());
}

// Clears the request's delegates before cancelling it, so a cancelled request has no delegate left
// to reply to. The slot is then set to null, so no later reply can match it in requestFinished or
// requestFailed. Does nothing when the slot is already null.
void forget(Ref<HTTPRequest>& request)
{
    if (request) {
        request->clearDelegatesAndCancel();
        request = nullptr;
    }
}

}  // namespace MessageBoxVC_cpp
}  // namespace

Ref<MessageBoxVC> MessageBoxVC::create()
{
    return initWithStyle(UITableViewStylePlain);
}

Ref<MessageBoxVC> MessageBoxVC::initWithStyle(UITableViewStyle style)
{
    return makeWithStyle<MessageBoxVC>(style);
}

// Requests still in flight are detached and cancelled when the screen goes away.
MessageBoxVC::~MessageBoxVC()
{
    MessageBoxVC_cpp::forget(getNewRequest_);
    MessageBoxVC_cpp::forget(getMoreRequest_);
}

// ---- The screen ---------------------------------------------------------------------------------------

void MessageBoxVC::viewDidLoad()
{
    UITableViewController::viewDidLoad();
    // A strong reference to this screen, used as the menu button's target and as the header's
    // delegate.
    const Ref<MessageBoxVC> me = self<MessageBoxVC>();
    const Ref<UINavigationController> navigation = navigationController();
    // Only the root of a navigation stack gets the menu button; a pushed copy keeps its back
    // button. hasMenuButton later recognises the button by its selector name.
    if (navigation && !navigation->viewControllers().empty() && navigation->viewControllers().front() == me) {
        navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithImage_style_target_action(
            UIImage::imageNamed("menu_icon"), UIBarButtonItemStylePlain, me,
            UISelector::make("showMenu", &MessageBoxVC::showMenu)));
    }
    const Ref<UITableView> table = tableView();
    const CGFloat height = table->bounds().size.height;
    // The header is exactly one table height tall and sits just above the content, so it can be
    // seen only when the list is pulled below its top. For example, a table 416 high gets a header
    // from y = -416 to 0.
    refreshHeaderView_ = RefreshTableHeaderView::initWithFrame(CGRectMake(0, -height, table->frame().size.width, height));
    refreshHeaderView_->setDelegate(me);
    table->addSubview(refreshHeaderView_);
    setTitle("消息");
    // The first load takes the same path through the header as a user's pull.
    autoReload();
}

bool MessageBoxVC::hasMenuButton()
{
    const Ref<UIBarButtonItem> left = navigationItem()->leftBarButtonItem();
    return left && left->action().name() == "showMenu";
}

void MessageBoxVC::viewWillAppear(bool animated)
{
    UITableViewController::viewWillAppear(animated);
    // The slide menu is enabled only for the root copy, but viewWillDisappear disables it for
    // every copy.
    if (hasMenuButton()) {
        SliderSetMenuEnable(true);
    }
}

void MessageBoxVC::viewWillDisappear(bool animated)
{
    UITableViewController::viewWillDisappear(animated);
    SliderSetMenuEnable(false);
}

bool MessageBoxVC::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation)
{
    return orientation == UIInterfaceOrientationPortrait;
}

void MessageBoxVC::showMenu()
{
    // g_root may be null, and then the tap does nothing.
    if (g_root) {
        g_root->showMenu();
    }
}

// ---- Loading ------------------------------------------------------------------------------------------

void MessageBoxVC::autoReload()
{
    // The end of this scroll's animation reaches the header as the end of a pull past its threshold.
    tableView()->setContentOffset_animated(CGPointMake(0, -kAutoReloadOffset), true);
}

void MessageBoxVC::getNewMessage()
{
    // Any earlier first-page request is cancelled and replaced, so only the latest one's reply is
    // merged.
    MessageBoxVC_cpp::forget(getNewRequest_);
    getNewRequest_ = PZRequest::getMessageAtPage(1);
    getNewRequest_->setDelegate(weakSelf<MessageBoxVC>());
    getNewRequest_->startAsynchronous();
}

void MessageBoxVC::loadMore()
{
    MessageBoxVC_cpp::forget(getMoreRequest_);
    // Asks for the page after the last one merged. For example, after page 1 it asks for page 2.
    // currentPage_ advances only when a page comes back with status 200.
    getMoreRequest_ = PZRequest::getMessageAtPage(currentPage_ + 1);
    // With no request there is nothing to start, and scrollViewDidScroll leaves moreIsLoading_
    // false so that a later scroll tries again.
    if (!getMoreRequest_) {
        return;
    }
    getMoreRequest_->setDelegate(weakSelf<MessageBoxVC>());
    getMoreRequest_->startAsynchronous();
}

void MessageBoxVC::allReload()
{
    tableView()->reloadData();
}

void MessageBoxVC::reloadTableViewDataSource()
{
    // A trigger that arrives while a refresh is running is ignored. Only doneLoadingTableViewData
    // clears the flag.
    if (reloading_) {
        return;
    }
    reloading_ = true;
    getNewMessage();
}

void MessageBoxVC::doneLoadingTableViewData()
{
    // The flag is cleared before the header is told, so the next pull is accepted again.
    reloading_ = false;
    const Ref<UITableView> table = tableView();
    if (refreshHeaderView_) {
        refreshHeaderView_->refreshScrollViewDataSourceDidFinishedLoading(table);
    }
    // Nothing scrolls back by itself once the header has gone: a list left above its top (by
    // autoReload or a pull) returns to its first row.
    if (table->contentOffset().y < 0 && !table->isDragging()) {
        table->setContentOffset_animated(CGPointZero, true);
    }
}

// ---- Table --------------------------------------------------------------------------------------------

NSInteger MessageBoxVC::numberOfSectionsInTableView(const Ref<UITableView>&)
{
    return 1;
}

NSInteger MessageBoxVC::tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger)
{
    return NSInteger(messages_.count());
}

CGFloat MessageBoxVC::tableView_heightForRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& indexPath)
{
    // Each row's height comes from its own message, so rows can differ in height.
    return MessageCell::getHeight(messages_[size_t(indexPath->row())]);
}

Ref<UITableViewCell> MessageBoxVC::tableView_cellForRowAtIndexPath(const Ref<UITableView>& tableView,
                                                                   const Ref<NSIndexPath>& indexPath)
{
    using namespace MessageBoxVC_cpp;
    // A dequeued cell that is missing, or that is not a MessageCell, is replaced by a new
    // MessageCell.
    auto cell = std::dynamic_pointer_cast<MessageCell>(tableView->dequeueReusableCellWithIdentifier(kCellIdentifier));
    if (!cell) {
        cell = MessageCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, kCellIdentifier);
    }
    cell->fullfillWithInfo_andNavi(messages_[size_t(indexPath->row())], navigationController());
    cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
    return cell;
}

void MessageBoxVC::tableView_didSelectRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& indexPath)
{
    using namespace MessageBoxVC_cpp;
    // Guards against a tap on a row that is no longer in messages_ after the list was replaced.
    const size_t row = size_t(indexPath->row());
    if (row >= messages_.count()) {
        return;
    }
    const Value message = messages_[row];
    const std::string action = message["action"].stringValue();
    const Value data = message["data"];
    const Ref<UINavigationController> navigation = navigationController();
    // "url" opens a modal web sheet; "chan" and "cmt" push the video page with kinds 2 and 3;
    // "user" pushes that person's feed. Any other action opens nothing.
    if (action == "url") {
        // A text that is no address opens nothing, and leaves the unread count as it is.
        const Ref<NSURL> url = NSURL::URLWithString(data.stringValue());
        // For example, the text "hello" gives no scheme. The method returns here, before
        // postSystemDismiss.
        if (!url || url->scheme().empty()) {
            return;
        }
        auto browser = ModalWebViewController::initWithURL(url);
        browser->setModalPresentationStyle(UIModalPresentationPageSheet);
        browser->setAvailableActions(7);
        // The sheet is presented modally rather than pushed, so it opens even without a navigation
        // controller. It then posts the dismiss notification, just as loading page 1 does.
        presentModalViewController_animated(browser, true);
        postSystemDismiss();
        return;
    }
    Ref<UIViewController> next;
    // The video page shows what the row showed of the video until its own record comes.
    if (action == "chan") {
        next = VideoMainPage::myinitWithType_data_shown(kVideoPageTypeVideo, data, message["channel"]);
    } else if (action == "cmt") {
        next = VideoMainPage::myinitWithType_data_shown(kVideoPageTypeReply, data, message["channel"]);
    } else if (action == "user") {
        next = FeedVC::myinitWithType_andSuid(FeedTypeUser, data);
    }
    // Nothing is pushed for an unknown action or when the screen is not on a navigation stack.
    if (next && navigation) {
        navigation->pushViewController_animated(next, true);
    }
}

// ---- Scrolling and the pull ---------------------------------------------------------------------------

void MessageBoxVC::scrollViewDidScroll(const Ref<UIScrollView>& scrollView)
{
    if (refreshHeaderView_) {
        // Every scroll is passed on to the header so it can track how far the list is pulled.
        refreshHeaderView_->refreshScrollViewDidScroll(scrollView);
    }
    // The content left below the visible bottom, truncated to a whole number. For example,
    // contentSize height 1000, offset 560 and bounds height 416 give 24, which is under 50, so the
    // next page is asked for.
    const int distance =
        int(scrollView->contentSize().height - scrollView->contentOffset().y - scrollView->bounds().size.height);
    // Paging waits for the first page, because messages_ is nil until then.
    if (distance < MessageBoxVC_cpp::kLoadMoreDistance && !moreIsLoading_ && !isEndPage_ && !messages_.isNil()) {
        loadMore();
        // The flag is taken from whether loadMore actually made a request. If no request was made,
        // a later scroll can retry.
        moreIsLoading_ = getMoreRequest_ != nullptr;
    }
}

void MessageBoxVC::scrollViewDidEndDragging_willDecelerate(const Ref<UIScrollView>& scrollView, bool)
{
    if (refreshHeaderView_) {
        refreshHeaderView_->refreshScrollViewDidEndDragging(scrollView);
    }
}

void MessageBoxVC::scrollViewDidEndScrollingAnimation(const Ref<UIScrollView>& scrollView)
{
    // The end of a scroll animation is handed to the header as the end of a drag. This is how
    // autoReload's animated scroll becomes a refresh.
    if (refreshHeaderView_) {
        refreshHeaderView_->refreshScrollViewDidEndDragging(scrollView);
    }
}

void MessageBoxVC::refreshTableHeaderDidTriggerRefresh(const Ref<RefreshTableHeaderView>&)
{
    reloadTableViewDataSource();
}

bool MessageBoxVC::refreshTableHeaderDataSourceIsLoading(const Ref<RefreshTableHeaderView>&)
{
    return reloading_;
}

std::optional<NSDate> MessageBoxVC::refreshTableHeaderDataSourceLastUpdated(const Ref<RefreshTableHeaderView>&)
{
    // Stays unset until a first page arrives with status 200.
    return lastUpdated_;
}

// ---- Replies ------------------------------------------------------------------------------------------

void MessageBoxVC::requestFinished(const Ref<HTTPRequest>& request)
{
    using namespace MessageBoxVC_cpp;
    if (!request) {
        return;
    }
    // Replies are matched by identity with the stored requests. A reply from a request that was
    // replaced matches neither slot and is ignored.
    if (request == getNewRequest_) {
        getNewRequest_ = nullptr;
        const Value reply = ServiceReply::of(request);
        // Only status 200 counts as a page; any other status is handled as a failed first page.
        if (reply["status"].intValue() == 200) {
            lastUpdated_ = NSDate::date();
            // A result that is not an array becomes an empty list. This still makes messages_
            // non-nil, which lets paging begin.
            messages_ = reply["result"].isArray() ? reply["result"].mutableCopy() : Value::array();
            // Starts the count over, so the next loadMore asks for page 2.
            currentPage_ = 1;
            // A fresh first page starts the paging over, so a list that had reached its end grows again
            // when newer messages have pushed older ones onto later pages.
            isEndPage_ = false;
            firstPageFailure_.clear();
            // Called after the failure text is cleared, so any earlier failure notice is taken out
            // of the footer.
            showFailureInList();
            // The rows first: ending the refresh scrolls the list, and the paging check that follows
            // reads the new content's size.
            allReload();
            doneLoadingTableViewData();
        } else {
            firstPageFailed(request);
            // The header's loading state is ended on failure too; otherwise the header would never
            // finish.
            doneLoadingTableViewData();
        }
        // Asking for page 1 marks the messages read, whatever the reply says.
        postSystemDismiss();
        return;
    }
    if (request == getMoreRequest_) {
        getMoreRequest_ = nullptr;
        // Cleared before the status is checked, so a refused page still lets the next scroll ask
        // again.
        moreIsLoading_ = false;
        const Value reply = ServiceReply::of(request);
        // On a refusal currentPage_ stays the same, so the retry asks for the same page.
        if (reply["status"].intValue() != 200) {
            return;
        }
        const Value result = reply["result"];
        // Ensures the list is an array before appending to it.
        if (!messages_.isArray()) {
            messages_ = Value::array();
        }
        if (result.isArray()) {
            messages_.addObjectsFromArray(result);
        }
        ++currentPage_;
        // A page shorter than kPerPage is the last. For example, 7 rows make it the end, while 20
        // rows do not. Only a fresh first page clears the flag.
        isEndPage_ = result.count() < size_t(kPerPage);
        allReload();
    }
}

void MessageBoxVC::requestFailed(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return;
    }
    // A failed first page records its failure text and ends the header's loading state. A failed
    // next page only clears its mark. Replies from unknown requests return without an error alert.
    if (request == getNewRequest_) {
        getNewRequest_ = nullptr;
        firstPageFailed(request);
        doneLoadingTableViewData();
    } else if (request == getMoreRequest_) {
        getMoreRequest_ = nullptr;
        moreIsLoading_ = false;
    } else {
        return;
    }
    ShowNetError(Value("消息获取失败"));
}

void MessageBoxVC::firstPageFailed(const Ref<HTTPRequest>& request)
{
    // The failure text comes from the failed request itself.
    firstPageFailure_ = FailureText::forRequest(request);
    showFailureInList();
}

void MessageBoxVC::showFailureInList()
{
    // Messages shown before stay; a list that holds none says what went wrong instead of staying blank.
    const bool empty = messages_.isNil() || messages_.count() == 0;
    // A null footer takes away any notice shown before, once messages are present or the failure
    // text is empty.
    tableView()->setTableFooterView(empty && !firstPageFailure_.empty() ? ListNotice::viewWithText(firstPageFailure_)
                                                                        : nullptr);
}
