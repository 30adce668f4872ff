// The square as a person uses it: the tile grid, the tiles filled from the square's reply, taps on
// tiles and headers, the logged-out player and the radial record menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImagePickerController.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIScrollView.h"
#include "widgets/RadialMenu.h"
#include "ShellTestSupport.h"
#include "capture/PZVideoCaptureController.h"
#include "shell/ombriAppDelegate.h"
#include "shell/FeedVC.h"
#include "shell/VideoMainPage.h"
#include "social/FindFriendVC.h"
#include "social/IdolTVC.h"
#include "social/SquareVC.h"
#include "social/StreamPlayerVC.h"
#include "social/TopicFollowedVC.h"

namespace {
namespace SquareTest_cpp {

standin::Response utf8Json(std::string body)
{
    standin::Response response;
    response.body = std::move(body);
    response.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
    return response;
}

// Each test makes its own square, the root of a new navigation stack in a new window, and replaces
// the window the base fixture keeps, so the base's helpers that read that window see this one.
class SquareTest : public shelltest::ShellTest {
protected:
    // Alert records and camera availability are process-wide and the menu tests change them; they
    // are reset so the next test starts with no recorded alerts and its camera settings back to
    // their reset state, before the base fixture drops the delegate and shared instances.
    void TearDown() override
    {
        UIAlertView::resetRecords();
        UIImagePickerController::resetAvailability();
        UIApplication::sharedApplication()->setDelegate(nullptr);
        shelltest::ShellTest::TearDown();
    }
    // The square as the root of a navigation stack in a visible window, its reply arrived.
    void show()
    {
        // An ASSERT inside this void helper only returns from show, so a test calling it goes on
        // even when the reply never came.
        present();
        // The square's people list fills once the reply from /m/category-custom.json has been
        // parsed, so a non-empty list means the tiles have their items.
        ASSERT_TRUE(pumpMainUntil([&] { return square->peoples().count() > 0; }));
    }
    // The same without waiting for the reply.
    void present()
    {
        // setIsRoot is set before the square goes into the stack, as the application does for the
        // square it shows as a root.
        square = SquareVC::create();
        square->setIsRoot(true);
        navigation = UINavigationController::initWithRootViewController(square);
        // The window replaces the base fixture's, so useAppDelegate and netErrorText work on the
        // window that shows this square.
        window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
    }
    // Fires the touch-up-inside actions directly, without hit-testing, so a tile with no item
    // still receives the tap; what the tap opens is then read from top().
    static void tap(const Ref<UIButton>& button) { button->sendActionsForControlEvents(UIControlEventTouchUpInside); }
    // When the top is still the square, the tap pushed nothing.
    Ref<UIViewController> top() { return navigation->topViewController(); }

