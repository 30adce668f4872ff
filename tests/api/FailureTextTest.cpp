// What a person reads when a request fails: a sentence in words for every failure, never a raw error
// or an empty alert; and a service request that a server drips out ends at its deadline with that
// sentence.
#include <cstdlib>

#include "ApiTestSupport.h"
#include "api/FailureText.h"
#include "api/PZRequest.h"
#include "api/Tool.h"
#include "net/http/HTTPRequestErrors.h"
#include "platform/cfnetwork/NSURLConnection.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIWebView.h"
#include "servers/HostileReplies.h"

namespace {
namespace FailureTextTest_cpp {

using apitest::ApiTest;

class FailureTextTest : public ApiTest {};

TEST_F(FailureTextTest, EveryFailureReadsAsASentence)
{
    const Ref<NSError> sslCause = NSError::errorWithDomain_code_userInfo("kCFStreamErrorDomainSSL", -9807);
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sentence = FailureText::forError(c.error);
        EXPECT_NE(sentence.find(c.says), std::string::npos) << sentence;
        EXPECT_EQ(sentence.find("rror"), std::string::npos) << sentence;
        EXPECT_EQ(sentence.find("-1"), std::string::npos) << sentence;
    }
}

// Does what a screen does with a service request: shows AlertResponse when it fails.
class AlertingDelegate : public HTTPRequestDelegate {
public:
    void requestFinished(const Ref<HTTPRequest>&) override { finished = true; }
    void requestFailed(const Ref<HTTPRequest>& request) override
    {
        failed = true;
        AlertResponse(request);
    }
    bool finished = false;
    bool failed = false;
};

TEST_F(FailureTextTest, AServiceRequestDrippedOutEndsAtItsDeadlineWithTheTimeOutInWords)
{
    EXPECT_EQ(PZRequest::exchangeSeconds(), PZRequest::kDefaultExchangeSeconds);
    UIAlertView::resetRecords();
    for (auto drip : {TestServers::DrippingServer::Drip::Body, TestServers::DrippingServer::Drip::Headers}) {
        SCOPED_TRACE(drip == TestServers::DrippingServer::Drip::Body ? "body" : "headers");
        TestServers::DrippingServer dripping(drip, 0.05);
        const std::string url = dripping.url();
        setenv("OMBRI_SERVICE_HOST", url.substr(std::string("http://").size(), url.size() - 8).c_str(), 1);
        PZRequest::setExchangeSeconds(0.5);
        auto request = PZRequest::getV2plazaAtPage(1);
        PZRequest::setExchangeSeconds(PZRequest::kDefaultExchangeSeconds);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->maximumExchangeSeconds(), 0.5);
        auto delegate = std::make_shared<AlertingDelegate>();
        request->setDelegate(delegate);
        request->startAsynchronous();
        ASSERT_TRUE(pumpMainUntil([&] { return delegate->failed || delegate->finished; }, std::chrono::seconds(20)));
        EXPECT_TRUE(delegate->failed);
        ASSERT_TRUE(request->error());
        EXPECT_EQ(request->error()->code(), HTTPErrorTimedOut);
        ASSERT_TRUE(UIAlertView::currentAlert());
        EXPECT_EQ(UIAlertView::currentAlert()->title(), "网络失败");
        EXPECT_NE(UIAlertView::currentAlert()->message().find("超时"), std::string::npos);
        UIAlertView::currentAlert()->simulateClickButtonAtIndex(0);
    }
    unsetenv("OMBRI_SERVICE_HOST");
}

}  // namespace FailureTextTest_cpp
}  // namespace
