/*
 * Loads one HTTP or HTTPS request through a CFHTTPReadStream and reports the response, the body
 * bytes and then a finish or a failure to a delegate on the run loop the connection is scheduled
 * on. start() pins the connection through keepAlive, arms an idle timer and calls begin(), which
 * builds the request message (headers, cookies, Accept-Encoding, body) and opens the stream.
 * Stream events reach handle(). It runs handleHeader() once per stream, which either restarts
 * begin() on a redirected request or delivers the response. It then runs readAvailable(), which
 * passes bytes straight on or feeds a BodyInflater stepped on a worker, whose results return
 * through inflateStepDone(). finish(), fail() and cancel() set ended, tear down the stream, timer
 * and inflater, and drop the delegate and keepAlive. sendSynchronousRequest spins the current loop
 * in a private mode until a collecting delegate sees the end.
 */
#include "platform/cfnetwork/NSURLConnection.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include "platform/cfnetwork/CFHTTPReadStream.h"
#include "platform/cfnetwork/NSHTTPCookie.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NSTimer.h"
#include "platform/foundation/NSString.h"

namespace {

// This code is not among the shared header's constants; it is used for a compressed body that
// cannot be inflated or that stops before its compressed stream ends.
constexpr long NSURLErrorCannotDecodeContentData = -1016;
// This private run-loop mode is used only by the synchronous request, so that while the caller
// waits only sources and timers scheduled in this mode run.
constexpr char kSynchronousMode[] = "NSURLConnectionSynchronousRequestMode";

// Accepts only http and https, compared without case; a null URL gives false, so begin() and
// canHandleRequest() can pass URL() without checking it first.
bool isHTTPScheme(const Ref<NSURL>& url)
{
    if (!url) {
        return false;
    }
    std::string scheme = NSString::asciiLowercaseString(url->scheme());
    return scheme == "http" || scheme == "https";
}

// A lost connection is checked before the domain, so it wins whatever domain carries it. Example:
// a POSIX ECONNREFUSED gives NSURLErrorCannotConnectToHost, while any other POSIX code counts as a
// lost connection.
long urlErrorCode(const CFStreamError& error)
{
    if (error.isConnectionLost()) {
        return NSURLErrorNetworkConnectionLost;
    }
    switch (error.domain) {
    // Certificate-trust failures become the untrusted-certificate code; every other SSL error is a
    // generic secure-connection failure.
    case kCFStreamErrorDomainSSL:
        switch (error.error) {
        case errSSLXCertChainInvalid:
        case errSSLUnknownRootCert:
        case errSSLNoRootCert:
        case errSSLCertExpired:
        case errSSLCertNotYetValid:
            return NSURLErrorServerCertificateUntrusted;
        default:
            return NSURLErrorSecureConnectionFailed;
        }
    case kCFStreamErrorDomainNetDB:
        return NSURLErrorCannotFindHost;
    case kCFStreamErrorDomainPOSIX:
        switch (error.error) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ETIMEDOUT:
            return NSURLErrorCannotConnectToHost;
        default:
            return NSURLErrorNetworkConnectionLost;
        }
    case kCFStreamErrorDomainSOCKS:
        return NSURLErrorCannotConnectToHost;
    case kCFStreamErrorDomainHTTP:
        return NSURLErrorBadServerResponse;
    case kCFStreamErrorDomainCFNetwork:
        return NSURLErrorNetworkConnectionLost;
    default:
        return NSURLErrorUnknown;
    }
}

// This text becomes the error's NSLocalizedDescriptionKey; codes without a case here, such as
// NSURLErrorBadURL and NSURLErrorUnknown, read "unknown error".
std::string urlErrorText(long code)
{
    switch (code) {
    case NSURLErrorTimedOut:
        return "The request timed out.";
    case NSURLErrorUnsupportedURL:
        return "unsupported URL";
    case NSURLErrorCannotFindHost:
        return "A server with the specified hostname could not be found.";
    case NSURLErrorCannotConnectToHost:
        return "Could not connect to the server.";
    case NSURLErrorNetworkConnectionLost:
        return "The network connection was lost.";
    case NSURLErrorHTTPTooManyRedirects:
        return "too many HTTP redirects";
    case NSURLErrorBadServerResponse:
        return "The server returned a response that could not be understood.";
    case NSURLErrorCannotDecodeContentData:
        return "cannot decode content data";
    case NSURLErrorSecureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case NSURLErrorServerCertificateUntrusted:
        return "The certificate for this server is invalid.";
    default:
        return "unknown error";
    }
}

