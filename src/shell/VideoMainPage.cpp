/*
 * Shows one video and its comments. viewDidLoad first shows any record the opener passed in, then
 * asks the service for the page's own record. recordArrived stores that record, builds the header
 * once (owner avatar, framed player, viewers strip) and fills the list. The list has the caption
 * row followed by comments_, and loadMore adds later pages as the person scrolls near the end. The
 * bottom bar sends comments, and keyboard notifications move the bar and resize the table above
 * it. All three requests go through startRequest, so each slot holds at most one running request,
 * and requestFinished and requestFailed tell them apart by comparing the request against the
 * slots.
 */
#include "shell/VideoMainPage.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "api/Categories.h"
#include "api/FailureText.h"
#include "api/LoginState.h"
#include "api/PZRequest.h"
#include "api/RecordAccessors.h"
#include "api/ServiceReply.h"
#include "api/SessionHooks.h"
#include "capture/PPlayer.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGeometryValue.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScrollView.h"
#include "shell/CommentCell.h"
#include "shell/FeedCellFull.h"
#include "shell/FeedCellRoutes.h"
#include "shell/VideoPageViews.h"
#include "shell/ombriAppDelegate.h"
#include "social/TagEmotion.h"
#include "widgets/StatusBarOverlay.h"

namespace {
namespace VideoMainPage_cpp {

// The reply prefix; replyTo fills %@ with the comment author's nick through stringWithFormat.
constexpr char kReplyFormat[] = "回复@%@:";
// Shown by requestFailed when the record request or a further comment page fails; send failures
// use kSendFailureText instead.
constexpr char kFailureText[] = "评论获取失败";
constexpr char kSendFailureText[] = "评论发送失败";
// The header's video height is bounded both ways: a record claiming an extreme shape still leaves a
// frame the player's inset fits in, and never a height beyond what a layout can hold.
constexpr CGFloat kLowestVideoHeight = 40;
constexpr CGFloat kHighestVideoHeight = 100000;

// Only a non-empty string counts, so a title or nick that is a number, nil or null is left out
// rather than shown.
bool hasText(const Value& text) { return text.isString() && !text.string().empty(); }

}  // namespace VideoMainPage_cpp
}  // namespace

// Only the type and id are stored here; the record is not asked for until viewDidLoad.
Ref<VideoMainPage> VideoMainPage::myinitWithType_data(int type, const Value& data)
{
    registerVideoPageViews();
    const Ref<VideoMainPage> page = makeWithNibName<VideoMainPage>("VideoMainPage");
    page->initType_ = type;
    page->idUsedToGetVideoDetail_ = data;
    return page;
}

Ref<VideoMainPage> VideoMainPage::pageOf(const Value& channel)
{
    // The channel's scid opens the page as a video page, and the same channel becomes the opener's
    // record.
    return myinitWithType_data_shown(VideoPageTypeVideo, Channel_getScid(channel), channel);
}

Ref<VideoMainPage> VideoMainPage::myinitWithType_data_shown(int type, const Value& data, const Value& channel)
{
    const Ref<VideoMainPage> page = myinitWithType_data(type, data);
    // A channel that is not a dictionary is dropped, so openedWith_ stays nil and showOpenedWith
    // does nothing.
    if (channel.isDictionary()) {
        page->openedWith_ = channel;
    }
    return page;
}

VideoMainPage::~VideoMainPage()
{
    // Observers are removed before the requests are cancelled, and each request's delegates are
    // cleared, so no notification or late reply reaches a page that is being destroyed.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    dropRequest(getVideoFullInfo_);
    dropRequest(getMoreCommentRequest_);
    dropRequest(sendCommentRequest_);
}

// ---- Requests -------------------------------------------------------------------------------------------

void VideoMainPage::dropRequest(Ref<HTTPRequest>& slot)
{
    // An empty slot is left alone, so dropping twice, or dropping a slot that never started, is
    // harmless.
    if (slot) {
        slot->clearDelegatesAndCancel();
        slot = nullptr;
    }
}

