#include "api/LumoWeiboClient.h"

#include "api/Edition.h"
#include "api/LoginState.h"
#include "api/FailureText.h"
#include "api/PZRequest.h"
#include "api/oauth/MicroblogClientSupport.h"
#include "api/oauth/MicroblogHosts.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScreen.h"
#include "widgets/ProgressHUD.h"

namespace {
namespace LumoWeiboClient_cpp {

constexpr char kTokenKey[] = "lumoWeiboToken";
constexpr char kPinKey[] = "pin";
constexpr char kVerifierScript[] = "document.getElementsByTagName('span')[0].innerHTML";
constexpr char kUploadBoundary[] = "=========><=========";
// The pair of editions other than the partner's.
constexpr char kOwnKey[] = "3071826455";
constexpr char kOwnSecret[] = "5e1f0c9a7b2d4e6f8a0b1c2d3e4f5a6b";

std::string encoded(const Value& value)
{
    return value.isNil() ? "(null)" : OAuthURLEncodingAdditions::URLEncodedString(value.stringValue());
}

void storeDefault(const std::string& value, const char* key)
{
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject_forKey(Value(value), key);
    defaults->synchronize();
}

}  // namespace LumoWeiboClient_cpp
}  // namespace

bool LumoWeiboClient::isBind()
{
    return NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey)["bindLumoWeibo"].boolValue();
}

Value LumoWeiboClient::bindUser()
{
    const std::string body = NSUserDefaults::standardUserDefaults()->objectForKey(LumoWeiboClient_cpp::kTokenKey).stringValue();
    const auto elements = MicroblogClientSupport::tokenReplyElements(body);
    return elements.size() > 5 ? Value(elements[5]) : Value();
}

void LumoWeiboClient::back()
{
    if (auto navigation = navigationController()) {
        navigation->popViewControllerAnimated(true);
    }
}

Ref<OAuthConsumer> LumoWeiboClient::makeConsumer()
{
    using namespace LumoWeiboClient_cpp;
    if (std::string_view(kEditionWord) == "lumo") {
        return OAuthConsumer::initWithKey_secret(controllerConfig()["Lumo_APPKEY"], controllerConfig()["Lumo_APPSECRET"]);
    }
    return OAuthConsumer::initWithKey_secret(Value(kOwnKey), Value(kOwnSecret));
}

LumoWeiboClient::~LumoWeiboClient() { cancelExchanges(); }

void LumoWeiboClient::viewDidLoad()
{
    PZViewController::viewDidLoad();
    // The screen is a page of its own while the sign-in page comes, never a window onto the one below.
    view()->setBackgroundColor(UIColor::whiteColor());
    consumer_ = makeConsumer();
    requestToken();
    setTitle(isLogin_ ? "Lumo微博登录" : "绑定Lumo微博");
}

void LumoWeiboClient::didMoveToParentViewController(const Ref<UIViewController>& parent)
{
    PZViewController::didMoveToParentViewController(parent);
    if (!parent) {
        // The person went back: what the provider answers later concerns nobody.
        cancelExchanges();
    }
}

void LumoWeiboClient::fetch(Ref<OAuthAsynchronousDataFetcher>& slot, const Ref<OAuthMutableURLRequest>& request,
                            OAuthFinishSelector finish, OAuthFailSelector fail)
{
    if (slot) {
        slot->cancel();
    }
    // In the background: a provider that takes the connection and says nothing holds neither the
    // screen nor the person's fingers; the fetcher's deadline and the connection's time-out end it.
    slot = OAuthAsynchronousDataFetcher::asynchronousFetcherWithRequest_delegate_didFinishSelector_didFailSelector(
        request, self<NSObject>(), std::move(finish), std::move(fail));
    slot->start();
}

void LumoWeiboClient::cancelExchanges()
{
    for (Ref<OAuthAsynchronousDataFetcher>* slot : {&fetcher_, &postFetcher_}) {
        if (auto fetcher = std::move(*slot)) {
            fetcher->cancel();
        }
    }
    signingIn_ = false;
}

void LumoWeiboClient::requestToken()
{
    auto request = OAuthMutableURLRequest::initWithURL_consumer_token_realm_signatureProvider(
        NSURL::URLWithString(MicroblogHosts::lumoWeiboBaseURL() + "/oauth/request_token"), consumer_, nullptr, Value(),
        OAuthHMAC_SHA1SignatureProvider::create());
    request->setHTTPMethod("GET");
    if (!openingBox_.lock()) {
        openingBox_ = MicroblogClientSupport::showOpeningBox(view());
    }
    fetch(fetcher_, request,
          OAuthFinishSelector::make("requestTokenTicket:didFinishWithData:", &LumoWeiboClient::requestTokenTicket_didFinishWithData),
          OAuthFailSelector::make("requestTokenTicket:didFailWithError:", &LumoWeiboClient::requestTokenTicket_didFailWithError));
}

