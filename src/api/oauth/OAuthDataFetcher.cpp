/*
 * Exchanges signed OAuth requests with a provider in two ways, both bounded by one process-wide
 * deadline set through setExchangeTimeout. OAuthDataFetcher blocks its caller while turning the
 * current run loop, gathers the outcome in a Collector and reports once, to the finish or the fail
 * selector. OAuthAsynchronousDataFetcher returns from start at once, acts as the connection's
 * delegate itself and arms a one-shot timer. Whichever of finishing, failing or the timer comes
 * first reports, and end() leaves the others nothing to report. Both prepare the request before
 * sending and judge success by an HTTP status below 400.
 */
#include "api/oauth/OAuthDataFetcher.h"

#include <atomic>
#include <chrono>

#include "platform/foundation/CFRunLoopMode.h"
#include "platform/foundation/NSRunLoop.h"

namespace {
namespace OAuthDataFetcher_cpp {

bool statusBelow400(const Ref<NSURLResponse>& response)
{
    // A response that is not HTTP, or no response at all, counts as failure.
    auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(response);
    return http && http->statusCode() < 400;
}

// Atomic so that the deadline can be read and changed from any thread without a lock.
std::atomic<double> g_exchangeTimeout{OAuthDataFetcher::kDefaultExchangeTimeout};

// Gathers one exchange's outcome.
class Collector : public NSObject, public NSURLConnectionDelegate {
public:
    void connection_didReceiveResponse(NSURLConnection*, const Ref<NSURLResponse>& received) override
    {
        // A new response discards any body collected so far, so only the last response's data
        // remains.
        response = received;
        data = NSData();
    }
    void connection_didReceiveData(NSURLConnection*, const NSData& more) override { data.appendData(more); }
    void connectionDidFinishLoading(NSURLConnection*) override { done = true; }
    void connection_didFailWithError(NSURLConnection*, const Ref<NSError>& failure) override
    {
        error = failure;
        done = true;
    }

    Ref<NSURLResponse> response;
    NSData data;
    Ref<NSError> error;
    // Set on finish or failure; the run loop below polls it.
    bool done = false;
};

}  // namespace OAuthDataFetcher_cpp
}  // namespace

void OAuthDataFetcher::fetchDataWithRequest_delegate_didFinishSelector_didFailSelector(
    const Ref<OAuthMutableURLRequest>& request, const Ref<NSObject>& delegate, OAuthFinishSelector finishSelector,
    OAuthFailSelector failSelector)
{
    using namespace OAuthDataFetcher_cpp;
    request_ = request;
    // The request is prepared before the connection is made from it.
    request_->prepare();
    // Outcomes of an earlier call on the same fetcher are cleared first.
    response_ = nullptr;
    error_ = nullptr;
    std::optional<NSData> data;
    auto collector = std::make_shared<Collector>();
    // Not started immediately, so it can be scheduled on the current loop in the common modes
    // before it starts.
    auto connection = NSURLConnection::initWithRequest_delegate_startImmediately(request_, collector, false);
    if (connection) {
        // A provider that answers a byte at a time must neither freeze the interface nor hold the
        // exchange for ever: the loop turns while it runs, and it ends by the deadline.
        auto loop = NSRunLoop::currentRunLoop();
        connection->scheduleInRunLoop_forMode(loop, kCFRunLoopCommonModes);
        connection->start();
        // The deadline in seconds becomes nanoseconds for runUntil: 30.5 s gives 30,500,000,000
        // ns.
        const auto timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(exchangeTimeout()));
        // runUntil answers false when the deadline passes first. The connection is then cancelled
        // and the outcome is a time-out error, whatever part of a response had come.
        if (!loop->runUntil([&] { return collector->done; }, timeout)) {
            connection->cancel();
            collector->error = NSError::errorWithDomain_code_userInfo(NSURLErrorDomain, NSURLErrorTimedOut);
        }
        response_ = collector->response;
        error_ = collector->error;
        if (!error_) {
            // The body is kept only for an exchange that ended without error.
            data = collector->data;
        }
    }
    // The data is empty when there was no connection or an error.
    responseData_ = data.value_or(NSData());
    // Finish needs a response, a body and no error, so a 404 with a body still goes to finish,
    // with a ticket marked unsuccessful. Everything else goes to fail, including a connection that
    // could not be created, which reports a nil response and a nil error.
    if (response_ && data && !error_) {
        finishSelector.send(delegate,
                            OAuthServiceTicket::initWithRequest_response_didSucceed(
                                request_, response_, OAuthDataFetcher_cpp::statusBelow400(response_)),
                            responseData_);
    } else {
        failSelector.send(delegate, OAuthServiceTicket::initWithRequest_response_didSucceed(request_, response_, false),
                          error_);
    }
}

double OAuthDataFetcher::exchangeTimeout() { return OAuthDataFetcher_cpp::g_exchangeTimeout.load(); }

void OAuthDataFetcher::setExchangeTimeout(double seconds) { OAuthDataFetcher_cpp::g_exchangeTimeout.store(seconds); }

