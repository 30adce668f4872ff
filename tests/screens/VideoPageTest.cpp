// The video page as a person uses it against the stand-in service: opened by a video or a comment,
// its rows and heights, the comment pages, replying to a comment, sending a comment, the keyboard, the
// header's player, and the replies that are refused, broken or odd.
#include <cmath>

#include "FeedTestSupport.h"
#include "HugeTotals.h"
#include "platform/cfnetwork/CFHTTPReadStream.h"
#include "capture/PPlayer.h"
#include "platform/foundation/Clock.h"
#include "platform/media/MPMoviePlayerController.h"
#include "platform/uikit/UIWindowSnapshot.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScrollView.h"
#include "service/Fault.h"
#include "service/VideoPageRoutes.h"
#include "shell/CommentCell.h"
#include "shell/FeedCellFull.h"
#include "shell/FeedVC.h"
#include "shell/FeedbackPopupView.h"
#include "shell/VideoMainPage.h"
#include "social/TagEmotion.h"
#include "widgets/StatusBarOverlay.h"

namespace {
namespace VideoPageTest_cpp {

using namespace feedtest;

class VideoPageTest : public FeedTest {
protected:
    void SetUp() override
    {
        FeedTest::SetUp();
        StatusBarOverlay::sharedOverlay()->resetForTesting();  // whatever an earlier test of the process left
        UIKeyboard::reset();
        logIn();
        root = UIViewController::create();
        navigation = show(root);
    }
    void TearDown() override
    {
        page = nullptr;
        navigation = nullptr;
        UIKeyboard::reset();
        // The status-bar overlay is the process's, and between tests the main loop loses the steps its
        // cycle had pending: a message this test left (a reply that came late) would stay active for
        // good. The next test finds it idle.
        const Ref<StatusBarOverlay> overlay = StatusBarOverlay::sharedOverlay();
        overlay->resetForTesting();
        EXPECT_TRUE(overlay->messageQueue().empty() && !overlay->isActive() && overlay->isReallyHidden());
        // Kept-alive connections to this test's service would meet a later service on the same port.
        CFHTTPReadStream::closeIdleConnections();
        FeedTest::TearDown();
    }

    // Pushes the page of the type for the id and waits until its record request was answered.
    Ref<VideoMainPage> open(int type, const std::string& id)
    {
        page = VideoMainPage::myinitWithType_data(type, Value(id));
        navigation->pushViewController_animated(page, false);
        page->view();
        EXPECT_TRUE(waitFor([&] { return !page->getVideoFullInfo(); }));
        page->view()->layoutIfNeeded();
        page->table()->layoutIfNeeded();
        return page;
    }
    NSInteger rows() const { return page->table()->numberOfRowsInSection(0); }
    Ref<CommentCell> cell(NSInteger row) const
    {
        return std::dynamic_pointer_cast<CommentCell>(page->tableView_cellForRowAtIndexPath(page->table(), feedtestRow(row)));
    }
    static Ref<NSIndexPath> feedtestRow(NSInteger row) { return NSIndexPath::indexPathForRow_inSection(row, 0); }
    // Drags the list so that its end is `fromEnd` points below the visible part.
    void dragToEnd(CGFloat fromEnd = 0)
    {
        const Ref<UITableView> table = page->table();
        const CGFloat y = std::max<CGFloat>(0, table->contentSize().height - table->bounds().size.height - fromEnd);
        table->simulateDrag(CGPointMake(0, y), false);
    }
    std::string newestOverlayMessage(int* kind = nullptr) const
    {
        const auto queue = StatusBarOverlay::sharedOverlay()->messageQueue();
        if (queue.empty()) {
            return "";
        }
        if (kind != nullptr) {
            *kind = queue.front()[kStatusBarOverlayMessageTypeKey].intValue();
        }
        return queue.front()[kStatusBarOverlayMessageKey].stringValue();
    }

