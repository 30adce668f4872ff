/*
 * Gives a table screen that fills its list one page at a time, while subclasses build each page's
 * request in getDataAt. viewDidLoad builds the table and asks for page 1. scrollViewDidScroll asks
 * for the next page near the bottom, up to ServiceReply::pageLimit of total_ and countPerPage_.
 * requestFinished matches each reply to getNewRequest or getMoreRequest: the first page replaces
 * result_ and sets total_, while a later page is appended. When page 1 fails and the list is
 * empty, a footer notice shows the failure text, and a tap on it calls reloadAfterFailure, which
 * asks for page 1 again.
 */
#include "social/PageingViewController.h"

#include "api/FailureText.h"
#include "api/ServiceReply.h"
#include "api/SessionHooks.h"
#include "net/http/HTTPRequest.h"
#include "net/json/JsonParser.h"
#include "widgets/ListNotice.h"

PageingViewController::~PageingViewController()
{
    // Both pending requests have their delegates cleared and are cancelled.
    for (const Ref<HTTPRequest>& request : {getNewRequest, getMoreRequest}) {
        if (request) {
            request->clearDelegatesAndCancel();
        }
    }
}

// The base loads nothing; a subclass must override this for the screen to show any data.
void PageingViewController::getDataAt(int) {}

void PageingViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    // The table has a fixed 320 by 416 frame, whatever the size of the view.
    table_ = UITableView::initWithFrame_style(CGRectMake(0, 0, 320, 416), UITableViewStylePlain);
    // Setting this screen as the table's delegate is what routes its scrolls to
    // scrollViewDidScroll.
    table_->setDelegate(self<PageingViewController>());
    table_->setDataSource(self<PageingViewController>());
    table_->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    view()->addSubview(table_);
    currentPage_ = 1;
    getDataAt(1);
}

bool PageingViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation)
{
    return orientation == UIInterfaceOrientationPortrait;
}

// The base has no rows; a subclass supplies them.
NSInteger PageingViewController::tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger) { return 0; }

Ref<UITableViewCell> PageingViewController::tableView_cellForRowAtIndexPath(const Ref<UITableView>& tableView,
                                                                            const Ref<NSIndexPath>&)
{
    auto cell = tableView->dequeueReusableCellWithIdentifier("Cell");
    return cell ? cell : UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, "Cell");
}

void PageingViewController::scrollViewDidScroll(const Ref<UIScrollView>& scrollView)
{
    // The number of pages divides by the page size: nothing beyond page 1 until a subclass set one.
    if (countPerPage_ <= 0 || !scrollView) {
        return;
    }
    // Measured against the view's frame height, not the scroll view's bounds.
    const CGFloat distance =
        scrollView->contentSize().height - scrollView->contentOffset().y - view()->frame().size.height;
    const long long pages = ServiceReply::pageLimit(total_, countPerPage_);
    if (distance < 50 && !isLoadingMore_ && currentPage_ < pages) {
        // Marked first: a page answered at once is merged (and the mark cleared) before the call returns.
        isLoadingMore_ = true;
        getDataAt(currentPage_ + 1);
    }
}

void PageingViewController::requestFinished(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return;
    }
    if (request == getNewRequest) {
        const Value reply = ServiceReply::of(request);
        getNewRequest = nullptr;
        if (reply["status"].intValue() == 200) {
            firstPageFailure_.clear();
            // The first page replaces the whole list and the total. currentPage_ is left as it
            // was.
            total_ = reply["total"].intValue();
            result_ = reply["result"].isArray() ? reply["result"].mutableCopy() : Value::array();
            table_->reloadData();
            showFailureNotice();
        } else {
            firstPageFailed(request);
        }
    } else if (request == getMoreRequest) {
        const Value reply = ServiceReply::of(request);
        if (reply["status"].intValue() == 200) {
            // currentPage_ advances only on status 200. A refused page clears the loading mark
            // below, so the next scroll asks for that page again.
            result_.addObjectsFromArray(reply["result"]);
            table_->reloadData();
            ++currentPage_;
        }
        getMoreRequest = nullptr;
        isLoadingMore_ = false;
    }
}

void PageingViewController::requestFailed(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return;
    }
    // A page that never came keeps the loading mark: no further page is asked while the screen lives.
    if (request == getNewRequest) {
        getNewRequest = nullptr;
        firstPageFailed(request);
    } else if (request == getMoreRequest) {
        getMoreRequest = nullptr;
    } else {
        return;
    }
    // The network error is shown only for requests this screen is tracking.
    ShowNetError();
}

void PageingViewController::firstPageFailed(const Ref<HTTPRequest>& request)
{
    firstPageFailure_ = FailureText::forRequest(request);
    showFailureNotice();
}

void PageingViewController::showFailureNotice()
{
    // Before viewDidLoad there is no table to put a notice in.
    if (!table_) {
        return;
    }
    // People shown before stay; an empty list says why its first page did not come instead of
    // standing blank, and offers to ask again.
    if (firstPageFailure_.empty() || result_.count() > 0) {
        // Only a footer that is a list notice is removed; any other footer is left in place.
        if (ListNotice::labelOf(table_->tableFooterView())) {
            table_->setTableFooterView(nullptr);
        }
        return;
    }
    table_->setTableFooterView(ListNotice::viewWithText_target_action(
        firstPageFailure_, self<NSObject>(),
        UIControlAction::make("reloadAfterFailure", &PageingViewController::reloadAfterFailure),
        table_->bounds().size.width));
}

void PageingViewController::reloadAfterFailure()
{
    // Taps are ignored while a first-page request is still waiting for its reply.
    if (getNewRequest) {
        return;
    }
    // Puts the notice into its reloading state and then asks for page 1 again.
    ListNotice::showReloading(table_ ? table_->tableFooterView() : nullptr);
    getDataAt(1);
}