Ref<OAuthAsynchronousDataFetcher>
OAuthAsynchronousDataFetcher::asynchronousFetcherWithRequest_delegate_didFinishSelector_didFailSelector(
    const Ref<OAuthMutableURLRequest>& request, const Ref<NSObject>& delegate, OAuthFinishSelector finishSelector,
    OAuthFailSelector failSelector)
{
    auto fetcher = std::make_shared<OAuthAsynchronousDataFetcher>();
    fetcher->request_ = request;
    fetcher->delegate_ = delegate;
    fetcher->finishSelector_ = std::move(finishSelector);
    fetcher->failSelector_ = std::move(failSelector);
    return fetcher;
}

// False until a response arrives, and for responses that are not HTTP.
bool OAuthAsynchronousDataFetcher::succeeded() const { return OAuthDataFetcher_cpp::statusBelow400(response_); }

void OAuthAsynchronousDataFetcher::start()
{
    request_->prepare();
    // Clears any earlier connection and deadline before the new exchange.
    end();
    auto self = std::static_pointer_cast<OAuthAsynchronousDataFetcher>(shared_from_this());
    // A request the system cannot handle fails before start returns, with no response and a nil
    // error.
    if (!NSURLConnection::canHandleRequest(request_)) {
        failSelector_.send(delegate_.lock(), OAuthServiceTicket::initWithRequest_response_didSucceed(request_, nullptr, false),
                           nullptr);
        return;
    }
    response_ = nullptr;
    responseData_ = NSData();
    // The connection keeps the fetcher (its delegate) alive until it has reported.
    connection_ = NSURLConnection::initWithRequest_delegate_startImmediately(request_, self, false);
    auto loop = NSRunLoop::currentRunLoop();
    connection_->scheduleInRunLoop_forMode(loop, kCFRunLoopCommonModes);
    // The connection's own time-out counts silence; a provider that answers a byte at a time ends
    // by the whole exchange's deadline instead.
    const Weak<OAuthAsynchronousDataFetcher> weak = self;
    // A one-shot timer that holds the fetcher weakly, so the timer adds no reference to it.
    deadline_ = NSTimer::timerWithTimeInterval(OAuthDataFetcher::exchangeTimeout(), false, [weak] {
        if (auto fetcher = weak.lock()) {
            fetcher->deadlinePassed();
        }
    });
    loop->addTimer(deadline_, kCFRunLoopCommonModes);
    // Started only after the timer is on the loop, so the deadline covers the whole exchange.
    connection_->start();
}

bool OAuthAsynchronousDataFetcher::end()
{
    // Invalidating stops a deadline that has not fired yet.
    if (deadline_) {
        deadline_->invalidate();
        deadline_ = nullptr;
    }
    if (!connection_) {
        // False when the exchange had already ended; the delegate callbacks use this to report at
        // most once.
        return false;
    }
    connection_ = nullptr;
    return true;
}

void OAuthAsynchronousDataFetcher::cancel()
{
    if (auto connection = connection_) {
        end();
        // The delegate is not told of a cancel. end runs first, so any later callback finds the
        // exchange over.
        connection->cancel();
    }
}

void OAuthAsynchronousDataFetcher::deadlinePassed()
{
    // The timer has fired and is spent, so it is only forgotten, not invalidated.
    deadline_ = nullptr;
    auto connection = connection_;
    // Nothing to do when the exchange has already ended.
    if (!connection) {
        return;
    }
    // end drops the connection that keeps the fetcher alive, so the fetcher is held here until it
    // has reported.
    Ref<OAuthAsynchronousDataFetcher> keep = std::static_pointer_cast<OAuthAsynchronousDataFetcher>(shared_from_this());
    end();
    connection->cancel();
    // The ticket keeps any response already received, but the exchange counts as failed, with a
    // time-out error.
    failSelector_.send(delegate_.lock(), OAuthServiceTicket::initWithRequest_response_didSucceed(request_, response_, false),
                       NSError::errorWithDomain_code_userInfo(NSURLErrorDomain, NSURLErrorTimedOut));
}

void OAuthAsynchronousDataFetcher::connection_didReceiveResponse(NSURLConnection*, const Ref<NSURLResponse>& response)
{
    response_ = response;
    responseData_ = NSData();
}

void OAuthAsynchronousDataFetcher::connection_didReceiveData(NSURLConnection*, const NSData& data)
{
    responseData_.appendData(data);
}

void OAuthAsynchronousDataFetcher::connectionDidFinishLoading(NSURLConnection*)
{
    // An exchange already ended by cancel or by the deadline reports nothing more.
    if (!end()) {
        return;
    }
    // The delegate may drop the fetcher while it hears the outcome.
    const Ref<NSObject> keep = shared_from_this();
    // The ticket's success follows the HTTP status, and the body goes along either way.
    finishSelector_.send(delegate_.lock(),
                         OAuthServiceTicket::initWithRequest_response_didSucceed(request_, response_, succeeded()),
                         responseData_);
}

void OAuthAsynchronousDataFetcher::connection_didFailWithError(NSURLConnection*, const Ref<NSError>& error)
{
    if (!end()) {
        return;
    }
    // The delegate may drop the fetcher while it hears the outcome.
    const Ref<NSObject> keep = shared_from_this();
    // The failure carries whatever response had arrived, always marked unsuccessful.
    failSelector_.send(delegate_.lock(), OAuthServiceTicket::initWithRequest_response_didSucceed(request_, response_, false),
                       error);
}
