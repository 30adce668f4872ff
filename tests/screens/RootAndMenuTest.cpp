// The root controller and its menu as a person uses them: the start on the square or the home feed,
// rows chosen by tapping the opened menu, each row's stack built once, logging out and in, the unread
// badge and the about page.
#include <gtest/gtest.h>

#include "api/PZRequest.h"
#include "capture/PPlayer.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURL.h"
#include "platform/media/MPMoviePlayerController.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITableViewCell.h"
#include "ShellTestSupport.h"
#include "shell/FeedVC.h"
#include "shell/MenuVC.h"
#include "shell/ombriAppDelegate.h"
#include "platform/uikit/UIApplication.h"
#include "social/AboutViewController.h"
#include "social/FriendVC.h"
#include "social/Login.h"
#include "social/SquareVC.h"
#include "widgets/CountBadge.h"

namespace {
namespace RootAndMenuTest_cpp {

class RootTest : public shelltest::ShellTest {
protected:
    // Opens the menu as the menu button does and taps the row where a person sees it.
    void choose(NSInteger row)
    {
        root->showMenu();
        clock.advance(SliderController::kSlideDuration);
        auto table = root->menu()->table();
        const CGRect rect = table->rectForRowAtIndexPath(this->row(row));
        window->simulateTap(table->convertPoint_toView(CGPointMake(100, CGRectGetMidY(rect)), nullptr));
        clock.advance(2 * SliderController::kSlideDuration + 0.5);
    }
    Ref<UITableViewCell> menuCell(NSInteger index)
    {
        root->menu()->table()->layoutIfNeeded();
        return root->menu()->table()->cellForRowAtIndexPath(row(index));
    }
    Ref<UINavigationController> presentedStack()
    {
        return std::dynamic_pointer_cast<UINavigationController>(root->modalViewController());
    }
    bool loginShown()
    {
        auto stack = presentedStack();
        return stack && std::dynamic_pointer_cast<Login>(stack->topViewController()) != nullptr;
    }
    CountBadge* badge() { return dynamic_cast<CountBadge*>(menuCell(5)->contentView()->viewWithTag(kMenuBadgeTag).get()); }

