// The application with the service gone: every screen a person can reach, opened while nothing answers
// on the service's port, tells them so (the network box, with the screen's own text where it has one),
// and a comment that cannot be sent is told too and kept in the field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ShellTestSupport.h"
#include "fixtures/ListNoticeOnScreen.h"
#include "fixtures/RefusingPort.h"
#include "net/http/HTTPRequest.h"
#include "platform/foundation/NSOperation.h"
#include "platform/uikit/UIWindowSnapshot.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITextField.h"
#include "service/PickerRoutes.h"
#include "service/ServiceReplies.h"
#include "shell/FeedVC.h"
#include "shell/HeaderView.h"
#include "shell/VideoMainPage.h"
#include "social/FindFriendResult.h"
#include "social/FindFriendVC.h"
#include "social/FriendVC.h"
#include "social/IdolTVC.h"
#include "social/MapVC.h"
#include "social/SquareVC.h"
#include "social/TopicFollowedVC.h"
#include "shell/CommentCell.h"
#include "shell/FeedBars.h"
#include "net/webimage/WebImageCache.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UITableView.h"
#include "api/RecordAccessors.h"
#include "capture/PPlayer.h"
#include "shell/FeedCellFull.h"
#include "widgets/ListNotice.h"
#include "social/MessageBoxVC.h"

namespace {
namespace OfflineTest_cpp {

class OfflineTest : public shelltest::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        logIn();
        root = showRoot();
        useAppDelegate();
        // Whatever the first screen asked for was answered; from now on nothing answers.
        ASSERT_TRUE(pumpMainUntil([&] { return root->myFeed() && !root->myFeed()->getNewRequest(); }));
        told(false);
        ::setenv("OMBRI_SERVICE_HOST", RefusingPort::shared().hostPort().c_str(), 1);
    }

    bool boxShown() const
    {
        for (const Ref<UIView>& view : window->subviews()) {
            if (std::dynamic_pointer_cast<ProgressHUD>(view)) {
                return true;
            }
        }
        return false;
    }
    // Once a box shows and every request running has ended and its failure was handled, the texts of
    // the network boxes shown since the last look (taken away). Nothing is left to arrive later and be
    // counted for the next screen.
    std::vector<std::string> told(bool expectBox = true)
    {
        if (expectBox) {
            // The clock moves on while waiting: the message box asks once its list has scrolled.
            EXPECT_TRUE(pumpMainUntil([&] {
                if (boxShown()) {
                    return true;
                }
                clock.advance(0.05);
                return false;
            }));
        }
        EXPECT_TRUE(pumpMainUntil([] { return HTTPRequest::sharedQueue()->operationCount() == 0; }));
        drainMain();
        std::vector<std::string> texts;
        for (const Ref<UIView>& view : window->subviews()) {
            if (auto box = std::dynamic_pointer_cast<ProgressHUD>(view)) {
                texts.push_back(box->labelText());
                box->removeFromSuperview();
            }
        }
        return texts;
    }
    static std::vector<std::string> once(const char* text) { return {text}; }

    void online() { ::setenv("OMBRI_SERVICE_HOST", service.hostPort().c_str(), 1); }
    void offline() { ::setenv("OMBRI_SERVICE_HOST", RefusingPort::shared().hostPort().c_str(), 1); }
    // The picture of the address once it has come (while the service answered).
    bool pictureCame(const Value& address)
    {
        return pumpMainUntil([&] { return WebImageCache::sharedImageCache()->imageFromKey(address.stringValue()) != nullptr; });
    }
    Ref<FeedVC> feedOnTop() const
    {
        return std::dynamic_pointer_cast<FeedVC>(root->lastDisplayedNavi()->topViewController());
    }

    // Pushes a screen on the stack on show, as a tap on a row or a button does.
    void push(const Ref<UIViewController>& screen)
    {
        root->lastDisplayedNavi()->pushViewController_animated(screen, false);
    }

    Ref<RootViewController> root;
};

