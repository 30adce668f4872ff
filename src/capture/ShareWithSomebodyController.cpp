/*
 * Runs the picker of people to tag in a video. The followed list is fetched page by page into
 * friendsList_ and shown in a table, and tapping rows toggles people in withList_, up to four.
 * Every change rebuilds the strip of name chips above the table through reloadScrollView, which
 * grows the strip to two rows and pushes the list down only when the chips wrap. The done button
 * hands a copy of withList_ to the nearest VideoShareController on the navigation stack and pops.
 * Paging is driven by complete_, which is set when a reply leaves more to load and cleared while
 * the next page is requested.
 */
#include "capture/ShareWithSomebodyController.h"

#include "api/Categories.h"
#include "api/LoginState.h"
#include "api/PZRequest.h"
#include "api/ServiceReply.h"
#include "api/SessionHooks.h"
#include "capture/VideoShareController.h"
#include "net/json/JsonParser.h"
#include "net/webimage/UIImageViewWebCache.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UINib.h"
#include "platform/uikit/UIStringDrawing.h"

namespace {
namespace ShareWithSomebodyController_cpp {

// Used both by the interface file's cell and by the dequeue in cellForRowAtIndexPath, so recycled
// cells are found under the same name.
constexpr char kFriendCellIdentifier[] = "FriendCell";
// How many people one video may show.
constexpr NSUInteger kMostFriends = 4;
// The chip strip holds one row of chips in 40 points and two in 65; the list stands under it.
constexpr CGRect kStripOfOneRow = {{0, 0}, {320, 40}};
// The two-row strip is 65 points high but the list under it starts at 70, leaving a 5-point band
// of the view's background.
constexpr CGRect kStripOfTwoRows = {{0, 0}, {320, 65}};
// Both list frames end at 415 (40+375 and 70+345), so the list's bottom edge stays put when the
// strip changes.
constexpr CGRect kListUnderOneRow = {{0, 40}, {320, 375}};
constexpr CGRect kListUnderTwoRows = {{0, 70}, {320, 345}};

}  // namespace ShareWithSomebodyController_cpp
}  // namespace

// Registered lazily from cellForRowAtIndexPath. The cell is 54 points high, with a 40-point avatar
// centred vertically (7+40+7) and the name label spanning the full height.
void FriendCell::registerNib()
{
    if (UINibRegistry::hasNib("FriendCell")) {
        return;
    }
    UINibRegistry::registerNib("FriendCell", [](UINibBuilder& nib) {
        auto cell = nib.add(UITableViewCell::makeWithStyle<FriendCell>(
            UITableViewCellStyleDefault, ShareWithSomebodyController_cpp::kFriendCellIdentifier));
        cell->setFrame(CGRectMake(0, 0, 320, 54));
        cell->avatarImageView = nib.view<UIImageView>(CGRectMake(10, 7, 40, 40));
        cell->nameLable = nib.view<UILabel>(CGRectMake(62, 0, 200, 54));
        cell->nameLable->setFont(UIFont::systemFontOfSize(16));
        cell->nameLable->setBackgroundColor(UIColor::clearColor());
        cell->contentView()->addSubview(cell->avatarImageView);
        cell->contentView()->addSubview(cell->nameLable);
        return std::vector<Ref<NSObject>>{cell};
    });
}

ShareWithSomebodyController::~ShareWithSomebodyController()
{
    // A running page request loses its delegates so that its reply cannot reach a destroyed
    // controller.
    if (getFollowRequest_) {
        getFollowRequest_->clearDelegatesAndCancel();
    }
}

void ShareWithSomebodyController::viewDidLoad()
{
    PZViewController::viewDidLoad();
    const auto self = std::static_pointer_cast<ShareWithSomebodyController>(shared_from_this());
    // Named as the publish screen's button that opens it.
    setTitle("和谁在一起");
    complete_ = false;
    // The chip strip and the gap the list leaves when the strip grows show the list's paper, not a
    // bare band: before anyone is chosen the strip is empty.
    view()->setBackgroundColor(CustomImage::yellowBkg());
    // The strip holds its row from the start, empty until someone is chosen: the first pick must not
    // move the list under a finger that is about to tap the next row.
    scrollView_ = UIScrollView::initWithFrame(ShareWithSomebodyController_cpp::kStripOfOneRow);
    view()->addSubview(scrollView_);
    // withList_ is created only here, so choices survive later appearances while friendsList_ is
    // refilled each time.
    withList_ = Value::array();

    tableView_ = UITableView::initWithFrame_style(ShareWithSomebodyController_cpp::kListUnderOneRow, UITableViewStylePlain);
    tableView_->setBackgroundColor(CustomImage::yellowBkg());
    tableView_->setDelegate(self);
    tableView_->setDataSource(self);
    view()->addSubview(tableView_);

    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithTitle_style_target_action(
        "完成", UIBarButtonItemStyleDone, self,
        UISelector::make("acceptWithSomebody:", &ShareWithSomebodyController::acceptWithSomebody)));
    // A limit set before the view loads is kept; zero means it was never set.
    if (maxWithSomebodyNumber_ == 0) {
        maxWithSomebodyNumber_ = ShareWithSomebodyController_cpp::kMostFriends;
    }
}