// A compressed body's inflater. It runs on a worker thread, one step at a time: a step inflates at
// most kStepBytes of output from the input it was given, so the connection's loop delivers a bounded
// piece at a time and a delegate that stops the load (a picture past its cap) stops the inflating
// after that piece. Only one thread touches it at a time: the loop hands it to a worker and the worker
// hands it back with its output.
class BodyInflater {
public:
    // This is the output cap of one step. The window per inflate call is only 16384 bytes, so a
    // full step takes at least four inflate calls: 4 × 16384 = 65536.
    static constexpr size_t kStepBytes = 64 * 1024;
    // NeedsInput: the given bytes are used up, or a member has ended with nothing left.
    // MoreOutput: the cap was reached, and the next step() continues without new bytes. Failed:
    // the data is damaged, or the raw-deflate retry could not be set up.
    enum class Step { NeedsInput, MoreOutput, Failed };

    // A windowBits of 15 + 32 has zlib detect a gzip or a zlib header by itself; success is
    // reported through ok, and open_ records whether inflateEnd is owed.
    explicit BodyInflater(bool& ok) { ok = inflateInit2(&zs_, 15 + 32) == Z_OK; open_ = ok; }
    ~BodyInflater()
    {
        if (open_) {
            inflateEnd(&zs_);
        }
    }
    BodyInflater(const BodyInflater&) = delete;
    BodyInflater& operator=(const BodyInflater&) = delete;

    // Replaces the pending input rather than appending to it, and restarts offset_ at its first
    // byte; readAvailable() gives bytes only between steps, after a step has asked for input.
    void give(std::string_view bytes)
    {
        input_.assign(bytes);
        offset_ = 0;
        // This flag is sticky. It lets the end-of-body check tell an empty body from a compressed
        // body that stopped before its end.
        sawBytes_ = sawBytes_ || !bytes.empty();
    }
    bool sawBytes() const { return sawBytes_; }
    // This is true after Z_STREAM_END until further input starts another member; at the end of the
    // body, false means the stream was cut short.
    bool atStreamEnd() const { return done_; }

