// The current job's display text, made once a second: what each state of the job and the network shows,
// the percentage and the speed taking turns by the second, and the text of a job that stopped being
// current cleared for the one that took its place.
#include "upload_fixture.h"

#include "engine/jobthread.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>

namespace {
namespace upload_display_test_cpp {

using uploadtest::Event;
using uploadtest::UploadFixture;

constexpr time_t kEvenSecond = 1700000000;

class UploadDisplayTest : public UploadFixture {
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        crtfun::setwallclock(kEvenSecond);
        g_uploadstatus.store(0);
    }
    void TearDown() override
    {
        crtfun::setwallclock(0);
        UploadFixture::TearDown();
    }

    // A job that is sending: it has its token, no commit before the blocks, and an open connection.
    static std::unique_ptr<_UploadObject> sendingJob(const std::string& guid, uint32_t ct, int status = 2)
    {
        auto job = std::make_unique<_UploadObject>();
        job->guid = guid;
        job->ct = ct;
        job->status = status;
        job->uploadtoken = "sc1";
        job->filesize = 1000;
        job->remainsize = 250;
        job->conn[1].sock = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        return job;
    }

    // The display events reported by one update.
    std::vector<Event> show(_UploadObject* job)
    {
        const size_t before = record().events.size();
        {
            std::lock_guard<crtfun::crtmutex> hold(curupmtx);
            _upload_update_display_status(job);
        }
        std::vector<Event> shown;
        const auto events = record().events;
        for (size_t i = before; i < events.size(); ++i) {
            if (events[i].act == 5 && events[i].status == 0) {
                shown.push_back(events[i]);
            }
        }
        return shown;
    }

    // The one text the update reports for the job.
    std::string textOf(_UploadObject* job)
    {
        const std::vector<Event> shown = show(job);
        if (shown.empty() || shown.back().msg != job->guid) {
            ADD_FAILURE() << "no text for " << job->guid;
            return "<none>";
        }
        return shown.back().msg2;
    }
};

TEST_F(UploadDisplayTest, EachStateOfTheJobAndTheNetworkHasItsText)
{
    struct Case {
        const char* name;
        std::function<void(_UploadObject&)> change;
        int net;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"no network", [](_UploadObject&) {}, 0, "无网络"},
        {"no network while backing off", [](_UploadObject& j) { j.retrywait = 5000; }, 0, "无网络"},
        {"waiting job on cellular", [](_UploadObject&) {}, 2, "网络受限"},
        {"backing off", [](_UploadObject& j) { j.retrywait = 5000; }, 3, "重试中"},
        {"no token yet", [](_UploadObject& j) { j.uploadtoken.clear(); }, 3, "连接中"},
        {"commits before the blocks", [](_UploadObject& j) { j.precommit = "http://a/b"; }, 3, "连接中."},
        {"no connection open",
         [](_UploadObject& j) {
             ::close(j.conn[1].sock);
             j.conn[1].sock = -1;
         },
         3, "连接中.."},
        {"the first of these wins", [](_UploadObject& j) { j.uploadtoken.clear(); j.precommit = "http://a/b"; }, 3, "连接中"},
        {"paused", [](_UploadObject& j) { j.status = 4; }, 3, ""},
        {"finished", [](_UploadObject& j) { j.status = 3; }, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = sendingJob("g", 100);
        c.change(*job);
        g_netstatus.store(c.net);
        EXPECT_EQ(textOf(job.get()), c.text);
    }
}

TEST_F(UploadDisplayTest, PercentageAndSpeedTakeTurnsByTheSecondExceptForALiveJob)
{
    auto job = sendingJob("g", 100);
    job->speed.adddata(300000);  // in the even second: 300000 bytes over one second
    EXPECT_EQ(textOf(job.get()), "300KB/s");
    crtfun::setwallclock(kEvenSecond + 1);
    EXPECT_EQ(textOf(job.get()), "75％");
    crtfun::setwallclock(kEvenSecond + 2);
    EXPECT_EQ(textOf(job.get()), "100KB/s");  // the same bytes over three seconds
    job->remainsize = 0;
    crtfun::setwallclock(kEvenSecond + 3);
    EXPECT_EQ(textOf(job.get()), "99％");  // all sent but not finished: never 100

    // A live job shows its speed in odd seconds too, and hands the text on for the live screen.
    auto live = sendingJob("live", 200, 1);
    live->speed.adddata(2000);
    EXPECT_EQ(textOf(live.get()), "2KB/s");
    std::string text;
    int percent = 0;
    global_getlastlivestatus(text, percent);
    EXPECT_EQ(text, "2KB/s");
    EXPECT_EQ(percent, 75);
}

TEST_F(UploadDisplayTest, TheTextOfTheJobShownBeforeIsClearedWhenAnotherTakesItsPlace)
{
    auto first = sendingJob("first", 100);
    first->uploadtoken.clear();
    EXPECT_EQ(textOf(first.get()), "连接中");

    // Another job: the first one's text is emptied before the new one's is shown.
    auto second = sendingJob("second", 200);
    second->uploadtoken.clear();
    std::vector<Event> shown = show(second.get());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].msg, "first");
    EXPECT_EQ(shown[0].msg2, "");
    EXPECT_EQ(shown[1].msg, "second");
    EXPECT_EQ(shown[1].msg2, "连接中");

    // The same guid made again (a new creation time) is another job too.
    auto again = sendingJob("second", 300);
    again->uploadtoken.clear();
    shown = show(again.get());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].msg, "second");
    EXPECT_EQ(shown[0].msg2, "");

    // No job: the last text is cleared once, and nothing more is said after.
    shown = show(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].msg, "second");
    EXPECT_EQ(shown[0].msg2, "");
    EXPECT_TRUE(show(nullptr).empty());

    // The same job again keeps its place: no clearing.
    shown = show(again.get());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].msg2, "连接中");
    shown = show(again.get());
    ASSERT_EQ(shown.size(), 1u);
}

}  // namespace upload_display_test_cpp
}  // namespace
