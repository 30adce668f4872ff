// The upload server's name is looked up off the upload lock: quitting, stopping the uploads and ending
// a recording (calls the interface makes on its main thread) return while that lookup hangs, and the
// upload goes on with the address once it is found.
#include "commit_fixture.h"

#include "service/TokenRoutes.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>

namespace {
namespace upload_lookup_test_cpp {

using namespace std::chrono_literals;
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

}  // namespace upload_lookup_test_cpp
}  // namespace
