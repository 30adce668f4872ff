// The find-friends results as a person uses them: a microblog's friends (with invitations for those
// not on the service) and search results, following from a row, the empty list that goes back, and
// which lists ask further pages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FriendTestSupport.h"
#include "net/http/HTTPRequest.h"
#include "shell/ombriAppDelegate.h"
#include "social/FindFriendVC.h"
#include "social/IdolTVC.h"
#include "widgets/ProgressHUD.h"
#include "platform/uikit/UIImage.h"
#include "service/FriendRoutes.h"
#include "shell/FeedVC.h"
#include "social/FindFriendResult.h"
#include "social/PossibleKnownCell.h"

namespace {
namespace FindFriendResultTest_cpp {

// Fixture for the result screen. `result` keeps the pushed screen so that each helper and test
// body can reach it after open, and so that tests can drop it by setting it to null.
class FindFriendResultTest : public friendtest::FriendTest {
protected:
    // Shows a fresh root screen, then pushes a FindFriendResult built by myinit(kind) without
    // animation, leaving a stack of two. Calling it again in a loop calls show again and reassigns
    // result, so each case starts from its own root.
    void open(const std::string& kind, bool waitForRows = true)
    {
        // A root screen below, so that going back has somewhere to go.
        show(UIViewController::create());
        // kind is a microblog name ("qq", "lumo") or, in the search cases, the typed text itself.
        result = FindFriendResult::myinit(kind);
        navigation->pushViewController_animated(result, false);
        if (waitForRows) {
            // A failed ASSERT inside this void helper returns only from open, not from the test,
            // so the calling test goes on and its later checks then fail against an empty list.
            // Tests that expect no rows at all, or a request that never answers, pass false here,
            // since this wait would otherwise time out.
            ASSERT_TRUE(pumpMainUntil([&] { return result->userResult().count() > 0; }));
        }
    }
    Ref<PossibleKnownCell> row(NSInteger index)
    {
        // dynamic_pointer_cast yields null when there is no cell or it is not a PossibleKnownCell,
        // so callers check the result with ASSERT_TRUE before using it.
        return std::dynamic_pointer_cast<PossibleKnownCell>(cellAt(result->tableView(), index));
    }
    Ref<UIViewController> top() { return navigation->topViewController(); }

