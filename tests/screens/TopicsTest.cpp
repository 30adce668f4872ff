// The topics lists as a person uses them: the followed topics and all topics asked page by page, the
// empty-list header, the "new" badge, opening a topic's feed, and unfollowing by deleting rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <future>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "HugeTotals.h"
#include "ShellTestSupport.h"
#include "shell/FeedVC.h"
#include "platform/screen/UIScreenInput.h"
#include "social/TopicFollowedCell.h"
#include "social/TopicFollowedVC.h"
#include "widgets/CountBadge.h"

namespace {
namespace TopicsTest_cpp {

// One topic as the test server lists it; name becomes the row's title and isnew decides whether
// that row gets the "new" badge.
struct Topic {
    std::string stpid;
    std::string name;
    bool isnew;
};

// Builds a list reply body from topics. The total is passed separately, so a test can claim more
// topics than it sends. For example, 20 rows with total 25 makes the list expect a second page.
// Stpids and names are pasted in verbatim, without escaping.
std::string listJson(const std::vector<Topic>& topics, int total)
{
    std::string items;
    for (const Topic& topic : topics) {
        // The comma goes before every item but the first, because items is still empty when the
        // first one is added. For example, kThree[0] alone gives
        // {"stpid":"t1","topic":"#西湖#","isnew":true}.
        items += (items.empty() ? "" : ",") + std::string(R"({"stpid":")") + topic.stpid + R"(","topic":")" + topic.name +
                 R"(","isnew":)" + (topic.isnew ? "true" : "false") + "}";
    }
    // The topics sit under "result" and the separate count under "total", which is what the list
    // pages by.
    return R"({"status":200,"msg":"","result":[)" + items + R"(],"total":)" + std::to_string(total) + "}";
}

// A JSON answer the client reads as UTF-8, as the service sends it.
standin::Response utf8Json(std::string body)
{
    standin::Response response;
    response.body = std::move(body);
    response.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
    return response;
}

// The first and third topics are new and the second is not, so the badge test expects one, zero
// and one badges. The order is also the row order every names() expectation relies on.
const std::vector<Topic> kThree = {{"t1", "#西湖#", true}, {"t2", "#美食#", false}, {"t3", "#旅行#", true}};

class TopicsTest : public shelltest::ShellTest {
protected:
    // The list, root of a navigation stack in a visible window; it asks page 1 as it appears.
    void show(int kind)
    {
        // Kind 0 is the followed list and kind 1 is all topics, as the first test's cases pair
        // them with their paths. Each call replaces the fixture's references, so a later show
        // builds a fresh stack.
        topics = TopicFollowedVC::myinit(kind);
        topics->setIsRoot(true);
        navigation = UINavigationController::initWithRootViewController(topics);
        // A 320 x 480 window: the scroll and swipe positions below are worked out against this
        // size.
        window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
    }
    // Answers the list's pages from `pages` (page n is pages[n - 1]).
    void serve(const std::string& path, std::vector<std::string> pages)
    {
        // The handler keeps its own copy of pages, so calling serve again is the way to change the
        // answers. Any non-GET request, such as an unfollow, is told it succeeded.
        service.server().route(path, [pages](const standin::Request& request) {
            if (request.method != "GET") {
                return utf8Json(R"({"status":200,"msg":"操作成功"})");
            }
            // A request without a page parameter is treated as page 1. A page past the end gets an
            // empty list with total 0. For example, with two pages given, page 3 returns no rows.
            const size_t page = std::stoul(request.param("page").value_or("1"));
            return utf8Json(page <= pages.size() ? pages[page - 1] : listJson({}, 0));
        });
    }
    bool settled()
    {
        // The header decision runs on a later turn of the main queue: one more round after the rows.
        bool turned = false;
        // The main queue runs blocks in order, so once this block has run, everything queued
        // before it has run too.
        dispatch_async(dispatch_get_main_queue(), [&] { turned = true; });
        // The result is false if the pump gives up before the block runs; callers assert on it.
        return pumpMainUntil([&] { return turned; });
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> shown;
        auto table = topics->tableView();
        // Laying out first makes the table load its rows from the current topicResult before they
        // are counted.
        table->layoutIfNeeded();
        for (NSInteger index = 0; index < table->numberOfRowsInSection(0); ++index) {
            // The cells come from the data source directly, not from the table's visible cells, so
            // rows off the screen are named too.
            auto cell = std::dynamic_pointer_cast<TopicFollowedCell>(
                topics->tableView_cellForRowAtIndexPath(table, row(index)));
            shown.push_back(cell->myTitleLabel()->text());
        }
        return shown;
    }
    std::string headerText()
    {
        auto header = topics->tableView()->tableHeaderView();
        // An empty string means no sentence is shown. This covers no header at all, a header
        // without subviews, or a first subview that is not a label.
        if (!header || header->subviews().empty()) {
            return "";
        }
        auto label = std::dynamic_pointer_cast<UILabel>(header->subviews()[0]);
        return label ? label->text() : "";
    }

