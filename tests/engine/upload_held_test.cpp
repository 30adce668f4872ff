// What a server answers one job holds that job alone. A 503 or 429 with a Retry-After, or a 408, on one
// job's blocks, a 503 with a Retry-After on one job's title call, or on a finished job's global commit,
// backs off that job's exchange while the other nine upload at their own pace. The person's start asks
// at once, past what the server asked for, and that answer's Retry-After then holds again. A page on a
// block (a portal's redirect or refusal) is no refusal of the upload server: it never pauses the job.
// Every job held is told it is not getting on, wherever it waits; and the job that waited longest for
// its turn goes next.
#include "commit_fixture.h"
#include "scripted_names.h"

#include "engine/jobcontrol.h"
#include "engine/jobthread.h"

#include "service/CommitRoutes.h"
#include "service/TokenRoutes.h"
#include "service/UploadRoutes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {
namespace upload_held_test_cpp {

using namespace std::chrono_literals;
using enginetest::ScriptedNames;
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

const std::string kStallSentence = "视频上传已有5分钟没有进展，仍在自动重试";

double loadAverage()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

double seconds(uint64_t ms)
{
    return static_cast<double>(ms) / 1000.0;
}

// Every exchange the stand-in service had, by job, with the engine's clock when it answered; and the
// answers the test scripts for some of them instead of the service. Shared with the server, which may
// still answer as the test ends.
class Ledger {
public:
    struct Exchange {
        std::string guid;
        std::string path;
        uint64_t tick = 0;  // the engine's clock when the service answered
        uint64_t connection = 0;
        int status = 0;
    };
    // The answer to the `nth` (from 0) exchange of `path` of job `guid`, or none for the service's own.
    using Script = std::function<std::optional<Response>(const std::string& guid, const std::string& path, size_t nth)>;

    void script(Script s)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        script_ = std::move(s);
    }
    // A scid the service did not hand out through its token call (a finished job's).
    void name(const std::string& scid, const std::string& guid)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        guids_[scid] = guid;
    }

    std::vector<Exchange> of(const std::string& guid, const std::string& path) const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<Exchange> out;
        for (const Exchange& e : exchanges_) {
            if (e.guid == guid && e.path == path) {
                out.push_back(e);
            }
        }
        return out;
    }
    size_t count(const std::string& guid, const std::string& path) const { return of(guid, path).size(); }
    // The exchanges of `path` of job `guid` answered before the engine's clock read `tick`.
    size_t before(const std::string& guid, const std::string& path, uint64_t tick) const
    {
        const std::vector<Exchange> all = of(guid, path);
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [tick](const Exchange& e) { return e.tick < tick; }));
    }
    // The first exchange of `path` made by any of `guids`, or an empty guid.
    Exchange firstOf(const std::set<std::string>& guids, const std::string& path) const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const Exchange& e : exchanges_) {
            if (guids.count(e.guid) != 0 && e.path == path) {
                return e;
            }
        }
        return Exchange{};
    }

    // Routes `path` of the server through the ledger: the script answers first, the service otherwise.
    static void watch(const std::shared_ptr<Ledger>& ledger, standin::HttpServer& server, const std::string& path)
    {
        const standin::HttpServer::Handler handler = server.handlerOf(path);
        server.route(path, [ledger, handler, path](const Request& request) {
            std::string guid;
            size_t nth = 0;
            Script script;
            {
                std::lock_guard<std::mutex> hold(ledger->mutex_);
                guid = ledger->guidOf(path, request);
                nth = ledger->asked_[guid + " " + path]++;
                script = ledger->script_;
            }
            std::optional<Response> scripted = script ? script(guid, path, nth) : std::nullopt;
            const Response answer = scripted ? *scripted : handler(request);
            std::lock_guard<std::mutex> hold(ledger->mutex_);
            if (path == standin::kTokenPath) {
                const std::string scid = scidOf(answer.body);
                if (!scid.empty()) {
                    ledger->guids_[scid] = guid;
                }
            }
            ledger->exchanges_.push_back({guid, path, crtfun::get_ms_tick(), request.connection, answer.status});
            return answer;
        });
    }

