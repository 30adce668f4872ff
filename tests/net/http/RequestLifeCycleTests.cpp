// The request's life: the shared queue and its four slots, synchronous runs on the main thread and on
// another thread, where and when the messages arrive, cancelling, clearing the delegates, persistent
// connections and their expiry, blocks and selectors, copies.
#include <atomic>
#include <thread>

#include "HTTPTestSupport.h"
#include "platform/cfnetwork/CFHTTPReadStream.h"
#include "platform/uikit/UIApplication.h"

using TestServers::RecordedRequest;
using TestServers::Reply;

namespace {

TEST_F(HTTPRequestTest, FiveAsynchronousRequestsTheFifthWaitsForASlot)
{
    // The handler blocks every request on the gate until it opens, so each request that reaches
    // the server keeps its queue slot for as long as the test needs.
    server.setHandler([&](const RecordedRequest&) {
        gate.wait();
        return Reply::ok("done");
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    std::vector<Ref<HTTPRequest>> requests;
    for (int i = 0; i < 5; ++i) {
        requests.push_back(request("/slot" + std::to_string(i)));
        requests.back()->setDelegate(delegate);
        requests.back()->startAsynchronous();
    }
    // Only four arrivals are awaited, because the fifth request cannot reach the server while the
    // other four hold every slot.
    ASSERT_TRUE(server.waitForRequests(4));
    // Four hold the queue's slots; the fifth has not been started.
    ASSERT_TRUE(waitFor([&] {
        int running = 0;
        for (int i = 0; i < 4; ++i) {
            running += requests[i]->inProgress();
        }
        return running == 4;
    }));
    // The fifth request is counted by the shared queue but is neither in progress nor seen by the
    // server: 5 operations, 4 requests served.
    EXPECT_FALSE(requests[4]->inProgress());
    EXPECT_EQ(server.requestCount(), 4u);
    EXPECT_EQ(HTTPRequest::sharedQueue()->operationCount(), 5u);

    // Opening the gate releases the four held answers, and the first to finish frees the slot that
    // the fifth request needs.
    gate.open();
    ASSERT_TRUE(waitFor([&] { return delegate->count("finished") == 5; }));
    EXPECT_EQ(server.requestCount(), 5u);
    for (const auto& request : requests) {
        EXPECT_TRUE(request->isFinished());
        EXPECT_EQ(request->responseString(), "done");
    }
    // The requests ran on the network thread, but every delegate message must still have been
    // delivered on the main thread.
    for (const auto& event : delegate->events) {
        EXPECT_TRUE(event.onMainThread);
    }
    // This polls instead of asserting at once, because the queue may drop a finished operation
    // after its finish message has been delivered.
    EXPECT_TRUE(waitFor([] { return HTTPRequest::sharedQueue()->operationCount() == 0; }));
}

TEST_F(HTTPRequestTest, SynchronousRunOnTheMainThreadGetsItsMessagesInlineWhileOthersWait)
{
    auto asyncDelegate = std::make_shared<RecordingDelegate>();
    auto asynchronous = request("/async");
    asynchronous->setDelegate(asyncDelegate);
    asynchronous->startAsynchronous();
    // The asynchronous request ends on the network thread; its messages wait for the main thread.
    ASSERT_TRUE(waitWithoutDelivering([&] { return asynchronous->isFinished(); }));

    // `returned` flips only after startSynchronous returns. Each entry in returnedWhenTold
    // therefore records whether that message came before or after the return.
    bool returned = false;
    std::vector<bool> returnedWhenTold;
    auto syncDelegate = std::make_shared<RecordingDelegate>();
    syncDelegate->onEvent = [&](const RecordingDelegate::Event&) { returnedWhenTold.push_back(returned); };
    auto synchronous = request("/sync");
    synchronous->setDelegate(syncDelegate);
    synchronous->startSynchronous();
    returned = true;

    EXPECT_EQ(synchronous->responseStatusCode(), 200);
    EXPECT_EQ(syncDelegate->names(), (std::vector<std::string>{"started", "headers", "finished"}));
    // All three entries are false, so started, headers and finished were each delivered inline,
    // before startSynchronous returned.
    EXPECT_EQ(returnedWhenTold, (std::vector<bool>{false, false, false}));
    // The asynchronous request's messages were queued first, yet none is delivered during the
    // synchronous run on the main thread.
    EXPECT_TRUE(asyncDelegate->events.empty());

    // They arrive only once waitFor lets the main thread deliver what was posted to it.
    ASSERT_TRUE(waitFor([&] { return asyncDelegate->count("finished") == 1; }));
    EXPECT_EQ(asyncDelegate->names(), (std::vector<std::string>{"started", "headers", "finished"}));
    EXPECT_EQ(syncDelegate->events.size(), 3u);
}

TEST_F(HTTPRequestTest, SynchronousRunOnAnotherThreadGetsItsMessagesAfterItReturns)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto synchronous = request("/worker");
    synchronous->setDelegate(delegate);
    // These are atomics because the worker writes them and the main thread polls them.
    std::atomic<bool> returned{false};
    std::atomic<int> status{0};
    std::thread worker([&] {
        synchronous->startSynchronous();
        status = synchronous->responseStatusCode();
        returned = true;
    });
    // This waits without delivering, so the messages that the worker's run posted to the main
    // thread stay queued for the check further down.
    ASSERT_TRUE(waitWithoutDelivering([&] { return returned.load(); }));
    // The worker is joined before the request's state is read, so its run has fully ended.
    worker.join();
    EXPECT_EQ(status.load(), 200);
    EXPECT_EQ(synchronous->responseString(), "ok");
    EXPECT_TRUE(delegate->events.empty());  // posted to the main thread, not yet delivered
    ASSERT_TRUE(waitFor([&] { return delegate->count("finished") == 1; }));
    EXPECT_EQ(delegate->names(), (std::vector<std::string>{"started", "headers", "finished"}));
    EXPECT_TRUE(delegate->events.back().onMainThread);
}

TEST_F(HTTPRequestTest, CancelFailsARunningRequestWithCode4Once)
{
    server.setHandler([&](const RecordedRequest&) {
        gate.wait();
        return Reply::ok();
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto running = request("/held");
    running->setDelegate(delegate);
    running->startAsynchronous();
    ASSERT_TRUE(server.waitForRequests(1));
    // A second cancel of the same request must not produce a second failure; the count of exactly
    // one failed message below checks this.
    running->cancel();
    running->cancel();
    ASSERT_TRUE(waitFor([&] { return running->isFinished(); }));
    // The failure message was posted to the main thread, so it is delivered before the delegate's
    // events are counted.
    ASSERT_TRUE(deliverPending());
    // The gate opens only after the cancel has taken effect, so a late answer from the server
    // cannot turn the cancelled request into a finished one.
    gate.open();
    EXPECT_EQ(delegate->count("failed"), 1u);
    EXPECT_EQ(delegate->count("finished"), 0u);
    ASSERT_TRUE(running->error());
    EXPECT_EQ(running->error()->code(), HTTPErrorCancelled);
    EXPECT_EQ(running->error()->localizedDescription(), "The request was cancelled");
    EXPECT_EQ(delegate->events.back().errorCode, HTTPErrorCancelled);
    EXPECT_TRUE(running->isCancelled());
    // A cancelled request still reports itself complete.
    EXPECT_TRUE(running->complete());
}

TEST_F(HTTPRequestTest, CancelFromAnotherThreadEndsASynchronousRunOnItsOwnThread)
{
    server.setHandler([&](const RecordedRequest&) {
        gate.wait();
        return Reply::ok();
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto synchronous = request("/held");
    synchronous->setDelegate(delegate);
    // The cancel is issued only once the server holds the request, so it hits a running request
    // and not one still starting.
    std::thread canceller([&] {
        if (server.waitForRequests(1)) {
            synchronous->cancel();
        }
    });
    synchronous->startSynchronous();  // returns once the cancel, run on this thread, has ended it
    canceller.join();
    // This releases the server handler that is still blocked on the cancelled request's
    // connection.
    gate.open();
    ASSERT_TRUE(synchronous->error());
    EXPECT_EQ(synchronous->error()->code(), HTTPErrorCancelled);
    EXPECT_TRUE(synchronous->isFinished());
    EXPECT_EQ(delegate->count("failed"), 1u);  // delivered inline: this is the main thread
}

TEST_F(HTTPRequestTest, CancelAfterCompletionDoesNothing)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto done = request("/");
    done->setDelegate(delegate);
    done->startSynchronous();
    // The request already finished synchronously, so this cancel must leave its error, its
    // cancelled flag and its messages untouched.
    done->cancel();
    ASSERT_TRUE(deliverPending());
    ASSERT_TRUE(deliverPending());  // a cancel would have gone through the network thread and back
    EXPECT_FALSE(done->error());
    EXPECT_FALSE(done->isCancelled());
    // The message sequence is exactly the normal one, with no failed message after it.
    EXPECT_EQ(delegate->names(), (std::vector<std::string>{"started", "headers", "finished"}));
}

TEST_F(HTTPRequestTest, ClearDelegatesAndCancelSilencesEvenAQueuedFinish)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    bool blockCalled = false;
    auto finished = request("/");
    finished->setDelegate(delegate);
    finished->setCompletionBlock([&] { blockCalled = true; });
    finished->startAsynchronous();
    // The request has finished, but its finished message and its completion block are still
    // waiting to be delivered on the main thread.
    ASSERT_TRUE(waitWithoutDelivering([&] { return finished->isFinished(); }));
    // Clearing the delegates here also silences the completion block, so the delivery step below
    // reaches nobody.
    finished->clearDelegatesAndCancel();
    ASSERT_TRUE(deliverPending());
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_FALSE(blockCalled);
    EXPECT_FALSE(finished->error());  // it had completed: the cancel did nothing
    EXPECT_EQ(finished->responseString(), "ok");
}

TEST_F(HTTPRequestTest, ClearDelegatesAndCancelOfARunningRequestFailsItSilently)
{
    server.setHandler([&](const RecordedRequest&) {
        gate.wait();
        return Reply::ok();
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto running = request("/held");
    running->setDelegate(delegate);
    running->startAsynchronous();
    ASSERT_TRUE(server.waitForRequests(1));
    running->clearDelegatesAndCancel();
    ASSERT_TRUE(waitFor([&] { return running->isFinished(); }));
    // Any messages still queued for the cleared delegate are flushed before counting.
    ASSERT_TRUE(deliverPending());
    gate.open();
    ASSERT_TRUE(running->error());
    EXPECT_EQ(running->error()->code(), HTTPErrorCancelled);
    // Only "started" can have been delivered before the delegate was cleared.
    EXPECT_EQ(delegate->count("failed"), 0u);
    EXPECT_EQ(delegate->count("finished"), 0u);
}

TEST_F(HTTPRequestTest, StartSynchronousOnAnEndedRequestReturnsAtOnce)
{
    auto cancelled = request("/never");
    auto delegate = std::make_shared<RecordingDelegate>();
    cancelled->setDelegate(delegate);
    // The cancel comes before any start.
    cancelled->cancel();
    // This polls because the cancelled state appears only after the cancel has been processed.
    ASSERT_TRUE(waitFor([&] { return cancelled->isCancelled(); }));
    // Starting a request that has already been cancelled returns at once with the cancel error
    // still in place.
    cancelled->startSynchronous();
    EXPECT_EQ(cancelled->error()->code(), HTTPErrorCancelled);
    // A request that fails before it was started reports it, but is not marked finished.
    ASSERT_TRUE(waitFor([&] { return delegate->count("failed") == 1; }));
    EXPECT_FALSE(cancelled->isFinished());

    // The second half checks the same early return for a request that ended by completing.
    auto completed = request("/once");
    completed->startSynchronous();
    ASSERT_EQ(completed->responseStatusCode(), 200);
    // The second synchronous start is a no-op; the server count staying at 1 proves that nothing
    // was sent.
    completed->startSynchronous();
    EXPECT_EQ(server.requestCount(), 1u);  // neither run sent anything more
}

TEST_F(HTTPRequestTest, ARequestCancelledWhileQueuedLeavesTheQueue)
{
    server.setHandler([&](const RecordedRequest&) {
        gate.wait();
        return Reply::ok();
    });
    // Four held requests fill every slot of the shared queue, so `queued` stays waiting as the
    // fifth.
    std::vector<Ref<HTTPRequest>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(request("/hold"));
        holders.back()->startAsynchronous();
    }
    auto queued = request("/queued");
    queued->startAsynchronous();
    ASSERT_TRUE(server.waitForRequests(4));
    // This cancels a request that is still waiting in the queue and has not been started.
    queued->cancel();
    ASSERT_TRUE(waitFor([&] { return queued->isCancelled(); }));
    EXPECT_EQ(queued->error()->code(), HTTPErrorCancelled);
    EXPECT_FALSE(queued->isFinished());  // failed, but not started: it still waits for a slot
    gate.open();
    // Started when a slot frees, it leaves at once.
    ASSERT_TRUE(waitFor([] { return HTTPRequest::sharedQueue()->operationCount() == 0; }));
    EXPECT_TRUE(queued->isFinished());
    EXPECT_EQ(server.requestCount(), 4u);  // the cancelled one never went out
}

TEST_F(HTTPRequestTest, KeepAliveGETsShareAConnectionAndRequestsWithABodyDoNot)
{
    // Two plain GETs run back to back, so the second finds the first's idle connection and reuses
    // it.
    auto first = request("/a");
    first->startSynchronous();
    auto second = request("/b");
    second->startSynchronous();
    ASSERT_EQ(second->responseStatusCode(), 200);
    EXPECT_NE(first->connectionID(), 0);
    EXPECT_EQ(first->connectionID(), second->connectionID());
    // Request IDs rise by one per request. This holds here because nothing else runs between the
    // two requests.
    EXPECT_EQ(second->requestID(), first->requestID() + 1);

    auto post = request("/post");
    post->setRequestMethod("POST");
    post->appendPostData(NSData::dataWithString("x=1"));
    post->startSynchronous();
    auto getWithBody = request("/get-with-body");
    // No method is set, yet adding a body turns the request into a POST, as the check on the next
    // line confirms.
    getWithBody->appendPostData(NSData::dataWithString("y=2"));
    getWithBody->startSynchronous();
    EXPECT_EQ(getWithBody->requestMethod(), "POST");
    // Requests with a body report connection ID 0, meaning they are not on a shared persistent
    // connection.
    EXPECT_EQ(post->connectionID(), 0);
    EXPECT_EQ(getWithBody->connectionID(), 0);

    // A GET made after the two body requests still gets the first connection, so those requests
    // neither used it nor closed it.
    auto third = request("/c");
    third->startSynchronous();
    EXPECT_EQ(third->connectionID(), first->connectionID());

    // On the server side, indexes 0 to 4 are /a, /b, /post, /get-with-body and /c, in that order.
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 5u);
    EXPECT_EQ(recorded[1].connection, recorded[0].connection);
    EXPECT_NE(recorded[2].connection, recorded[0].connection);
    EXPECT_NE(recorded[3].connection, recorded[0].connection);
    EXPECT_NE(recorded[3].connection, recorded[2].connection);
    EXPECT_EQ(recorded[4].connection, recorded[0].connection);
}

TEST_F(HTTPRequestTest, AsynchronousGETsReuseConnectionsToo)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto first = request("/a");
    first->setDelegate(delegate);
    first->startAsynchronous();
    // The test waits for the first request to finish before starting the second, so the first's
    // connection is idle and free to reuse.
    ASSERT_TRUE(waitFor([&] { return delegate->count("finished") == 1; }));
    auto second = request("/b");
    second->setDelegate(delegate);
    second->startAsynchronous();
    ASSERT_TRUE(waitFor([&] { return delegate->count("finished") == 2; }));
    EXPECT_EQ(first->connectionID(), second->connectionID());
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].connection, recorded[0].connection);
}

// A server that closes a kept-alive connection right after its answer, without saying so: the next
// request to it succeeds and is answered on a fresh connection, whether it goes out at once from the
// step that finished the first (the queue starting it there) or from the caller right after a
// synchronous request.
TEST_F(HTTPRequestTest, ARequestRightAfterAnAnswerWhoseConnectionTheServerClosedStillSucceeds)
{
    // The same scenario runs twice: once with two synchronous calls in turn, and once through a
    // queue of width 1.
    for (const bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous ? "synchronous, one after the other" : "queued, started by the first's end");
        Reply closing;
        // Content-Length 5 matches the five bytes of "first", so the answer is complete before the
        // server closes.
        closing.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst";
        closing.keepAlive = false;  // the server closes after writing it
        server.enqueue(closing);
        server.enqueue(Reply::ok("second"));
        // The server's history carries over between iterations, so all indexes below are offset by
        // this count.
        const size_t before = server.requestCount();
        auto first = request("/first");
        auto second = request("/second");
        if (synchronous) {
            first->startSynchronous();
            second->startSynchronous();
        } else {
            // A private queue with one slot starts the second request only when the first ends,
            // from the step that finished the first.
            auto queue = NSOperationQueue::create();
            queue->setMaxConcurrentOperationCount(1);
            queue->addOperation(first);
            queue->addOperation(second);
            ASSERT_TRUE(waitFor([&] { return first->isFinished() && second->isFinished(); }));
        }
        EXPECT_EQ(first->error(), nullptr);
        EXPECT_EQ(first->responseString(), "first");
        EXPECT_EQ(second->error(), nullptr);
        EXPECT_EQ(second->responseStatusCode(), 200);
        EXPECT_EQ(second->responseString(), "second");
        const auto recorded = server.requests();
        ASSERT_EQ(recorded.size(), before + 2);
        EXPECT_EQ(recorded[before].target, "/first");
        EXPECT_EQ(recorded[before + 1].target, "/second");
        // The second request must have gone out on a new connection, not the one the server
        // closed.
        EXPECT_NE(recorded[before + 1].connection, recorded[before].connection);
    }
}

