/*
 * Builds the friends panel and its person row. Both row kinds come from the shared "CommonViews"
 * registry, which registerRows fills once per process and loadObject instantiates on each new row.
 * The panel holds two lists, followings_ and fans_, each with its own page count, total and
 * failure text, and currentSelect_ decides which one every table callback reads. Three kinds of
 * request feed requestFinished: getListRequest_ for a first page, getMoreRequest_ for a next page,
 * and followRequests_ for follow toggles. They are told apart by identity and by tag: 11 or 12 for
 * list pages, 10000 or 20000 plus the row for follows. Every path that changes a list ends in
 * allReload.
 */
#include "social/FriendVC.h"

#include <algorithm>
#include <mutex>

#include "api/Categories.h"
#include "api/FailureText.h"
#include "api/LoginState.h"
#include "api/PZRequest.h"
#include "api/ServiceReply.h"
#include "api/SessionHooks.h"
#include "api/Tool.h"
#include "net/http/HTTPRequest.h"
#include "net/json/JsonParser.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UINib.h"
#include "shell/FeedVC.h"
#include "shell/RootViewController.h"
#include "shell/SliderController.h"
#include "social/FindFriendVC.h"
#include "widgets/ListNotice.h"

namespace {
namespace FriendVC_cpp {

// Registry name both row builders are filed under; loadObject instantiates the whole file and
// picks one object by index.
constexpr char kCommonViews[] = "CommonViews";
// Reuse identifiers that cellForRow dequeues by; they must match what the builders give their
// cells, or every row is built anew.
constexpr char kFriendCellIdentifier[] = "FriendListCell";
constexpr char kFindFriendIdentifier[] = "FindFriendRow";
// Person row height, used both by heightForRow and by the cell's own frame so the two agree.
constexpr CGFloat kPersonRowHeight = 50;
// Shared by heightForHeader and the header view's frame.
constexpr CGFloat kHeaderHeight = 31;
// The panel shows beside the main view, which stays on the screen's left part while the panel is
// open: rows keep their contents right of it.
constexpr CGFloat kShownLeft = SliderController::kRightPanelCenterX + 160;

// Builder for the person row, made with the person-row reuse identifier so dequeuing finds it
// again.
Ref<NSObject> makeFriendListCell(UINibBuilder& nib)
{
    auto cell = nib.add(UITableViewCell::makeWithStyle<FriendListCell>(UITableViewCellStyleDefault, kFriendCellIdentifier));
    cell->setFrame(CGRectMake(0, 0, 320, kPersonRowHeight));
    return cell;
}

// The find-friends row: a magnifier and the screen's name on the panel's dark rows.
Ref<NSObject> makeFindFriendRow(UINibBuilder& nib)
{
    auto cell = nib.add(UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, kFindFriendIdentifier));
    cell->setFrame(CGRectMake(0, 0, 320, 44));
    auto label = nib.view<UILabel>(CGRectMake(kShownLeft + 50, 12, 100, 20));
    label->setText("找朋友");
    label->setFont(UIFont::boldSystemFontOfSize(16));
    label->setTextColor(UIColor::whiteColor());
    label->setBackgroundColor(UIColor::clearColor());
    cell->contentView()->addSubview(label);
    // x is kShownLeft + 130 and width is 300 - kShownLeft - 130, so the right-aligned hint always
    // ends at x 300, whatever kShownLeft is.
    auto hint = nib.view<UILabel>(CGRectMake(kShownLeft + 130, 14, 300 - kShownLeft - 130, 16));
    hint->setText("通讯录、微博好友");
    hint->setFont(UIFont::systemFontOfSize(12));
    hint->setTextColor(UIColor::lightGrayColor());
    hint->setTextAlignment(UITextAlignmentRight);
    hint->setBackgroundColor(UIColor::clearColor());
    cell->contentView()->addSubview(hint);
    auto plus = nib.view<UILabel>(CGRectMake(kShownLeft + 10, 7, 30, 30));
    plus->setText("+");
    plus->setFont(UIFont::boldSystemFontOfSize(24));
    plus->setTextAlignment(UITextAlignmentCenter);
    plus->setTextColor(UIColor::whiteColor());
    plus->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0, 0.455, 0.886, 1));
    // Masking clips the blue fill to the rounded corners; the radius alone would not clip it.
    plus->layer()->setCornerRadius(5);
    plus->layer()->setMasksToBounds(true);
    cell->contentView()->addSubview(plus);
    return cell;
}