void VideoMainPage::startRequest(Ref<HTTPRequest>& slot, Ref<HTTPRequest> request)
{
    // Any earlier request in this slot is cancelled first; it then matches no slot, and a reply
    // from it that still arrives falls through requestFinished unhandled.
    dropRequest(slot);
    slot = std::move(request);
    if (slot) {
        // The delegate is set before the start, so even an immediate reply finds the page.
        slot->setDelegate(weakSelf<VideoMainPage>());
        slot->startAsynchronous();
    }
}

// ---- View life ----------------------------------------------------------------------------------------

void VideoMainPage::viewDidLoad()
{
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(CustomImage::yellowBkg());
    // Page 1 comes inside the record itself (Channel_getFullComment), so the first loadMore asks
    // for page 2.
    currentPage_ = 1;
    inputBkg->setBackgroundColor(UIColor::colorWithPatternImage(UIImage::imageNamed("comment_bkg.png")));
    if (const Ref<UIImage> field = UIImage::imageNamed("comment_input_bkg.png")) {
        inputTextField_bkg->setImage(field->stretchableImageWithLeftCapWidth_topCapHeight(18, 0));
    }
    setTitle("详情");
    // The table is built in code only when the nib gave none; showKeyboard later reframes it to
    // end at the bar.
    if (!table_) {
        table_ = UITableView::initWithFrame_style(CGRectMake(0, 44, 320, 372), UITableViewStylePlain);
        table_->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
        view()->insertSubview_atIndex(table_, 0);
    }
    table_->setDelegate(self<VideoMainPage>());
    table_->setDataSource(self<VideoMainPage>());

    // This runs before the request starts, so the opener's record is on screen while the page
    // waits.
    showOpenedWith();
    // Every type except the video type passes true, marking the stored id as a comment id.
    startRequest(getVideoFullInfo_, PZRequest::getVideoInfo_withType_isCmtID(idUsedToGetVideoDetail_, kVideoPageFillType,
                                                                            initType_ != VideoPageTypeVideo));

    send->addTarget_action_forControlEvents(self<NSObject>(), UIControlAction::make("sendComment", &VideoMainPage::sendComment),
                                            UIControlEventTouchUpInside);
    input->setDelegate(self<VideoMainPage>());

    const Ref<VideoMainPage> me = self<VideoMainPage>();
    auto center = NSNotificationCenter::defaultCenter();
    // The will-show notification drives keyboardDidShown, so the bar moves up together with the
    // keyboard.
    center->addObserver_selector_name_object(me, &VideoMainPage::keyboardDidShown, UIKeyboardWillShowNotification, Value());
    center->addObserver_selector_name_object(me, &VideoMainPage::keyboardWillHidden, UIKeyboardWillHideNotification,
                                             Value());
    const Weak<VideoMainPage> weak = weakSelf<VideoMainPage>();
    // The block captures only a weak reference, so it neither keeps the page alive nor runs for
    // one that has been released.
    center->addObserver(me, kVideoMarkedNotification, Value(), [weak](const Ref<NSNotification>& note) {
        if (auto page = weak.lock()) {
            page->videoMarked(note->userInfo()["scid"], note->userInfo()["mark"].intValue());
        }
    });
}

void VideoMainPage::showOpenedWith()
{
    // Returns once the service's record is in, so the opener's copy never overwrites it.
    if (!openedWith_.isDictionary() || !videoInfo_.isNil()) {
        return;
    }
    // What the opener showed of the video, kept when the page's own record does not come; nothing the
    // opener did not have (comments, their count) is made up.
    const Value visited = Channel_getVisited(openedWith_);
    // A missing or non-array viewers value becomes an empty array, so fullfillRecent lays out no
    // avatars.
    recentVisited_ = visited.isArray() ? visited : Value::array();
    scid_ = Channel_getScid(openedWith_);
    fullfillRecent();
    if (!headerView_) {
        addHeaderView(openedWith_);
    }
    table_->reloadData();
    const Value title = Channel_getTitle(openedWith_);
    if (VideoMainPage_cpp::hasText(title)) {
        setTitle(title.string());
    }
}