TEST_F(HTTPRequestTest, AnExpiredConnectionIsNeitherReusedNorKeptOpen)
{
    Reply expiresAtOnce = Reply::ok();
    // `timeout=0` makes the kept-alive connection expire as soon as the answer has been read.
    expiresAtOnce.headerLines = {"Keep-Alive: timeout=0, max=100"};
    server.enqueue(expiresAtOnce);
    const size_t idleBefore = CFHTTPReadStream::idleConnectionCount();
    auto first = request("/a");
    first->startSynchronous();
    ASSERT_EQ(first->responseStatusCode(), 200);
    // The connection is still reported as reusable, with its timeout recorded as 0 seconds.
    EXPECT_TRUE(first->connectionCanBeReused());
    EXPECT_EQ(first->persistentConnectionTimeoutSeconds(), 0.0);
    // Right after the first request the expired connection is still counted as idle.
    EXPECT_EQ(CFHTTPReadStream::idleConnectionCount(), idleBefore + 1);

    auto second = request("/b");
    second->startSynchronous();
    ASSERT_EQ(second->responseStatusCode(), 200);
    EXPECT_NE(second->connectionID(), first->connectionID());
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_NE(recorded[1].connection, recorded[0].connection);
    // The first connection was closed when the second request started: only the second one idles.
    EXPECT_EQ(CFHTTPReadStream::idleConnectionCount(), idleBefore + 1);
}