    Ref<FindFriendResult> result;
};

TEST_F(FindFriendResultTest, EachKindAsksItsListAndFillsItsRows)
{
    logIn();
    useEdition("");
    struct Case {
        const char* kind;
        const char* path;
        std::vector<std::pair<const char*, const char*>> query;
        const char* nick;
        std::string detail;
    } const cases[] = {
        {"qq", "/m/v2_weibofriends.json", {{"othertype", "2"}, {"page", "1"}, {"per", "20"}}, "西湖边的猫", "还没注册乐拍账号"},
        {"lumo", "/m/v2_weibofriends.json", {{"othertype", "3"}, {"page", "1"}, {"per", "20"}}, "西湖边的猫", "还没注册乐拍账号"},
        {"小", "/m/search-user.json", {{"keyword", "小"}, {"page", "1"}, {"per", "50"}}, "林小雨",
         std::to_string(service.world().fansOf("1004").size()) + "个粉丝"},
    };
    // Requests are counted before each open because "qq" and "lumo" ask the same path. For
    // example, after the "qq" case the count is 1, so the "lumo" case expects 2.
    for (const Case& c : cases) {
        const size_t before = received(c.path);
        open(c.kind);
        EXPECT_EQ(result->title(), "查找结果");
        ASSERT_EQ(received(c.path), before + 1);
        // The last request to the path is the one that this open just caused.
        const standin::Request asked = service.server().requests(c.path).back();
        // Every list request carries the token of the signed-in account, whatever the kind.
        EXPECT_EQ(asked.param("token"), "tok7");
        for (const auto& [key, value] : c.query) {
            EXPECT_EQ(asked.param(key), value) << c.kind << " " << key;
        }
        auto first = row(0);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->title()->text(), c.nick) << c.kind;
        // For search results the detail is the person's fan count from the service's world
        // followed by the suffix; for microblog friends not on the service it is a fixed line.
        EXPECT_EQ(first->detail()->text(), c.detail) << c.kind;
        // Row height is a fixed 54 for every kind.
        EXPECT_EQ(result->tableView_heightForRowAtIndexPath(result->tableView(), NSIndexPath::indexPathForRow_inSection(0, 0)), 54);
    }
}

// The three lines a microblog friend's row may show, and the buttons beside them.
TEST_F(FindFriendResultTest, MicroblogFriendRowsTellWhoIsOnTheService)
{
    logIn();
    useEdition("");
    // The route replaces the friends list for the whole test: three friends with relation -1 (not
    // on the service), 1 (followed, with a service user 3005) and 0 (on the service, not
    // followed).
    service.server().route("/m/v2_weibofriends.json", [](const standin::Request&) {
        return friendtest::utf8Json(
            R"({"status":200,"result":[)"
            R"({"weibo":{"nick":"晴天娃娃","icon":"","name":"sunny"},"relation":-1},)"
            R"({"weibo":{"nick":"摄影师老陈","icon":"","name":"chen"},"relation":1,"user":{"suid":"3005","nick":"老陈"}},)"
            R"({"weibo":{"nick":"吃货小分队","icon":"","name":"foodie"},"relation":0}]})");
    });
    open("lumo");
    struct Case {
        NSInteger row;
        const char* nick;
        const char* detail;
        const char* button;
    } const cases[] = {
        {0, "晴天娃娃", "还没注册乐拍账号", "invite"},
        {1, "摄影师老陈", "老陈", "unfollowHe"},
        {2, "吃货小分队", "已经在使用乐拍", "followHe"},
    };
    // The button is never hidden on these rows; only its image changes with the relation: invite
    // for -1, unfollowHe for 1 and followHe for 0.
    for (const Case& c : cases) {
        auto cell = row(c.row);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->title()->text(), c.nick);
        // A followed friend's detail is the service nick ("老陈"), not a fixed line.
        EXPECT_EQ(cell->detail()->text(), c.detail);
        EXPECT_FALSE(cell->add()->isHidden());
        EXPECT_EQ(cell->add()->backgroundImageForState(UIControlStateNormal), UIImage::imageNamed(c.button)) << c.row;
    }
    // Someone not on the service has no page to open; someone who is has.
    result->tableView()->simulateTapOnRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0));
    // Row 0 has no service user, so the tap pushes nothing and must not leave the row selected.
    EXPECT_EQ(top(), result);
    EXPECT_FALSE(result->tableView()->indexPathForSelectedRow());
    result->tableView()->simulateTapOnRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(1, 0));
    // Row 1 carries user suid 3005, so the tap pushes that person's feed with type 10.
    auto feed = std::dynamic_pointer_cast<FeedVC>(top());
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->type(), 10);
    EXPECT_EQ(feed->suid().stringValue(), "3005");
}

