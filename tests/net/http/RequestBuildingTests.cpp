// What a request sends: its defaults, the headers every request carries (the user agent built from the
// bundle and the device), bodies in memory, in files and compressed, the proxy it goes through, its
// TLS settings, and the requests that cannot be made.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "HTTPTestSupport.h"
#include "net/http/HTTPDataDecompressor.h"
#include "net/http/HTTPSystemProxies.h"
#include "platform/foundation/NSDateFormatter.h"
#include "platform/uikit/UIDevice.h"
#include "servers/ForwardProxy.h"
#include "servers/SOCKS5Server.h"
#include "servers/TestCertificates.h"

using TestServers::RecordedRequest;
using TestServers::Reply;
using TestServers::ScriptedHTTPServer;

namespace {

TEST_F(HTTPRequestTest, ANewRequestHasTheDefaults)
{
    auto fresh = request("/");
    EXPECT_EQ(fresh->requestMethod(), "GET");
    EXPECT_EQ(fresh->runLoopMode(), kCFRunLoopDefaultMode);
    EXPECT_TRUE(fresh->shouldAttemptPersistentConnection());
    EXPECT_EQ(fresh->persistentConnectionTimeoutSeconds(), 60.0);
    EXPECT_TRUE(fresh->shouldPresentCredentialsBeforeChallenge());
    EXPECT_TRUE(fresh->shouldRedirect());
    EXPECT_FALSE(fresh->shouldUseRFC2616RedirectBehaviour());
    EXPECT_TRUE(fresh->showAccurateProgress());
    EXPECT_TRUE(fresh->shouldResetDownloadProgress());
    EXPECT_TRUE(fresh->shouldResetUploadProgress());
    EXPECT_TRUE(fresh->allowCompressedResponse());
    EXPECT_TRUE(fresh->shouldWaitToInflateCompressedResponses());
    EXPECT_EQ(fresh->defaultResponseEncoding(), NSISOLatin1StringEncoding);
    EXPECT_TRUE(fresh->shouldPresentProxyAuthenticationDialog());
    EXPECT_FALSE(fresh->shouldPresentAuthenticationDialog());
    EXPECT_EQ(fresh->timeOutSeconds(), 10.0);
    EXPECT_EQ(fresh->numberOfTimesToRetryOnTimeout(), 0);
    EXPECT_TRUE(fresh->useSessionPersistence());
    EXPECT_TRUE(fresh->useCookiePersistence());
    EXPECT_FALSE(fresh->useKeychainPersistence());
    EXPECT_TRUE(fresh->validatesSecureCertificate());
    EXPECT_TRUE(fresh->requestCookies().empty());
    EXPECT_TRUE(fresh->requestHeaders().empty());
    EXPECT_EQ(fresh->didStartSelector(), "requestStarted:");
    EXPECT_EQ(fresh->didReceiveResponseHeadersSelector(), "request:didReceiveResponseHeaders:");
    EXPECT_EQ(fresh->willRedirectSelector(), "request:willRedirectToURL:");
    EXPECT_EQ(fresh->didFinishSelector(), "requestFinished:");
    EXPECT_EQ(fresh->didFailSelector(), "requestFailed:");
    EXPECT_EQ(fresh->didReceiveDataSelector(), "request:didReceiveData:");
    EXPECT_FALSE(fresh->downloadCache());
    EXPECT_EQ(fresh->cachePolicy(), 0);
    EXPECT_EQ(fresh->tag(), 0);
    EXPECT_EQ(fresh->requestID(), 0);
    EXPECT_FALSE(fresh->inProgress());
    EXPECT_FALSE(fresh->complete());
    EXPECT_FALSE(fresh->isFinished());
    EXPECT_FALSE(fresh->isCancelled());
    EXPECT_TRUE(fresh->isConcurrent());

    // The process-wide default applies to requests made afterwards.
    HTTPRequest::setDefaultTimeOutSeconds(4.5);
    EXPECT_EQ(request("/")->timeOutSeconds(), 4.5);
    EXPECT_EQ(fresh->timeOutSeconds(), 10.0);
}

TEST_F(HTTPRequestTest, EveryRequestCarriesTheDefaultHeaders)
{
    useBundle({{"CFBundleDisplayName", "Ombri"}, {"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "25"}});
    UIDevice::currentDevice()->setModel("iPhone");
    UIDevice::currentDevice()->setSystemVersion("5.1");
    NSLocale::setCurrentLocale(NSLocale::localeWithLocaleIdentifier("zh_CN"));
    auto plain = request("/plain?q=1");
    plain->startSynchronous();
    ASSERT_EQ(plain->responseStatusCode(), 200);
    const RecordedRequest sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/plain?q=1");
    EXPECT_EQ(sent.header("User-Agent"), "Ombri 1.0 rv:25 (iPhone; iPhone OS 5.1; zh_CN)");
    EXPECT_EQ(sent.header("Accept-Encoding"), "gzip");
    EXPECT_EQ(sent.header("vend"), "lumo");
    EXPECT_FALSE(sent.hasHeader("Content-Length"));
    EXPECT_FALSE(sent.hasHeader("Content-Encoding"));
    EXPECT_FALSE(sent.hasHeader("Cookie"));

    // A caller's own agent, and no compressed answers when not allowed.
    auto own = request("/own");
    own->setUserAgent("Probe/2");
    own->setAllowCompressedResponse(false);
    own->startSynchronous();
    const RecordedRequest second = server.requests().at(1);
    EXPECT_EQ(second.header("User-Agent"), "Probe/2");
    EXPECT_FALSE(second.hasHeader("Accept-Encoding"));
    EXPECT_EQ(second.header("vend"), "lumo");

    auto old = request("/old");
    old->setUseHTTPVersionOne(true);
    old->startSynchronous();
    EXPECT_EQ(server.requests().at(2).version, "HTTP/1.0");
    EXPECT_EQ(server.requests().at(2).header("vend"), "lumo");
}

TEST_F(HTTPRequestTest, MIMETypesOfFiles)
{
    std::ofstream(home / "photo.JPG") << "x";
    std::ofstream(home / "notes.unknownextension") << "x";
    EXPECT_EQ(HTTPRequest::mimeTypeForFileAtPath(home / "photo.JPG"), "image/jpeg");
    EXPECT_EQ(HTTPRequest::mimeTypeForFileAtPath(home / "notes.unknownextension"), "application/octet-stream");
    EXPECT_EQ(HTTPRequest::mimeTypeForFileAtPath(home / "missing.png"), "");
}

TEST_F(HTTPRequestTest, TheUserAgentComesFromTheBundleAndTheDevice)
{
    UIDevice::currentDevice()->setModel("iPod touch");
    UIDevice::currentDevice()->setSystemVersion("4.3");
    NSLocale::setCurrentLocale(NSLocale::localeWithLocaleIdentifier("en_US"));
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> info;
        std::string agent;  // "" : no agent sent
    };
    const Case cases[] = {
        {"display name, equal versions",
         {{"CFBundleDisplayName", "Lumo"}, {"CFBundleName", "ignored"}, {"CFBundleShortVersionString", "2.1"},
          {"CFBundleVersion", "2.1"}},
         "Lumo 2.1 (iPod touch; iPhone OS 4.3; en_US)"},
        {"bundle name, short version only",
         {{"CFBundleName", "Lumo"}, {"CFBundleShortVersionString", "2.1"}},
         "Lumo 2.1 (iPod touch; iPhone OS 4.3; en_US)"},
        {"bundle version only", {{"CFBundleName", "Lumo"}, {"CFBundleVersion", "77"}},
         "Lumo 77 (iPod touch; iPhone OS 4.3; en_US)"},
        {"a name in Chinese goes out as its UTF-8 bytes",
         {{"CFBundleDisplayName", "微视"}, {"CFBundleVersion", "3"}},
         "微视 3 (iPod touch; iPhone OS 4.3; en_US)"},
        {"no name: no agent", {{"CFBundleShortVersionString", "1.0"}}, ""},
    };
    size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useBundle(c.info);
        EXPECT_EQ(HTTPRequest::defaultUserAgentString(), c.agent);
        auto probe = request("/agent");
        probe->startSynchronous();
        ASSERT_EQ(probe->responseStatusCode(), 200);
        const RecordedRequest sent = server.requests().at(index++);
        EXPECT_EQ(sent.hasHeader("User-Agent"), !c.agent.empty());
        EXPECT_EQ(sent.header("User-Agent"), c.agent);
    }
}

TEST_F(HTTPRequestTest, ABodyMakesAGETIntoAPOSTWithItsLength)
{
    struct Case {
        const char* name;
        std::string method;
        std::vector<std::string> pieces;
        std::string sentMethod;
        std::string body;
    };
    const Case cases[] = {
        {"GET with a body", "GET", {"name=", "lumo"}, "POST", "name=lumo"},
        {"DELETE with a body", "DELETE", {"id=3"}, "POST", "id=3"},
        {"PUT keeps its method", "PUT", {"data"}, "PUT", "data"},
        {"an empty body leaves GET alone", "GET", {""}, "GET", ""},
    };
    size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sending = request("/body");
        sending->setRequestMethod(c.method);
        for (const auto& piece : c.pieces) {
            sending->appendPostData(NSData::dataWithString(piece));
        }
        sending->startSynchronous();
        ASSERT_EQ(sending->responseStatusCode(), 200);
        EXPECT_EQ(sending->requestMethod(), c.sentMethod);
        const RecordedRequest sent = server.requests().at(index++);
        EXPECT_EQ(sent.method, c.sentMethod);
        EXPECT_EQ(sent.body, c.body);
        EXPECT_EQ(sent.hasHeader("Content-Length"), !c.body.empty());
        if (!c.body.empty()) {
            EXPECT_EQ(sent.header("Content-Length"), std::to_string(c.body.size()));
            EXPECT_EQ(sending->postLength(), c.body.size());
        }
    }
}

TEST_F(HTTPRequestTest, BodiesFromFilesAndFromDisk)
{
    std::string large(600 * 1024, '\0');
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>('a' + i % 26);
    }
    const std::string callerFile = home / "upload.bin";
    std::ofstream(callerFile, std::ios::binary) << large;