void VideoMainPage::videoMarked(const Value& scid, int mark)
{
    const Value shown = shownRecord();
    // The ids are compared as strings, so a numeric scid and a string scid for the same video
    // still match; marks below 1 and marks for other videos change nothing.
    if (scid.isNilOrNull() || mark < 1 || shown.isNil() || Channel_getScid(shown).stringValue() != scid.stringValue()) {
        return;
    }
    Value own;
    Value visits = Value::array();
    // Any earlier entry of the person's own is taken out of the list, and its user is kept so the
    // new entry reuses it.
    for (const Value& visit : recentVisited_.arrayItems()) {
        if (acountIsSelf(visit["user"]["suid"])) {
            own = visit["user"];
        } else {
            visits.addObject(visit);
        }
    }
    // With no earlier entry, the user is built from the stored account info and the person's own
    // suid.
    if (own.isNil()) {
        const Value account = NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey);
        own = Value::dictionary({{"suid", getSelfSuid()},
                                 {"nick", account["nick"].stringValue()},
                                 {"icon", account["icon"].stringValue()}});
    }
    // The person's own mark heads the viewers, as the service lists them once it has the mark.
    visits.insertObject_atIndex(Value::dictionary({{"user", own}, {"mark", mark}}), 0);
    recentVisited_ = visits;
    fullfillRecent();
    // player_ exists only once a header has been built, so a mark that arrives before any record
    // only updates the strip.
    if (player_) {
        player_->setSelfmark(mark);
    }
}

void VideoMainPage::viewDidDisappear(bool animated)
{
    UIViewController::viewDidDisappear(animated);
    // The header's video never plays on once the page is gone, nor does its keyboard stay up.
    PPlayer::stop();
    input->resignFirstResponder();
}

bool VideoMainPage::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation)
{
    return orientation == UIInterfaceOrientationPortrait;
}

// ---- The record ---------------------------------------------------------------------------------------

void VideoMainPage::recordArrived(const Value& reply, const Ref<HTTPRequest>& request)
{
    NSLog("finished %@", reply);
    const Value record = reply["result"];
    // A non-200 status or a non-dictionary result raises an alert whose delegate is this page; its
    // first button pops the page (alertView_clickedButtonAtIndex).
    if (reply["status"].intValue() != 200 || !record.isDictionary()) {
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            "获取失败", FailureText::forRequest(request), self<VideoMainPage>(), "确定")
            ->show();
        return;
    }
    recentVisited_ = Channel_getVisited(record);
    videoInfo_ = record;
    scid_ = Channel_getScid(record);
    const Value firstPage = Channel_getFullComment(record);
    // comments_ is a mutable copy, so appending later pages and posted comments leaves the record
    // untouched.
    comments_ = firstPage.isArray() ? firstPage.mutableCopy() : Value::array();
    totalComentCount_ = Channel_getFullCommentTotalCount(record);

    fullfillRecent();
    // The header is built only once: when showOpenedWith already built it, the player keeps the
    // opener's channel and only the strip and the list take the new record.
    if (!headerView_) {
        addHeaderView(record);
    }
    table_->reloadData();
    const Value title = Channel_getTitle(record);
    if (VideoMainPage_cpp::hasText(title)) {
        setTitle(title.string());
    }
    if (initType_ == VideoPageTypeReply) {
        // The author's nick is read from the reply's top-level cmt field, not from the record.
        replyTo(reply["cmt"]["fromUser"]["nick"]);
    }
}

void VideoMainPage::replyTo(const Value& nick)
{
    // A page no longer on screen (its record came after the person left) raises no keyboard.
    if (!input->window()) {
        return;
    }
    input->becomeFirstResponder();
    // A reply needs someone to address: without a nick (a comment the reply did not carry) the field
    // opens empty rather than addressing "(null)".
    if (VideoMainPage_cpp::hasText(nick)) {
        input->setText(stringWithFormat(VideoMainPage_cpp::kReplyFormat, nick));
    }
}