// Files both builders exactly once per process; loadObject calls this before each instantiate, so
// the first load registers them and later calls skip the registration.
void registerRows()
{
    static std::once_flag once;
    std::call_once(once, [] {
        UINibRegistry::registerObject(kCommonViews, kFriendListCellObject, makeFriendListCell);
        UINibRegistry::registerObject(kCommonViews, kFindFriendRowObject, makeFindFriendRow);
    });
}

// Builds every object of the file on each call and returns the one at index in the result, cast to
// T; an index past the end or an object of another type gives nullptr.
template <class T>
Ref<T> loadObject(std::size_t index)
{
    registerRows();
    const std::vector<Ref<NSObject>> objects = UINibRegistry::instantiate(kCommonViews, nullptr);
    return index < objects.size() ? std::dynamic_pointer_cast<T>(objects[index]) : nullptr;
}

// The panel's row backgrounds, at rest and selected, fitted to the cell.
void setRowBackgrounds(const Ref<UITableViewCell>& cell)
{
    // A damaged install may lack the picture: the row is then drawn without it.
    const Ref<UIImage> plain = UIImage::imageNamed("menu_cell_bkg");
    // Top cap 2 keeps the top two points of the picture unstretched while the rest fills the
    // cell's height.
    auto normal = UIImageView::initWithImage(plain ? plain->stretchableImageWithLeftCapWidth_topCapHeight(0, 2) : nullptr);
    normal->setFrame(cell->bounds());
    cell->setBackgroundView(normal);
    auto selected = UIImageView::initWithImage(UIImage::imageNamed("menu_cell_bkg_down"));
    selected->setFrame(cell->bounds());
    cell->setSelectedBackgroundView(selected);
}

// Title colours by state: grey at rest, the find-friends blue when selected (the list on show, set
// by setButtonStatus), plain blue while pressed.
Ref<UIButton> headerButton(const std::string& title, CGRect frame)
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(frame);
    button->setTitle_forState(title, UIControlStateNormal);
    button->setTitleColor_forState(UIColor::lightGrayColor(), UIControlStateNormal);
    button->setTitleColor_forState(UIColor::colorWithRed_green_blue_alpha(0, 0.455, 0.886, 1), UIControlStateSelected);
    button->setTitleColor_forState(UIColor::blueColor(), UIControlStateHighlighted);
    button->titleLabel()->setFont(UIFont::boldSystemFontOfSize(15));
    return button;
}

}  // namespace FriendVC_cpp
}  // namespace

// ---- The person row ------------------------------------------------------------------------------

Ref<FriendListCell> FriendListCell::load() { return FriendVC_cpp::loadObject<FriendListCell>(kFriendListCellObject); }

// Lays the row out once, at creation; fullfillWithInfo only refills contents, so a reused cell
// keeps these subviews.
void FriendListCell::initWithStyle_reuseIdentifierBody(UITableViewCellStyle style, const std::string& reuseIdentifier)
{
    UITableViewCell::initWithStyle_reuseIdentifierBody(style, reuseIdentifier);
    head_ = UIButton::buttonWithType(UIButtonTypeCustom);
    head_->setFrame(CGRectMake(FriendVC_cpp::kShownLeft + 8, 5, 40, 40));
    head_->setTag(1001);
    // Rounded once: the rounding lays a frame picture over the avatar, which refills would stack.
    SetImageView::setRoundRect(head_);
    contentView()->addSubview(head_);
    // Width 244 - kShownLeft - 58 makes the nick end at x 244, just before the follow button,
    // which starts at 250.
    name_ = UILabel::initWithFrame(CGRectMake(FriendVC_cpp::kShownLeft + 58, 15, 244 - FriendVC_cpp::kShownLeft - 58, 20));
    name_->setFont(UIFont::boldSystemFontOfSize(15));
    name_->setTextColor(UIColor::whiteColor());
    name_->setBackgroundColor(UIColor::clearColor());
    contentView()->addSubview(name_);
    // Only the content view holds the button strongly; addOrRemove_ is weak, so addOrRemove()
    // gives nullptr once the button has left the view.
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(250, 11, 60, 28));
    contentView()->addSubview(button);
    addOrRemove_ = button;
}