    Ref<UIViewController> root;
    Ref<UINavigationController> navigation;
    Ref<VideoMainPage> page;
};

TEST_F(VideoPageTest, AsksForTheRecordByVideoOrByComment)
{
    struct Case {
        int type;
        const char* id;
        const char* scid;    // the query's "scid"
        const char* scmtid;  // the query's "scmtid"
        const char* title;
    };
    const Case cases[] = {
        {0, "c3002-4", "", "c3002-4", "钱塘江边的夜景"},
        {1, "c3019-2", "", "c3019-2", "第一次做红烧肉"},
        {2, "sc3001", "sc3001", "", "西湖边的傍晚"},
        {3, "c3001-2", "", "c3001-2", "西湖边的傍晚"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        open(c.type, c.id);
        const auto asked = requests("/m/v2_channel.json");
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back().param("scid").value_or("?"), c.scid);
        EXPECT_EQ(asked.back().param("scmtid").value_or("?"), c.scmtid);
        EXPECT_EQ(asked.back().param("fillType").value_or(""), "255");
        EXPECT_EQ(asked.back().param("token").value_or(""), standin::kApiAccountToken);
        EXPECT_EQ(page->title(), c.title);
        EXPECT_EQ(page->initType(), c.type);
        navigation->popToRootViewControllerAnimated(false);
    }
}

TEST_F(VideoPageTest, CaptionRowThenTheCommentsWithTheirHeights)
{
    open(VideoPageTypeVideo, "sc3001");
    // The caption and the three comments of the first page.
    ASSERT_EQ(rows(), 4);
    const Ref<CommentCell> caption = cell(0);
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->content->text(), "小明:西湖边的傍晚 - 在杭州西湖，提到了 老周");
    EXPECT_EQ(caption->commentInfo()["fromUser"]["suid"].stringValue(), "1001");
    const Ref<CommentCell> first = cell(1);
    EXPECT_EQ(first->content->text(), "阿芳:拍得真好，西湖的晚霞！");
    EXPECT_FALSE(first->time->text().empty());
    for (NSInteger row = 0; row < rows(); ++row) {
        const Ref<CommentCell> shown = cell(row);
        // The time starts right under the text, and the row fits both.
        EXPECT_EQ(shown->time->frame().origin.y, CGRectGetMaxY(shown->content->frame())) << row;
        const CGFloat height = page->tableView_heightForRowAtIndexPath(page->table(), feedtestRow(row));
        EXPECT_GE(height, 55) << row;
        EXPECT_LE(CGRectGetMaxY(shown->time->frame()), height) << row;
    }
    // A one-line comment takes the lowest row.
    EXPECT_EQ(page->tableView_heightForRowAtIndexPath(page->table(), feedtestRow(2)), 55);
    // The header: owner, framed player of the video's shape, viewers strip under it.
    EXPECT_EQ(page->playerBkg()->frame().size.height, 191);  // 255 x 480 / 640, 4:3
    EXPECT_EQ(page->scrollSubView->subviews().size(), 5u * 2);  // five avatars, each with its mark
    EXPECT_EQ(page->scrollSubView->contentSize().width, 28 * 5 + 3);
    EXPECT_EQ(page->whoSeedView->superview(), page->headerView());
    EXPECT_EQ(page->table()->tableHeaderView(), page->headerView());
}

TEST_F(VideoPageTest, NextCommentPageFollowsThePageNumbers)
{
    struct Case {
        const char* scid;
        size_t firstPage;
        size_t pageRequests;  // how many times a next page is asked for, however often the list is dragged
        size_t rowsAfter;
    };
    // 19 comments: (19 + 20) / 20 = 1, never a second page; 20 comments: page 2 once, though it is empty.
    const Case cases[] = {{"sc3019", 19, 0, 20}, {"sc3002", 20, 1, 21}, {"sc3040", 0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scid);
        const size_t before = requests("/m/v2_comment.json").size();
        open(VideoPageTypeVideo, c.scid);
        EXPECT_EQ(page->comments().count(), c.firstPage);
        for (int drag = 0; drag < 3; ++drag) {
            dragToEnd();
            ASSERT_TRUE(waitFor([&] { return !page->getMoreCommentRequest(); }));
        }
        const auto asked = requests("/m/v2_comment.json");
        ASSERT_EQ(asked.size() - before, c.pageRequests);
        if (c.pageRequests > 0) {
            EXPECT_EQ(asked.back().param("page").value_or(""), "2");
            EXPECT_EQ(asked.back().param("per").value_or(""), "20");
            EXPECT_EQ(asked.back().param("scid").value_or(""), c.scid);
            EXPECT_EQ(page->currentPage(), 2);
            EXPECT_FALSE(page->isLoadingMore());
        }
        EXPECT_EQ(rows(), NSInteger(c.rowsAfter));
        navigation->popToRootViewControllerAnimated(false);
    }
}

TEST_F(VideoPageTest, AHugeCommentTotalAsksTheNextPageWithoutOverflow)
{
    // The fixture video with a full first page of 20 comments, claiming a huge total.
    const std::string full = standin::videoRecordJson(service.hostPort(), "sc3002");
    const std::string given = R"("total":20)";
    const size_t at = full.find(given, full.find(R"("pagedcmt")"));
    ASSERT_NE(at, std::string::npos);
    for (const char* total : hugetotals::kHugeTotals) {
        SCOPED_TRACE(total);
        const std::string record = std::string(full).replace(at, given.size(), std::string(R"("total":)") + total);
        service.server().route("/m/v2_channel.json", [record](const standin::Request&) {
            return jsonReply(R"({"status":200,"result":)" + record + "}");
        });
        const size_t before = requests("/m/v2_comment.json").size();
        open(VideoPageTypeVideo, "sc3002");
        ASSERT_EQ(page->comments().count(), 20u);
        dragToEnd();
        ASSERT_TRUE(waitFor([&] { return requests("/m/v2_comment.json").size() == before + 1 && !page->getMoreCommentRequest(); }));
        EXPECT_EQ(requests("/m/v2_comment.json").back().param("page").value_or(""), "2");
        navigation->popToRootViewControllerAnimated(false);
    }
}

TEST_F(VideoPageTest, AFailedCommentPageStopsFurtherPages)
{
    // Persistent: the client tries a closed keep-alive connection once more.
    service.server().addFault("/m/v2_comment.json", standin::Fault::closeWithoutAnswer().persistent());
    open(VideoPageTypeVideo, "sc3002");
    dragToEnd();
    ASSERT_TRUE(waitFor([&] { return !netError().empty(); }));
    EXPECT_EQ(netError(true), "评论获取失败");
    EXPECT_TRUE(page->isLoadingMore());
    const size_t asked = requests("/m/v2_comment.json").size();
    dragToEnd();
    drainMain();
    EXPECT_EQ(requests("/m/v2_comment.json").size(), asked);
}

TEST_F(VideoPageTest, TappingACommentRepliesToItsAuthorAndScrollingPutsTheKeyboardAway)
{
    open(VideoPageTypeVideo, "sc3001");
    ASSERT_TRUE(page->table()->simulateTapOnRowAtIndexPath(feedtestRow(0)));
    EXPECT_EQ(page->input->text(), "");
    EXPECT_FALSE(UIKeyboard::isVisible());

    ASSERT_TRUE(page->table()->simulateTapOnRowAtIndexPath(feedtestRow(2)));
    EXPECT_EQ(page->input->text(), "回复@老周:");
    EXPECT_TRUE(UIKeyboard::isVisible());
    // The bar stands on the keyboard and the list ends above it.
    EXPECT_EQ(page->inputBkg->frame().origin.y, kVideoPageBarTop - UIKeyboard::kDefaultHeight);
    EXPECT_EQ(page->table()->frame().size.height, kVideoPageBarTop - UIKeyboard::kDefaultHeight);

    page->table()->simulateDrag(CGPointMake(0, 10), false);
    EXPECT_FALSE(UIKeyboard::isVisible());
    EXPECT_EQ(page->inputBkg->frame().origin.y, kVideoPageBarTop);
    EXPECT_EQ(page->table()->frame().size.height, kVideoPageBarTop);
}

TEST_F(VideoPageTest, TheCommentBeingAnsweredShowsAboveTheKeyboard)
{
    open(VideoPageTypeVideo, "sc3001");
    const Ref<UITableView> table = page->table();
    const NSInteger last = rows() - 1;
    // The last comment at the foot of the full list: where the keyboard will come up.
    const CGRect lastRow = table->rectForRowAtIndexPath(feedtestRow(last));
    table->scrollRectToVisible_animated(lastRow, false);
    const CGFloat shortened = kVideoPageBarTop - UIKeyboard::kDefaultHeight;
    ASSERT_GT(CGRectGetMaxY(lastRow), table->contentOffset().y + shortened);

    ASSERT_TRUE(table->simulateTapOnRowAtIndexPath(feedtestRow(last)));
    ASSERT_TRUE(UIKeyboard::isVisible());
    EXPECT_TRUE(page->input->isFirstResponder());
    EXPECT_EQ(table->frame().size.height, shortened);
    EXPECT_GE(lastRow.origin.y, table->contentOffset().y);
    EXPECT_LE(CGRectGetMaxY(lastRow), table->contentOffset().y + table->bounds().size.height);

    // Answering another comment while the keyboard is up brings that one into view.
    const CGRect firstComment = table->rectForRowAtIndexPath(feedtestRow(1));
    ASSERT_TRUE(table->simulateTapOnRowAtIndexPath(feedtestRow(1)));
    EXPECT_TRUE(UIKeyboard::isVisible());
    EXPECT_GE(firstComment.origin.y, table->contentOffset().y);
    EXPECT_LE(CGRectGetMaxY(firstComment), table->contentOffset().y + table->bounds().size.height);
}

TEST_F(VideoPageTest, ATouchOnThePagesBackgroundPutsTheKeyboardAway)
{
    open(VideoPageTypeVideo, "sc3001");
    const Ref<UITableView> table = page->table();
    const NSInteger last = rows() - 1;
    ASSERT_TRUE(table->simulateTapOnRowAtIndexPath(feedtestRow(last)));
    ASSERT_TRUE(UIKeyboard::isVisible());
    // A touch on a row is no background: it answers that comment and the keyboard stays.
    const CGRect lastRow = table->rectForRowAtIndexPath(feedtestRow(last));
    table->scrollRectToVisible_animated(lastRow, false);
    window->simulateTap(table->convertPoint_toView(CGPointMake(160, CGRectGetMidY(lastRow)), nullptr));
    EXPECT_TRUE(UIKeyboard::isVisible());

    // The bar's margin left of the field, where the bar now stands on the keyboard.
    window->simulateTap(page->inputBkg->convertPoint_toView(CGPointMake(3, 3), nullptr));
    EXPECT_FALSE(page->input->isFirstResponder());
    EXPECT_FALSE(UIKeyboard::isVisible());
    // Putting the keyboard away is all: the reply text stays for later.
    EXPECT_FALSE(page->input->text().empty());
    EXPECT_EQ(page->inputBkg->frame().origin.y, kVideoPageBarTop);
}

TEST_F(VideoPageTest, AReplyPageOpensTheFieldForTheCommentsAuthor)
{
    struct Case {
        const char* name;
        bool dropCmt;
        const char* field;
    };
    const Case cases[] = {{"with the comment", false, "回复@老周:"}, {"without it", true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dropCmt) {
            const std::string host = service.hostPort();
            service.server().route("/m/v2_channel.json", [host](const standin::Request&) {
                return jsonReply(R"({"status":200,"msg":"","result":)" + standin::videoRecordJson(host, "sc3001") + "}");
            });
        }
        open(VideoPageTypeReply, "c3001-2");
        EXPECT_EQ(page->input->text(), c.field);
        EXPECT_TRUE(UIKeyboard::isVisible());
        EXPECT_TRUE(page->input->isFirstResponder());
        page->input->resignFirstResponder();
        navigation->popToRootViewControllerAnimated(false);
    }
}

TEST_F(VideoPageTest, SendingACommentAddsItAtTheEnd)
{
    open(VideoPageTypeVideo, "sc3001");
    // An empty field is refused on the spot.
    page->send->sendActionsForControlEvents(UIControlEventTouchUpInside);
    ASSERT_TRUE(UIAlertView::currentAlert());
    EXPECT_EQ(UIAlertView::currentAlert()->title(), "提示");
    EXPECT_EQ(UIAlertView::currentAlert()->message(), "评论内容不可为空");
    UIAlertView::currentAlert()->simulateClickButtonAtIndex(0);

    ASSERT_TRUE(page->input->becomeFirstResponder());
    ASSERT_TRUE(UIKeyboard::pasteText("明天还去吗？"));
    ASSERT_TRUE(UIKeyboard::pressReturn());
    EXPECT_EQ(page->input->text(), "");
    EXPECT_FALSE(UIKeyboard::isVisible());
    ASSERT_TRUE(waitFor([&] { return !page->sendCommentRequest(); }));

    const auto posted = requests("/m/comment.json");
    ASSERT_EQ(posted.size(), 1u);
    const standin::Params form = posted[0].formParams();
    EXPECT_EQ(standin::findParam(form, "scid").value_or(""), "sc3001");
    EXPECT_EQ(standin::findParam(form, "content").value_or(""), "明天还去吗？");
    EXPECT_EQ(standin::findParam(form, "token").value_or(""), standin::kApiAccountToken);
    ASSERT_EQ(page->comments().count(), 4u);
    EXPECT_EQ(page->comments()[3]["content"].stringValue(), "明天还去吗？");
    EXPECT_EQ(rows(), 5);
    EXPECT_EQ(cell(4)->content->text(), "小明:明天还去吗？");
    int kind = -1;
    EXPECT_EQ(newestOverlayMessage(&kind), "评论发表成功！");
    EXPECT_EQ(kind, StatusMessageKindFinish);
    // The service's count is what the page pages by; a posted comment does not change it.
    EXPECT_EQ(page->totalComentCount(), 3);
}

// The service lists a posted comment after the others: the next page brings it again, and the page,
// which added it at the end when it was posted, shows it once.
TEST_F(VideoPageTest, APostedCommentThatTheNextPageBringsAgainShowsOnce)
{
    open(VideoPageTypeVideo, "sc3002");
    ASSERT_EQ(page->comments().count(), 20u);
    ASSERT_TRUE(page->input->becomeFirstResponder());
    ASSERT_TRUE(UIKeyboard::pasteText("明天还去吗？"));
    ASSERT_TRUE(UIKeyboard::pressReturn());
    ASSERT_TRUE(waitFor([&] { return !page->sendCommentRequest(); }));
    ASSERT_EQ(page->comments().count(), 21u);
    dragToEnd();
    ASSERT_TRUE(waitFor([&] { return page->currentPage() == 2 && !page->getMoreCommentRequest(); }));
    size_t shown = 0;
    for (const Value& comment : page->comments().arrayItems()) {
        shown += comment["content"].stringValue() == "明天还去吗？";
    }
    EXPECT_EQ(shown, 1u);
    EXPECT_EQ(page->comments().count(), 21u);
}

TEST_F(VideoPageTest, CommentRepliesThatAreRefusedOrOdd)
{
    struct Case {
        const char* reply;
        const char* message;
        int kind;
        size_t comments;
    };
    const Case cases[] = {
        {R"({"status":400,"msg":"评论太频繁了"})", "评论太频繁了", StatusMessageKindError, 3},
        // Accepted, but without the new comment: nothing is added, nothing breaks.
        {R"({"status":200,"result":[]})", "评论发表成功！", StatusMessageKindFinish, 3},
        {R"({"status":200})", "评论发表成功！", StatusMessageKindFinish, 3},
        {R"({"status":200,"result":["c1"]})", "评论发表成功！", StatusMessageKindFinish, 3},
    };
    open(VideoPageTypeVideo, "sc3001");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const std::string body = c.reply;
        service.server().route("/m/comment.json", [body](const standin::Request&) { return jsonReply(body); });
        page->input->setText("好看");
        page->sendComment();
        ASSERT_TRUE(waitFor([&] { return !page->sendCommentRequest(); }));
        int kind = -1;
        EXPECT_EQ(newestOverlayMessage(&kind), c.message);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(page->comments().count(), c.comments);
        // A refused comment comes back into the field; a posted one leaves it empty.
        EXPECT_EQ(page->input->text(), c.kind == StatusMessageKindError ? "好看" : "");
        page->input->setText("");
    }
}

