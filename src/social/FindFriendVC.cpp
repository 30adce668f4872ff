/*
 * Runs the find-friends screen. A search bar sits in the table header, a first section holds
 * microblog rows counted from controllerConfig's weiboList, and a second holds people the service
 * suggests, fetched a page at a time. viewDidLoad builds the table, asks the first page and, when
 * the config's ad flag is set, lays a banner over the table's bottom. Picking a microblog row
 * opens its friend list in FindFriendResult, or that microblog's sign-in first; bindingAskedFor_
 * remembers the choice so viewDidAppear can continue afterwards. Searches push FindFriendResult
 * with the typed text. Follow replies, like page replies, return to requestFinished and
 * requestFailed.
 */
#include "social/FindFriendVC.h"

#include <utility>

#include "api/Categories.h"
#include "api/LumoWeiboClient.h"
#include "api/PZRequest.h"
#include "api/QQWeiboClient.h"
#include "api/ServiceReply.h"
#include "api/SessionHooks.h"
#include "api/Tool.h"
#include "net/http/HTTPRequest.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "shell/FeedVC.h"
#include "social/FindFriendResult.h"
#include "social/FriendViews.h"
#include "social/PossibleKnownCell.h"

namespace {
namespace FindFriendVC_cpp {

// A follow request is tagged with its row plus 10000, and requestFinished subtracts it again to
// find the row.
constexpr int kFollowTagBase = 10000;

}  // namespace FindFriendVC_cpp
}  // namespace

FindFriendVC::~FindFriendVC()
{
    // Follow requests are not kept in fields and are not cancelled here.
    for (const Ref<HTTPRequest>& request : {getNewPossibleKnown_, getMore_}) {
        if (request) {
            request->clearDelegatesAndCancel();
        }
    }
}

void FindFriendVC::viewDidLoad()
{
    PZViewController::viewDidLoad();
    registerFriendViews();
    // The table is 416 high. The ad view placed later at y 366, 50 high, covers its last 50
    // points.
    table_ = UITableView::initWithFrame(CGRectMake(0, 0, 320, 416));
    table_->setDelegate(self<FindFriendVC>());
    table_->setDataSource(self<FindFriendVC>());
    view()->addSubview(table_);
    // Set before getPossibleKnown so the first ask is for page 1.
    currentPage_ = 1;

    search_ = UISearchBar::initWithFrame(CGRectMake(0, 0, 320, 44));
    search_->setDelegate(self<FindFriendVC>());
    search_->setPlaceholder("输入昵称或用户名");
    table_->setTableHeaderView(search_);
    setTitle("找朋友");

    getPossibleKnown();

    if (controllerConfig()["ad"].boolValue()) {
        adView_ = UIView::initWithFrame(CGRectMake(0, 366, 320, 50));
        auto banner = UIButton::buttonWithType(UIButtonTypeCustom);
        banner->setFrame(adView_->bounds());
        banner->setBackgroundImage_forState(UIImage::imageNamed("ad.png"), UIControlStateNormal);
        banner->addTarget_action_forControlEvents(self<NSObject>(),
                                                  UIControlAction::make("adClicked", &FindFriendVC::adClicked),
                                                  UIControlEventTouchUpInside);
        adView_->addSubview(banner);
        auto close = UIButton::buttonWithType(UIButtonTypeCustom);
        // The close button is 18 by 18 and sits 22 points in from the banner's right edge, so x
        // 298 on the 320-wide banner.
        close->setFrame(CGRectMake(adView_->frame().size.width - 22, 5, 18, 18));
        close->setImage_forState(UIImage::imageNamed("delete_white.png"), UIControlStateNormal);
        close->addTarget_action_forControlEvents(self<NSObject>(),
                                                 UIControlAction::make("closeAd", &FindFriendVC::closeAd),
                                                 UIControlEventTouchUpInside);
        adView_->addSubview(close);
        view()->addSubview(adView_);
    }
}

void FindFriendVC::getPossibleKnown()
{
    // A first page still waiting is cancelled and its delegates cleared, so only the newest ask is
    // answered.
    if (getNewPossibleKnown_) {
        getNewPossibleKnown_->clearDelegatesAndCancel();
    }
    getNewPossibleKnown_ = PZRequest::getPossibleKnownAtPage(currentPage_);
    getNewPossibleKnown_->setDelegate(weakSelf<FindFriendVC>());
    getNewPossibleKnown_->startAsynchronous();
}

void FindFriendVC::getMore()
{
    if (getMore_) {
        getMore_->clearDelegatesAndCancel();
    }
    // The next page is currentPage_ + 1. The count itself moves only when that page arrives, so an
    // ask repeated before then cancels the first and asks the same page.
    getMore_ = PZRequest::getPossibleKnownAtPage(currentPage_ + 1);
    getMore_->setDelegate(weakSelf<FindFriendVC>());
    getMore_->startAsynchronous();
}