    // These references keep the controllers alive while the main queue is pumped between steps.
    Ref<TopicFollowedVC> topics;
    Ref<UINavigationController> navigation;
};

TEST_F(TopicsTest, EachKindAsksItsListAndTitlesItself)
{
    logIn();
    struct Case {
        int kind;
        const char* path;
        const char* title;
        bool editButton;
    } const cases[] = {{0, "/m/follow-topic.json", "关注的话题", true}, {1, "/m/all-topic.json", "所有话题", false}};
    for (const Case& c : cases) {
        serve(c.path, {listJson(kThree, 3)});
        // Requests are counted across the loop, so each wait is for one more request than this
        // case found.
        const size_t before = received(c.path);
        show(c.kind);
        ASSERT_TRUE(waitForReceived(c.path, before + 1)) << c.kind;
        ASSERT_TRUE(pumpMainUntil([&] { return topics->topicResult().count() == 3; })) << c.kind;
        EXPECT_EQ(topics->title(), c.title);
        EXPECT_EQ(bool(topics->navigationItem()->rightBarButtonItem()), c.editButton) << c.kind;
        EXPECT_TRUE(topics->navigationItem()->leftBarButtonItem()) << c.kind;
        const standin::Request asked = service.server().requests(c.path).back();
        EXPECT_EQ(asked.param("page"), "1");
        EXPECT_EQ(asked.param("per"), "20");
        if (c.kind == 0) {
            // The token is checked only for the followed list, which belongs to the logged-in
            // account.
            EXPECT_EQ(asked.param("token"), "tok7");
        }
        // The rows keep the order of the reply's result array.
        EXPECT_EQ(names(), (std::vector<std::string>{"#西湖#", "#美食#", "#旅行#"})) << c.kind;
    }
}

// A list that cannot be read, or an unfollow that cannot be sent, shows the network-error box and
// changes nothing.
TEST_F(TopicsTest, ATransportFailureShowsTheNetworkBoxAndChangesNothing)
{
    logIn();
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        const char* path = kind == 0 ? "/m/follow-topic.json" : "/m/all-topic.json";
        // The fault is persistent, so a retry of the request is closed as well.
        service.server().addFault(path, standin::Fault::closeWithoutAnswer().persistent());
        show(kind);
        useAppDelegate();
        ASSERT_TRUE(pumpMainUntil([&] { return shelltest::netErrorText(window) == "网络连接有问题"; }));
        EXPECT_EQ(topics->topicResult().count(), 0u);
        shelltest::netErrorText(window, true);
        // Clearing the fault lets the next kind, or the following part of the test, reach the
        // server again.
        service.server().clearFaults(path);
    }

    // The followed list is read; then the unfollow fails in transport and the row stays.
    serve("/m/follow-topic.json", {listJson(kThree, 3)});
    show(0);
    useAppDelegate();
    ASSERT_TRUE(pumpMainUntil([&] { return topics->topicResult().count() == 3; }));
    // The fault is added only after the list was read. Because the unfollow posts to the same
    // path, it is now closed without an answer.
    service.server().addFault("/m/follow-topic.json", standin::Fault::closeWithoutAnswer().persistent());
    topics->edit();
    topics->tableView_commitEditingStyle_forRowAtIndexPath(topics->tableView(), UITableViewCellEditingStyleDelete, row(1));
    ASSERT_TRUE(pumpMainUntil([&] { return shelltest::netErrorText(window) == "网络连接有问题"; }));
    // The list waits until the unfollow has ended before the rows are checked; settled then lets
    // the header decision run.
    ASSERT_TRUE(pumpMainUntil([&] { return !topics->isUnfollowing(); }));
    ASSERT_TRUE(settled());
    // All three topics remain, in their original order.
    EXPECT_EQ(names(), (std::vector<std::string>{"#西湖#", "#美食#", "#旅行#"}));
}