    Ref<SquareVC> square;
    Ref<UINavigationController> navigation;
};

TEST_F(SquareTest, TilesLieOnTheirGridWithTheirTags)
{
    show();
    ASSERT_EQ(square->peopleBtns().size(), 20u);
    ASSERT_EQ(square->topicBtns().size(), 5u);
    ASSERT_EQ(square->channelBtns().size(), 5u);
    struct Case {
        size_t index;
        CGFloat x, y;
    };
    // People tiles are 44 wide on a 49-point pitch: the first two rows hold 4 tiles from x 103
    // (103, 152, 201, 250), leaving the header's corner at x 5 free; the next two hold 6 from x 5;
    // rows lie at y 8, 57, 106, 155, giving 4+4+6+6 = 20 tiles.
    const Case people[] = {{0, 103, 8}, {3, 250, 8}, {4, 103, 57}, {7, 250, 57}, {8, 5, 106}, {13, 250, 106}, {14, 5, 155}, {19, 250, 155}};
    for (const Case& c : people) {
        const CGRect frame = square->peopleBtns()[c.index]->frame();
        EXPECT_EQ(frame.origin.x, c.x) << c.index;
        EXPECT_EQ(frame.origin.y, c.y) << c.index;
        EXPECT_EQ(frame.size.width, 44) << c.index;
        EXPECT_EQ(square->peopleBtns()[c.index]->tag(), NSInteger(100 + c.index));
    }
    // Topic and video tiles share one layout, 93 wide on a 98-point pitch: two tiles at x 103 and
    // 201 beside the header, then three from x 5, on rows at y 8 and 106; their tags start at 200
    // and 300.
    const Case big[] = {{0, 103, 8}, {1, 201, 8}, {2, 5, 106}, {3, 103, 106}, {4, 201, 106}};
    for (const Case& c : big) {
        for (const auto* tiles : {&square->topicBtns(), &square->channelBtns()}) {
            const CGRect frame = (*tiles)[c.index]->frame();
            EXPECT_EQ(frame.origin.x, c.x) << c.index;
            EXPECT_EQ(frame.origin.y, c.y) << c.index;
            EXPECT_EQ(frame.size.width, 93) << c.index;
        }
        EXPECT_EQ(square->topicBtns()[c.index]->tag(), NSInteger(200 + c.index));
        EXPECT_EQ(square->channelBtns()[c.index]->tag(), NSInteger(300 + c.index));
    }
    EXPECT_EQ(square->peopleHeaderButton()->frame().origin.x, 5);
    // A content height of 690 in a 480-point window means the square scrolls.
    EXPECT_EQ(square->scrollView()->contentSize().height, 690);
    EXPECT_EQ(square->title(), "广场");

    // The stand-in's square has 22 people: the 20 tiles show the first 20, the last tile opens the 20th.
    EXPECT_EQ(square->peoples().count(), 22u);
    // Each big tile's caption is a label tagged 400 inside it; the second topic's caption shows
    // its topic name between # marks.
    auto caption = std::dynamic_pointer_cast<UILabel>(square->topicBtns()[1]->viewWithTag(400));
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text(), "#美食#");
    tap(square->peopleBtns()[19]);
    auto feed = std::dynamic_pointer_cast<FeedVC>(top());
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->type(), 10);
    EXPECT_EQ(feed->suid().stringValue(), "2020");
    const auto asked = service.server().requests("/m/category-custom.json");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].param("mode"), "v2");
    EXPECT_EQ(asked[0].param("per"), "20");
}

// A tile's picture keeps its shape: the stand-in's landscape (4:3 and 16:9) pictures cover the square
// tile from its middle and are cut at its edges, not squeezed into it.
// The record button floats over the foot of the square: scrolled to its end, no tile lies under it.
TEST_F(SquareTest, ScrolledToItsEndNoTileLiesUnderTheRecordButton)
{
    show();
    const Ref<UIScrollView> scroll = square->scrollView();
    // Drags to the furthest offset, the position in which the foot of the content lies under the
    // floating button.
    scroll->simulateDrag(scroll->maximumContentOffset());
    const Ref<UIView> button = square->coolMenu()->addButton();
    // Both rects are taken in window coordinates so the button, which is not inside the scroll
    // view, can be compared with the tiles.
    const CGRect under = button->convertRect_toView(button->bounds(), window);
    const CGRect shown = scroll->convertRect_toView(scroll->bounds(), window);
    std::vector<NSInteger> covered;
    // Hidden or non-interactive views and everything under them are skipped, as they take no tap;
    // a control counts only when its part still visible in the scroll view overlaps the button.
    std::function<void(const Ref<UIView>&)> walk = [&](const Ref<UIView>& view) {
        if (view->isHidden() || !view->isUserInteractionEnabled()) {
            return;
        }
        if (std::dynamic_pointer_cast<UIControl>(view)) {
            const CGRect rect = CGRectIntersection(view->convertRect_toView(view->bounds(), window), shown);
            if (!CGRectIsNull(rect) && !CGRectIsEmpty(rect) && CGRectIntersectsRect(rect, under)) {
                covered.push_back(view->tag());
            }
        }
        for (const Ref<UIView>& sub : std::vector<Ref<UIView>>(view->subviews())) {
            walk(sub);
        }
    };
    walk(scroll);
    // Comparing with an empty list makes a failure print the tags of the controls that lie under
    // the button.
    EXPECT_EQ(covered, std::vector<NSInteger>{});
    // Shows that the drag moved the content, so the check above did not pass with the square
    // unscrolled.
    EXPECT_GT(scroll->contentOffset().y, 0);
}