void ShareWithSomebodyController::viewWillAppear(bool animated)
{
    PZViewController::viewWillAppear(animated);
    // A fresh first page: what an earlier appearance loaded is replaced, not doubled.
    friendsList_ = Value::array();
    complete_ = false;
    // Pages are numbered from 1, and each page number is stored as its request's tag.
    startPage(1);
}

void ShareWithSomebodyController::startPage(int page)
{
    // A page still loading is cancelled, so at most one page request is live, and its tag is the
    // page last asked for.
    if (getFollowRequest_) {
        getFollowRequest_->clearDelegatesAndCancel();
    }
    getFollowRequest_ = PZRequest::getFollow_atPage(getSelfSuid(), page);
    getFollowRequest_->setTag(page);
    getFollowRequest_->setDelegate(std::static_pointer_cast<ShareWithSomebodyController>(shared_from_this()));
    getFollowRequest_->startAsynchronous();
}

void ShareWithSomebodyController::requestFinished(const Ref<HTTPRequest>& request)
{
    const Value reply = ServiceReply::of(request);
    // Only status 200 with an array result adds people; any other reply adds none but still goes
    // on to the total check.
    if (reply["status"].intValue() == 200 && reply["result"].isArray()) {
        for (const Value& person : reply["result"].arrayItems()) {
            if (person.isDictionary()) {
                friendsList_.addObject(person);
            }
        }
    }
    // complete_ here means more can be loaded: a total of 45 after a first page of 20 gives 20 ≠
    // 45, so scrolling near the end asks for page 2. Once the count equals the total, complete_
    // stays false and no further page is requested.
    if (NSInteger(friendsList_.count()) != reply["total"].integerValue()) {
        complete_ = true;
    }
    NSLog("%d", int(friendsList_.count()));
    tableView_->reloadData();
}

void ShareWithSomebodyController::requestFailed(const Ref<HTTPRequest>& request)
{
    // A failed page leaves complete_ false, so scrolling asks for no more pages until the screen
    // appears again.
    ShowNetError(Value("分享失败"));
}

void ShareWithSomebodyController::scrollViewDidScroll(const Ref<UIScrollView>& scrollView)
{
    // Only the table's scrolling pages, and only after a first request exists to take the next
    // page number from.
    if (scrollView != tableView_ || !getFollowRequest_) {
        return;
    }
    // left is the distance from the visible bottom to the end of the content: content 1000, bounds
    // 415 and offset 560 give 25, which is under 50, so the next page loads.
    const CGFloat left = scrollView->contentSize().height - scrollView->bounds().size.height -
                         scrollView->contentOffset().y;
    if (left < 50 && complete_) {
        // Cleared before the request, so further scroll callbacks during the load do not ask
        // again.
        complete_ = false;
        startPage(getFollowRequest_->tag() + 1);
    }
}

NSInteger ShareWithSomebodyController::tableView_numberOfRowsInSection(const Ref<UITableView>& tableView,
                                                                       NSInteger section)
{
    return NSInteger(friendsList_.count());
}

Ref<UITableViewCell> ShareWithSomebodyController::tableView_cellForRowAtIndexPath(const Ref<UITableView>& tableView,
                                                                                  const Ref<NSIndexPath>& indexPath)
{
    auto cell = std::dynamic_pointer_cast<FriendCell>(
        tableView->dequeueReusableCellWithIdentifier(ShareWithSomebodyController_cpp::kFriendCellIdentifier));
    if (!cell) {
        FriendCell::registerNib();
        cell = std::dynamic_pointer_cast<FriendCell>(
            UINibRegistry::instantiate("FriendCell", shared_from_this()).at(0));
    }
    const Value person = friendsList_[indexPath->row()];
    cell->nameLable->setText(person["nick"].stringValue());
    WebCache::setImageWithURL_placeholderImage(cell->avatarImageView,
                                               NSURL::URLWithString(person["icon"].stringValue()),
                                               UIImage::imageNamed("missing-avatar.png"));
    cell->avatarImageView->layer()->setMasksToBounds(true);
    cell->avatarImageView->layer()->setCornerRadius(5);
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    // The checkmark is recomputed from withList_ for every cell, so a reused cell does not keep
    // another person's mark.
    cell->setAccessoryType(withList_.containsObject(person) ? UITableViewCellAccessoryCheckmark
                                                            : UITableViewCellAccessoryNone);
    return cell;
}

Ref<UIView> ShareWithSomebodyController::tableView_viewForHeaderInSection(const Ref<UITableView>& tableView,
                                                                          NSInteger section)
{
    // Any section but 0 gets no header.
    if (section != 0) {
        return nullptr;
    }
    auto header = UIImageView::initWithImage(UIImage::imageNamed("menu_section_header"));
    header->setFrame(CGRectMake(0, 0, 320, 31));
    auto label = UILabel::initWithFrame(CGRectMake(0, 0, 320, 31));
    label->setText("   朋友");
    label->setTextColor(UIColor::whiteColor());
    label->setBackgroundColor(UIColor::clearColor());
    header->addSubview(label);
    return header;
}