// A first page the service refuses or that cannot come leaves what went wrong in the list (the service's
// own words, or the transport's failure), never that no topic is followed; the list that comes then
// takes the sentence away.
TEST_F(TopicsTest, AFirstPageThatDidNotComeSaysWhyInTheList)
{
    logIn();
    const struct {
        const char* name;
        const char* reply;  // null: the connection closes without an answer
        const char* says;
    } cases[] = {
        {"refused", R"({"status":500,"msg":"服务器忙，请稍后再试"})", "服务器忙，请稍后再试"},
        {"lost", nullptr, "服务器的回复没有传完连接就断开了，请稍后再试。"},
        // Came, but with nothing a row can show.
        {"no usable topic", R"({"status":200,"total":3,"result":[1,null,{"stpid":"t9"}]})",
         "服务器的回复无法识别，请稍后再试。"},
        {"no list", R"({"status":200,"total":3,"result":"#西湖#"})", "服务器的回复无法识别，请稍后再试。"},
    };
    for (int kind : {0, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(kind) + " " + c.name);
            const char* path = kind == 0 ? "/m/follow-topic.json" : "/m/all-topic.json";
            if (c.reply) {
                // A reply with text is served as page 1; a null reply uses the closing fault
                // instead.
                serve(path, {c.reply});
            } else {
                service.server().addFault(path, standin::Fault::closeWithoutAnswer().persistent());
            }
            show(kind);
            // The list records why its first page failed; this waits for that before the header is
            // read.
            ASSERT_TRUE(pumpMainUntil([&] { return !topics->firstPageFailure().empty(); }));
            ASSERT_TRUE(settled());
            EXPECT_EQ(headerText(), c.says);
            EXPECT_TRUE(names().empty());
            // The fault is cleared and a full list is served, so the list can recover within the
            // same case.
            service.server().clearFaults(path);
            serve(path, {listJson(kThree, 3)});
            // Calling viewWillAppear directly asks for page 1 again, just as reappearing would.
            topics->viewWillAppear(false);
            ASSERT_TRUE(pumpMainUntil([&] { return topics->topicResult().count() == 3; }));
            ASSERT_TRUE(settled());
            // With rows present, the header holding the failure sentence is removed rather than
            // left empty.
            EXPECT_FALSE(topics->tableView()->tableHeaderView());
        }
    }
}

TEST_F(TopicsTest, EmptyHeaderFollowsTheTotalOfTheReply)
{
    logIn();
    // An empty result with total 0 is what makes the list show its no-topics sentence.
    serve("/m/follow-topic.json", {listJson({}, 0)});
    show(0);
    ASSERT_TRUE(waitForReceived("/m/follow-topic.json", 1));
    ASSERT_TRUE(pumpMainUntil([&] { return !headerText().empty(); }));
    EXPECT_EQ(headerText(), "暂时没有关注任何话题");
    // The header with the sentence is checked at a height of 10.
    EXPECT_EQ(topics->tableView()->tableHeaderView()->frame().size.height, 10);

    // Once a topic is followed, the next appearance lists it and the header goes.
    serve("/m/follow-topic.json", {listJson({kThree[0]}, 1)});
    topics->viewWillAppear(false);
    ASSERT_TRUE(pumpMainUntil([&] { return topics->topicResult().count() == 1; }));
    // The header decision comes a turn after the rows, so it is checked only once the queue has
    // settled.
    ASSERT_TRUE(settled());
    EXPECT_FALSE(topics->tableView()->tableHeaderView());
    EXPECT_EQ(names(), std::vector<std::string>{"#西湖#"});
}

