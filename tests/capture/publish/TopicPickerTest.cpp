// The topic picker against the stand-in service: its sections before and after a pick, the search,
// paging that stops at a short page, and the record kept for next time.
#include "PublishStage.h"

#include "capture/TopicViewController.h"
#include "capture/VideoShareController.h"
#include "fixtures/ListNoticeOnScreen.h"
#include "fixtures/RefusingPort.h"
#include "platform/uikit/UIWindowSnapshot.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITableViewCell.h"
#include "service/PickerRoutes.h"
#include "service/ServiceReplies.h"

namespace {
namespace TopicPickerTest_cpp {

using publishtest::PublishStage;

class TopicPickerTest : public PublishStage {
protected:
    void SetUp() override
    {
        PublishStage::SetUp();
        logIn();
        standin::installTopicPages(service.server(), 26);
        share = VideoShareController::create();
        showInNavigation(share);
    }
    // The publish screen's topic button opens the picker; waits for its first page.
    Ref<TopicViewController> openPicker()
    {
        const size_t before = received(standin::kAllTopicPath);
        share->topicButton->sendActionsForControlEvents(UIControlEventTouchUpInside);
        settle();
        auto picker = std::dynamic_pointer_cast<TopicViewController>(top());
        EXPECT_TRUE(picker);
        EXPECT_TRUE(waitUntil([&] { return picker && picker->tableView()->numberOfSections() > 0; }));
        EXPECT_EQ(received(standin::kAllTopicPath), before + 1);
        return picker;
    }
    static std::vector<std::string> rows(const Ref<UITableView>& table, NSInteger section)
    {
        std::vector<std::string> texts;
        for (NSInteger r = 0; r < table->numberOfRowsInSection(section); ++r) {
            texts.push_back(table->dataSource()->tableView_cellForRowAtIndexPath(table, row(r, section))
                                ->textLabel()->text());
        }
        return texts;
    }
    static std::vector<std::string> headers(const Ref<UITableView>& table)
    {
        std::vector<std::string> texts;
        for (NSInteger s = 0; s < table->numberOfSections(); ++s) {
            texts.push_back(table->dataSource()->tableView_titleForHeaderInSection(table, s));
        }
        return texts;
    }

