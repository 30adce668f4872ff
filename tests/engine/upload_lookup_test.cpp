// The upload server's name is looked up off the upload lock: quitting, stopping the uploads and ending
// a recording (calls the interface makes on its main thread) return while that lookup hangs, and the
// upload goes on with the address once it is found. Every name a job's calls and blocks go to is
// looked up the same way: a job waiting for a name that is not found holds no other job, is told when
// it does not get on, and goes on once the name is found; names that hang hold a bounded number of
// lookup threads; an address that refuses connections is looked up again at the next try.
#include "commit_fixture.h"
#include "scripted_names.h"

#include "service/CommitRoutes.h"
#include "service/TokenRoutes.h"

#include "load_average.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>

namespace {
namespace upload_lookup_test_cpp {

using namespace std::chrono_literals;
using enginetest::loadAverage;
using standin::Request;
using standin::Response;
using uploadtest::CommitFixture;

// A name lookup that hangs until the test lets it go (bounded, so that a failing test still ends).
class HeldLookup {
public:
    static HeldLookup& shared()
    {
        static HeldLookup& lookup = *new HeldLookup;
        return lookup;
    }

    static uint32_t resolve(const char* name, int* port)
    {
        HeldLookup& h = shared();
        {
            std::unique_lock<std::mutex> lock(h.mutex);
            ++h.calls;
            h.changed.notify_all();
            h.changed.wait_for(lock, 60s, [&h] { return !h.held; });
        }
        return crtfun::get_ip_port_by_name(name, port);
    }

    bool waitCalled(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return calls > 0; });
    }

    bool isHeld()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return held;
    }

    void release()
    {
        std::lock_guard<std::mutex> hold(mutex);
        held = false;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    int calls = 0;
};

struct CallCase {
    const char* name;
    void (*call)();
    bool stopsUploads;  // the upload manager is started again afterwards
};

template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class HangingLookup : public CommitFixture, public ::testing::WithParamInterface<CallCase> {
protected:
    void SetUp() override
    {
        CommitFixture::SetUp();
        _upload_setresolver(&HeldLookup::resolve);
        // The upload server is named, not written in digits: its name has to be looked up.
        const standin::HttpServer::Handler token = service.server().handlerOf(standin::kTokenPath);
        service.server().route(standin::kTokenPath, [token](const Request& request) {
            Response reply = token(request);
            const std::string numeric = "\"127.0.0.1:";
            const size_t at = reply.body.find(numeric);
            if (at != std::string::npos) {
                reply.body.replace(at, numeric.size(), "\"localhost:");
            }
            return reply;
        });
    }

    void TearDown() override
    {
        HeldLookup::shared().release();
        CommitFixture::TearDown();
    }
};

