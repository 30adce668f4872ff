// How a request's messages reach the main thread: only what some receiver or block can take is sent,
// a request's messages arrive in order whichever receivers are present, messages gathered while the
// main thread was busy arrive in one delivery, and a message runs only after the network step that
// produced it is over.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "HTTPTestSupport.h"

namespace {
namespace MessageDeliveryTests_cpp {

// Keeps the indicator's own messages out of the main loop for one test.
struct IndicatorOff {
    IndicatorOff() { HTTPRequest::setShouldUpdateNetworkActivityIndicator(false); }
    ~IndicatorOff() { HTTPRequest::setShouldUpdateNetworkActivityIndicator(true); }
};

// One log for every kind of receiver, so their relative order shows.
struct Log {
    std::vector<std::string> entries;
};

class LoggingDelegate : public HTTPRequestDelegate {
public:
    explicit LoggingDelegate(Log& log) : log_(log) {}
    void requestStarted(const Ref<HTTPRequest>&) override { log_.entries.push_back("started"); }
    void request_didReceiveResponseHeaders(const Ref<HTTPRequest>&, const HTTPHeaderFields&) override
    {
        log_.entries.push_back("headers");
    }
    void requestFinished(const Ref<HTTPRequest>& request) override
    {
        // Everything the finishing step did is visible to the receiver.
        log_.entries.push_back(request->isFinished() ? "finished" : "finished early");
    }
    void requestFailed(const Ref<HTTPRequest>&) override { log_.entries.push_back("failed"); }

private:
    Log& log_;
};

class LoggingDisplay : public HTTPProgressDelegate {
public:
    explicit LoggingDisplay(Log& log) : log_(log) {}
    void setProgress(float progress) override { log_.entries.push_back("progress " + std::to_string(int(progress))); }
    void request_didReceiveBytes(const Ref<HTTPRequest>&, long long bytes) override
    {
        log_.entries.push_back("bytes " + std::to_string(bytes));
    }
    void request_incrementDownloadSizeBy(const Ref<HTTPRequest>&, long long length) override
    {
        log_.entries.push_back("size " + std::to_string(length));
    }

private:
    Log& log_;
};

// Requests that each log their delegate messages, all added to one queue wide enough to run them
// together.
struct LoggedRequests {
    std::vector<Log> logs;
    std::vector<Ref<LoggingDelegate>> delegates;
    std::vector<Ref<HTTPRequest>> requests;
    decltype(NSOperationQueue::create()) queue = NSOperationQueue::create();

    LoggedRequests(int count, const std::function<Ref<HTTPRequest>(int)>& make) : logs(static_cast<size_t>(count))
    {
        queue->setMaxConcurrentOperationCount(count);
        for (int i = 0; i < count; ++i) {
            delegates.push_back(std::make_shared<LoggingDelegate>(logs[static_cast<size_t>(i)]));
            requests.push_back(make(i));
            requests.back()->setDelegate(delegates.back());
            queue->addOperation(requests.back());
        }
    }
    bool allLogged() const
    {
        return std::all_of(logs.begin(), logs.end(), [](const Log& log) { return log.entries.size() >= 3; });
    }
    bool allFinished() const
    {
        return std::all_of(requests.begin(), requests.end(), [](const Ref<HTTPRequest>& r) { return r->isFinished(); });
    }
    // Every request got started, headers and finished once, in that order, and its body.
    void expectEachDeliveredOnceInOrder() const
    {
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(logs[i].entries, (std::vector<std::string>{"started", "headers", "finished"})) << i;
            EXPECT_EQ(requests[i]->responseString(), "ok") << i;
        }
    }
};

TEST_F(HTTPRequestTest, MessagesArriveInOrderWhicheverReceiversListen)
{
    struct Case {
        const char* name;
        bool delegate;
        bool display;
        bool blocks;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"delegate only", true, false, false, {"started", "headers", "finished"}},
        {"blocks only", false, false, true, {"block started", "block headers", "block finished"}},
        {"display only", false, true, false, {"progress 0", "size 2", "bytes 2", "progress 1"}},
        {"delegate and display",
         true,
         true,
         false,
         {"started", "progress 0", "size 2", "headers", "bytes 2", "progress 1", "finished"}},
        {"everything",
         true,
         true,
         true,
         {"started", "block started", "progress 0", "size 2", "headers", "block headers", "bytes 2", "progress 1",
          "finished", "block finished"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        auto delegate = std::make_shared<LoggingDelegate>(log);
        auto display = std::make_shared<LoggingDisplay>(log);
        auto ok = request("/");
        if (c.delegate) {
            ok->setDelegate(delegate);
        }
        if (c.display) {
            ok->setDownloadProgressDelegate(display);
        }
        if (c.blocks) {
            ok->setStartedBlock([&log] { log.entries.push_back("block started"); });
            ok->setHeadersReceivedBlock([&log](const HTTPHeaderFields&) { log.entries.push_back("block headers"); });
            ok->setCompletionBlock([&log] { log.entries.push_back("block finished"); });
        }
        ok->startAsynchronous();
        ASSERT_TRUE(waitFor([&] { return log.entries.size() >= c.expected.size() && ok->isFinished(); }));
        ASSERT_TRUE(deliverPending());
        EXPECT_EQ(log.entries, c.expected);
    }
}

TEST_F(HTTPRequestTest, NothingIsPostedWhenNobodyListensAndGatheredMessagesArriveInOneDelivery)
{
    IndicatorOff indicatorOff;
    auto loop = NSRunLoop::mainRunLoop();
    ASSERT_TRUE(deliverPending());

    // The main thread is kept from delivering while the request runs, so its messages gather.
    Log log;
    auto delegate = std::make_shared<LoggingDelegate>(log);
    auto heard = request("/");
    heard->setDelegate(delegate);
    heard->startAsynchronous();
    ASSERT_TRUE(waitWithoutDelivering([&] { return heard->isFinished(); }));

    // No receiver, no block: this exchange sends nothing to the main thread. It runs on the network
    // thread after the first request's last step, so by its end that step's messages are published.
    auto unheard = request("/");
    unheard->startAsynchronous();
    ASSERT_TRUE(waitWithoutDelivering([&] { return unheard->isFinished(); }));

    EXPECT_EQ(loop->drain(kCFRunLoopDefaultMode), 1);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"started", "headers", "finished"}));
}