TEST_F(FindFriendResultTest, AnInvitationPostsToTheFriendsMicroblogAndTellsHowItWent)
{
    logIn();
    useEdition("");
    struct Case {
        const char* kind;
        const char* path;
        int status;
        const char* alertTitle;
        const char* alertMessage;
    } const cases[] = {
        {"lumo", "/m/share-weibo.json", 200, "已成功分享到微博", ""},
        {"qq", "/m/share-qweibo.json", 200, "已成功分享到微博", ""},
        {"lumo", "/m/share-weibo.json", 500, "网络失败", "微博授权已过期"},
    };
    for (const Case& c : cases) {
        // Only the failing case installs a route. Because it is the last case, the two success
        // cases still get the service's usual answer.
        if (c.status != 200) {
            service.server().route(c.path, [status = c.status](const standin::Request&) {
                return friendtest::utf8Json(R"({"status":)" + std::to_string(status) + R"(,"msg":"微博授权已过期"})");
            });
        }
        // Alert records are reset so that the wait below sees only the alert raised by this case's
        // invitation.
        UIAlertView::resetRecords();
        open(c.kind);
        // Posts are counted after open, so that a post made while the list loads cannot be taken
        // for the invitation.
        const size_t before = posts(c.path).size();
        tap(row(0)->add());
        // The alert appears only once the invitation's answer has come back, so waiting for it
        // also waits for the post.
        ASSERT_TRUE(pumpMainUntil([&] { return !UIAlertView::visibleAlerts().empty(); })) << c.kind;
        const auto sent = posts(c.path);
        ASSERT_EQ(sent.size(), before + 1);
        const auto form = sent.back().formParams();
        // The invited name is the first friend in the service's default list for that kind, and
        // the message addresses it with an @ in front.
        const std::string name = std::string(c.kind) + "_friend_1";
        EXPECT_EQ(standin::findParam(form, "msg"),
                  "@" + name + " hi，我是小明，我在#乐拍#玩的很开心，邀请你也和我一起玩吧");
        EXPECT_EQ(standin::findParam(form, "token"), "tok7");
        // value_or("") lets the check pass whether scid is missing or sent empty.
        EXPECT_EQ(standin::findParam(form, "scid").value_or(""), "");
        // Only the Lumo invitation carries othertype 3; the QQ one is told apart by its own path.
        if (std::string(c.kind) == "lumo") {
            EXPECT_EQ(standin::findParam(form, "othertype"), "3");
        }
        auto alert = UIAlertView::currentAlert();
        EXPECT_EQ(alert->title(), c.alertTitle);
        EXPECT_EQ(alert->message(), c.alertMessage);
        EXPECT_EQ(alert->buttonTitleAtIndex(0), "确定");
        alert->simulateClickButtonAtIndex(0);
        // Dismissing the alert leaves the result screen on top. An invitation never posts a
        // follow, whether it succeeds or fails.
        EXPECT_EQ(top(), result);
        EXPECT_TRUE(posts("/m/follow.json").empty());
    }
}

// Searching "小" puts suid 1004 in row 0. The first tap follows, and the second, on the same row,
// unfollows.
TEST_F(FindFriendResultTest, FollowingFromARowShowsTheNewRelation)
{
    logIn();
    open("小");
    struct Case {
        NSInteger row;
        bool unfollow;
        const char* imageAfter;
    } const cases[] = {{0, false, "unfollowHe"}, {0, true, "followHe"}};
    for (const Case& c : cases) {
        const size_t before = posts("/m/follow.json").size();
        tap(row(c.row)->add());
        // The button image flips only after the follow answer arrives, so the test waits first for
        // the post and then for the image.
        ASSERT_TRUE(pumpMainUntil([&] { return posts("/m/follow.json").size() == before + 1; }));
        ASSERT_TRUE(pumpMainUntil([&] {
            return row(c.row)->add()->backgroundImageForState(UIControlStateNormal) == UIImage::imageNamed(c.imageAfter);
        }));
        const auto form = posts("/m/follow.json").back().formParams();
        EXPECT_EQ(standin::findParam(form, "suid"), "1004");
        // An unfollow is told apart by the presence of the _method field; a follow sends none.
        EXPECT_EQ(standin::findParam(form, "_method").has_value(), c.unfollow);
    }
}

TEST_F(FindFriendResultTest, AnEmptyListSaysSoAndGoesBack)
{
    logIn();
    struct Case {
        const char* kind;
        const char* path;
    } const cases[] = {{"没有这个人", "/m/search-user.json"}, {"qq", "/m/v2_weibofriends.json"}};
    for (const Case& c : cases) {
        // Both the search and the friends list get an answer with no results and a total of 0.
        service.server().route(c.path, [](const standin::Request&) {
            return friendtest::utf8Json(R"({"status":200,"msg":"","result":[],"total":0})");
        });
        UIAlertView::resetRecords();
        // Rows never arrive here, so open must not wait for them.
        open(c.kind, false);
        ASSERT_TRUE(pumpMainUntil([&] { return !UIAlertView::visibleAlerts().empty(); })) << c.kind;
        auto alert = UIAlertView::currentAlert();
        EXPECT_EQ(alert->title(), "结果为空");
        EXPECT_EQ(alert->message(), "");
        EXPECT_EQ(alert->numberOfButtons(), 1);
        EXPECT_EQ(alert->buttonTitleAtIndex(0), "确定");
        // While the alert is up, the result screen stays on top; only the button takes it away.
        EXPECT_EQ(top(), result);
        alert->simulateClickButtonAtIndex(0);
        EXPECT_NE(top(), result) << c.kind;
        // After the pop only the root screen pushed by open is left.
        EXPECT_EQ(navigation->viewControllers().size(), 1u);
    }
}

