// Several jobs in the queue: a job whose blocks the upload server refuses never holds the others (they
// upload while it waits, and it stops, paused and told in the server's words, once the refusals go on),
// nor does a job whose clip cannot be read;
// a server that asks for later is asked no more often for ten jobs than for one; and a block's
// Retry-After is followed as the service's is.
#include "commit_fixture.h"

#include "engine/jobcontrol.h"

#include "service/TokenRoutes.h"
#include "service/UploadRoutes.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {
namespace upload_queue_test_cpp {

using namespace std::chrono_literals;
using standin::Request;
using standin::Response;
using uploadtest::CommitFixture;
using uploadtest::Record;
using uploadtest::scidOf;

template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class UploadQueueTest : public CommitFixture {
protected:
    // The ten-clip run's figure may be taken on a slower engine clock: OMBRI_QUEUE_FIGURE_SCALE=10.
    const char* timeScale() const override
    {
        const char* scale = std::getenv("OMBRI_QUEUE_FIGURE_SCALE");
        return scale != nullptr && *scale != '\0' ? scale : "1000";
    }

    // The job `guid` for a clip of `size` bytes, its whole file pending; the clip's bytes.
    std::string addClip(const std::string& guid, size_t size)
    {
        const std::string bytes = writeFile(guid + ".flv", size, static_cast<unsigned int>(guid.back()));
        ids[guid] = insertJob({.guid = guid, .filename = dir / (guid + ".flv")}, size);
        return bytes;
    }

    // The token route, keeping the scid each job got.
    void keepScids()
    {
        const standin::HttpServer::Handler token = service.server().handlerOf(standin::kTokenPath);
        service.server().route(standin::kTokenPath, [this, token](const Request& request) {
            Response reply = token(request);
            std::lock_guard<std::mutex> hold(mutex);
            scids[request.param("fname").value_or("")] = scidOf(reply.body);
            return reply;
        });
    }

    std::string scid(const std::string& guid)
    {
        std::lock_guard<std::mutex> hold(mutex);
        return scids[guid];
    }

    uint64_t pending(const std::string& guid)
    {
        uint64_t sum = 0;
        for (const auto& range : ranges(ids[guid])) {
            sum += range.second;
        }
        return sum;
    }

    std::mutex mutex;
    std::map<std::string, std::string> scids;  // guid -> scid
    std::map<std::string, uint32_t> ids;       // guid -> row id
};

// ---- one refused job never holds the others ----------------------------------------------------------

TEST_F(UploadQueueTest, AJobWhoseBlocksAreRefusedStopsInTheServersWordsWhileTheOthersUploadAndGoesOnWhenStarted)
{
    // c0 is one block, so that nothing of it is on its way while it waits: it gives way at once.
    constexpr size_t kRefusedSize = 30000;
    constexpr uint64_t kRunMs = 330000;  // the engine ms the queue is watched for the figure
    std::map<std::string, std::string> clips;
    for (int i = 0; i < 10; ++i) {
        const std::string guid = "c" + std::to_string(i);
        clips[guid] = addClip(guid, i == 0 ? kRefusedSize : 200000);
    }
    keepScids();
    // The upload server refuses every block of c0 for good, in its own words.
    std::atomic<bool> refusing{true};
    std::atomic<int> refused{0};
    std::vector<uint64_t> taken;  // the engine tick of every block of the other clips the server took
    const standin::HttpServer::Handler upload = service.server().handlerOf(standin::kUploadPath);
    service.server().route(standin::kUploadPath, [&](const Request& request) {
        if (refusing.load() && request.param("t").value_or("") == scid("c0")) {
            ++refused;
            return Response::json(R"({"status":400,"msg":"文件校验失败"})", 400);
        }
        Response answer = upload(request);
        if (answer.status == 200) {
            std::lock_guard<std::mutex> hold(mutex);
            taken.push_back(crtfun::get_ms_tick());
        }
        return answer;
    });
    const uint64_t start = crtfun::get_ms_tick();
    upload_manager_startjob();

    const std::string sentence = "视频上传失败，服务器没有接受视频文件：文件校验失败";
    const bool settled = waitFor(
        [&sentence](const Record& r) {
            for (int i = 1; i < 10; ++i) {
                if (!r.has(5, 2, "c" + std::to_string(i), "3")) {
                    return false;
                }
            }
            return r.has(3, kErrorUploadStopped, sentence, "c0");
        },
        60s);
    {
        // The figure: what the other nine clips got in the first kRunMs engine ms of the queue.
        const Record r = record();
        size_t blocks = 0;
        size_t jobs = 0;
        {
            std::lock_guard<std::mutex> hold(mutex);
            blocks = static_cast<size_t>(std::count_if(taken.begin(), taken.end(), [&](uint64_t t) { return t < start + kRunMs; }));
        }
        for (int i = 1; i < 10; ++i) {
            const uint64_t at = r.tickOf(5, 2, "c" + std::to_string(i), "3");
            jobs += at != 0 && at < start + kRunMs;
        }
        const uint64_t stopped = r.tickOf(3, kErrorUploadStopped, sentence, "c0");
        size_t jobsbystop = 0;
        for (int i = 1; i < 10 && stopped != 0; ++i) {
            const uint64_t at = r.tickOf(5, 2, "c" + std::to_string(i), "3");
            jobsbystop += at != 0 && at < stopped;
        }
        double load = 0;
        std::ifstream("/proc/loadavg") >> load;
        std::printf("ten clips, c0's blocks refused (engine clock x%s): in %llu engine s the other nine got %zu "
                    "blocks and %zu finished; c0 refused %d posts, %s; load average %.2f\n",
                    timeScale(), static_cast<unsigned long long>(kRunMs / 1000), blocks, jobs, refused.load(),
                    stopped == 0 ? "never stopped"
                                 : ("stopped at " + std::to_string((stopped - start) / 1000) + " engine s with " +
                                    std::to_string(jobsbystop) + " others finished")
                                       .c_str(),
                    load);
    }
    ASSERT_TRUE(settled);

    const Record r = record();
    EXPECT_EQ(r.count(3, kErrorUploadStopped, sentence, "c0"), 1u);
    // The others uploaded while c0 waited: one finished before c0 was stopped at least (c0 is chosen
    // again only once the clip that took its place is done).
    const uint64_t stopped = r.tickOf(3, kErrorUploadStopped, sentence, "c0");
    size_t before = 0;
    for (int i = 1; i < 10; ++i) {
        const std::string guid = "c" + std::to_string(i);
        before += r.tickOf(5, 2, guid, "3") < stopped;
        EXPECT_TRUE(service.uploads().contents(scid(guid), "flv") == clips[guid]) << guid;
    }
    EXPECT_GE(before, 1u);
    // Refused kUploadReplyFailureLimit times in a row, then left alone.
    EXPECT_EQ(refused.load(), kUploadReplyFailureLimit);
    // Paused, with its clip, its upload and every byte still to send.
    EXPECT_TRUE(r.has(5, 2, "c0", "4"));
    EXPECT_EQ(column("c0", "status"), "4");
    EXPECT_EQ(column("c0", "uploadtoken"), scid("c0"));
    EXPECT_EQ(pending("c0"), kRefusedSize);
    EXPECT_FALSE(r.has(5, 2, "c0", "3"));

    // Started again by the person once the server takes its blocks, it goes on under the same upload.
    refusing = false;
    upload_startjob_byguid("c0", true);
    ASSERT_TRUE(finished("c0"));
    EXPECT_TRUE(service.uploads().contents(scid("c0"), "flv") == clips["c0"]);
    size_t tokens = 0;
    for (const Request& call : service.server().requests(standin::kTokenPath)) {
        tokens += call.param("fname") == "c0";
    }
    EXPECT_EQ(tokens, 1u);
    EXPECT_TRUE(ranges(ids["c0"]).empty());
}

// ---- a clip that cannot be read never holds the others -------------------------------------------------

struct UnreadableCase {
    const char* name;
    // Makes the clip at `path` unreadable; the bytes of it that stay readable from its start.
    size_t (*spoil)(const std::filesystem::path& path);
};

class UnreadableClip : public UploadQueueTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableClip, TheOtherClipsUploadAndItStopsToldOnceUntilItIsStartedAgain)
{
    constexpr size_t kSize = 200000;
    std::map<std::string, std::string> clips;
    for (int i = 0; i < 4; ++i) {
        const std::string guid = "c" + std::to_string(i);
        clips[guid] = addClip(guid, kSize);
    }
    keepScids();
    // c0 comes first in the queue; its clip cannot be read.
    const std::filesystem::path path = dir / "c0.flv";
    const size_t readable = GetParam().spoil(path);
    upload_manager_startjob();