void FriendListCell::fullfillWithInfo(const Value& item)
{
    // The row's item is kept in infomation_ as well as shown.
    infomation_ = item;
    SetImageView::setImageWithUrl(head_, item["icon"]);
    name_->setText(item["nick"].stringValue());
    // The avatar is a button, but it takes no touches here.
    head_->setUserInteractionEnabled(false);
    // The button's look comes from the same "type" that followUnfollow_Event reads to choose
    // between follow and unfollow.
    Tool::setButtonStatus_withRelation(addOrRemove(), item["type"].intValue());
}

// ---- The panel -----------------------------------------------------------------------------------

FriendVC::~FriendVC()
{
    // Each running request loses its delegate and is cancelled, so no reply reaches the panel
    // after it is gone; the list slots may be empty.
    for (const Ref<HTTPRequest>& request : {getListRequest_, getMoreRequest_}) {
        if (request) {
            request->clearDelegatesAndCancel();
        }
    }
    // Only non-null requests are ever pushed here, so no null check is needed.
    for (const Ref<HTTPRequest>& request : followRequests_) {
        request->clearDelegatesAndCancel();
    }
}

// Every load starts on the follow list at page 1; the table is made once but added to the view on
// each load.
void FriendVC::viewDidLoad()
{
    UIViewController::viewDidLoad();
    currentSelect_ = kFollowList;
    followcurrentPage_ = 1;
    fanscurrentPage_ = 1;
    view()->setBackgroundColor(CustomImage::bkg());
    if (!table_) {
        table_ = UITableView::initWithFrame_style(CGRectMake(0, 0, 320, 460), UITableViewStylePlain);
        table_->setDelegate(self<FriendVC>());
        table_->setDataSource(self<FriendVC>());
        table_->setSeparatorColor(UIColor::darkGrayColor());
        // Zero-height clear footer; showFailureNotice swaps it for the failure notice and back.
        auto footer = UIView::initWithFrame(CGRectMake(0, 0, 320, 0));
        footer->setBackgroundColor(UIColor::clearColor());
        table_->setTableFooterView(footer);
        table_->setBackgroundColor(UIColor::clearColor());
    }
    view()->addSubview(table_);
}

bool FriendVC::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation)
{
    // The panel turns with no orientation but portrait.
    return orientation == UIInterfaceOrientationPortrait;
}

void FriendVC::setCurrentSuid_andNavigationController(const Value& suid, const Ref<UINavigationController>& navigation)
{
    // Nil Values, not empty arrays: nil is what switchTo and scrollViewDidScroll read as "not
    // loaded yet", so both lists are asked afresh.
    followings_ = Value();
    fans_ = Value();
    navigation_ = navigation;
    suid_ = suid;
    // Decides the section count and listSection, so the find-friends row appears only on the
    // account's own panel.
    isSelf_ = acountIsSelf(suid);
    followcurrentPage_ = 1;
    fanscurrentPage_ = 1;
    // Pages still coming belong to the previous user's lists, and so do their totals.
    for (Ref<HTTPRequest>* request : {&getListRequest_, &getMoreRequest_}) {
        if (*request) {
            (*request)->clearDelegatesAndCancel();
            *request = nullptr;
        }
    }
    // Cleared because the next-page request was just cancelled; left true, it would block scroll
    // paging for good.
    isLoadingMore_ = false;
    followTotal_ = 0;
    fansTotal_ = 0;
    followFailure_.clear();
    fansFailure_.clear();
    // Redraws with empty lists and, the failures being cleared, takes any notice down; no page is
    // asked here.
    allReload();
}

Ref<HTTPRequest> FriendVC::listRequest(int listType, int page) const
{
    // Any type other than 11 asks the fans list. A null result makes callers return without
    // changing anything.
    return listType == kFollowList ? PZRequest::getFollow_atPage(suid_, page) : PZRequest::getFans_atPage(suid_, page);
}

