// What a request makes of the response: kept connections, redirects, character sets, gzip bodies,
// cookies, the one silent retry on a dropped connection, bodies cut short, bodies handed to the
// delegate, and downloads to a file with resume.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "HTTPTestSupport.h"
#include "net/http/HTTPDataCompressor.h"

using TestServers::RecordedRequest;
using TestServers::Reply;
using TestServers::ScriptedHTTPServer;

namespace {

// Compresses `text` with the library's own gzip compressor and returns the packed bytes as a
// string. When no data comes back it returns an empty string and the error is not looked at, so a
// failed compression shows up later as a size or content mismatch.
std::string gzipped(const std::string& text)
{
    Ref<NSError> error;
    std::optional<NSData> packed = HTTPDataCompressor::compressData_error(NSData::dataWithString(text), &error);
    return packed ? packed->string() : std::string();
}

// Reads the whole file in binary mode, so the bytes compare exactly with what was downloaded. A
// file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Counts the entries directly inside `folder`, without recursing and including subfolders. The
// error_code overload means a missing or unreadable folder yields the end iterator and a count of
// 0, not an exception.
size_t filesIn(const std::string& folder)
{
    std::error_code ignored;
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
         ++it) {
        ++count;
    }
    return count;
}

// A text long enough to need several reads, and to compress well.
std::string longText(size_t length)
{
    std::string text;
    for (size_t i = 0; text.size() < length; ++i) {
        text += "line " + std::to_string(i) + " of the reply\n";
    }
    text.resize(length);
    return text;
}

// A delegate that takes the body as it arrives and may be asked about redirects.
class TakingDelegate : public RecordingDelegate {
public:
    // Answered through respondsToSelector. When false, the request does not see a data callback,
    // so it keeps the body itself.
    bool takesData = true;
    // Only when true does the request report that it can offer redirects to
    // request_willRedirectToURL.
    bool asksAboutRedirects = false;
    std::string received;
    std::vector<std::string> redirectsOffered;
    // Runs inside the redirect callback. The tests use it to call redirectToURL or cancel on the
    // request.
    std::function<void(const Ref<HTTPRequest>&, const Ref<NSURL>&)> onRedirect;

    // The request asks about these selectors to choose which callbacks to make, so the flags must
    // be set before the request starts.
    bool respondsToSelector(std::string_view selector) const override
    {
        if (selector == kHTTPRequestDidReceiveDataSelector) {
            return takesData;
        }
        if (selector == kHTTPRequestWillRedirectSelector) {
            return asksAboutRedirects;
        }
        return RecordingDelegate::respondsToSelector(selector);
    }
    void request_didReceiveData(const Ref<HTTPRequest>&, const NSData& data) override { received += data.string(); }
    void request_willRedirectToURL(const Ref<HTTPRequest>& request, const Ref<NSURL>& newURL) override
    {
        // Records "(null)" for a missing URL, so the list still grows by one entry for each
        // redirect offered.
        redirectsOffered.push_back(newURL ? newURL->absoluteString() : "(null)");
        if (onRedirect) {
            onRedirect(request, newURL);
        }
    }
};

// The constructor empties the shared cookie storage and the session cookie list. Without that,
// cookies left by earlier tests would appear in Cookie headers that the cookie tests compare
// exactly.
class HTTPResponseTest : public HTTPRequestTest {
protected:
    HTTPResponseTest()
    {
        NSHTTPCookieStorage::sharedHTTPCookieStorage()->removeAllCookies();
        HTTPRequest::setSessionCookies({});
    }

    // Runs `r` synchronously with a recording delegate; answers the delegate.
    std::shared_ptr<RecordingDelegate> run(const Ref<HTTPRequest>& r)
    {
        auto delegate = std::make_shared<RecordingDelegate>();
        r->setDelegate(delegate);
        r->startSynchronous();
        return delegate;
    }
};

// ---- Kept connections ------------------------------------------------------------------------------------