TEST_F(TopicsTest, NewBadgeAppearsOnceHoweverOftenCellsAreReused)
{
    logIn();
    serve("/m/follow-topic.json", {listJson(kThree, 3)});
    show(0);
    ASSERT_TRUE(pumpMainUntil([&] { return topics->topicResult().count() == 3; }));
    auto table = topics->tableView();
    // Reloading five times makes the table reuse its cells, which would pile up badges if each
    // reload added one.
    for (int round = 0; round < 5; ++round) {
        table->reloadData();
        table->layoutIfNeeded();
    }
    for (NSInteger index = 0; index < 3; ++index) {
        auto cell = table->cellForRowAtIndexPath(row(index));
        ASSERT_TRUE(cell) << index;
        int badges = 0;
        for (const Ref<UIView>& view : cell->contentView()->subviews()) {
            // Tag 888 is how the badge is found among the cell's content subviews.
            if (view->tag() == 888) {
                ++badges;
                EXPECT_TRUE(std::dynamic_pointer_cast<CountBadge>(view));
                EXPECT_EQ(view->frame().origin.x, 230);
            }
        }
        // A row is expected to have one badge if its topic is new and none otherwise, following
        // kThree's isnew flags.
        EXPECT_EQ(badges, kThree[size_t(index)].isnew ? 1 : 0) << index;
    }
}

TEST_F(TopicsTest, ATopicOpensItsFeedAndComingBackReloadsPageOne)
{
    logIn();
    serve("/m/all-topic.json", {listJson(kThree, 3)});
    show(1);
    ASSERT_TRUE(pumpMainUntil([&] { return topics->topicResult().count() == 3; }));
    // The request count before the selection, so that the reload on return can be waited for.
    const size_t asked = received("/m/all-topic.json");

    // Row 1 is kThree[1], so the feed opened must be for t2, titled #美食#.
    topics->tableView_didSelectRowAtIndexPath(topics->tableView(), row(1));
    auto feed = std::dynamic_pointer_cast<FeedVC>(navigation->topViewController());
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->type(), 13);
    EXPECT_EQ(feed->suid().stringValue(), "t2");
    EXPECT_EQ(feed->title(), "#美食#");

    // Popping the feed makes the list appear again. The list then asks for page 1 afresh rather
    // than continuing where it was.
    navigation->popViewControllerAnimated(false);
    ASSERT_TRUE(waitForReceived("/m/all-topic.json", asked + 1));
    EXPECT_EQ(service.server().requests("/m/all-topic.json").back().param("page"), "1");
}

TEST_F(TopicsTest, ScrollingNearTheEndAsksTheNextPageOnce)
{
    std::vector<Topic> first;
    for (int index = 0; index < 20; ++index) {
        // Twenty topics make a full first page of the size the list asks for (per 20).
        first.push_back({"t" + std::to_string(index), "#话题" + std::to_string(index) + "#", false});
    }
    // Page 1 claims 25 topics; page 2 brings the single remaining one.
    serve("/m/all-topic.json", {listJson(first, 25), listJson({{"t20", "#最后一页#", false}}, 25)});
    show(1);
    ASSERT_TRUE(pumpMainUntil([&] { return topics->topicResult().count() == 20; }));
    auto table = topics->tableView();
    table->layoutIfNeeded();
    // This offset puts the end of the content at the bottom of the view, which counts as near the
    // end.
    const CGFloat bottom = table->contentSize().height - topics->view()->frame().size.height;
    table->setContentOffset(CGPointMake(0, bottom));
    // Only two requests in total prove that this second near-the-end scroll did not ask for page 2
    // again.
    table->setContentOffset(CGPointMake(0, bottom - 1)); // still near the end while page 2 is on its way
    ASSERT_TRUE(pumpMainUntil([&] { return topics->currentPage() == 2; }));
    EXPECT_FALSE(topics->isLoadingMore());
    EXPECT_EQ(topics->topicResult().count(), 21u);
    const auto asked = service.server().requests("/m/all-topic.json");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].param("page"), "2");

    // (25 + 20) / 20 = 2 pages: at the end of page 2 nothing more is asked.
    table->layoutIfNeeded();
    // Scrolling to the end of the two pages must not ask for page 3.
    table->setContentOffset(CGPointMake(0, table->contentSize().height - topics->view()->frame().size.height));
    ASSERT_TRUE(settled());
    EXPECT_EQ(service.server().requests("/m/all-topic.json").size(), 2u);
}