void LumoWeiboClient::requestTokenTicket_didFinishWithData(const Ref<OAuthServiceTicket>&, const NSData& data)
{
    using namespace LumoWeiboClient_cpp;
    fetcher_ = nullptr;
    MicroblogClientSupport::hideOpeningBox(openingBox_.lock());
    const std::string body = data.string();
    NSLog("获得未授权的KEY:%@", body);
    auto token = OAuthToken::initWithHTTPResponseBody(body);
    auto webView = UIWebView::initWithFrame(UIScreen::mainScreen()->bounds());
    webView->setDelegate(self<LumoWeiboClient>());
    // A page that fails is said by this screen (an alert), over the page the person can try again on.
    webView->setShowsErrorPages(false);
    view()->addSubview(webView);
    oauthWebView_ = webView;
    const std::string address = stringWithFormat("%@?oauth_token=%@&oauth_callback=%@",
                                                 MicroblogHosts::lumoWeiboBaseURL() + "/oauth/authorize",
                                                 encoded(token->key()), "oob");
    webView->loadRequest(NSURLRequest::requestWithURL(NSURL::URLWithString(address)));
    storeDefault(body, kTokenKey);
}

void LumoWeiboClient::requestTokenTicket_didFailWithError(const Ref<OAuthServiceTicket>& ticket, const Ref<NSError>& error)
{
    fetcher_ = nullptr;
    MicroblogClientSupport::hideOpeningBox(openingBox_.lock());
    NSLog("%@ %@", error, ticket);
    MicroblogClientSupport::showUnreachable("Lumo微博", error);
    restorePage();
    // No sign-in page came: the screen says so and offers to ask for it again.
    const Weak<LumoWeiboClient> weak = weakSelf<LumoWeiboClient>();
    unopenedPage_ = MicroblogClientSupport::showUnopenedPage(view(), "Lumo微博", error, [weak] {
        if (auto client = weak.lock()) {
            client->requestToken();
        }
    });
}

bool LumoWeiboClient::webView_shouldStartLoadWithRequest_navigationType(const Ref<UIWebView>& webView,
                                                                        const Ref<NSURLRequest>& request,
                                                                        UIWebViewNavigationType)
{
    if (!request->HTTPBody().empty()) {
        // The form went off: the page hides behind the progress box until the next page decides.
        showProgress(webView);
    }
    return true;
}

void LumoWeiboClient::showProgress(const Ref<UIWebView>& webView)
{
    if (webView) {
        webView->setAlpha(0);
    }
    if (auto shown = hud_.lock(); shown && shown->superview()) {
        return;
    }
    auto hud = ProgressHUD::initWithView(view());
    hud->setLabelText("提交中");
    view()->addSubview(hud);
    view()->bringSubviewToFront(hud);
    hud->show(true);
    hud_ = hud;
}

void LumoWeiboClient::webViewDidStartLoad(const Ref<UIWebView>& webView)
{
    NSLog("webViewDidStartLoad %d", webView->isLoading());
    NSLog("webViewDidStartLoad %@", webView->request());
}

bool LumoWeiboClient::isSignInForm(const Ref<UIWebView>& webView) const
{
    // The page that asks for the account, or asks the person to allow the sign-in: it takes a password,
    // or its form sends the request token back.
    const std::string requestToken = storedToken()->key().stringValue();
    for (const auto& field : webView->fields()) {
        if (field.type == "password" || (!requestToken.empty() && field.value == requestToken)) {
            return true;
        }
    }
    return false;
}