TEST_F(HTTPResponseTest, KeepAliveFollowsTheResponsesConnectionHeaders)
{
    // `version` is the status line's protocol. `headerLines` are extra response headers.
    // `serverCloses` makes the server close after replying. `reused` and `timeout` are what the
    // request should then report.
    struct Case {
        const char* name;
        std::string version;
        std::vector<std::string> headerLines;
        bool serverCloses;
        bool reused;
        double timeout;
    };
    // The table gives the expected rules. A Keep-Alive max of 5 counts as too few requests left:
    // no reuse and the default 60 seconds. Max 6 or more reuses the connection with the advertised
    // timeout. HTTP/1.1 without the header reuses it with 60. HTTP/1.0 reuses only with an
    // explicit keep-alive. A closing server is never reused.
    const Case cases[] = {
        {"timeout 15, max 5: too few requests left", "HTTP/1.1", {"Keep-Alive: timeout=15, max=5"}, false, false, 60},
        {"timeout 15, max 6", "HTTP/1.1", {"Keep-Alive: timeout=15, max=6"}, false, true, 15},
        {"timeout 15, max 100", "HTTP/1.1", {"Keep-Alive: timeout=15, max=100"}, false, true, 15},
        {"names and values in any case", "HTTP/1.1", {"connection: Keep-Alive", "keep-alive: timeout=7, max=50"},
         false, true, 7},
        {"HTTP/1.1 without Keep-Alive", "HTTP/1.1", {}, false, true, 60},
        {"Connection: close", "HTTP/1.1", {}, true, false, 60},
        {"HTTP/1.0 without keep-alive", "HTTP/1.0", {}, false, false, 60},
        {"HTTP/1.0 with keep-alive", "HTTP/1.0", {"Connection: keep-alive"}, false, true, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = Reply::ok("first");
        reply.version = c.version;
        reply.headerLines = c.headerLines;
        // A server that closes makes reuse impossible, so the second request must go on a new
        // connection whatever the headers said.
        reply.keepAlive = !c.serverCloses;
        server.enqueue(reply);
        // The server's request list grows across all cases, so this case's two requests are found
        // at `before` and `before + 1`.
        const size_t before = server.requestCount();
        auto first = request("/first");
        first->startSynchronous();
        ASSERT_EQ(first->responseStatusCode(), 200);
        EXPECT_EQ(first->responseString(), "first");
        EXPECT_EQ(first->connectionCanBeReused(), c.reused);
        EXPECT_EQ(first->persistentConnectionTimeoutSeconds(), c.timeout);
        auto second = request("/second");
        second->startSynchronous();
        ASSERT_EQ(second->responseStatusCode(), 200);
        const auto recorded = server.requests();
        ASSERT_EQ(recorded.size(), before + 2);
        // Reuse is judged on the server side: the two recorded requests share a connection only
        // when the first response allowed it.
        EXPECT_EQ(recorded[before + 1].connection == recorded[before].connection, c.reused);
    }
}

// ---- Redirects -------------------------------------------------------------------------------------------

TEST_F(HTTPResponseTest, RedirectsChangeTheMethodOrKeepItByStatus)
{
    struct Case {
        int status;
        bool rfc2616;
        bool keepsPost;
    };
    // Without RFC 2616 behaviour, only 307 keeps the POST. With it, 301 and 302 keep the POST too.
    // A 303 turns into a GET either way.
    const Case cases[] = {{301, false, false}, {302, false, false}, {303, false, false}, {307, false, true},
                          {301, true, true},   {302, true, true},   {303, true, false}};
    server.setHandler([](const RecordedRequest& r) {
        // Any "/form/<status>" target answers with that status. substr(6) drops the six characters
        // of "/form/".
        if (r.target.rfind("/form/", 0) == 0) {
            Reply redirect = Reply::withStatus(std::stoi(r.target.substr(6)), "Moved", "<p>moved</p>");
            // Resolved against the current URL.
            redirect.headerLines = {"location: ../landing?from=" + r.target.substr(6)};
            return redirect;
        }
        // Echoes the method and body, so responseString shows whether the POST and its body
        // survived the redirect.
        return Reply::ok("landed " + r.method + " " + r.body);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.rfc2616 ? " with RFC 2616 behaviour" : ""));
        const size_t before = server.requestCount();
        auto form = request("/form/" + std::to_string(c.status));
        form->setRequestMethod("POST");
        form->addRequestHeader_value("User-Agent", "Probe/1");
        form->addRequestHeader_value("Accept", "application/json");
        form->addRequestHeader_value("Content-Type", "application/x-www-form-urlencoded");
        form->addRequestHeader_value("X-Extra", "1");
        form->appendPostData(NSData::dataWithString("a=1&b=2"));
        form->setShouldUseRFC2616RedirectBehaviour(c.rfc2616);
        int redirectedBlocks = 0;
        // The block runs once for each redirect followed, and exactly one is expected here.
        form->setRequestRedirectedBlock([&] { ++redirectedBlocks; });
        auto delegate = run(form);
        // Each hop reports its own started and headers events, but finished is reported only once,
        // at the end of the whole chain.
        ASSERT_EQ(delegate->names(), (std::vector<std::string>{"started", "headers", "started", "headers", "finished"}));
        EXPECT_EQ(redirectedBlocks, 1);
        EXPECT_EQ(form->redirectCount(), 1);
        EXPECT_EQ(form->url()->absoluteString(), server.url("/landing?from=" + std::to_string(c.status)));
        // url() moves to the landing page while originalURL() keeps the first address.
        EXPECT_EQ(form->originalURL()->absoluteString(), server.url("/form/" + std::to_string(c.status)));

        const auto recorded = server.requests();
        ASSERT_EQ(recorded.size(), before + 2);
        const RecordedRequest& followed = recorded[before + 1];
        EXPECT_EQ(followed.target, "/landing?from=" + std::to_string(c.status));
        EXPECT_EQ(followed.header("User-Agent"), "Probe/1");
        EXPECT_EQ(followed.header("Accept"), "application/json");
        // The followed request must also carry these two headers, which this test never adds to
        // the form itself.
        EXPECT_EQ(followed.header("vend"), "lumo");
        EXPECT_EQ(followed.header("Accept-Encoding"), "gzip");
        if (c.keepsPost) {
            EXPECT_EQ(followed.method, "POST");
            EXPECT_EQ(followed.body, "a=1&b=2");
            EXPECT_EQ(followed.header("X-Extra"), "1");
            EXPECT_EQ(form->responseString(), "landed POST a=1&b=2");
        } else {
            EXPECT_EQ(followed.method, "GET");
            EXPECT_EQ(followed.body, "");
            // When the POST becomes a GET, the body goes, and so do the headers that describe it
            // and the custom X-Extra. User-Agent and Accept are kept, as checked above.
            EXPECT_FALSE(followed.hasHeader("Content-Length"));
            EXPECT_FALSE(followed.hasHeader("Content-Type"));
            EXPECT_FALSE(followed.hasHeader("X-Extra"));
            // The request's own method is switched as well, not only the method sent on the wire.
            EXPECT_EQ(form->requestMethod(), "GET");
            EXPECT_EQ(form->responseString(), "landed GET ");
        }
    }
}

TEST_F(HTTPResponseTest, AKeptRedirectSendsABodyStreamedFromDiskAgain)
{
    // A 307 keeps the POST, so the 100000-byte body, held in a file because it is streamed from
    // disk, must be read and sent a second time.
    Reply redirect = Reply::withStatus(307, "Temporary Redirect");
    redirect.headerLines = {"Location: /upload-here"};
    server.enqueue(redirect);
    const std::string body = longText(100000);
    auto upload = request("/upload");
    upload->setShouldStreamPostDataFromDisk(true);
    upload->appendPostData(NSData::dataWithString(body));
    const std::string file = upload->postBodyFilePath();
    ASSERT_EQ(run(upload)->count("finished"), 1u);
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].method, "POST");
    EXPECT_EQ(recorded[1].body, body);
    EXPECT_FALSE(std::filesystem::exists(file));  // the request's own file is gone once it has ended
}

TEST_F(HTTPResponseTest, FiveRedirectsAreFollowedAndTheSixthFailsWithCode9)
{
    server.setHandler([](const RecordedRequest& r) {
        // The step is the number after the last slash. Because Location is relative ("1", "2", and
        // so on), it resolves beside it, so "/chain5/0" goes to "/chain5/1".
        const int step = std::stoi(r.target.substr(r.target.rfind('/') + 1));
        // Chains under "/chain5/" end at step 5. Any other chain would only end at 100, which is
        // far past the limit, so it acts as endless.
        const int last = r.target.rfind("/chain5/", 0) == 0 ? 5 : 100;
        if (step >= last) {
            return Reply::ok("end");
        }
        Reply redirect = Reply::withStatus(302, "Found");
        redirect.headerLines = {"Location: " + std::to_string(step + 1)};
        return redirect;
    });
    auto five = request("/chain5/0");
    auto fiveDelegate = run(five);
    EXPECT_EQ(fiveDelegate->names().back(), "finished");
    EXPECT_EQ(five->responseString(), "end");
    // Steps 0 to 5 take five redirects, which is still within the limit.
    EXPECT_EQ(five->redirectCount(), 5);

    const size_t before = server.requestCount();
    auto endless = request("/endless/0");
    auto delegate = run(endless);
    ASSERT_EQ(delegate->count("failed"), 1u);
    EXPECT_EQ(delegate->count("finished"), 0u);
    ASSERT_TRUE(endless->error());
    EXPECT_EQ(endless->error()->code(), HTTPErrorTooManyRedirects);
    EXPECT_EQ(endless->error()->localizedDescription(), "The request failed because it redirected too many times");
    // The sixth redirect response is not followed. The request fails instead of sending a seventh
    // request.
    EXPECT_EQ(server.requestCount() - before, 6u);  // the first request and five redirects
    EXPECT_TRUE(endless->isFinished());
}

