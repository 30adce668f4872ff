// What a person reads when a request fails: a sentence in words for every failure, never a raw error
// or an empty alert; and a service request that a server drips out ends at its deadline with that
// sentence.
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "ApiTestSupport.h"
#include "api/FailureText.h"
#include "api/PZRequest.h"
#include "api/ServiceReply.h"
#include "api/Tool.h"
#include "net/http/HTTPDataCompressor.h"
#include "net/http/HTTPRequestErrors.h"
#include "net/json/JsonParser.h"
#include "platform/cfnetwork/CFNetworkErrors.h"
#include "platform/cfnetwork/NSURLConnection.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIWebView.h"
#include "servers/HostileReplies.h"
#include "servers/ScriptedHTTPServer.h"

namespace {
namespace FailureTextTest_cpp {

using apitest::ApiTest;

// Adds nothing to ApiTest; it only gives these tests their own suite name over the shared fixture.
class FailureTextTest : public ApiTest {};

TEST_F(FailureTextTest, EveryFailureReadsAsASentence)
{
    // An SSL-domain error kept as the underlying cause of a generic connection failure below, so
    // the case shows that the cause, not the outer HTTP code, chooses the certificate sentence.
    const Ref<NSError> sslCause = NSError::errorWithDomain_code_userInfo("kCFStreamErrorDomainSSL", -9807);
    // Each case gives a trace name, the error handed to FailureText::forError and a fragment its
    // sentence must contain. Errors of the URL loading domain and HTTPRequestError wrappers must
    // land on the same wording. A wrapper whose cause is a CFNetwork stream error is read by that
    // cause, so three connection failures give three different sentences.
    struct Case {
        const char* name;
        Ref<NSError> error;
        const char* says;
    } const cases[] = {
        {"loading timed out", NSError::errorWithDomain_code_userInfo(NSURLErrorDomain, NSURLErrorTimedOut), "超时"},
        {"request timed out", HTTPRequestTimedOutError(), "超时"},
        {"untrusted certificate",
         NSError::errorWithDomain_code_userInfo(NSURLErrorDomain, NSURLErrorServerCertificateUntrusted), "证书不可信"},
        {"client's SSL failure",
         HTTPRequestError(HTTPErrorConnectionFailure, "A connection failure occurred: SSL problem", sslCause), "证书不可信"},
        {"refused connection", HTTPRequestError(HTTPErrorConnectionFailure, "A connection failure occurred"), "连接不上"},
        {"reply whose framing lies",
         HTTPRequestError(HTTPErrorConnectionFailure, "A connection failure occurred",
                          CFErrorCreateWithStreamError({kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPParseFailure})),
         "损坏"},
        {"reply cut short",
         HTTPRequestError(HTTPErrorConnectionFailure, "A connection failure occurred",
                          CFErrorCreateWithStreamError({kCFStreamErrorDomainCFNetwork, kCFErrorHTTPConnectionLost})),
         "没有传完"},
        {"connection reset",
         HTTPRequestError(HTTPErrorConnectionFailure, "A connection failure occurred",
                          CFErrorCreateWithStreamError({kCFStreamErrorDomainPOSIX, ECONNRESET})),
         "中断"},
        {"lost connection", NSError::errorWithDomain_code_userInfo(NSURLErrorDomain, NSURLErrorNetworkConnectionLost),
         "中断"},
        {"reply too large", HTTPRequestError(HTTPErrorResponseTooLarge, "too large"), "太大"},
        {"reply that does not inflate", HTTPRequestError(HTTPErrorCompression, "bad gzip"), "无法识别"},
        {"redirect to a file", NSError::errorWithDomain_code_userInfo(NSURLErrorDomain, NSURLErrorUnsupportedURL),
         "地址无法打开"},
        {"web page too complex", NSError::errorWithDomain_code_userInfo(NSURLErrorDomain, UIWebViewErrorPageTooComplex),
         "网页内容太复杂"},
        {"web page sent to an address it may not open",
         NSError::errorWithDomain_code_userInfo(WebKitErrorDomain, WebKitErrorCannotShowURL), "无法在这里打开"},
        {"someone else's error", NSError::errorWithDomain_code_userInfo("SomeDomain", 7), "网络出了问题"},
        {"no error at all", nullptr, "网络出了问题"},
    };
    // For every case, including a null error and one from an unknown domain, the text must carry
    // its fragment and no trace of the raw error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sentence = FailureText::forError(c.error);
        EXPECT_NE(sentence.find(c.says), std::string::npos) << sentence;
        // Searching for "rror" catches both "Error" and "error", so no domain or class name leaks
        // into the sentence.
        EXPECT_EQ(sentence.find("rror"), std::string::npos) << sentence;
        // A "-1" in the text would mean a raw negative error code was printed instead of words.
        EXPECT_EQ(sentence.find("-1"), std::string::npos) << sentence;
    }
}

// An HTTP status is a finished exchange, not a transport error, so FailureText::forRequest must
// read the status, reason phrase and body. 431 and 413 are too large outright, a 400 only when its
// reason or page title says so, and any other 400 is unreadable. A JSON msg from the service wins
// over the fixed sentence.
TEST_F(FailureTextTest, AServerRefusingTheRequestAsTooLargeSaysSo)
{
    const std::string tooLarge = "请求太大，被服务器拒绝了。";
    const std::string unreadable = "服务器的回复无法识别，请稍后再试。";
    struct Case {
        const char* name;
        TestServers::Reply reply;
        std::string says;
    } const cases[] = {
        {"431", TestServers::Reply::withStatus(431, "Request Header Fields Too Large"), tooLarge},
        {"400 with a page naming the cookie",
         TestServers::Reply::withStatus(400, "Bad Request",
                                        "<html><head><title>400 Request Header Or Cookie Too Large</title></head></html>"),
         tooLarge},
        {"400 with a reason saying so", TestServers::Reply::withStatus(400, "Request Header Fields Too Large"), tooLarge},
        {"413", TestServers::Reply::withStatus(413, "Payload Too Large", "<html></html>"), tooLarge},
        {"400 for another fault", TestServers::Reply::withStatus(400, "Bad Request", "<html>bad</html>"), unreadable},
        {"431 with the service's own message", TestServers::Reply::withStatus(431, "Too Large", R"({"msg":"请重新登录"})"),
         "请重新登录"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, so each request receives exactly the reply enqueued for it.
        TestServers::ScriptedHTTPServer server;
        server.enqueue(c.reply);
        auto request = HTTPRequest::requestWithURL(NSURL::URLWithString(server.url("/m/login.json")));
        // The last case's message is not ASCII, so the body must be decoded as UTF-8 for the
        // expected words to match.
        request->setDefaultResponseEncoding(NSUTF8StringEncoding);
        request->startSynchronous();
        // A status reply completes the exchange, so error() stays empty and the sentence must come
        // from the response alone.
        EXPECT_FALSE(request->error());
        EXPECT_EQ(FailureText::forRequest(request), c.says);
    }
}

// Does what a screen does with a service request: shows AlertResponse when it fails.
class AlertingDelegate : public HTTPRequestDelegate {
public:
    // pumpMainUntil polls these two flags, and either one turning true ends the wait.
    void requestFinished(const Ref<HTTPRequest>&) override { finished = true; }
    // A failure goes through AlertResponse, the same path a screen takes, so the tests read the
    // alert a user would see.
    void requestFailed(const Ref<HTTPRequest>& request) override
    {
        failed = true;
        AlertResponse(request);
    }
    bool finished = false;
    bool failed = false;
};

// A server that keeps sending a little at a time never lets the connection go idle, so only a
// deadline on the whole exchange can end the request. The test shows that PZRequest's deadline
// does end it and that the alert names the timeout.
TEST_F(FailureTextTest, AServiceRequestDrippedOutEndsAtItsDeadlineWithTheTimeOutInWords)
{
    // Checks the default first, so a test that left the global exchange time changed is caught
    // before it is overridden here.
    EXPECT_EQ(PZRequest::exchangeSeconds(), PZRequest::kDefaultExchangeSeconds);
    // Clears earlier alerts so currentAlert can only be one raised in this test.
    UIAlertView::resetRecords();
    // In one mode the headers arrive and the body drips; in the other the headers themselves drip.
    // Both must hit the same deadline.
    for (auto drip : {TestServers::DrippingServer::Drip::Body, TestServers::DrippingServer::Drip::Headers}) {
        SCOPED_TRACE(drip == TestServers::DrippingServer::Drip::Body ? "body" : "headers");
        TestServers::DrippingServer dripping(drip, 0.05);
        const std::string url = dripping.url();
        setenv("OMBRI_SERVICE_HOST", url.substr(std::string("http://").size(), url.size() - 8).c_str(), 1);
        // The exchange time is global and read when a request is built. It is set just before
        // getV2plazaAtPage and restored right after, before any assertion can return early.
        PZRequest::setExchangeSeconds(0.5);
        auto request = PZRequest::getV2plazaAtPage(1);
        PZRequest::setExchangeSeconds(PZRequest::kDefaultExchangeSeconds);
        ASSERT_TRUE(request);
        // Confirms the request kept the 0.5 seconds it was built with after the global went back
        // to the default.
        EXPECT_EQ(request->maximumExchangeSeconds(), 0.5);
        auto delegate = std::make_shared<AlertingDelegate>();
        request->setDelegate(delegate);
        request->startAsynchronous();
        // The 20-second bound is far above the 0.5-second deadline, so a pass shows the deadline,
        // not the pump limit, ended the request.
        ASSERT_TRUE(pumpMainUntil([&] { return delegate->failed || delegate->finished; }, std::chrono::seconds(20)));
        EXPECT_TRUE(delegate->failed);
        ASSERT_TRUE(request->error());
        // The request must end as a timeout, not as a connection failure or a finished reply, even
        // though bytes kept arriving.
        EXPECT_EQ(request->error()->code(), HTTPErrorTimedOut);
        ASSERT_TRUE(UIAlertView::currentAlert());
        EXPECT_EQ(UIAlertView::currentAlert()->title(), "网络失败");
        EXPECT_NE(UIAlertView::currentAlert()->message().find("超时"), std::string::npos);
        // Answers the alert as a user would before the next drip mode runs.
        UIAlertView::currentAlert()->simulateClickButtonAtIndex(0);
    }
    // Removes the host override so later tests build requests against the usual service host.
    unsetenv("OMBRI_SERVICE_HOST");
}

// Points the service at a scripted server for the requests PZRequest builds next.
class ScriptedService {
public:
    ScriptedService()
    {
        const std::string url = server.url("");
        setenv("OMBRI_SERVICE_HOST", url.substr(std::string("http://").size()).c_str(), 1);
    }
    // The override is unset on scope exit, so each case's host ends with its own server.
    ~ScriptedService() { unsetenv("OMBRI_SERVICE_HOST"); }
    TestServers::ScriptedHTTPServer server;
};

// Starts a page request of the service, waits for the screen's answer and answers the alert.
std::string alertAfter(const Ref<HTTPRequest>& request, const std::shared_ptr<AlertingDelegate>& delegate)
{
    // Clears earlier alerts so the one read below belongs to this request.
    UIAlertView::resetRecords();
    request->setDelegate(delegate);
    request->startAsynchronous();
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return from the function and
    // only compile in functions returning void.
    EXPECT_TRUE(pumpMainUntil([&] { return delegate->failed || delegate->finished; }, std::chrono::seconds(20)));
    // No alert means the screen saw a success; the empty string is what the fitting cases compare
    // against.
    if (!UIAlertView::currentAlert()) {
        return std::string();
    }
    const std::string message = UIAlertView::currentAlert()->message();
    // The alert is dismissed before returning so the next case starts with none showing.
    UIAlertView::currentAlert()->simulateClickButtonAtIndex(0);
    return message;
}

TEST_F(FailureTextTest, AReplyWhoseChunkSizesLieSaysTheReplyWasDamagedOrCutShort)
{
    // Each case is a raw reply written byte for byte, so the chunk framing can lie, and the
    // fragment its alert must contain.
    struct Case {
        const char* name;
        std::string raw;
        const char* says;
    } const cases[] = {
        // A chunk that claims 5 bytes and carries 14: the next size line is no size.
        {"a chunk longer than its size",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\n{\"status\":200}\r\n0\r\n\r\n",
         "损坏"},
        // A chunk that claims 4096 bytes and carries 14 before the server closes.
        {"a chunk shorter than its size",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
         "1000\r\n{\"status\":200}",
         "没有传完"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedService service;
        TestServers::Reply reply;
        reply.raw = c.raw;
        // The server closes after the raw bytes, so the short chunk meets the end of the stream
        // instead of waiting for more.
        reply.keepAlive = false;
        service.server.enqueue(reply);
        auto delegate = std::make_shared<AlertingDelegate>();
        const std::string message = alertAfter(PZRequest::getV2plazaAtPage(1), delegate);
        EXPECT_TRUE(delegate->failed);
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        // Neither lie may be reported as a connection that could not be made.
        EXPECT_EQ(message.find("连接不上"), std::string::npos) << message;
    }
}

TEST_F(FailureTextTest, AServiceReplyPastItsCapFailsAsTooLargeWhateverItInflatesFrom)
{
    // Nothing bounds a page's texts: twenty videos with long titles and comments come to megabytes,
    // and fit. The cap counts the inflated bytes as they come.
    // The page is made and compressed a piece at a time (a page inflating to 60 MiB is never held whole),
    // and before its server starts: the server's own lifetime then covers the exchange alone, however
    // long a loaded machine takes to make the page.
    const auto pageInPieces = [](size_t bytes, const std::function<void(std::string_view)>& sink) {
        // The piece starts with the envelope. Every piece is passed to sink and then dropped, so
        // at most about one MiB plus one item is held at a time.
        std::string piece = R"({"status":200,"msg":"","total":1,"result":[)";
        size_t made = 0;
        // Each item adds a little over 2000 bytes of title. The run of x's compresses well, which
        // lets a small gzip body inflate to 60 MiB.
        const std::string item = R"({"scid":"3001","t":")" + std::string(2000, 'x') + R"("},)";
        // Items are added only while the bytes already sent, the current piece, one more item and
        // 100 bytes of slack stay under the target, so the closing bytes and the padding below
        // always fit.
        while (made + piece.size() + item.size() + 100 < bytes) {
            piece += item;
            // Once the piece is over one MiB (1 << 20 bytes), it goes to sink and its length is
            // counted in made.
            if (piece.size() > (size_t(1) << 20)) {
                made += piece.size();
                sink(piece);
                piece.clear();
            }
        }
        piece += "{}]}";
        // Trailing spaces are valid JSON whitespace and bring the total to exactly bytes. With 3
        // MiB already sent and a last piece of 600 bytes, this adds bytes minus 3 MiB minus 600
        // spaces.
        piece += std::string(bytes - made - piece.size(), ' ');
        sink(piece);
    };
    // Builds the reply body: the plain text as is, or the same text gzipped piece by piece, so its
    // inflated length is still exactly bytes.
    const auto body = [&](size_t bytes, bool gzipped) {
        std::string out;
        if (!gzipped) {
            pageInPieces(bytes, [&](std::string_view piece) { out += piece; });
            return out;
        }
        Ref<HTTPDataCompressor> compressor = HTTPDataCompressor::compressor();
        // finish is true only for the last piece, which closes the gzip stream; a call that yields
        // no data appends nothing.
        const auto deflate = [&](std::string_view piece, bool finish) {
            const std::optional<NSData> packed =
                compressor->compressBytes_length_error_shouldFinish(piece.data(), piece.size(), nullptr, finish);
            if (packed) {
                out.append(reinterpret_cast<const char*>(packed->bytes()), packed->length());
            }
        };
        std::string held;  // each piece goes once the next came: the last one finishes the stream
        pageInPieces(bytes, [&](std::string_view piece) {
            if (!held.empty()) {
                deflate(held, false);
            }
            held = piece;
        });
        deflate(held, true);
        return out;
    };
    // The cap counts inflated bytes, so the gzip cases are measured against the same number as the
    // plain ones.
    const size_t cap = ServiceReply::kMaximumReplyBytes;
    // The first case shows that a page of megabytes stays under the cap, and the plain cases
    // bracket the cap by one byte. The 60 MiB page arrives as a small gzip body yet must fail.
    struct Case {
        const char* name;
        size_t inflated;
        bool gzipped;
        bool fits;
    } const cases[] = {
        {"plain, a page of long texts", size_t(3) << 20, false, true},
        {"plain, at the cap", cap, false, true},
        {"gzip, at the cap", cap, true, true},
        {"plain, one byte past it", cap + 1, false, false},
        {"gzip, inflating to 60 MiB", size_t(60) << 20, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServers::Reply reply = TestServers::Reply::ok(body(c.inflated, c.gzipped));
        ScriptedService service;
        reply.headerLines = {"Content-Type: application/json; charset=utf-8"};
        if (c.gzipped) {
            reply.headerLines.push_back("Content-Encoding: gzip");
        }
        service.server.enqueue(reply);
        auto request = PZRequest::getV2plazaAtPage(1);
        // PZRequest gives every service request the service cap as its byte limit.
        EXPECT_EQ(request->maximumResponseLength(), cap);
        auto delegate = std::make_shared<AlertingDelegate>();
        const std::string message = alertAfter(request, delegate);
        if (c.fits) {
            EXPECT_TRUE(delegate->finished);
            // A fitting reply raises no alert, so alertAfter returns the empty string.
            EXPECT_EQ(message, "");
            // Decoded before the screen heard of it.
            ASSERT_TRUE(request->preparedResponse());
            EXPECT_TRUE(ServiceReply::succeeded(*request->preparedResponse()));
            // ServiceReply::of must give the same result list as the prepared response.
            EXPECT_EQ(ServiceReply::result(ServiceReply::of(request)).count(), ServiceReply::result(*request->preparedResponse()).count());
        } else {
            EXPECT_TRUE(delegate->failed);
            ASSERT_TRUE(request->error());
            // Past the cap, the request fails as too large whether the bytes came plain or
            // inflated, and the alert says so.
            EXPECT_EQ(request->error()->code(), HTTPErrorResponseTooLarge);
            EXPECT_NE(message.find("太大"), std::string::npos) << message;
        }
    }
}

// What a screen does with a reply on the main thread grows with its values: a small reply of more of
// them than a page ever holds fails as too large on the network thread, as a reply past the byte cap.
TEST_F(FailureTextTest, AServiceReplyOfMoreValuesThanAPageHoldsFailsAsTooLarge)
{
    // The envelope counts five values: the object, "status", "msg", "total" and the "result" array.
    const auto page = [](size_t values) {
        // page(n) holds n values: the five of the envelope plus n minus 5 zeros, with commas
        // between them. For page(7), "0," is added at n = 5 and "0" at n = 6, a result of two.
        std::string text = R"({"status":200,"msg":"","total":1,"result":[)";
        for (size_t n = 5; n < values; ++n) {
            text += n + 1 < values ? "0," : "0";
        }
        return text + "]}";
    };
    // One case sits exactly at the value limit and one is a single value past it.
    const struct {
        size_t values;
        bool fits;
    } cases[] = {{ServiceReply::kMaximumReplyValues, true}, {ServiceReply::kMaximumReplyValues + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        ScriptedService service;
        TestServers::Reply reply = TestServers::Reply::ok(page(c.values));
        reply.headerLines = {"Content-Type: application/json; charset=utf-8"};
        service.server.enqueue(reply);
        auto request = PZRequest::getV2plazaAtPage(1);
        auto delegate = std::make_shared<AlertingDelegate>();
        const std::string message = alertAfter(request, delegate);
        if (c.fits) {
            EXPECT_TRUE(delegate->finished);
            ASSERT_TRUE(request->preparedResponse());
            // The five envelope values are not in the result, so it holds values minus 5.
            EXPECT_EQ(ServiceReply::result(*request->preparedResponse()).count(), c.values - 5);
        } else {
            EXPECT_TRUE(delegate->failed);
            ASSERT_TRUE(request->error());
            EXPECT_EQ(request->error()->code(), HTTPErrorResponseTooLarge);
            // Too many values must fail with the same error code and sentence as too many bytes.
            EXPECT_NE(message.find("服务器的回复太大，无法读取。"), std::string::npos) << message;
        }
    }
}

TEST_F(FailureTextTest, TheServicesWordsReadWholeWhetherOrNotItsReplyNamesACharset)
{
    // JSON is UTF-8: a reply that names no charset is not read as Latin-1, and one that names a
    // charset is read in it.
    struct Case {
        const char* contentType;  // empty: no Content-Type at all
        std::string body;
        const char* msg;
    } const cases[] = {
        {"", R"({"status":400,"msg":"标题含有不允许的词"})", "标题含有不允许的词"},
        {"application/json", R"({"status":400,"msg":"标题含有不允许的词"})", "标题含有不允许的词"},
        {"text/html", R"({"status":400,"msg":"标题含有不允许的词"})", "标题含有不允许的词"},
        {"application/json; charset=utf-8", R"({"status":400,"msg":"标题含有不允许的词"})", "标题含有不允许的词"},
        {"application/json; Charset=ISO-8859-1", "{\"status\":400,\"msg\":\"caf\xe9\"}", "café"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType);
        ScriptedService service;
        TestServers::Reply reply;
        if (*c.contentType != '\0') {
            reply.headerLines.push_back(std::string("Content-Type: ") + c.contentType);
        }
        reply.body = c.body;
        reply.keepAlive = false;
        service.server.enqueue(reply);
        auto request = PZRequest::getV2plazaAtPage(1);
        auto delegate = std::make_shared<AlertingDelegate>();
        request->setDelegate(delegate);
        request->startAsynchronous();
        // Either outcome will do: the status is 400, and the check is on how the words were
        // decoded, not on success.
        ASSERT_TRUE(pumpMainUntil([&] { return delegate->failed || delegate->finished; }, std::chrono::seconds(20)));
        // The parsed reply must give the message. In the last case the single byte 0xE9 is é in
        // ISO-8859-1 but is not valid UTF-8 on its own, so only reading the body in the named
        // charset yields the expected word.
        EXPECT_EQ(ServiceReply::of(request)["msg"].stringValue(), c.msg);
        // ServiceReply::text is parsed separately here, so the decoding also holds for callers
        // that parse the text themselves.
        EXPECT_EQ(NSString_JsonParsing::JSONValue(ServiceReply::text(*request))["msg"].stringValue(), c.msg);
    }
}

}  // namespace FailureTextTest_cpp
}  // namespace