    Ref<RootViewController> root;
};

TEST_F(RootTest, LoggedOutStartIsTheSquareWithGreyRowsThatDoNothing)
{
    root = showRoot();
    ASSERT_TRUE(root->squareNavi());
    EXPECT_EQ(root->topView(), root->squareNavi()->view());
    EXPECT_TRUE(std::dynamic_pointer_cast<SquareVC>(root->squareNavi()->topViewController()));
    EXPECT_TRUE(root->leftEnable());
    EXPECT_FALSE(root->rightEnable());

    const std::string titles[] = {"首页", "广场", "最新", "关注的话题", "我的", "消息", "设置", "关于", "登录"};
    for (NSInteger index = 0; index < 9; ++index) {
        const bool inert = index == 0 || (index >= 3 && index <= 6);
        auto cell = menuCell(index);
        ASSERT_TRUE(cell) << index;
        EXPECT_EQ(cell->textLabel()->text(), titles[index]);
        EXPECT_TRUE(cell->textLabel()->textColor()->isEqual((inert ? UIColor::grayColor() : UIColor::whiteColor()).get()))
            << index;
        EXPECT_EQ(cell->selectionStyle() == UITableViewCellSelectionStyleNone, inert) << index;
    }

    for (NSInteger inert : {0, 3, 4, 5, 6}) {
        choose(inert);
        EXPECT_EQ(root->topView(), root->squareNavi()->view()) << inert;
    }
    EXPECT_FALSE(root->feedNavi());
    EXPECT_FALSE(root->msgboxNavi());

    choose(MenuRowNewest);
    ASSERT_TRUE(root->newestNavi());
    EXPECT_EQ(root->topView(), root->newestNavi()->view());
    EXPECT_EQ(root->topView()->center().x, 160);

    choose(MenuRowLogInOut);
    EXPECT_TRUE(loginShown());
    EXPECT_EQ(root->topView(), root->newestNavi()->view());
}

TEST_F(RootTest, EachRowIsBuiltOnceAndOnlyHomeAndOwnPageOpenThePeoplePanel)
{
    logIn();
    root = showRoot();
    for (int pass = 0; pass < 2; ++pass) {
        for (int index = 0; index <= 6; ++index) {
            auto first = root->getDisplayTopView(index);
            ASSERT_TRUE(first) << index;
            EXPECT_EQ(root->getDisplayTopView(index), first) << index;
            EXPECT_EQ(root->lastDisplayedNavi(), first) << index;
            EXPECT_TRUE(root->leftEnable()) << index;
            EXPECT_EQ(root->rightEnable(), index == 0 || index == 4) << index;
        }
    }
    // Row 8 is no stack of its own.
    auto before = root->lastDisplayedNavi();
    EXPECT_EQ(root->getDisplayTopView(MenuRowLogInOut), before);
}

// Whatever row a person chooses, the movie playing in a list stops: the one shared player is stopped.
TEST_F(RootTest, EveryRowChosenStopsTheSharedPlayer)
{
    logIn();
    root = showRoot();
    const Ref<MPMoviePlayerController> player = PPlayer::sharedMoviePlayer();
    player->setContentURL(NSURL::URLWithString("http://" + service.hostPort() + "/stream/sc3001.mp4"));
    for (NSInteger index : {MenuRowHome, MenuRowSquare, MenuRowNewest, MenuRowTopics, MenuRowMine, MenuRowMessages,
                            MenuRowSettings, MenuRowHome, MenuRowLogInOut}) {
        SCOPED_TRACE(index);
        player->play();
        ASSERT_EQ(player->playbackState(), MPMoviePlaybackStatePlaying);
        choose(index);
        EXPECT_EQ(player->playbackState(), MPMoviePlaybackStateStopped);
    }
    EXPECT_TRUE(loginShown());
}

TEST_F(RootTest, ChoosingARowAgainKeepsItsStackAndRefreshesIt)
{
    logIn();
    root = showRoot();
    ASSERT_EQ(root->topView(), root->feedNavi()->view());
    ASSERT_TRUE(waitForReceived("/m/v2_feed.json", 1));
    // The panel follows the feed once its first page has been read, which may come after the service
    // received the request.
    EXPECT_TRUE(pumpMainUntil([&] { return root->friendList()->suid().stringValue() == "7"; }))
        << root->friendList()->suid().stringValue();
    EXPECT_EQ(root->friendList()->navigation(), root->feedNavi());

    choose(MenuRowMessages);
    auto messages = root->msgboxNavi();
    ASSERT_TRUE(messages);
    EXPECT_EQ(root->topView(), messages->view());
    messages->pushViewController_animated(UIViewController::create(), false);
    const size_t loaded = received("/m/sysmsg.json");

    choose(MenuRowMine);
    EXPECT_EQ(root->friendList()->navigation(), root->mylibNavi());
    EXPECT_TRUE(root->rightEnable());

    choose(MenuRowHome);
    EXPECT_TRUE(waitForReceived("/m/v2_feed.json", 2));
    EXPECT_EQ(root->friendList()->navigation(), root->feedNavi());

    choose(MenuRowMessages);
    EXPECT_EQ(root->msgboxNavi(), messages);
    EXPECT_EQ(messages->viewControllers().size(), 2u);
    EXPECT_EQ(root->topView(), messages->view());
    EXPECT_FALSE(root->rightEnable());
    EXPECT_TRUE(waitForReceived("/m/sysmsg.json", loaded + 1));
}

TEST_F(RootTest, APersonsPageOnTopPointsThePeoplePanelAtThemUntilItLeaves)
{
    logIn();
    root = showRoot();
    auto stack = root->feedNavi();
    auto home = std::dynamic_pointer_cast<FeedVC>(stack->topViewController());
    ASSERT_TRUE(home);
    ASSERT_TRUE(pumpMainUntil([&] { return !home->channels().isNil() && !home->getNewRequest(); }));
    const std::string own = root->friendList()->suid().stringValue();
    ASSERT_NE(own, "1002");
    ASSERT_TRUE(home->navigationItem()->rightBarButtonItem());
    EXPECT_EQ(home->navigationItem()->rightBarButtonItem()->image(), UIImage::imageNamed("friend_icon.png"));

    // Someone's page pushed on the home feed: the panel lists their people, the menu cannot slide out.
    auto page = FeedVC::myinitWithType_andSuid(FeedTypeUser, Value("1002"));
    stack->pushViewController_animated(page, false);
    ASSERT_TRUE(pumpMainUntil([&] { return !page->channels().isNil() && !page->getNewRequest(); }));
    ASSERT_TRUE(page->navigationItem()->rightBarButtonItem());
    EXPECT_EQ(page->navigationItem()->rightBarButtonItem()->image(), UIImage::imageNamed("friend_icon.png"));
    EXPECT_TRUE(root->rightEnable());
    EXPECT_FALSE(root->leftEnable());
    EXPECT_EQ(root->friendList()->suid().stringValue(), "1002");
    EXPECT_EQ(root->friendList()->navigation(), stack);

    // A screen with no people of its own on top: no panel; back on the home feed: the own people again.
    stack->pushViewController_animated(FeedVC::myinitWithType_andSuid(FeedTypeNewest, Value()), false);
    EXPECT_FALSE(root->rightEnable());
    stack->popToRootViewControllerAnimated(false);
    EXPECT_TRUE(root->rightEnable());
    EXPECT_TRUE(root->leftEnable());
    EXPECT_EQ(root->friendList()->suid().stringValue(), own);
}

TEST_F(RootTest, PeoplePanelOpensOnTheFansOfTheOwnUser)
{
    logIn();
    root = showRoot();
    SliderToRightShowFans();
    clock.advance(SliderController::kSlideDuration);
    EXPECT_EQ(root->topView()->center().x, -100);
    EXPECT_TRUE(root->menu()->view()->isHidden());
    EXPECT_FALSE(root->friendList()->view()->isHidden());
    ASSERT_TRUE(waitForReceived("/m/relation/fans.json", 1));
    EXPECT_EQ(service.server().requests("/m/relation/fans.json").back().param("suid"), "7");
    SliderResetTopViewNoAnimate();
    EXPECT_EQ(root->topView()->center().x, 160);
    EXPECT_FALSE(root->topView()->viewWithTag(kSliderTapCatcherTag));
}

TEST_F(RootTest, LoggingOutFromTheMenuKeepsTheScreenBehindTheLogin)
{
    logIn("阿明");
    root = showRoot();
    auto header = [&] {
        auto view = root->menu()->tableView_viewForHeaderInSection(root->menu()->table(), 0);
        for (const Ref<UIView>& subview : view->subviews()) {
            if (auto label = std::dynamic_pointer_cast<UILabel>(subview)) {
                return label->text();
            }
        }
        return std::string();
    };
    EXPECT_EQ(header(), "阿明");
    EXPECT_EQ(menuCell(8)->textLabel()->text(), "退出");
    const Ref<UINavigationController> home = root->feedNavi();

    choose(MenuRowLogInOut);
    EXPECT_FALSE(isLogin());
    EXPECT_TRUE(loginShown());
    EXPECT_EQ(root->topView(), home->view());
    EXPECT_EQ(root->topView()->center().x, 160);
    EXPECT_EQ(header(), "未登录用户");
    EXPECT_EQ(menuCell(8)->textLabel()->text(), "登录");
}

TEST_F(RootTest, AfterALogoutEveryScreenLoadsAsTheLoggedOutPerson)
{
    logIn();
    root = showRoot();
    choose(MenuRowMessages);
    choose(MenuRowNewest);
    const Ref<FeedVC> former = root->newest();
    const Ref<UINavigationController> formerStack = root->newestNavi();
    ASSERT_TRUE(former && formerStack);
    ASSERT_TRUE(waitForReceived("/m/v2_recent.json", 1));
    EXPECT_EQ(service.server().requests("/m/v2_recent.json").back().param("token"), "tok7");
    g_ffmpeg->setRemind(NSString_JsonParsing::JSONValue(R"({"status":200,"sys":{"cnt":3}})"));

    // 退出: the screen on show stays behind the login screen; nothing the account loaded is kept.
    choose(MenuRowLogInOut);
    ASSERT_TRUE(loginShown());
    EXPECT_EQ(root->topView(), formerStack->view());
    EXPECT_FALSE(root->feedNavi());
    EXPECT_FALSE(root->msgboxNavi());
    EXPECT_FALSE(root->newest());
    EXPECT_TRUE(g_ffmpeg->remind().isNil());
    EXPECT_TRUE(root->friendList()->suid().isNil());

    // 跳过: the square, built afresh; the former stack is gone.
    auto delegate = ombriAppDelegate::create();
    UIApplication::sharedApplication()->setDelegate(delegate);
    auto login = std::dynamic_pointer_cast<Login>(presentedStack()->topViewController());
    login->skip();
    clock.advance(1);
    UIApplication::sharedApplication()->setDelegate(nullptr);
    ASSERT_TRUE(root->squareNavi());
    EXPECT_EQ(root->topView(), root->squareNavi()->view());
    EXPECT_FALSE(formerStack->parentViewController());

    // 最新 again: a new screen that asks as nobody.
    const size_t asked = received("/m/v2_recent.json");
    choose(MenuRowNewest);
    ASSERT_TRUE(root->newest());
    EXPECT_NE(root->newest(), former);
    ASSERT_TRUE(waitForReceived("/m/v2_recent.json", asked + 1));
    EXPECT_NE(service.server().requests("/m/v2_recent.json").back().param("token").value_or(""), "tok7");
}

TEST_F(RootTest, SigningInAgainRightAfterALogoutRebuildsTheScreenOnShow)
{
    logIn();
    root = showRoot();
    choose(MenuRowNewest);
    const Ref<UINavigationController> formerStack = root->newestNavi();
    choose(MenuRowLogInOut);
    ASSERT_TRUE(loginShown());

    // The partner's sign-in stores the account and closes the login screen, nothing more.
    logIn("阿明");
    ASSERT_TRUE(root->newestNavi());
    EXPECT_NE(root->newestNavi(), formerStack);
    EXPECT_EQ(root->topView(), root->newestNavi()->view());
    EXPECT_FALSE(formerStack->parentViewController());
}

// Logged out on 最新, a tap that needs an account asks to log in; after the sign-in (the partner's, which
// only stores the account and closes the login screen) the list on show loads again as the new person.
TEST_F(RootTest, AfterTheLoginPromptAndASignInTheScreenOnShowLoadsForThePerson)
{
    auto delegate = ombriAppDelegate::create();
    UIApplication::sharedApplication()->setDelegate(delegate);
    root = showRoot();
    choose(MenuRowNewest);
    const Ref<FeedVC> before = root->newest();
    // Nobody is signed in: the service refuses the list, and the screen shows none.
    ASSERT_TRUE(pumpMainUntil([&] { return received("/m/v2_recent.json") >= 1 && !before->getNewRequest(); }));
    EXPECT_EQ(before->channels().count(), 0u);
    const size_t asked = received("/m/v2_recent.json");
    EXPECT_NE(service.server().requests("/m/v2_recent.json").back().param("token").value_or(""), "tok7");

    // The record menu's second item needs an account: the prompt, answered 确定, opens the login screen.
    UIAlertView::resetRecords();
    before->radialMenu_didSelectIndex(before->coolMenu(), 1);
    ASSERT_NE(UIAlertView::currentAlert(), nullptr);
    ASSERT_EQ(UIAlertView::currentAlert()->message(), "登录继续此操作");
    UIAlertView::currentAlert()->simulateClickButtonAtIndex(1);
    ASSERT_TRUE(loginShown());

    logIn("阿明");
    root->dismissModalViewControllerAnimated(false);
    ASSERT_TRUE(root->newest());
    EXPECT_EQ(root->topView(), root->newestNavi()->view());
    ASSERT_TRUE(waitForReceived("/m/v2_recent.json", asked + 1));
    EXPECT_EQ(service.server().requests("/m/v2_recent.json").back().param("token").value_or(""), "tok7");
    ASSERT_TRUE(pumpMainUntil([&] { return !root->newest()->getNewRequest(); }));
    EXPECT_GT(root->newest()->channels().count(), 0u);
    EXPECT_EQ(received("/m/v2_recent.json"), asked + 1);
    UIApplication::sharedApplication()->setDelegate(nullptr);
}

// 最新 signed out: the service refuses the list to nobody, and the person is offered to sign in (the
// prompt every action that needs an account shows), not left with "请先登录" over an empty page.
TEST_F(RootTest, TheNewestListSignedOutOffersToSignIn)
{
    auto delegate = ombriAppDelegate::create();
    UIApplication::sharedApplication()->setDelegate(delegate);
    root = showRoot();
    UIAlertView::resetRecords();
    choose(MenuRowNewest);
    const Ref<FeedVC> newest = root->newest();
    ASSERT_TRUE(newest);
    ASSERT_TRUE(pumpMainUntil([&] { return received("/m/v2_recent.json") >= 1 && !newest->getNewRequest(); }));
    ASSERT_NE(UIAlertView::currentAlert(), nullptr);
    EXPECT_EQ(UIAlertView::currentAlert()->message(), "登录继续此操作");
    for (const Ref<UIAlertView>& shown : UIAlertView::shownAlerts()) {
        EXPECT_NE(shown->message(), "请先登录");
    }
    UIAlertView::currentAlert()->simulateClickButtonAtIndex(1);
    EXPECT_TRUE(loginShown());
    UIApplication::sharedApplication()->setDelegate(nullptr);
}

// A screen opened further on the row stays on show through a sign-in; it and the row's own screen load
// again as the person.
TEST_F(RootTest, ASignInKeepsTheScreenThePersonOpenedAndLoadsItAgain)
{
    root = showRoot();
    choose(MenuRowNewest);
    const Ref<FeedVC> newest = root->newest();
    ASSERT_TRUE(pumpMainUntil([&] { return received("/m/v2_recent.json") >= 1 && !newest->getNewRequest(); }));
    const Ref<FeedVC> plaza = FeedVC::myinitWithType_andSuid(FeedTypePlaza, Value());
    root->newestNavi()->pushViewController_animated(plaza, false);
    ASSERT_TRUE(pumpMainUntil([&] { return received("/m/v2_plaza.json") >= 1 && !plaza->getNewRequest(); }));
    const size_t recent = received("/m/v2_recent.json");
    const size_t plazas = received("/m/v2_plaza.json");

    logIn("阿明");
    EXPECT_EQ(root->newest(), newest);
    EXPECT_EQ(root->newestNavi()->topViewController(), plaza);
    ASSERT_TRUE(waitForReceived("/m/v2_recent.json", recent + 1));
    ASSERT_TRUE(waitForReceived("/m/v2_plaza.json", plazas + 1));
    EXPECT_EQ(service.server().requests("/m/v2_recent.json").back().param("token").value_or(""), "tok7");
}

// Showing the home feed refreshes it once: being built, its row chosen and its appearing come in one
// turn, and each page-1 request would only have replaced the one before it.
TEST_F(RootTest, ShowingTheHomeFeedAsksForItsFirstPageOnce)
{
    logIn();
    root = showRoot();
    const Ref<FeedVC> home = root->myFeed();
    ASSERT_TRUE(home);
    auto settled = [&] { return pumpMainUntil([&] { return received("/m/v2_feed.json") >= 1 && !home->getNewRequest(); }); };
    ASSERT_TRUE(settled());
    EXPECT_EQ(received("/m/v2_feed.json"), 1u);
    choose(MenuRowNewest);
    for (size_t time = 2; time <= 3; ++time) {
        SCOPED_TRACE(time);
        choose(MenuRowHome);  // from another row, then while it shows
        ASSERT_TRUE(waitForReceived("/m/v2_feed.json", time));
        ASSERT_TRUE(settled());
        EXPECT_EQ(received("/m/v2_feed.json"), time);
    }
    // The refresh mark always asks again.
    home->refreshFeed();
    home->refreshFeed();
    ASSERT_TRUE(waitForReceived("/m/v2_feed.json", 5));
}

// One pull of 最新 by a finger, the list let go and come to rest, asks for page 1 once: refused while
// nobody is signed in, and answered once the person is.
TEST_F(RootTest, OnePullOfTheNewestListSendsOnePageOneRequest)
{
    UIAlertView::resetRecords();
    root = showRoot();
    choose(MenuRowNewest);
    auto pull = [&](const Ref<FeedVC>& newest) {
        ASSERT_TRUE(pumpMainUntil([&] { return received("/m/v2_recent.json") >= 1 && !newest->getNewRequest(); }));
        if (auto alert = UIAlertView::currentAlert()) {
            alert->simulateClickButtonAtIndex(0);
        }
        const size_t asked = received("/m/v2_recent.json");
        const Ref<UITableView> table = newest->table();
        const CGPoint start = table->convertPoint_toView(CGPointMake(160, 60), nullptr);
        window->simulateTouchBegan(start);
        for (int step = 1; step <= 20; ++step) {
            clock.advance(1.0 / 60);
            window->simulateTouchMoved(CGPointMake(start.x, start.y + 10 * step));
        }
        ASSERT_LT(table->contentOffset().y, -65);
        window->simulateTouchEnded();
        ASSERT_TRUE(waitForReceived("/m/v2_recent.json", asked + 1));
        // The reply is handled and the list goes back up, frame by frame, until it rests.
        for (int frame = 0; frame < 180; ++frame) {
            ASSERT_TRUE(pumpMainUntil([&] { return !newest->getNewRequest(); }));
            clock.advance(1.0 / 60);
        }
        EXPECT_FALSE(newest->reloading());
        EXPECT_EQ(table->contentOffset().y, 0);
        EXPECT_EQ(received("/m/v2_recent.json"), asked + 1);
    };
    {
        SCOPED_TRACE("nobody signed in");
        pull(root->newest());
    }
    logIn();
    {
        SCOPED_TRACE("signed in");
        pull(root->newest());
        EXPECT_GT(root->newest()->channels().count(), 0u);
    }
    for (const auto& request : service.server().requests("/m/v2_recent.json")) {
        EXPECT_EQ(request.param("page").value_or(""), "1");
    }
}

// Deep in 首页 (past the end of what its first page holds), choosing 首页 in the menu shows the top of
// the fresh first page: its first rows, never the bare background past the end of the new list.
TEST_F(RootTest, ChoosingHomeDeepInTheListShowsTheTopOfTheFreshFirstPage)
{
    logIn();
    TipsShowed();  // past the first login: the list, with no tip over it
    root = showRoot();
    const Ref<FeedVC> home = root->myFeed();
    ASSERT_TRUE(home);
    ASSERT_TRUE(pumpMainUntil([&] { return received("/m/v2_feed.json") >= 1 && !home->getNewRequest(); }));
    const Ref<UITableView> table = home->table();
    ASSERT_TRUE(table);
    const CGFloat firstPageHeight = table->contentSize().height;
    const size_t firstPageRows = home->channels().count();
    // A finger drags the list up a screen at a time and rests before it lifts; the next pages come as
    // the list nears its end.
    const CGPoint start = table->convertPoint_toView(CGPointMake(160, 380), nullptr);
    for (int drag = 0; drag < 60 && table->contentOffset().y < firstPageHeight + 480; ++drag) {
        window->simulateTouchBegan(start);
        for (int step = 1; step <= 20; ++step) {
            clock.advance(1.0 / 60);
            window->simulateTouchMoved(CGPointMake(start.x, start.y - 17 * step));
        }
        clock.advance(0.2);
        window->simulateTouchEnded();
        clock.advance(0.5);
        ASSERT_TRUE(pumpMainUntil([&] { return !home->getMoreRequest(); }));
    }
    ASSERT_GT(table->contentOffset().y, firstPageHeight + 480) << "the list could not be taken that deep";
    ASSERT_GT(home->channels().count(), firstPageRows);

    const size_t asked = received("/m/v2_feed.json");
    choose(MenuRowHome);
    ASSERT_TRUE(waitForReceived("/m/v2_feed.json", asked + 1));
    ASSERT_TRUE(pumpMainUntil([&] { return !home->getNewRequest(); }));
    clock.advance(1);
    EXPECT_EQ(home->channels().count(), firstPageRows);
    EXPECT_EQ(table->contentOffset().y, table->minimumContentOffset().y);
    const auto shown = table->indexPathsForVisibleRows();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front()->row(), 0);
    EXPECT_EQ(root->lastDisplayedNavi()->topViewController(), home);
}

TEST_F(RootTest, TheMenuMarksTheRowOfTheScreenOnShow)
{
    root = showRoot();
    auto marked = [&]() -> NSInteger {
        auto path = root->menu()->table()->indexPathForSelectedRow();
        return path ? path->row() : -1;
    };
    root->showMenu();
    clock.advance(SliderController::kSlideDuration);
    EXPECT_EQ(marked(), MenuRowSquare);
    EXPECT_TRUE(menuCell(MenuRowSquare)->isSelected());

    choose(MenuRowNewest);
    EXPECT_EQ(marked(), MenuRowNewest);

    // The about page, a row that needs an account and the log-in row leave the mark on the screen shown.
    choose(MenuRowAbout);
    ASSERT_TRUE(presentedStack());
    EXPECT_EQ(marked(), MenuRowNewest);
    EXPECT_FALSE(menuCell(MenuRowAbout)->isSelected());
    root->dismissModalViewControllerAnimated(false);
    choose(MenuRowHome);
    EXPECT_EQ(marked(), MenuRowNewest);
    choose(MenuRowLogInOut);
    EXPECT_EQ(marked(), MenuRowNewest);
    EXPECT_TRUE(menuCell(MenuRowNewest)->isSelected());
}

TEST_F(RootTest, MessagesRowShowsTheUnreadCountOfTheLastReminder)
{
    struct Case {
        bool loggedIn;
        const char* reply;
        const char* badge;  // nullptr: none
    };
    const Case cases[] = {
        {true, R"({"status":200,"sys":{"cnt":3,"text":"新消息"}})", "3"},
        {true, R"({"status":200,"sys":{"cnt":12}})", "12"},
        {true, R"({"status":200,"fans":{"cnt":2}})", nullptr},
        {true, R"({"status":200,"sys":{"cnt":0}})", nullptr},
        {false, R"({"status":200,"sys":{"cnt":3}})", nullptr},
    };
    root = showRoot();
    auto center = NSNotificationCenter::defaultCenter();
    for (const Case& c : cases) {
        if (c.loggedIn) {
            logIn();
        } else {
            Logout();
        }
        g_ffmpeg->setRemind(NSString_JsonParsing::JSONValue(c.reply));
        center->postNotificationName_object("system_remind");
        if (c.badge == nullptr) {
            EXPECT_FALSE(badge()) << c.reply;
            continue;
        }
        ASSERT_TRUE(badge()) << c.reply;
        EXPECT_EQ(badge()->badgeText(), c.badge);
        EXPECT_EQ(badge()->frame().origin.x, 50);
        EXPECT_EQ(badge()->center().y, menuCell(5)->contentView()->bounds().size.height / 2);
        for (NSInteger other : {0, 1, 2, 3, 4, 6, 7, 8}) {
            EXPECT_FALSE(menuCell(other)->contentView()->viewWithTag(kMenuBadgeTag)) << other;
        }
        // Reading the messages dismisses the count and forgets the reply.
        center->postNotificationName_object("system_dismiss");
        EXPECT_FALSE(badge());
        EXPECT_TRUE(g_ffmpeg->remind().isNil());
    }
}

TEST_F(RootTest, AboutRowPresentsTheEditionsPage)
{
    root = showRoot();
    choose(MenuRowAbout);
    auto stack = presentedStack();
    ASSERT_TRUE(stack);
    auto about = std::dynamic_pointer_cast<AboutViewController>(stack->topViewController());
    ASSERT_TRUE(about);
    EXPECT_EQ(about->url()->absoluteString(), "http://" + service.hostPort() + "/oem.html?vend=lumo");
    EXPECT_EQ(root->topView(), root->squareNavi()->view());
}

}  // namespace RootAndMenuTest_cpp
}  // namespace