TEST_F(SquareTest, ATilesPictureKeepsItsShapeAndCoversTheTile)
{
    show();
    const auto tiles = {square->topicBtns()[0], square->topicBtns()[1], square->channelBtns()[0], square->peopleBtns()[0]};
    // Pictures arrive after the reply, so the test waits until all four tiles have one before
    // measuring.
    ASSERT_TRUE(pumpMainUntil([&] {
        for (const Ref<UIButton>& tile : tiles) {
            if (!tile->backgroundImageForState(UIControlStateNormal)) return false;
        }
        return true;
    }));
    // Lays out so the picture views have their frames from the loaded pictures.
    window->layoutIfNeeded();
    for (const Ref<UIButton>& tile : tiles) {
        SCOPED_TRACE(tile->tag());
        const Ref<UIImage> picture = tile->backgroundImageForState(UIControlStateNormal);
        Ref<UIImageView> shown;
        for (const Ref<UIView>& sub : tile->subviews()) {
            // The picture view is found as the subview showing the very image the button holds as
            // its background.
            if (auto view = std::dynamic_pointer_cast<UIImageView>(sub); view && view->image() == picture) shown = view;
        }
        ASSERT_TRUE(shown);
        const CGRect b = tile->bounds();
        const CGRect f = shown->frame();
        EXPECT_NEAR(f.size.width / f.size.height, picture->size().width / picture->size().height, 0.01);
        EXPECT_LE(CGRectGetMinX(f), 0);
        EXPECT_LE(CGRectGetMinY(f), 0);
        EXPECT_GE(CGRectGetMaxX(f), b.size.width);
        EXPECT_GE(CGRectGetMaxY(f), b.size.height);
        // Aspect fill: one side matches the tile and the other overhangs. A 4:3 picture on a
        // 93-point tile gets 124 by 93, so 15.5 points are cut off at each side.
        EXPECT_LT(std::min(std::abs(f.size.width - b.size.width), std::abs(f.size.height - b.size.height)), 0.01)
            << "no larger than it must be";
        EXPECT_NEAR(CGRectGetMidX(f), CGRectGetMidX(b), 0.5);
        EXPECT_NEAR(CGRectGetMidY(f), CGRectGetMidY(b), 0.5);
        EXPECT_TRUE(tile->clipsToBounds()) << "cut at the tile's edges";
    }
    // Without a landscape picture the checks above would pass for a picture squeezed to the tile.
    EXPECT_GT(square->topicBtns()[1]->backgroundImageForState(UIControlStateNormal)->size().width,
              square->topicBtns()[1]->backgroundImageForState(UIControlStateNormal)->size().height)
        << "the stand-in's picture is a landscape one";
}

TEST_F(SquareTest, ATransportFailureShowsTheNetworkBoxAndLeavesTheTilesEmpty)
{
    // The fault is kept for later requests to the path, so every try to load the square fails
    // without an answer.
    service.server().addFault("/m/category-custom.json", standin::Fault::closeWithoutAnswer().persistent());
    present();
    // The delegate is installed after present so that the network-error box lands on the window
    // present made.
    useAppDelegate();
    ASSERT_TRUE(pumpMainUntil([&] { return shelltest::netErrorText(window) == "网络连接有问题"; }));
    EXPECT_EQ(square->peoples().count(), 0u);
    // With no items, the taps on tiles push nothing.
    tap(square->peopleBtns()[0]);
    tap(square->topicBtns()[0]);
    EXPECT_EQ(top(), square);
}

TEST_F(SquareTest, TilesWithoutAnItemDoNothing)
{
    // Three people and no topics or videos: tiles past the third person and every big tile have no
    // item.
    service.server().route("/m/category-custom.json", [](const standin::Request&) {
        return utf8Json(R"({"status":200,"result":{"user":[{"pic":"","data":"2001"},{"pic":"","data":"2002"},)"
                        R"({"pic":"","data":"2003"}],"topic":[],"chan":[]}})");
    });
    show();
    // Tile 3 is the fourth and has no person; together with the empty big tiles it must leave the
    // square on top.
    tap(square->peopleBtns()[3]);
    tap(square->topicBtns()[0]);
    tap(square->channelBtns()[0]);
    EXPECT_EQ(top(), square);
    // Tile 2 is the last one with an item and opens the third person's feed.
    tap(square->peopleBtns()[2]);
    auto feed = std::dynamic_pointer_cast<FeedVC>(top());
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->suid().stringValue(), "2003");
}