TEST_F(TopicsTest, AHugeTotalStillAsksTheNextPageWithoutOverflow)
{
    std::vector<Topic> first;
    for (int index = 0; index < 20; ++index) {
        first.push_back({"t" + std::to_string(index), "#话题" + std::to_string(index) + "#", false});
    }
    // Each entry of kHugeTotals is given to withTotal together with the first page's reply.
    for (const char* total : hugetotals::kHugeTotals) {
        SCOPED_TRACE(total);
        // Requests are cleared every round, so exactly two mean page 1 and then page 2 of this
        // round.
        service.server().clearRequests();
        serve("/m/all-topic.json", {hugetotals::withTotal(listJson(first, 25), total)});
        show(1);
        ASSERT_TRUE(pumpMainUntil([&] { return topics->topicResult().count() == 20; }));
        auto table = topics->tableView();
        table->layoutIfNeeded();
        table->setContentOffset(CGPointMake(0, table->contentSize().height - topics->view()->frame().size.height));
        // The wait covers both the page counter and the end of loading, so the request list is
        // complete when it is read.
        ASSERT_TRUE(pumpMainUntil([&] { return topics->currentPage() == 2 && !topics->isLoadingMore(); }));
        const auto asked = service.server().requests("/m/all-topic.json");
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[1].param("page"), "2");
    }
}

// The list is reloaded while the unfollow is on its way, so the deleted row's index points at another
// topic when the reply comes: the topic that goes is the one the person deleted.
TEST_F(TopicsTest, UnfollowRemovesTheDeletedTopicOnlyWhenTheServiceAgrees)
{
    logIn();
    struct Case {
        int status;
        std::vector<std::string> after;
    } const cases[] = {
        {200, {"#新话题#", "#西湖#", "#旅行#"}},
        {500, {"#新话题#", "#西湖#", "#美食#", "#旅行#"}},
    };
    for (const Case& c : cases) {
        // The POST handler blocks on this future. The unfollow's reply therefore comes only after
        // the test has reloaded the list.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::vector<std::string> pages = {listJson(kThree, 3)};
        // pages is captured by reference, so rewriting pages[0] below changes what the next GET
        // returns.
        service.server().route("/m/follow-topic.json", [&pages, released, status = c.status](const standin::Request& request) {
            if (request.method == "POST") {
                released.wait();
                return utf8Json(R"({"status":)" + std::to_string(status) + R"(,"msg":"失败"})");
            }
            return utf8Json(pages[0]);
        });
        show(0);
        ASSERT_TRUE(pumpMainUntil([&] { return topics->topicResult().count() == 3; }));

        topics->edit();
        EXPECT_TRUE(topics->tableView()->isEditing());
        // The edit item's title reads "完成" while the table is editing and "编辑" after it stops.
        EXPECT_EQ(topics->editItem()->title(), "完成");
        topics->tableView_commitEditingStyle_forRowAtIndexPath(topics->tableView(), UITableViewCellEditingStyleDelete, row(1));
        EXPECT_EQ(names().size(), 3u); // the row waits for the service

        // The new topic at the head shifts t2 from index 1 to index 2 before the reply arrives.
        pages[0] = listJson({{"t0", "#新话题#", false}, kThree[0], kThree[1], kThree[2]}, 4);
        topics->viewWillAppear(false);
        ASSERT_TRUE(pumpMainUntil([&] { return topics->topicResult().count() == 4; }));
        // The unfollow is released only after the four-row list is in place.
        release.set_value();
        ASSERT_TRUE(pumpMainUntil([&] { return !topics->isUnfollowing(); }));
        ASSERT_TRUE(settled());
        std::vector<standin::Request> posts;
        // GET and POST share a path, so only the POSTs are kept.
        for (const standin::Request& request : service.server().requests("/m/follow-topic.json")) {
            if (request.method == "POST") {
                posts.push_back(request);
            }
        }
        ASSERT_FALSE(posts.empty());
        EXPECT_EQ(names(), c.after) << c.status;
        const auto form = posts.back().formParams();
        // The form names the topic chosen at delete time (t2), the delete method and the account's
        // token.
        EXPECT_EQ(standin::findParam(form, "stpid"), "t2");
        EXPECT_EQ(standin::findParam(form, "_method"), "delete");
        EXPECT_EQ(standin::findParam(form, "token"), "tok7");

        topics->edit();
        EXPECT_FALSE(topics->tableView()->isEditing());
        EXPECT_EQ(topics->editItem()->title(), "编辑");
        window = nullptr;
        navigation = nullptr;
        topics = nullptr;
        // The route is replaced before pages and release leave scope, because the old handler
        // refers to pages.
        service.server().route("/m/follow-topic.json", [](const standin::Request&) { return standin::Response::empty(404); });
    }
}

