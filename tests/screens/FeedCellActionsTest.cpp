// What the feed cell does on its own: people, rows and the caption's sheet, the forward flag, and a
// local entry's pause, resume, delete and upload progress through the engine bridge.
#include <atomic>
#include <mutex>
#include <thread>

#include "FeedCellTestSupport.h"
#include "bridge/PZFFmpeg.h"
#include "engine/UtilityAdapter.h"
#include "engine/printlog.h"
#include "platform/foundation/Clock.h"
#include "platform/uikit/UIActionSheet.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIProgressView.h"
#include "shell/FeedCellFull.h"
#include "shell/FeedVC.h"
#include "shell/UploadControl.h"
#include "shell/VideoMainPage.h"
#include "social/MapVC.h"
#include "social/MessageBoxVC.h"
#include "social/Share.h"
#include "social/UIUserButton.h"

namespace {
namespace FeedCellActionsTest_cpp {

using namespace feedcelltest;

// The engine's job operations as it logs them when they are queued ("JobOperation:oper:2,guid:g1,...").
std::mutex g_engineLogMutex;
std::vector<std::string> g_engineLog;
void recordEngineLine(const char*, const char* message)
{
    std::lock_guard hold(g_engineLogMutex);
    g_engineLog.emplace_back(message != nullptr ? message : "");
}
std::vector<std::string> jobOperations()
{
    std::lock_guard hold(g_engineLogMutex);
    std::vector<std::string> operations;
    for (const std::string& line : g_engineLog) {
        if (line.starts_with("JobOperation:")) {
            operations.push_back(line);
        }
    }
    return operations;
}

class FeedCellActionsTest : public FeedCellFixture {
protected:
    void SetUp() override
    {
        FeedCellFixture::SetUp();
        // The bridge's shared instance with its local list, and the engine's log on, so the test sees
        // which job operations the cell queued. Nothing runs the queued jobs.
        UtilityAdapter_Callbacks callbacks{};
        callbacks.status = &PZStatusChange;
        callbacks.printlog = &recordEngineLine;
        UtilityAdapter_SetupCallbacks(&callbacks);
        setlogfile("");
        enableprintlog(true);
        {
            std::lock_guard hold(g_engineLogMutex);
            g_engineLog.clear();
        }
        g_ffmpeg.set(PZFFmpeg::create());
        UIAlertView::resetRecords();
        UIActionSheet::resetRecords();
    }
    void TearDown() override
    {
        enableprintlog(false);
        UtilityAdapter_SetupCallbacks(nullptr);
        g_ffmpeg.set(nullptr);
        FeedCellFixture::TearDown();
    }
    Ref<FeedCellFull> showItem(const Value& item, bool haveHead = true)
    {
        const Ref<FeedCellFull> cell = FeedCellFull::myinit_andReuse(navigation, kFeedCellReuseIdentifier);
        cell->setFrame(CGRectMake(0, 0, 320, FeedCellFull::getHeight_haveHead(item, haveHead)));
        cell->fullFillWithInfo_withHead_andNavigationController(item, haveHead, navigation);
        return cell;
    }
    Ref<FeedCellFull> showLocal(const Value& entry)
    {
        const Ref<FeedCellFull> cell = FeedCellFull::myinit_andReuse(navigation, kLocalFeedCellReuseIdentifier);
        cell->setFrame(CGRectMake(0, 0, 320, 228));
        cell->fullFillWithLocalInfo_andParentController(entry, nullptr);
        return cell;
    }
    static Ref<UIButton> row(const Ref<FeedCellFull>& cell, NSInteger index)
    {
        return std::dynamic_pointer_cast<UIButton>(cell->contentView()->viewWithTag(kFeedRowTagBase + index));
    }
    static void tap(const Ref<UIControl>& control) { control->sendActionsForControlEvents(UIControlEventTouchUpInside); }
    Ref<UIViewController> pushed() const { return navigation->topViewController(); }
    // Lets a push or presentation finish on the process clock.
    void settle(ScopedManualClock& clock) { clock.advance(1); }
    Value listEntry(const std::string& guid) const
    {
        const Value videos = g_ffmpeg->localVideos();
        for (size_t i = 0; i < videos.count(); ++i) {
            if (videos[i]["guid"].stringValue() == guid) {
                return videos[i];
            }
        }
        return Value();
    }
};

TEST_F(FeedCellActionsTest, RowsAndAvatarsAskForALoginFirst)
{
    const Ref<FeedCellFull> cell = showItem(videoItem({.marks = 1, .comments = 1}));
    const Ref<UIViewController> root = pushed();
    tap(cell->head());
    tap(row(cell, 0));
    tap(row(cell, 2));
    EXPECT_EQ(prompts->loginPrompts, 3);
    EXPECT_EQ(pushed(), root);
    EXPECT_FALSE(UIActionSheet::currentSheet());
}

TEST_F(FeedCellActionsTest, RowsOpenTheVideoPage)
{
    logIn();
    ScopedManualClock clock;
    // Marks, caption without place or people, "all comments", a comment: each opens the video page.
    const Ref<FeedCellFull> cell = showItem(videoItem({.marks = 2, .comments = 3}));
    for (NSInteger index : {0, 1, 2, 3}) {
        SCOPED_TRACE(index);
        tap(row(cell, index));
        settle(clock);
        const auto page = std::dynamic_pointer_cast<VideoMainPage>(pushed());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->type(), 2);
        EXPECT_EQ(page->data().stringValue(), "sc3001");
        EXPECT_FALSE(UIActionSheet::currentSheet());
        navigation->popViewControllerAnimated(false);
    }
}

TEST_F(FeedCellActionsTest, CaptionWithPlaceAndPeopleOffersASheet)
{
    logIn();
    ScopedManualClock clock;
    const Ref<FeedCellFull> cell = showItem(videoItem({.place = true, .people = 2}));
    struct Case {
        NSInteger index;
        std::string opens;  // "map", "user 1002", "user 1003", "video", "nothing"
    };
    const Ref<UIViewController> root = pushed();
    for (const Case& c : std::vector<Case>{{0, "map"}, {3, "video"}, {4, "nothing"}}) {
        SCOPED_TRACE(c.opens);
        tap(row(cell, 0));
        const Ref<UIActionSheet> sheet = UIActionSheet::currentSheet();
        ASSERT_TRUE(sheet);
        ASSERT_EQ(sheet->numberOfButtons(), 5);
        EXPECT_EQ(sheet->buttonTitleAtIndex(0), "杭州西湖");
        EXPECT_EQ(sheet->buttonTitleAtIndex(1), "小红");
        EXPECT_EQ(sheet->buttonTitleAtIndex(2), "阿刚");
        EXPECT_EQ(sheet->buttonTitleAtIndex(3), "评论");
        EXPECT_EQ(sheet->buttonTitleAtIndex(4), "取消");
        EXPECT_EQ(sheet->cancelButtonIndex(), -1);
        sheet->simulateClickButtonAtIndex(c.index);
        settle(clock);
        if (c.opens == "map") {
            const auto map = std::dynamic_pointer_cast<MapVC>(pushed());
            ASSERT_TRUE(map);
            EXPECT_EQ(map->channel()["scid"].stringValue(), "sc3001");
        } else if (c.opens == "video") {
            const auto page = std::dynamic_pointer_cast<VideoMainPage>(pushed());
            ASSERT_TRUE(page);
            EXPECT_EQ(page->data().stringValue(), "sc3001");
        } else if (c.opens == "nothing") {
            EXPECT_EQ(pushed(), root);
        } else {
            EXPECT_NE(pushed(), root);
            EXPECT_EQ(pushed()->className(), "FeedVC");
        }
        navigation->popToRootViewControllerAnimated(false);
    }
}

TEST_F(FeedCellActionsTest, ForwardFlagPresentsTheShareDialogWithoutLogin)
{
    ScopedManualClock clock;
    const Ref<FeedCellFull> cell = showItem(forwardItem({}));
    // Filled twice: the flag still sends once.
    cell->fullFillWithInfo_withHead_andNavigationController(forwardItem({}), true, navigation);
    tap(cell->forwardFlag());
    settle(clock);
    const auto presented = std::dynamic_pointer_cast<UINavigationController>(navigation->modalViewController());
    ASSERT_TRUE(presented);
    ASSERT_EQ(presented->viewControllers().size(), 1u);
    const auto share = std::dynamic_pointer_cast<Share>(presented->viewControllers()[0]);
    ASSERT_TRUE(share);
    EXPECT_EQ(share->channel()["scid"].stringValue(), "sc3001");
    EXPECT_EQ(prompts->loginPrompts, 0);
}

TEST_F(FeedCellActionsTest, PauseAndResumeQueueTheEngineOperations)
{
    g_ffmpeg->setLocalVideos(Value::array({localEntry("g1", 1, 30), localEntry("g2", 0, 0)}));
    const Ref<FeedCellFull> cell = showLocal(g_ffmpeg->localVideos()[0]);
    const Ref<UIButton> pause = cell->localUploadControl()->upload_pause();
    tap(pause);
    EXPECT_EQ(pause->titleForState(UIControlStateNormal), "继续");
    EXPECT_EQ(listEntry("g1")["status"].intValue(), 4);
    tap(pause);
    EXPECT_EQ(pause->titleForState(UIControlStateNormal), "暂停");
    EXPECT_EQ(listEntry("g1")["status"].intValue(), 2);
    EXPECT_EQ(jobOperations(), (std::vector<std::string>{"JobOperation:oper:2,guid:g1,extdata:",
                                                         "JobOperation:oper:1,guid:g1,extdata:"}));

    // An entry in another status ignores the button.
    const Ref<FeedCellFull> other = showLocal(g_ffmpeg->localVideos()[1]);
    tap(other->localUploadControl()->upload_pause());
    EXPECT_EQ(other->localUploadControl()->upload_pause()->titleForState(UIControlStateNormal), "*");
    EXPECT_EQ(jobOperations().size(), 2u);
}

// An upload the engine stopped (here: the upload server would not close the file) shows paused on its
// row as soon as the bridge is told, so the person's tap continues it rather than pausing it again.
TEST_F(FeedCellActionsTest, AnUploadTheEngineStoppedShowsPausedAndItsTapContinuesIt)
{
    g_ffmpeg->setLocalVideos(Value::array({localEntry("g1", 2, 100)}));
    const Ref<FeedCellFull> cell = showLocal(g_ffmpeg->localVideos()[0]);
    const Ref<UIButton> pause = cell->localUploadControl()->upload_pause();
    ASSERT_EQ(pause->titleForState(UIControlStateNormal), "暂停");

    std::thread engine([] { PZStatusChange(3, 9, "视频上传失败，服务器没有接受上传完的视频文件", "g1"); });
    engine.join();
    ASSERT_TRUE(pumpMainUntil([&] { return pause->titleForState(UIControlStateNormal) == "继续"; }));
    tap(pause);
    EXPECT_EQ(pause->titleForState(UIControlStateNormal), "暂停");
    EXPECT_EQ(listEntry("g1")["status"].intValue(), 2);
    EXPECT_EQ(jobOperations(), std::vector<std::string>{"JobOperation:oper:1,guid:g1,extdata:"});
}

// The advertisement opens the screen its "pos" names on the cell's navigation controller, and asks
// nobody to log in first.
TEST_F(FeedCellActionsTest, TheAdvertisementOpensTheScreenItNamesWithoutALogin)
{
    ScopedManualClock clock;
    struct Case {
        const char* action;
        const char* data;
        std::function<bool(const Ref<UIViewController>&)> opened;
    };
    const Case cases[] = {
        {"user", "1002",
         [](const Ref<UIViewController>& top) {
             auto feed = std::dynamic_pointer_cast<FeedVC>(top);
             return feed && feed->type() == FeedTypeUser && feed->suid().stringValue() == "1002";
         }},
        {"topic", "t4001",
         [](const Ref<UIViewController>& top) {
             auto feed = std::dynamic_pointer_cast<FeedVC>(top);
             return feed && feed->type() == FeedTypeTopic && feed->suid().stringValue() == "t4001";
         }},
        {"sys", "", [](const Ref<UIViewController>& top) { return bool(std::dynamic_pointer_cast<MessageBoxVC>(top)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const Ref<UIViewController> root = pushed();
        Value item = adItem();
        Value pos = item["pos"];
        pos.setObject_forKey(Value(c.action), "action");
        pos.setObject_forKey(Value(c.data), "data");
        const Ref<FeedCellFull> cell = showItem(item);
        // The tap itself asks for no account; a page the service then refuses to a signed-out person
        // offers to sign in, as every list that needs an account does.
        const int promptsBefore = prompts->loginPrompts;
        tap(cell->adBody());
        EXPECT_EQ(prompts->loginPrompts, promptsBefore);
        settle(clock);
        EXPECT_TRUE(c.opened(pushed()));
        navigation->popToRootViewControllerAnimated(false);
        ASSERT_EQ(pushed(), root);
    }
}

TEST_F(FeedCellActionsTest, DeleteAsksAndRemovesTheEntry)
{
    ScopedManualClock clock;
    g_ffmpeg->setLocalVideos(Value::array({localEntry("g1", 2, 10), localEntry("g2", 1, 50)}));
    const Ref<FeedCellFull> cell = showLocal(g_ffmpeg->localVideos()[0]);

    tap(cell->localUploadControl()->upload_delete());
    Ref<UIAlertView> alert = UIAlertView::currentAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "提示");
    EXPECT_EQ(alert->message(), "确认删除？");
    ASSERT_EQ(alert->numberOfButtons(), 2);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "取消");
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "确定");
    alert->simulateClickButtonAtIndex(0);
    EXPECT_EQ(g_ffmpeg->localVideos().count(), 2u);
    EXPECT_TRUE(jobOperations().empty());

    tap(cell->localUploadControl()->upload_delete());
    alert = UIAlertView::currentAlert();
    ASSERT_TRUE(alert);
    alert->simulateClickButtonAtIndex(1);
    EXPECT_EQ(jobOperations(), std::vector<std::string>{"JobOperation:oper:4,guid:g1,extdata:"});
    ASSERT_EQ(g_ffmpeg->localVideos().count(), 1u);
    EXPECT_EQ(g_ffmpeg->localVideos()[0]["guid"].stringValue(), "g2");
    // Half a second later the (here absent) own page would be refreshed; nothing breaks without it.
    clock.advance(0.5);
}

TEST_F(FeedCellActionsTest, ProgressFromTheEngineMovesOnlyItsOwnBar)
{
    g_ffmpeg->setLocalVideos(Value::array({localEntry("g1", 1, 0), localEntry("g2", 1, 0)}));
    const Ref<FeedCellFull> first = showLocal(g_ffmpeg->localVideos()[0]);
    const Ref<FeedCellFull> second = showLocal(g_ffmpeg->localVideos()[1]);
    const Ref<FeedCellFull> video = showItem(videoItem({}));
    // The engine reports progress on its own thread, through the bridge's status callback.
    std::thread engine([] { PZStatusChange(5, 1, "g1", "45"); });
    engine.join();
    ASSERT_TRUE(pumpMainUntil([&] { return first->localUploadControl()->progress()->progress() > 0.4f; }));
    drainMain();
    EXPECT_FLOAT_EQ(first->localUploadControl()->progress()->progress(), 0.45f);
    EXPECT_FLOAT_EQ(second->localUploadControl()->progress()->progress(), 0.0f);
    EXPECT_FALSE(video->isLocalMedia());

    // A report for an entry that was deleted meanwhile changes nothing.
    g_ffmpeg->removeLocalVideo("g2");
    std::thread late([] { PZStatusChange(5, 1, "g2", "80"); });
    late.join();
    drainMain();
    EXPECT_FLOAT_EQ(second->localUploadControl()->progress()->progress(), 0.0f);
}

// Engine threads report progress while the main thread deletes entries, rebuilds the list and refills
// and releases cells; run under the thread sanitiser too.
TEST_F(FeedCellActionsTest, ProgressWhileTheListChanges)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> engines;
    for (int t = 0; t < 2; ++t) {
        engines.emplace_back([&stop, t] {
            int step = 0;
            while (!stop.load()) {
                const std::string guid = "g" + std::to_string(step % 4);
                PZStatusChange(5, 1, guid.c_str(), std::to_string((step * 7 + t) % 101).c_str());
                ++step;
            }
        });
    }
    constexpr int kRounds = 60;
    std::vector<Ref<FeedCellFull>> cells;
    for (int round = 0; round < kRounds; ++round) {
        cells.clear();
        drainMain();
        Value list = Value::array();
        for (int i = 0; i < 4; ++i) {
            list.addObject(localEntry(("g" + std::to_string(i)).c_str(), 1, 0));
        }
        g_ffmpeg->setLocalVideos(list);
        for (int i = 0; i < 4; ++i) {
            cells.push_back(showLocal(g_ffmpeg->localVideos()[size_t(i)]));
        }
        g_ffmpeg->removeLocalVideo("g" + std::to_string(round % 4));
        cells[size_t(round % 4)]->fullFillWithInfo_withHead_andNavigationController(followItem(), false, navigation);
        drainMain();
        ASSERT_EQ(g_ffmpeg->localVideos().count(), 3u) << "round " << round;
        ASSERT_TRUE(listEntry("g" + std::to_string(round % 4)).isNil()) << "round " << round;
        ASSERT_FALSE(cells[size_t(round % 4)]->isLocalMedia()) << "round " << round;
    }
    stop = true;
    for (std::thread& engine : engines) {
        engine.join();
    }
    drainMain();