TEST_F(VideoPageTest, ARefusedRecordLeavesThePageThroughItsAlert)
{
    service.server().route("/m/v2_channel.json",
                           [](const standin::Request&) { return jsonReply(R"({"status":404,"msg":"频道不存在"})"); });
    open(VideoPageTypeVideo, "sc9999");
    const Ref<UIAlertView> alert = UIAlertView::currentAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "获取失败");
    EXPECT_EQ(alert->message(), "频道不存在");
    EXPECT_EQ(rows(), 1);
    alert->simulateClickButtonAtIndex(0);
    EXPECT_TRUE(waitFor([&] { return navigation->topViewController() == root; }));
}

TEST_F(VideoPageTest, ARecordThatNeverCameShowsTheNetworkError)
{
    service.server().addFault("/m/v2_channel.json", standin::Fault::closeWithoutAnswer().persistent());
    open(VideoPageTypeComment, "c3001-1");
    ASSERT_TRUE(waitFor([&] { return !netError().empty(); }));
    EXPECT_EQ(netError(true), "评论获取失败");
    EXPECT_EQ(rows(), 1);
    EXPECT_FALSE(page->headerView());
}

TEST_F(VideoPageTest, RecordsWithoutAUsableSizeOrCaption)
{
    struct Case {
        const char* ext;  // "ext" members besides the owner
        CGFloat height;   // the framed video's height
        const char* caption;
    };
    const Case cases[] = {
        {R"("t":"无尺寸")", 191, "小明:无尺寸"},                            // no width or height: 4:3
        {R"("t":"零宽","w":0,"h":360)", 191, "小明:零宽"},                 // a width of 0
        {R"("t":"负数","w":-640,"h":480)", 191, "小明:负数"},
        {R"("t":"很高","w":1,"h":2000000000)", 100000, "小明:很高"},       // bounded
        {R"("w":"abc","h":"")", 191, "小明:"},                               // no caption at all
    };
    const std::string host = service.hostPort();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string record = std::string(R"({"scid":"sc5001","ext":{)") + c.ext +
                                   R"(,"owner":{"suid":"1001","nick":"小明"}},"pagedcmt":{"result":[],"total":0}})";
        service.server().route("/m/v2_channel.json", [record](const standin::Request&) {
            return jsonReply(R"({"status":200,"result":)" + record + "}");
        });
        open(VideoPageTypeVideo, "sc5001");
        ASSERT_TRUE(page->headerView());
        EXPECT_EQ(page->playerBkg()->frame().size.height, c.height);
        EXPECT_TRUE(std::isfinite(page->headerView()->frame().size.height));
        EXPECT_EQ(cell(0)->content->text(), c.caption);
        EXPECT_EQ(page->tableView_heightForRowAtIndexPath(page->table(), feedtestRow(0)), 55);
        navigation->popToRootViewControllerAnimated(false);
    }
}