TEST_F(HTTPRequestTest, AMessageRunsOnlyOnceItsNetworkStepIsOver)
{
    // Repeated, as the window between marking a request finished and publishing its messages is short.
    for (int i = 0; i < 20; ++i) {
        Log log;
        auto delegate = std::make_shared<LoggingDelegate>(log);
        auto ok = request("/");
        ok->setDelegate(delegate);
        bool finishedWhenCompleted = false;
        ok->setCompletionBlock([&] { finishedWhenCompleted = ok->isFinished() && !ok->inProgress(); });
        ok->startAsynchronous();
        ASSERT_TRUE(waitFor([&] { return log.entries.size() == 3; }));
        ASSERT_TRUE(deliverPending());
        EXPECT_EQ(log.entries.back(), "finished");
        EXPECT_TRUE(finishedWhenCompleted);
    }
}

// Many requests held by the server and let go together finish on the network thread one step after
// another, their messages gathered into few wake-ups of the main thread: every request still gets all
// of its messages, once, in its own order, each after the step that sent it.
TEST_F(HTTPRequestTest, ManyRequestsFinishingAtOnceEachGetAllTheirMessagesInOrder)
{
    constexpr int kRequests = 32;
    server.setHandler([&](const TestServers::RecordedRequest&) {
        gate.wait();
        return TestServers::Reply::ok("ok");
    });
    LoggedRequests all(kRequests, [&](int i) { return request("/held" + std::to_string(i)); });
    ASSERT_TRUE(server.waitForRequests(kRequests, 30));
    gate.open();
    ASSERT_TRUE(waitFor([&] { return all.allLogged(); }));
    ASSERT_TRUE(deliverPending());
    all.expectEachDeliveredOnceInOrder();
}