void FindFriendVC::followUnfollow_Event(const Ref<UIButton>&, const Ref<UIEvent>& event)
{
    using namespace FindFriendVC_cpp;
    const Ref<NSIndexPath> indexPath = Tool::getIndexPathWithTableView_andEvent(table_, event);
    // Only people rows in section 1 carry follow buttons. A touch resolved to another section or
    // outside the list does nothing.
    if (!indexPath || indexPath->section() != 1 || indexPath->row() < 0 ||
        size_t(indexPath->row()) >= possibleKnownPeoples_.count()) {
        return;
    }
    const Value item = possibleKnownPeoples_[size_t(indexPath->row())];
    const int relation = item["relation"].intValue();
    // An invitation (-1) has no request of its own here: like any odd relation it stops following,
    // and the reply's relation redraws the button.
    const Value suid = item["user"]["suid"];
    Ref<HTTPRequest> request = relation % 2 != 0 ? Ref<HTTPRequest>(PZRequest::unfollowHe(suid))
                                                  : Ref<HTTPRequest>(PZRequest::followHe(suid));
    request->setTag(int(indexPath->row()) + kFollowTagBase);
    request->setDelegate(weakSelf<FindFriendVC>());
    request->startAsynchronous();
}

void FindFriendVC::cancelSearch()
{
    // Used after a search and on cancel alike: it hides the cancel button and the keyboard, and
    // does not clear the text.
    search_->setShowsCancelButton_animated(false, true);
    search_->resignFirstResponder();
}

void FindFriendVC::closeAd()
{
    if (adView_) {
        adView_->removeFromSuperview();
        // The banner stays gone until viewDidLoad runs again. A second closeAd finds adView_ empty
        // and does nothing.
        adView_ = nullptr;
    }
}

void FindFriendVC::adClicked()
{
    UIApplication::sharedApplication()->openURL(NSURL::URLWithString(kFindFriendStorePage));
}

// ---- Table ------------------------------------------------------------------------------------------

NSInteger FindFriendVC::numberOfSectionsInTableView(const Ref<UITableView>&) { return 2; }

NSInteger FindFriendVC::tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger section)
{
    // Section 0 has one row per weiboList entry in the config. Section 1 has one per suggested
    // person.
    if (section == 0) {
        return NSInteger(controllerConfig()["weiboList"].count());
    }
    return NSInteger(possibleKnownPeoples_.count());
}

std::string FindFriendVC::tableView_titleForHeaderInSection(const Ref<UITableView>&, NSInteger section)
{
    return section == 0 ? "查找好友" : "可能认识";
}

CGFloat FindFriendVC::tableView_heightForRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>&)
{
    return 54;
}

Ref<UITableViewCell> FindFriendVC::tableView_cellForRowAtIndexPath(const Ref<UITableView>& tableView,
                                                                   const Ref<NSIndexPath>& indexPath)
{
    auto cell = std::dynamic_pointer_cast<PossibleKnownCell>(
        tableView->dequeueReusableCellWithIdentifier(kPossibleKnownCellIdentifier));
    if (!cell) {
        cell = loadPossibleKnownCell();
    }
    if (indexPath->section() == 0) {
        // Row 0 is drawn as Lumo and every other row as QQ. A tap, though, acts only on rows 0 and
        // 1.
        const bool lumo = indexPath->row() == 0;
        // A reused person row may still be waiting for an avatar; the microblog's picture stays.
        SetImageView::setImageWithUrl(cell->head(), Value());
        cell->head()->setBackgroundImage_forState(UIImage::imageNamed(lumo ? "lumo" : "qq"), UIControlStateNormal);
        cell->head()->setUserInteractionEnabled(false);
        cell->title()->setText(lumo ? "Lumo微博" : "腾讯微博");
        // A reused cell keeps what was set for its last row, so both branches set the accessory.
        // The microblog branch also hides the follow button and empties the detail.
        cell->add()->setHidden(true);
        cell->detail()->setText("");
        cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
        return cell;
    }
    cell->setAccessoryType(UITableViewCellAccessoryNone);
    cell->fullfillWithInfo(possibleKnownPeoples_[size_t(indexPath->row())]);
    cell->add()->addTarget_action_forControlEvents(
        self<NSObject>(), UIControlAction::make("followUnfollow:Event:", &FindFriendVC::followUnfollow_Event),
        UIControlEventTouchUpInside);
    return cell;
}

void FindFriendVC::tableView_didSelectRowAtIndexPath(const Ref<UITableView>& tableView,
                                                     const Ref<NSIndexPath>& indexPath)
{
    auto navigation = navigationController();
    if (indexPath->section() == 1) {
        const Value item = possibleKnownPeoples_[size_t(indexPath->row())];
        // A person with relation -1 has no account to open, so the tap only takes the selection
        // away.
        if (item.isNil() || item["relation"].intValue() == -1) {
            tableView->deselectRowAtIndexPath_animated(indexPath, true);
            return;
        }
        if (navigation) {
            navigation->pushViewController_animated(FeedVC::myinitWithType_andSuid(10, item["user"]["suid"]), true);
        }
        return;
    }
    if (!navigation || indexPath->row() > 1) {
        return;
    }
    // Without a binding, the sign-in screen is pushed and bindingAskedFor_ records which list was
    // wanted. With one, the friend list opens at once.
    if (indexPath->row() == 0) {
        if (!LumoWeiboClient::isBind()) {
            bindingAskedFor_ = "lumo";
            navigation->pushViewController_animated(LumoWeiboClient::create(), true);
        } else {
            navigation->pushViewController_animated(FindFriendResult::myinit("lumo"), true);
        }
    } else {
        if (!QQWeiboClient::isBind()) {
            bindingAskedFor_ = "qq";
            navigation->pushViewController_animated(QQWeiboClient::create(), true);
        } else {
            navigation->pushViewController_animated(FindFriendResult::myinit("qq"), true);
        }
    }
}

