// What the bridge makes of the engine's status events, delivered as an engine thread delivers them.
#include "bridge_support.h"

#include "platform/foundation/Clock.h"
#include "platform/uikit/UIApplication.h"
#include "widgets/StatusBarOverlay.h"

#include <thread>

namespace {

using namespace std::chrono_literals;
using bridgetest::BridgeTest;

using bridgetest::ShownMessages;

class StatusEvents : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        g_ffmpeg.set(PZFFmpeg::create());
        g_ffmpeg->setLocalVideos(Value::array({
            Value::dictionary({{"guid", Value("g1")}, {"upprocess", Value(0)}, {"status", Value(2)}}),
            Value::dictionary({{"guid", Value("g2")}, {"upprocess", Value(10)}, {"status", Value(4)}}),
        }));
    }
    void TearDown() override { g_ffmpeg.set(nullptr); }

    // Delivers the event from another thread, as the engine does, and waits for it.
    static void deliver(unsigned int act, int status, const char* msg, const char* msg2)
    {
        std::thread([=] { PZStatusChange(act, status, msg, msg2); }).join();
    }
};

TEST_F(StatusEvents, RemovingAnEntryByGuidLeavesTheOthersAndRacesNoUpdate)
{
    struct Case {
        const char* guid;
        bool removed;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"g9", false, {"g1", "g2"}},  // not listed
        {"g1", true, {"g2"}},
        {"g1", false, {"g2"}},  // already gone
        {"g2", true, {}},
    };
    const Value held = g_ffmpeg->localVideos();  // a copy a screen took earlier
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guid);
        EXPECT_EQ(g_ffmpeg->removeLocalVideo(c.guid), c.removed);
        std::vector<std::string> left;
        const Value list = g_ffmpeg->localVideos();
        for (const Value& entry : list.arrayItems()) {
            left.push_back(entry["guid"].stringValue());
        }
        EXPECT_EQ(left, c.left);
    }
    EXPECT_EQ(held.count(), 2u);  // copies handed out are not touched

    // Progress of engine threads and removals from the main thread, at once: the list stays whole.
    g_ffmpeg->setLocalVideos(Value::array({
        Value::dictionary({{"guid", Value("a")}, {"upprocess", Value(0)}}),
        Value::dictionary({{"guid", Value("b")}, {"upprocess", Value(0)}}),
    }));
    std::thread progress([] {
        for (int i = 0; i < 2000; ++i) {
            g_ffmpeg->setLocalVideoValue(i % 2 ? "a" : "b", Value(i % 100), "upprocess");
        }
    });
    EXPECT_TRUE(g_ffmpeg->removeLocalVideo("a"));
    progress.join();
    ASSERT_EQ(g_ffmpeg->localVideos().count(), 1u);
    EXPECT_EQ(g_ffmpeg->localVideos()[0]["guid"].stringValue(), "b");
}

TEST_F(StatusEvents, ProgressUpdatesOnlyTheMatchingEntryAndAlwaysPostsUpdateUI)
{
    bridgetest::NotificationLog notifications({kUpdateUINotification});
    const Value before = g_ffmpeg->localVideos();

    deliver(5, 1, "g9", "50");  // a job the list does not show
    EXPECT_TRUE(g_ffmpeg->localVideos().isEqual(before));
    EXPECT_EQ(notifications.posted().size(), 1u);

    deliver(5, 1, "g2", "42");
    const Value after = g_ffmpeg->localVideos();
    EXPECT_EQ(after[1]["upprocess"].intValue(), 42);
    EXPECT_EQ(after[0]["upprocess"].intValue(), 0);
    EXPECT_EQ(notifications.posted().size(), 2u);

    // The screen stays on while uploading: set on the main thread.
    ASSERT_TRUE(pumpMainUntil([] { return UIApplication::sharedApplication()->isIdleTimerDisabled(); }, 5s));
}