    // From a caller's file into memory.
    auto fromFile = request("/file");
    fromFile->appendPostDataFromFile(callerFile);
    fromFile->startSynchronous();
    ASSERT_EQ(fromFile->responseStatusCode(), 200);

    // Streamed from a temporary file the request makes, and deletes when it is done.
    auto fromDisk = request("/disk");
    fromDisk->setShouldStreamPostDataFromDisk(true);
    fromDisk->appendPostData(NSData::dataWithString("head:"));
    fromDisk->appendPostDataFromFile(callerFile);
    const std::string temporary = fromDisk->postBodyFilePath();
    ASSERT_FALSE(temporary.empty());
    ASSERT_TRUE(std::filesystem::exists(temporary));
    fromDisk->startSynchronous();
    ASSERT_EQ(fromDisk->responseStatusCode(), 200);
    EXPECT_FALSE(std::filesystem::exists(temporary));

    // A caller's file sent as it is, and left alone.
    auto callersOwn = request("/own");
    callersOwn->setPostBodyFilePath(callerFile);
    callersOwn->startSynchronous();
    ASSERT_EQ(callersOwn->responseStatusCode(), 200);
    EXPECT_TRUE(std::filesystem::exists(callerFile));

    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_TRUE(recorded[0].body == large);
    EXPECT_TRUE(recorded[1].body == "head:" + large);
    EXPECT_EQ(recorded[1].header("Content-Length"), std::to_string(large.size() + 5));
    EXPECT_TRUE(recorded[2].body == large);
}

