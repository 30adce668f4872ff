// A clip published while the service cannot be reached waits in the engine: 我的, opened with the service
// still gone, lists it among the local videos although its own first page never came, and the status
// bar says the video waits for the network and will upload by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/LoginState.h"
#include "api/SessionHooks.h"
#include "bridge/PZFFmpeg.h"
#include "capture/VideoShareController.h"
#include "fixtures/GrowingMovie.h"
#include "fixtures/PublishHome.h"
#include "fixtures/RefusingPort.h"
#include "net/http/HTTPRequest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSPathUtilities.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITextView.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UILabel.h"
#include "shell/FeedCellFull.h"
#include "shell/FeedVC.h"
#include "shell/UploadControl.h"
#include "widgets/RadialMenu.h"
#include "widgets/StatusBarOverlay.h"

namespace {
namespace OfflinePublishTest_cpp {

using namespace std::chrono_literals;

class NetworkBoxes : public UIApplicationDelegate, public ApplicationServices {
public:
    void showNetError(const Value& text) override { shown.push_back(text.stringValue()); }
    std::vector<std::string> shown;
};

// The status bar's messages as they come up, with the mark each shows ("" for none).
class StatusBarMessages : public StatusBarOverlayDelegate {
public:
    void statusBarOverlayDidSwitchFromOldMessage_toNewMessage(const Value&, const std::string& message) override
    {
        shown.push_back(message);
        const Ref<UILabel> mark = StatusBarOverlay::sharedOverlay()->finishedLabel();
        marks.push_back(mark->isHidden() ? std::string() : mark->text());
    }
    std::vector<std::string> shown;
    std::vector<std::string> marks;
};

// What a test does on 我的 once it lists the waiting clip, with the service still gone.
using OnMine = std::function<void(const Ref<FeedVC>& mine, const Ref<UIWindow>& window, ScopedManualClock& clock,
                                  const StatusBarMessages& statusBar)>;

// Publishes a clip with the service gone, then shows 我的: opened afterwards, or on show beneath the
// publish screen from before (its first page already failed, with nothing waiting then).
void publishOfflineAndShowMine(bool mineBeneath, const OnMine& then = nullptr)
{
    PublishHome stage("offline-publish-test");
    ASSERT_TRUE(stage.enterHome());
    // Nothing answers, from the engine's start on.
    ::setenv("OMBRI_SERVICE_HOST", RefusingPort::shared().hostPort().c_str(), 1);
    PublishHome::logIn();
    StatusBarOverlay::sharedOverlay()->resetForTesting();
    const auto statusBar = std::make_shared<StatusBarMessages>();
    StatusBarOverlay::sharedOverlay()->setDelegate(statusBar);
    const auto boxes = std::make_shared<NetworkBoxes>();
    UIApplication::sharedApplication()->setDelegate(boxes);
    PZFFmpeg::globleInit();

    std::filesystem::create_directories(FoundationRoots::documentsDirectory() + "/media");
    const std::string movie = FoundationRoots::documentsDirectory() + "/media/2012-05-01-15-30-00.MOV";
    ASSERT_EQ(GrowingMovie::recordWhole(movie, {.seconds = 1}), "");
    const Value guid = PZFFmpeg::getMovieGuid(movie);
    ASSERT_TRUE(guid.isString());

    ScopedManualClock clock;
    auto window = UIWindow::initWithFrame(UIScreen::mainScreen()->bounds());
    window->makeKeyAndVisible();
    auto navigation = UINavigationController::initWithRootViewController(UIViewController::create());
    window->setRootViewController(navigation);
    Ref<FeedVC> mine;
    // 我的, its first page refused by the unreachable service.
    const auto showMine = [&] {
        mine = FeedVC::myinitWithType_andSuid_isRoot(FeedTypeMine, getSelfSuid(), true);
        navigation->pushViewController_animated(mine, false);
        clock.advance(1);
        return pumpMainUntil(
            [&] { return !mine->getNewRequest() && HTTPRequest::sharedQueue()->operationCount() == 0; }, 30s);
    };
    if (mineBeneath) {
        ASSERT_TRUE(showMine());
        ASSERT_EQ(mine->localChannels().count(), 0u);
        boxes->shown.clear();
    }
    auto share = VideoShareController::create();
    share->setGuid(guid);
    navigation->pushViewController_animated(share, false);
    clock.advance(1);
    share->message->setText("断桥的晚霞");
    auto publish = std::dynamic_pointer_cast<UIButton>(share->navigationItem()->rightBarButtonItem()->customView());
    ASSERT_TRUE(publish);
    publish->sendActionsForControlEvents(UIControlEventTouchUpInside);
    clock.advance(1);
    ASSERT_EQ(navigation->viewControllers().size(), mineBeneath ? 2u : 1u);
    // The engine takes the job: it waits to upload.
    ASSERT_TRUE(pumpMainUntil(
        [&] {
            PZFFmpeg::findAllFlvs();
            const Value listed = g_ffmpeg->localVideos();
            for (const Value& entry : listed.arrayItems()) {
                if (entry["guid"].isEqual(guid) && (entry["status"].intValue() == 1 || entry["status"].intValue() == 2)) {
                    return true;
                }
            }
            return false;
        },
        30s));

    if (mineBeneath) {
        // Back on 我的 from the publish screen.
        ASSERT_TRUE(pumpMainUntil(
            [&] {
                return mine->localChannels().count() == 1 && !mine->getNewRequest() &&
                       HTTPRequest::sharedQueue()->operationCount() == 0;
            },
            30s));
    } else {
        ASSERT_TRUE(showMine());
    }
    drainMain();
    EXPECT_EQ(boxes->shown, std::vector<std::string>{""});
    ASSERT_EQ(mine->localChannels().count(), 1u);
    EXPECT_EQ(mine->localChannels()[0]["guid"].stringValue(), guid.stringValue());
    EXPECT_EQ(mine->table()->numberOfRowsInSection(0), 1);
    std::vector<std::string> said = statusBar->shown;
    for (const Value& message : StatusBarOverlay::sharedOverlay()->messageQueue()) {
        said.push_back(message[kStatusBarOverlayMessageKey].stringValue());
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), "网络连接不上，视频将在联网后自动上传"), 1) << ::testing::PrintToString(said);
    if (then) {
        then(mine, window, clock, *statusBar);
    }
    StatusBarOverlay::sharedOverlay()->setDelegate(nullptr);