TEST_F(VideoPageTest, AvatarsOpenPeoplesPages)
{
    open(VideoPageTypeVideo, "sc3001");
    struct Case {
        std::function<void()> tap;
        const char* suid;
    };
    const Case cases[] = {
        {[&] { page->ownerButton()->sendActionsForControlEvents(UIControlEventTouchUpInside); }, "1001"},
        {[&] { cell(0)->head->sendActionsForControlEvents(UIControlEventTouchUpInside); }, "1001"},
        {[&] { cell(1)->head->sendActionsForControlEvents(UIControlEventTouchUpInside); }, "1002"},
        {[&] {
             auto avatar = std::dynamic_pointer_cast<UIButton>(page->scrollSubView->subviews()[2]);
             ASSERT_TRUE(avatar);
             avatar->sendActionsForControlEvents(UIControlEventTouchUpInside);
         },
         "1002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suid);
        c.tap();
        ASSERT_TRUE(waitFor([&] { return navigation->topViewController() != page; }));
        const auto feed = std::dynamic_pointer_cast<FeedVC>(navigation->topViewController());
        ASSERT_TRUE(feed);
        EXPECT_EQ(feed->type(), FeedTypeUser);
        EXPECT_EQ(feed->suid().stringValue(), c.suid);
        navigation->popViewControllerAnimated(false);
        ASSERT_EQ(navigation->topViewController(), page);
    }
}

TEST_F(VideoPageTest, TheEmotionButtonOpensTheMarkPopupForTheVideo)
{
    open(VideoPageTypeVideo, "sc3002");
    page->emotionButton->sendActionsForControlEvents(UIControlEventTouchUpInside);
    Ref<TagEmotion> popup;
    for (const Ref<UIView>& view : window->subviews()) {
        popup = popup ? popup : std::dynamic_pointer_cast<TagEmotion>(view);
    }
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->channel()["scid"].stringValue(), "sc3002");
    ASSERT_GE(popup->emotionButtons().size(), 4u);
    popup->emotionButtons()[3]->sendActionsForControlEvents(UIControlEventTouchUpInside);
    ASSERT_TRUE(service.server().waitForRequests("/m/mark.json", 1, std::chrono::seconds(5)));
    const standin::Params form = requests("/m/mark.json")[0].formParams();
    EXPECT_EQ(standin::findParam(form, "scid").value_or(""), "sc3002");
    EXPECT_EQ(standin::findParam(form, "icon").value_or(""), "4");
}