    Ref<VideoShareController> share;
};

TEST_F(TopicPickerTest, FirstTimeOneSectionThenThePickedTopicLeadsAndIsKeptWithoutNulls)
{
    auto picker = openPicker();
    EXPECT_EQ(picker->title(), "话题");
    EXPECT_TRUE(CGRectEqualToRect(picker->tableView()->frame(), CGRectMake(0, 44, 320, 372)));
    EXPECT_EQ(headers(picker->tableView()), std::vector<std::string>{"全部话题"});
    const std::vector<std::string> first = rows(picker->tableView(), 0);
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(first[0], "#西湖#");
    EXPECT_EQ(first[3], "#旅行#");
    const auto request = service.server().requests(standin::kAllTopicPath).back();
    EXPECT_EQ(request.param("page"), "1");
    EXPECT_EQ(request.param("per"), "20");

    // Picking "#旅行#" appends it to the title once back on the publish screen.
    ASSERT_TRUE(picker->tableView()->simulateTapOnRowAtIndexPath(row(3)));
    settle();
    EXPECT_EQ(top(), share);
    EXPECT_EQ(share->message->text(), "#旅行#");
    EXPECT_TRUE(share->placeHolder->isHidden());
    // The reply's record holds a null description: it is kept without it.
    const Value stored = NSUserDefaults::standardUserDefaults()->objectForKey(kLastSelectedTopicKey);
    EXPECT_EQ(stored, Value::dictionary({{"stpid", Value("t4103")}, {"topic", Value("#旅行#")}, {"isnew", Value(0)}}));

    // The next picker shows it first.
    picker = openPicker();
    EXPECT_EQ(headers(picker->tableView()), (std::vector<std::string>{"最近使用", "全部话题"}));
    EXPECT_EQ(rows(picker->tableView(), 0), std::vector<std::string>{"#旅行#"});
    EXPECT_EQ(rows(picker->tableView(), 1).size(), 20u);
    // Picking the recent one appends it again, right after what the title already holds.
    ASSERT_TRUE(picker->tableView()->simulateTapOnRowAtIndexPath(row(0, 0)));
    settle();
    EXPECT_EQ(share->message->text(), "#旅行##旅行#");
}

// A topic picked after a typed title follows it directly, nothing added between: "evening#西湖#";
// a space the person typed stays as typed.
TEST_F(TopicPickerTest, APickedTopicFollowsTheTypedTitleDirectly)
{
    const struct {
        const char* typed;
        const char* then;
    } cases[] = {
        {"evening", "evening#西湖#"},
        {"西湖边的傍晚", "西湖边的傍晚#西湖#"},
        {"evening ", "evening #西湖#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        share->message->setText("");
        const CGRect field = share->message->bounds();
        window->simulateTap(
            share->message->convertPoint_toView(CGPointMake(CGRectGetMidX(field), CGRectGetMidY(field)), nullptr));
        ASSERT_TRUE(share->message->isFirstResponder());
        UIKeyboard::typeText(c.typed);
        ASSERT_EQ(share->message->text(), c.typed);
        auto picker = openPicker();
        ASSERT_TRUE(picker);
        const NSInteger all = picker->tableView()->numberOfSections() - 1;
        ASSERT_EQ(rows(picker->tableView(), all).at(0), "#西湖#");
        ASSERT_TRUE(picker->tableView()->simulateTapOnRowAtIndexPath(row(0, all)));
        settle();
        ASSERT_EQ(top(), share);
        EXPECT_EQ(share->message->text(), c.then);
        UIWindowSnapshotToSnapshotDir(window, "publish-title-with-topic");
    }
}

TEST_F(TopicPickerTest, SearchOffersTheTypedWordFirstAndEveryLoadedTopicHoldingItOnce)
{
    struct Case {
        std::string typed;
        std::vector<std::string> offered;
    };
    const std::vector<Case> cases = {
        {"西", {"#西#", "#西湖#"}},
        {"西湖", {"#西湖#"}},  // the typed topic exists: offered once
        {"海", {"#海#", "#海边#"}},  // "#上海外滩#" is on the second page, not loaded yet
        {"猫", {"#猫#"}},
    };
    auto picker = openPicker();
    const auto display = picker->searchDisplayController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(display->searchBar()->becomeFirstResponder());
        UIKeyboard::typeText(c.typed);
        EXPECT_EQ(rows(display->searchResultsTableView(), 0), c.offered);
        EXPECT_TRUE(display->searchBar()->simulateCancelButtonTap());
    }

    // A typed word, picked, is the topic handed back and the one kept for next time.
    ASSERT_TRUE(display->searchBar()->becomeFirstResponder());
    UIKeyboard::typeText("猫");
    ASSERT_TRUE(display->searchResultsTableView()->simulateTapOnRowAtIndexPath(row(0)));
    settle();
    EXPECT_EQ(share->message->text(), "#猫#");
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->objectForKey(kLastSelectedTopicKey)["topic"], Value("#猫#"));
}

TEST_F(TopicPickerTest, ScrollingNearTheEndAsksForTheNextPageUntilAShortOneArrives)
{
    auto picker = openPicker();
    const auto table = picker->tableView();
    EXPECT_TRUE(picker->complete());  // a full page of 20
    auto scrollToEnd = [&] {
        table->simulateDrag(CGPointMake(0, std::max<CGFloat>(0, table->contentSize().height - table->bounds().size.height)));
    };
    // Far from the end nothing is asked.
    table->simulateDrag(CGPointMake(0, 10));
    EXPECT_EQ(received(standin::kAllTopicPath), 1u);

    scrollToEnd();
    EXPECT_FALSE(picker->complete());
    EXPECT_EQ(picker->topicRequest()->tag(), 2);
    ASSERT_TRUE(waitUntil([&] { return table->numberOfRowsInSection(0) == 26; }));
    EXPECT_EQ(service.server().requests(standin::kAllTopicPath).back().param("page"), "2");
    EXPECT_EQ(rows(table, 0).back(), "#家乡#");
    EXPECT_FALSE(picker->complete());  // 6 is fewer than 20: no more pages

    scrollToEnd();
    scrollToEnd();
    EXPECT_EQ(received(standin::kAllTopicPath), 2u);
}

TEST_F(TopicPickerTest, ARefusedPageChangesNothingAndAsksForNoMore)
{
    auto picker = openPicker();
    const auto table = picker->tableView();
    const std::vector<std::string> before = rows(table, 0);
    ASSERT_EQ(before.size(), 20u);
    // The refusal carries a full page of topics: none of them may be listed.
    std::string result;
    for (int i = 0; i < 20; ++i) {
        result += std::string(result.empty() ? "" : ",") + R"({"stpid":"x)" + std::to_string(i) + R"(","topic":"#拒#"})";
    }
    const std::string body = R"({"status":403,"msg":"请先登录","result":[)" + result + "]}";
    service.server().route(standin::kAllTopicPath, [body](const standin::Request&) {
        standin::Response response;
        response.body = body;
        return response;
    });
    table->simulateDrag(CGPointMake(0, std::max<CGFloat>(0, table->contentSize().height - table->bounds().size.height)));
    const Ref<HTTPRequest> request = picker->topicRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->tag(), 2);
    ASSERT_TRUE(waitUntil([&] { return request->complete(); }));
    drainMain();
    EXPECT_EQ(rows(table, 0), before);
    EXPECT_FALSE(picker->complete());
    EXPECT_TRUE(errors->shown.empty());
}