TEST_F(HTTPRequestTest, BlocksFollowTheirDelegateMessagesOnTheMainThread)
{
    std::vector<std::string> order;
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->onEvent = [&](const RecordingDelegate::Event& e) { order.push_back("delegate " + e.what); };
    auto ok = request("/");
    ok->setDelegate(delegate);
    ok->setStartedBlock([&] { order.push_back("block started"); });
    ok->setHeadersReceivedBlock([&](const HTTPHeaderFields& headers) {
        // The default reply body is "ok", so its content-length is 2; this is what the expected
        // "block headers 2" entry records.
        order.push_back("block headers " + headers.valueForKey("content-length"));
    });
    // The block records "off main" instead when it runs on another thread, so the order check
    // below would catch that.
    ok->setCompletionBlock([&] { order.push_back(NSThread::isMainThread() ? "block finished" : "off main"); });
    ok->startAsynchronous();
    // Six entries are expected: one delegate message and one block for each of started, headers
    // and finished.
    ASSERT_TRUE(waitFor([&] { return order.size() == 6; }));
    EXPECT_EQ(order, (std::vector<std::string>{"delegate started", "block started", "delegate headers",
                                               "block headers 2", "delegate finished", "block finished"}));

    std::vector<std::string> failures;
    // The request goes to port 1 on the loopback address, and the test expects the connection to
    // be refused.
    auto refused = HTTPRequest::requestWithURL(NSURL::URLWithString("http://127.0.0.1:1/"));
    // Only a failed block is set, with no delegate, so the block alone shows that the failure was
    // reported.
    refused->setFailedBlock([&] { failures.push_back("block failed"); });
    refused->startAsynchronous();
    ASSERT_TRUE(waitFor([&] { return !failures.empty(); }));
    EXPECT_EQ(refused->error()->code(), HTTPErrorConnectionFailure);
    EXPECT_EQ(refused->error()->localizedDescription(), "A connection failure occurred");
}