    // Inflates until kStepBytes are out, the input is used up or the stream is damaged. Output still
    // held by zlib when the input runs out is drained too, so a highly compressed body is never cut
    // short.
    Step step(std::string& out)
    {
        // This is the window for one inflate call; whatever zlib writes into it is appended to out
        // before the next call.
        unsigned char buffer[16384];
        while (out.size() < kStepBytes) {
            // A finished member with all input used leaves nothing to do until more bytes come.
            // Checking this before the reset keeps a body that ends exactly at a member's end from
            // resetting zlib.
            if (offset_ == input_.size() && done_) {
                return Step::NeedsInput;
            }
            if (done_) {
                // Another gzip member follows.
                inflateReset(&zs_);
                done_ = false;
            }
            zs_.next_in = reinterpret_cast<Bytef*>(input_.data() + offset_);
            zs_.avail_in = static_cast<uInt>(input_.size() - offset_);
            zs_.next_out = buffer;
            // The window is clamped so that out never grows past kStepBytes. Example: with 60000
            // bytes already out, the window is 65536 − 60000 = 5536 bytes, not 16384.
            zs_.avail_out = static_cast<uInt>(std::min(sizeof buffer, kStepBytes - out.size()));
            // The room is kept so that the bytes produced can be measured afterwards as room minus
            // the avail_out that is left.
            const uInt room = zs_.avail_out;
            int rc = inflate(&zs_, Z_NO_FLUSH);
            // zlib has moved next_in past what it consumed; recomputing offset_ from avail_in
            // makes the next round start at the first unconsumed byte.
            offset_ = input_.size() - zs_.avail_in;
            out.append(reinterpret_cast<char*>(buffer), room - zs_.avail_out);
            // Once any byte has come out, the raw-deflate retry below is no longer taken.
            produced_ = produced_ || room != zs_.avail_out;
            if (rc == Z_STREAM_END) {
                done_ = true;
                // Going round again means trailing input after the member's end is read as a
                // further member, while no input left gives NeedsInput at the top.
                continue;
            }
            // The retry happens once, and only while nothing has been inflated yet; the current
            // input is then read again from its first byte as raw deflate.
            if (rc == Z_DATA_ERROR && !rawDeflateTried_ && !produced_ && out.empty()) {
                // "deflate" bodies are sometimes raw deflate without the zlib wrapper.
                rawDeflateTried_ = true;
                inflateEnd(&zs_);
                // The stream is zeroed before inflateInit2 reuses it; -15 selects raw deflate with
                // a 32 KiB window.
                zs_ = z_stream{};
                open_ = inflateInit2(&zs_, -15) == Z_OK;
                if (!open_) {
                    return Step::Failed;
                }
                offset_ = 0;
                out.clear();
                continue;
            }
            // Z_BUF_ERROR means no progress was possible with this input. Z_OK with all input used
            // and room left means zlib holds nothing more. When the window was filled exactly, the
            // loop goes round once more, so output still held by zlib comes out.
            if (rc == Z_BUF_ERROR || (rc == Z_OK && zs_.avail_in == 0 && zs_.avail_out != 0)) {
                return Step::NeedsInput;
            }
            // Any other code, such as a data error once the retry is spent or a memory error,
            // fails the body.
            if (rc != Z_OK) {
                return Step::Failed;
            }
        }
        // The cap was reached, possibly with input left; the next call picks up at offset_.
        return Step::MoreOutput;
    }

private:
    z_stream zs_{};
    bool open_ = false;
    // This is set by Z_STREAM_END and cleared when more input resets zlib for another member.
    bool done_ = false;
    bool rawDeflateTried_ = false;
    bool sawBytes_ = false;
    bool produced_ = false;
    // This is the chunk last given; offset_ indexes its first byte not yet consumed by zlib.
    std::string input_;
    size_t offset_ = 0;
};

}  // namespace

struct NSURLConnection::Impl {
    // This back pointer is the connection passed to the delegate and the source of
    // weak_from_this(); the constructor sets it, and it owns nothing.
    NSURLConnection* owner = nullptr;
    // original keeps the request the connection was made with; current moves to each followed
    // redirect and is the request used for cookies, the time-out and the error's failing URL.
    Ref<NSURLRequest> original;
    Ref<NSURLRequest> current;
    std::shared_ptr<NSURLConnectionDelegate> delegate;
    Ref<NSURLConnection> keepAlive;  // the connection holds itself while it loads
    // The loop is held weakly, so a connection does not keep its loop alive; once the loop is
    // gone, nothing new is scheduled and no inflate step is started.
    std::weak_ptr<NSRunLoop> loop;
    // These modes are used for every new stream, the timer and posted blocks; as a set, they make
    // scheduling the same mode twice do nothing.
    std::set<std::string> modes;
    Ref<CFHTTPReadStream> stream;
    Ref<NSTimer> timer;
    // This is the clock time of the last stream event or inflate step; the time-out is measured
    // from it, not from start().
    double lastActivity = 0;
    // This counts followed redirects over the whole load, across every stream begin() opens.
    int redirects = 0;
    bool started = false;
    bool ended = false;  // finished, failed or cancelled
    // begin() resets this, so each redirect's new stream reads its own header before any body.
    bool headerHandled = false;

    // A compressed body: inflated on a worker a step at a time (see BodyInflater). While a step runs
    // nothing more is read, and an end of stream met meanwhile waits for the inflater to catch up.
    std::shared_ptr<BodyInflater> inflater;
    // This is true while a step is out on a worker; readAvailable() reads nothing then, so the
    // inflater's input is never replaced during a step.
    bool inflateBusy = false;
    // The stream's end is recorded here and acted on only once no step is running and all bytes
    // are read.
    bool endPending = false;

    // ---- Loading ---------------------------------------------------------------------------------