TEST_F(HTTPRequestTest, ACompressedBodyIsSentAsGzip)
{
    const std::string text(200000, 'z');
    for (bool fromDisk : {false, true}) {
        SCOPED_TRACE(fromDisk ? "from disk" : "in memory");
        auto compressed = request("/gz");
        compressed->setShouldCompressRequestBody(true);
        compressed->setShouldStreamPostDataFromDisk(fromDisk);
        compressed->appendPostData(NSData::dataWithString(text));
        compressed->startSynchronous();
        ASSERT_EQ(compressed->responseStatusCode(), 200);
        const RecordedRequest sent = server.requests().back();
        EXPECT_EQ(sent.header("Content-Encoding"), "gzip");
        EXPECT_LT(sent.body.size(), text.size() / 10);
        EXPECT_EQ(sent.header("Content-Length"), std::to_string(sent.body.size()));
        auto inflated = HTTPDataDecompressor::uncompressData_error(NSData::dataWithString(sent.body), nullptr);
        ASSERT_TRUE(inflated);
        EXPECT_TRUE(inflated->string() == text);
        EXPECT_TRUE(compressed->compressedPostBodyFilePath().empty());  // its temporary file is gone
    }
}

TEST_F(HTTPRequestTest, RequestsThatCannotBeMadeFailWithoutTraffic)
{
    struct Case {
        const char* name;
        std::function<Ref<HTTPRequest>()> make;
        int code;
        std::string description;
    };
    const std::string missing = home / "missing-body";
    const Case cases[] = {
        {"no URL", [] { return HTTPRequest::requestWithURL(nullptr); }, HTTPErrorBadURL,
         "Unable to create request (bad url?)"},
        {"not an HTTP URL", [] { return HTTPRequest::requestWithURL(NSURL::URLWithString("ftp://127.0.0.1/x")); },
         HTTPErrorBadURL, "Unable to create request (bad url?)"},
        {"a header value that would split the request",
         [this] {
             auto r = request("/");
             r->addRequestHeader_value("X-Evil", "a\r\nInjected: yes");
             return r;
         },
         HTTPErrorBadURL, "Unable to create request (bad url?)"},
        {"a body file that is not there",
         [this, missing] {
             auto r = request("/");
             r->setPostBodyFilePath(missing);
             return r;
         },
         HTTPErrorFileManagement, "Failed to get attributes for file at path '" + missing + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<RecordingDelegate>();
        auto failing = c.make();
        failing->setDelegate(delegate);
        failing->startSynchronous();
        ASSERT_TRUE(failing->error());
        EXPECT_EQ(failing->error()->domain(), NetworkRequestErrorDomain);
        EXPECT_EQ(failing->error()->code(), c.code);
        EXPECT_EQ(failing->error()->localizedDescription(), c.description);
        EXPECT_TRUE(failing->isFinished());
        EXPECT_EQ(delegate->names(), (std::vector<std::string>{"failed"}));
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HTTPRequestTest, CertificatesAreValidatedUnlessSwitchedOff)
{
    TestServers::CertificateOptions options;
    options.ipAddresses = {"127.0.0.1"};
    ScriptedHTTPServer::Options tls;
    tls.tls = true;
    tls.certificate = TestServers::makeSelfSignedCertificate(options);
    ScriptedHTTPServer secure(tls);

    auto validating = HTTPRequest::requestWithURL(NSURL::URLWithString(secure.url("/secure")));
    validating->startSynchronous();
    ASSERT_TRUE(validating->error());
    EXPECT_EQ(validating->error()->code(), HTTPErrorConnectionFailure);
    EXPECT_EQ(validating->error()->localizedDescription(),
              "A connection failure occurred: SSL problem (Possible causes may include a bad/expired/self-signed "
              "certificate, clock set to wrong date)");
    EXPECT_TRUE(validating->error()->underlyingError());

    auto trusting = HTTPRequest::requestWithURL(NSURL::URLWithString(secure.url("/secure")));
    trusting->setValidatesSecureCertificate(false);
    trusting->startSynchronous();
    EXPECT_FALSE(trusting->error());
    EXPECT_EQ(trusting->responseStatusCode(), 200);
    EXPECT_EQ(trusting->responseString(), "ok");
}

class HTTPRequestProxyTest : public HTTPRequestTest {
protected:
    ~HTTPRequestProxyTest() override
    {
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}) {
            ::unsetenv(name);
        }
    }
    TestServers::ForwardProxy proxy;
    TestServers::SOCKS5Server socks;
};