// A delegate that names its own finish message.
class UploadScreen : public HTTPRequestDelegate {
public:
    // Records each message this delegate receives, as text.
    std::vector<std::string> calls;
    // Adds "uploadDone:" to the selectors the base delegate already answers.
    bool respondsToSelector(std::string_view selector) const override
    {
        return selector == "uploadDone:" || HTTPRequestDelegate::respondsToSelector(selector);
    }
    // Handles "uploadDone:" itself by recording the response text, and passes every other selector
    // to the base delegate.
    void performRequestSelector(std::string_view selector, const Ref<HTTPRequest>& request,
                                const HTTPRequestSelectorArgument& argument) override
    {
        if (selector == "uploadDone:") {
            calls.push_back("uploadDone: " + request->responseString());
            return;
        }
        HTTPRequestDelegate::performRequestSelector(selector, request, argument);
    }
    // This records a call if the default finish message is sent; the test expects it never to be,
    // because the custom selector replaces it.
    void requestFinished(const Ref<HTTPRequest>&) override { calls.push_back("requestFinished:"); }
};

TEST_F(HTTPRequestTest, ADelegateMayNameItsOwnSelectors)
{
    auto screen = std::make_shared<UploadScreen>();
    auto upload = request("/");
    upload->setDelegate(screen);
    // The finish message is sent as "uploadDone:" instead of the default requestFinished.
    upload->setDidFinishSelector("uploadDone:");
    upload->startSynchronous();
    EXPECT_EQ(screen->calls, (std::vector<std::string>{"uploadDone: ok"}));
}

