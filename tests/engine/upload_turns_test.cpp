// How jobs share the upload manager: one job's trouble stays its own. A call the service answers
// "later" in the call's own name (a page, a JSON 5xx) backs off that call alone while the other jobs
// upload, and is told once; finished jobs' global calls take turns; a call under way when another job
// takes its place stays with its job and is never made again; and what a server asked for in a
// Retry-After holds through network changes.
#include "commit_fixture.h"

#include "engine/jobcontrol.h"
#include "engine/jobthread.h"

#include "service/CommitRoutes.h"
#include "service/HeldReplies.h"
#include "service/TokenRoutes.h"
#include "service/UploadRoutes.h"

#include "load_average.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {
namespace upload_turns_test_cpp {

using namespace std::chrono_literals;
using enginetest::loadAverage;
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

// How often the engine told `sentence` about `guid` as a delay.
size_t toldDelayed(const Record& r, const std::string& sentence, const std::string& guid)
{
    return r.count(3, kErrorUploadDelayed, sentence, guid);
}

class UploadTurnsTest : public CommitFixture {
protected:
    // The figures may be taken on a slower engine clock: OMBRI_TURNS_FIGURE_SCALE=1 is real time.
    const char* timeScale() const override
    {
        return figureRun() ? std::getenv("OMBRI_TURNS_FIGURE_SCALE") : "1000";
    }
    static bool figureRun()
    {
        const char* scale = std::getenv("OMBRI_TURNS_FIGURE_SCALE");
        return scale != nullptr && *scale != '\0';
    }

    // The job `guid` for a clip of `size` bytes, its whole file pending, with the commit lists `adddata`.
    std::string addClip(const std::string& guid, size_t size, const std::string& adddata = "||")
    {
        const std::string bytes = writeFile(guid + ".flv", size, static_cast<unsigned int>(guid.back()));
        insertJob({.guid = guid, .filename = dir / (guid + ".flv")}, size);
        exec("update localmedia set adddata=" + quote(adddata) + " where guid=" + quote(guid));
        return bytes;
    }

    // The scid the service gave each job (by guid), from the token requests' answers.
    std::map<std::string, std::string> scids()
    {
        std::map<std::string, std::string> out;
        for (const Request& call : service.server().requests(standin::kTokenPath)) {
            const std::string scid = scidOf(call.answerBody);
            if (!scid.empty()) {
                out[call.param("fname").value_or("")] = scid;
            }
        }
        return out;
    }
};

// ---- a call answered "later" in its own name holds no other job ---------------------------------------

struct OwnLater {
    const char* name;
    int status;
    const char* body;
    std::string sentence;  // what the person is told once
};

class CallAnsweredLaterInItsOwnName : public UploadTurnsTest, public ::testing::WithParamInterface<OwnLater> {
protected:
    // Every title call of `guid` (its "title" is `title`) gets the case's answer while `failing` holds.
    // (The state is shared with the server, which may still answer a call as the test ends.)
    void failTitle(const std::string& title)
    {
        const standin::HttpServer::Handler commit = service.server().handlerOf(standin::kModifyChannelPath);
        const OwnLater answer = GetParam();
        service.server().route(standin::kModifyChannelPath, [state = state, commit, title, answer](const Request& request) {
            if (state->failing.load() && standin::findParam(request.formParams(), "title") == title) {
                ++state->failed;
                return answer.status == 200 ? Response::json(answer.body)
                                            : Response::text(answer.body, answer.status).with("Content-Type", "text/html");
            }
            return commit(request);
        });
    }