    void begin()
    {
        // Each begin() starts a fresh stream, so header state and an inflater or pending end from
        // a previous hop are dropped.
        headerHandled = false;
        closeInflater();
        // Redirects come back through here, so a hop to a non-HTTP URL fails instead of opening a
        // stream.
        if (!isHTTPScheme(current->URL())) {
            fail(NSURLErrorUnsupportedURL, {});
            return;
        }
        auto message = CFHTTPMessage::createRequest(current->HTTPMethod(), current->URL(), kCFHTTPVersion1_1);
        if (!message) {
            // A message that cannot be built from a present URL is an unsupported URL; a missing
            // URL is a bad URL.
            fail(current->URL() ? NSURLErrorUnsupportedURL : NSURLErrorBadURL, {});
            return;
        }
        for (const auto& [name, value] : current->allHTTPHeaderFields()) {
            message->setHeaderFieldValue(name, value);
        }
        // A Cookie header set on the request wins; the shared jar is consulted only when there is
        // none.
        if (current->HTTPShouldHandleCookies() && !message->copyHeaderFieldValue("Cookie")) {
            auto cookies = NSHTTPCookieStorage::sharedHTTPCookieStorage()->cookiesForURL(current->URL());
            auto header = NSHTTPCookie::requestHeaderFieldsWithCookies(cookies);
            if (auto value = header.get("Cookie")) {
                message->setHeaderFieldValue("Cookie", *value);
            }
        }
        // A caller's own Accept-Encoding is kept; whether the body is inflated depends only on the
        // response's Content-Encoding.
        if (!message->copyHeaderFieldValue("Accept-Encoding")) {
            message->setHeaderFieldValue("Accept-Encoding", "gzip, deflate");
        }
        if (!current->HTTPBody().empty()) {
            message->setBody(current->HTTPBody().string());
        }
        stream = CFReadStream::createForHTTPRequest(message);
        // The stream's client holds the connection only weakly, so the stream, owned through Impl,
        // does not keep its owner alive, and events after the connection is gone are dropped.
        std::weak_ptr<NSObject> weak = owner->weak_from_this();
        stream->setClient(kCFStreamEventHasBytesAvailable | kCFStreamEventEndEncountered | kCFStreamEventErrorOccurred |
                              kCFStreamEventOpenCompleted,
                          [weak](CFReadStream&, CFStreamEventType event) {
                              if (auto self = std::static_pointer_cast<NSURLConnection>(weak.lock())) {
                                  self->impl_->handle(event);
                              }
                          });
        // The stream joins every mode chosen so far; modes added later are scheduled by
        // scheduleInRunLoop_forMode.
        if (auto l = loop.lock()) {
            for (const auto& mode : modes) {
                stream->scheduleWithRunLoop(l, mode);
            }
        }
        // Opening counts as activity, so the time-out restarts from each hop's open.
        touch();
        stream->open();
    }

    void touch() { lastActivity = Clock::now(); }

    // One repeating timer serves the whole load; none is made for a non-positive timeoutInterval
    // or without a live loop.
    void startTimer()
    {
        double timeout = current->timeoutInterval();
        auto l = loop.lock();
        if (timeout <= 0 || !l) {
            return;
        }
        std::weak_ptr<NSObject> weak = owner->weak_from_this();
        // Each firing compares now with lastActivity + timeoutInterval and either fails or moves
        // the fire date to that due time. Example: with a timeout of 60 and activity at t = 50, a
        // firing at t = 60 moves to t = 110.
        timer = NSTimer::timerWithFireDate(Clock::now() + timeout, timeout, true, [weak](NSTimer& t) {
            auto self = std::static_pointer_cast<NSURLConnection>(weak.lock());
            // Once the connection is gone or has ended, the timer invalidates itself.
            if (!self || self->impl_->ended) {
                t.invalidate();
                return;
            }
            Impl& d = *self->impl_;
            double due = d.lastActivity + d.current->timeoutInterval();
            if (Clock::now() >= due) {
                d.fail(NSURLErrorTimedOut, {});
            } else {
                t.setFireDate(due);
            }
        });
        for (const auto& mode : modes) {
            l->addTimer(timer, mode);
        }
    }