void ShareWithSomebodyController::tableView_didSelectRowAtIndexPath(const Ref<UITableView>& tableView,
                                                                    const Ref<NSIndexPath>& indexPath)
{
    const Value person = friendsList_[indexPath->row()];
    // The visible cell is updated in place; a row off screen gives nil and takes its mark when it
    // is next configured.
    const Ref<UITableViewCell> cell = tableView->cellForRowAtIndexPath(indexPath);
    if (withList_.containsObject(person)) {
        withList_.removeObject(person);
        if (cell) {
            cell->setAccessoryType(UITableViewCellAccessoryNone);
        }
    } else if (withList_.count() >= ShareWithSomebodyController_cpp::kMostFriends) {
        // With four already chosen, tapping a fifth person only shows an alert; removing a chosen
        // person still works because that case is checked first.
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", "一次最多只能包含4个好友",
                                                                                        nullptr, "确定")
            ->show();
    } else {
        withList_.addObject(person);
        if (cell) {
            cell->setAccessoryType(UITableViewCellAccessoryCheckmark);
        }
    }
    // The strip is rebuilt after every tap, including a refused one.
    reloadScrollView();
}

void ShareWithSomebodyController::reloadScrollView()
{
    // The subviews are copied first, because removing each chip changes the list being walked.
    for (const Ref<UIView>& chip : std::vector<Ref<UIView>>(scrollView_->subviews())) {
        chip->removeFromSuperview();
    }
    const auto font = UIFont::boldSystemFontOfSize(12);
    const Ref<UIImage> background =
        UIImage::imageNamed("friends-selected-button") ? UIImage::imageNamed("friends-selected-button")
                                                             ->stretchableImageWithLeftCapWidth_topCapHeight(20, 0)
                                                       : nullptr;
    // Chips start at (5,5). Each is as wide as its text plus 20, with 10 more as a gap, and wraps
    // to a new row 30 lower when it would pass 320.
    CGFloat x = 5, y = 5;
    for (const Value& person : withList_.arrayItems()) {
        const std::string nick = person["nick"].stringValue();
        auto chip = UIButton::buttonWithType(UIButtonTypeCustom);
        chip->setBackgroundImage_forState(background, UIControlStateNormal);
        chip->setTitle_forState(nick, UIControlStateNormal);
        chip->titleLabel()->setFont(font);
        const CGFloat w = UIStringDrawing::sizeWithFont_constrainedToSize_lineBreakMode(nick, font, CGSizeMake(320, 25),
                                                                                       UILineBreakModeCharacterWrap)
                              .width;
        // With x at 250 and a 50-point name, 250+50+30 = 330 > 320, so the chip goes to (5,35).
        if (x + w + 30 > 320) {
            y += 30;
            x = 5;
        }
        chip->setFrame(CGRectMake(x, y, w + 20, 25));
        x += w + 30;
        scrollView_->addSubview(chip);
    }
    // The list moves only when a second row of chips comes or goes; a pick within the first row leaves
    // every row where it was.
    using namespace ShareWithSomebodyController_cpp;
    // y reaches 35 only when some chip wrapped. The content is then y+30 high (65 for two rows),
    // so any further rows scroll inside the two-row strip.
    if (y >= 35) {
        scrollView_->setContentSize(CGSizeMake(320, y + 30));
        if (scrollView_->frame().size.height < kStripOfTwoRows.size.height) {
            scrollView_->setFrame(kStripOfTwoRows);
            tableView_->setFrame(kListUnderTwoRows);
        }
        scrollView_->scrollRectToVisible_animated(CGRectMake(0, 0, 320, y + 30), true);
    } else if (scrollView_->frame().size.height >= kStripOfTwoRows.size.height) {
        scrollView_->setContentSize(kStripOfOneRow.size);
        scrollView_->setFrame(kStripOfOneRow);
        tableView_->setFrame(kListUnderOneRow);
    }
}

void ShareWithSomebodyController::acceptWithSomebody()
{
    const Ref<UINavigationController> navigation = navigationController();
    if (!navigation) {
        return;
    }
    const auto& stack = navigation->viewControllers();
    // As with a place, the nearest publish screen from the top gets the people. It gets a copy, so
    // later changes here do not reach it, and the screen pops even when no publish screen is
    // found.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (auto share = std::dynamic_pointer_cast<VideoShareController>(*it)) {
            share->withSomebody(withList_.copy());
            break;
        }
    }
    navigation->popViewControllerAnimated(true);
}

void ShareWithSomebodyController::toggleScrollView()
{
    if (scrollView_->frame().size.height < 60) {
        scrollView_->setFrame(CGRectMake(0, 0, 320, 60));
        CGRect table = tableView_->frame();
        table.origin.y += 30;
        tableView_->setFrame(table);
    } else {
        scrollView_->setContentSize(CGSizeMake(320, 60));
        scrollView_->setFrame(CGRectMake(0, 0, 320, 40));
        tableView_->setFrame(CGRectMake(0, 40, 320, 375));
    }
}