    struct State {
        std::atomic<bool> failing{true};
        std::atomic<int> failed{0};
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    std::atomic<bool>& failing = state->failing;
    std::atomic<int>& failed = state->failed;
};

TEST_P(CallAnsweredLaterInItsOwnName, TheOtherJobsUploadMeanwhileAndItIsToldOnceAndGoesWhenTaken)
{
    // c0 comes first; its title call fails every time. The nine others have nothing to do with it.
    std::map<std::string, std::string> clips;
    for (int i = 0; i < 10; ++i) {
        const std::string guid = "c" + std::to_string(i);
        clips[guid] = addClip(guid, 100000, i == 0 ? url(standin::kModifyChannelPath, "token=utok&title=t0") + "||" : "||");
    }
    failTitle("t0");
    const uint64_t start = crtfun::get_ms_tick();
    upload_manager_startjob();

    const auto othersDone = [](const Record& r) {
        for (int i = 1; i < 10; ++i) {
            if (!r.has(5, 2, "c" + std::to_string(i), "3")) {
                return false;
            }
        }
        return true;
    };
    const bool done = waitFor(othersDone, 60s);
    {
        const Record r = record();
        uint64_t last = 0;
        for (int i = 1; i < 10; ++i) {
            last = std::max(last, r.tickOf(5, 2, "c" + std::to_string(i), "3"));
        }
        std::printf("ten clips, c0's title answered %s every time (engine clock x%s): the other nine %s; c0's title "
                    "asked %d times meanwhile; load average %.2f\n",
                    GetParam().name, timeScale(),
                    done ? ("done at " + std::to_string((last - start) / 1000.0) + " engine s").c_str() : "never done",
                    failed.load(), loadAverage());
    }
    if (figureRun()) {
        return;  // the rest takes c0's growing back-off, minutes of real time
    }
    ASSERT_TRUE(done);
    EXPECT_FALSE(record().has(5, 2, "c0", "3"));

    // c0 keeps trying on its back-off and is told once.
    const std::string sentence = GetParam().sentence;
    ASSERT_TRUE(waitFor([&](const Record& r) { return toldDelayed(r, sentence, "c0") >= 1; }, 60s));
    const int asked = failed.load();
    ASSERT_TRUE(service.server().waitForRequests(standin::kModifyChannelPath, static_cast<size_t>(asked) + 2, 60s));
    EXPECT_EQ(toldDelayed(record(), sentence, "c0"), 1u);

    // Taken once the service answers: c0 finishes with everything it had.
    failing = false;
    ASSERT_TRUE(waitFor([](const Record& r) { return r.has(5, 2, "c0", "3"); }, 60s));
    const auto given = scids();
    for (const auto& [guid, bytes] : clips) {
        EXPECT_TRUE(service.uploads().contents(given.at(guid), "flv") == bytes) << guid;
    }
    EXPECT_EQ(column("c0", "adddata"), "||");
    for (const auto& e : record().events) {
        EXPECT_FALSE(e.act == 3 && (e.status == kErrorCommitRefused || e.status == kErrorUploadStopped)) << e.msg;
    }
}

TEST_P(CallAnsweredLaterInItsOwnName, AFinishedJobsGlobalCallThatKeepsFailingGivesWayToTheOtherFinishedJobs)
{
    // f0 is found first; its title call fails every time. f1's friends call has nothing to do with it.
    addFinished("f0", url(standin::kModifyChannelPath, "token=utok&title=t0") + "||");
    insertJob({.guid = "f1", .status = 3, .usertoken = "tok1", .uploadtoken = "sc8"});
    exec("update localmedia set adddata=" + quote(url(standin::kWithPath, "suids=7&token=utok") + "||") + " where guid='f1'");
    failTitle("t0");
    const uint64_t start = crtfun::get_ms_tick();
    upload_manager_startjob();

    const bool sent = service.server().waitForRequests(standin::kWithPath, 1, 30s);
    std::printf("two finished jobs, f0's title answered %s every time (engine clock x%s): f1's friends call %s; f0's "
                "title asked %d times; load average %.2f\n",
                GetParam().name, timeScale(),
                sent ? ("sent at " + std::to_string((crtfun::get_ms_tick() - start) / 1000.0) + " engine s at the latest").c_str()
                     : "never sent",
                failed.load(), loadAverage());
    if (figureRun()) {
        return;
    }
    ASSERT_TRUE(sent);
    ASSERT_TRUE(waitFor([this](const Record&) { return column("f1", "adddata") == "||"; }, 30s));
    EXPECT_EQ(service.server().requestCount(standin::kWithPath), 1u);
    EXPECT_EQ(standin::findParam(service.server().requests(standin::kWithPath)[0].formParams(), "scid"), "sc8");

    // f0 keeps trying on its back-off, is told once, and goes when the service takes it.
    const std::string sentence = GetParam().sentence;
    ASSERT_TRUE(waitFor([&](const Record& r) { return toldDelayed(r, sentence, "f0") >= 1; }, 60s));
    const int asked = failed.load();
    ASSERT_TRUE(service.server().waitForRequests(standin::kModifyChannelPath, static_cast<size_t>(asked) + 2, 60s));
    EXPECT_EQ(toldDelayed(record(), sentence, "f0"), 1u);
    failing = false;
    ASSERT_TRUE(waitFor([this](const Record&) { return column("f0", "adddata") == "||"; }, 60s));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CallAnsweredLaterInItsOwnName,
    ::testing::Values(OwnLater{"APageNotFound", 404, "<!DOCTYPE html><title>404 Not Found</title>", kUploadUnreadableSentence},
                      OwnLater{"AJson500InA200", 200, R"({"status":500,"msg":"服务器内部错误"})",
                               std::string(kUploadLaterSentence) + "：服务器内部错误"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a call under way stays with its job -------------------------------------------------------------

// The job "a" has its token, commit, blocks or end call on its way (its answer held by the service)
// when the person starts "b", which takes a's place at once. The answer is taken for a all the same:
// a never asks again for what was answered (a second token would leave an upload at the service that
// is never finished), and each of a's and b's calls and blocks goes once.

struct HeldCall {
    const char* name;
    const char* path;  // the route whose answer is held while another job takes the first one's place
};

class CallUnderWay : public UploadTurnsTest, public ::testing::WithParamInterface<HeldCall> {
protected:
    // The calls of `path` made for the job of `guid`, whose scid is `scid`; for the blocks, the posts of
    // the block posted most often.
    size_t callsOf(const std::string& path, const std::string& guid, const std::string& scid)
    {
        if (path == standin::kUploadPath) {
            std::map<std::string, size_t> posts;  // offset -> posts
            for (const Request& call : service.server().requests(path)) {
                if (call.param("t") == scid) {
                    ++posts[call.param("o").value_or("") + "/" + call.param("p").value_or("")];
                }
            }
            size_t most = 0;
            for (const auto& entry : posts) {
                most = std::max(most, entry.second);
            }
            return most;
        }
        size_t n = 0;
        for (const Request& call : service.server().requests(path)) {
            if (path == standin::kTokenPath) {
                n += call.param("fname") == guid;
            } else if (path == standin::kUploadEndPath) {
                n += call.param("t").value_or("").rfind(scid + ".", 0) == 0;
            } else {
                n += standin::findParam(call.formParams(), "scid") == scid;
            }
        }
        return n;
    }
};

TEST_P(CallUnderWay, WhenAnotherJobTakesItsPlaceItsAnswerIsTakenAndItIsNeverMadeAgain)
{
    const std::string path = GetParam().path;
    const std::string share = url(standin::kShareWithPath, "token=utok&suids=all");
    const std::map<std::string, std::string> clips{{"a", addClip("a", 100000, share + "||")},
                                                   {"b", addClip("b", 100000, share + "||")}};
    auto held = std::make_unique<standin::HeldReplies>(service.server(), path);
    upload_manager_startjob();
    // a's call is on its way when the person starts b, which takes a's place at once.
    ASSERT_TRUE(held->waitUntilHeld(1, 20s));
    ASSERT_EQ(g_curguid.get(), "a");
    upload_startjob_byguid("b", true);
    EXPECT_EQ(g_curguid.get(), "b");
    held->release();

    ASSERT_TRUE(finished("a"));
    ASSERT_TRUE(finished("b"));
    const auto given = scids();
    for (const auto& [guid, bytes] : clips) {
        const std::string scid = given.at(guid);
        EXPECT_EQ(column(guid, "uploadtoken"), scid) << guid;
        EXPECT_TRUE(service.uploads().contents(scid, "flv") == bytes) << guid;
        for (const char* each : {standin::kTokenPath, standin::kShareWithPath, standin::kUploadPath, standin::kUploadEndPath}) {
            EXPECT_EQ(callsOf(each, guid, scid), 1u) << guid << " " << each;
        }
    }
    // The service gave out no upload that is never finished.
    EXPECT_EQ(service.server().requestCount(standin::kTokenPath), 2u);
    for (const std::string& answer : endCallAnswers()) {
        EXPECT_EQ(answer.find("incomplete"), std::string::npos) << answer;
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, CallUnderWay,
                         ::testing::Values(HeldCall{"TheToken", standin::kTokenPath},
                                           HeldCall{"ACommit", standin::kShareWithPath},
                                           HeldCall{"TheBlocks", standin::kUploadPath},
                                           HeldCall{"TheEndCall", standin::kUploadEndPath}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ten clips published one after another as the publish screen does (title, visibility, start, friends),
// each start taking the place of the clip before: every clip's calls are made once each.
TEST_F(UploadTurnsTest, TenClipsPublishedOneAfterAnotherMakeEachCallOnce)
{
    global_startasynthread();
    std::map<std::string, std::string> clips;
    for (int i = 0; i < 10; ++i) {
        const std::string guid = "p" + std::to_string(i);
        const std::string bytes = writeFile(guid + ".flv", 150000, static_cast<unsigned int>(i + 1));
        insertJob({.guid = guid, .filename = dir / (guid + ".flv"), .status = 5});
        clips[guid] = bytes;
    }
    for (const auto& entry : clips) {
        const char* guid = entry.first.c_str();
        UtilityAdapter_JobOperation(guid, 9, ("title " + entry.first).c_str());
        UtilityAdapter_JobOperation(guid, 10, "all");
        UtilityAdapter_JobOperation(guid, 1, "");
        UtilityAdapter_JobOperation(guid, 7, url(standin::kWithPath, "suids=7&token=utok").c_str());
    }
    upload_manager_startjob();
    for (const auto& entry : clips) {
        ASSERT_TRUE(finished(entry.first)) << entry.first;
    }
    const auto given = scids();
    std::map<std::string, std::map<std::string, size_t>> calls;  // path -> scid or guid -> calls
    for (const char* path : {standin::kModifyChannelPath, standin::kShareWithPath, standin::kWithPath}) {
        for (const Request& call : service.server().requests(path)) {
            ++calls[path][standin::findParam(call.formParams(), "scid").value_or("")];
        }
    }
    for (const Request& call : service.server().requests(standin::kTokenPath)) {
        ++calls[standin::kTokenPath][call.param("fname").value_or("")];
    }
    for (const Request& call : service.server().requests(standin::kUploadEndPath)) {
        const std::string t = call.param("t").value_or("");
        ++calls[standin::kUploadEndPath][t.substr(0, t.find('.'))];
    }
    std::printf("ten clips published: %zu title, %zu share-with, %zu friends, %zu token and %zu end calls; load "
                "average %.2f\n",
                service.server().requestCount(standin::kModifyChannelPath),
                service.server().requestCount(standin::kShareWithPath), service.server().requestCount(standin::kWithPath),
                service.server().requestCount(standin::kTokenPath), service.server().requestCount(standin::kUploadEndPath),
                loadAverage());
    for (const auto& [guid, bytes] : clips) {
        const std::string scid = given.at(guid);
        EXPECT_TRUE(service.uploads().contents(scid, "flv") == bytes) << guid;
        EXPECT_EQ(calls[standin::kTokenPath][guid], 1u) << guid;
        for (const char* path : {standin::kModifyChannelPath, standin::kShareWithPath, standin::kWithPath,
                                 standin::kUploadEndPath}) {
            EXPECT_EQ(calls[path][scid], 1u) << guid << " " << path;
        }
    }
}

// ---- what a server asked for holds through network changes -------------------------------------------

struct AskedCase {
    const char* name;
    const char* path;    // the route answering 503 with Retry-After: 600
    size_t mostPosts;    // posts within the 200 s of network changes
};

class RetryAfterThroughNetworkChanges : public UploadTurnsTest, public ::testing::WithParamInterface<AskedCase> {
protected:
    // Slow enough for the manager to see every change on a busy machine.
    const char* timeScale() const override { return "100"; }
};

TEST_P(RetryAfterThroughNetworkChanges, NothingIsSentAgainBeforeTheServersWaitIsOver)
{
    const AskedCase& c = GetParam();
    // The engine tick of each post the server answered 503; shared with the server, which may still
    // answer a post as the test ends.
    struct Posts {
        std::mutex mutex;
        std::vector<uint64_t> ticks;
    };
    const auto shared = std::make_shared<Posts>();
    service.server().route(c.path, [shared](const Request&) {
        std::lock_guard<std::mutex> hold(shared->mutex);
        shared->ticks.push_back(crtfun::get_ms_tick());
        return Response::json(R"({"status":503,"msg":"服务器忙"})", 503).with("Retry-After", "600");
    });
    addMovie(200000, url(standin::kModifyChannelPath, "token=utok&title=t1") + "||");
    upload_manager_startjob();
    ASSERT_TRUE(service.server().waitForRequests(c.path, 1, 20s));

    // The network goes and comes back every 5 engine s for 200 engine s.
    const uint64_t first = crtfun::get_ms_tick();
    for (int i = 0; i < 40; ++i) {
        UtilityAdapter_SetExtData(5, "", 0);
        crtfun::mssleep(2500);
        UtilityAdapter_SetExtData(5, "", 3);
        crtfun::mssleep(2500);
    }
    std::lock_guard<std::mutex> hold(shared->mutex);
    const size_t within = static_cast<size_t>(std::count_if(shared->ticks.begin(), shared->ticks.end(),
                                                            [first](uint64_t t) { return t < first + 200000; }));
    std::printf("%s answered 503 with Retry-After 600, the network gone and back every 5 s: %zu posts in %.0f engine s; "
                "load average %.2f\n",
                c.path, within, (crtfun::get_ms_tick() - first) / 1000.0, loadAverage());
    EXPECT_LE(within, c.mostPosts);
}

INSTANTIATE_TEST_SUITE_P(Calls, RetryAfterThroughNetworkChanges,
                         ::testing::Values(AskedCase{"Blocks", standin::kUploadPath, 2},
                                           AskedCase{"TheTitleCall", standin::kModifyChannelPath, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace upload_turns_test_cpp
}  // namespace