TEST_F(HTTPRequestProxyTest, TheSystemProxyComesFromTheEnvironment)
{
    const std::string httpProxy = "http://127.0.0.1:" + std::to_string(proxy.port());
    const std::string socksProxy = "socks5://127.0.0.1:" + std::to_string(socks.port());
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> environment;
        std::string route;  // "proxy", "socks" or "direct"
        std::string type;
    };
    const Case cases[] = {
        {"http_proxy", {{"http_proxy", httpProxy}}, "proxy", kCFProxyTypeHTTP},
        {"all_proxy with SOCKS", {{"all_proxy", socksProxy}}, "socks", kCFProxyTypeSOCKS},
        {"the scheme's own variable first", {{"http_proxy", httpProxy}, {"all_proxy", socksProxy}}, "proxy",
         kCFProxyTypeHTTP},
        {"no_proxy names the host", {{"http_proxy", httpProxy}, {"no_proxy", "example.com, 127.0.0.1"}}, "direct", ""},
        {"no_proxy of another port", {{"http_proxy", httpProxy}, {"no_proxy", "127.0.0.1:1"}}, "proxy",
         kCFProxyTypeHTTP},
        {"nothing set", {}, "direct", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : c.environment) {
            ::setenv(name, value.c_str(), 1);
        }
        const size_t viaProxy = proxy.seen().size();
        const size_t viaSocks = socks.targets().size();
        const size_t direct = server.requestCount();
        auto routed = request("/routed");
        routed->setShouldAttemptPersistentConnection(false);  // a fresh connection for each case
        routed->startSynchronous();
        ASSERT_FALSE(routed->error()) << routed->error()->localizedDescription();
        EXPECT_EQ(routed->responseString(), "ok");
        EXPECT_EQ(server.requestCount(), direct + 1);
        EXPECT_EQ(proxy.seen().size() - viaProxy, c.route == "proxy" ? 1u : 0u);
        EXPECT_EQ(socks.targets().size() - viaSocks, c.route == "socks" ? 1u : 0u);
        EXPECT_EQ(routed->proxyType(), c.type);
        if (c.route == "proxy") {
            EXPECT_EQ(proxy.seen().back().target, server.url("/routed"));
            EXPECT_EQ(routed->proxyHost(), "127.0.0.1");
            EXPECT_EQ(routed->proxyPort(), proxy.port());
        }
    }
}