    const std::string sentence = "视频上传失败，视频文件不存在或无法读取";
    ASSERT_TRUE(waitFor(
        [&sentence](const Record& r) {
            for (int i = 1; i < 4; ++i) {
                if (!r.has(5, 2, "c" + std::to_string(i), "3")) {
                    return false;
                }
            }
            return r.has(3, kErrorUploadStopped, sentence, "c0");
        },
        60s));
    const Record r = record();
    for (int i = 1; i < 4; ++i) {
        const std::string guid = "c" + std::to_string(i);
        EXPECT_TRUE(service.uploads().contents(scid(guid), "flv") == clips[guid]) << guid;
        EXPECT_TRUE(ranges(ids[guid]).empty()) << guid;
    }
    // Told once, paused, and every byte it could not send still to send.
    EXPECT_EQ(r.count(3, kErrorUploadStopped, sentence, "c0"), 1u);
    EXPECT_TRUE(r.has(5, 2, "c0", "4"));
    EXPECT_EQ(column("c0", "status"), "4");
    EXPECT_FALSE(r.has(5, 2, "c0", "3"));
    EXPECT_GE(pending("c0"), kSize - readable);
    // Its back-off steps, then it stopped: it did not try to read the clip for ever meanwhile (a few
    // reads a step: both connections, and again after a readable block of a cut clip ended a run).
    EXPECT_LE(r.linesWith("error:can not read filedata"), 4u * kUploadReplyFailureLimit);