private:
    // Under mutex_: the job an exchange is for, by the scid it carries (or the guid of its token call).
    std::string guidOf(const std::string& path, const Request& request) const
    {
        if (path == standin::kTokenPath) {
            return request.param("fname").value_or("");
        }
        std::string scid;
        if (path == standin::kUploadPath || path == standin::kUploadEndPath) {
            scid = request.param("t").value_or("");
            scid = scid.substr(0, scid.find('.'));
        } else {
            scid = standin::findParam(request.formParams(), "scid").value_or("");
        }
        const auto found = guids_.find(scid);
        return found != guids_.end() ? found->second : "?" + scid;
    }

    mutable std::mutex mutex_;
    Script script_;
    std::map<std::string, std::string> guids_;  // scid -> guid
    std::map<std::string, size_t> asked_;       // guid + " " + path -> exchanges so far
    std::vector<Exchange> exchanges_;
};

Response withRetryAfter(Response answer, const char* retryAfter)
{
    if (retryAfter != nullptr) {
        answer.with("Retry-After", retryAfter);
    }
    return answer;
}

// A page of something on the way (a sign-in portal's, a proxy's): HTML, no JSON of the service.
Response page(int status, const std::string& html, const char* location = nullptr)
{
    Response answer = Response::empty(status);
    answer.body = html;
    answer.with("Content-Type", "text/html; charset=utf-8");
    if (location != nullptr) {
        answer.with("Location", location);
    }
    return answer;
}

class UploadHeldTest : public CommitFixture {
protected:
    void SetUp() override
    {
        CommitFixture::SetUp();
        if (namedServers()) {
            // The service names each job's upload server: "<guid>.up.test" (one name for every job when
            // `oneName`), not the digits of its address, so that its name has to be looked up.
            _upload_setresolver(&ScriptedNames::resolve);
            const standin::HttpServer::Handler token = service.server().handlerOf(standin::kTokenPath);
            service.server().route(standin::kTokenPath, [token, one = oneName()](const Request& request) {
                Response reply = token(request);
                const std::string numeric = "\"127.0.0.1:";
                const size_t at = reply.body.find(numeric);
                if (at != std::string::npos) {
                    const std::string name = one ? std::string("up") : request.param("fname").value_or("") + ".up";
                    reply.body.replace(at, numeric.size(), "\"" + name + ".test:");
                }
                return reply;
            });
        }
        for (const char* path : {standin::kTokenPath, standin::kUploadPath, standin::kUploadEndPath,
                                 standin::kModifyChannelPath, standin::kShareWeiboPath}) {
            Ledger::watch(ledger, service.server(), path);
        }
    }
    void TearDown() override
    {
        if (namedServers()) {
            ScriptedNames::shared().letAllGo();
        }
        CommitFixture::TearDown();
    }
    virtual bool namedServers() const { return false; }
    virtual bool oneName() const { return false; }

    // The job `guid` for a clip of `size` bytes, its whole file pending, with the commit lists `adddata`.
    std::string addClip(const std::string& guid, size_t size, const std::string& adddata = "||")
    {
        const std::string bytes = writeFile(guid + ".flv", size, static_cast<unsigned int>(guid.back()));
        insertJob({.guid = guid, .filename = dir / (guid + ".flv")}, size);
        exec("update localmedia set adddata=" + quote(adddata) + " where guid=" + quote(guid));
        return bytes;
    }

    std::string scidOfJob(const std::string& guid)
    {
        for (const Request& call : service.server().requests(standin::kTokenPath)) {
            if (call.param("fname") == guid) {
                return scidOf(call.answerBody);
            }
        }
        return std::string();
    }