// A person unfollows by touch: "编辑", the row's red control and its delete button; then, out of
// editing, a sideways swipe on a row and its button. The service hears each, and the rows go.
TEST_F(TopicsTest, APersonUnfollowsByTheDeleteButtonAndByASwipe)
{
    logIn();
    std::vector<Topic> following = kThree;
    // The lock serialises handler calls, which change following from the server's side.
    std::mutex lock;
    service.server().route("/m/follow-topic.json", [&](const standin::Request& request) {
        std::lock_guard<std::mutex> guard(lock);
        if (request.method == "POST") {
            // A POST without an stpid, or with an unknown one, erases nothing.
            const std::string stpid = standin::findParam(request.formParams(), "stpid").value_or("");
            following.erase(std::remove_if(following.begin(), following.end(),
                                           [&](const Topic& t) { return t.stpid == stpid; }),
                            following.end());
            return utf8Json(R"({"status":200,"msg":"操作成功"})");
        }
        // A GET lists whatever the service still holds, so a reload after a delete shows the
        // remaining topics.
        return utf8Json(listJson(following, int(following.size())));
    });
    show(0);
    ASSERT_TRUE(pumpMainUntil([&] { return topics->topicResult().count() == 3; }));
    window->layoutIfNeeded();
    // Takes a view's centre in window coordinates (a nil target view), which is where the screen
    // taps are sent.
    auto middle = [](const Ref<UIView>& view) {
        return view->convertPoint_toView(CGPointMake(CGRectGetMidX(view->bounds()), CGRectGetMidY(view->bounds())),
                                         nullptr);
    };
    auto cell = [&](NSInteger index) { return topics->tableView()->cellForRowAtIndexPath(row(index)); };
    auto posted = [&] {
        std::vector<std::string> stpids;
        for (const standin::Request& request : service.server().requests("/m/follow-topic.json")) {
            if (request.method == "POST") {
                stpids.push_back(standin::findParam(request.formParams(), "stpid").value_or(""));
            }
        }
        return stpids;
    };

    UIScreenInput::tap(middle(topics->editItem()->barView()));
    ASSERT_TRUE(topics->tableView()->isEditing());
    // While editing, each row carries the red delete control, and tapping it shows the
    // confirmation button.
    ASSERT_TRUE(cell(1) && cell(1)->deleteControl());
    UIScreenInput::tap(middle(cell(1)->deleteControl()));
    ASSERT_TRUE(cell(1)->deleteConfirmationButton());
    UIScreenInput::tap(middle(cell(1)->deleteConfirmationButton()));
    // The row is gone only once the list was read again after the service agreed.
    ASSERT_TRUE(pumpMainUntil([&] { return names() == std::vector<std::string>{"#西湖#", "#旅行#"}; }));
    EXPECT_EQ(posted(), std::vector<std::string>{"t2"});

    UIScreenInput::tap(middle(topics->editItem()->barView()));
    ASSERT_FALSE(topics->tableView()->isEditing());
    window->layoutIfNeeded();
    // After the first delete, row 0 is #西湖# (t1). The swipe starts 260 points across that row, at
    // its vertical middle.
    const CGPoint start = topics->tableView()->convertPoint_toView(
        CGPointMake(260, CGRectGetMidY(topics->tableView()->rectForRowAtIndexPath(row(0)))), nullptr);
    UIScreenInput::touchDown(start);
    // Five moves of 20 points leftward, each one point low, end in a touch-up 100 points left of
    // the start.
    for (int step = 1; step <= 5; ++step) {
        UIScreenInput::touchMoved(CGPointMake(start.x - 20 * step, start.y + 1));
    }
    UIScreenInput::touchUp(CGPointMake(start.x - 100, start.y + 1));
    ASSERT_TRUE(cell(0)->deleteConfirmationButton()) << "a swipe shows the row's delete button";
    UIScreenInput::tap(middle(cell(0)->deleteConfirmationButton()));
    ASSERT_TRUE(pumpMainUntil([&] { return names() == std::vector<std::string>{"#旅行#"}; }));
    // The service heard t2 from the delete button and then t1 from the swipe, in that order.
    EXPECT_EQ(posted(), (std::vector<std::string>{"t2", "t1"}));
}