TEST_F(HTTPRequestTest, ADelegateThatIsGoneIsNotMessaged)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto orphan = request("/");
    orphan->setDelegate(delegate);
    orphan->startAsynchronous();
    ASSERT_TRUE(waitWithoutDelivering([&] { return orphan->isFinished(); }));
    // A weak reference lets the test check that dropping the test's own pointer frees the
    // delegate.
    Weak<RecordingDelegate> weak = delegate;
    delegate.reset();
    EXPECT_TRUE(weak.expired());  // the request does not keep its delegate
    // Delivering the queued messages after the delegate is gone must still succeed, without
    // reaching the freed object.
    ASSERT_TRUE(deliverPending());
}

TEST_F(HTTPRequestTest, ARunningRequestOutlivesItsOwner)
{
    server.setHandler([&](const RecordedRequest&) {
        gate.wait();
        return Reply::ok("late");
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    // Only this weak reference survives the inner scope, so it shows whether something else keeps
    // the request alive.
    Weak<HTTPRequest> weak;
    {
        auto dropped = request("/held");
        dropped->setDelegate(delegate);
        dropped->startAsynchronous();
        // When the scope ends, the test's only strong reference to the request is dropped.
        weak = dropped;
    }
    ASSERT_TRUE(server.waitForRequests(1));
    // The request is still alive while the server holds it, so the running work is what keeps it.
    EXPECT_FALSE(weak.expired());
    gate.open();
    ASSERT_TRUE(waitFor([&] { return delegate->count("finished") == 1; }));
    EXPECT_EQ(delegate->events.back().request->responseString(), "late");
    // The recorded events hold the request, as the read just above shows, so they are cleared
    // before checking that it is released.
    delegate->events.clear();
    ASSERT_TRUE(waitFor([&] { return weak.expired(); }));  // released once its work is done
}

TEST_F(HTTPRequestTest, TheNetworkActivityIndicatorFollowsRunningRequests)
{
    auto shown = request("/");
    shown->startSynchronous();
    ASSERT_TRUE(deliverPending());
    // No request is running, so network use is reported as off.
    EXPECT_FALSE(HTTPRequest::isNetworkInUse());
    // Shown while the request ran, hidden half a second after the last one ended.
    ASSERT_TRUE(waitFor([] { return !UIApplication::sharedApplication()->isNetworkActivityIndicatorVisible(); }));

    // This turns off management of the indicator.
    HTTPRequest::setShouldUpdateNetworkActivityIndicator(false);
    // The indicator is reset to hidden, so any visible state afterwards could only come from the
    // request.
    UIApplication::sharedApplication()->setNetworkActivityIndicatorVisible(false);
    auto unmanaged = request("/");
    unmanaged->startSynchronous();
    ASSERT_TRUE(deliverPending());
    // With management off, running a request leaves the indicator hidden.
    EXPECT_FALSE(UIApplication::sharedApplication()->isNetworkActivityIndicatorVisible());
}

TEST_F(HTTPRequestTest, ACopyStartsFromScratchWithTheSameRequest)
{
    auto original = request("/copy");
    original->setRequestMethod("PUT");
    original->addRequestHeader_value("X-Trace", "7");
    original->appendPostData(NSData::dataWithString("payload"));
    original->setTag(42);
    original->setUserInfo(Value::dictionary({{"k", Value("v")}}));
    original->setTimeOutSeconds(3);
    // The original runs to completion first, so the checks below show that none of its response
    // state carries over to the copy.
    original->startSynchronous();
    ASSERT_EQ(original->responseStatusCode(), 200);

    // The copy keeps the URL, method, tag, user info and timeout.
    Ref<HTTPRequest> copy = original->copyWithZone();
    EXPECT_TRUE(copy->url()->isEqual(original->url()));
    EXPECT_EQ(copy->requestMethod(), "PUT");
    EXPECT_EQ(copy->tag(), 42);
    EXPECT_EQ(copy->userInfo()["k"].stringValue(), "v");
    EXPECT_EQ(copy->timeOutSeconds(), 3);
    // Completion, error, status and response data all start empty in the copy.
    EXPECT_FALSE(copy->complete());
    EXPECT_FALSE(copy->error());
    EXPECT_EQ(copy->responseStatusCode(), 0);
    EXPECT_TRUE(copy->rawResponseData().empty());
    copy->startSynchronous();
    ASSERT_EQ(copy->responseStatusCode(), 200);
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].method, "PUT");
    EXPECT_EQ(recorded[1].body, "payload");
    EXPECT_EQ(recorded[1].header("X-Trace"), "7");
    // The Content-Length of 7 is the length of "payload", so the copied body is sent whole.
    EXPECT_EQ(recorded[1].header("Content-Length"), "7");
}