TEST_F(HTTPResponseTest, ARedirectToSomethingThatIsNoWebURLFailsWithCode5)
{
    // The first location's host contains a space. The other two use schemes other than http. No
    // case may be followed.
    for (const char* location : {"http://bad host/", "file:///etc/passwd", "ftp://127.0.0.1/x"}) {
        SCOPED_TRACE(location);
        Reply redirect = Reply::withStatus(302, "Found");
        redirect.headerLines = {std::string("Location: ") + location};
        server.enqueue(redirect);
        const size_t before = server.requestCount();
        auto r = request("/away");
        auto delegate = run(r);
        ASSERT_EQ(delegate->count("failed"), 1u);
        EXPECT_EQ(r->error()->code(), HTTPErrorBadURL);
        // Only the original request reaches the server. The bad location is refused before any
        // connection is made to it.
        EXPECT_EQ(server.requestCount(), before + 1);
    }
}

TEST_F(HTTPResponseTest, ASynchronousRequestFollowsARedirectWithoutAsking)
{
    server.setHandler([](const RecordedRequest& r) {
        if (r.target == "/from") {
            Reply redirect = Reply::withStatus(301, "Moved Permanently");
            redirect.headerLines = {"Location: /to"};
            return redirect;
        }
        return Reply::ok("arrived");
    });
    auto delegate = std::make_shared<TakingDelegate>();
    delegate->takesData = false;
    delegate->asksAboutRedirects = true;
    auto r = request("/from");
    r->setDelegate(delegate);
    r->startSynchronous();
    EXPECT_TRUE(delegate->redirectsOffered.empty());
    EXPECT_EQ(delegate->count("finished"), 1u);
    EXPECT_EQ(r->responseString(), "arrived");
}

TEST_F(HTTPResponseTest, ADelegateAskedAboutARedirectContinuesOrCancelsIt)
{
    server.setHandler([](const RecordedRequest& r) {
        if (r.target == "/from") {
            // The redirect's own body must not become the response. The final text checked below
            // is the landing page's "arrived".
            Reply redirect = Reply::withStatus(302, "Found", "not for the delegate");
            redirect.headerLines = {"Location: /to"};
            return redirect;
        }
        return Reply::ok("arrived");
    });
    auto delegate = std::make_shared<TakingDelegate>();
    delegate->takesData = false;
    delegate->asksAboutRedirects = true;
    // Continuing is explicit. An asynchronous request that offered the redirect waits for
    // redirectToURL before following it.
    delegate->onRedirect = [](const Ref<HTTPRequest>& request, const Ref<NSURL>& newURL) {
        request->redirectToURL(newURL);
    };
    auto followed = request("/from");
    followed->setDelegate(delegate);
    followed->startAsynchronous();
    // Waits until exactly one terminal event arrives, whether success or failure, so a wrong
    // outcome is still caught by the checks that follow.
    ASSERT_TRUE(waitFor([&] { return delegate->count("finished") + delegate->count("failed") == 1; }));
    EXPECT_EQ(delegate->redirectsOffered, std::vector<std::string>{server.url("/to")});
    EXPECT_EQ(followed->responseString(), "arrived");

    // Cancelled instead: the request fails with code 4 and leaves the queue.
    auto refusing = std::make_shared<TakingDelegate>();
    refusing->takesData = false;
    refusing->asksAboutRedirects = true;
    // Cancelling from inside the callback refuses the redirect.
    refusing->onRedirect = [](const Ref<HTTPRequest>& request, const Ref<NSURL>&) { request->cancel(); };
    auto cancelled = request("/from");
    cancelled->setDelegate(refusing);
    cancelled->startAsynchronous();
    // Also waits for isFinished, so the request has fully left the queue before its error is read.
    ASSERT_TRUE(waitFor([&] { return refusing->count("failed") == 1 && cancelled->isFinished(); }));
    EXPECT_EQ(cancelled->error()->code(), HTTPErrorCancelled);
    EXPECT_EQ(refusing->count("finished"), 0u);
}

TEST_F(HTTPResponseTest, CredentialsAreNotCarriedToAnotherHostByAKeptRedirect)
{
    // A second server, reached at its own URL, stands for another host.
    ScriptedHTTPServer other;
    server.setHandler([&](const RecordedRequest& r) {
        Reply redirect = Reply::withStatus(307, "Temporary Redirect");
        redirect.headerLines = {"Location: " + (r.target == "/same" ? server.url("/landed") : other.url("/landed"))};
        // "/landed" answers 200. Every other target gets the 307, which points to this server for
        // "/same" and to `other` for "/other".
        return r.target == "/landed" ? Reply::ok() : redirect;
    });
    for (const char* path : {"/same", "/other"}) {
        auto r = request(path);
        r->addRequestHeader_value("Authorization", "Basic dXNlcjpwYXNz");
        r->startSynchronous();
        ASSERT_EQ(r->responseStatusCode(), 200);
    }
    const auto here = server.requests();
    // The three requests here are "/same", its followed "/landed", and "/other". The redirect that
    // stays on the same host keeps Authorization.
    ASSERT_EQ(here.size(), 3u);
    EXPECT_EQ(here[1].target, "/landed");
    EXPECT_EQ(here[1].header("Authorization"), "Basic dXNlcjpwYXNz");
    ASSERT_EQ(other.requestCount(), 1u);
    // The redirect that crosses to the other host drops Authorization.
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
}

// ---- Character sets --------------------------------------------------------------------------------------