// The person's new mark shows on the page at once: the person heads the viewers' row with the mark
// (once, not beside an older entry of theirs) and the player shows it, as the feeds do.
TEST_F(VideoPageTest, TheMarksRowShowsThePersonsNewMark)
{
    open(VideoPageTypeVideo, "sc3002");
    const auto viewerButtons = [&] {
        std::vector<Ref<UIButton>> buttons;
        for (const Ref<UIView>& view : page->scrollSubView->subviews()) {
            if (auto button = std::dynamic_pointer_cast<UIButton>(view)) {
                buttons.push_back(button);
            }
        }
        return buttons;
    };
    // The emotion picture drawn at a viewer's lower right corner.
    const auto markOf = [&](const Ref<UIButton>& viewer) -> Ref<UIImage> {
        const CGRect frame = viewer->frame();
        for (const Ref<UIView>& view : page->scrollSubView->subviews()) {
            auto mark = std::dynamic_pointer_cast<UIImageView>(view);
            if (mark && !mark->isHidden() && mark->frame().origin.x == CGRectGetMaxX(frame) - 14 &&
                mark->frame().origin.y == CGRectGetMaxY(frame) - 14) {
                return mark->image();
            }
        }
        return nullptr;
    };
    const size_t viewers = viewerButtons().size();
    ASSERT_GT(viewers, 0u);
    ASSERT_NE(page->recentVisited()[0]["mark"].intValue(), 3);
    ASSERT_NE(markOf(viewerButtons()[0]), UIImage::imageNamed("emotion3.png"));

    page->emotionButton->sendActionsForControlEvents(UIControlEventTouchUpInside);
    Ref<TagEmotion> popup;
    for (const Ref<UIView>& view : window->subviews()) {
        popup = popup ? popup : std::dynamic_pointer_cast<TagEmotion>(view);
    }
    ASSERT_TRUE(popup);
    popup->emotionButtons()[2]->sendActionsForControlEvents(UIControlEventTouchUpInside);
    ASSERT_TRUE(waitFor([&] { return page->recentVisited()[0]["mark"].intValue() == 3; }));
    EXPECT_EQ(page->recentVisited()[0]["user"]["suid"].stringValue(), "1001");
    size_t own = 0;
    for (const Value& visit : page->recentVisited().arrayItems()) {
        own += visit["user"]["suid"].stringValue() == "1001" ? 1 : 0;
    }
    EXPECT_EQ(own, 1u);
    ASSERT_EQ(viewerButtons().size(), viewers);
    EXPECT_EQ(markOf(viewerButtons()[0]), UIImage::imageNamed("emotion3.png"));
    UIWindowSnapshotToSnapshotDir(window, "video-page-new-mark");
    EXPECT_EQ(page->player()->selfmark(), 3);
}