TEST_F(HTTPRequestTest, ACopyKeepsABodyFileThatTheOriginalDeletes)
{
    auto original = request("/upload");
    // With streaming on, appended data goes into a temporary body file that the request created
    // itself, not into memory.
    original->setShouldStreamPostDataFromDisk(true);
    original->appendPostData(NSData::dataWithString("first part, "));
    original->appendPostData(NSData::dataWithString("second part"));
    const std::string originalFile = original->postBodyFilePath();
    ASSERT_TRUE(original->didCreateTemporaryPostDataFile());
    Ref<HTTPRequest> copy = original->copyWithZone();
    // The copy gets its own body file, separate from the original's.
    EXPECT_NE(copy->postBodyFilePath(), originalFile);

    original->startSynchronous();
    ASSERT_EQ(original->responseStatusCode(), 200);
    // Running the original deletes its temporary file, but the copy's file is separate and
    // unaffected.
    EXPECT_FALSE(std::filesystem::exists(originalFile));  // the original's own file is gone
    copy->startSynchronous();
    ASSERT_EQ(copy->responseStatusCode(), 200);
    // After the copy's run its body file is deleted too, and its path is cleared.
    EXPECT_TRUE(copy->postBodyFilePath().empty());  // the copy's own file is deleted in its turn
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].body, "first part, second part");
    EXPECT_EQ(recorded[1].body, "first part, second part");
    EXPECT_EQ(recorded[1].method, "POST");
    // The Content-Length of 23 is 12 bytes for "first part, " plus 11 for "second part".
    EXPECT_EQ(recorded[1].header("Content-Length"), "23");
}