TEST_F(HTTPResponseTest, TheBodyIsDecodedInTheCharsetTheResponseNames)
{
    const std::string chinese = "网络连接有问题";
    // The same text encoded in GB18030, so one case can check that a named non-UTF-8 charset is
    // decoded back to the UTF-8 text.
    const std::string gbk = *Charset::encode(chinese, CFStringConvertEncodingToNSStringEncoding(kCFStringEncodingGB_18030_2000));
    std::string latin1;  // the UTF-8 bytes read one by one as Latin-1 characters
    for (unsigned char byte : chinese) {
        Charset::appendUTF8(latin1, byte);
    }
    struct Case {
        const char* contentType;  // nullptr: no header
        std::string body;
        std::string text;
        NSStringEncoding encoding;
    };
    // The charset parameter is matched in any case, may be quoted, and may be followed by other
    // parameters. A missing charset, a missing Content-Type, or an unknown charset falls back to
    // Latin-1, giving the byte-by-byte reading. Bytes that are invalid in the named charset give
    // an empty string, while the encoding is still reported as UTF-8.
    const Case cases[] = {
        {"content-type: application/json; charset=utf-8", chinese, chinese, NSUTF8StringEncoding},
        {"Content-Type: text/plain; Charset=\"UTF-8\"; format=flowed", chinese, chinese, NSUTF8StringEncoding},
        {"Content-Type: text/plain; charset=GB18030", gbk, chinese,
         CFStringConvertEncodingToNSStringEncoding(kCFStringEncodingGB_18030_2000)},
        {"Content-Type: application/json", chinese, latin1, NSISOLatin1StringEncoding},
        {nullptr, chinese, latin1, NSISOLatin1StringEncoding},
        {"Content-Type: text/plain; charset=no-such-charset", chinese, latin1, NSISOLatin1StringEncoding},
        {"Content-Type: text/plain; charset=utf-8", "\xff\xfe broken", "", NSUTF8StringEncoding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType ? c.contentType : "no Content-Type");
        Reply reply = Reply::ok(c.body);
        if (c.contentType) {
            reply.headerLines = {c.contentType};
        }
        server.enqueue(reply);
        auto r = request("/text");
        r->startSynchronous();
        EXPECT_EQ(r->responseEncoding(), c.encoding);
        EXPECT_EQ(r->responseString(), c.text);
        // responseData is always the bytes as received, whatever decoding made of them.
        EXPECT_EQ(r->responseData().string(), c.body);
    }

    // The starting values are chosen so the checks show the parser overwriting both of them.
    std::string mime = "unchanged";
    NSStringEncoding encoding = NSISOLatin1StringEncoding;
    // Spaces around the type and before the semicolon are trimmed away.
    HTTPRequest::parseMimeType_andResponseEncoding_fromContentType(&mime, &encoding, " text/html ; charset=utf-8");
    EXPECT_EQ(mime, "text/html");
    EXPECT_EQ(encoding, NSUTF8StringEncoding);
    // The encoding now holds UTF-8 from the previous call. This header has no charset, so the
    // expected result is that it stays UTF-8.
    HTTPRequest::parseMimeType_andResponseEncoding_fromContentType(&mime, &encoding, "image/png");
    EXPECT_EQ(mime, "image/png");
    EXPECT_EQ(encoding, NSUTF8StringEncoding);  // no charset: left as it was
}

TEST(HTTPRequestDates, HTTPDatesWithAndWithoutWeekdayAndSeconds)
{
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // The weekday is optional. Missing seconds count as zero, so "08:49" gives 784111740, which is
    // 37 less than the value for "08:49:37". Text that is not a date gives no value.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sun, 06 Nov 1994 08:49 GMT", 784111740},
        {"06 Nov 1994 08:49 GMT", 784111740},
        {"yesterday", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<NSDate> date = HTTPRequest::dateFromRFC1123String(c.text);
        // Presence must match before the value is compared, so the text that is not a date never
        // dereferences an empty optional.
        ASSERT_EQ(date.has_value(), c.seconds.has_value());
        if (date) {
            EXPECT_EQ(date->timeIntervalSince1970(), *c.seconds);
        }
    }
}

// ---- Gzip ------------------------------------------------------------------------------------------------

TEST_F(HTTPResponseTest, GzipBodiesAreInflatedWhenReadOrWhileTheyArrive)
{
    const std::string text = longText(300000);
    const std::string packed = gzipped(text);
    // The repetitive text compresses to less than a quarter of its size. That keeps the compressed
    // and inflated byte counts clearly apart in the checks below.
    ASSERT_LT(packed.size(), text.size() / 4);
    struct Case {
        const char* name;
        bool waits;
        bool chunked;
    };
    for (const Case& c : {Case{"inflated when read", true, false}, Case{"inflated while arriving", false, false},
                          Case{"inflated while arriving in chunks", false, true}}) {
        SCOPED_TRACE(c.name);
        Reply reply;
        reply.headerLines = {"Content-Encoding: gzip", "Content-Type: text/plain; charset=utf-8"};
        if (c.chunked) {
            // Splits the compressed bytes into 1000-byte chunks, with a shorter last one. The
            // chunk boundaries therefore fall inside the gzip stream, and on-the-fly inflation
            // must carry its state across them.
            for (size_t at = 0; at < packed.size(); at += 1000) {
                reply.chunks.push_back(packed.substr(at, 1000));
            }
        } else {
            reply.body = packed;
        }
        server.enqueue(reply);
        auto r = request("/gzip");
        r->setShouldWaitToInflateCompressedResponses(c.waits);
        auto delegate = run(r);
        ASSERT_EQ(delegate->count("finished"), 1u);
        EXPECT_TRUE(r->isResponseCompressed());
        // When waiting, the raw data keeps the gzip bytes and is inflated only when read. On the
        // fly, the raw data already holds the inflated text.
        EXPECT_EQ(r->rawResponseData().string(), c.waits ? packed : text);
        EXPECT_EQ(r->responseData().string(), text);
        EXPECT_EQ(r->responseString(), text);
        // In every case the count is of bytes read from the wire, not of the inflated text.
        EXPECT_EQ(r->totalBytesRead(), packed.size());
    }
}