    // Once the reports are over, every bar shows its entry's latest value, whatever order the two
    // threads' reports reached the main thread in, and the cell refilled with a followed person's item
    // shows no upload.
    const int removed = (kRounds - 1) % 4;
    EXPECT_FALSE(cells[size_t(removed)]->isLocalMedia());
    for (int i = 0; i < 4; ++i) {
        if (i != removed) {
            const Value entry = listEntry("g" + std::to_string(i));
            ASSERT_FALSE(entry.isNil()) << i;
            EXPECT_FLOAT_EQ(cells[size_t(i)]->localUploadControl()->progress()->progress(),
                            float(entry["upprocess"].doubleValue() / 100))
                << i;
        }
    }
    // And one more report each still reaches only its own cell.
    std::thread last([] {
        for (int i = 0; i < 4; ++i) {
            PZStatusChange(5, 1, ("g" + std::to_string(i)).c_str(), std::to_string(10 + i * 20).c_str());
        }
    });
    last.join();
    drainMain();
    for (int i = 0; i < 4; ++i) {
        if (i != removed) {
            EXPECT_FLOAT_EQ(cells[size_t(i)]->localUploadControl()->progress()->progress(), float(10 + i * 20) / 100)
                << i;
        }
    }
    EXPECT_TRUE(listEntry("g" + std::to_string(removed)).isNil());
}

}  // namespace FeedCellActionsTest_cpp
}  // namespace