TEST_F(StatusEvents, EventsTheInterfaceDoesNotShowChangeNothing)
{
    bridgetest::NotificationLog notifications({kUpdateUINotification, kDeleteMediaNotification});
    const Value before = g_ffmpeg->localVideos();
    struct Event {
        unsigned int act;
        int status;
        const char* msg;
        const char* msg2;
    };
    const Event events[] = {
        {3, 0, "数据库错误", ""}, {4, 1, "提示", ""},    {1, 4, "", ""},   {7, 1, "", ""},
        {5, 0, "g1", "上传中"},   {5, 3, "g1", "title"}, {5, 5, "g1", "all"}, {5, 2, "g1", "2"},
    };
    for (const Event& e : events) {
        deliver(e.act, e.status, e.msg, e.msg2);
    }
    EXPECT_TRUE(g_ffmpeg->localVideos().isEqual(before));
    EXPECT_TRUE(notifications.posted().empty());
    EXPECT_EQ(drainMain(), 0);  // nothing handed to the main thread
}

TEST_F(StatusEvents, JobFactsReachTheSharedInstanceAndTheStatusBar)
{
    auto messages = std::make_shared<ShownMessages>();
    StatusBarOverlay::sharedOverlay()->setDelegate(messages);

    deliver(2, 5, "sc9", "");
    EXPECT_EQ(g_ffmpeg->livingScid().stringValue(), "sc9");
    deliver(5, 4, "g1", "12");
    EXPECT_TRUE(g_ffmpeg->importEnd());
    g_ffmpeg->startImport();
    EXPECT_FALSE(g_ffmpeg->importEnd());

    deliver(5, 6, "g1", "sc9");
    EXPECT_EQ(g_ffmpeg->localVideos()[0]["scid"].stringValue(), "sc9");
    deliver(5, 2, "g1", "4");
    ASSERT_TRUE(pumpMainUntil([&] { return messages->shown.size() >= 2; }, 10s));
    EXPECT_EQ(messages->shown, (std::vector<std::string>{"视频即将上传", "视频已暂停"}));

    PZFFmpeg::stopLive();
    EXPECT_TRUE(g_ffmpeg->livingScid().isNil());
    StatusBarOverlay::sharedOverlay()->setDelegate(nullptr);
}

// The engine's failures to save and uploads that cannot go on are said in the engine's words on the
// status bar; a stopped job's entry shows it paused, and the list is told to update.
TEST_F(StatusEvents, FailuresToSaveAndStoppedUploadsAreSaidOnTheStatusBar)
{
    auto messages = std::make_shared<ShownMessages>();
    StatusBarOverlay::sharedOverlay()->setDelegate(messages);
    bridgetest::NotificationLog notifications({kUpdateUINotification, kDeleteMediaNotification});

    deliver(3, 8, "存储空间已满，视频无法保存", "");
    deliver(3, 9, "服务器的回复无法识别，视频上传已停止", "g1");
    ASSERT_TRUE(pumpMainUntil([&] { return messages->shown.size() >= 2; }, 10s));
    EXPECT_EQ(messages->shown,
              (std::vector<std::string>{"存储空间已满，视频无法保存", "服务器的回复无法识别，视频上传已停止"}));
    EXPECT_EQ(g_ffmpeg->localVideos()[0]["status"].intValue(), 4);
    EXPECT_EQ(notifications.posted(), std::vector<std::string>{kUpdateUINotification});
    StatusBarOverlay::sharedOverlay()->setDelegate(nullptr);
}

// An upload that is not getting on but keeps trying by itself is said on the status bar; its entry
// stays as it is and the list is not told to update.
TEST_F(StatusEvents, AnUploadThatKeepsTryingIsSaidAndLeftAsItIs)
{
    auto messages = std::make_shared<ShownMessages>();
    StatusBarOverlay::sharedOverlay()->setDelegate(messages);
    bridgetest::NotificationLog notifications({kUpdateUINotification, kDeleteMediaNotification});
    const Value before = g_ffmpeg->localVideos();

    deliver(3, 11, "服务器的回复无法识别，视频上传会自动重试", "g1");
    ASSERT_TRUE(pumpMainUntil([&] { return !messages->shown.empty(); }, 10s));
    EXPECT_EQ(messages->shown, std::vector<std::string>{"服务器的回复无法识别，视频上传会自动重试"});
    EXPECT_TRUE(g_ffmpeg->localVideos().isEqual(before));
    EXPECT_TRUE(notifications.posted().empty());
    StatusBarOverlay::sharedOverlay()->setDelegate(nullptr);
}