void VideoMainPage::fullfillRecent()
{
    // A later reply refills the strip: what an earlier one laid out goes first.
    // (A copy: each removal changes the strip's own list.)
    for (const Ref<UIView>& old : std::vector<Ref<UIView>>(scrollSubView->subviews())) {
        old->removeFromSuperview();
    }
    const size_t count = recentVisited_.count();
    for (size_t index = 0; index < count; ++index) {
        const Value visit = recentVisited_[index];
        const Ref<UIButton> avatar = UIButton::buttonWithType(UIButtonTypeCustom);
        // Avatars are 25 points wide, set every 28 points from x = 6; index 2 starts at 62.
        avatar->setFrame(CGRectMake(28 * CGFloat(index) + 6, 4, 25, 25));
        scrollSubView->addSubview(avatar);
        SetImageView::setImageWithUrl(avatar, visit["user"]["icon"]);
        SetImageView::setRoundRect(avatar);
        SetImageView::setEmotion(avatar, visit["mark"].intValue());
        // The tag carries the index into recentVisited_, which viewRecentProfile reads back.
        avatar->setTag(NSInteger(index));
        avatar->addTarget_action_forControlEvents(
            self<NSObject>(), UIControlAction::make("viewRecentProfile:", &VideoMainPage::viewRecentProfile),
            UIControlEventTouchUpInside);
    }
    // With 3 viewers the content width is 87, which is exactly where the last avatar ends (56 + 6
    // + 25).
    scrollSubView->setContentSize(CGSizeMake(28 * CGFloat(count) + 3, scrollSubView->frame().size.height));
    scrollSubView->setCanCancelContentTouches(false);
    scrollSubView->setShowsHorizontalScrollIndicator(false);
    scrollSubView->setShowsVerticalScrollIndicator(false);
    scrollSubView->setDirectionalLockEnabled(true);
    scrollSubView->setAlwaysBounceVertical(false);
    if (headerView_) {
        headerView_->setNeedsDisplay();
    }
}

CGFloat VideoMainPage::videoHeightOf(const Value& channel)
{
    using namespace VideoMainPage_cpp;
    // A record without a usable size (no width, a width of 0) is shown 4:3 rather than divided by.
    const CGSize size = FeedCellFull::getVideoSize_withFixedWidth(Channel_getSize(channel), kVideoPagePlayerWidth);
    // A non-finite height uses 255 * 3 / 4 = 191.25, which is returned without flooring.
    if (!std::isfinite(size.height)) {
        return CGFloat(kVideoPagePlayerWidth) * 3 / 4;
    }
    // Clamped first, then floored: 33.7 becomes 40 and 191.6 becomes 191.
    return std::floor(std::clamp(size.height, kLowestVideoHeight, kHighestVideoHeight));
}

void VideoMainPage::addHeaderView(const Value& channel)
{
    const CGFloat height = videoHeightOf(channel);
    const CGFloat seen = whoSeedView->frame().size.height;
    // The header holds a 10-point top margin, the video, and the viewers strip's own nib height.
    headerView_ = UIView::initWithFrame(CGRectMake(0, 0, 320, height + 10 + seen));
    headerView_->setBackgroundColor(CustomImage::yellowBkg());

    ownerButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    ownerButton_->setFrame(CGRectMake(10, 10, 35, 35));
    ownerButton_->setTag(1001);
    SetImageView::setImageWithUrl(ownerButton_, User_geticon(Channel_getOwner(channel)));
    SetImageView::setRoundRect(ownerButton_);
    ownerButton_->addTarget_action_forControlEvents(self<NSObject>(),
                                                    UIControlAction::make("viewProfile", &VideoMainPage::viewProfile),
                                                    UIControlEventTouchUpInside);
    headerView_->addSubview(ownerButton_);

    playerBkg_ = UIImageView::initWithFrame(CGRectMake(50, 10, kVideoPagePlayerWidth, height));
    if (const Ref<UIImage> frame = UIImage::imageNamed("activity-photo-frame.png")) {
        playerBkg_->setImage(frame->stretchableImageWithLeftCapWidth_topCapHeight(5, 6));
    }
    headerView_->addSubview(playerBkg_);

    const CGRect around = playerBkg_->frame();
    // The player sits inside the frame image, 6 points in from the left and 5 from the top; a 255
    // x 191 frame at (50,10) gives a 243 x 178 player at (56,15).
    player_ = PPlayer::initWithFrame_andType(
        CGRectMake(around.origin.x + 6, around.origin.y + 5, around.size.width - 12, around.size.height - 13),
        PPlayer::TypePage);
    player_->setNavigationController(navigationController());
    player_->setChannel(channel);
    headerView_->addSubview(player_);

    // The strip moves from its place in the nib into the header, 8 points below the player.
    whoSeedView->removeFromSuperview();
    CGRect seenFrame = whoSeedView->frame();
    seenFrame.origin = CGPointMake(0, CGRectGetMaxY(player_->frame()) + 8);
    whoSeedView->setFrame(seenFrame);
    whoSeedView->setBackgroundColor(UIColor::clearColor());
    headerView_->addSubview(whoSeedView);

    table_->setTableHeaderView(headerView_);
}

