// What lies at the foot of a feed and over it: the record button clear of the list's last row and of the
// bars, the first-login tip through failed pages, and a refused page told in the service's words (only
// the refusal for want of a session offers to sign in).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FeedTestSupport.h"
#include "fixtures/ListNoticeOnScreen.h"
#include "api/LoginState.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITableViewCell.h"
#include "service/Fault.h"
#include "shell/FeedBars.h"
#include "shell/HeaderView.h"
#include "widgets/ListNotice.h"
#include "widgets/RadialMenu.h"

namespace {
namespace FeedFootTest_cpp {

using feedtest::FeedTest;

// The text the list's empty footer shows ("" when it has none).
std::string footerText(const Ref<FeedVC>& feed)
{
    std::string text;
    if (const Ref<UILabel> sentence = ListNotice::labelOf(feed->table()->tableFooterView())) {
        return sentence->text();
    }
    if (const Ref<UIView> footer = feed->table()->tableFooterView()) {
        for (const Ref<UIView>& view : footer->subviews()) {
            if (auto label = std::dynamic_pointer_cast<UILabel>(view)) {
                text += label->text();
            }
        }
    }
    return text;
}

void tap(const Ref<UIView>& view)
{
    auto control = std::dynamic_pointer_cast<UIControl>(view);
    ASSERT_NE(control, nullptr);
    control->sendActionsForControlEvents(UIControlEventTouchUpInside);
}

class FeedFootTest : public FeedTest {
protected:

    // The record button's frame in the window.
    CGRect recordButton(const Ref<FeedVC>& feed)
    {
        const Ref<UIView> button = feed->coolMenu()->addButton();
        return button->convertRect_toView(button->bounds(), window);
    }

    // What a finger could reach under the record button, in the window: the list's rows and controls
    // where the list shows them, the controls above it and the bars at the foot (only the bars when
    // asked).
    std::vector<std::string> underTheRecordButton(const Ref<FeedVC>& feed, bool barsOnly = false)
    {
        const CGRect under = recordButton(feed);
        const Ref<UITableView> table = feed->table();
        const CGRect list = table->convertRect_toView(table->bounds(), window);
        std::vector<std::string> found;
        std::function<void(const Ref<UIView>&, bool)> walk = [&](const Ref<UIView>& view, bool inList) {
            if (view->isHidden() || view->alpha() < 0.01 || !view->isUserInteractionEnabled() ||
                view == feed->coolMenu() || view == feed->firstTipView()) {
                return;
            }
            CGRect rect = view->convertRect_toView(view->bounds(), window);
            if (inList) {
                rect = CGRectIntersection(rect, list);
            }
            const bool bar = view == feed->locationBottom() || view == feed->systemMsgBottom() ||
                             view == feed->topicAction();
            const bool reachable = bar || (!barsOnly && (std::dynamic_pointer_cast<UIControl>(view) ||
                                                         std::dynamic_pointer_cast<UITableViewCell>(view)));
            if (reachable && !CGRectIsNull(rect) && !CGRectIsEmpty(rect) && CGRectIntersectsRect(rect, under)) {
                found.push_back(view->className());
            }
            for (const Ref<UIView>& sub : std::vector<Ref<UIView>>(view->subviews())) {
                walk(sub, inList || view == table);
            }
        };
        walk(feed->view(), false);
        return found;
    }