// Always asks page 1 of the list on show.
void FriendVC::getDataFromWeb()
{
    setButtonStatus();
    Ref<HTTPRequest> request = listRequest(currentSelect_, 1);
    // With no request, the previous first-page request, if any, keeps running and stays the one
    // heard.
    if (!request) {
        return;
    }
    // Only the newest first page is heard: an older one may be of the other list.
    if (getListRequest_) {
        getListRequest_->clearDelegatesAndCancel();
    }
    // The tag keeps which list was asked, so the reply lands in that list even if currentSelect_
    // changes meanwhile.
    request->setTag(currentSelect_);
    request->setDelegate(weakSelf<FriendVC>());
    getListRequest_ = request;
    request->startAsynchronous();
    ListNotice::showReloading(failureNotice_);
}

void FriendVC::switchTo(int listType)
{
    // Any value but 11 selects the fans list.
    currentSelect_ = listType == kFollowList ? kFollowList : kFansList;
    // The rows are always the shown list's: a list not loaded yet shows nobody (and its own notice, if
    // its page failed), never the rows the table still holds of the other list.
    allReload();
    // A list that loaded with nobody is an empty array, not nil, and is not asked again; a failed
    // first page leaves nil, so coming back to that list asks again.
    if (listOf(currentSelect_).isNil()) {
        getDataFromWeb();
    }
    setButtonStatus();
}

void FriendVC::switchToFollowPage() { switchTo(kFollowList); }

void FriendVC::switchToFansPage() { switchTo(kFansList); }

// Asks the page after the held count: with followcurrentPage_ at 2 it asks page 3. Its tag, 11 or
// 12, lies below kFollowTagBase, which is how requestFinished routes it to paging.
void FriendVC::getMoreByType(int listType)
{
    const int held = listType == kFollowList ? followcurrentPage_ : fanscurrentPage_;
    Ref<HTTPRequest> request = listRequest(listType, held + 1);
    if (!request) {
        return;
    }
    request->setTag(listType);
    request->setDelegate(weakSelf<FriendVC>());
    // Replaces any earlier next-page request without cancelling it; scrollViewDidScroll's
    // isLoadingMore_ guard keeps them from overlapping.
    getMoreRequest_ = request;
    request->startAsynchronous();
}

const Value& FriendVC::getCurrentSelectedArray() const { return currentSelect_ == kFollowList ? followings_ : fans_; }

void FriendVC::allReload()
{
    // The table is redrawn before the notice is decided, so the notice follows what the table now
    // shows.
    if (table_) {
        table_->reloadData();
    }
    showFailureNotice();
}

void FriendVC::showFailureNotice()
{
    using namespace FriendVC_cpp;
    if (!table_) {
        return;
    }
    const std::string& failure = failureOf(currentSelect_);
    // The notice shows only when the list on show has a failure and holds nobody.
    if (failure.empty() || getCurrentSelectedArray().count() > 0) {
        // The footer is put back only when a notice was up, so calls without a failure leave it as
        // it is.
        if (failureNotice_) {
            failureNotice_ = nullptr;
            // The empty footer the list always had, which ends the row lines under the last person.
            auto footer = UIView::initWithFrame(CGRectMake(0, 0, 320, 0));
            footer->setBackgroundColor(UIColor::clearColor());
            table_->setTableFooterView(footer);
        }
        return;
    }
    // The sentence stands on the part of the panel the main view leaves uncovered, in the rows' light
    // text on the panel's dark ground.
    const Ref<UIControl> notice = ListNotice::viewWithText_target_action(
        failure, self<NSObject>(), UIControlAction::make("reloadAfterFailure", &FriendVC::reloadAfterFailure),
        320 - kShownLeft);
    ListNotice::setTextColor(notice, UIColor::lightGrayColor());
    // Moved right by kShownLeft, with width 320 - kShownLeft, so it fills the uncovered part
    // exactly.
    notice->setFrame(CGRectOffset(notice->frame(), kShownLeft, 0));
    // Footer height follows the notice so the whole sentence shows under the last row.
    auto footer = UIView::initWithFrame(CGRectMake(0, 0, 320, notice->frame().size.height));
    footer->setBackgroundColor(UIColor::clearColor());
    footer->addSubview(notice);
    failureNotice_ = footer;
    table_->setTableFooterView(footer);
}