void LumoWeiboClient::webViewDidFinishLoad(const Ref<UIWebView>& webView)
{
    using namespace LumoWeiboClient_cpp;
    if (signingIn_) {
        // A page that finished while the verifier already read is being exchanged, or the service's
        // login that follows runs: that one decides.
        NSLog("page while signing in %@", webView->request());
        return;
    }
    if (isSignInForm(webView)) {
        // The sign-in form itself (first shown, or back after a sent form): what its spans hold is the
        // page's own, never the verifier (a span of the form page once sent an access-token request with
        // the span's markup, over the form the person was about to fill in). The person gets the page.
        NSLog("sign-in form at %@", webView->request());
        restorePage();
        return;
    }
    // Any other page may carry the verifier, however the provider came to it: the answer to the sent
    // form, a link the person followed, or the sign-in page itself for a person the provider knows.
    const std::string verifier = webView->stringByEvaluatingJavaScriptFromString(kVerifierScript);
    if (verifier.empty()) {
        NSLog("no verifier on %@", webView->request());
        if (hud_.lock()) {
            // The form went off and came back without a verifier: the person gets the page back.
            restorePage();
            if (webView->pageText().empty()) {
                MicroblogClientSupport::showPageFailure(webView, "授权没有完成，请重试");
            }
        }
        return;
    }
    storeDefault(verifier, kPinKey);
    accessToken(verifier);
}

Ref<OAuthToken> LumoWeiboClient::storedToken() const
{
    return OAuthToken::initWithHTTPResponseBody(
        NSUserDefaults::standardUserDefaults()->objectForKey(LumoWeiboClient_cpp::kTokenKey).stringValue());
}

void LumoWeiboClient::accessToken(const std::string& verifier)
{
    auto request = OAuthMutableURLRequest::initWithURL_consumer_token_realm_signatureProvider(
        NSURL::URLWithString(MicroblogHosts::lumoWeiboBaseURL() + "/oauth/access_token"), consumer_, storedToken(),
        Value(), OAuthHMAC_SHA1SignatureProvider::create());
    request->setHTTPMethod("POST");
    OAuthParameterAdditions::setParameters(request, {OAuthRequestParameter::requestParameterWithName_value("oauth_verifier", verifier)});
    // However the verifier's page came, the page hides behind the progress box while the sign-in ends.
    showProgress(oauthWebView_.lock());
    // The exchange and the service's login that follows run in the background: pages that finish
    // meanwhile wait for their outcome.
    signingIn_ = true;
    fetch(fetcher_, request,
          OAuthFinishSelector::make("accessTokenTicket:didFinishWithData:", &LumoWeiboClient::accessTokenTicket_didFinishWithData),
          OAuthFailSelector::make("accessTokenTicket:didFailWithError:", &LumoWeiboClient::accessTokenTicket_didFailWithError));
}

void LumoWeiboClient::accessTokenTicket_didFinishWithData(const Ref<OAuthServiceTicket>&, const NSData& data)
{
    using namespace LumoWeiboClient_cpp;
    using namespace MicroblogClientSupport;
    fetcher_ = nullptr;
    const std::string body = data.string();
    NSLog("access_token%@", body);
    const auto elements = tokenReplyElements(body);
    if (elements.size() < 4) {
        // No token to hand on: the flow stops, and the person gets the page back and is told.
        signingIn_ = false;
        restorePage();
        showPageFailure(oauthWebView_.lock(), "授权没有完成，请重试");
        return;
    }
    const Value token(elements[1]);
    const Value secret(elements[3]);
    // The service's login or bind runs in the background; the screen goes on until its reply.
    Ref<LumoWeiboClient> keep = self<LumoWeiboClient>();
    if (isLogin_) {
        const int otherType = std::string_view(kEditionWord) == "lumo" ? 3 : 1;
        auto login = PZRequest::loginWithToken_andSecert_otherType(token, secret, otherType);
        runInBackground(login, weakSelf<LumoWeiboClient>(), [keep, body](Value reply, const Ref<HTTPRequest>& ended) {
            keep->signingIn_ = false;
            if (!storeLoginReply(reply, ended)) {
                keep->restorePage();
                return;
            }
            storeDefault(body, kTokenKey);
            if (auto navigation = keep->navigationController()) {
                navigation->dismissModalViewControllerAnimated(true);
            }
        });
        return;
    }
    runInBackground(PZRequest::bindUserWeibo_weiboTokenSecret(token, secret), weakSelf<LumoWeiboClient>(),
                    [keep, body](Value reply, const Ref<HTTPRequest>&) {
                        keep->signingIn_ = false;
                        NSLog("%@", reply);
                        if (reply["status"].intValue() == 200) {
                            appendUserInfo(Value(1), "bindLumoWeibo");
                            appendUserInfo(boundAccount(reply), "lumoWeibo");
                            storeDefault(body, kTokenKey);
                        } else {
                            showBindFailure();
                        }
                        keep->back();
                    });
}