void FindFriendVC::viewDidAppear(bool animated)
{
    PZViewController::viewDidAppear(animated);
    // Back from a microblog's sign-in that a friends row opened: the person asked for those friends,
    // so once the binding holds they come next; a binding given up or refused leaves this screen.
    const std::string kind = std::exchange(bindingAskedFor_, std::string());
    if (kind.empty()) {
        return;
    }
    const bool bound = kind == "lumo" ? LumoWeiboClient::isBind() : QQWeiboClient::isBind();
    // Pushing only while this screen is the top controller puts the list directly above it.
    if (auto navigation = navigationController(); bound && navigation && navigation->topViewController() == self<UIViewController>()) {
        navigation->pushViewController_animated(FindFriendResult::myinit(kind), true);
    }
}

void FindFriendVC::scrollViewDidScroll(const Ref<UIScrollView>& scrollView)
{
    if (!scrollView) {
        return;
    }
    const CGFloat distance =
        scrollView->contentSize().height - scrollView->contentOffset().y - view()->frame().size.height;
    // Pages stop once the list reaches the total the first page reported: with total 45, 40 loaded
    // asks again and 45 does not. The distance is content height minus offset minus view height,
    // and it must be under 50.
    if (distance < 50 && !isLoadingMore_ && int(possibleKnownPeoples_.count()) < total_) {
        getMore();
        isLoadingMore_ = true;
    }
}

// ---- Search -----------------------------------------------------------------------------------------

void FindFriendVC::searchBarTextDidBeginEditing(const Ref<UISearchBar>& searchBar)
{
    searchBar->setShowsCancelButton_animated(true, true);
}

void FindFriendVC::searchBarSearchButtonClicked(const Ref<UISearchBar>& searchBar)
{
    // An empty text pushes nothing but still hides the keyboard. The text becomes
    // FindFriendResult's kind, so exactly qq or lumo opens that friend list rather than a search.
    const std::string text = searchBar->text();
    if (!text.empty() && navigationController()) {
        navigationController()->pushViewController_animated(FindFriendResult::myinit(text), true);
    }
    cancelSearch();
}

void FindFriendVC::searchBarCancelButtonClicked(const Ref<UISearchBar>&) { cancelSearch(); }

// ---- Replies ----------------------------------------------------------------------------------------

void FindFriendVC::requestFinished(const Ref<HTTPRequest>& request)
{
    using namespace FindFriendVC_cpp;
    if (!request) {
        return;
    }
    if (request == getNewPossibleKnown_) {
        const Value reply = ServiceReply::of(request);
        // A non-200 first page keeps whatever list is shown. Either way the field is cleared, so
        // the reply is matched only once.
        if (reply["status"].intValue() == 200) {
            // total_ bounds later pages in scrollViewDidScroll. The page count goes back to 1
            // because the list is replaced, not extended.
            total_ = reply["total"].intValue();
            currentPage_ = 1;
            possibleKnownPeoples_ = ServiceReply::mutableItems(reply["result"]);
            table_->reloadData();
        }
        getNewPossibleKnown_ = nullptr;
        return;
    }
    if (request->tag() < kFollowTagBase) {
        if (request == getMore_) {
            // No status is read for a further page. Its result items are appended, and the loading
            // mark is cleared so the next bottom can ask again.
            ++currentPage_;
            const Value items = ServiceReply::mutableItems(ServiceReply::of(request)["result"]);
            possibleKnownPeoples_.addObjectsFromArray(items);
            table_->reloadData();
            isLoadingMore_ = false;
            getMore_ = nullptr;
        }
        return;
    }
    const size_t row = size_t(request->tag() - kFollowTagBase);
    request->setTag(0);
    // Rechecked because a newer first page may have replaced the list since the tap: a tag of
    // 10007 on a list now five long is dropped.
    if (row >= possibleKnownPeoples_.count()) {
        return;
    }
    const Value relation = Value(ServiceReply::of(request)["relation"].intValue());
    // The stored item takes the reply's relation, so the reload redraws that row's button.
    possibleKnownPeoples_[row].setObject_forKey(relation, "relation");
    table_->reloadData();
}

void FindFriendVC::requestFailed(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return;
    }
    // A page that never came keeps the loading mark: no further page is asked while the screen lives.
    if (request == getNewPossibleKnown_) {
        getNewPossibleKnown_ = nullptr;
    } else if (request == getMore_) {
        getMore_ = nullptr;
    }
    // Every failure, follow requests included, shows the general network error. A failed first
    // page leaves the list as it was.
    ShowNetError();
}