void FriendVC::reloadAfterFailure() { getDataFromWeb(); }

void FriendVC::firstPageFailed(const Ref<HTTPRequest>& request)
{
    // The list is taken from the request's tag, not currentSelect_: a failure of a list switched
    // away from is kept for it, and showFailureNotice shows it only once that list is on show.
    failureOf(request->tag() == kFollowList ? kFollowList : kFansList) = FailureText::forRequest(request);
    showFailureNotice();
}

void FriendVC::setButtonStatus()
{
    // The buttons exist only after the list header was built; until then there is nothing to mark.
    if (!followBtn_ || !fansBtn_) {
        return;
    }
    if (currentSelect_ == kFollowList) {
        followBtn_->setSelected(true);
        fansBtn_->setSelected(false);
    } else if (currentSelect_ == kFansList) {
        followBtn_->setSelected(false);
        fansBtn_->setSelected(true);
    }
}

// Own panel: section 0 is the find-friends row and section 1 the list; otherwise the list alone.
NSInteger FriendVC::numberOfSectionsInTableView(const Ref<UITableView>&) { return isSelf_ ? 2 : 1; }

NSInteger FriendVC::tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger section)
{
    // The find-friends section always has one row.
    if (section != listSection()) {
        return 1;
    }
    return NSInteger(getCurrentSelectedArray().count());
}

Ref<UITableViewCell> FriendVC::tableView_cellForRowAtIndexPath(const Ref<UITableView>& tableView,
                                                              const Ref<NSIndexPath>& indexPath)
{
    using namespace FriendVC_cpp;
    if (indexPath->section() != listSection()) {
        Ref<UITableViewCell> row = tableView->dequeueReusableCellWithIdentifier(kFindFriendIdentifier);
        if (!row) {
            row = loadObject<UITableViewCell>(kFindFriendRowObject);
            // Backgrounds are set only on new rows; dequeued ones keep theirs.
            setRowBackgrounds(row);
        }
        return row;
    }
    auto cell = std::dynamic_pointer_cast<FriendListCell>(tableView->dequeueReusableCellWithIdentifier(kFriendCellIdentifier));
    if (!cell) {
        cell = FriendListCell::load();
        setRowBackgrounds(cell);
        // The target is added only on a new cell; reused cells keep it, so a tap never fires
        // twice.
        if (auto button = cell->addOrRemove()) {
            button->addTarget_action_forControlEvents(
                self<NSObject>(), UIControlAction::make("followUnfollow:Event:", &FriendVC::followUnfollow_Event),
                UIControlEventTouchUpInside);
        }
    }
    cell->textLabel()->setText("");
    const Value& list = getCurrentSelectedArray();
    const size_t row = size_t(indexPath->row());
    // Guards against the list changing between the row count and this call.
    if (row < list.count()) {
        cell->fullfillWithInfo(list[row]);
    }
    return cell;
}

CGFloat FriendVC::tableView_heightForRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& indexPath)
{
    return indexPath->section() == listSection() ? FriendVC_cpp::kPersonRowHeight : 44;
}

CGFloat FriendVC::tableView_heightForHeaderInSection(const Ref<UITableView>&, NSInteger section)
{
    // The find-friends section has no header.
    return section == listSection() ? FriendVC_cpp::kHeaderHeight : 0;
}