TEST_F(FindFriendResultTest, FriendListsAskAgainAtEveryBottomWhileASearchNeverPages)
{
    logIn();
    open("qq");
    // The friends list asks 20 per page, so the first page fills 20 rows.
    ASSERT_EQ(result->userResult().count(), 20u);
    // Page 2 holds the last five friends, page 3 nobody; the list still asks page 4 at the bottom.
    for (size_t page = 2; page <= 4; ++page) {
        scrollToEnd(result->tableView());
        // currentPage advances even when a page brings no one, which is why pages 3 and 4 are
        // still asked and still counted.
        ASSERT_TRUE(pumpMainUntil([&] { return result->currentPage() == int(page); })) << page;
        EXPECT_EQ(service.server().requests("/m/v2_weibofriends.json").back().param("page"), std::to_string(page));
        // The loading flag must be cleared after each page, or the next scroll would ask nothing.
        EXPECT_FALSE(result->isLoadingMore());
    }
    // Pages 3 and 4 added no one, so the count equals the full friend count.
    EXPECT_EQ(result->userResult().count(), standin::kWeiboFriendCount);

    // Dropping the window, navigation and result ends the friends screen before the search one is
    // opened on a new root.
    window = nullptr;
    navigation = nullptr;
    result = nullptr;
    // Ten people found: the list is longer than the screen, and its end asks nothing.
    service.server().route("/m/search-user.json", [](const standin::Request&) {
        std::string items;
        // Ten users with suids 4000 to 4009. The leading comma is left off the first item so that
        // the JSON array stays valid.
        for (int index = 0; index < 10; ++index) {
            items += std::string(index ? "," : "") + R"({"user":{"suid":")" + std::to_string(4000 + index) +
                     R"(","nick":"阿杰)" + std::to_string(index) + R"(","fansCnt":1},"relation":0,"msg":""})";
        }
        return friendtest::utf8Json(R"({"status":200,"result":[)" + items + "]}");
    });
    open("阿杰");
    ASSERT_EQ(result->userResult().count(), 10u);
    scrollToEnd(result->tableView());
    // settled lets any pending work finish, so a page request sent by the scroll would have shown
    // up in the count below.
    ASSERT_TRUE(settled());
    EXPECT_FALSE(result->isLoadingMore());
    EXPECT_EQ(received("/m/search-user.json"), 1u);
}