TEST_F(HTTPResponseTest, ACorruptGzipBodyFailsWithCode11OnlyWhenInflatedOnTheFly)
{
    // A gzip header followed by deflate blocks of a type that does not exist.
    const std::string corrupt = gzipped(longText(5000)).substr(0, 10) + std::string(200, '\xff');
    for (bool waits : {false, true}) {
        SCOPED_TRACE(waits ? "waiting" : "on the fly");
        Reply reply = Reply::ok(corrupt);
        reply.headerLines = {"Content-Encoding: gzip"};
        server.enqueue(reply);
        auto r = request("/corrupt");
        r->setShouldWaitToInflateCompressedResponses(waits);
        auto delegate = run(r);
        // When waiting, nothing is inflated during the download, so the request finishes. The bad
        // data shows only as an empty responseData and an empty string.
        if (waits) {
            EXPECT_EQ(delegate->count("finished"), 1u);
            EXPECT_EQ(r->rawResponseData().string(), corrupt);
            EXPECT_TRUE(r->responseData().empty());
            EXPECT_EQ(r->responseString(), "");
        } else {
            ASSERT_EQ(delegate->count("failed"), 1u);
            EXPECT_EQ(delegate->count("finished"), 0u);
            // On the fly, the inflate error arises while reading and fails the request with the
            // compression error code.
            EXPECT_EQ(r->error()->code(), HTTPErrorCompression);
        }
    }
}

// ---- Cookies ---------------------------------------------------------------------------------------------

TEST_F(HTTPResponseTest, CookiesSetByAResponseGoBackWithTheNextRequest)
{
    Reply first = Reply::ok();
    // The header names differ in case, and both must be parsed. The second cookie is limited to
    // "/account".
    first.headerLines = {"Set-Cookie: sid=abc; Path=/", "set-cookie: lang=zh; Path=/account"};
    server.enqueue(first);
    auto login = request("/account/login");
    login->startSynchronous();
    ASSERT_EQ(login->responseCookies().size(), 2u);
    EXPECT_EQ(login->responseCookies()[0]->name(), "sid");
    // Both cookies also enter the session cookie list.
    EXPECT_EQ(HTTPRequest::sessionCookies().size(), 2u);

    auto next = request("/account/page");
    next->startSynchronous();
    auto elsewhere = request("/feed");
    elsewhere->startSynchronous();
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_FALSE(recorded[0].hasHeader("Cookie"));
    // "/account/page" matches both paths, and the expected order puts the cookie with the longer
    // path first. "/feed" matches only the "/" path, so it gets sid alone.
    EXPECT_EQ(recorded[1].header("Cookie"), "lang=zh; sid=abc");
    EXPECT_EQ(recorded[2].header("Cookie"), "sid=abc");

    // A new value replaces the old one, in the jar and in the session list.
    Reply renewed = Reply::ok();
    renewed.headerLines = {"Set-Cookie: sid=def; Path=/"};
    server.enqueue(renewed);
    // A cookie with the same name and path replaces the old one. The session list stays at two
    // entries, with the renewed cookie at its end.
    request("/renew")->startSynchronous();
    const auto session = HTTPRequest::sessionCookies();
    ASSERT_EQ(session.size(), 2u);
    EXPECT_EQ(session.back()->name(), "sid");
    EXPECT_EQ(session.back()->value(), "def");
    request("/feed")->startSynchronous();
    EXPECT_EQ(server.requests().back().header("Cookie"), "sid=def");

    // A cookie set by a redirect response goes with the redirected request.
    Reply signIn = Reply::withStatus(302, "Found");
    signIn.headerLines = {"Location: /home", "Set-Cookie: token=t1; Path=/"};
    server.enqueue(signIn);
    // The 302 both sets token and redirects, and the followed "/home" request already carries the
    // new cookie.
    request("/sign-in")->startSynchronous();
    EXPECT_EQ(server.requests().back().target, "/home");
    EXPECT_EQ(server.requests().back().header("Cookie"), "sid=def; token=t1");

    // Without cookie persistence nothing is stored or sent.
    Reply ignored = Reply::ok();
    ignored.headerLines = {"Set-Cookie: other=1; Path=/"};
    server.enqueue(ignored);
    auto alone = request("/alone");
    alone->setUseCookiePersistence(false);
    // With persistence off, no Cookie header is sent. The response's cookie is still parsed (one
    // of them), but the session list stays at sid, lang and token.
    alone->startSynchronous();
    EXPECT_FALSE(server.requests().back().hasHeader("Cookie"));
    EXPECT_EQ(alone->responseCookies().size(), 1u);
    EXPECT_EQ(HTTPRequest::sessionCookies().size(), 3u);
}