Value VideoMainPage::captionRow(const Value& channel)
{
    // Only what the record has goes in: a video without caption gets an empty text, so the row shows
    // its owner and time.
    Value row = Value::dictionary();
    const Value caption = Channel_getTitle_with_location_noUser(channel);
    row.setObject_forKey(caption.isNilOrNull() ? Value("") : caption, "content");
    const Value finished = Channel_getFinishTimeNoNice(channel);
    if (!finished.isNilOrNull()) {
        row.setObject_forKey(finished, "createTime");
    }
    const Value owner = Channel_getOwner(channel);
    if (!owner.isNilOrNull()) {
        row.setObject_forKey(owner, "fromUser");
    }
    return row;
}

Value VideoMainPage::rowInfo(NSInteger row) const
{
    // Row 0 reads shownRecord, so the caption comes from the opener's record until the page's own
    // record arrives.
    if (row == 0) {
        return captionRow(shownRecord());
    }
    // comments_ is indexed from row 1; every caller keeps row between 1 and the comment count.
    return comments_[size_t(row - 1)];
}

// ---- The list -----------------------------------------------------------------------------------------

NSInteger VideoMainPage::tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger)
{
    // There is always at least the caption row, even before any record is shown.
    return 1 + NSInteger(comments_.count());
}

Ref<UITableViewCell> VideoMainPage::tableView_cellForRowAtIndexPath(const Ref<UITableView>& tableView,
                                                                    const Ref<NSIndexPath>& indexPath)
{
    Ref<CommentCell> cell =
        std::dynamic_pointer_cast<CommentCell>(tableView->dequeueReusableCellWithIdentifier(kCommentCellReuseIdentifier));
    if (!cell) {
        cell = CommentCell::fromNib();
    }
    // With no record shown, the cell is returned unfilled.
    if (!shownRecord().isNil()) {
        cell->fullfillWithInfo_andNavigationController(rowInfo(indexPath->row()), navigationController());
    }
    return cell;
}

CGFloat VideoMainPage::tableView_heightForRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& indexPath)
{
    // The height is computed even when no record is shown; in that case captionRow builds its row
    // from a nil record.
    return CommentCell::getHeightByInfo(rowInfo(indexPath->row()));
}

void VideoMainPage::tableView_didSelectRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& indexPath)
{
    const NSInteger row = indexPath->row();
    // The caption row, and any row beyond the comments, is not a comment and starts no reply.
    if (row < 1 || size_t(row) > comments_.count()) {
        return;
    }
    // replyRow_ is kept until keyboardWillHidden resets it, so a keyboard that appears later still
    // scrolls to this row.
    replyRow_ = row;
    replyTo(comments_[size_t(row - 1)]["fromUser"]["nick"]);
    // With the keyboard already up no new keyboard notification comes: the list moves now.
    bringReplyIntoView();
}

void VideoMainPage::bringReplyIntoView()
{
    // Nothing moves without a reply target, without a visible keyboard, or when the row is no
    // longer in the table.
    if (replyRow_ < 0 || !UIKeyboard::isVisible() || replyRow_ >= table_->numberOfRowsInSection(0)) {
        return;
    }
    const CGRect row = table_->rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(replyRow_, 0));
    // The flag is raised around the scroll so the scroll callbacks it triggers do not dismiss the
    // keyboard.
    bringingReplyIntoView_ = true;
    table_->scrollRectToVisible_animated(row, false);
    bringingReplyIntoView_ = false;
}