TEST_F(HTTPRequestProxyTest, AProxySettingThatCannotBeFollowedRefusesTheRequest)
{
    ::setenv("http_proxy", "ftp://127.0.0.1:21", 1);
    auto refused = request("/");
    refused->startSynchronous();
    ASSERT_TRUE(refused->error());
    EXPECT_EQ(refused->error()->code(), HTTPErrorBuildingRequest);
    EXPECT_EQ(refused->error()->localizedDescription(),
              "Unable to obtain information on proxy servers needed for request");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HTTPRequestProxyTest, ARequestsOwnProxyWins)
{
    ::setenv("http_proxy", ("socks5://127.0.0.1:" + std::to_string(socks.port())).c_str(), 1);
    auto own = request("/own");
    own->setProxyHost("127.0.0.1");
    own->setProxyPort(proxy.port());
    own->startSynchronous();
    ASSERT_FALSE(own->error());
    EXPECT_EQ(own->proxyType(), kCFProxyTypeHTTP);
    ASSERT_EQ(proxy.seen().size(), 1u);
    EXPECT_EQ(proxy.seen()[0].target, server.url("/own"));
    EXPECT_TRUE(socks.targets().empty());
}

TEST(HTTPSystemProxies, SettingsAreReadFromTheEnvironmentLowerCaseNamesFirst)
{
    const char* const names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY",  "no_proxy",   "NO_PROXY",    "http_proxy_x", "HTTP_PROX"};
    struct Unset {
        const char* const* names;
        size_t count;
        ~Unset()
        {
            for (size_t i = 0; i < count; ++i) {
                ::unsetenv(names[i]);
            }
        }
    } unset{names, std::size(names)};
    // Names that only begin like one of them, or stop short of it, are not it.
    ::setenv("http_proxy_x", "wrong.lan:1", 1);
    ::setenv("HTTP_PROX", "wrong.lan:2", 1);
    ::setenv("HTTP_PROXY", "upper.lan:3", 1);
    ::setenv("https_proxy", "lower.lan:4", 1);
    ::setenv("HTTPS_PROXY", "upper.lan:5", 1);
    ::setenv("all_proxy", "", 1);  // empty: the upper-case one counts
    ::setenv("ALL_PROXY", "socks5://all.lan", 1);
    ::setenv("NO_PROXY", "localhost", 1);

    const HTTPSystemProxySettings settings = HTTPSystemProxies::copySystemProxySettings();
    EXPECT_EQ(settings.httpProxy, "upper.lan:3");
    EXPECT_EQ(settings.httpsProxy, "lower.lan:4");
    EXPECT_EQ(settings.allProxy, "socks5://all.lan");
    EXPECT_EQ(settings.noProxy, "localhost");

    ::setenv("no_proxy", ".lan", 1);
    ::unsetenv("HTTP_PROXY");
    const HTTPSystemProxySettings changed = HTTPSystemProxies::copySystemProxySettings();
    EXPECT_EQ(changed.httpProxy, "");
    EXPECT_EQ(changed.noProxy, ".lan");
}