TEST_F(SquareTest, EveryTileAndHeaderOpensItsScreen)
{
    logIn();
    show();
    struct Case {
        const char* what;
        std::function<void()> act;
        std::function<bool(const Ref<UIViewController>&)> opened;
    } const cases[] = {
        {"people header", [&] { tap(square->peopleHeaderButton()); },
         [](const Ref<UIViewController>& c) { return std::dynamic_pointer_cast<IdolTVC>(c) != nullptr; }},
        {"topic header", [&] { tap(square->topicHeaderButton()); },
         [](const Ref<UIViewController>& c) {
             auto topics = std::dynamic_pointer_cast<TopicFollowedVC>(c);
             return topics && topics->type() == 1;
         }},
        {"video header", [&] { tap(square->channelHeaderButton()); },
         [](const Ref<UIViewController>& c) {
             auto feed = std::dynamic_pointer_cast<FeedVC>(c);
             return feed && feed->type() == 11;
         }},
        {"nearby", [&] { square->navigationItem()->rightBarButtonItem()->simulateTap(); },
         [](const Ref<UIViewController>& c) {
             auto feed = std::dynamic_pointer_cast<FeedVC>(c);
             return feed && feed->type() == 12;
         }},
        {"topic tile", [&] { tap(square->topicBtns()[2]); },
         [](const Ref<UIViewController>& c) {
             auto feed = std::dynamic_pointer_cast<FeedVC>(c);
             return feed && feed->type() == 13 && feed->suid().stringValue() == "t403";
         }},
        {"video tile", [&] { tap(square->channelBtns()[1]); },
         [](const Ref<UIViewController>& c) {
             auto page = std::dynamic_pointer_cast<VideoMainPage>(c);
             return page && page->type() == 2 && page->data().stringValue() == "sc3002";
         }},
    };
    // Each case acts on the square, checks the screen on top and pops back to the square, so the
    // next case starts from the square again.
    for (const Case& c : cases) {
        c.act();
        EXPECT_TRUE(c.opened(top())) << c.what;
        navigation->popToRootViewControllerAnimated(false);
    }
}

TEST_F(SquareTest, WithoutAnAccountVideosPlayTheStreamAndTheMenuOpensNothing)
{
    show();
    tap(square->channelBtns()[0]);
    auto player = std::dynamic_pointer_cast<StreamPlayerVC>(square->modalViewController());
    ASSERT_TRUE(player);
    EXPECT_EQ(player->contentURL(), "http://" + service.hostPort() + "/stream/sc3001.mp4");
    square->dismissModalViewControllerAnimated(false);

    // Every item asks for a login instead, even with a camera at hand.
    UIImagePickerController::setCameraDeviceAvailable(UIImagePickerControllerCameraDeviceRear, true);
    // The delegate on the shown window is where the login prompts appear; the earlier records are
    // cleared so only the menu's prompts count.
    auto delegate = ombriAppDelegate::create();
    delegate->setWindow(window);
    UIApplication::sharedApplication()->setDelegate(delegate);
    UIAlertView::resetRecords();
    // Menu items 0, 1 and 2 each show no screen, neither presented nor pushed.
    for (int index = 0; index < 3; ++index) {
        square->radialMenu_didSelectIndex(square->coolMenu(), index);
        EXPECT_FALSE(square->modalViewController()) << index;
        EXPECT_EQ(top(), square) << index;
    }
    int prompts = 0;
    for (const Ref<UIAlertView>& alert : UIAlertView::shownAlerts()) {
        prompts += alert->message() == kPresentLoginMessage ? 1 : 0;
    }
    // Three prompts: one for each menu item.
    EXPECT_EQ(prompts, 3);
}