// With the service gone the list cannot come: the picker tells the person with the network box instead
// of standing blank.
TEST_F(TopicPickerTest, AListThatCannotComeShowsTheNetworkBox)
{
    ::setenv("OMBRI_SERVICE_HOST", RefusingPort::shared().hostPort().c_str(), 1);
    share->topicButton->sendActionsForControlEvents(UIControlEventTouchUpInside);
    settle();
    auto picker = std::dynamic_pointer_cast<TopicViewController>(top());
    ASSERT_TRUE(picker);
    const Ref<HTTPRequest> request = picker->topicRequest();
    ASSERT_TRUE(request);
    ASSERT_TRUE(waitUntil([&] { return request->complete(); }));
    drainMain();
    EXPECT_EQ(errors->shown, std::vector<std::string>{""});
}

// A first page that does not come leaves the list saying why (the connection, the service's own words,
// a reply without a topic that can be shown, or none yet) under the search bar, not a blank list once
// the box has gone; with the service back a tap on that sentence brings the topics, and the sentence
// goes.
TEST_F(TopicPickerTest, AListThatDidNotComeSaysWhyAndATapOnItBringsIt)
{
    const std::string host = std::getenv("OMBRI_SERVICE_HOST");
    const auto topics = service.server().handlerOf(standin::kAllTopicPath);
    const struct {
        const char* name;
        std::function<void()> breakService;
        std::function<void()> mend;
        const char* says;
        std::vector<std::string> boxes;
    } cases[] = {
        {"the service gone",
         [] { ::setenv("OMBRI_SERVICE_HOST", RefusingPort::shared().hostPort().c_str(), 1); },
         [&] { ::setenv("OMBRI_SERVICE_HOST", host.c_str(), 1); }, "连接不上服务器，请检查网络后再试。", {""}},
        {"the service refusing",
         [&] {
             service.server().route(standin::kAllTopicPath, [](const standin::Request&) {
                 return standin::jsonReply(R"({"status":403,"msg":"登录已过期，请重新登录"})");
             });
         },
         [&] { service.server().route(standin::kAllTopicPath, topics); }, "登录已过期，请重新登录", {}},
        // A reply that came but lists nothing that can be shown.
        {"no usable topic",
         [&] {
             service.server().route(standin::kAllTopicPath, [](const standin::Request&) {
                 return standin::jsonReply(R"({"status":200,"total":4,"result":[1,"西湖",null,{"stpid":"t9"}]})");
             });
         },
         [&] { service.server().route(standin::kAllTopicPath, topics); }, "服务器的回复无法识别，请稍后再试。", {}},
        {"no list",
         [&] {
             service.server().route(standin::kAllTopicPath, [](const standin::Request&) {
                 return standin::jsonReply(R"({"status":200,"total":0,"result":{"topic":"西湖"}})");
             });
         },
         [&] { service.server().route(standin::kAllTopicPath, topics); }, "服务器的回复无法识别，请稍后再试。", {}},
        {"no topic yet",
         [&] {
             service.server().route(standin::kAllTopicPath, [](const standin::Request&) {
                 return standin::jsonReply(R"({"status":200,"total":0,"result":[]})");
             });
         },
         [&] { service.server().route(standin::kAllTopicPath, topics); }, "还没有话题。", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors->shown.clear();
        c.breakService();
        share->topicButton->sendActionsForControlEvents(UIControlEventTouchUpInside);
        settle();
        auto picker = std::dynamic_pointer_cast<TopicViewController>(top());
        ASSERT_TRUE(picker);
        const Ref<HTTPRequest> request = picker->topicRequest();
        ASSERT_TRUE(request);
        ASSERT_TRUE(waitUntil([&] { return request->complete(); }));
        drainMain();
        EXPECT_EQ(errors->shown, c.boxes);
        const Ref<UITableView> table = picker->tableView();
        const Ref<UILabel> sentence = listnotice::expectNotice(table, c.says, listnotice::shownPartOf(table));
        ASSERT_TRUE(sentence);
        UIWindowSnapshotToSnapshotDir(window, std::string("topic-picker-without-its-list-") + c.name);

        c.mend();
        const size_t asked = received(standin::kAllTopicPath);
        EXPECT_EQ(window->simulateTap(listnotice::middleOf(sentence)), sentence->superview());
        // Until the reply, which comes on a later turn of the main thread, the notice says it is asking.
        EXPECT_EQ(listnotice::hintIn(table), ListNotice::kReloadingHint);
        ASSERT_TRUE(waitUntil([&] { return table->numberOfSections() > 0 && table->numberOfRowsInSection(0) == 20; }));
        EXPECT_EQ(received(standin::kAllTopicPath), asked + 1);
        EXPECT_EQ(rows(table, 0).at(0), "#西湖#");
        EXPECT_FALSE(listnotice::sentenceIn(table));
        EXPECT_EQ(errors->shown, c.boxes);
        navigation->popViewControllerAnimated(false);
        settle();
    }
}

}  // namespace TopicPickerTest_cpp
}  // namespace