    void handle(CFStreamEventType event)
    {
        if (ended) {
            return;
        }
        auto self = keepAlive;  // callbacks may cancel and release the connection
        touch();
        switch (event) {
        case kCFStreamEventHasBytesAvailable:
            // The header is read at the first bytes or at the end, whichever comes first; false
            // means a redirect restarted the load or it failed, so this stream's bytes are left
            // unread.
            if (!headerHandled && !handleHeader()) {
                return;
            }
            readAvailable();
            break;
        case kCFStreamEventEndEncountered:
            if (!headerHandled && !handleHeader()) {
                return;
            }
            // The end is only recorded here; readAvailable() drains what is buffered and finishes
            // once no inflate step is pending.
            endPending = true;
            readAvailable();
            break;
        case kCFStreamEventErrorOccurred:
            // The stream's error gives the URL error code and is also nested as the underlying
            // error.
            fail(urlErrorCode(stream->getError()), stream->getError());
            break;
        default:
            break;
        }
    }

    // Reads the response header: follows a redirect (false: this stream is done with) or delivers the
    // response (true).
    bool handleHeader()
    {
        headerHandled = true;
        auto header = stream->copyResponseHeader();
        if (!header) {
            fail(NSURLErrorBadServerResponse, {});
            return false;
        }
        // Cookies from every response, redirects included, are stored before a redirect is
        // followed, so the next hop's begin() can send them.
        if (current->HTTPShouldHandleCookies()) {
            auto cookies = NSHTTPCookie::cookiesWithResponseHeaderFields_forURL(header->rawHeaderFields(), current->URL());
            NSHTTPCookieStorage::sharedHTTPCookieStorage()->setCookies_forURL_mainDocumentURL(
                cookies, current->URL(), current->mainDocumentURL());
        }
        auto response = NSHTTPURLResponse::responseWithMessage(current->URL(), *header);
        int status = header->getResponseStatusCode();
        auto location = header->copyHeaderFieldValue("Location");
        // Only these codes redirect, and only with a Location header; without one the response is
        // delivered as it is.
        if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && location) {
            auto target = NSURL::URLWithString_relativeToURL(*location, current->URL());
            if (!target) {
                fail(NSURLErrorBadServerResponse, {});
                return false;
            }
            target = target->absoluteURL();
            if (!isHTTPScheme(target)) {
                fail(NSURLErrorUnsupportedURL, {});
                return false;
            }
            auto next = current->mutableCopy();
            next->setURL(target);
            std::string method = current->HTTPMethod();
            // A 303 always, and a 301 or 302 answering a POST, turn the next request into a GET
            // without a body, while HEAD stays HEAD; 307 and 308 keep the method and the body.
            if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                next->setHTTPMethod(method == "HEAD" ? "HEAD" : "GET");
                next->setHTTPBody(NSData());
                next->setValue_forHTTPHeaderField(std::nullopt, "Content-Type");
                next->setValue_forHTTPHeaderField(std::nullopt, "Content-Length");
            }
            // Host and scheme are compared without case and the port exactly; any difference
            // counts as another origin.
            if (NSString::asciiLowercaseString(target->host()) != NSString::asciiLowercaseString(current->URL()->host()) || target->port() != current->URL()->port() ||
                NSString::asciiLowercaseString(target->scheme()) != NSString::asciiLowercaseString(current->URL()->scheme())) {
                // Credentials are for the host that asked for them.
                next->setValue_forHTTPHeaderField(std::nullopt, "Authorization");
            }
            Ref<NSURLRequest> chosen = next;
            if (delegate) {
                chosen = delegate->connection_willSendRequest_redirectResponse(owner, next, response);
                // The delegate may cancel inside the callback; nothing more is done then.
                if (ended) {
                    return false;
                }
            }
            if (chosen) {
                // Only redirects actually followed are counted; with kMaxRedirects at 16, the 17th
                // followed redirect fails with too many redirects.
                if (++redirects > kMaxRedirects) {
                    fail(NSURLErrorHTTPTooManyRedirects, {});
                    return false;
                }
                // The old stream is closed before begin() replaces it and resets headerHandled and
                // the inflater.
                stream->close();
                current = chosen;
                begin();
                return false;
            }
            // The delegate refused: the redirect response is the response.
        }
        std::string encoding = NSString::asciiLowercaseString(header->copyAllHeaderFields().valueForKey("Content-Encoding"));
        // Only gzip, x-gzip and deflate are inflated; any other encoding is delivered as received.
        if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate") {
            bool ok = false;
            inflater = std::make_shared<BodyInflater>(ok);
            // If zlib cannot be set up, the body is delivered undecoded rather than failing.
            if (!ok) {
                inflater.reset();
            }
        }
        if (delegate) {
            delegate->connection_didReceiveResponse(owner, response);
        }
        // A delegate that cancels in didReceiveResponse stops the load before any body is read.
        return !ended;
    }

    void readAvailable()
    {
        // One buffer serves every read in this pass.
        std::string chunk(64 * 1024, '\0');
        // Reading stops once the load has ended, the stream is gone, a step is running or nothing
        // more is buffered.
        while (!ended && stream && !inflateBusy && stream->hasBytesAvailable()) {
            CFIndex n = stream->read(reinterpret_cast<uint8_t*>(chunk.data()), static_cast<CFIndex>(chunk.size()));
            if (n <= 0) {
                break;
            }
            std::string_view bytes(chunk.data(), static_cast<size_t>(n));
            if (inflater) {
                // Only one chunk at a time goes to the inflater, and nothing more is read until
                // its step comes back.
                inflater->give(bytes);
                runInflateStep();
                return;  // reading goes on when the step is back
            } else if (delegate) {
                delegate->connection_didReceiveData(owner, NSData::dataWithString(bytes));
            }
        }
        // The end is acted on only after the buffered bytes are read and no step is running; for a
        // compressed body this runs again from inflateStepDone() once the last step asks for
        // input.
        if (!ended && !inflateBusy && endPending) {
            // A body that gave compressed bytes but never reached a stream end was cut short; an
            // empty body with a compression header finishes normally.
            if (inflater && inflater->sawBytes() && !inflater->atStreamEnd()) {
                fail(NSURLErrorCannotDecodeContentData, {});  // the compressed body was cut short
                return;
            }
            finish();
        }
    }

    // Hands the inflater to a worker for one step; its output comes back to this connection's loop.
    void runInflateStep()
    {
        auto l = loop.lock();
        if (!l) {
            // Without a loop the step's result would have nowhere to go, so no step starts and
            // inflateBusy stays false.
            return;
        }
        inflateBusy = true;
        std::weak_ptr<NSObject> weak = owner->weak_from_this();
        std::weak_ptr<NSRunLoop> weakLoop = l;
        // The modes are copied now, so the result comes back in the modes in force when the step
        // started.
        RunLoopModes stepModes(modes.begin(), modes.end());
        // The worker holds its own reference to the inflater, so a load that ends or moves on
        // meanwhile does not free it during the step.
        DispatchRunOnWorker([weak, weakLoop, stepModes, body = inflater] {
            auto out = std::make_shared<std::string>();
            BodyInflater::Step result = body->step(*out);
            // If the loop is gone, the result is dropped, and the worker's references are released
            // on the worker.
            if (auto target = weakLoop.lock()) {
                target->performBlock(
                    [weak, body, result, out] {
                        if (auto self = std::static_pointer_cast<NSURLConnection>(weak.lock())) {
                            self->impl_->inflateStepDone(body.get(), result, *out);
                        }
                    },
                    stepModes);
            }
        });
    }

    void inflateStepDone(const BodyInflater* body, BodyInflater::Step result, const std::string& out)
    {
        // The returning block still holds its inflater, so a newer inflater made by a redirect
        // cannot share its address, and the comparison tells them apart.
        if (ended || body != inflater.get()) {
            return;  // the load ended (or moved on) while the step ran
        }
        auto self = keepAlive;  // the delegate may cancel and release the connection
        // The flag is cleared before the delegate is called, so reading or a further step can
        // start from here.
        inflateBusy = false;
        touch();
        if (result == BodyInflater::Step::Failed) {
            fail(NSURLErrorCannotDecodeContentData, {});
            return;
        }
        if (!out.empty() && delegate) {
            delegate->connection_didReceiveData(owner, NSData::dataWithString(out));
        }
        // A delegate that cancels on this piece ends the load here, and no further step is
        // started; this is what bounds how much is inflated.
        if (ended) {
            return;
        }
        // The step stopped at its cap, so another step runs on the same input before anything more
        // is read.
        if (result == BodyInflater::Step::MoreOutput) {
            runInflateStep();
            return;
        }
        // The step wants input: read more, or finish if the end has already been met.
        readAvailable();
    }

    void closeInflater()
    {
        // A step still running on a worker holds its own reference and frees the inflater there.
        inflater.reset();
        // A pending end belongs to the stream being replaced or closed, so it is forgotten too.
        inflateBusy = false;
        endPending = false;
    }

    // ---- Endings ---------------------------------------------------------------------------------

    void stopLoading()
    {
        // This tears down whatever is present; it runs on every ending and from the destructor.
        if (stream) {
            stream->close();
            stream.reset();
        }
        if (timer) {
            timer->invalidate();
            timer.reset();
        }
        closeInflater();
    }

    void finish()
    {
        // ended is set first, so events or timer firings during the delegate call are ignored.
        ended = true;
        stopLoading();
        // The delegate and keepAlive are moved into locals: the connection holds neither
        // afterwards, but both live through the final callback.
        auto d = std::move(delegate);
        auto self = std::move(keepAlive);
        if (d) {
            d->connectionDidFinishLoading(owner);
        }
    }

    void fail(long code, CFStreamError underlying)
    {
        // Only the first ending is reported.
        if (ended) {
            return;
        }
        ended = true;
        stopLoading();
        Value info = Value::dictionary({{NSLocalizedDescriptionKey, urlErrorText(code)}});
        // After redirects, the failing URL is the current hop's, not the original request's.
        if (current && current->URL()) {
            info.setObject_forKey(current->URL()->absoluteString(), "NSErrorFailingURLStringKey");
        }
        // An underlying error is nested only when the stream supplied one; time-outs and locally
        // detected failures pass an empty error.
        if (underlying) {
            info.setObject_forKey(
                NSError::errorWithDomain_code_userInfo(
                    underlying.domainName(), underlying.error,
                    Value::dictionary({{NSLocalizedDescriptionKey, underlying.description()}})),
                NSUnderlyingErrorKey);
        }
        auto error = NSError::errorWithDomain_code_userInfo(NSURLErrorDomain, code, info);
        auto d = std::move(delegate);
        auto self = std::move(keepAlive);
        if (d) {
            d->connection_didFailWithError(owner, error);
        }
    }
};

