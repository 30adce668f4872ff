// The video panel a player's feedback button opens: the viewers in pages, the actions (mark, share,
// comment, viewers' pages, delete on the own video) each closing it, and its viewers request, which
// never outlives the panel.
#include <algorithm>

#include "FeedTestSupport.h"
#include "platform/cfnetwork/CFHTTPReadStream.h"
#include "capture/FeedbackPopup.h"
#include "capture/PPlayer.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIPageControl.h"
#include "service/Fault.h"
#include "service/VideoPageRoutes.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UITableView.h"
#include "shell/FeedCellFull.h"
#include "shell/FeedbackPopupView.h"
#include "shell/VideoMainPage.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIWindowSnapshot.h"
#include "social/Share.h"
#include "social/TagEmotion.h"
#include "widgets/StatusBarOverlay.h"

namespace {
namespace VideoPanelTest_cpp {

using namespace feedtest;

// Counts the posts of a notification while it lives.
class Posted {
public:
    // Registers a block observer for `name` from any sender, so every post of that name raises
    // `count`; the block captures `this`, which is why the destructor must remove it.
    explicit Posted(const std::string& name)
    {
        token_ = NSNotificationCenter::defaultCenter()->addObserverForName_object_usingBlock(
            name, Value(), [this](const Ref<NSNotification>&) { ++count; });
    }
    // Removing the observer by its token keeps the block, which still holds `this`, from running
    // after the counter is gone, so each loop iteration that builds a fresh `Posted` counts only
    // its own posts.
    ~Posted() { NSNotificationCenter::defaultCenter()->removeObserver(token_.get()); }
    int count = 0;

private:
    // Handle returned by the notification center, needed only to remove the observer again.
    Ref<NSObject> token_;
};

// Each test runs logged in, with a bare root controller shown inside `navigation`; `panel` holds
// the panel currently open so that TearDown can close one a failed assertion left behind.
class VideoPanelTest : public FeedTest {
protected:
    void SetUp() override
    {
        FeedTest::SetUp();
        // Reset before logging in, so nothing the login step queues is wiped.
        StatusBarOverlay::sharedOverlay()->resetForTesting();  // whatever an earlier test of the process left
        logIn();
        root = UIViewController::create();
        navigation = show(root);
        // Runs after `show`, so the panel can be opened against a navigation controller that is
        // already on the window.
        installFeedbackPanel();
    }
    // Order matters here: the panel is closed and the references dropped first, so nothing this
    // test still holds can queue a new overlay message after the reset below.
    void TearDown() override
    {
        if (panel) {
            panel->close();
        }
        panel = nullptr;
        navigation = nullptr;
        // The status-bar overlay is the process's, and between tests the main loop loses the steps its
        // cycle had pending: a message this test left (a reply that came late) would stay active for
        // good. The next test finds it idle.
        const Ref<StatusBarOverlay> overlay = StatusBarOverlay::sharedOverlay();
        overlay->resetForTesting();
        // Checks that the reset really leaves the overlay with no queued message, inactive and
        // hidden, so a failure points at this test rather than the next.
        EXPECT_TRUE(overlay->messageQueue().empty() && !overlay->isActive() && overlay->isReallyHidden());
        // Kept-alive connections to this test's service would meet a later service on the same port.
        CFHTTPReadStream::closeIdleConnections();
        FeedTest::TearDown();
    }