    window->setHidden(true);
    UIApplication::sharedApplication()->setDelegate(nullptr);
    PZFFmpeg::globleUninit();
}

TEST(OfflinePublishTest, AClipPublishedOfflineIsListedOnMineAndSaidToWaitForTheNetwork)
{
    publishOfflineAndShowMine(false);
}

TEST(OfflinePublishTest, MineOnShowBeneathThePublishScreenListsTheClipWhenItShowsAgain)
{
    publishOfflineAndShowMine(true);
}

// The notice that the clip waits for the network is no success: it shows without the "✔".
TEST(OfflinePublishTest, TheWaitForTheNetworkShowsWithoutTheSuccessMark)
{
    publishOfflineAndShowMine(false, [](const Ref<FeedVC>&, const Ref<UIWindow>&, ScopedManualClock& clock,
                                        const StatusBarMessages& statusBar) {
        const std::string waits = "网络连接不上，视频将在联网后自动上传";
        for (int step = 0; step < 50 && std::find(statusBar.shown.begin(), statusBar.shown.end(), waits) ==
                                            statusBar.shown.end();
             ++step) {
            clock.advance(0.5);
            drainMain();
        }
        const auto shown = std::find(statusBar.shown.begin(), statusBar.shown.end(), waits);
        ASSERT_NE(shown, statusBar.shown.end()) << ::testing::PrintToString(statusBar.shown);
        EXPECT_EQ(statusBar.marks[size_t(shown - statusBar.shown.begin())], "");
        // Whatever else the status bar said meanwhile, only a success carries the mark.
        for (size_t i = 0; i < statusBar.shown.size(); ++i) {
            if (statusBar.marks[i] == "✔") {
                EXPECT_NE(statusBar.shown[i].find("成功"), std::string::npos) << statusBar.shown[i];
            }
        }
    });
}

// On 我的 the waiting clip's 暂停 is clear of the record button once the list is scrolled to its end,
// and a tap where 暂停 shows pauses the upload.
TEST(OfflinePublishTest, TheWaitingClipsPauseIsClearOfTheRecordButtonAndTakesTheTap)
{
    publishOfflineAndShowMine(false, [](const Ref<FeedVC>& mine, const Ref<UIWindow>& window, ScopedManualClock& clock,
                                        const StatusBarMessages&) {
        const Ref<UITableView> table = mine->table();
        table->simulateDrag(table->maximumContentOffset());
        clock.advance(1);
        drainMain();
        const auto cell = std::dynamic_pointer_cast<FeedCellFull>(
            table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0)));
        ASSERT_TRUE(cell);
        const Ref<UIButton> pause = cell->localUploadControl()->upload_pause();
        ASSERT_EQ(pause->titleForState(UIControlStateNormal), "暂停");
        const Ref<UIView> button = mine->coolMenu()->addButton();
        const CGRect record = button->convertRect_toView(button->bounds(), window);
        const CGRect control = cell->localUploadControl()->convertRect_toView(cell->localUploadControl()->bounds(), window);
        const CGRect list = table->convertRect_toView(table->bounds(), window);
        // The whole strip shows inside the list, and none of it lies under the button.
        EXPECT_TRUE(CGRectContainsRect(list, control));
        EXPECT_FALSE(CGRectIntersectsRect(control, record));
        // A tap where 暂停 shows reaches it.
        const CGRect where = pause->convertRect_toView(pause->bounds(), window);
        window->simulateTap(CGPointMake(CGRectGetMidX(where), CGRectGetMidY(where)));
        clock.advance(1);
        drainMain();
        EXPECT_EQ(pause->titleForState(UIControlStateNormal), "继续");
        EXPECT_FALSE(mine->coolMenu()->isExpanding());
    });
}

}  // namespace OfflinePublishTest_cpp
}  // namespace