TEST_P(HangingLookup, TheCallReturnsWhileTheUploadServersNameIsStillBeingLookedUp)
{
    const std::string bytes = addMovie(100000);
    upload_manager_startjob();
    ASSERT_TRUE(HeldLookup::shared().waitCalled(20s));

    // The call is made as the interface's main thread makes it; it must not wait for the lookup.
    const auto start = std::chrono::steady_clock::now();
    std::future<void> done = std::async(std::launch::async, GetParam().call);
    const bool returned = done.wait_for(20s) == std::future_status::ready;
    std::printf("%s returned %safter %.1f ms with the lookup held\n", GetParam().name, returned ? "" : "not ",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    const bool stillHeld = HeldLookup::shared().isHeld();
    HeldLookup::shared().release();
    done.wait();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(stillHeld);

    // Once the name is found, the upload goes on with it.
    if (GetParam().stopsUploads) {
        upload_manager_startjob();
    }
    ASSERT_TRUE(finished());
    EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
    EXPECT_TRUE(ranges(id).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Facade, HangingLookup,
    ::testing::Values(CallCase{"Quit", &UtilityAdapter_Uninit, true},
                      CallCase{"StopUploads", [] { UtilityAdapter_StopJob(2); }, true},
                      CallCase{"EndRecording", [] { UtilityAdapter_StopJob(1); }, false}),
    [](const auto& info) { return std::string(info.param.name); });


// ---- every name a job needs, through the one bounded lookup -------------------------------------------

using enginetest::ScriptedNames;
using uploadtest::Record;

class NamedServers : public CommitFixture {
protected:
    // The figures may be taken on a slower engine clock: OMBRI_LOOKUP_FIGURE_SCALE=1 for real time.
    const char* timeScale() const override
    {
        const char* scale = std::getenv("OMBRI_LOOKUP_FIGURE_SCALE");
        return scale != nullptr && *scale != '\0' ? scale : "1000";
    }

    void SetUp() override
    {
        CommitFixture::SetUp();
        _upload_setresolver(&ScriptedNames::resolve);
    }
    void TearDown() override
    {
        ScriptedNames::shared().letAllGo();
        CommitFixture::TearDown();
    }

    // The job `guid` for a clip of `size` bytes, its whole file pending.
    void addClip(const std::string& guid, size_t size)
    {
        writeFile(guid + ".flv", size, static_cast<unsigned int>(guid.back()));
        insertJob({.guid = guid, .filename = dir / (guid + ".flv")}, size);
    }
    // The service names each job's upload server by a name of its own: the job's guid + ".up.test".
    void nameUploadServers()
    {
        const standin::HttpServer::Handler token = service.server().handlerOf(standin::kTokenPath);
        service.server().route(standin::kTokenPath, [token](const Request& request) {
            Response reply = token(request);
            const std::string numeric = "\"127.0.0.1:";
            const size_t at = reply.body.find(numeric);
            if (at != std::string::npos) {
                reply.body.replace(at, numeric.size(), "\"" + request.param("fname").value_or("") + ".up.test:");
            }
            return reply;
        });
    }
    static bool finishedJob(const Record& r, const std::string& guid) { return r.has(5, 2, guid, "3"); }
};

const std::string kStallSentence = "视频上传已有5分钟没有进展，仍在自动重试";

TEST_F(NamedServers, AJobWhoseCallsServerIsNotFoundIsToldAndGoesOnOnceItIs)
{
    // The media goes to the upload server written in digits; the call after the end call goes to a
    // named host whose lookup never ends until the name server answers.
    const std::string share = "post://share.test:" + std::to_string(service.server().port()) +
                              standin::kShareWithPath + "?suids=all";
    addMovie(100000, "||" + share);
    ScriptedNames::shared().hold("share.test");
    const uint64_t start = crtfun::get_ms_tick();
    upload_manager_startjob();

    // Not getting on, the person is told so, and the job goes on trying.
    const bool told = waitFor([](const Record& r) { return r.has(3, kErrorUploadDelayed, kStallSentence, "g"); },
                              std::chrono::seconds(std::string(timeScale()) == "1000" ? 20 : 120));
    for (const auto& e : record().events) {
        if (e.act == 3 && e.status == kErrorUploadDelayed && e.msg2 == "g") {
            std::printf("a call's server not found: told at %.1f engine s (engine clock x%s); load average %.2f\n",
                        static_cast<double>(e.tick - start) / 1000.0, timeScale(), loadAverage());
        }
    }
    ASSERT_TRUE(told);
    EXPECT_TRUE(ScriptedNames::shared().lookups("share.test") >= 1u);
    EXPECT_FALSE(finishedJob(record(), "g"));
    EXPECT_EQ(service.server().requestCount(standin::kShareWithPath), 0u);

    // The name found, the call is made, once, and the job is finished.
    ScriptedNames::shared().answer("share.test", {"127.0.0.1"});
    ASSERT_TRUE(finished());
    EXPECT_EQ(service.server().requestCount(standin::kShareWithPath), 1u);
    EXPECT_EQ(record().count(3, kErrorUploadDelayed, kStallSentence, "g"), 1u);
}

struct LostNameCase {
    const char* name;
    int lost;            // c0's name, or the names of c0 to c4, are not found until the others are done
                         // (0: every name is found at once)
    bool answeredLater;  // the lookups fail once the others are done, and the names are found after that
};

class LostNamesAmongTen : public NamedServers, public ::testing::WithParamInterface<LostNameCase> {};

TEST_P(LostNamesAmongTen, TheOthersFinishWithoutThemAndNoMoreThreadsLookUpThanTheBound)
{
    for (int i = 0; i < 10; ++i) {
        addClip("c" + std::to_string(i), 200000);
    }
    nameUploadServers();
    const int lost = GetParam().lost;
    for (int i = 0; i < lost; ++i) {
        ScriptedNames::shared().hold("c" + std::to_string(i) + ".up.test");
    }
    const auto start = std::chrono::steady_clock::now();
    const uint64_t tick = crtfun::get_ms_tick();
    upload_manager_startjob();

    const int first = std::max(lost, 1);  // the clips whose names are found
    const auto othersDone = [first](const Record& r) {
        for (int i = first; i < 10; ++i) {
            if (!finishedJob(r, "c" + std::to_string(i))) {
                return false;
            }
        }
        return true;
    };
    // On a slower clock (a figure's run) the wait is longer.
    const bool done = waitFor(othersDone, std::chrono::seconds(std::string(timeScale()) == "1000" ? 60 : 150));
    {
        const Record r = record();
        uint64_t last = 0;
        for (const auto& e : r.events) {
            if (e.act == 5 && e.status == 2 && e.msg2 == "3" && e.msg.size() == 2 && e.msg[1] - '0' >= first) {
                last = std::max(last, e.tick);
            }
        }
        std::printf("ten clips, %s's name %s: the other %d %s in %.1f engine s (%.1f real s); c0 %s; "
                    "lookups at once at most %d; load average %.2f\n",
                    lost > 1 ? "c0 to c4" : "c0", GetParam().name, 10 - first, done ? "done" : "NOT done",
                    done ? static_cast<double>(last - tick) / 1000.0 : 0.0,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                    finishedJob(r, "c0") ? "finished" : "not finished", ScriptedNames::shared().mostAtOnce(),
                    loadAverage());
    }
    ASSERT_TRUE(done);
    if (lost == 0) {
        ASSERT_TRUE(finished("c0"));  // the same run with every name found, for the figure
        return;
    }
    for (int i = 0; i < lost; ++i) {
        const std::string name = "c" + std::to_string(i) + ".up.test";
        EXPECT_FALSE(finishedJob(record(), "c" + std::to_string(i)));
        EXPECT_EQ(ScriptedNames::shared().held(name), 1u) << name;  // one lookup, however often it is needed
    }
    EXPECT_LE(ScriptedNames::shared().mostAtOnce(), crtfun::kLookupThreadsAllMost);
    for (int i = lost; i < 10; ++i) {
        EXPECT_EQ(ScriptedNames::shared().lookups("c" + std::to_string(i) + ".up.test"), 1u) << i;
    }

    if (GetParam().answeredLater) {
        // Its lookup fails; the failure is met once and the name asked again, which finds it.
        ScriptedNames::shared().answer("c0.up.test", {"0.0.0.0", "127.0.0.1"});
        ASSERT_TRUE(finished("c0"));
        EXPECT_EQ(ScriptedNames::shared().lookups("c0.up.test"), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Lookup, LostNamesAmongTen,
                         ::testing::Values(LostNameCase{"NeverFound", 1, false}, LostNameCase{"FailingLate", 1, true},
                                           LostNameCase{"FiveNeverFound", 5, false}, LostNameCase{"FoundAtOnce", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NamedServers, TenNamesThatHangHoldNoMoreLookupThreadsThanTheBoundAndNoOtherJob)
{
    for (int i = 0; i < 10; ++i) {
        const std::string guid = "c" + std::to_string(i);
        addClip(guid, 100000);
        ScriptedNames::shared().hold(guid + ".up.test");
    }
    // "d" is bound for an upload server written in digits: it needs no lookup.
    const standin::HttpServer::Handler numeric = service.server().handlerOf(standin::kTokenPath);
    nameUploadServers();
    const standin::HttpServer::Handler named = service.server().handlerOf(standin::kTokenPath);
    service.server().route(standin::kTokenPath, [numeric, named](const Request& request) {
        return request.param("fname") == "d" ? numeric(request) : named(request);
    });
    addClip("d", 100000);
    const auto start = std::chrono::steady_clock::now();
    upload_manager_startjob();

    // Every named job waits for its name in turn and gives way; the lookups beyond the working ones wait
    // in line until those hang past their slot.
    ASSERT_TRUE(waitFor([](const Record& r) {
        for (int i = 0; i < 10; ++i) {
            if (r.linesWith("set aside c" + std::to_string(i) + " ") == 0) {
                return false;
            }
        }
        return finishedJob(r, "d");
    }));
    std::printf("ten names hanging: the clip bound for digits done in %.1f real s; lookups at once at most %d "
                "(bound %d); load average %.2f\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                ScriptedNames::shared().mostAtOnce(), crtfun::kLookupThreadsAllMost, loadAverage());
    EXPECT_LE(ScriptedNames::shared().mostAtOnce(), crtfun::kLookupThreadsAllMost);
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(finishedJob(record(), "c" + std::to_string(i))) << i;
    }
}

TEST_F(NamedServers, AnAddressThatRefusesConnectionsIsLookedUpAgainAtTheNextTry)
{
    const std::string bytes = addMovie(100000);
    nameUploadServers();
    // The name first points where nothing listens (the server listens on 127.0.0.1 alone), then, once
    // corrected, at the server.
    ScriptedNames::shared().answer("g.up.test", {"127.0.0.2", "127.0.0.1"});
    const uint64_t start = crtfun::get_ms_tick();
    upload_manager_startjob();

    ASSERT_TRUE(finished());
    std::printf("an address refusing connections: the upload done %.1f engine s after the start (engine clock x%s); "
                "load average %.2f\n",
                static_cast<double>(crtfun::get_ms_tick() - start) / 1000.0, timeScale(), loadAverage());
    EXPECT_EQ(ScriptedNames::shared().lookups("g.up.test"), 2u);
    EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
}

// What a job waits for wakes it. On a clock ten times real time the back-off steps (4 and 7 real s) are
// long beside a pass, so "before its back-off ended" is a wide margin, not a race.
class NamesThatComeLate : public NamedServers {
protected:
    const char* timeScale() const override { return "10"; }

    // The engine tick at which the job's latest back-off ends, once it has taken `steps` of them; 0
    // when it has not within the time.
    uint64_t backoffEnd(size_t steps)
    {
        const std::string prefix = "upload something wrong,sleep ";
        if (!waitFor([&](const Record& r) { return r.linesWith(prefix) >= steps; }, 90s)) {
            return 0;
        }
        const Record r = record();
        for (auto line = r.lines.rbegin(); line != r.lines.rend(); ++line) {
            if (line->message.rfind(prefix, 0) == 0) {
                return line->tick + std::stoull(line->message.substr(prefix.size()));
            }
        }
        return 0;
    }
};

struct LateNameCase {
    const char* name;
    bool hangs;          // the name's lookup hangs (else it answers an address where nobody listens)
    size_t steps;        // back-off steps taken before the name is answered with the right address
    const char* figure;  // what the printed figure is of
};

class NameThatComesLate : public NamesThatComeLate, public ::testing::WithParamInterface<LateNameCase> {};

TEST_P(NameThatComesLate, EndsTheWaitItsFailureCausedAndItsAddressIsUsed)
{
    const LateNameCase& c = GetParam();
    const std::string bytes = addMovie(100000);
    nameUploadServers();
    if (c.hangs) {
        // The lookup outlasts an exchange's deadline: the job backs off, the lookup still running.
        ScriptedNames::shared().hold("g.up.test");
    } else {
        // Nothing listens on 127.0.0.2 (the server listens on 127.0.0.1 alone): refused each time.
        ScriptedNames::shared().answer("g.up.test", {"127.0.0.2"});
    }
    upload_manager_startjob();

    const uint64_t waitsUntil = backoffEnd(c.steps);
    ASSERT_NE(waitsUntil, 0u);
    ScriptedNames::shared().answer("g.up.test", {"127.0.0.1"});
    ASSERT_TRUE(finished());
    const uint64_t done = record().tickOf(5, 2, "g", "3");
    std::printf("%s: the upload done %.1f engine s before the back-off would have ended (engine clock x%s); "
                "load average %.2f\n",
                c.figure, (static_cast<double>(waitsUntil) - static_cast<double>(done)) / 1000.0, timeScale(),
                loadAverage());
    EXPECT_LT(done, waitsUntil) << "the address found waited for the back-off the name's failure caused";
    if (c.hangs) {
        EXPECT_EQ(ScriptedNames::shared().lookups("g.up.test"), 1u) << "the address found late was not the one used";
    }
    EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
}

INSTANTIATE_TEST_SUITE_P(Lookup, NameThatComesLate,
                         ::testing::Values(LateNameCase{"FoundAfterItsLookupCountedAsFailed", true, 2, "a name found late"},
                                           LateNameCase{"CorrectedAfterItsAddressRefused", false, 3,
                                                        "a name corrected after its address refused"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace upload_lookup_test_cpp
}  // namespace