// The row the person deleted leaves as they watch once the service agreed: part way through it is fading
// and the row under it is on its way up; at the end the row under it stands in its place. (Reading the
// whole list again dropped the row and moved the others in one frame.)
TEST_F(TopicsTest, ADeletedRowFadesAndTheRowsUnderItSlideUp)
{
    logIn();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    service.server().route("/m/follow-topic.json", [released](const standin::Request& request) {
        if (request.method == "POST") {
            released.wait();
            return utf8Json(R"({"status":200,"msg":"操作成功"})");
        }
        return utf8Json(listJson(kThree, 3));
    });
    show(0);
    ASSERT_TRUE(pumpMainUntil([&] { return topics->topicResult().count() == 3; }));
    clock.advance(1);
    window->layoutIfNeeded();
    const auto middle = [](const Ref<UIView>& view) {
        return view->convertPoint_toView(CGPointMake(CGRectGetMidX(view->bounds()), CGRectGetMidY(view->bounds())),
                                         nullptr);
    };
    const Ref<UITableView> table = topics->tableView();
    UIScreenInput::tap(middle(topics->editItem()->barView()));
    clock.advance(1);
    // Both cells are held before the delete, so their layers can still be watched after the row
    // has gone.
    const Ref<UITableViewCell> deleted = table->cellForRowAtIndexPath(row(1));
    const Ref<UITableViewCell> under = table->cellForRowAtIndexPath(row(2));
    ASSERT_TRUE(deleted && under);
    UIScreenInput::tap(middle(deleted->deleteControl()));
    clock.advance(1);
    ASSERT_TRUE(deleted->deleteConfirmationButton());
    UIScreenInput::tap(middle(deleted->deleteConfirmationButton()));
    // The row under the deleted one starts at from and should end at to, the deleted row's old
    // place.
    const CGFloat from = under->frame().origin.y;
    const CGFloat to = deleted->frame().origin.y;
    EXPECT_EQ(table->numberOfRowsInSection(0), 3) << "the row waits for the service";
    release.set_value();
    ASSERT_TRUE(pumpMainUntil([&] { return !topics->isUnfollowing(); }));
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);

    // Half of one row animation: the fading opacity must lie between 0.05 and 0.95, and the lower
    // row must be at least a point away from both its start and its end.
    clock.advance(UITableView::kRowAnimationDuration / 2);
    const Ref<CALayer> fading = deleted->layer()->presentationLayer();
    EXPECT_GT(fading->opacity(), 0.05) << "still fading";
    EXPECT_LT(fading->opacity(), 0.95) << "fading";
    const CGFloat halfWay = under->layer()->presentationLayer()->frame().origin.y;
    EXPECT_LT(halfWay, from - 1) << "on its way up";
    EXPECT_GT(halfWay, to + 1) << "not yet in place";

    // A further full duration, 1.5 durations in all, takes the animation past its end.
    clock.advance(UITableView::kRowAnimationDuration);
    EXPECT_EQ(under->layer()->presentationLayer()->frame().origin.y, to);
    // The same cell object now answers row 1, so the row moved rather than being rebuilt by a
    // reload.
    EXPECT_EQ(table->cellForRowAtIndexPath(row(1)), under);
    EXPECT_EQ(names(), (std::vector<std::string>{"#西湖#", "#旅行#"}));
}

}  // namespace TopicsTest_cpp
}  // namespace