// A call of the job the service refused for good (its place, its friends) is said when it happens, and
// the job's success is never told without it; a job without refusals is told its success alone.
TEST_F(StatusEvents, RefusedCallsAreSaidAndTheSuccessIsNeverToldWithoutThem)
{
    auto messages = std::make_shared<ShownMessages>();
    StatusBarOverlay::sharedOverlay()->setDelegate(messages);

    // One at a time, as they come apart in an upload: a message put up at once drops those waiting.
    const struct {
        unsigned int act;
        int status;
        const char* msg;
        const char* msg2;
    } events[] = {{3, 10, "服务器没有接受视频的地点", "g1"},
                  {3, 10, "服务器没有接受视频的好友：好友不存在", "g1"},
                  {5, 2, "g1", "3"},
                  {5, 2, "g2", "3"}};
    size_t shown = 0;
    for (const auto& e : events) {
        deliver(e.act, e.status, e.msg, e.msg2);
        ++shown;
        ASSERT_TRUE(pumpMainUntil([&] { return messages->shown.size() >= shown; }, 10s)) << e.msg;
    }
    EXPECT_EQ(messages->shown,
              (std::vector<std::string>{"服务器没有接受视频的地点", "服务器没有接受视频的好友：好友不存在",
                                        "视频上传成功！但服务器没有接受视频的地点；服务器没有接受视频的好友：好友不存在",
                                        "视频上传成功！"}));
    // Told once: the job's refusals are not told with a later success.
    EXPECT_EQ(g_ffmpeg->takeCommitRefusals("g1"), "");
    // A finished job's refused call is said, and not kept for a success that has been told already.
    deliver(3, 10, "服务器没有接受视频的分享", "g2");
    ASSERT_TRUE(pumpMainUntil([&] { return messages->shown.size() >= 5; }, 10s));
    EXPECT_EQ(messages->shown.back(), "服务器没有接受视频的分享");
    EXPECT_EQ(g_ffmpeg->takeCommitRefusals("g2"), "");
    StatusBarOverlay::sharedOverlay()->setDelegate(nullptr);
}

// A job reported with status 0 (no user token) puts up nothing of its own: the status bar's waiting
// messages are dropped but for the oldest (on show, or the next to show), and nothing of the job's
// entry changes.
TEST_F(StatusEvents, StatusZeroOnlyClearsTheWaitingMessages)
{
    ScopedManualClock clock;
    const Ref<StatusBarOverlay> overlay = StatusBarOverlay::sharedOverlay();
    overlay->resetForTesting();
    auto messages = std::make_shared<ShownMessages>();
    overlay->setDelegate(messages);
    overlay->postMessage_duration("一", 10);
    overlay->postMessage_duration("二", 10);
    overlay->postMessage_duration("三", 10);
    drainMain();
    clock.advance(1);
    drainMain();
    ASSERT_EQ(messages->shown, std::vector<std::string>{"一"});

    deliver(5, 2, "g1", "0");
    const auto waiting = [&] {
        std::vector<std::string> texts;
        for (const Value& message : overlay->messageQueue()) {
            texts.push_back(message[kStatusBarOverlayMessageKey].stringValue());
        }
        return texts;
    };
    ASSERT_TRUE(pumpMainUntil([&] { return waiting() == std::vector<std::string>{"二"}; })) << testing::PrintToString(waiting());
    for (int second = 0; second < 40; ++second) {
        clock.advance(1);
        drainMain();
    }
    EXPECT_EQ(messages->shown, (std::vector<std::string>{"一", "二"}));
    EXPECT_TRUE(overlay->messageQueue().empty());
    EXPECT_EQ(g_ffmpeg->localVideos()[0]["status"].intValue(), 2);
    overlay->setDelegate(nullptr);
}

TEST_F(StatusEvents, EntriesAreChangedUnderTheGuardWhileTheMainThreadReadsThem)
{
    std::atomic<bool> done{false};
    std::thread engine([&] {
        for (int i = 0; i < 300; ++i) {
            PZStatusChange(5, 1, "g1", std::to_string(i % 101).c_str());
            PZStatusChange(5, 6, "g2", ("sc" + std::to_string(i)).c_str());
        }
        done = true;
    });
    int reads = 0;
    do {
        const Value list = g_ffmpeg->localVideos();
        ASSERT_EQ(list.count(), 2u);
        EXPECT_LE(list[0]["upprocess"].intValue(), 100);
        ++reads;
    } while (!done);
    engine.join();
    EXPECT_EQ(g_ffmpeg->localVideos()[1]["scid"].stringValue(), "sc299");
    EXPECT_GT(reads, 0);
}

}  // namespace