TEST_F(SquareTest, WithACameraTheMenuRecordsInAStackOrGoesLiveByTheAccount)
{
    UIImagePickerController::setCameraDeviceAvailable(UIImagePickerControllerCameraDeviceRear, true);
    // Each pass logs in afresh with the account's canlive flag and shows a new square in a new
    // window, so nothing carries over between passes.
    for (bool canLive : {false, true}) {
        SCOPED_TRACE(canLive ? "may go live" : "may not go live");
        logIn();
        appendUserInfo(Value(canLive), "canlive");
        show();
        UIAlertView::resetRecords();

        // Recording: the recording screen in a stack of its own whose bar is hidden.
        square->radialMenu_didSelectIndex(square->coolMenu(), 0);
        auto stack = std::dynamic_pointer_cast<UINavigationController>(square->modalViewController());
        ASSERT_TRUE(stack);
        EXPECT_TRUE(stack->isNavigationBarHidden());
        auto capture = std::dynamic_pointer_cast<PZVideoCaptureController>(stack->topViewController());
        ASSERT_TRUE(capture);
        EXPECT_FALSE(capture->live());
        square->dismissModalViewControllerAnimated(false);

        // The middle item: live recording by itself, or the find-friends screen pushed.
        square->radialMenu_didSelectIndex(square->coolMenu(), 1);
        if (canLive) {
            auto live = std::dynamic_pointer_cast<PZVideoCaptureController>(square->modalViewController());
            ASSERT_TRUE(live);
            EXPECT_TRUE(live->live());
            EXPECT_EQ(top(), square);
            square->dismissModalViewControllerAnimated(false);
        } else {
            EXPECT_FALSE(square->modalViewController());
            EXPECT_TRUE(std::dynamic_pointer_cast<FindFriendVC>(top()));
        }
        // With a camera at hand and an account logged in, neither item shows an alert.
        EXPECT_TRUE(UIAlertView::shownAlerts().empty());
        // Takes the old stack off the window before the next pass shows a new one.
        window->setRootViewController(nullptr);
    }
}

TEST_F(SquareTest, MenuRecordsOrFindsFriendsByTheAccount)
{
    logIn(); // an account without "canlive"
    show();
    // Without canlive, item 1 pushes find-friends whether or not there is a camera.
    square->radialMenu_didSelectIndex(square->coolMenu(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<FindFriendVC>(top()));
    navigation->popToRootViewControllerAnimated(false);

    // This test sets no camera, so item 0 shows the no-camera alert and presents nothing.
    square->radialMenu_didSelectIndex(square->coolMenu(), 0);
    ASSERT_EQ(UIAlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(UIAlertView::visibleAlerts()[0]->title(), "提示");
    EXPECT_EQ(UIAlertView::visibleAlerts()[0]->message(), "无摄像头");
    EXPECT_FALSE(square->modalViewController());
}

TEST_F(SquareTest, AnImportWithoutAMovieOnlyClosesThePicker)
{
    logIn();
    show();
    struct Case {
        const char* what;
        std::function<void(const Ref<UIImagePickerController>&)> answer;
        bool alert;
    } const cases[] = {
        {"cancelled", [](const Ref<UIImagePickerController>& p) { p->simulateCancel(); }, false},
        {"a still picture",
         [](const Ref<UIImagePickerController>& p) {
             p->simulateFinishPickingMediaWithInfo(Value::dictionary({{UIImagePickerControllerMediaType, Value(kUTTypeImage)}}));
         },
         false},
        {"a movie without its file",
         [](const Ref<UIImagePickerController>& p) {
             p->simulateFinishPickingMediaWithInfo(Value::dictionary({{UIImagePickerControllerMediaType, Value(kUTTypeMovie)}}));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UIAlertView::resetRecords();
        // Item 2 presents the picker; each case answers it in its own way.
        square->radialMenu_didSelectIndex(square->coolMenu(), 2);
        auto picker = std::dynamic_pointer_cast<UIImagePickerController>(square->modalViewController());
        ASSERT_TRUE(picker);
        c.answer(picker);
        // Moves the manual clock one unit so timed steps can run, then pumps until no screen is
        // presented any more.
        clock.advance(1);
        EXPECT_TRUE(pumpMainUntil([&] { return !square->modalViewController(); }));
        EXPECT_EQ(top(), square);
        // Only a movie answer without its file ends in the "import cancelled" alert with its
        // single button; a cancel or a still picture just closes the picker.
        if (c.alert) {
            ASSERT_EQ(UIAlertView::visibleAlerts().size(), 1u);
            EXPECT_EQ(UIAlertView::visibleAlerts()[0]->title(), "提示");
            EXPECT_EQ(UIAlertView::visibleAlerts()[0]->message(), "导入取消");
            EXPECT_EQ(UIAlertView::visibleAlerts()[0]->buttonTitleAtIndex(0), "确定");
        } else {
            EXPECT_TRUE(UIAlertView::visibleAlerts().empty());
        }
    }
}

}  // namespace SquareTest_cpp
}  // namespace