TEST_F(HTTPRequestTest, ABackgroundTaskIsHeldWhileTheRequestRunsAndItsExpiryCancelsIt)
{
    Ref<UIApplication> application = UIApplication::sharedApplication();
    // "/moved" redirects with a 302 to "/done", and "/held" blocks on the gate so its background
    // time can run out.
    server.setHandler([&](const RecordedRequest& r) {
        if (r.target == "/moved") {
            Reply moved = Reply::withStatus(302, "Found");
            moved.headerLines = {"Location: /done"};
            return moved;
        }
        if (r.target == "/held") {
            gate.wait();
        }
        return Reply::ok();
    });
    // Each case gives the background setting, the path, whether the time expires, how many tasks
    // must begin and end, and the expected error code (0 for a finish).
    struct Case {
        const char* name;
        bool continues;
        const char* path;
        bool expires;
        size_t tasks;      // begun for the request
        int errorCode;
    };
    const Case cases[] = {
        {"off by default", false, "/done", false, 0, 0},
        {"one task, ended when finished", true, "/done", false, 1, 0},
        {"one task for a redirected request too", true, "/moved", false, 1, 0},
        {"the time runs out", true, "/held", true, 1, HTTPErrorCancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The application and the server persist across cases, so counts are compared with these
        // starting values.
        const size_t begun = application->backgroundTasksBegun();
        const size_t ended = application->backgroundTasksEnded();
        const size_t served = server.requestCount();
        auto delegate = std::make_shared<RecordingDelegate>();
        auto r = request(c.path);
        r->setDelegate(delegate);
        r->setShouldContinueWhenAppEntersBackground(c.continues);
        r->startAsynchronous();
        if (c.expires) {
            // This waits until the held request has reached the server and its background task has
            // begun.
            ASSERT_TRUE(waitFor([&] { return server.requestCount() > served && r->backgroundTask() != 0; }));
            // Exactly one background task is running, and it is the request's own.
            EXPECT_EQ(application->runningBackgroundTasks(), std::vector<UIBackgroundTaskIdentifier>{r->backgroundTask()});
            // The expiry cancels the request, which is why this case expects the cancel error
            // code.
            application->simulateBackgroundTimeExpired();
        }
        // The request must be finished and every task it began must also have ended.
        ASSERT_TRUE(waitFor([&] { return r->isFinished() && application->backgroundTasksEnded() == ended + c.tasks; }));
        ASSERT_TRUE(deliverPending());
        EXPECT_EQ(application->backgroundTasksBegun(), begun + c.tasks);
        EXPECT_TRUE(application->runningBackgroundTasks().empty());
        // Once the request ends, its background task identifier is reset to 0.
        EXPECT_EQ(r->backgroundTask(), 0u);
        // Exactly one finished message for a success, or one failed message for the expiry case.
        EXPECT_EQ(delegate->count(c.errorCode == 0 ? "finished" : "failed"), 1u);
        EXPECT_EQ(r->error() ? static_cast<int>(r->error()->code()) : 0, c.errorCode);
    }
    // This releases the server handler still blocked on the cancelled "/held" request.
    gate.open();
}

}  // namespace