    // Waits until `done` holds, or the engine's clock reaches `tick`, or `most` real time has passed;
    // whether it holds. `done` is looked at whenever the engine reports something and every 10 real ms.
    bool waitBefore(uint64_t tick, const std::function<bool(const Record&)>& done, std::chrono::milliseconds most)
    {
        const auto end = std::chrono::steady_clock::now() + most;
        for (;;) {
            if (waitFor([&](const Record& r) { return done(r) || crtfun::get_ms_tick() >= tick; }, 10ms) &&
                crtfun::get_ms_tick() < tick) {
                return true;
            }
            if (crtfun::get_ms_tick() >= tick || std::chrono::steady_clock::now() >= end) {
                return waitFor(done, 0ms);
            }
        }
    }
    // Real time for `enginems` of the engine's clock at this test's scale, and room for a loaded machine.
    std::chrono::milliseconds realFor(uint64_t enginems) const
    {
        return std::chrono::milliseconds(enginems / static_cast<uint64_t>(std::atoi(timeScale()))) + 30s;
    }

    static bool toldFinished(const Record& r, const std::string& guid) { return r.has(5, 2, guid, "3"); }
    static size_t toldError(const Record& r, int status, const std::string& guid)
    {
        size_t n = 0;
        for (const auto& e : r.events) {
            n += e.act == 3 && e.status == status && e.msg2 == guid;
        }
        return n;
    }

    std::shared_ptr<Ledger> ledger = std::make_shared<Ledger>();
};

// ---- one job's trouble holds no other job --------------------------------------------------------------

struct Trouble {
    const char* name;
    const char* path;        // the troubled job's exchanges of this path get the answer below, every time
    int status;
    const char* body;        // JSON, or nothing
    const char* retryAfter;  // none: nullptr
    const char* scale;       // the engine clock's speed-up: the window below must outlast a loaded machine
    bool finishedJob;        // the troubled job is a finished job "f" (a global commit), else the clip c0
    // Moments (engine ms after the first such answer) and the most exchanges of that path the troubled job
    // may have made before each: its own back-off and what it was asked. The nine are done before the last.
    std::vector<std::pair<uint64_t, size_t>> most;
    // Engine ms after the first such answer by which it has tried again (waited for); 0: its wait
    // outlasts the test.
    uint64_t triesAgainBy;
};

class OneJobsTrouble : public UploadHeldTest, public ::testing::WithParamInterface<Trouble> {
protected:
    const char* timeScale() const override { return GetParam().scale; }
};