NSURLConnection::NSURLConnection() : impl_(std::make_unique<Impl>())
{
    // Impl's callbacks and delegate calls reach the public object through owner.
    impl_->owner = this;
}

NSURLConnection::~NSURLConnection()
{
    // A connection destroyed while loading closes its stream and timer; the delegate is not told.
    impl_->stopLoading();
}

Ref<NSURLConnection> NSURLConnection::connectionWithRequest_delegate(
    const Ref<NSURLRequest>& request, const std::shared_ptr<NSURLConnectionDelegate>& delegate)
{
    return initWithRequest_delegate_startImmediately(request, delegate, true);
}

Ref<NSURLConnection> NSURLConnection::initWithRequest_delegate_startImmediately(
    const Ref<NSURLRequest>& request, const std::shared_ptr<NSURLConnectionDelegate>& delegate, bool startImmediately)
{
    // A null request gives no connection.
    if (!request) {
        return nullptr;
    }
    // make_shared lets start() and the callbacks use shared_from_this() and weak_from_this().
    auto connection = std::make_shared<NSURLConnection>();
    connection->impl_->original = request;
    connection->impl_->current = request;
    connection->impl_->delegate = delegate;
    if (startImmediately) {
        connection->start();
    }
    return connection;
}

bool NSURLConnection::canHandleRequest(const Ref<NSURLRequest>& request)
{
    return request && isHTTPScheme(request->URL());
}