// A mark made on a video's page, opened from a card of 首页 through the card's panel: back on 首页 (whose
// rows are filled again with the mark) every card's duration badge is where it was, on the card's
// top-left corner, also on a card whose cover is of another shape than its record (fitted with black
// above and below it), never placed from a picture.
TEST_F(VideoPageTest, AMarkOnThePageLeavesTheHomeFeedsBadgesOnTheirCards)
{
    installFeedbackPanel();
    auto home = FeedVC::myinitWithType_andSuid(FeedTypeHome, Value());
    navigation = show(home);
    ASSERT_TRUE(firstPage(home));
    if (home->firstTipView()) {
        window->simulateTap(CGPointMake(300, 420));
        ASSERT_TRUE(waitFor([&] { return !home->firstTipView(); }));
    }
    const auto tapOn = [&](const Ref<UIView>& view) {
        const CGRect frame = view->convertRect_toView(view->bounds(), nullptr);
        window->simulateTap(CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame)));
    };
    // The players of the cards on show, each with its record's scid.
    const auto cards = [&] {
        std::vector<std::pair<std::string, Ref<PPlayer>>> shown;
        home->table()->layoutIfNeeded();
        for (const Ref<UITableViewCell>& cell : home->table()->visibleCells()) {
            const auto card = std::dynamic_pointer_cast<FeedCellFull>(cell);
            const auto player = card ? std::dynamic_pointer_cast<PPlayer>(card->playerViewAsView()) : nullptr;
            if (player && !player->isHidden() && !player->videoLastTime()->isHidden()) {
                shown.emplace_back(player->channel()["scid"].stringValue(), player);
            }
        }
        return shown;
    };
    const auto picturesCame = [&] {
        const auto shown = cards();
        return !shown.empty() && std::all_of(shown.begin(), shown.end(), [](const auto& card) {
                   return card.second->coverImgv()->image() != nullptr;
               });
    };
    const auto badgesOnTheirCards = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const auto shown = cards();
        EXPECT_FALSE(shown.empty());
        for (const auto& [scid, player] : shown) {
            const CGPoint badge = player->videoLastTime()->frame().origin;
            EXPECT_NEAR(badge.x, 0, 0.5) << scid;
            EXPECT_NEAR(badge.y, 0, 0.5) << scid << ": the badge is " << 2 * badge.y << " px below its card's corner";
        }
        return shown;
    };
    // A card's feedback button fully on the screen.
    const auto feedbackShown = [&](const Ref<PPlayer>& player) {
        const Ref<UIButton> button = player->showFeedbackButton();
        const CGRect frame = button->convertRect_toView(button->bounds(), nullptr);
        return CGRectGetMinY(frame) > 64 && CGRectGetMaxY(frame) < 480;
    };
    // The list dragged down until the second video's card shows (a 16:9 cover on a 4:3 record, fitted
    // with black above and below it).
    const Ref<UITableView> table = home->table();
    const auto secondVideo = [&]() -> Ref<PPlayer> {
        for (const auto& [scid, player] : cards()) {
            if (scid == "sc3002" && feedbackShown(player)) {
                return player;
            }
        }
        return nullptr;
    };
    for (int step = 0; step < 30 && !secondVideo(); ++step) {
        table->simulateBeginDragging();
        table->simulateDragToContentOffset(CGPointMake(0, table->contentOffset().y + 40));
        table->simulateEndDragging(false);
    }
    ASSERT_TRUE(secondVideo());
    ASSERT_TRUE(waitFor(picturesCame));
    const auto before = badgesOnTheirCards("before the mark");

    // Its panel, its 评论, the page's emotion button and a mark.
    const Ref<UIButton> feedback = secondVideo()->showFeedbackButton();
    tapOn(feedback);
    Ref<FeedbackPopupView> panel;
    for (const Ref<UIView>& view : window->subviews()) {
        panel = panel ? panel : std::dynamic_pointer_cast<FeedbackPopupView>(view);
    }
    ASSERT_TRUE(panel);
    tapOn(panel->commentButton);
    ASSERT_TRUE(waitFor([&] { return std::dynamic_pointer_cast<VideoMainPage>(navigation->topViewController()) != nullptr; }));
    page = std::dynamic_pointer_cast<VideoMainPage>(navigation->topViewController());
    ASSERT_TRUE(waitFor([&] { return !page->getVideoFullInfo() && page->view()->window() && !home->view()->window(); }));
    page->view()->layoutIfNeeded();
    tapOn(page->emotionButton);
    Ref<TagEmotion> popup;
    for (const Ref<UIView>& view : window->subviews()) {
        popup = popup ? popup : std::dynamic_pointer_cast<TagEmotion>(view);
    }
    ASSERT_TRUE(popup);
    tapOn(popup->emotionButtons()[2]);
    ASSERT_TRUE(waitFor([&] { return page->player()->selfmark() == 3; }));

    // Back on 首页, by the bar's back button.
    const Ref<UINavigationBar> bar = navigation->navigationBar();
    ASSERT_TRUE(bar->backButton() || bar->leftView());
    tapOn(bar->backButton() ? bar->backButton() : bar->leftView());
    ASSERT_TRUE(waitFor([&] { return navigation->topViewController() == home && !page->view()->window(); }));
    ASSERT_TRUE(waitFor(picturesCame));
    badgesOnTheirCards("back on 首页 after the mark");
    UIWindowSnapshotToSnapshotDir(window, "home-feed-after-a-mark");
}

TEST_F(VideoPageTest, LeavingThePageStopsItsVideo)
{
    open(VideoPageTypeVideo, "sc3001");
    const Ref<PPlayer> player = page->player();
    ASSERT_TRUE(player);
    player->playBtn()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    const Ref<MPMoviePlayerController> shared = PPlayer::sharedMoviePlayer();
    ASSERT_TRUE(waitFor([&] { return shared->playbackState() == MPMoviePlaybackStatePlaying; }));
    ASSERT_TRUE(shared->contentURL());
    EXPECT_NE(shared->contentURL()->absoluteString().find("/stream/sc3001.mp4"), std::string::npos);
    navigation->popViewControllerAnimated(false);
    ASSERT_TRUE(waitFor([&] { return shared->playbackState() == MPMoviePlaybackStateStopped; }));
    EXPECT_FALSE(player->isPlayer());
}

}  // namespace VideoPageTest_cpp
}  // namespace