TEST_F(HTTPResponseTest, AFloodOfLargeCookiesLeavesTheNextSignInWorkingWhereLargeHeadersAreRefused)
{
    // The service's front refuses a request whose head passes 8 KiB, as common servers refuse a
    // "Cookie" line past their limit: with 431, with a 400 page, or by closing the connection.
    Reply closing;
    closing.action = Reply::Action::CloseWithoutAnswer;
    struct Case {
        const char* name;
        Reply refusal;
    } const cases[] = {
        {"431", Reply::withStatus(431, "Request Header Fields Too Large")},
        {"400 page", Reply::withStatus(400, "Bad Request", "<html><title>400 Request Header Or Cookie Too Large</title></html>")},
        {"close", closing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NSHTTPCookieStorage::sharedHTTPCookieStorage()->removeAllCookies();
        // The count lives in shared storage because the server keeps the handler copy while the
        // test reads the count.
        auto signIns = std::make_shared<std::atomic<int>>(0);
        server.setHandler([refusal = c.refusal, signIns](const RecordedRequest& r) {
            // Any request whose head is over 8 KiB gets the refusal for this case, before its
            // target is even looked at.
            if (r.rawHead.size() > 8 * 1024) {
                return refusal;
            }
            Reply reply = Reply::ok(R"({"status":200})");
            if (r.target == "/ads") {
                // Fifty cookies each within the size a cookie may have: 200 KB together.
                for (int i = 0; i < 50; ++i) {
                    // Each value is 4090 bytes, so fifty such cookies amount to about 200 KB in
                    // all.
                    reply.headerLines.push_back("Set-Cookie: ad" + std::to_string(i) + "=" + std::string(4090, 'x') + "; Path=/");
                }
            } else if (r.target == "/login") {
                reply.headerLines.push_back("Set-Cookie: sid=s" + std::to_string(++*signIns) + "; Path=/");
            }
            return reply;
        });
        // Shadows the fixture's run. It requires every request to succeed with 200 and returns the
        // request the server recorded last.
        auto run = [&](const std::string& path) {
            auto r = request(path);
            r->setRequestMethod(path == "/login" ? "POST" : "GET");
            r->startSynchronous();
            EXPECT_FALSE(r->error()) << path;
            EXPECT_EQ(r->responseStatusCode(), 200) << path;
            return server.requests().back();
        };
        run("/login");
        run("/ads");
        // The flood is bounded: the next request is accepted (the session cookie, older than the
        // flood and not set again, has gone with it), and signing in again works at once.
        EXPECT_LE(run("/feed").rawHead.size(), size_t(8 * 1024));
        run("/login");
        const RecordedRequest feed = run("/feed");
        // The second sign-in sets sid to "s2", and that value must be present among whatever
        // cookies remain.
        EXPECT_NE(feed.header("Cookie").find("sid=s2"), std::string::npos);
        EXPECT_LE(feed.rawHead.size(), size_t(8 * 1024));
    }
}

// ---- A dropped connection, a body cut short ---------------------------------------------------------------

TEST_F(HTTPResponseTest, AKeptConnectionThatTheServerDroppedIsRetriedOnceSilently)
{
    // Warms a kept connection, so that "/next" is sent over it and meets the drop.
    auto warm = request("/warm");
    warm->startSynchronous();
    ASSERT_TRUE(warm->connectionCanBeReused());

    // The server drops the kept connection as the next request arrives on it.
    Reply drop;
    drop.action = Reply::Action::CloseWithoutAnswer;
    server.enqueue(drop);
    // The retry opens a new connection and gets this reply.
    server.enqueue(Reply::ok("fresh"));
    auto next = request("/next");
    auto delegate = run(next);
    EXPECT_EQ(delegate->count("failed"), 0u);
    ASSERT_EQ(delegate->count("finished"), 1u);
    EXPECT_EQ(next->responseString(), "fresh");
    // Exactly one silent retry took place, and it used a connection other than the warm one.
    EXPECT_EQ(next->retryCount(), 1);
    EXPECT_NE(next->connectionID(), warm->connectionID());
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 3u);
    // The dropped attempt was on the warm connection. The retry was on a new one and asked for the
    // same target.
    EXPECT_EQ(recorded[1].connection, recorded[0].connection);
    EXPECT_NE(recorded[2].connection, recorded[0].connection);
    EXPECT_EQ(recorded[2].target, "/next");

    // Reset twice: the one retry is spent, the second loss is a failure.
    Reply reset;
    // The first reset uses up the single retry. The second reset reaches the delegate as a
    // connection failure.
    reset.action = Reply::Action::ResetWithoutAnswer;
    server.enqueue(reset);
    server.enqueue(reset);
    auto unlucky = request("/unlucky");
    auto unluckyDelegate = run(unlucky);
    ASSERT_EQ(unluckyDelegate->count("failed"), 1u);
    EXPECT_EQ(unluckyDelegate->count("finished"), 0u);
    EXPECT_EQ(unlucky->error()->code(), HTTPErrorConnectionFailure);
    EXPECT_EQ(unlucky->error()->localizedDescription(), "A connection failure occurred");
    EXPECT_EQ(unlucky->retryCount(), 1);
    // The five requests are: warm, the dropped attempt, its retry, and the two reset attempts.
    EXPECT_EQ(server.requestCount(), 5u);
}

