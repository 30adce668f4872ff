// A recorded video published from the publish screen through the bridge and the engine: the stand-in
// service receives the title, the visibility, the place, the friends and the share targets, in the
// order the screen gave them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "api/LoginState.h"
#include "bridge/PZFFmpeg.h"
#include "capture/TopicViewController.h"
#include "capture/VideoShareController.h"
#include "fixtures/GrowingMovie.h"
#include "fixtures/PublishHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSPathUtilities.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/UIActionSheet.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UIWindow.h"
#include "service/CommitRoutes.h"
#include "service/PickerRoutes.h"
#include "service/StandInService.h"

namespace {
namespace PublishThroughEngineTest_cpp {

using namespace std::chrono_literals;

std::string param(const standin::Request& r, const char* name)
{
    return standin::findParam(r.formParams(), name).value_or("<none>");
}

// One publish carries every part: both microblog bindings, a topic, a title, a place and two
// friends. Once the friends' call and the microblog share have both arrived, the order of the
// calls is rebuilt from every request the service received.
TEST(PublishThroughEngineTest, TheServiceReceivesEveryPartOfThePublishInOrder)
{
    PublishHome stage("publish-engine-test");
    ASSERT_TRUE(stage.enterHome());
    standin::StandInService& service = stage.service;
    // Both bindings set to true are what leave the two share buttons selected, which is checked
    // before publishing.
    PublishHome::logIn(Value::dictionary({{"bindLumoWeibo", Value(true)}, {"bindQWeibo", Value(true)}}));
    PZFFmpeg::globleInit();

    // The recorder writes into documents/media, so the folder has to exist before the movie is
    // made.
    std::filesystem::create_directories(FoundationRoots::documentsDirectory() + "/media");
    const std::string movie = FoundationRoots::documentsDirectory() + "/media/2012-05-01-15-30-00.MOV";
    // The recorder's result must be an empty string for the test to go on.
    ASSERT_EQ(GrowingMovie::recordWhole(movie, {.seconds = 1}), "");
    // The publish screen is handed the guid read from the recorded file, not the file's path.
    const Value guid = PZFFmpeg::getMovieGuid(movie);
    ASSERT_TRUE(guid.isString());

    // From here on, time moves only through clock.advance. The advance after the push lets the
    // screen appear, and the thumbnail button is then expected to hold an image.
    ScopedManualClock clock;
    auto window = UIWindow::initWithFrame(UIScreen::mainScreen()->bounds());
    window->makeKeyAndVisible();
    auto navigation = UINavigationController::initWithRootViewController(UIViewController::create());
    window->setRootViewController(navigation);
    auto share = VideoShareController::create();
    share->setGuid(guid);
    share->setTopic(Value("#西湖#"));
    navigation->pushViewController_animated(share, false);
    clock.advance(1);
    EXPECT_TRUE(share->videoThumbButton->imageForState(UIControlStateNormal));
    // The bar, the ampersand and the spaces have to survive form encoding. The title call and the
    // microblog message are both compared with this exact string.
    const std::string title = "断桥 | 晚霞 & 朋友#西湖#";
    share->message->setText(title);
    // The coordinates reach the service with six decimals: 30.2587 and 120.1526 are expected as
    // "30.258700,120.152600".
    share->locationWithCoord_place({30.2587, 120.1526}, "断桥残雪");
    share->withSomebody(Value::array({Value::dictionary({{"suid", Value("12")}, {"icon", Value("")}}),
                                      Value::dictionary({{"suid", Value("34")}, {"icon", Value("")}})}));
    ASSERT_TRUE(share->shareLumoButton->isSelected() && share->shareQQButton->isSelected());

    // The publish button is the custom view of the right bar item. It is cast to UIButton so that
    // a touch can be sent to it.
    auto publish = std::dynamic_pointer_cast<UIButton>(share->navigationItem()->rightBarButtonItem()->customView());
    ASSERT_TRUE(publish);
    publish->sendActionsForControlEvents(UIControlEventTouchUpInside);
    // After one tick only the root is left on the stack, which means the share screen was popped.
    clock.advance(1);
    // Back where the import started: the screen left by a pop.
    EXPECT_EQ(navigation->viewControllers().size(), 1u);

    auto& server = service.server();
    // The friends' call and the microblog share are the last two calls in the expected order, so
    // their arrival marks the end of the publish. The main thread is pumped for up to 90 seconds
    // while waiting.
    ASSERT_TRUE(pumpMainUntil(
        [&] { return !server.requests(standin::kWithPath).empty() && !server.requests(standin::kShareWeiboPath).empty(); },
        90s));

    // The calls as they arrived, in order.
    std::vector<std::string> calls;
    // Requests are walked in arrival order and the query string is cut off before the path is
    // compared. The modifyChannel path carries both the title and the place; a present "title"
    // parameter marks the title call. Requests on any other path are skipped.
    for (const standin::Request& r : server.requests()) {
        const std::string path = r.target.substr(0, r.target.find('?'));
        if (path == standin::kModifyChannelPath) {
            calls.push_back(param(r, "title") != "<none>" ? "title " + param(r, "title")
                                                           : "place " + param(r, "location") + " " + param(r, "locationText"));
        } else if (path == standin::kShareWithPath) {
            calls.push_back("visible to " + param(r, "suids"));
        } else if (path == standin::kWithPath) {
            calls.push_back("with " + param(r, "suids"));
        } else if (path == standin::kShareWeiboPath) {
            calls.push_back("share " + param(r, "othertype") + " " + param(r, "msg"));
        }
    }
    // Exactly five calls are expected. With both bindings on, the share carries othertype "2,3"
    // followed by the title as its message.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], "title " + title);
    // No visibility is chosen on the screen, and "all" is what arrives as the suids.
    EXPECT_EQ(calls[1], "visible to all");
    EXPECT_EQ(calls[2], "place 30.258700,120.152600 断桥残雪");
    EXPECT_EQ(calls[3], "with 12,34");
    EXPECT_EQ(calls[4], "share 2,3 " + title);
    window->setHidden(true);
    // The engine is torn down with globleUninit, which pairs with globleInit at the start. The
    // window is hidden first.
    PZFFmpeg::globleUninit();
}

// Each case publishes its own movie from a fresh share screen on the same navigation controller. A
// place removed through the sheet, or one with a zero latitude or longitude, must send no
// location; only the kept case does.
TEST(PublishThroughEngineTest, APlaceRemovedThroughTheSheetOrOnAZeroLineIsNotSent)
{
    PublishHome stage("publish-engine-place-test");
    ASSERT_TRUE(stage.enterHome());
    standin::StandInService& service = stage.service;
    PublishHome::logIn();
    PZFFmpeg::globleInit();
    std::filesystem::create_directories(FoundationRoots::documentsDirectory() + "/media");

    ScopedManualClock clock;
    auto window = UIWindow::initWithFrame(UIScreen::mainScreen()->bounds());
    window->makeKeyAndVisible();
    auto navigation = UINavigationController::initWithRootViewController(UIViewController::create());
    window->setRootViewController(navigation);

    struct Case {
        const char* name;
        CLLocationCoordinate2D place;
        bool removed;  // through the place sheet's first button, after choosing it
    };
    const Case cases[] = {
        {"removed", {30.2587, 120.1526}, true},
        {"on the equator", {0, 120.1526}, false},
        {"on the prime meridian", {30.2587, 0}, false},
        {"kept", {30.2587, 120.1526}, false},  // the one that is sent, so the others' silence means something
    };
    auto& server = service.server();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case index is appended to the file name, so each case records into a file of its
        // own.
        const std::string movie =
            FoundationRoots::documentsDirectory() + "/media/2012-05-01-15-30-0" + std::to_string(index) + ".MOV";
        ASSERT_EQ(GrowingMovie::recordWhole(movie, {.seconds = 1}), "");
        const Value guid = PZFFmpeg::getMovieGuid(movie);
        ASSERT_TRUE(guid.isString());
        auto share = VideoShareController::create();
        share->setGuid(guid);
        navigation->pushViewController_animated(share, false);
        clock.advance(1);
        share->message->setText(std::string("place ") + c.name);
        share->locationWithCoord_place(c.place, "断桥残雪");
        // A tap on the place's top button opens an action sheet. Its first button, "移除位置", removes
        // the place, and the map view is then hidden.
        if (c.removed) {
            share->locationTopButton->sendActionsForControlEvents(UIControlEventTouchUpInside);
            ASSERT_TRUE(UIActionSheet::currentSheet());
            EXPECT_EQ(UIActionSheet::currentSheet()->buttonTitleAtIndex(0), "移除位置");
            UIActionSheet::currentSheet()->simulateClickButtonAtIndex(0);
            EXPECT_TRUE(share->mapView->isHidden());
        }
        // A friend goes last: its call comes after the place's would have.
        share->withSomebody(Value::array({Value::dictionary({{"suid", Value(std::to_string(10 + index))}, {"icon", Value("")}})}));
        std::dynamic_pointer_cast<UIButton>(share->navigationItem()->rightBarButtonItem()->customView())
            ->sendActionsForControlEvents(UIControlEventTouchUpInside);
        clock.advance(1);
        // The index is raised before the wait, so after the n-th case exactly n friend calls must
        // have arrived.
        ++index;
        ASSERT_TRUE(pumpMainUntil([&] { return server.requests(standin::kWithPath).size() == size_t(index); }, 90s));
    }
    std::vector<std::string> places;
    // Only the modifyChannel requests that carry a location are kept; the title calls have none
    // and are skipped.
    for (const standin::Request& r : server.requests(standin::kModifyChannelPath)) {
        if (param(r, "location") != "<none>") {
            places.push_back(param(r, "location"));
        }
    }
    // Of the four cases, only "kept" may appear here: the removed place, the zero latitude and the
    // zero longitude all send nothing.
    EXPECT_EQ(places, std::vector<std::string>{"30.258700,120.152600"});
    window->setHidden(true);
    PZFFmpeg::globleUninit();
}

// A person types a title, picks a topic under it and publishes: the topic follows the typed text
// directly, and the text the screen shows is the title the service receives, also as the microblogs'
// message. A space the person typed before the topic stays; none is added.
TEST(PublishThroughEngineTest, ATitleWithAPickedTopicReachesTheServiceAsShown)
{
    // Twenty-six topics are installed for the picker, and only the Lumo binding is set, so the
    // share carries the title as its message.
    PublishHome stage("publish-engine-topic-test");
    ASSERT_TRUE(stage.enterHome());
    standin::StandInService& service = stage.service;
    standin::installTopicPages(service.server(), 26);
    PublishHome::logIn(Value::dictionary({{"bindLumoWeibo", Value(true)}}));
    PZFFmpeg::globleInit();
    std::filesystem::create_directories(FoundationRoots::documentsDirectory() + "/media");

    ScopedManualClock clock;
    // Advancing by the modal and the navigation durations together lets whichever transition is
    // running finish.
    const auto settle = [&] { clock.advance(UIModalTransitionDuration + UINavigationTransitionDuration); };
    auto window = UIWindow::initWithFrame(UIScreen::mainScreen()->bounds());
    window->makeKeyAndVisible();
    auto navigation = UINavigationController::initWithRootViewController(UIViewController::create());
    window->setRootViewController(navigation);
    // A finger on the middle of a view.
    const auto tapOn = [&](const Ref<UIView>& view, CGRect area) {
        window->simulateTap(view->convertPoint_toView(CGPointMake(CGRectGetMidX(area), CGRectGetMidY(area)), nullptr));
    };

    const struct {
        const char* typed;
        const char* title;
    } cases[] = {
        {"Evening walk", "Evening walk#西湖#"},
        {"断桥 ", "断桥 #西湖#"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string movie =
            FoundationRoots::documentsDirectory() + "/media/2012-05-01-16-30-0" + std::to_string(index) + ".MOV";
        ASSERT_EQ(GrowingMovie::recordWhole(movie, {.seconds = 1}), "");
        const Value guid = PZFFmpeg::getMovieGuid(movie);
        ASSERT_TRUE(guid.isString());
        auto share = VideoShareController::create();
        share->setGuid(guid);
        navigation->pushViewController_animated(share, false);
        settle();

        tapOn(share->message, share->message->bounds());
        ASSERT_TRUE(share->message->isFirstResponder());
        UIKeyboard::typeText(c.typed);
        tapOn(share->topicButton, share->topicButton->bounds());
        settle();
        auto topics = std::dynamic_pointer_cast<TopicViewController>(navigation->topViewController());
        ASSERT_TRUE(topics);
        ASSERT_TRUE(pumpMainUntil([&] { return topics->tableView()->numberOfRowsInSection(0) > 0; }, 20s));
        // The all-topics section is the last one. A recently used section can come before it after
        // an earlier pick, so the last section is used rather than section 0.
        const auto topicRow = NSIndexPath::indexPathForRow_inSection(0, topics->tableView()->numberOfSections() - 1);
        ASSERT_EQ(topics->tableView()->dataSource()->tableView_cellForRowAtIndexPath(topics->tableView(), topicRow)
                      ->textLabel()->text(),
                  "#西湖#");
        // Layout has to run first so that the row's rect matches what is on screen.
        topics->tableView()->layoutIfNeeded();
        tapOn(topics->tableView(), topics->tableView()->rectForRowAtIndexPath(topicRow));
        settle();
        ASSERT_EQ(navigation->topViewController(), share);
        EXPECT_EQ(share->message->text(), c.title);

        tapOn(share->navigationItem()->rightBarButtonItem()->customView(),
              share->navigationItem()->rightBarButtonItem()->customView()->bounds());
        settle();
        // Publishing takes the navigation back to its root screen.
        ASSERT_EQ(navigation->topViewController(), navigation->viewControllers().front());
        // With the index raised, the wait below expects as many published videos as cases run so
        // far.
        ++index;
        // The share to the microblog is the last of the calls.
        std::vector<standin::PublishedVideo> videos;
        // The share to the microblog is the last call, so a non-empty share message on the newest
        // video means this publish has finished.
        ASSERT_TRUE(pumpMainUntil(
            [&] {
                videos = service.published().all();
                return videos.size() == size_t(index) && !videos.back().shareMessage.empty();
            },
            90s));
        EXPECT_EQ(videos.back().title, c.title);
        // The title and the share message both equal the text shown on screen: "断桥 " followed by
        // "#西湖#" gives "断桥 #西湖#", with the typed space kept and none added.
        EXPECT_EQ(videos.back().shareMessage, c.title);
    }
    window->setHidden(true);
    PZFFmpeg::globleUninit();
}

}  // namespace PublishThroughEngineTest_cpp
}  // namespace