void VideoMainPage::scrollViewDidScroll(const Ref<UIScrollView>& scrollView)
{
    if (!scrollView || scrollView != table_) {
        return;
    }
    // The space left below the visible part: a content height of 1000, an offset of 600 and a
    // 372-point view give 28, which is under 50 and loads more.
    const CGFloat left = scrollView->contentSize().height - scrollView->contentOffset().y - scrollView->bounds().size.height;
    // A non-finite value becomes 0, and the clamp keeps the conversion to int within range.
    const int distance = std::isfinite(left) ? int(std::clamp<CGFloat>(left, -1e9, 1e9)) : 0;
    if (distance < 50 && !isLoadingMore_ && currentPage_ < ServiceReply::pageLimit(totalComentCount_, kVideoPageCommentsPerPage)) {
        loadMore();
        // Only a finished more-comments request clears this flag, so at most one page request runs
        // at a time.
        isLoadingMore_ = true;
    }
    if (bringingReplyIntoView_) {
        return;
    }
    // Any scroll the person makes puts the keyboard away and lowers the bar.
    input->resignFirstResponder();
    showKeyboard(0);
}

void VideoMainPage::loadMore()
{
    // scid_ comes from the page's own record, or from the opener's record when that is all there
    // is.
    startRequest(getMoreCommentRequest_, PZRequest::getV2Comment_atPage(scid_, currentPage_ + 1));
}

// ---- The bar ------------------------------------------------------------------------------------------

void VideoMainPage::showKeyboard(CGFloat height)
{
    // A 216-point keyboard puts the bar's top at 156, and the table fills the space from 0 to 156.
    const CGFloat top = height > 0 ? kVideoPageBarTop - height : kVideoPageBarTop;
    inputBkg->setFrame(CGRectMake(0, top, 320, kVideoPageBarHeight));
    table_->setFrame(CGRectMake(0, 0, 320, top));
}

void VideoMainPage::keyboardDidShown(const Ref<NSNotification>& notification)
{
    CGFloat height = 0;
    if (notification) {
        // Without a frame value the height stays 0, and the bar stays at the bottom.
        if (auto frame = notification->userInfo()[UIKeyboardFrameEndUserInfoKey].object<UIGeometryValue>()) {
            height = frame->CGRectValue().size.height;
        }
    }
    showKeyboard(height);
    bringReplyIntoView();
}

void VideoMainPage::keyboardWillHidden(const Ref<NSNotification>&)
{
    // The reply target is dropped when the keyboard hides, so the next keyboard scrolls nowhere.
    replyRow_ = -1;
    showKeyboard(0);
}

void VideoMainPage::hideKeyboard() { showKeyboard(0); }

void VideoMainPage::backgroundTouched(const Ref<NSObject>&) { input->resignFirstResponder(); }

bool VideoMainPage::textFieldShouldReturn(const Ref<UITextField>&)
{
    sendComment();
    return true;
}

void VideoMainPage::sendComment()
{
    const std::string text = input->text();
    // This alert has no delegate, so its button does not pop the page the way the record-failure
    // alert does.
    if (text.empty()) {
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", "评论内容不可为空", nullptr,
                                                                                        "确定")
            ->show();
        return;
    }
    // Without the record (it failed, or has not come yet) there is no video to comment on: nothing is
    // sent, the text stays in the field, and the person is told as a failed send would tell them.
    const bool haveVideo = !scid_.isNilOrNull();
    if (haveVideo) {
        // The text is kept until the service answers, so giveBackComment can restore it if the
        // send fails.
        sendingText_ = text;
        startRequest(sendCommentRequest_, PZRequest::addComment_withContent(scid_, Value(text)));
        input->setText("");
    }
    input->resignFirstResponder();
    showKeyboard(0);
    if (!haveVideo) {
        ShowNetError(Value(VideoMainPage_cpp::kSendFailureText));
    }
}

void VideoMainPage::giveBackComment()
{
    // Text the person has typed since sending is never overwritten.
    if (input->text().empty()) {
        input->setText(sendingText_);
    }
    sendingText_.clear();
}

// ---- Replies ------------------------------------------------------------------------------------------