    // Builds the fixture record for `scid` as the service's JSON pointing at this test's host and
    // port, parsed into a `Value`; both the panel and the players take it as their channel.
    Value record(const std::string& scid) const
    {
        return NSString_JsonParsing::JSONValue(standin::videoRecordJson(service.hostPort(), scid));
    }
    // Opens the panel for a fixture video; waits for its viewers when asked.
    Ref<FeedbackPopupView> open(const std::string& scid, bool waitForViewers = true)
    {
        // `kPoint` is in the navigation view's coordinates; the bubble itself lands on the window,
        // which is why the first test converts the point before comparing frames.
        panel = FeedbackPopupView::showAtPostion_withChannel_andNavi(kPoint, record(scid), navigation);
        EXPECT_TRUE(panel);
        if (panel && waitForViewers) {
            // The viewer count label stays empty until the viewers reply has been laid out, so
            // non-empty text is the signal that the request finished; callers pass false where the
            // request is made to hang or fail.
            EXPECT_TRUE(waitFor([&] { return !panel->numberOfSeeThisVideo->text().empty(); }));
        }
        return panel;
    }
    // Collects the strip's avatar buttons in subview order and skips any other subviews; the first
    // test checks that each one's tag equals its index here.
    std::vector<Ref<UIButton>> avatars() const
    {
        std::vector<Ref<UIButton>> out;
        for (const Ref<UIView>& view : panel->visitedScrollView->subviews()) {
            if (auto button = std::dynamic_pointer_cast<UIButton>(view)) {
                out.push_back(button);
            }
        }
        return out;
    }
    // The panel counts as shown only while the window itself is its superview; every close path
    // checked below removes it from there.
    bool onWindow() const { return panel && panel->superview() == window; }
    // Fires the control's touch-up-inside actions directly, without hit testing; the tests that
    // use `window->simulateTap` instead also check that the control can be reached on screen.
    static void tap(const Ref<UIControl>& control) { control->sendActionsForControlEvents(UIControlEventTouchUpInside); }