void NSURLConnection::scheduleInRunLoop_forMode(const Ref<NSRunLoop>& loop, const std::string& mode)
{
    Impl& d = *impl_;
    auto current = d.loop.lock();
    // A connection is tied to the first loop it is scheduled on; requests for any other loop, or a
    // null one, are ignored.
    if (!loop || (current && current != loop)) {
        return;  // one run loop per connection
    }
    d.loop = loop;
    // A mode already present changes nothing.
    if (!d.modes.insert(mode).second) {
        return;
    }
    // While loading, the live stream and the timer join the new mode at once.
    if (d.stream) {
        d.stream->scheduleWithRunLoop(loop, mode);
    }
    if (d.timer) {
        loop->addTimer(d.timer, mode);
    }
}

void NSURLConnection::unscheduleFromRunLoop_forMode(const Ref<NSRunLoop>& loop, const std::string& mode)
{
    Impl& d = *impl_;
    // A mode not in the set is ignored; removing one affects the live stream and every later
    // stream or posted block.
    if (!d.modes.erase(mode)) {
        return;
    }
    if (d.stream) {
        d.stream->unscheduleFromRunLoop(loop, mode);
    }
}

void NSURLConnection::start()
{
    Impl& d = *impl_;
    // start() works once; calling it again, or after cancel(), does nothing.
    if (d.started || d.ended) {
        return;
    }
    d.started = true;
    // Without any mode, the connection takes the current thread's loop in the default mode.
    if (d.modes.empty()) {
        scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    }
    // keepAlive holds the connection until it ends, so a caller may drop its reference after
    // start().
    d.keepAlive = std::static_pointer_cast<NSURLConnection>(shared_from_this());
    if (!canHandleRequest(d.current)) {
        // Reported from the run loop, as every other outcome is.
        std::weak_ptr<NSObject> weak = weak_from_this();
        // The failure is posted, not reported inline, so the delegate never hears back inside
        // start().
        if (auto loop = d.loop.lock()) {
            loop->performBlock(
                [weak] {
                    if (auto self = std::static_pointer_cast<NSURLConnection>(weak.lock())) {
                        self->impl_->fail(NSURLErrorUnsupportedURL, {});
                    }
                },
                RunLoopModes(d.modes.begin(), d.modes.end()));
        }
        return;
    }
    // The timer starts before begin(), so the time-out covers the whole load from here.
    d.startTimer();
    d.begin();
}