TEST_F(HTTPResponseTest, AResponseCutShortIsAFailureNeverASuccess)
{
    struct Case {
        const char* name;
        Reply reply;
    };
    Reply truncated = Reply::ok(longText(50000));
    // Sends only 20000 of the 50000 bytes that the Content-Length announces.
    truncated.truncateBodyTo = 20000;
    Reply truncatedChunks;
    // Two 3000-byte chunks cut at 4000, inside the second chunk, so the terminating chunk never
    // arrives.
    truncatedChunks.chunks = {longText(3000), longText(3000)};
    truncatedChunks.truncateBodyTo = 4000;
    Reply headersOnly = Reply::ok(longText(1000));
    headersOnly.action = Reply::Action::CloseAfterHeaders;
    Reply nothing;
    nothing.action = Reply::Action::CloseWithoutAnswer;
    const Case cases[] = {{"body shorter than its length", truncated},
                          {"chunked body cut short", truncatedChunks},
                          {"closed after the headers", headersOnly},
                          {"closed without an answer", nothing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        auto r = request("/short");
        r->setShouldAttemptPersistentConnection(false);  // a fresh connection: no retry applies
        auto delegate = run(r);
        ASSERT_EQ(delegate->count("failed"), 1u);
        EXPECT_EQ(delegate->count("finished"), 0u);
        EXPECT_EQ(r->error()->code(), HTTPErrorConnectionFailure);
        // A failed response keeps none of the partial body.
        EXPECT_TRUE(r->rawResponseData().empty());
    }

    // A body delimited by the end of the connection is whole; its length is what was read.
    Reply closeDelimited = Reply::ok(longText(70000));
    // No length is announced. The body ends when the server closes, and contentLength then reports
    // what was read.
    closeDelimited.closeDelimited = true;
    server.enqueue(closeDelimited);
    auto r = request("/whole");
    auto delegate = run(r);
    ASSERT_EQ(delegate->count("finished"), 1u);
    EXPECT_EQ(r->contentLength(), 70000u);
    EXPECT_EQ(r->responseData().length(), 70000u);

    // A chunked body is framed by its chunks, whatever length is announced beside them.
    Reply chunkedWithLength;
    chunkedWithLength.chunks = {"abc", "def"};
    // The announced 100 must be ignored for a chunked body. Otherwise the request would wait for
    // bytes that never come.
    chunkedWithLength.headerLines = {"Content-Length: 100"};
    server.enqueue(chunkedWithLength);
    auto chunked = request("/chunked");
    chunked->setShouldAttemptPersistentConnection(false);
    ASSERT_EQ(run(chunked)->count("finished"), 1u);
    EXPECT_EQ(chunked->responseString(), "abcdef");

    // Answers that carry no body whatever length they announce are whole.
    struct Bodiless {
        const char* method;
        int status;
    };
    // HEAD, 204 and 304 carry no body, so the announced 1000 bytes must not be waited for.
    for (const Bodiless& b : {Bodiless{"HEAD", 200}, Bodiless{"GET", 204}, Bodiless{"GET", 304}}) {
        SCOPED_TRACE(std::string(b.method) + " " + std::to_string(b.status));
        Reply reply = Reply::withStatus(b.status, "Bodiless");
        reply.headerLines = {"Content-Length: 1000"};
        // Framing is left to the header lines given here, so the server sends the Content-Length
        // line and no body.
        reply.autoFraming = false;
        server.enqueue(reply);
        auto r = request("/bodiless");
        r->setRequestMethod(b.method);
        auto bodiless = run(r);
        EXPECT_EQ(bodiless->count("finished"), 1u);
        EXPECT_EQ(r->responseStatusCode(), b.status);
        EXPECT_TRUE(r->responseData().empty());
    }

    // An HTTP error status is an answer, not a failure.
    server.enqueue(Reply::withStatus(404, "Not Found", "missing"));
    auto missing = request("/missing");
    auto missingDelegate = run(missing);
    EXPECT_EQ(missingDelegate->count("finished"), 1u);
    EXPECT_EQ(missing->responseStatusCode(), 404);
    // The status message holds the whole status line, including the protocol version.
    EXPECT_EQ(missing->responseStatusMessage(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(missing->responseString(), "missing");
}

// ---- Where the body goes ---------------------------------------------------------------------------------

TEST_F(HTTPResponseTest, BodyBytesReadCountAgainstTheBandwidthMeter)
{
    // Starts the meter from zero, so only this request's bytes are summed.
    HTTPRequest::resetBandwidthThrottling();
    const std::string packed = gzipped(longText(200000));
    Reply reply = Reply::ok(packed);
    reply.headerLines = {"Content-Encoding: gzip"};
    server.enqueue(reply);
    auto r = request("/metered");
    r->startSynchronous();
    ASSERT_EQ(r->responseStatusCode(), 200);
    // Adds the current second to every second in the tracker, so no bytes are missed wherever the
    // one-second boundary fell.
    unsigned long measured = HTTPRequest::bandwidthUsedInLastSecond();
    for (unsigned long second : HTTPRequest::bandwidthUsageTracker()) {
        measured += second;
    }
    EXPECT_EQ(measured, packed.size());  // the bytes on the wire, not the inflated text
}

TEST_F(HTTPResponseTest, ADelegateThatTakesTheBodyLeavesNothingInTheRequest)
{
    const std::string text = longText(200000);
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "gzip inflated on the fly" : "plain");
        Reply reply = Reply::ok(compressed ? gzipped(text) : text);
        if (compressed) {
            reply.headerLines = {"Content-Encoding: gzip"};
        }
        server.enqueue(reply);
        auto delegate = std::make_shared<TakingDelegate>();
        auto r = request("/stream");
        r->setShouldWaitToInflateCompressedResponses(false);
        // The delegate takes the data, so the download path is never written to.
        r->setDownloadDestinationPath(home / "never-written");  // the delegate comes first
        r->setDelegate(delegate);
        r->startSynchronous();
        ASSERT_EQ(delegate->count("finished"), 1u);
        EXPECT_EQ(delegate->received, text);
        // The taken body is not also kept in the request, in either raw or decoded form.
        EXPECT_TRUE(r->rawResponseData().empty());
        EXPECT_TRUE(r->responseData().empty());
        EXPECT_FALSE(std::filesystem::exists(home / "never-written"));
    }

    // A data block takes it just as well.
    server.enqueue(Reply::ok("to the block"));
    std::string viaBlock;
    auto withBlock = request("/block");
    // A data block takes the body the same way a delegate does, so the request keeps nothing.
    withBlock->setDataReceivedBlock([&](const NSData& data) { viaBlock += data.string(); });
    withBlock->startSynchronous();
    EXPECT_EQ(viaBlock, "to the block");
    EXPECT_TRUE(withBlock->rawResponseData().empty());
}

TEST_F(HTTPResponseTest, DownloadsToAFileGoThroughATemporaryFile)
{
    const std::string text = longText(150000);
    struct Case {
        const char* name;
        bool compressed;
        bool waits;
    };
    // Counted before the downloads, so the check at the end shows that all temporary files were
    // removed.
    const size_t temporaryFilesBefore = filesIn(NSTemporaryDirectory());
    for (const Case& c : {Case{"plain", false, true}, Case{"gzip inflated at the end", true, true},
                          Case{"gzip inflated on the fly", true, false}}) {
        SCOPED_TRACE(c.name);
        Reply reply = Reply::ok(c.compressed ? gzipped(text) : text);
        if (c.compressed) {
            reply.headerLines = {"Content-Encoding: gzip"};
        }
        server.enqueue(reply);
        const std::string destination = home / "download.txt";
        // The destination already exists with other content, and a successful download must
        // replace it.
        std::ofstream(destination) << "an older file that is replaced";
        auto r = request("/file");
        r->setDownloadDestinationPath(destination);
        r->setShouldWaitToInflateCompressedResponses(c.waits);
        auto delegate = run(r);
        ASSERT_EQ(delegate->count("finished"), 1u);
        EXPECT_EQ(readFile(destination), text);
        EXPECT_TRUE(r->rawResponseData().empty());
        // Both temporary paths are cleared once the file has been moved into place.
        EXPECT_EQ(r->temporaryFileDownloadPath(), "");
        EXPECT_EQ(r->temporaryUncompressedDataDownloadPath(), "");
    }
    EXPECT_EQ(filesIn(NSTemporaryDirectory()), temporaryFilesBefore);  // none left behind

    // After a redirect the file holds the final body, not the redirect's.
    Reply moved = Reply::withStatus(302, "Found", "<p>the redirect's own page</p>");
    moved.headerLines = {"Location: /file-here"};
    server.enqueue(moved);
    // Only this final body may reach the file. The redirect's own page is discarded.
    server.enqueue(Reply::ok("the file"));
    auto redirected = request("/file-moved");
    redirected->setDownloadDestinationPath(home / "redirected.txt");
    ASSERT_EQ(run(redirected)->count("finished"), 1u);
    EXPECT_EQ(readFile(home / "redirected.txt"), "the file");

    // An empty body gives an empty file.
    server.enqueue(Reply::ok(""));
    auto empty = request("/empty");
    empty->setDownloadDestinationPath(home / "empty.txt");
    ASSERT_EQ(run(empty)->count("finished"), 1u);
    // The file must be created even though no bytes arrive.
    EXPECT_TRUE(std::filesystem::exists(home / "empty.txt"));
    EXPECT_EQ(std::filesystem::file_size(home / "empty.txt"), 0u);
}

TEST_F(HTTPResponseTest, ADownloadThatCannotBeMovedIntoPlaceFailsWithCode8)
{
    server.enqueue(Reply::ok("nowhere to go"));
    auto r = request("/file");
    // The folder does not exist, so moving the temporary file to this destination fails.
    r->setDownloadDestinationPath(home / "missing-folder/file.txt");
    auto delegate = run(r);
    ASSERT_EQ(delegate->count("failed"), 1u);
    EXPECT_EQ(delegate->count("finished"), 0u);
    EXPECT_EQ(r->error()->code(), HTTPErrorFileManagement);
    // The message starts "Failed to move file from '" and names the destination after "' to '".
    // The temporary path between them is not checked.
    EXPECT_EQ(r->error()->localizedDescription().rfind("Failed to move file from '", 0), 0u);
    EXPECT_NE(r->error()->localizedDescription().find("' to '" + home / "missing-folder/file.txt" + "'"),
              std::string::npos);
}

TEST_F(HTTPResponseTest, AnInterruptedDownloadResumesWithARange)
{
    server.setHandler([](const RecordedRequest& r) {
        const std::string whole = "hello world";
        // Only "/partial" with exactly "bytes=6-" gets the 206 with the last five bytes. Any other
        // request gets the whole 11 bytes.
        if (r.target == "/partial" && r.header("Range") == "bytes=6-") {
            Reply rest = Reply::withStatus(206, "Partial Content", whole.substr(6));
            rest.headerLines = {"Content-Range: bytes 6-10/11"};
            return rest;
        }
        return Reply::ok(whole);  // a server that ignores ranges sends everything
    });
    struct Case {
        const char* path;
        bool resume;
    };
    for (const Case& c : {Case{"/partial", true}, Case{"/ignores-ranges", true}, Case{"/partial", false}}) {
        SCOPED_TRACE(std::string(c.path) + (c.resume ? " resuming" : " not resuming"));
        const std::string temporary = home / "partial.download";
        const std::string destination = home / "resumed.txt";
        // Six bytes are already in the temporary file, so a resumed request asks for the bytes
        // from offset 6 onwards.
        std::ofstream(temporary) << "hello ";
        auto r = request(c.path);
        r->setDownloadDestinationPath(destination);
        r->setTemporaryFileDownloadPath(temporary);
        r->setAllowResumeForFileDownloads(c.resume);
        long long downloadSize = 0;
        r->setDownloadSizeIncrementedBlock([&](long long amount) { downloadSize += amount; });
        auto delegate = run(r);
        ASSERT_EQ(delegate->count("finished"), 1u);
        ASSERT_TRUE(deliverPending());
        EXPECT_EQ(downloadSize, 11);  // the whole file, however it arrived
        EXPECT_EQ(readFile(destination), "hello world");
        EXPECT_FALSE(std::filesystem::exists(temporary));
        const RecordedRequest sent = server.requests().back();
        // A Range is sent whenever resuming is allowed, even to "/ignores-ranges". That server's
        // full answer must then replace the temporary file rather than be appended, or the file
        // would read "hello hello world".
        EXPECT_EQ(sent.header("Range"), c.resume ? "bytes=6-" : "");
        // partialDownloadSize is 6 only when a 206 continued the file. It is 0 when resuming was
        // off or the server ignored the range.
        EXPECT_EQ(r->partialDownloadSize(), std::string(c.path) == "/partial" && c.resume ? 6u : 0u);
    }

    // A download cut short keeps its temporary file when it may be resumed, and loses it otherwise.
    // (Long enough that part of it is read before the connection ends.)
    const std::string large = longText(4 << 20);
    for (bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resumable" : "not resumable");
        Reply cut = Reply::ok(large);
        cut.truncateBodyTo = 3 << 20;
        server.enqueue(cut);
        auto r = request("/cut");
        r->setShouldAttemptPersistentConnection(false);
        r->setDownloadDestinationPath(home / "cut.txt");
        r->setAllowResumeForFileDownloads(resume);
        ASSERT_EQ(run(r)->count("failed"), 1u);
        const std::string temporary = r->temporaryFileDownloadPath();
        // The temporary file survives the failure only when resuming is allowed.
        EXPECT_EQ(!temporary.empty() && std::filesystem::exists(temporary), resume);
        if (resume) {
            const auto kept = std::filesystem::file_size(temporary);
            EXPECT_GT(kept, 0u);
            EXPECT_LE(kept, 3u << 20);
            // What was kept is exactly the first bytes of the body, ready to be resumed from its
            // size.
            EXPECT_EQ(readFile(temporary), large.substr(0, kept));
            std::filesystem::remove(temporary);
        }
        // A failed download never creates the destination file.
        EXPECT_FALSE(std::filesystem::exists(home / "cut.txt"));
    }
}

}  // namespace