    static constexpr CGPoint kPoint{266, 120};
    Ref<UIViewController> root;
    Ref<UINavigationController> navigation;
    Ref<FeedbackPopupView> panel;
};

// Worked layout, from the expected places: avatar i lies at x = 180 * (i / 12) + 30 * (i % 6),
// with y = 30 when i % 12 is 6 or more, else 0; for example index 35 gives 360 + 150 = 510 and y
// 30, and index 36 gives 540 and y 0.
TEST_F(VideoPanelTest, ViewersInPagesOfTwelve)
{
    struct Case {
        const char* scid;
        size_t viewers;
        NSInteger pages;
        // Where avatars lie: index, x, y.
        std::vector<std::tuple<size_t, CGFloat, CGFloat>> places;
    };
    const Case cases[] = {
        {"sc3001", 5, 1, {{0, 0, 0}, {4, 120, 0}}},
        {"sc3002", 13, 2, {{5, 150, 0}, {6, 0, 30}, {11, 150, 30}, {12, 180, 0}}},
        {"sc3040", 40, 3, {{24, 360, 0}, {35, 510, 30}, {36, 540, 0}, {39, 630, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scid);
        open(c.scid);
        // The last viewers request is the one this case's `open` sent, since the cases reuse the
        // same service.
        const auto asked = requests("/m/v2_channel.json");
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back().param("scid").value_or(""), c.scid);
        EXPECT_EQ(asked.back().param("fillType").value_or(""), "64");
        // The "?" default makes an absent `scmtid` fail, so the request must carry the parameter,
        // and it must be empty.
        EXPECT_EQ(asked.back().param("scmtid").value_or("?"), "");

        EXPECT_EQ(panel->numberOfSeeThisVideo->text(), "已有" + std::to_string(c.viewers) + "个人观看");
        const auto shown = avatars();
        ASSERT_EQ(shown.size(), c.viewers);
        for (const auto& [index, x, y] : c.places) {
            EXPECT_EQ(shown[index]->frame().origin.x, x) << index;
            EXPECT_EQ(shown[index]->frame().origin.y, y) << index;
            EXPECT_EQ(shown[index]->tag(), NSInteger(index));
        }
        // Each page is 180 points wide, so the strip's content width is the case's page count
        // times 180.
        EXPECT_EQ(panel->visitedScrollView->contentSize().width, 180 * c.pages);
        EXPECT_EQ(panel->pageCtrl->numberOfPages(), c.pages);
        // With a single page, the page control is hidden and the strip does not scroll.
        EXPECT_EQ(panel->pageCtrl->isHidden(), c.pages == 1);
        EXPECT_EQ(panel->visitedScrollView->isScrollEnabled(), c.pages > 1);
        // The bubble's right edge stands 15 points right of the point, its top 5 points under it.
        const CGPoint at = navigation->view()->convertPoint_toView(kPoint, window);
        EXPECT_EQ(CGRectGetMaxX(panel->popView->frame()), at.x + 15);
        EXPECT_EQ(panel->popView->frame().origin.y, at.y + 5);
        // Closed so that the next case opens a fresh panel for its own video.
        panel->close();
    }
}

TEST_F(VideoPanelTest, PagesFollowTheStrip)
{
    open("sc3040");
    // A drag released at x 180 followed by the end of deceleration there must move the control to
    // page 1, because 180 / 180 = 1.
    panel->visitedScrollView->simulateDrag(CGPointMake(180, 0), true);
    panel->visitedScrollView->simulateEndDecelerating(CGPointMake(180, 0));
    EXPECT_EQ(panel->pageCtrl->currentPage(), 1);
    panel->pageCtrl->setCurrentPage(2);
    // Calls the control's action by hand, as a tap on the control would; the panel marks itself as
    // changing pages until the strip's scroll comes to rest.
    panel->changePage(panel->pageCtrl);
    EXPECT_TRUE(panel->pageControlIsChangingPage());
    panel->visitedScrollView->simulateEndDecelerating();
    EXPECT_FALSE(panel->pageControlIsChangingPage());
    // Once the scroll ends, the flag is cleared and the page the control chose, 2, is still the
    // current one.
    EXPECT_EQ(panel->pageCtrl->currentPage(), 2);
}

TEST_F(VideoPanelTest, DeleteShowsOnlyOnTheViewersOwnVideo)
{
    const std::pair<const char*, bool> cases[] = {{"sc3001", true}, {"sc3002", false}};
    for (const auto& [scid, shown] : cases) {
        SCOPED_TRACE(scid);
        // Only the button's visibility is checked, so there is no wait for the viewers; sc3001 is
        // the logged-in viewer's own video and sc3002 is not.
        open(scid, false);
        EXPECT_EQ(!panel->deleteButton->isHidden(), shown);
        panel->close();
    }
}

TEST_F(VideoPanelTest, TheDeleteSheetDeletesOnlyWhenConfirmed)
{
    struct Case {
        NSInteger button;
        size_t deletions;
    };
    // Sheet button 1 is the cancel button and 0 confirms; the cancel case runs first, so the
    // confirm case finds exactly one delete request on the service.
    const Case cases[] = {{1, 0}, {0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Created per case and before `open`, so a post left over from an earlier case is never
        // counted.
        Posted posted("delete_media");
        open("sc3001");
        tap(panel->deleteButton);
        const Ref<UIActionSheet> sheet = UIActionSheet::currentSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->title(), "是否删除");
        EXPECT_EQ(sheet->buttonTitleAtIndex(0), "确定删除");
        EXPECT_EQ(sheet->buttonTitleAtIndex(1), "取消");
        EXPECT_TRUE(onWindow());
        sheet->simulateClickButtonAtIndex(c.button);
        // Either choice on the sheet closes the panel at once, before any reply.
        EXPECT_FALSE(onWindow());
        if (c.deletions > 0) {
            ASSERT_TRUE(waitFor([&] { return posted.count > 0; }));
            const auto sent = requests("/m/media.json");
            ASSERT_EQ(sent.size(), 1u);
            const standin::Params form = sent[0].formParams();
            EXPECT_EQ(standin::findParam(form, "scid").value_or(""), "sc3001");
            // The delete goes out as a form post that carries `_method=delete` and the video's
            // scid.
            EXPECT_EQ(standin::findParam(form, "_method").value_or(""), "delete");
        } else {
            // Runs the steps pending on the main loop, so that a request or post the cancel
            // wrongly started would already show up here.
            drainMain();
            EXPECT_TRUE(requests("/m/media.json").empty());
            EXPECT_EQ(posted.count, 0);
        }
    }
}

TEST_F(VideoPanelTest, ActionsCloseThePanelAndLeadOn)
{
    struct Case {
        const char* name;
        std::function<void(const Ref<FeedbackPopupView>&)> act;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"mark",
         [](const Ref<FeedbackPopupView>& shown) { tap(shown->emotionButtons[2]); },
         [&] {
             ASSERT_TRUE(waitFor([&] { return !requests("/m/mark.json").empty(); }));
             const standin::Params form = requests("/m/mark.json")[0].formParams();
             EXPECT_EQ(standin::findParam(form, "scid").value_or(""), "sc3002");
             EXPECT_EQ(standin::findParam(form, "icon").value_or(""), "3");
             // The application delegate reports the mark when its reply comes.
             ASSERT_TRUE(waitFor([&] {
                 const auto queue = StatusBarOverlay::sharedOverlay()->messageQueue();
                 return !queue.empty() && queue.front()[kStatusBarOverlayMessageKey].stringValue() == "标记表情成功";
             }));
         }},
        {"share",
         [](const Ref<FeedbackPopupView>& shown) { tap(shown->shareButton); },
         [&] {
             // Share is presented modally, wrapped in a navigation controller with `Share` as its
             // first controller; it is dismissed and awaited so the next case starts with nothing
             // presented.
             ASSERT_TRUE(waitFor([&] { return navigation->presentedViewController() != nullptr; }));
             auto wrapper = std::dynamic_pointer_cast<UINavigationController>(navigation->presentedViewController());
             ASSERT_TRUE(wrapper);
             auto dialog = std::dynamic_pointer_cast<Share>(wrapper->viewControllers().front());
             ASSERT_TRUE(dialog);
             navigation->dismissModalViewControllerAnimated(false);
             ASSERT_TRUE(waitFor([&] { return navigation->presentedViewController() == nullptr; }));
         }},
        {"comment",
         [](const Ref<FeedbackPopupView>& shown) { tap(shown->commentButton); },
         [&] {
             // Comment pushes the video page for the same scid, and popping back to root lets the
             // next case detect its own push.
             ASSERT_TRUE(waitFor([&] { return navigation->topViewController() != root; }));
             auto page = std::dynamic_pointer_cast<VideoMainPage>(navigation->topViewController());
             ASSERT_TRUE(page);
             EXPECT_EQ(page->type(), VideoPageTypeVideo);
             EXPECT_EQ(page->data().stringValue(), "sc3002");
             navigation->popToRootViewControllerAnimated(false);
         }},
        {"viewer",
         [&](const Ref<FeedbackPopupView>&) { tap(avatars()[1]); },
         [&] {
             ASSERT_TRUE(waitFor([&] { return navigation->topViewController() != root; }));
             auto feed = std::dynamic_pointer_cast<FeedVC>(navigation->topViewController());
             ASSERT_TRUE(feed);
             EXPECT_EQ(feed->type(), FeedTypeUser);
             EXPECT_EQ(feed->suid().stringValue(), "1002");
             navigation->popToRootViewControllerAnimated(false);
         }},
        {"beside the bubble", [](const Ref<FeedbackPopupView>& shown) { tap(shown->dismissControl); },
         [&] { EXPECT_EQ(navigation->topViewController(), root); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open("sc3002");
        c.act(panel);
        // Closed at once, before anything it started has answered.
        EXPECT_FALSE(onWindow());
        c.check();
    }
}

TEST_F(VideoPanelTest, TheViewersRequestNeverOutlivesThePanel)
{
    // Every viewers request hangs for 300 ms, long enough for each case to leave the panel while
    // its request is still in flight.
    service.server().addFault("/m/v2_channel.json", standin::Fault::hang(std::chrono::milliseconds(300)).persistent());
    struct Case {
        const char* name;
        std::function<void(Ref<FeedbackPopupView>&)> leave;
    };
    const Case cases[] = {
        {"closed", [](Ref<FeedbackPopupView>& shown) { tap(shown->dismissControl); }},
        {"taken away and dropped", [](Ref<FeedbackPopupView>& shown) { shown->removeFromSuperview(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting earlier requests lets the second case look at its own request, at index
        // `before`, and not at the first case's.
        const size_t before = requests("/m/v2_channel.json").size();
        open("sc3002", false);
        const Ref<HTTPRequest> request = panel->visitedRequest();
        ASSERT_TRUE(request);
        // Waiting until the service has received the request makes the cancel hit a request that
        // is really in flight.
        ASSERT_TRUE(service.server().waitForRequests("/m/v2_channel.json", before + 1, std::chrono::seconds(5)));
        const Weak<FeedbackPopupView> weak = panel;
        c.leave(panel);
        panel = nullptr;
        // The weak reference must expire once the test drops its own reference, so neither the
        // request nor the window holds the panel any longer.
        EXPECT_TRUE(weak.expired());
        // The request no longer points back at the panel as its delegate.
        EXPECT_FALSE(request->delegate());
        // The cancel itself is carried out on the request's thread.
        EXPECT_TRUE(waitFor([&] { return request->isCancelled(); }));
        // The service's late answer reaches nobody: no alert, nothing laid out.
        EXPECT_TRUE(service.server().waitUntil(
            [&] {
                const auto asked = service.server().requests("/m/v2_channel.json");
                // Waits until the service has finished the hang for this case's request, then
                // drains the main loop so that any late delivery would already have run.
                return asked.size() > before && asked[before].outcome != standin::Outcome::Hanging;
            },
            std::chrono::seconds(5)));
        drainMain();
        EXPECT_FALSE(UIAlertView::currentAlert());
    }
}

TEST_F(VideoPanelTest, ViewersThatFailOrAreRefused)
{
    struct Case {
        standin::Fault fault;
        const char* alert;  // nullptr: none
    };
    const Case cases[] = {
        {standin::Fault::closeWithoutAnswer().persistent(), "获取观看的人失败"},
        {standin::Fault::status(200, R"({"status":500,"msg":"服务器忙"})"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alert ? c.alert : "refused");
        // Clears alerts recorded by earlier cases, so only an alert raised by this case's viewers
        // request is seen.
        UIAlertView::resetRecords();
        service.server().addFault("/m/v2_channel.json", c.fault);
        open("sc3002", false);
        // `visitedRequest` becomes empty when the request ends, whether it failed or was refused.
        ASSERT_TRUE(waitFor([&] { return !panel->visitedRequest(); }));
        drainMain();
        if (c.alert) {
            ASSERT_TRUE(UIAlertView::currentAlert());
            EXPECT_EQ(UIAlertView::currentAlert()->title(), c.alert);
            EXPECT_EQ(UIAlertView::currentAlert()->buttonTitleAtIndex(0), "确定");
            // Dismisses the alert so that it cannot carry over into the next case.
            UIAlertView::currentAlert()->simulateClickButtonAtIndex(0);
        } else {
            EXPECT_FALSE(UIAlertView::currentAlert());
            // A reply whose body refuses the request gives the empty state: zero viewers, no
            // avatars and a hidden page control.
            EXPECT_EQ(panel->numberOfSeeThisVideo->text(), "已有0个人观看");
            EXPECT_TRUE(avatars().empty());
            EXPECT_TRUE(panel->pageCtrl->isHidden());
        }
        panel->close();
        // Clears the fault so the next case meets only its own fault.
        service.server().clearFaults("/m/v2_channel.json");
    }
}

TEST_F(VideoPanelTest, ThePanelOpensOnTheScreenWhereverThePlayersCardLies)
{
    // A card high, in the middle and low on the screen: the panel opens under the feedback button when
    // it has room and above it otherwise, and never leaves the screen or covers the bars at the top.
    const CGFloat cardTops[] = {0, 100, 208};
    for (const CGFloat top : cardTops) {
        SCOPED_TRACE(top);
        const Ref<PPlayer> player = PPlayer::initWithFrame_andType(CGRectMake(10, top, 300, 208), PPlayer::TypeFeed);
        root->view()->addSubview(player);
        player->setNavigationController(navigation);
        player->setChannel(record("sc3001"));
        const Ref<UIButton> button = player->showFeedbackButton();
        const CGRect buttonFrame = button->convertRect_toView(button->bounds(), window);
        // Tapped at the button's centre through hit testing, so the tap also proves the button is
        // reachable there.
        window->simulateTap(CGPointMake(CGRectGetMidX(buttonFrame), CGRectGetMidY(buttonFrame)));
        panel = nullptr;
        for (const Ref<UIView>& view : window->subviews()) {
            // Keeps the first panel found among the window's subviews.
            panel = panel ? panel : std::dynamic_pointer_cast<FeedbackPopupView>(view);
        }
        ASSERT_TRUE(panel);
        const CGRect bubble = panel->popView->frame();
        const CGRect bar = navigation->navigationBar()->convertRect_toView(navigation->navigationBar()->bounds(), window);
        EXPECT_TRUE(CGRectContainsRect(window->bounds(), bubble));
        EXPECT_GE(CGRectGetMinY(bubble), CGRectGetMaxY(bar));
        // Worked rule: the panel opens below when the button's top plus 5 plus the bubble's height
        // fits inside the window's height, and above the button otherwise.
        const bool roomBelow = CGRectGetMinY(buttonFrame) + 5 + bubble.size.height <= window->bounds().size.height;
        if (roomBelow) {
            EXPECT_EQ(CGRectGetMinY(bubble), CGRectGetMinY(buttonFrame) + 5);
        } else {
            EXPECT_LE(CGRectGetMaxY(bubble), CGRectGetMinY(buttonFrame));
        }
        // Every action of the panel can be reached.
        for (const Ref<UIButton>& action : {panel->shareButton, panel->commentButton}) {
            const CGRect frame = action->convertRect_toView(action->bounds(), window);
            EXPECT_TRUE(CGRectContainsRect(window->bounds(), frame));
        }
        panel->close();
        panel = nullptr;
        // Taken off the root view, so the next case's card does not lie over this one.
        player->removeFromSuperview();
    }
}

TEST_F(VideoPanelTest, APlayersFeedbackButtonOpensThePanel)
{
    const Ref<PPlayer> player = PPlayer::initWithFrame_andType(CGRectMake(10, 10, 300, 208), PPlayer::TypeFeed);
    root->view()->addSubview(player);
    player->setNavigationController(navigation);
    player->setChannel(record("sc3002"));
    player->showFeedbackButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    Ref<FeedbackPopupView> shown;
    for (const Ref<UIView>& view : window->subviews()) {
        shown = shown ? shown : std::dynamic_pointer_cast<FeedbackPopupView>(view);
    }
    ASSERT_TRUE(shown);
    // The panel opened by the player carries the player's own channel record.
    EXPECT_EQ(shown->channel()["scid"].stringValue(), "sc3002");
    // Handed to `panel` so that `avatars()` can read it and TearDown closes it.
    panel = shown;
    ASSERT_TRUE(waitFor([&] { return !panel->numberOfSeeThisVideo->text().empty(); }));
    // sc3002 has 13 viewers, as in the first test.
    EXPECT_EQ(avatars().size(), 13u);
}

// A mark shows on every feed holding the video, also one that does not load again (最新 is kept from
// when it was first shown), and the panel opened again shows the person among the viewers with it.
TEST_F(VideoPanelTest, AMarkShowsOnTheNewestFeedsCardAndInThePanelOpenedAgain)
{
    auto newest = FeedVC::myinitWithType_andSuid(FeedTypeNewest, Value());
    navigation->pushViewController_animated(newest, false);
    // The fixture's newest feed is expected to include sc3002; the loop stops at its first row.
    ASSERT_TRUE(firstPage(newest));
    NSInteger row = -1;
    for (size_t index = 0; index < newest->channels().count() && row < 0; ++index) {
        if (newest->channels()[index]["channel"]["scid"].stringValue() == "sc3002") {
            row = NSInteger(index);
        }
    }
    ASSERT_GE(row, 0);
    // Scrolls the row to the top and lays out the table first, so the card's cell exists when it
    // is asked for; the lambda runs afresh on each check because the cell can be reused.
    auto card = [&] {
        newest->table()->scrollToRowAtIndexPath_atScrollPosition_animated(
            NSIndexPath::indexPathForRow_inSection(row, 0), UITableViewScrollPositionTop, false);
        newest->table()->layoutIfNeeded();
        return std::dynamic_pointer_cast<FeedCellFull>(
            newest->table()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(row, 0)));
    };
    ASSERT_TRUE(card() && card()->playerView());
    // The card starts with no mark of the viewer's own, so the later value of 3 can only come from
    // this mark.
    EXPECT_EQ(card()->playerView()->selfmark(), 0);

    open("sc3002");
    // The first viewer's mark must not already be 3, so the check after reopening proves that the
    // new mark arrived.
    EXPECT_NE(panel->visited()[0]["mark"].intValue(), 3);
    tap(panel->emotionButtons[2]);
    ASSERT_TRUE(waitFor([&] { return !requests("/m/mark.json").empty(); }));
    // The card updates without the feed loading again.
    ASSERT_TRUE(waitFor([&] { return card() && card()->playerView()->selfmark() == 3; }));
    const Value marks = newest->channels()[size_t(row)]["channel"]["mark"]["result"];
    ASSERT_GE(marks.count(), 1u);
    // The mark is put first in the channel's mark results, under the logged-in user 1001.
    EXPECT_EQ(marks[0]["user"]["suid"].stringValue(), "1001");
    EXPECT_EQ(marks[0]["mark"].intValue(), 3);

    open("sc3002");
    ASSERT_GE(panel->visited().count(), 1u);
    EXPECT_EQ(panel->visited()[0]["user"]["suid"].stringValue(), "1001");
    // Opened again, the panel lists user 1001 first, with the mark just given.
    EXPECT_EQ(panel->visited()[0]["mark"].intValue(), 3);
}

// The panel opened from a card of 首页 by its feedback button, and the mark popup opened on the video
// page by its emotion button: each bubble draws only itself. Nothing of the screen beneath shows through
// it (a card's picture would show as stray grey shapes under the viewers' avatars): its pixels are the
// same over the page as over nothing.
TEST_F(VideoPanelTest, TheBubblesShowNothingOfTheScreenBeneathThem)
{
    // Converts to window coordinates (a nil target view) and taps through hit testing, the way a
    // touch would.
    const auto tapOn = [&](const Ref<UIView>& view) {
        const CGRect frame = view->convertRect_toView(view->bounds(), nullptr);
        window->simulateTap(CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame)));
    };
    // The pixels of the window inside `bubble` (less its rounded corners) that change when the screen
    // beneath is taken away.
    const auto showingThrough = [&](const Ref<UIView>& bubble) {
        const Ref<UIView> beneath = window->rootViewController()->view();
        const auto pixelsOf = [&] {
            // Snapshot at scale 1, so each pixel is one point and the bubble's frame indexes the
            // pixel arrays directly as y * width + x.
            const CGImageRef image = UIWindowSnapshot(window, 1)->CGImage();
            return std::make_pair(image->width(), image->pixels());
        };
        const auto [width, over] = pixelsOf();
        // Hides the root controller's view, which holds the screen beneath, and shows it again
        // once the second snapshot is taken.
        beneath->setHidden(true);
        const auto nothing = pixelsOf().second;
        beneath->setHidden(false);
        // Inset by 8 points so that the rounded corners, where the background may rightly show,
        // are not compared.
        const CGRect area = CGRectInset(bubble->convertRect_toView(bubble->bounds(), nullptr), 8, 8);
        int differ = 0;
        for (size_t y = size_t(CGRectGetMinY(area)); y < size_t(CGRectGetMaxY(area)); ++y) {
            for (size_t x = size_t(CGRectGetMinX(area)); x < size_t(CGRectGetMaxX(area)); ++x) {
                differ += over[y * width + x] != nothing[y * width + x] ? 1 : 0;
            }
        }
        return differ;
    };

    // The panel over 首页.
    auto home = FeedVC::myinitWithType_andSuid(FeedTypeHome, Value());
    // `navigation` is replaced by the one showing the home feed, so later pushes happen over it.
    navigation = show(home);
    ASSERT_TRUE(firstPage(home));
    // A first-use tip may cover the feed; a tap dismisses it, and the test waits until it is gone.
    if (home->firstTipView()) {
        window->simulateTap(CGPointMake(300, 420));
        ASSERT_TRUE(waitFor([&] { return !home->firstTipView(); }));
    }
    home->table()->layoutIfNeeded();
    Ref<PPlayer> player;
    for (const Ref<UITableViewCell>& cell : home->table()->visibleCells()) {
        const auto card = std::dynamic_pointer_cast<FeedCellFull>(cell);
        const auto view = card ? std::dynamic_pointer_cast<PPlayer>(card->playerViewAsView()) : nullptr;
        // Keeps the first visible card whose player view is not hidden.
        player = player ? player : (view && !view->isHidden() ? view : nullptr);
    }
    ASSERT_TRUE(player);
    // Waits for the cover picture, so there is a picture beneath the panel that could show
    // through.
    ASSERT_TRUE(waitFor([&] { return player->coverImgv()->image() != nullptr; }));
    tapOn(player->showFeedbackButton());
    for (const Ref<UIView>& view : window->subviews()) {
        panel = panel ? panel : std::dynamic_pointer_cast<FeedbackPopupView>(view);
    }
    ASSERT_TRUE(panel);
    ASSERT_TRUE(waitFor([&] { return !panel->numberOfSeeThisVideo->text().empty(); }));
    EXPECT_EQ(showingThrough(panel->popView), 0) << "the page shows through the panel";
    panel->close();
    panel = nullptr;

    // The mark popup over the video page.
    const Ref<VideoMainPage> page = VideoMainPage::myinitWithType_data(VideoPageTypeVideo, Value("sc3002"));
    navigation->pushViewController_animated(page, false);
    // Waits until the page's full-info request is done and the page is on the window, so its
    // layout is final before the tap.
    ASSERT_TRUE(waitFor([&] { return !page->getVideoFullInfo() && page->view()->window(); }));
    page->view()->layoutIfNeeded();
    tapOn(page->emotionButton);
    Ref<TagEmotion> popup;
    for (const Ref<UIView>& view : window->subviews()) {
        popup = popup ? popup : std::dynamic_pointer_cast<TagEmotion>(view);
    }
    ASSERT_TRUE(popup);
    // The snapshot is taken only after the popup's appearing animation ends, so its pixels are
    // final.
    ASSERT_TRUE(waitFor([&] { return !popup->backView()->layer()->hasAnimations(); }));
    EXPECT_EQ(showingThrough(popup->backView()), 0) << "the page shows through the mark popup";
    // Removed by hand, because TearDown closes only `panel`.
    popup->removeFromSuperview();
}

}  // namespace VideoPanelTest_cpp
}  // namespace