void NSURLConnection::cancel()
{
    Impl& d = *impl_;
    if (d.ended) {
        return;
    }
    // No delegate message is sent, and ended makes every later event, timer firing or returning
    // inflate step a no-op.
    d.ended = true;
    d.stopLoading();
    d.delegate.reset();
    auto self = std::move(d.keepAlive);  // released as this call returns
}

const Ref<NSURLRequest>& NSURLConnection::originalRequest() const
{
    return impl_->original;
}

const Ref<NSURLRequest>& NSURLConnection::currentRequest() const
{
    return impl_->current;
}

namespace {

// Collects the outcome for the synchronous request; done becomes true on finish or on failure.
class SynchronousCollector : public NSURLConnectionDelegate {
public:
    void connection_didReceiveResponse(NSURLConnection*, const Ref<NSURLResponse>& r) override
    {
        response = r;
        // Each response restarts the body, so only the last response's bytes are kept.
        data = NSData();
    }
    void connection_didReceiveData(NSURLConnection*, const NSData& bytes) override { data.appendData(bytes); }
    void connectionDidFinishLoading(NSURLConnection*) override { done = true; }
    void connection_didFailWithError(NSURLConnection*, const Ref<NSError>& e) override
    {
        error = e;
        done = true;
    }

    Ref<NSURLResponse> response;
    NSData data;
    Ref<NSError> error;
    bool done = false;
};

}  // namespace

std::optional<NSData> NSURLConnection::sendSynchronousRequest_returningResponse_error(const Ref<NSURLRequest>& request,
                                                                                     Ref<NSURLResponse>* response,
                                                                                     Ref<NSError>* error)
{
    auto collector = std::make_shared<SynchronousCollector>();
    // The connection is made unstarted so it can be scheduled in the private mode first; start()
    // would otherwise pick the default mode.
    auto connection = initWithRequest_delegate_startImmediately(request, collector, false);
    if (!connection) {
        return std::nullopt;
    }
    auto loop = NSRunLoop::currentRunLoop();
    // A private mode: the caller's other work waits until the request is done, as on the phone.
    connection->scheduleInRunLoop_forMode(loop, kSynchronousMode);
    connection->start();
    // runUntil may return before done, for example at its time limit, so the outer loop keeps
    // running it.
    while (!collector->done) {
        loop->runUntil([&] { return collector->done; }, std::chrono::hours(24), kSynchronousMode);
    }
    if (response) {
        *response = collector->response;
    }
    if (error) {
        *error = collector->error;
    }
    // On failure no data is returned, even if some bytes arrived.
    if (collector->error) {
        return std::nullopt;
    }
    return collector->data;
}