Ref<UIView> FriendVC::tableView_viewForHeaderInSection(const Ref<UITableView>&, NSInteger section)
{
    using namespace FriendVC_cpp;
    if (section != listSection()) {
        return nullptr;
    }
    // The header is rebuilt on every call, replacing followBtn_ and fansBtn_; setButtonStatus then
    // marks the new ones.
    auto header = UIView::initWithFrame(CGRectMake(0, 0, 320, kHeaderHeight));
    auto background = UIImageView::initWithImage(UIImage::imageNamed("menu_section_header"));
    background->setFrame(header->bounds());
    header->addSubview(background);
    followBtn_ = headerButton("关注", CGRectMake(75, 0, 100, kHeaderHeight));
    followBtn_->addTarget_action_forControlEvents(
        self<NSObject>(), UIControlAction::make("switchToFollowPage", &FriendVC::switchToFollowPage),
        UIControlEventTouchUpInside);
    header->addSubview(followBtn_);
    fansBtn_ = headerButton("粉丝", CGRectMake(180, 0, 100, kHeaderHeight));
    fansBtn_->addTarget_action_forControlEvents(
        self<NSObject>(), UIControlAction::make("switchToFansPage", &FriendVC::switchToFansPage),
        UIControlEventTouchUpInside);
    header->addSubview(fansBtn_);
    setButtonStatus();
    return header;
}

void FriendVC::tableView_didSelectRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& indexPath)
{
    if (indexPath->section() != listSection()) {
        auto finder = FindFriendVC::create();
        SliderResetTopViewNoAnimate();
        // navigation_ is weak: once that stack is gone, the find-friends row does nothing.
        if (auto navigation = navigation_.lock()) {
            navigation->pushViewController_animated(finder, true);
        }
        return;
    }
    const Value& list = getCurrentSelectedArray();
    const size_t row = size_t(indexPath->row());
    if (row >= list.count()) {
        return;
    }
    // The person's feed goes on the root's last displayed stack, not on navigation_.
    auto feed = FeedVC::myinitWithType_andSuid(10, list[row]["suid"]);
    SliderResetTopViewNoAnimate();
    if (g_root) {
        if (auto navigation = g_root->lastDisplayedNavi()) {
            navigation->pushViewController_animated(feed, true);
        }
    }
}

void FriendVC::scrollViewDidScroll(const Ref<UIScrollView>& scrollView)
{
    // Distance to the end: with content height 1000, offset 500 and view height 460 it is 40,
    // under 50, so paging starts.
    const CGFloat distance =
        scrollView->contentSize().height - scrollView->contentOffset().y - view()->frame().size.height;
    const int total = currentSelect_ == kFollowList ? followTotal_ : fansTotal_;
    const int held = currentSelect_ == kFollowList ? followcurrentPage_ : fanscurrentPage_;
    // The list is counted in twenties although a page holds fifty people: the pages past the real
    // end come back empty, which costs a request each but loses nobody.
    const int pages = total / kPagingUnit + 1;
    // A nil list has no first page yet, so no next page is asked before it arrives.
    if (distance < 50 && !isLoadingMore_ && held < pages && !getCurrentSelectedArray().isNil()) {
        getMoreByType(currentSelect_);
        // Set only when a request actually went out, so a failed build does not block later
        // paging.
        isLoadingMore_ = getMoreRequest_ != nullptr;
    }
}

void FriendVC::followUnfollow_Event(const Ref<UIButton>&, const Ref<UIEvent>& event)
{
    // The row comes from where the touch fell in the table, not from the button itself.
    Ref<NSIndexPath> indexPath = Tool::getIndexPathWithTableView_andEvent(table_, event);
    if (!indexPath || indexPath->section() != listSection()) {
        return;
    }
    const Value& list = getCurrentSelectedArray();
    const size_t row = size_t(indexPath->row());
    if (row >= list.count()) {
        return;
    }
    const Value item = list[row];
    // An odd "type" sends unfollow, an even one sends follow.
    Ref<HTTPRequest> request =
        item["type"].intValue() % 2 != 0 ? PZRequest::unfollowHe(item["suid"]) : PZRequest::followHe(item["suid"]);
    if (!request) {
        return;
    }
    // Row and list packed in the tag: row 3 of the fans list gives 20003.
    request->setTag(int(row) + (currentSelect_ == kFollowList ? kFollowTagBase : kFansTagBase));
    // Whom the request is about, so the reply finds that person even in a list replaced meanwhile.
    request->setUserInfo(Value::dictionary({{"suid", item["suid"]}}));
    request->setDelegate(weakSelf<FriendVC>());
    followRequests_.push_back(request);
    request->startAsynchronous();
}