    // Its clip back in place and started again by the person, it finishes whole under the same upload.
    std::filesystem::remove_all(path);
    std::ofstream(path, std::ios::binary).write(clips["c0"].data(), static_cast<std::streamsize>(clips["c0"].size()));
    const std::string first = scid("c0");
    upload_startjob_byguid("c0", true);
    ASSERT_TRUE(finished("c0"));
    EXPECT_TRUE(service.uploads().contents(first, "flv") == clips["c0"]);
    EXPECT_TRUE(ranges(ids["c0"]).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableClip,
    ::testing::Values(UnreadableCase{"Removed",
                                     [](const std::filesystem::path& path) -> size_t {
                                         std::filesystem::remove(path);
                                         return 0;
                                     }},
                      UnreadableCase{"AFolderInItsPlace",
                                     [](const std::filesystem::path& path) -> size_t {
                                         std::filesystem::remove(path);
                                         std::filesystem::create_directory(path);
                                         return 0;
                                     }},
                      UnreadableCase{"CutShort",
                                     [](const std::filesystem::path& path) -> size_t {
                                         std::filesystem::resize_file(path, 70000);
                                         return 70000;
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a server asking for later is asked as often for many jobs as for one -------------------------------

TEST_F(UploadQueueTest, JobsBoundForAnUploadServerThatIsUnavailableWaitWithItAndFinishOnceItIsBack)
{
    // An upload server of its own, answering 503 to every block until it is back.
    standin::HttpServer busy({.lifetime = std::chrono::seconds(60)});
    std::atomic<bool> available{false};
    std::vector<uint64_t> posts;  // the engine tick of every block it refused
    busy.route(standin::kUploadPath, [&](const Request& request) {
        if (!available.load()) {
            std::lock_guard<std::mutex> hold(mutex);
            posts.push_back(crtfun::get_ms_tick());
            return Response::json(R"({"status":503,"msg":"服务器忙"})", 503);
        }
        return standin::handleUploadBlock(service.uploads(), request);
    });
    busy.route(standin::kUploadEndPath,
               [this](const Request& request) { return standin::handleUploadEnd(service.uploads(), request); });
    std::atomic<int> next{0};
    service.server().route(standin::kTokenPath, [&](const Request& request) {
        const std::string scid = "sc" + std::to_string(++next);
        std::lock_guard<std::mutex> hold(mutex);
        scids[request.param("fname").value_or("")] = scid;
        return Response::json(R"({"status":200,"scid":")" + scid + R"(","server":")" + busy.hostPort() +
                              R"(","createTime":1})");
    });
    std::map<std::string, std::string> clips;
    for (int i = 0; i < 4; ++i) {
        const std::string guid = "j" + std::to_string(i);
        clips[guid] = addClip(guid, 200000);
    }
    upload_manager_startjob();
    // Three failures of the server in a row make it wait 10 s, 40 s and 70 s, whichever job met them:
    // its fourth round of blocks comes 120 s after the first at the earliest.
    const auto roundsAfter = [this, &posts](uint64_t ms) {
        std::lock_guard<std::mutex> hold(mutex);
        return !posts.empty() && posts.back() >= posts.front() + ms;
    };
    ASSERT_TRUE(waitFor([&roundsAfter](const Record&) { return roundsAfter(120000); }, 60s));
    {
        std::lock_guard<std::mutex> hold(mutex);
        const uint64_t first = posts.front();
        // Three rounds of two blocks at most within those 120 s, as for one job: not a round per job.
        EXPECT_LE(std::count_if(posts.begin(), posts.end(), [first](uint64_t t) { return t < first + 120000; }), 6);
    }
    available = true;
    for (const auto& [guid, bytes] : clips) {
        ASSERT_TRUE(finished(guid)) << guid;
        EXPECT_TRUE(service.uploads().contents(scid(guid), "flv") == bytes) << guid;
    }
}

// ---- Retry-After on block answers ---------------------------------------------------------------------

struct RetryAfterCase {
    const char* name;
    int status;
    const char* retryAfter;
    uint64_t waitMs;  // the engine ms the block may not be posted again within
};

class BlockRetryAfter : public UploadQueueTest, public ::testing::WithParamInterface<RetryAfterCase> {};

TEST_P(BlockRetryAfter, TheBlockIsPostedAgainOnlyOnceTheWaitTheServerAskedForIsOver)
{
    const RetryAfterCase& c = GetParam();
    std::vector<std::pair<uint64_t, int>> posts;  // the engine tick at the server and the status answered
    const standin::HttpServer::Handler upload = service.server().handlerOf(standin::kUploadPath);
    service.server().route(standin::kUploadPath, [&](const Request& request) {
        std::lock_guard<std::mutex> hold(mutex);
        if (posts.empty()) {
            posts.emplace_back(crtfun::get_ms_tick(), c.status);
            return Response::json(R"({"status":)" + std::to_string(c.status) + "}", c.status)
                .with("Retry-After", c.retryAfter);
        }
        Response answer = upload(request);
        posts.emplace_back(crtfun::get_ms_tick(), answer.status);
        return answer;
    });
    const std::string bytes = addMovie(30000);  // one block: one connection posts it
    upload_manager_startjob();
    ASSERT_TRUE(finished());

    EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
    std::lock_guard<std::mutex> hold(mutex);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].second, 200);
    EXPECT_GE(posts[1].first, posts[0].first + c.waitMs);
    EXPECT_GE(record().line("upload something wrong,sleep " + std::to_string(c.waitMs) + " ms"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BlockRetryAfter,
    ::testing::Values(RetryAfterCase{"TooManyRequests", 429, "120", 120000},
                      RetryAfterCase{"Unavailable", 503, "120", 120000},
                      RetryAfterCase{"PastTheCap", 429, "86400", kUploadRetryAfterMostMs}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace upload_queue_test_cpp
}  // namespace