TEST_F(OfflineTest, EveryRowOfTheMenuTellsThePerson)
{
    const struct {
        int row;
        const char* says;
    } cases[] = {
        {MenuRowHome, "网络连接有问题"},  {MenuRowSquare, "网络连接有问题"},   {MenuRowNewest, "网络连接有问题"},
        {MenuRowTopics, "网络连接有问题"}, {MenuRowMine, "网络连接有问题"},     {MenuRowMessages, "消息获取失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        root->displayMainWindowBy(c.row);
        EXPECT_EQ(told(), once(c.says));
    }
    // The refresh mark on the home feed's header asks again, and is told again.
    root->displayMainWindowBy(MenuRowHome);
    EXPECT_EQ(told(), once("网络连接有问题"));
    root->myFeed()->headerView()->refresh->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(told(), once("网络连接有问题"));
    // So does the people panel.
    root->rightDidShow();
    EXPECT_EQ(told(), once("网络连接有问题"));
}

TEST_F(OfflineTest, EveryScreenOpenedFromARowTellsThePerson)
{
    const struct {
        const char* name;
        std::function<Ref<UIViewController>()> make;
        const char* says;
    } cases[] = {
        {"a person's page", [] { return FeedVC::myinitWithType_andSuid(FeedTypeUser, Value("1002")); }, "网络连接有问题"},
        {"the plaza", [] { return FeedVC::myinitWithType_andSuid(FeedTypePlaza, Value()); }, "网络连接有问题"},
        {"a topic", [] { return FeedVC::myinitWithType_andSuid(FeedTypeTopic, Value("t401")); }, "网络连接有问题"},
        {"a video's page", [] { return VideoMainPage::myinitWithType_data(0, Value("c9001")); }, "评论获取失败"},
        {"find friends", [] { return FindFriendVC::create(); }, "网络连接有问题"},
        {"recommended people", [] { return IdolTVC::create(); }, "网络连接有问题"},
        {"a place's map",
         [] {
             return MapVC::myinitWithChannel(Value::dictionary(
                 {{"scid", Value("sc3001")}, {"ext", Value::dictionary({{"location", Value("30.25,120.16")}})}}));
         },
         "网络连接有问题"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root->displayMainWindowBy(MenuRowSquare);
        ASSERT_EQ(told(), once("网络连接有问题"));
        const Ref<UIViewController> screen = c.make();
        push(screen);
        EXPECT_EQ(told(), once(c.says));
        root->lastDisplayedNavi()->popToRootViewControllerAnimated(false);
    }
}

// A person's or a topic's page whose data did not come shows the box and then what the screen that opened
// it showed (the nick, the avatar, the topic's name), never counts or a follow state it does not know;
// its follow button cannot act. 我的 shows the account's nick without counts.
TEST_F(OfflineTest, APageWhoseDataDidNotComeShowsOnlyWhatItWasOpenedWith)
{
    // What the person saw while the service answered: the square's tiles and a video's comments.
    online();
    root->displayMainWindowBy(MenuRowSquare);
    const Ref<SquareVC> square = root->square();
    ASSERT_TRUE(pumpMainUntil([&] { return square->peoples().count() > 0 && square->topics().count() > 1; }));
    const Value tilePicture = square->peoples()[0]["pic"];
    ASSERT_TRUE(pictureCame(tilePicture));
    const Ref<VideoMainPage> video = VideoMainPage::myinitWithType_data(VideoPageTypeVideo, Value("sc3001"));
    push(video);
    ASSERT_TRUE(pumpMainUntil([&] { return !video->getVideoFullInfo() && video->comments().count() > 0; }));
    const auto comment =
        std::dynamic_pointer_cast<CommentCell>(video->tableView_cellForRowAtIndexPath(video->table(), row(1)));
    ASSERT_TRUE(comment);
    const Value commenter = comment->commentInfo()["fromUser"];
    ASSERT_FALSE(commenter["nick"].stringValue().empty());
    ASSERT_TRUE(pictureCame(commenter["icon"]));
    ASSERT_TRUE(pumpMainUntil([] { return HTTPRequest::sharedQueue()->operationCount() == 0; }));
    offline();

    const struct {
        const char* name;
        std::function<void()> open;
        std::string nick;  // "" where the opener showed none
        Value picture;
    } people[] = {
        {"from a comment", [&] { comment->head->sendActionsForControlEvents(UIControlEventTouchUpInside); },
         commenter["nick"].stringValue(), commenter["icon"]},
        {"from a square tile",
         [&] {
             root->lastDisplayedNavi()->popToRootViewControllerAnimated(false);
             square->peopleBtns()[0]->sendActionsForControlEvents(UIControlEventTouchUpInside);
         },
         "", tilePicture},
    };
    for (const auto& c : people) {
        SCOPED_TRACE(c.name);
        c.open();
        const Ref<FeedVC> page = feedOnTop();
        ASSERT_TRUE(page && page->type() == FeedTypeUser);
        EXPECT_EQ(told(), once("网络连接有问题"));
        const Ref<HeaderView> header = page->headerView();
        ASSERT_TRUE(header);
        EXPECT_EQ(header->username->text(), c.nick);
        EXPECT_EQ(page->title(), c.nick);
        const Ref<UIImage> avatar = WebImageCache::sharedImageCache()->imageFromKey(c.picture.stringValue());
        EXPECT_TRUE(pumpMainUntil([&] { return header->head->backgroundImageForState(UIControlStateNormal) == avatar; }));
        EXPECT_TRUE(header->otherInfo->isHidden() || header->otherInfo->text().empty()) << header->otherInfo->text();
        EXPECT_TRUE(header->followOrUnfollow->isHidden());
    }

    const Ref<TopicFollowedVC> followed = TopicFollowedVC::myinit(0);
    const struct {
        const char* name;
        std::function<void()> open;
        std::string title;
    } topics[] = {
        {"from a square tile",
         [&] {
             root->lastDisplayedNavi()->popToRootViewControllerAnimated(false);
             square->topicBtns()[1]->sendActionsForControlEvents(UIControlEventTouchUpInside);
         },
         square->topics()[1]["title"].stringValue()},
        {"from the followed topics",
         [&] {
             online();
             push(followed);
             ASSERT_TRUE(pumpMainUntil([&] { return followed->topicResult().count() > 0; }));
             ASSERT_TRUE(pumpMainUntil([] { return HTTPRequest::sharedQueue()->operationCount() == 0; }));
             offline();
             followed->tableView_didSelectRowAtIndexPath(followed->tableView(), row(0));
         },
         ""},
    };
    for (const auto& c : topics) {
        SCOPED_TRACE(c.name);
        c.open();
        const std::string title = c.title.empty() ? followed->topicResult()[0]["topic"].stringValue() : c.title;
        ASSERT_FALSE(title.empty());
        const Ref<FeedVC> page = feedOnTop();
        ASSERT_TRUE(page && page->type() == FeedTypeTopic);
        EXPECT_EQ(told(), once("网络连接有问题"));
        EXPECT_EQ(page->title(), title);
        ASSERT_TRUE(page->topicAction());
        EXPECT_FALSE(page->topicAction()->followTopic()->isEnabled());
    }

    root->displayMainWindowBy(MenuRowMine);
    EXPECT_EQ(told(), once("网络连接有问题"));
    const Ref<HeaderView> mine = root->mylib()->headerView();
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->username->text(), "小明");
    EXPECT_TRUE(mine->otherInfo->isHidden() || mine->otherInfo->text().empty()) << mine->otherInfo->text();
}

// A follow asked for on a page that did come, once the service is gone, is told it did not happen.
TEST_F(OfflineTest, AFollowThatCannotBeSentIsTold)
{
    online();
    root->displayMainWindowBy(MenuRowSquare);
    ASSERT_TRUE(pumpMainUntil([] { return HTTPRequest::sharedQueue()->operationCount() == 0; }));
    const Ref<FeedVC> person = FeedVC::myinitWithType_andSuid(FeedTypeUser, Value("1002"));
    push(person);
    ASSERT_TRUE(pumpMainUntil([&] { return !person->allInfo().isNil() && !person->getNewRequest(); }));
    ASSERT_FALSE(person->headerView()->followOrUnfollow->isHidden());
    ASSERT_TRUE(pumpMainUntil([] { return HTTPRequest::sharedQueue()->operationCount() == 0; }));
    offline();
    person->headerView()->followOrUnfollow->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(told(), once("网络连接有问题"));
}

// The people panel's 粉丝 tab, chosen in the open panel or opened straight from the new-fans strip, tells
// the person its list could not come.
TEST_F(OfflineTest, ThePeoplePanelsFansTabTellsThePerson)
{
    root->displayMainWindowBy(MenuRowHome);
    ASSERT_EQ(told(), once("网络连接有问题"));
    root->showFirend();
    EXPECT_EQ(told(), once("网络连接有问题"));
    const Ref<FriendVC> panel = root->friendList();
    ASSERT_TRUE(panel);
    panel->fansBtn()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(told(), once("网络连接有问题"));
    EXPECT_TRUE(panel->fans().isNil() || panel->fans().count() == 0);

    root->resetTopViewNoAnimate();
    panel->followBtn()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    told();
    SliderToRightShowFans();
    EXPECT_EQ(told(), once("网络连接有问题"));
}

// 发送 on a page whose video never came: nothing can be sent, the text stays and the person is told;
// and a comment on a page that did load, sent once the service is gone, leaves the field as it goes and
// comes back into it when the send fails, told as a failed send.
TEST_F(OfflineTest, ACommentThatCannotBeSentKeepsItsTextAndIsTold)
{
    root->displayMainWindowBy(MenuRowSquare);
    ASSERT_EQ(told(), once("网络连接有问题"));
    const Ref<VideoMainPage> lost = VideoMainPage::myinitWithType_data(0, Value("c9001"));
    push(lost);
    ASSERT_EQ(told(), once("评论获取失败"));
    lost->input->setText("好看");
    lost->send->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(lost->input->text(), "好看");
    EXPECT_FALSE(lost->input->isFirstResponder());
    EXPECT_EQ(told(), once("评论发送失败"));
    root->lastDisplayedNavi()->popToRootViewControllerAnimated(false);

    ::setenv("OMBRI_SERVICE_HOST", service.hostPort().c_str(), 1);
    const Ref<VideoMainPage> loaded = VideoMainPage::myinitWithType_data(VideoPageTypeVideo, Value("sc3001"));
    push(loaded);
    ASSERT_TRUE(pumpMainUntil([&] { return !loaded->scid().isNil(); }));
    ::setenv("OMBRI_SERVICE_HOST", RefusingPort::shared().hostPort().c_str(), 1);
    const size_t comments = loaded->comments().count();
    loaded->input->setText("明天还去吗？");
    loaded->send->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(told(), once("评论发送失败"));
    EXPECT_FALSE(loaded->sendCommentRequest());
    EXPECT_EQ(loaded->input->text(), "明天还去吗？");
    EXPECT_EQ(loaded->comments().count(), comments);
}

// A video's page opened from a feed's card once the service is gone shows, after the box, what the card
// showed of the video: its title, the owner's avatar, the cover in the player and the caption; of what
// the card did not have (the comments) it shows nothing.
TEST_F(OfflineTest, AVideoPageOpenedOfflineShowsWhatTheCardShowed)
{
    online();
    root->displayMainWindowBy(MenuRowNewest);
    const Ref<FeedVC> newest = root->newest();
    ASSERT_TRUE(newest);
    ASSERT_TRUE(pumpMainUntil([&] { return !newest->getNewRequest() && newest->channels().count() > 0; }));
    // A card whose first row is not the caption with a place or people (that row offers a sheet): a tap
    // on it opens the video's page.
    NSInteger cardRow = -1;
    NSInteger line = -1;
    for (size_t index = 0; index < newest->channels().count() && cardRow < 0; ++index) {
        const Value channel = newest->channels()[index]["channel"];
        if (!channel.isDictionary() || Channel_getTitle(channel).stringValue().empty()) {
            continue;
        }
        const Value rows = Channel_getMyComposedComment(channel);
        for (size_t r = 0; r < rows.count(); ++r) {
            if (rows[r]["type"].stringValue() == "comment") {
                cardRow = NSInteger(index);
                line = NSInteger(r);
                break;
            }
        }
    }
    ASSERT_GE(cardRow, 0);
    const Value channel = newest->channels()[size_t(cardRow)]["channel"];
    const Value ownerIcon = User_geticon(Channel_getOwner(channel));
    ASSERT_TRUE(pictureCame(ownerIcon));
    const Ref<UITableView> list = newest->table();
    list->scrollToRowAtIndexPath_atScrollPosition_animated(row(cardRow), UITableViewScrollPositionTop, false);
    list->layoutIfNeeded();
    const auto card = std::dynamic_pointer_cast<FeedCellFull>(list->cellForRowAtIndexPath(row(cardRow)));
    ASSERT_TRUE(card);
    ASSERT_TRUE(pictureCame(Value(Channel_getCover(channel))));
    ASSERT_TRUE(pumpMainUntil([] { return HTTPRequest::sharedQueue()->operationCount() == 0; }));
    offline();

    const auto rowButton = std::dynamic_pointer_cast<UIButton>(card->contentView()->viewWithTag(kFeedRowTagBase + line));
    ASSERT_TRUE(rowButton);
    rowButton->sendActionsForControlEvents(UIControlEventTouchUpInside);
    const auto page = std::dynamic_pointer_cast<VideoMainPage>(root->lastDisplayedNavi()->topViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(told(), once("评论获取失败"));
    clock.advance(1);  // the push's slide has ended
    drainMain();
    UIWindowSnapshotToSnapshotDir(window, "offline-video-page-from-card");
    EXPECT_EQ(page->title(), Channel_getTitle(channel).stringValue());
    ASSERT_TRUE(page->headerView() && page->ownerButton() && page->player());
    const Ref<UIImage> avatar = WebImageCache::sharedImageCache()->imageFromKey(ownerIcon.stringValue());
    EXPECT_TRUE(pumpMainUntil([&] { return page->ownerButton()->backgroundImageForState(UIControlStateNormal) == avatar; }));
    const Ref<UIImage> cover = WebImageCache::sharedImageCache()->imageFromKey(Channel_getCover(channel));
    EXPECT_TRUE(pumpMainUntil([&] { return page->player()->coverImgv()->image() == cover; }));
    EXPECT_EQ(page->player()->channel()["scid"], channel["scid"]);
    size_t viewers = 0;
    for (const Ref<UIView>& view : page->scrollSubView->subviews()) {
        viewers += std::dynamic_pointer_cast<UIButton>(view) ? 1 : 0;
    }
    EXPECT_GT(viewers, 0u);
    EXPECT_EQ(viewers, Channel_getVisited(channel).count());
    ASSERT_EQ(page->table()->numberOfRowsInSection(0), 1);
    const auto caption =
        std::dynamic_pointer_cast<CommentCell>(page->tableView_cellForRowAtIndexPath(page->table(), row(0)));
    ASSERT_TRUE(caption);
    EXPECT_NE(caption->content->text().find(Channel_getTitle(channel).stringValue()), std::string::npos)
        << caption->content->text();
    EXPECT_EQ(caption->commentInfo()["fromUser"]["suid"], Channel_getOwner(channel)["suid"]);
    // Its owner's avatar opens the owner's page, named as the card named them.
    page->ownerButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    const Ref<FeedVC> person = feedOnTop();
    ASSERT_TRUE(person && person->type() == FeedTypeUser);
    EXPECT_EQ(told(), once("网络连接有问题"));
    EXPECT_EQ(person->title(), User_getNick(Channel_getOwner(channel)).stringValue());
}

// 消息 and 关注的话题 opened with the service gone say in their lists what went wrong once the box has
// gone, instead of standing blank; a list already shown keeps its rows when a later page fails.
TEST_F(OfflineTest, MessagesAndFollowedTopicsSayWhatWentWrongInTheList)
{
    const struct {
        const char* name;
        int row;
        std::function<Ref<UITableView>()> list;
        std::function<Ref<UIView>()> notice;
        std::function<size_t()> rows;
        const char* box;
    } cases[] = {
        {"消息", MenuRowMessages, [&] { return root->msgbox()->tableView(); },
         [&] { return root->msgbox()->tableView()->tableFooterView(); },
         [&] { return root->msgbox()->messages().count(); }, "消息获取失败"},
        {"关注的话题", MenuRowTopics, [&] { return root->topicFollowed()->tableView(); },
         [&] { return root->topicFollowed()->tableView()->tableHeaderView(); },
         [&] { return root->topicFollowed()->topicResult().count(); }, "网络连接有问题"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root->displayMainWindowBy(c.row);
        EXPECT_EQ(told(), once(c.box));
        const Ref<UILabel> label = ListNotice::labelOf(c.notice());
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), "连接不上服务器，请检查网络后再试。");
        UIWindowSnapshotToSnapshotDir(window, std::string("offline-list-") + std::to_string(c.row));
        EXPECT_TRUE(label->window() && !label->isHidden());
        // The sentence lies inside the list's part on show, under its top.
        const CGRect shown = label->convertRect_toView(label->bounds(), c.list());
        EXPECT_GE(shown.origin.y, c.list()->bounds().origin.y);
        EXPECT_LE(CGRectGetMaxY(shown), CGRectGetMaxY(c.list()->bounds()));

        // Back online the list comes and the sentence goes; offline again, the rows stay. (Another row
        // between: a list shown again asks again.)
        online();
        root->displayMainWindowBy(MenuRowSquare);
        root->displayMainWindowBy(c.row);
        EXPECT_TRUE(pumpMainUntil([&] {
            clock.advance(0.05);
            return c.rows() > 0;
        }));
        told(false);
        EXPECT_FALSE(ListNotice::labelOf(c.notice()));
        const size_t rows = c.rows();
        offline();
        root->displayMainWindowBy(MenuRowSquare);
        EXPECT_EQ(told(), once("网络连接有问题"));
        root->displayMainWindowBy(c.row);
        EXPECT_EQ(told(), once(c.box));
        EXPECT_EQ(c.rows(), rows);
        EXPECT_EQ(c.list()->numberOfRowsInSection(0), NSInteger(rows));
        EXPECT_FALSE(ListNotice::labelOf(c.notice()));
    }
}

// The people panel's 关注 list whose first page did not come says why under the list buttons, on the
// part of the panel the main view leaves uncovered, instead of standing as dark empty rows; with the
// service back a tap on that sentence, or on 关注, brings the people and the sentence goes.
TEST_F(OfflineTest, ThePeoplePanelsFollowListSaysWhatWentWrongAndATapBringsIt)
{
    root->displayMainWindowBy(MenuRowHome);
    ASSERT_EQ(told(), once("网络连接有问题"));
    const Ref<FriendVC> panel = root->friendList();
    ASSERT_TRUE(panel);
    const auto follows = service.server().handlerOf(standin::kFollowPath);
    const struct {
        const char* name;
        std::function<void()> breakService;
        std::function<void()> mend;
        const char* says;
        std::vector<std::string> boxes;
        std::function<Ref<UIView>(const Ref<UILabel>& sentence)> tap;  // where the person taps to have it again
    } cases[] = {
        {"the service gone", [&] { offline(); }, [&] { online(); }, "连接不上服务器，请检查网络后再试。",
         once("网络连接有问题"), [&](const Ref<UILabel>& sentence) { return window->simulateTap(listnotice::middleOf(sentence)); }},
        {"the service refusing",
         [&] {
             online();
             service.server().route(standin::kFollowPath, [](const standin::Request&) {
                 return standin::jsonReply(R"({"status":403,"msg":"登录已过期，请重新登录"})");
             });
         },
         [&] { service.server().route(standin::kFollowPath, follows); }, "登录已过期，请重新登录", {},
         [&](const Ref<UILabel>&) { return window->simulateTap(listnotice::middleOf(panel->followBtn())); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakService();
        // Whose lists: the home feed's person, as the feed tells the panel when it shows (which empties
        // the lists held).
        SliderSetFriendInfo(Value("1001"), root->feedNavi());
        root->showFirend();
        clock.advance(SliderController::kSlideDuration);
        EXPECT_EQ(told(!c.boxes.empty()), c.boxes);
        const Ref<UITableView> list = panel->table();
        list->layoutIfNeeded();
        // Beside the main view, under the list buttons, inside the list on show.
        const Ref<UIView> main = root->topView();
        const CGFloat mainRight = CGRectGetMaxX(main->convertRect_toView(main->bounds(), nullptr));
        const CGFloat buttonsBottom =
            CGRectGetMaxY(panel->followBtn()->convertRect_toView(panel->followBtn()->bounds(), nullptr));
        CGRect strip = listnotice::shownPartOf(list);
        strip = CGRectIntersection(strip, CGRectMake(mainRight, buttonsBottom, 320 - mainRight, 480 - buttonsBottom));
        const Ref<UILabel> sentence = listnotice::expectNotice(list, c.says, strip);
        ASSERT_TRUE(sentence);
        UIWindowSnapshotToSnapshotDir(window, std::string("people-panel-without-its-list-") + c.name);

        c.mend();
        const size_t asked = service.server().requests(standin::kFollowPath).size();
        // The list's buttons are made anew with the list's header, which choosing a list reloads.
        const Ref<UIButton> followButton = panel->followBtn();
        const Ref<UIView> tapped = c.tap(sentence);
        EXPECT_TRUE(tapped == sentence->superview() || tapped == followButton);
        // Until the reply, which comes on a later turn of the main thread, the notice says it is asking.
        EXPECT_EQ(listnotice::hintIn(list), ListNotice::kReloadingHint);
        EXPECT_TRUE(pumpMainUntil([&] { return panel->followings().count() > 0; }));
        told(false);
        EXPECT_EQ(service.server().requests(standin::kFollowPath).size(), asked + 1);
        EXPECT_EQ(list->numberOfRowsInSection(panel->listSection()), NSInteger(panel->followings().count()));
        EXPECT_FALSE(listnotice::sentenceIn(list));
        root->resetTopViewNoAnimate();
    }
}

// The people lists opened from 找朋友 (recommended people, a search's results) whose first page did not
// come say why in the list, not a blank screen once the box has gone; with the service back a tap on
// the sentence brings the people and the sentence goes.
TEST_F(OfflineTest, PeopleListsThatDidNotComeSayWhyAndATapBringsThem)
{
    const struct {
        const char* name;
        std::function<Ref<UIViewController>()> make;
        std::function<Ref<UITableView>(const Ref<UIViewController>&)> list;
        std::function<size_t(const Ref<UIViewController>&)> people;
    } cases[] = {
        {"recommended people", [] { return Ref<UIViewController>(IdolTVC::create()); },
         [](const Ref<UIViewController>& s) { return std::dynamic_pointer_cast<IdolTVC>(s)->table(); },
         [](const Ref<UIViewController>& s) { return std::dynamic_pointer_cast<IdolTVC>(s)->result().count(); }},
        {"a search's results", [] { return Ref<UIViewController>(FindFriendResult::myinit("小")); },
         [](const Ref<UIViewController>& s) { return std::dynamic_pointer_cast<FindFriendResult>(s)->tableView(); },
         [](const Ref<UIViewController>& s) { return std::dynamic_pointer_cast<FindFriendResult>(s)->userResult().count(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offline();
        root->displayMainWindowBy(MenuRowSquare);
        told();
        const Ref<UIViewController> screen = c.make();
        push(screen);
        EXPECT_EQ(told(), once("网络连接有问题"));
        const Ref<UITableView> list = c.list(screen);
        const Ref<UILabel> sentence =
            listnotice::expectNotice(list, "连接不上服务器，请检查网络后再试。", listnotice::shownPartOf(list));
        ASSERT_TRUE(sentence);

        online();
        EXPECT_EQ(window->simulateTap(listnotice::middleOf(sentence)), sentence->superview());
        EXPECT_EQ(listnotice::hintIn(list), ListNotice::kReloadingHint);
        ASSERT_TRUE(pumpMainUntil([&] { return c.people(screen) > 0; }));
        told(false);
        list->layoutIfNeeded();
        EXPECT_GT(list->numberOfRowsInSection(0), 0);
        EXPECT_FALSE(listnotice::sentenceIn(list));
        root->lastDisplayedNavi()->popToRootViewControllerAnimated(false);
    }
}

}  // namespace OfflineTest_cpp
}  // namespace