// A page lost on the way shows the network error box; a lost first page leaves the list empty, and
// after a lost further page the list asks nothing more while the screen lives.
TEST_F(FindFriendResultTest, ALostPageShowsTheNetworkErrorAndNoFurtherPageIsAsked)
{
    logIn();
    auto delegate = ombriAppDelegate::create();
    // A real app delegate is installed for this test, and each window the fixture makes is handed
    // to it with setWindow.
    UIApplication::sharedApplication()->setDelegate(delegate);
    windowMade = [&delegate](const Ref<UIWindow>& made) { delegate->setWindow(made); };
    struct Case {
        const char* what;
        const char* path;
        bool firstPage;
        // For each case, open returns the table to scroll, held counts the rows loaded so far and
        // loadingMore reads the screen's flag.
        std::function<Ref<UITableView>()> open;
        std::function<size_t()> held;
        std::function<bool()> loadingMore;
    };
    Ref<FindFriendVC> friends;
    Ref<IdolTVC> idols;
    const Case cases[] = {
        {"recommended people, page 1", "/m/people.json", true,
         [&] { idols = show(IdolTVC::create()); return idols->table(); },
         [&] { return size_t(idols->result().count()); }, [&] { return idols->isLoadingMore(); }},
        {"people one may know, page 2", "/m/find-friend.json", false,
         [&] {
             friends = show(FindFriendVC::create());
             // EXPECT rather than ASSERT, because ASSERT cannot be used inside a lambda that
             // returns a value.
             EXPECT_TRUE(pumpMainUntil([&] { return friends->possibleKnownPeoples().count() > 0; }));
             return friends->table();
         },
         [&] { return size_t(friends->possibleKnownPeoples().count()); }, [&] { return friends->isLoadingMore(); }},
        {"microblog friends, page 2", "/m/v2_weibofriends.json", false,
         [&] {
             open("qq");
             return result->tableView();
         },
         [&] { return size_t(result->userResult().count()); }, [&] { return result->isLoadingMore(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A first-page fault is added before open so that the very first request is lost. For
        // later-page cases the fault is added after open, so that the first page loads.
        if (c.firstPage) {
            service.server().addFault(c.path, standin::Fault::closeWithoutAnswer());
        }
        const Ref<UITableView> table = c.open();
        const size_t before = c.held();
        if (!c.firstPage) {
            // Every attempt: a connection reused from the first page is tried again once on a new one.
            service.server().addFault(c.path, standin::Fault::closeWithoutAnswer().persistent());
            scrollToEnd(table);
        }
        // Looks for the error box among the window's direct subviews and returns null while none
        // is there.
        auto box = [&]() -> Ref<ProgressHUD> {
            for (const Ref<UIView>& view : window->subviews()) {
                if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(view)) {
                    return hud;
                }
            }
            return nullptr;
        };
        ASSERT_TRUE(pumpMainUntil([&] { return box() != nullptr; }));
        EXPECT_EQ(box()->labelText(), "网络连接有问题");
        // A lost page adds no rows to those already held.
        EXPECT_EQ(c.held(), before);
        // After a lost later page, the loading flag stays set, which is what keeps further scrolls
        // from asking. After a lost first page, it stays clear.
        EXPECT_EQ(c.loadingMore(), !c.firstPage);
        const size_t asked = received(c.path);
        // A second scroll to the end must leave the request count unchanged.
        scrollToEnd(table);
        ASSERT_TRUE(settled());
        EXPECT_EQ(received(c.path), asked);
        // Each screen and its faults are dropped so the next case starts with nothing left over.
        window = nullptr;
        navigation = nullptr;
        friends = nullptr;
        idols = nullptr;
        result = nullptr;
        service.server().clearFaults(c.path);
    }
    // The delegate is removed so that later tests do not run with it.
    UIApplication::sharedApplication()->setDelegate(nullptr);
}

// A screen that goes takes its page requests with it: nothing is left running for the service to
// answer.
TEST_F(FindFriendResultTest, AScreenThatGoesCancelsItsPageRequests)
{
    logIn();
    struct Case {
        const char* path;
        std::function<Weak<UIViewController>()> open;
    } const cases[] = {
        {"/m/find-friend.json", [&] { return Weak<UIViewController>(show(FindFriendVC::create())); }},
        {"/m/search-user.json", [&] {
             // Opens the search without waiting, takes a weak reference, then drops result so that
             // only the navigation stack holds the screen.
             open("小", false);
             Weak<UIViewController> weak = result;
             result = nullptr;
             return weak;
         }},
    };
    for (const Case& c : cases) {
        // The request is kept open without an answer, so it is still running when the screen goes.
        service.server().addFault(c.path, standin::Fault::hangUntilStopped());
        const size_t before = received(c.path);
        Weak<UIViewController> screen = c.open();
        // Exactly one operation on the shared queue is the page request the screen just sent.
        ASSERT_TRUE(pumpMainUntil([&] { return HTTPRequest::sharedQueue()->operations().size() == 1u; })) << c.path;
        // Dropping the window and navigation releases the last strong holders, so the screen must
        // expire and its request must leave the queue.
        window = nullptr;
        navigation = nullptr;
        ASSERT_TRUE(pumpMainUntil([&] { return screen.expired(); })) << c.path;
        ASSERT_TRUE(pumpMainUntil([&] { return HTTPRequest::sharedQueue()->operations().empty(); })) << c.path;
        // The request may or may not have reached the service before it was cancelled, hence at
        // most one.
        EXPECT_LE(received(c.path), before + 1);
        service.server().clearFaults(c.path);
    }
}

}  // namespace FindFriendResultTest_cpp
}  // namespace