void FriendVC::requestFinished(const Ref<HTTPRequest>& request)
{
    using namespace FriendVC_cpp;
    if (!request) {
        return;
    }
    // Holds the panel for the whole callback, even if its last other owner lets go during a
    // reload.
    Ref<FriendVC> keep = self<FriendVC>();
    const Value reply = ServiceReply::of(request);
    // Matched by identity: a replaced or cancelled first-page request no longer matches and falls
    // to the checks below.
    if (request == getListRequest_) {
        const int listType = request->tag() == kFollowList ? kFollowList : kFansList;
        if (reply["status"].intValue() != 200) {
            // A refused page leaves the list as it was (still to be asked, when it never came) and says
            // the service's words while the list holds nobody.
            getListRequest_ = nullptr;
            firstPageFailed(request);
            return;
        }
        failureOf(listType).clear();
        // The first page replaces the whole list, resetting its page count to 1 and its total to
        // the reply's "total".
        listOf(listType) = ServiceReply::mutableItems(reply["result"]);
        (listType == kFollowList ? followcurrentPage_ : fanscurrentPage_) = 1;
        (listType == kFollowList ? followTotal_ : fansTotal_) = reply["total"].intValue();
        allReload();
        getListRequest_ = nullptr;
        return;
    }
    // Tags below 10000 are page requests; a reply that is not the current next-page request is
    // dropped.
    if (request->tag() < kFollowTagBase) {
        if (request != getMoreRequest_) {
            return;
        }
        // A refused page leaves both the list and its page count as they were, so the next scroll
        // asks that same page again.
        if (reply["status"].intValue() == 200) {
            const int listType = request->tag() == kFollowList ? kFollowList : kFansList;
            Value& list = listOf(listType);
            // A nil list becomes an empty array before the page is added.
            if (list.isNil()) {
                list = Value::array();
            }
            list.addObjectsFromArray(ServiceReply::mutableItems(reply["result"]));
            ++(listType == kFollowList ? followcurrentPage_ : fanscurrentPage_);
            allReload();
        }
        isLoadingMore_ = false;
        getMoreRequest_ = nullptr;
        return;
    }
    // Only follow requests still held are heard; one already removed by requestFailed is ignored.
    const auto found = std::find(followRequests_.begin(), followRequests_.end(), request);
    if (found == followRequests_.end()) {
        return;
    }
    followRequests_.erase(found);
    // The new relation, whatever the status: a reply without one reads as not following.
    const int relation = reply["type"].intValue();
    const int tag = request->tag();
    // Tags below 20000 are follow-list rows: 10005 gives followings_ row 5, and 20003 gives fans_
    // row 3.
    Value& list = tag < kFansTagBase ? followings_ : fans_;
    const size_t row = size_t(tag < kFansTagBase ? tag - kFollowTagBase : tag - kFansTagBase);
    request->setTag(0);
    const Value suid = request->userInfo()["suid"];
    // The row the button was on, while it still shows the same person; otherwise that person wherever
    // the list holds them now; a person no longer listed drops the reply.
    size_t index = list.count();
    if (row < list.count() && list[row]["suid"].isEqual(suid)) {
        index = row;
    } else {
        for (size_t i = 0; i < list.count(); ++i) {
            if (list[i]["suid"].isEqual(suid)) {
                index = i;
                break;
            }
        }
    }
    if (index >= list.count()) {
        return;
    }
    // Writing the new "type" into the entry makes allReload redraw that person's button from it.
    list[index].setObject_forKey(Value(relation), "type");
    allReload();
}

void FriendVC::requestFailed(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return;
    }
    // First-page failures keep their reason for the notice; next-page failures free paging; follow
    // failures are dropped from the running set. Each failure also shows the network error.
    if (request == getListRequest_) {
        getListRequest_ = nullptr;
        firstPageFailed(request);
    } else if (request == getMoreRequest_) {
        // The page may be asked again by scrolling.
        getMoreRequest_ = nullptr;
        isLoadingMore_ = false;
    } else {
        // Removes every occurrence of the request from the running follows.
        std::erase(followRequests_, request);
    }
    ShowNetError();
}