void VideoMainPage::requestFinished(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return;
    }
    const Value reply = ServiceReply::of(request);
    // A reply is matched to a slot by identity, and the slot is cleared before the reply is
    // handled.
    if (request == getVideoFullInfo_) {
        getVideoFullInfo_ = nullptr;
        recordArrived(reply, request);
    } else if (request == getMoreCommentRequest_) {
        getMoreCommentRequest_ = nullptr;
        // On a non-200 status the page number does not advance and isLoadingMore_ stays set, so no
        // further page is asked for.
        if (reply["status"].intValue() != 200) {
            return;
        }
        const Value page = reply["result"];
        if (page.isArray()) {
            // A comment the person posted is already at the end of the list, and the pages after it
            // move by one as it joins them: a comment held already (by its id) is not shown twice.
            std::set<std::string> held;
            for (const Value& comment : comments_.arrayItems()) {
                if (const std::string id = comment["id"].stringValue(); !id.empty()) {
                    held.insert(id);
                }
            }
            for (const Value& comment : page.arrayItems()) {
                const std::string id = comment["id"].stringValue();
                // Comments without an id are always added; insert reports a repeat even within a
                // single page, so a page that lists the same id twice adds it once.
                if (id.empty() || held.insert(id).second) {
                    comments_.addObject(comment);
                }
            }
        }
        table_->reloadData();
        // The page number advances even when the result was not an array.
        currentPage_ += 1;
        isLoadingMore_ = false;
    } else if (request == sendCommentRequest_) {
        sendCommentRequest_ = nullptr;
        auto overlay = StatusBarOverlay::sharedOverlay();
        if (reply["status"].intValue() != 200) {
            giveBackComment();
            overlay->postErrorMessage_duration_animated(FailureText::forRequest(request), 2.0, true);
            return;
        }
        sendingText_.clear();
        // The new comment is the reply's first element; a reply without one adds nothing to the list.
        const Value made = reply["result"].isArray() ? reply["result"][0] : Value();
        if (made.isDictionary()) {
            comments_.addObject(made);
            table_->reloadData();
        }
        overlay->postImmediateFinishMessage_duration_animated("评论发表成功！", 2.0, true);
    }
}

void VideoMainPage::requestFailed(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return;
    }
    // The opener's record, if any, stays on screen; this failure raises no alert that would pop
    // the page.
    if (request == getVideoFullInfo_) {
        getVideoFullInfo_ = nullptr;
    } else if (request == getMoreCommentRequest_) {
        // isLoadingMore stays on: no further page is asked for while the page is open.
        getMoreCommentRequest_ = nullptr;
    } else if (request == sendCommentRequest_) {
        sendCommentRequest_ = nullptr;
        giveBackComment();
        ShowNetError(Value(VideoMainPage_cpp::kSendFailureText));
        return;
    } else {
        // A reply from a request held in no slot, such as one replaced by startRequest, is
        // ignored.
        return;
    }
    ShowNetError(Value(VideoMainPage_cpp::kFailureText));
}

void VideoMainPage::alertView_clickedButtonAtIndex(const Ref<UIAlertView>&, NSInteger buttonIndex)
{
    // Only the record-failure alert names this page as its delegate, so a first-button tap there
    // leaves the page.
    if (buttonIndex == 0) {
        if (auto navigation = navigationController()) {
            navigation->popViewControllerAnimated(true);
        }
    }
}

// ---- Actions ------------------------------------------------------------------------------------------

void VideoMainPage::viewProfile()
{
    FeedCellRoutes::openUserPageOf(navigationController(), Channel_getOwner(shownRecord()));
}

void VideoMainPage::viewRecentProfile(const Ref<UIButton>& sender)
{
    // The tag is checked against the current list, which may have been refilled since the button
    // was made.
    if (!sender || sender->tag() < 0 || size_t(sender->tag()) >= recentVisited_.count()) {
        return;
    }
    FeedCellRoutes::openUserPageOf(navigationController(), recentVisited_[size_t(sender->tag())]["user"]);
}

void VideoMainPage::tagVideoWithEmotion(const Ref<UIButton>& sender)
{
    const Ref<UINavigationController> navigation = navigationController();
    if (!sender || !navigation || shownRecord().isNil()) {
        return;
    }
    // The button's origin is converted from whoSeedView coordinates to the navigation view's
    // coordinates, where TagEmotion places its picker.
    const CGPoint point = whoSeedView->convertPoint_toView(sender->frame().origin, navigation->view());
    NSLog("show super super frame %f %f", point.x, point.y);
    TagEmotion::showAtPostion_withChannel(point, shownRecord());
}