TEST_P(OneJobsTrouble, HoldsThatJobAloneWhileTheOtherNineAreDoneAtTheirOwnPace)
{
    const Trouble& c = GetParam();
    const std::string troubled = c.finishedJob ? "f" : "c0";
    if (c.finishedJob) {
        insertJob({.guid = "f", .status = 3, .usertoken = "tok1", .uploadtoken = "scf"});
        exec("update localmedia set adddata=" +
             quote(url(standin::kShareWeiboPath, "msg=m&othertype=2&token=utok") + "||") + " where guid='f'");
        ledger->name("scf", "f");
    }
    // Each clip has a title call of its own before its blocks, and two blocks.
    std::map<std::string, std::string> clips;
    for (int i = c.finishedJob ? 1 : 0; i < 10; ++i) {
        const std::string guid = "c" + std::to_string(i);
        clips[guid] = addClip(guid, 100000, url(standin::kModifyChannelPath, "token=utok&title=t" + std::to_string(i)) + "||");
    }
    std::vector<std::string> nine;
    for (int i = 1; i < 10; ++i) {
        nine.push_back("c" + std::to_string(i));
    }
    ledger->script([c, troubled](const std::string& guid, const std::string& path, size_t) -> std::optional<Response> {
        if (guid != troubled || path != c.path) {
            return std::nullopt;
        }
        return withRetryAfter(c.body != nullptr ? Response::json(c.body, c.status) : Response::empty(c.status), c.retryAfter);
    });
    upload_manager_startjob();

    ASSERT_TRUE(service.server().waitUntil([&] { return ledger->count(troubled, c.path) >= 1; }, 60s));
    const uint64_t first = ledger->of(troubled, c.path).front().tick;
    const uint64_t window = c.most.back().first;
    const auto nineDone = [&nine](const Record& r) {
        return std::all_of(nine.begin(), nine.end(), [&r](const std::string& g) { return toldFinished(r, g); });
    };
    const bool done = waitBefore(first + window, nineDone, realFor(window));
    {
        const Record r = record();
        uint64_t last = 0;
        size_t finished = 0;
        for (const std::string& g : nine) {
            if (toldFinished(r, g)) {
                ++finished;
                last = std::max(last, r.tickOf(5, 2, g, "3"));
            }
        }
        std::printf("ten jobs, %s's %s answered %d%s%s every time (engine clock x%s): %zu of the other nine done, "
                    "the last %.1f engine s after the first such answer (its wait: %.0f s); %s asked %zu times meanwhile; "
                    "load average %.2f\n",
                    troubled.c_str(), c.path, c.status, c.retryAfter != nullptr ? " with Retry-After " : "",
                    c.retryAfter != nullptr ? c.retryAfter : "", c.scale, finished,
                    last > first ? seconds(last - first) : 0.0, seconds(window), troubled.c_str(),
                    ledger->count(troubled, c.path), loadAverage());
    }
    ASSERT_TRUE(done) << "the other nine were not done before " << seconds(window) << " engine s after " << troubled
                      << " was answered " << c.status;
    const Record r = record();
    for (const std::string& g : nine) {
        EXPECT_LT(r.tickOf(5, 2, g, "3"), first + window) << g;
    }

    // The troubled job waited its own back-off and what it was asked, and goes on trying.
    if (c.triesAgainBy != 0) {
        EXPECT_TRUE(service.server().waitUntil(
            [&] { return ledger->of(troubled, c.path).back().tick >= first + c.triesAgainBy; }, realFor(window)));
    }
    for (const auto& [until, most] : c.most) {
        EXPECT_LE(ledger->before(troubled, c.path, first + until), most)
            << "by " << seconds(until) << " engine s after the first answer";
    }
    if (std::string(c.path) == standin::kUploadPath) {
        // Each post after an answer goes on a new connection.
        std::set<uint64_t> connections;
        for (const Ledger::Exchange& e : ledger->of(troubled, c.path)) {
            EXPECT_TRUE(connections.insert(e.connection).second) << "connection " << e.connection << " posted again";
        }
    }
    if (c.finishedJob) {
        EXPECT_EQ(column("f", "adddata"), url(standin::kShareWeiboPath, "msg=m&othertype=2&token=utok") + "||");
    } else {
        EXPECT_FALSE(toldFinished(record(), "c0"));
    }

    // The nine went as if alone: every call once, every block once, and nothing told but what they are.
    for (const std::string& g : nine) {
        EXPECT_EQ(ledger->count(g, standin::kTokenPath), 1u) << g;
        EXPECT_EQ(ledger->count(g, standin::kModifyChannelPath), 1u) << g;
        EXPECT_EQ(ledger->count(g, standin::kUploadPath), 2u) << g;
        EXPECT_EQ(ledger->count(g, standin::kUploadEndPath), 1u) << g;
        EXPECT_TRUE(service.uploads().contents(scidOfJob(g), "flv") == clips[g]) << g;
        for (const auto& e : r.events) {
            EXPECT_FALSE(e.act == 3 && e.msg2 == g && e.msg != kStallSentence) << g << ": " << e.msg;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OneJobsTrouble,
    ::testing::Values(
        Trouble{"BlocksUnavailableWithRetryAfter600", standin::kUploadPath, 503, R"({"status":503,"msg":"服务器忙"})", "600",
                "10", false, {{600000, 2}}, 0},
        Trouble{"BlocksTooManyWithRetryAfter120", standin::kUploadPath, 429, R"({"status":429,"msg":"请求太频繁"})", "120",
                "2", false, {{120000, 2}}, 0},
        // Its own back-off: two posts (one per connection), then 10 s, two, 40 s, two, 70 s.
        Trouble{"BlocksTimedOut", standin::kUploadPath, 408, nullptr, nullptr, "2", false,
                {{10000, 2}, {50000, 4}, {120000, 6}}, 50000},
        Trouble{"TitleUnavailableWithRetryAfter600", standin::kModifyChannelPath, 503, R"({"status":503,"msg":"服务器忙"})",
                "600", "10", false, {{600000, 1}}, 0},
        Trouble{"FinishedJobsShareUnavailableWithRetryAfter600", standin::kShareWeiboPath, 503,
                R"({"status":503,"msg":"服务器忙"})", "600", "10", true, {{600000, 1}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the person's start asks at once --------------------------------------------------------------------

class PersonsStart : public UploadHeldTest {
protected:
    const char* timeScale() const override { return "10"; }
};

// A clip of one block, which the upload server answers 503 with Retry-After 600 every time. Each start
// of the person posts it once at once; the answer's Retry-After then holds again.
TEST_F(PersonsStart, PostsAtOnceOnceAndTheAnswersRetryAfterHoldsAgain)
{
    global_startasynthread();
    addMovie(60000);
    ledger->script([](const std::string& guid, const std::string& path, size_t) -> std::optional<Response> {
        if (guid != "g" || path != standin::kUploadPath) {
            return std::nullopt;
        }
        return withRetryAfter(Response::json(R"({"status":503,"msg":"服务器忙"})", 503), "600");
    });
    const auto posts = [this] { return ledger->count("g", standin::kUploadPath); };
    // The engine has read the answers to `n` posts (and so taken what they asked).
    const auto read = [](size_t n) {
        return [n](const Record& r) {
            size_t lines = 0;
            for (const auto& line : r.lines) {
                lines += line.message.find("block 0,60000 answered 503") != std::string::npos;
            }
            return lines >= n;
        };
    };
    constexpr uint64_t kQuiet = 30000;  // past the job's own first back-off step (10 s)
    constexpr uint64_t kAtOnce = 30000;
    upload_manager_startjob();

    for (size_t start = 1; start <= 3; ++start) {
        ASSERT_TRUE(waitFor(read(start), 60s)) << "post " << start;
        const uint64_t answered = ledger->of("g", standin::kUploadPath)[start - 1].tick;
        // What the server asked for holds: nothing more is posted.
        EXPECT_FALSE(waitBefore(answered + kQuiet, [&](const Record&) { return posts() > start; }, realFor(kQuiet)))
            << "posted again " << seconds(ledger->of("g", standin::kUploadPath).back().tick - answered)
            << " engine s after the answer " << start;
        ASSERT_GE(crtfun::get_ms_tick(), answered + kQuiet);
        if (start == 3) {
            break;
        }
        // The person starts it: it is posted once, at once.
        const uint64_t at = crtfun::get_ms_tick();
        UtilityAdapter_JobOperation("g", 1, "");
        const bool again = waitBefore(at + kAtOnce, [&](const Record&) { return posts() > start; }, realFor(kAtOnce));
        if (again) {
            std::printf("a clip answered 503 with Retry-After 600 (engine clock x%s): the person's start %zu posted it "
                        "%.1f engine s later; load average %.2f\n",
                        timeScale(), start, seconds(ledger->of("g", standin::kUploadPath)[start].tick - at), loadAverage());
        }
        ASSERT_TRUE(again) << "start " << start << " posted nothing within " << seconds(kAtOnce) << " engine s";
        EXPECT_LT(ledger->of("g", standin::kUploadPath)[start].tick, at + kAtOnce);
    }
    EXPECT_EQ(posts(), 3u);
    const Record r = record();
    EXPECT_EQ(toldError(r, kErrorUploadStopped, "g"), 0u);
    EXPECT_FALSE(toldFinished(r, "g"));
}

// ---- a page on a block is no refusal ----------------------------------------------------------------------

struct BlockAnswer {
    const char* name;
    Response answer;
    bool refusal;          // the upload server's own refusal (its JSON): four in a row pause the job
    const char* sentence;  // what a refusal stops the job with
};

class BlockAnsweredWith : public UploadHeldTest, public ::testing::WithParamInterface<BlockAnswer> {};

TEST_P(BlockAnsweredWith, APageKeepsTheJobTryingAndIsToldOnceTheServersRefusalPausesIt)
{
    const BlockAnswer& c = GetParam();
    struct State {
        std::atomic<bool> failing{true};
    };
    const auto state = std::make_shared<State>();
    const std::string bytes = addMovie(60000);  // one block: one post per try
    ledger->script([state, answer = c.answer](const std::string& guid, const std::string& path, size_t) -> std::optional<Response> {
        if (guid != "g" || path != standin::kUploadPath || !state->failing.load()) {
            return std::nullopt;
        }
        return answer;
    });
    const auto unreadable = [](const Record& r) { return r.count(3, kErrorUploadDelayed, kUploadUnreadableSentence, "g"); };
    const auto stopped = [](const Record& r) { return toldError(r, kErrorUploadStopped, "g"); };
    upload_manager_startjob();

    ASSERT_TRUE(waitFor([&](const Record& r) { return unreadable(r) >= 1 || stopped(r) >= 1; }, 60s));
    {
        const Record r = record();
        std::printf("a block answered %s every time: %s after %zu posts; load average %.2f\n", c.name,
                    stopped(r) != 0 ? "stopped" : "told its replies cannot be read", ledger->count("g", standin::kUploadPath),
                    loadAverage());
    }
    if (c.refusal) {
        const Record r = record();
        EXPECT_EQ(r.count(3, kErrorUploadStopped, c.sentence, "g"), 1u);
        EXPECT_EQ(unreadable(r), 0u);
        EXPECT_EQ(ledger->count("g", standin::kUploadPath), static_cast<size_t>(kUploadReplyFailureLimit));
        EXPECT_EQ(column("g", "status"), "4");
        return;
    }
    // Not paused, not told the server refused the clip: told once, after the fourth page, and it keeps trying.
    {
        const Record r = record();
        for (const auto& e : r.events) {
            ASSERT_FALSE(e.act == 3 && e.status == kErrorUploadStopped) << "the job was stopped: " << e.msg;
        }
        const std::vector<Ledger::Exchange> posts = ledger->of("g", standin::kUploadPath);
        ASSERT_GE(posts.size(), static_cast<size_t>(kUploadReplyFailureLimit));
        EXPECT_GE(r.tickOf(3, kErrorUploadDelayed, kUploadUnreadableSentence, "g"), posts[kUploadReplyFailureLimit - 1].tick);
    }
    const size_t asked = ledger->count("g", standin::kUploadPath);
    ASSERT_TRUE(service.server().waitUntil([&] { return ledger->count("g", standin::kUploadPath) >= asked + 2; }, 60s));
    {
        const Record r = record();
        EXPECT_EQ(unreadable(r), 1u);
        EXPECT_EQ(stopped(r), 0u);
        EXPECT_EQ(column("g", "status"), "2");
    }

    // The server takes the block: the job finishes.
    state->failing = false;
    ASSERT_TRUE(finished("g"));
    EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
    EXPECT_EQ(stopped(record()), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BlockAnsweredWith,
    ::testing::Values(
        BlockAnswer{"ARedirectToAPortal",
                    page(302, "<html><body><a href=\"http://portal.invalid/login\">请先登录网络</a></body></html>",
                         "http://portal.invalid/login"),
                    false, nullptr},
        BlockAnswer{"AForbiddenPage", page(403, "<!DOCTYPE html><html><body>请先登录网络</body></html>"), false, nullptr},
        BlockAnswer{"TheServersRefusalInItsJson", Response::json(R"({"status":403,"msg":"文件被拒绝"})", 403), true,
                    "视频上传失败，服务器没有接受视频文件：文件被拒绝"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- every job held is told ------------------------------------------------------------------------------

class HeldJobsAreTold : public UploadHeldTest {
protected:
    // Five engine minutes are three real seconds, the notice's floor.
    const char* timeScale() const override { return "100"; }
    bool namedServers() const override { return true; }
    bool oneName() const override { return true; }
};

// Ten clips whose upload server is a name whose lookup hangs: each gets its token, then waits for the
// name, set aside or current. Every one of them is told it is not getting on, five minutes after its
// token and within a turn more.
TEST_F(HeldJobsAreTold, TenJobsWaitingForTheirServersNameAreEachToldOnce)
{
    for (int i = 0; i < 10; ++i) {
        addClip("c" + std::to_string(i), 100000);
    }
    ScriptedNames::shared().hold("up.test");
    upload_manager_startjob();

    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) {
        ten.push_back("c" + std::to_string(i));
    }
    ASSERT_TRUE(service.server().waitUntil(
        [&] {
            return std::all_of(ten.begin(), ten.end(), [&](const std::string& g) { return ledger->count(g, standin::kTokenPath) >= 1; });
        },
        60s));
    std::map<std::string, uint64_t> tokenAt;
    uint64_t last = 0;
    for (const std::string& g : ten) {
        tokenAt[g] = ledger->of(g, standin::kTokenPath).front().tick;
        last = std::max(last, tokenAt[g]);
    }
    constexpr uint64_t kStall = 300000;
    constexpr uint64_t kTurn = 120000;
    const auto told = [](const Record& r, const std::string& g) { return r.count(3, kErrorUploadDelayed, kStallSentence, g); };
    const bool all = waitBefore(
        last + kStall + kTurn,
        [&](const Record& r) { return std::all_of(ten.begin(), ten.end(), [&](const std::string& g) { return told(r, g) >= 1; }); },
        realFor(kStall + kTurn));
    const Record r = record();
    std::string figures;
    for (const std::string& g : ten) {
        const uint64_t at = r.tickOf(3, kErrorUploadDelayed, kStallSentence, g);
        figures += " " + (at != 0 ? std::to_string(static_cast<int>(seconds(at - tokenAt[g]))) : std::string("-"));
    }
    std::printf("ten jobs waiting for their server's name (engine clock x%s): told after their tokens at (engine s)%s; "
                "load average %.2f\n",
                timeScale(), figures.c_str(), loadAverage());
    EXPECT_TRUE(all);
    for (const std::string& g : ten) {
        EXPECT_EQ(told(r, g), 1u) << g;
        const uint64_t at = r.tickOf(3, kErrorUploadDelayed, kStallSentence, g);
        if (at != 0) {
            EXPECT_GE(at + 1000, tokenAt[g] + kStall) << g;  // the notice's clock and the engine's round apart
            EXPECT_LE(at, tokenAt[g] + kStall + kTurn) << g;
        }
    }
    EXPECT_EQ(service.server().requestCount(standin::kUploadPath), 0u);
}

// ---- turns -------------------------------------------------------------------------------------------

class Turns : public UploadHeldTest {
protected:
    // Real seconds, so that a held block's silence and a lookup's bound outlast the test's steps.
    const char* timeScale() const override { return "1"; }
    bool namedServers() const override { return true; }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> hold(gate->mutex);
            gate->open = true;
        }
        gate->changed.notify_all();
        UploadHeldTest::TearDown();
    }

    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        bool held = false;
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

// Three clips of one block, each with an upload server of its own name: a (first in the database), b and
// c. The person starts b; b and then a wait for their servers' names and give way; c posts, its answer
// held. b's name is found, then a's: both may go on, b has waited longest. Once c is done, b goes next.
TEST_F(Turns, TheJobThatWaitedLongestGoesNextNotTheFirstInTheDatabase)
{
    std::map<std::string, std::string> clips;
    for (const char* guid : {"a", "b", "c"}) {
        clips[guid] = addClip(guid, 60000);
    }
    ScriptedNames::shared().hold("a.up.test");
    ScriptedNames::shared().hold("b.up.test");
    ledger->script([gate = gate](const std::string& guid, const std::string& path, size_t nth) -> std::optional<Response> {
        if (guid == "c" && path == standin::kUploadPath && nth == 0) {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->held = true;
            gate->changed.notify_all();
            gate->changed.wait_for(lock, 60s, [&] { return gate->open; });
        }
        return std::nullopt;
    });

    upload_startjob_byguid("b", true);
    upload_manager_startjob();
    // c's block is out, its answer held, while a and b wait for their names.
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, 30s, [&] { return gate->held; }));
    }
    ASSERT_EQ(ScriptedNames::shared().held("a.up.test"), 1u);
    ASSERT_EQ(ScriptedNames::shared().held("b.up.test"), 1u);
    ASSERT_EQ(ledger->firstOf({"a", "b"}, standin::kTokenPath).guid, "b");  // the person's start went first
    // b's name is found, then, a second of the engine's clock later (so that the two are not one moment
    // to it), a's.
    ScriptedNames::shared().answer("b.up.test", {"127.0.0.1"});
    ASSERT_TRUE(waitFor([](const Record&) { return ScriptedNames::shared().held("b.up.test") == 0; }, 10s));
    const uint64_t found = crtfun::get_ms_tick();
    EXPECT_FALSE(waitBefore(found + 1000, [this](const Record&) { return ledger->count("b", standin::kUploadPath) != 0; }, 10s));
    ASSERT_GE(crtfun::get_ms_tick(), found + 1000);
    ScriptedNames::shared().answer("a.up.test", {"127.0.0.1"});
    ASSERT_TRUE(waitFor([](const Record&) { return ScriptedNames::shared().held("a.up.test") == 0; }, 10s));
    {
        std::lock_guard<std::mutex> hold(gate->mutex);
        gate->open = true;
    }
    gate->changed.notify_all();

    for (const char* guid : {"a", "b", "c"}) {
        ASSERT_TRUE(finished(guid)) << guid;
    }
    const Ledger::Exchange next = ledger->firstOf({"a", "b"}, standin::kUploadPath);
    const Record r = record();
    const uint64_t done = r.tickOf(5, 2, "c", "3");
    const auto after = [done](uint64_t tick) { return (static_cast<double>(tick) - static_cast<double>(done)) / 1000.0; };
    std::printf("three jobs, b and then a waiting for their names while c uploads: once c is done, %s's block goes "
                "first (a's %.2f s, b's %.2f s after); load average %.2f\n",
                next.guid.c_str(), after(ledger->of("a", standin::kUploadPath).front().tick),
                after(ledger->of("b", standin::kUploadPath).front().tick), loadAverage());
    EXPECT_EQ(next.guid, "b");
    EXPECT_LT(r.tickOf(5, 2, "b", "3"), r.tickOf(5, 2, "a", "3"));
    for (const auto& [guid, bytes] : clips) {
        EXPECT_TRUE(service.uploads().contents(scidOfJob(guid), "flv") == bytes) << guid;
        EXPECT_EQ(ledger->count(guid, standin::kUploadPath), 1u) << guid;
    }
}

}  // namespace upload_held_test_cpp
}  // namespace