TEST(HTTPSystemProxies, EnvironmentSettingsApplyByScheme)
{
    HTTPSystemProxySettings settings;
    settings.httpProxy = "proxy.lan:3128";
    settings.httpsProxy = "http://user:secret@secure.lan";
    settings.noProxy = ".internal,localhost:8080";
    struct Case {
        const char* url;
        std::string type;  // "" : direct
        std::string host;
        int port;
    };
    const Case cases[] = {
        {"http://api.example.com/x", kCFProxyTypeHTTP, "proxy.lan", 3128},
        {"https://api.example.com/x", kCFProxyTypeHTTP, "secure.lan", 80},
        {"http://a.internal/x", "", "", 0},
        {"http://internal/x", "", "", 0},
        {"http://localhost:8080/", "", "", 0},
        {"http://localhost:9090/", kCFProxyTypeHTTP, "proxy.lan", 3128},
        {"http://notinternal/x", kCFProxyTypeHTTP, "proxy.lan", 3128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto list = HTTPSystemProxies::copyProxiesForURL(NSURL::URLWithString(c.url), settings);
        ASSERT_TRUE(list);
        if (c.type.empty()) {
            EXPECT_TRUE(list->empty());
            continue;
        }
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(list->front().type, c.type);
        EXPECT_EQ(list->front().host, c.host);
        EXPECT_EQ(list->front().port, c.port);
    }
    auto secure = HTTPSystemProxies::copyProxiesForURL(NSURL::URLWithString("https://h/"), settings);
    EXPECT_EQ(secure->front().username, "user");
    EXPECT_EQ(secure->front().password, "secret");

    for (const char* unusable : {"https://tls-proxy.lan", "socks4://old.lan", "host:notaport", "host:70000", ":80"}) {
        SCOPED_TRACE(unusable);
        HTTPSystemProxySettings bad;
        bad.allProxy = unusable;
        EXPECT_FALSE(HTTPSystemProxies::copyProxiesForURL(NSURL::URLWithString("http://h/"), bad));
    }
}

}  // namespace