// Sixty requests let go together (each on a connection of its own), their last steps running back to
// back on the network thread while the main thread either stays busy with other work until every one
// has finished, or delivers all along (so deliveries meet steps still running). Either way each request
// gets started, headers and finished exactly once, in that order, and sees itself finished in
// requestFinished.
TEST_F(HTTPRequestTest, SixtyRequestsFinishingTogetherLoseNothingWhetherTheMainLoopIsBusyOrDelivering)
{
    IndicatorOff indicatorOff;
    constexpr int kRequests = 60;  // a test server takes at most 64 connections
    for (const bool busyMeanwhile : {true, false}) {
        SCOPED_TRACE(busyMeanwhile ? "main loop busy until all finished" : "main loop delivering meanwhile");
        Gate held;  // outlives the server, whose handlers wait at it
        TestServers::ScriptedHTTPServer together;
        struct OpenOnExit {
            Gate& gate;
            ~OpenOnExit() { gate.open(); }
        } openOnExit{held};
        together.setHandler([&](const TestServers::RecordedRequest&) {
            held.wait();
            return TestServers::Reply::ok("ok");
        });
        LoggedRequests all(kRequests, [&](int i) {
            return HTTPRequest::requestWithURL(NSURL::URLWithString(together.url("/n" + std::to_string(i))));
        });
        ASSERT_TRUE(together.waitForRequests(kRequests, 30));
        held.open();
        if (busyMeanwhile) {
            ASSERT_TRUE(waitWithoutDelivering([&] { return all.allFinished(); }, std::chrono::seconds(30)));
            for (const Log& log : all.logs) {
                ASSERT_TRUE(log.entries.empty());  // nothing ran while the main loop was busy
            }
        }
        ASSERT_TRUE(waitFor([&] { return all.allFinished() && all.allLogged(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(deliverPending());
        all.expectEachDeliveredOnceInOrder();
    }
}

// Requests the caller lets go of as soon as they are started: their messages, still queued while the
// main loop is busy, keep them alive and arrive in order, the headers given to the delegate and to the
// block are whole (a long value too) and stay so once the request is gone, and the last delivery
// releases the request.
TEST_F(HTTPRequestTest, ARequestLetGoWithItsMessagesQueuedStillDeliversThemWithItsHeaders)
{
    IndicatorOff indicatorOff;
    constexpr int kRequests = 8;
    server.setHandler([](const TestServers::RecordedRequest& recorded) {
        auto reply = TestServers::Reply::ok("ok");
        reply.headerLines.push_back("X-Mark: mark-for" + recorded.target);
        reply.headerLines.push_back("X-Long: " + std::string(200, 'x'));
        return reply;
    });
    struct Heard {
        Log log;
        HTTPHeaderFields fromDelegate, fromBlock;
        bool finished = false;
    };
    class HeadersDelegate : public LoggingDelegate {
    public:
        explicit HeadersDelegate(Heard& heard) : LoggingDelegate(heard.log), heard_(heard) {}
        void request_didReceiveResponseHeaders(const Ref<HTTPRequest>& request, const HTTPHeaderFields& headers) override
        {
            LoggingDelegate::request_didReceiveResponseHeaders(request, headers);
            heard_.fromDelegate = headers;
        }

    private:
        Heard& heard_;
    };
    std::vector<Heard> heard(kRequests);
    std::vector<Ref<HTTPRequestDelegate>> delegates;
    std::vector<Weak<HTTPRequest>> gone;
    auto queue = NSOperationQueue::create();
    queue->setMaxConcurrentOperationCount(kRequests);
    for (int i = 0; i < kRequests; ++i) {
        Heard& h = heard[static_cast<size_t>(i)];
        auto made = request("/let-go" + std::to_string(i));
        delegates.push_back(std::make_shared<HeadersDelegate>(h));
        made->setDelegate(delegates.back());
        made->setHeadersReceivedBlock([&h](const HTTPHeaderFields& headers) { h.fromBlock = headers; });
        made->setCompletionBlock([&h] { h.finished = true; });
        gone.push_back(made);
        queue->addOperation(made);
    }
    // Every request ends on the network thread while its messages wait on the busy main loop.
    ASSERT_TRUE(server.waitForRequests(kRequests, 30));
    ASSERT_TRUE(waitWithoutDelivering([&] {
        return std::all_of(gone.begin(), gone.end(), [](const Weak<HTTPRequest>& weak) {
            auto held = weak.lock();
            return held && held->isFinished();
        });
    }));
    for (const Heard& h : heard) {
        ASSERT_TRUE(h.log.entries.empty());
    }
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(heard.begin(), heard.end(), [](const Heard& h) { return h.finished; }) &&
               std::all_of(gone.begin(), gone.end(), [](const Weak<HTTPRequest>& weak) { return weak.expired(); });
    }));
    for (int i = 0; i < kRequests; ++i) {
        const Heard& h = heard[static_cast<size_t>(i)];
        EXPECT_EQ(h.log.entries, (std::vector<std::string>{"started", "headers", "finished"})) << i;
        for (const HTTPHeaderFields* headers : {&h.fromDelegate, &h.fromBlock}) {
            EXPECT_EQ(headers->valueForKey("x-mark"), "mark-for/let-go" + std::to_string(i)) << i;
            EXPECT_EQ(headers->valueForKey("X-Long"), std::string(200, 'x')) << i;
            EXPECT_EQ(headers->valueForKey("Content-Length"), "2") << i;
        }
    }
}

}  // namespace MessageDeliveryTests_cpp
}  // namespace