void LumoWeiboClient::accessTokenTicket_didFailWithError(const Ref<OAuthServiceTicket>& ticket, const Ref<NSError>& error)
{
    fetcher_ = nullptr;
    signingIn_ = false;
    NSLog("%@ %@", error, ticket);
    MicroblogClientSupport::showUnreachable("Lumo微博", error);
    restorePage();
}

void LumoWeiboClient::webView_didFailLoadWithError(const Ref<UIWebView>& webView, const Ref<NSError>& error)
{
    NSLog("page failed %@", error);
    if (!MicroblogClientSupport::isPageFailure(error)) {
        return;
    }
    restorePage();
    MicroblogClientSupport::showPageFailure(webView, "无法打开授权页：" + FailureText::forError(error));
}

void LumoWeiboClient::restorePage()
{
    if (auto webView = oauthWebView_.lock()) {
        webView->setAlpha(1);
    }
    if (auto hud = hud_.lock()) {
        hud->removeFromSuperview();
    }
}

void LumoWeiboClient::requestFinished(const Ref<HTTPRequest>&) { NSLog("bind lumo weibo success"); }

void LumoWeiboClient::requestFailed(const Ref<HTTPRequest>&) { NSLog("bind lumo weibo faild"); }

void LumoWeiboClient::postStatus(const std::string& text)
{
    auto request = OAuthMutableURLRequest::initWithURL_consumer_token_realm_signatureProvider(
        NSURL::URLWithString(MicroblogHosts::lumoWeiboBaseURL() + "/statuses/update.json"), consumer_, storedToken(),
        Value(), OAuthHMAC_SHA1SignatureProvider::create());
    request->setHTTPMethod("POST");
    OAuthParameterAdditions::setParameters(request, {OAuthRequestParameter::requestParameterWithName_value("status", text)});
    fetch(postFetcher_, request,
          OAuthFinishSelector::make("postTicket:didFinishWithData:", &LumoWeiboClient::postTicket_didFinishWithData),
          OAuthFailSelector::make("postTicket:didFailWithError:", &LumoWeiboClient::postTicket_didFailWithError));
}

void LumoWeiboClient::postUpload_withData(const std::string& text, const NSData& jpeg)
{
    using namespace LumoWeiboClient_cpp;
    auto request = OAuthMutableURLRequest::initWithURL_consumer_token_realm_signatureProvider(
        NSURL::URLWithString(MicroblogHosts::lumoWeiboBaseURL() + "/statuses/upload.json"), consumer_, storedToken(),
        Value(), OAuthHMAC_SHA1SignatureProvider::create());
    NSData body;
    body.appendString(stringWithFormat("--%@\r\n", kUploadBoundary));
    body.appendString("Content-Disposition:form-data; name=\"status\"\r\n\r\n");
    body.appendString(stringWithFormat("%@\r\n", text));
    body.appendString(stringWithFormat("--%@\r\n", kUploadBoundary));
    body.appendString("Content-Disposition: form-data; name=\"pic\";filename=\"image.jpg\"\r\n");
    body.appendString("Content-Type: image/jpeg\r\n\r\n");
    body.appendData(jpeg);
    body.appendString(stringWithFormat("\r\n\r\n--%@--\r\n", kUploadBoundary));
    request->setHTTPShouldHandleCookies(false);
    request->setHTTPMethod("POST");
    request->setValue_forHTTPHeaderField(stringWithFormat("multipart/form-data; boundary=%@", kUploadBoundary),
                                         "Content-Type");
    request->setValue_forHTTPHeaderField(stringWithFormat("%d", int(body.length())), "Content-Length");
    request->setHTTPBody(std::move(body));
    fetch(postFetcher_, request,
          OAuthFinishSelector::make("postTicket:didFinishWithData:", &LumoWeiboClient::postTicket_didFinishWithData),
          OAuthFailSelector::make("postTicket:didFailWithError:", &LumoWeiboClient::postTicket_didFailWithError));
}

void LumoWeiboClient::postTicket_didFinishWithData(const Ref<OAuthServiceTicket>&, const NSData& data)
{
    postFetcher_ = nullptr;
    if (auto delegate = delegate_.lock()) {
        delegate->LumoWeiboClient_didPostStatus(self<LumoWeiboClient>(), data.string());
    }
}

void LumoWeiboClient::postTicket_didFailWithError(const Ref<OAuthServiceTicket>& ticket, const Ref<NSError>& error)
{
    postFetcher_ = nullptr;
    NSLog("post failed %@ %@", error, ticket);
}