TEST_F(HTTPResponseTest, APreparationRunsOffTheMainThreadBeforeTheFinishedMessage)
{
    struct Case {
        const char* name;
        Reply reply;
        bool finishes;
    } const cases[] = {
        {"a reply that finishes", Reply::withStatus(404, "Not Found", "missing"), true},
        {"a reply that fails", [] {
             Reply reply = Reply::ok(std::string(100, 'x'));
             reply.truncateBodyTo = 10;
             return reply;
         }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        auto r = request("/page");
        std::atomic<bool> ranOnMain{false};
        std::atomic<int> runs{0};
        // The preparation gets the finished request. It records which thread it ran on and how
        // many times it ran, and returns the text with "!" appended.
        r->setResponsePreparation([&](HTTPRequest& finished) {
            ranOnMain = NSThread::isMainThread();
            ++runs;
            return Value(finished.responseString() + "!");
        });
        // A copy prepares its reply too.
        auto copy = r->copyWithZone();
        std::optional<Value> seenWhenFinished;
        // The completion block reads the prepared value, which must already be there when
        // finishing is reported.
        r->setCompletionBlock([&] { seenWhenFinished = r->preparedResponse(); });
        r->startAsynchronous();
        ASSERT_TRUE(waitFor([&] { return r->isFinished(); }));
        ASSERT_TRUE(deliverPending());
        // In both cases, the preparation never ran on the main thread.
        EXPECT_FALSE(ranOnMain.load());
        if (c.finishes) {
            EXPECT_EQ(runs.load(), 1);
            ASSERT_TRUE(seenWhenFinished);
            // A 404 still finishes normally, so its body "missing" is prepared.
            EXPECT_EQ(seenWhenFinished->stringValue(), "missing!");
            server.enqueue(Reply::ok("again"));
            copy->startSynchronous();
            ASSERT_TRUE(copy->preparedResponse());
            // The copy, run later against a new reply, prepares its own body.
            EXPECT_EQ(copy->preparedResponse()->stringValue(), "again!");
        } else {
            EXPECT_TRUE(r->error());
            // A failed request never runs the preparation and has no prepared value.
            EXPECT_EQ(runs.load(), 0);
            EXPECT_FALSE(r->preparedResponse());
        }
    }
}