    // Drags the list to its end, as far as it goes, until no next page comes any more.
    void dragToTheEnd(const Ref<FeedVC>& feed)
    {
        const Ref<UITableView> table = feed->table();
        for (int round = 0; round < 6; ++round) {
            table->simulateDrag(table->maximumContentOffset());
            ASSERT_TRUE(settle(feed));
            if (table->contentOffset().y == table->maximumContentOffset().y) {
                return;
            }
        }
        ADD_FAILURE() << "the list kept growing";
    }
};

// Signed in, on the first login.
class SignedInFootTest : public FeedFootTest {
protected:
    void SetUp() override
    {
        FeedFootTest::SetUp();
        logIn();
    }
};

// The record button covers nothing a person may want: scrolled to its end, a list's last row lies
// clear of it, and no bar at the foot (the place bar, the system notice) lies under it.
TEST_F(SignedInFootTest, NothingReachableLiesUnderTheRecordButtonAtTheEndOfAList)
{
    CLLocationManager::setPosition(CLLocation::initWithLatitude_longitude(30.25, 120.125));
    const struct {
        const char* name;
        int type;
        const char* notice;  // the system notice the home feed shows, or null
    } cases[] = {
        {"最新", FeedTypeNewest, nullptr},
        {"首页", FeedTypeHome, nullptr},
        {"首页 with a notice", FeedTypeHome, R"({"sys":{"cnt":2,"text":"你的视频被推荐到了广场","user":{"suid":"1003"},"mark":2}})"},
        {"我的", FeedTypeMine, nullptr},
        {"推荐", FeedTypePlaza, nullptr},
        {"附近", FeedTypeNearby, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto feed = open(c.type, c.type == FeedTypeMine ? getSelfSuid() : Value());
        if (const Ref<UIView> tip = feed->firstTipView()) {
            tap(tip->viewWithTag(kFirstTipCloseTag));
        }
        if (c.notice) {
            g_ffmpeg->setRemind(NSString_JsonParsing::JSONValue(c.notice));
            NSNotificationCenter::defaultCenter()->postNotificationName_object(kSystemRemindNotification);
            ASSERT_FALSE(feed->systemMsgBottom()->isHidden());
        }
        if (c.type == FeedTypeNearby) {
            ASSERT_FALSE(feed->locationBottom()->isHidden());
        }
        // At rest no bar lies under it.
        EXPECT_EQ(underTheRecordButton(feed, true), std::vector<std::string>{});
        dragToTheEnd(feed);
        EXPECT_EQ(underTheRecordButton(feed), std::vector<std::string>{});
        // The button stays inside the screen, below the list's top.
        const CGRect button = recordButton(feed);
        const CGRect screen = feed->view()->convertRect_toView(feed->view()->bounds(), window);
        EXPECT_TRUE(CGRectContainsRect(screen, button)) << button.origin.y << " " << button.size.height << " in " << screen.origin.y << " " << screen.size.height;
        EXPECT_GT(CGRectGetMinY(button), CGRectGetMidY(screen));
    }
}

// The first-login tip stays until one of its buttons is tapped: a refresh that fails over a feed on
// show leaves it where it was, and so does the feed asking again when it shows again.
TEST_F(SignedInFootTest, TheFirstLoginTipStaysThroughAFailedRefreshOverAShownFeed)
{
    ASSERT_TRUE(isFirstLogin());
    auto home = open(FeedTypeHome);
    ASSERT_GT(home->channels().count(), 0u);
    const Ref<UIView> tip = home->firstTipView();
    ASSERT_NE(tip, nullptr);
    const auto tipShows = [&] {
        return home->firstTipView() == tip && tip->superview() == home->view() && !tip->isHidden();
    };
    EXPECT_TRUE(tipShows());
    // The network goes; the person taps the header's refresh button.
    service.server().addFault("/m/v2_feed.json", standin::Fault::closeWithoutAnswer().persistent());
    const size_t asked = requests("/m/v2_feed.json").size();
    tap(home->headerView()->refresh);
    ASSERT_TRUE(waitFor([&] { return requests("/m/v2_feed.json").size() > asked; }));
    ASSERT_TRUE(settle(home));
    EXPECT_EQ(netError(true), "网络连接有问题");
    EXPECT_TRUE(tipShows());
    // The person opens a screen and comes back: the home feed asks again, and fails again.
    auto navigation = home->navigationController();
    navigation->pushViewController_animated(UIViewController::create(), false);
    navigation->popViewControllerAnimated(false);
    ASSERT_TRUE(waitFor([&] { return requests("/m/v2_feed.json").size() > asked + 1; }));
    ASSERT_TRUE(settle(home));
    EXPECT_GT(home->channels().count(), 0u);
    EXPECT_EQ(footerText(home), "");
    EXPECT_TRUE(tipShows());
    EXPECT_TRUE(isFirstLogin());
}

// A home feed whose first page does not come says why in the list, and the tip steps aside meanwhile;
// once the service answers with an empty feed, the tip shows over it again.
TEST_F(SignedInFootTest, TheFirstLoginTipStepsAsideWhileTheListSaysWhyAndComesBackOverAnEmptyFeed)
{
    ASSERT_TRUE(isFirstLogin());
    service.server().addFault("/m/v2_feed.json", standin::Fault::closeWithoutAnswer().persistent());
    auto home = FeedVC::myinitWithType_andSuid(FeedTypeHome, Value());
    show(home);
    ASSERT_TRUE(waitFor([&] { return !requests("/m/v2_feed.json").empty(); }));
    ASSERT_TRUE(settle(home));
    const Ref<UIView> tip = home->firstTipView();
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->isHidden());
    EXPECT_NE(footerText(home), "");
    service.server().clearFaults("/m/v2_feed.json");
    service.server().route("/m/v2_feed.json", [](const standin::Request&) {
        return feedtest::jsonReply(R"({"status":200,"msg":"","total":0,"result":[]})");
    });
    tap(home->headerView()->refresh);
    ASSERT_TRUE(firstPage(home));
    EXPECT_EQ(home->channels().count(), 0u);
    EXPECT_EQ(footerText(home), "");
    EXPECT_EQ(home->firstTipView(), tip);
    EXPECT_EQ(tip->superview(), home->view());
    EXPECT_FALSE(tip->isHidden());
    EXPECT_TRUE(isFirstLogin());
}

// Signed out, a refused page offers to sign in only when the service refused it for want of a session;
// any other refusal is told in the service's own words. Either way the empty list says why it is
// empty, also once the offer was declined.
TEST_F(FeedFootTest, OnlyTheRefusalForWantOfASessionOffersToSignIn)
{
    ASSERT_FALSE(isLogin());
    const struct {
        const char* name;
        int type;
        const char* suid;
        const char* path;
        const char* reply;
        bool offer;
        const char* said;
    } cases[] = {
        {"topic gone", FeedTypeTopic, "t4001", "/m/v2_topic.json", R"({"status":404,"msg":"这个话题已经不存在了"})", false,
         "这个话题已经不存在了"},
        {"person closed", FeedTypeUser, "1002", "/m/v2_user.json", R"({"status":400,"msg":"该用户已被封禁"})", false,
         "该用户已被封禁"},
        {"server busy", FeedTypeNewest, "", "/m/v2_recent.json", R"({"status":500,"msg":"服务器正在维护"})", false,
         "服务器正在维护"},
        {"topic signed out", FeedTypeTopic, "t4001", "/m/v2_topic.json", nullptr, true, "请先登录"},
        {"person signed out", FeedTypeUser, "1002", "/m/v2_user.json", nullptr, true, "请先登录"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UIAlertView::resetRecords();
        standin::installFeedRoutes(service.server());
        if (c.reply) {
            const std::string body = c.reply;
            service.server().route(c.path, [body](const standin::Request&) { return feedtest::jsonReply(body); });
        }
        const size_t asked = requests(c.path).size();
        auto feed = FeedVC::myinitWithType_andSuid(c.type, Value(std::string(c.suid)));
        show(feed);
        ASSERT_TRUE(waitFor([&] { return requests(c.path).size() > asked; }));
        ASSERT_TRUE(settle(feed));
        drainMain();
        const Ref<UIAlertView> alert = UIAlertView::currentAlert();
        ASSERT_NE(alert, nullptr);
        if (c.offer) {
            EXPECT_EQ(alert->message(), kPresentLoginMessage);
        } else {
            EXPECT_EQ(alert->title(), "提示");
            EXPECT_EQ(alert->message(), c.said);
            EXPECT_EQ(loginPrompts(), 0);
        }
        // 取消 (or 确定 of the notice): the page stays, empty, and says why.
        alert->simulateClickButtonAtIndex(0);
        EXPECT_EQ(feed->channels().count(), 0u);
        EXPECT_EQ(footerText(feed), c.said);
    }
}

// A feed whose first page did not come says why in whole words, wrapped to the list's width, never cut
// short ("…"). A person's page and 我的, which have neither a pull nor a refresh button, offer a tap on
// the sentence: with the service back the tap asks again and brings the page.
TEST_F(SignedInFootTest, AFailedFirstPageIsToldWholeAndAPageWithoutAPullLoadsAgainByATap)
{
    // A reply whose framing lies: its length is no number.
    const auto damaged = [](const standin::Request&) {
        standin::Response response = feedtest::jsonReply(R"({"status":200})");
        response.headers.push_back({"Content-Length", "nonsense"});
        return response;
    };
    const struct {
        const char* name;
        int type;
        const char* suid;
        const char* path;
        bool tapToReload;
    } cases[] = {
        {"home", FeedTypeHome, "", "/m/v2_feed.json", false},
        {"a person's page", FeedTypeUser, "1002", "/m/v2_user.json", true},
        {"我的", FeedTypeMine, "", "/m/v2_user.json", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::installFeedRoutes(service.server());
        const auto answer = service.server().handlerOf(c.path);
        service.server().route(c.path, damaged);
        const size_t asked = requests(c.path).size();
        auto feed = FeedVC::myinitWithType_andSuid(c.type, Value(std::string(c.suid)));
        show(feed);
        ASSERT_TRUE(waitFor([&] { return requests(c.path).size() > asked; }));
        ASSERT_TRUE(settle(feed));
        drainMain();
        netError(true);
        const Ref<UITableView> list = feed->table();
        list->layoutIfNeeded();
        const Ref<UILabel> sentence = listnotice::sentenceIn(list);
        ASSERT_TRUE(sentence);
        EXPECT_EQ(sentence->text(), "服务器的回复已损坏，无法读取，请稍后再试。");
        EXPECT_TRUE(listnotice::shownWhole(sentence))
            << sentence->bounds().size.width << " x " << sentence->bounds().size.height;
        EXPECT_TRUE(listnotice::shownCentredIn(sentence, listnotice::shownPartOf(list)));
        if (!c.tapToReload) {
            EXPECT_EQ(listnotice::hintIn(list), "");
            continue;
        }
        EXPECT_EQ(listnotice::hintIn(list), ListNotice::kRetryHint);
        service.server().route(c.path, answer);
        const Ref<UIView> tapped = window->simulateTap(listnotice::middleOf(sentence));
        EXPECT_TRUE(tapped && tapped == sentence->superview());
        EXPECT_EQ(listnotice::hintIn(list), ListNotice::kReloadingHint);
        ASSERT_TRUE(waitFor([&] { return requests(c.path).size() > asked + 1; }));
        ASSERT_TRUE(firstPage(feed));
        EXPECT_GT(feed->channels().count(), 0u);
        EXPECT_FALSE(listnotice::sentenceIn(list));
        EXPECT_EQ(netError(), "");
    }
}

}  // namespace FeedFootTest_cpp
}  // namespace
