/*
 * Runs a three-legged OAuth 1.0 sign-in against the QQ microblog service inside a view controller.
 * On load it asks for a request token and shows the service's authorize page in a web view. It
 * then takes the verifier from the query of the page the form leads to, trades it for an access
 * token, and hands token and secret to the app's own login or bind call. Each token request goes
 * through sendSigned, which keeps a single fetcher in fetcher_; every callback clears it, and the
 * destructor or leaving the navigation stack cancels one still running. Between steps the token
 * reply lives in user defaults: the request-token reply is read back to sign the access request,
 * and the access-token reply replaces it once login or bind succeeds.
 */
#include "api/QQWeiboClient.h"

#include "api/LoginState.h"
#include "api/FailureText.h"
#include "api/PZRequest.h"
#include "api/oauth/MicroblogClientSupport.h"
#include "api/oauth/MicroblogHosts.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScreen.h"
#include "widgets/ProgressHUD.h"

namespace {
namespace QQWeiboClient_cpp {

constexpr char kTokenKey[] = "QQWeiboToken";
constexpr char kPinKey[] = "pin";

// Percent-encodes a value for the hand-built query in sendSigned; the signature and the token key
// go through it.
std::string encode(const std::string& text) { return OAuthURLEncodingAdditions::URLEncodedString(text); }

// Writes a value under a defaults key and synchronizes at once, so a later step or a later launch
// reads it back.
void storeDefault(const std::string& value, const char* key)
{
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject_forKey(Value(value), key);
    defaults->synchronize();
}

}  // namespace QQWeiboClient_cpp
}  // namespace

void QQWeiboClient::initBody()
{
    UIViewController::initBody();
    // Built once per screen; every request this screen signs uses this consumer.
    consumer_ = OAuthConsumer::initWithKey_secret(Value(kConsumerKey), Value(kConsumerSecret));
}

bool QQWeiboClient::isBind()
{
    // Reads the "bindQWeibo" flag of the stored account info; a successful bind below appends a
    // value under that same name.
    return NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey)["bindQWeibo"].boolValue();
}

Value QQWeiboClient::bindUser()
{
    const std::string body = NSUserDefaults::standardUserDefaults()->objectForKey(QQWeiboClient_cpp::kTokenKey).stringValue();
    // The elements are read as alternating names and values, as the verifier search below assumes,
    // so index 5 is the value of the third pair; for "a=1&b=2&c=3" it is "3".
    const auto elements = MicroblogClientSupport::tokenReplyElements(body);
    return elements.size() > 5 ? Value(elements[5]) : Value();
}

void QQWeiboClient::back()
{
    if (auto navigation = navigationController()) {
        navigation->popViewControllerAnimated(true);
    }
}

QQWeiboClient::~QQWeiboClient()
{
    if (fetcher_) {
        fetcher_->cancel();
    }
}

void QQWeiboClient::didMoveToParentViewController(const Ref<UIViewController>& parent)
{
    UIViewController::didMoveToParentViewController(parent);
    if (!parent) {
        // Moving out first leaves fetcher_ empty before the cancel, so the destructor does not
        // cancel the same fetcher again.
        if (auto fetcher = std::move(fetcher_)) {
            fetcher->cancel();
        }
    }
}

void QQWeiboClient::viewDidLoad()
{
    UIViewController::viewDidLoad();
    // The screen is a page of its own while the sign-in page comes, never a window onto the one below.
    view()->setBackgroundColor(UIColor::whiteColor());
    // isLogin_ must be set before the view loads, since it picks the title here and, later, login
    // over bind.
    setTitle(isLogin_ ? "腾讯微博登录" : "绑定腾讯微博");
    // The exchange starts as soon as the view loads.
    requestToken();
}

void QQWeiboClient::sendSigned(const Ref<OAuthMutableURLRequest>& request, bool withToken, OAuthFinishSelector finish,
                               OAuthFailSelector fail, const char* logFormat)
{
    using namespace QQWeiboClient_cpp;
    // Computes the signature, timestamp and nonce that the lines below read.
    request->prepare();
    NSLog("sign=>%@", request->signature());
    NSLog(withToken ? "nonce=>%@" : "sign=>%@", request->nonce());
    const std::string url = request->URL()->absoluteString();
    std::string address;
    // The URL already carries its parameters in its query, so each OAuth value is appended with
    // "&"; only the access request adds oauth_token.
    if (withToken) {
        address = stringWithFormat(
            "%@&oauth_signature=%@&oauth_timestamp=%@&oauth_consumer_key=%@&oauth_token=%@&oauth_signature_method=%@"
            "&oauth_nonce=%@&oauth_version=1.0",
            url, encode(request->signature()), request->timestamp(), consumer_->key(),
            encode(request->token()->key().stringValue()), "HMAC-SHA1", request->nonce());
    } else {
        address = stringWithFormat(
            "%@&oauth_signature=%@&oauth_timestamp=%@&oauth_consumer_key=%@&oauth_signature_method=%@&oauth_nonce=%@"
            "&oauth_version=1.0",
            url, encode(request->signature()), request->timestamp(), consumer_->key(), "HMAC-SHA1", request->nonce());
    }
    request->setURL(NSURL::URLWithString(address));
    NSLog(logFormat, address);
    // The fetcher signs once more, with the same timestamp and nonce, now over the query's pairs too.
    if (fetcher_) {
        fetcher_->cancel();
    }
    fetcher_ = OAuthAsynchronousDataFetcher::asynchronousFetcherWithRequest_delegate_didFinishSelector_didFailSelector(
        request, self<NSObject>(), std::move(finish), std::move(fail));
    fetcher_->start();
}

void QQWeiboClient::requestToken()
{
    auto request = OAuthMutableURLRequest::initWithURL_consumer_token_realm_signatureProvider(
        NSURL::URLWithString(MicroblogHosts::qqWeiboBaseURL() + "/cgi-bin/request_token"), consumer_, nullptr, Value(),
        OAuthHMAC_SHA1SignatureProvider::create());
    request->setHTTPMethod("GET");
    OAuthParameterAdditions::setParameters(
        request, {OAuthRequestParameter::requestParameterWithName_value("oauth_callback", MicroblogHosts::qqWeiboCallbackURL())});
    // A retry from the unopened page calls requestToken again; this keeps a second progress box
    // from being stacked on one still shown.
    if (!openingBox_.lock()) {
        openingBox_ = MicroblogClientSupport::showOpeningBox(view());
    }
    sendSigned(request, false,
               OAuthFinishSelector::make("requestTokenTicket:didFinishWithData:", &QQWeiboClient::requestTokenTicket_didFinishWithData),
               OAuthFailSelector::make("requestTokenTicket:didFailWithError:", &QQWeiboClient::requestTokenTicket_didFailWithError),
               "request %@");
}

void QQWeiboClient::requestTokenTicket_didFinishWithData(const Ref<OAuthServiceTicket>&, const NSData& data)
{
    using namespace QQWeiboClient_cpp;
    // The fetch is done; clearing it keeps the destructor and leaving the stack from cancelling a
    // finished fetcher.
    fetcher_ = nullptr;
    MicroblogClientSupport::hideOpeningBox(openingBox_.lock());
    const std::string body = data.string();
    NSLog("获得未授权的KEY:%@", body);
    auto token = OAuthToken::initWithHTTPResponseBody(body);
    auto webView = UIWebView::initWithFrame(UIScreen::mainScreen()->bounds());
    // The load callbacks below come here and drive the rest of the exchange.
    webView->setDelegate(self<QQWeiboClient>());
    // A page that fails is said by this screen (an alert), over the page the person can try again on.
    webView->setShowsErrorPages(false);
    view()->addSubview(webView);
    // Held weakly; the view hierarchy owns the web view.
    oauthWebView_ = webView;
    const Value key = token->key();
    const std::string address = stringWithFormat("%@?oauth_token=%@", MicroblogHosts::qqWeiboBaseURL() + "/cgi-bin/authorize",
                                                 key.isNil() ? std::string("(null)") : encode(key.stringValue()));
    // Loads afresh, ignoring the cache, and gives up after 30 seconds.
    webView->loadRequest(NSURLRequest::requestWithURL_cachePolicy_timeoutInterval(
        NSURL::URLWithString(address), NSURLRequestReloadIgnoringLocalCacheData, 30.0));
    // The request-token reply is kept so accessToken can rebuild the token, with its secret, for
    // signing.
    storeDefault(body, kTokenKey);
}

void QQWeiboClient::requestTokenTicket_didFailWithError(const Ref<OAuthServiceTicket>& ticket, const Ref<NSError>& error)
{
    fetcher_ = nullptr;
    MicroblogClientSupport::hideOpeningBox(openingBox_.lock());
    NSLog("%@ %@", error, ticket);
    MicroblogClientSupport::showUnreachable("腾讯微博", error);
    // No sign-in page came: the screen says so and offers to ask for it again.
    const Weak<QQWeiboClient> weak = weakSelf<QQWeiboClient>();
    // The retry holds the screen weakly, so a page still shown does not keep a closed screen
    // alive.
    unopenedPage_ = MicroblogClientSupport::showUnopenedPage(view(), "腾讯微博", error, [weak] {
        if (auto client = weak.lock()) {
            client->requestToken();
        }
    });
}

bool QQWeiboClient::webView_shouldStartLoadWithRequest_navigationType(const Ref<UIWebView>& webView,
                                                                      const Ref<NSURLRequest>& request,
                                                                      UIWebViewNavigationType)
{
    NSLog("开始载入content之前%@", request->URL());
    // A request with a body is the submitted authorize form: the page is hidden and a progress HUD
    // shows until the next page loads; the HUD being alive is what marks a submission later.
    if (!request->HTTPBody().empty()) {
        NSLog("URL %@", request->URL());
        webView->setAlpha(0);
        auto hud = ProgressHUD::initWithView(view());
        hud->setLabelText("提交中");
        view()->addSubview(hud);
        view()->bringSubviewToFront(hud);
        hud->show(true);
        hud_ = hud;
    }
    return true;
}

void QQWeiboClient::webViewDidFinishLoad(const Ref<UIWebView>& webView)
{
    using namespace QQWeiboClient_cpp;
    // The web view may have no request, so the query read below falls back to empty.
    Ref<NSURL> url = webView->request() ? webView->request()->URL() : nullptr;
    NSLog("开始载入content之后%@", url);
    const auto elements = MicroblogClientSupport::tokenReplyElements(url ? url->percentEncodedQuery() : "");
    std::string verifier;
    // Takes the value after the "oauth_verifier" name; a name with nothing after it gives an empty
    // verifier.
    for (size_t i = 0; i < elements.size(); ++i) {
        if (elements[i] == "oauth_verifier") {
            verifier = i + 1 < elements.size() ? elements[i + 1] : "";
            break;
        }
    }
    NSLog("authPin %d", int(verifier.size()));
    if (verifier.empty()) {
        // Read before restorePage, which removes the HUD and so would erase the sign that the form
        // was submitted.
        const bool submitted = hud_.lock() != nullptr;
        restorePage();
        // Only a submitted form that lands on a blank page gets the failure text; a plain page
        // that lacks a verifier is just shown again.
        if (submitted && webView->pageText().empty()) {
            MicroblogClientSupport::showPageFailure(webView, "授权没有完成，请重试");
        }
        return;
    }
    storeDefault(verifier, kPinKey);
    accessToken(verifier);
}

void QQWeiboClient::accessToken(const std::string& verifier)
{
    // Rebuilds the request token from the reply stored when it came, so its secret signs this
    // request.
    auto token = OAuthToken::initWithHTTPResponseBody(
        NSUserDefaults::standardUserDefaults()->objectForKey(QQWeiboClient_cpp::kTokenKey).stringValue());
    auto request = OAuthMutableURLRequest::initWithURL_consumer_token_realm_signatureProvider(
        NSURL::URLWithString(MicroblogHosts::qqWeiboBaseURL() + "/cgi-bin/access_token"), consumer_, token, Value(),
        OAuthHMAC_SHA1SignatureProvider::create());
    request->setHTTPMethod("GET");
    OAuthParameterAdditions::setParameters(request, {OAuthRequestParameter::requestParameterWithName_value("oauth_verifier", verifier)});
    sendSigned(request, true,
               OAuthFinishSelector::make("accessTokenTicket:didFinishWithData:", &QQWeiboClient::accessTokenTicket_didFinishWithData),
               OAuthFailSelector::make("accessTokenTicket:didFailWithError:", &QQWeiboClient::accessTokenTicket_didFailWithError),
               "access url %@");
}

void QQWeiboClient::accessTokenTicket_didFinishWithData(const Ref<OAuthServiceTicket>&, const NSData& data)
{
    using namespace QQWeiboClient_cpp;
    using namespace MicroblogClientSupport;
    fetcher_ = nullptr;
    const std::string body = data.string();
    NSLog("access_token%@", body);
    const auto elements = tokenReplyElements(body);
    Value logged = Value::array();
    for (const auto& element : elements) {
        logged.addObject(Value(element));
    }
    NSLog("accessTomek %@", logged);
    // Token and secret are read from indexes 1 and 3, so fewer than four elements leave nothing to
    // hand on.
    if (elements.size() < 4) {
        // No token to hand on: the person gets the page back and is told.
        restorePage();
        showPageFailure(oauthWebView_.lock(), "授权没有完成，请重试");
        return;
    }
    const Value token(elements[1]);
    const Value secret(elements[3]);
    // The service's login or bind runs in the background; the screen goes on until its reply.
    Ref<QQWeiboClient> keep = self<QQWeiboClient>();
    if (isLogin_) {
        auto login = PZRequest::loginWithToken_andSecert_otherType(token, secret, 2);
        runInBackground(login, weakSelf<QQWeiboClient>(), [keep, body](Value reply, const Ref<HTTPRequest>& ended) {
            NSLog("%@", reply);
            // On a failed login the page is shown again, and the stored reply stays the
            // request-token one.
            if (!storeLoginReply(reply, ended)) {
                keep->restorePage();
                return;
            }
            // The access-token reply replaces the request-token one only once login has succeeded.
            storeDefault(body, kTokenKey);
            if (auto navigation = keep->navigationController()) {
                navigation->dismissModalViewControllerAnimated(true);
            }
        });
        return;
    }
    runInBackground(PZRequest::bindUserQQWeibo_weiboTokenSecret(token, secret), weakSelf<QQWeiboClient>(),
                    [keep, body](Value reply, const Ref<HTTPRequest>&) {
                        // Only status 200 counts as a bind; either way the screen then goes back.
                        if (reply["status"].intValue() == 200) {
                            appendUserInfo(Value(1), "bindQWeibo");
                            appendUserInfo(boundAccount(reply), "qWeibo");
                            storeDefault(body, kTokenKey);
                        } else {
                            showBindFailure();
                        }
                        keep->back();
                    });
}

void QQWeiboClient::accessTokenTicket_didFailWithError(const Ref<OAuthServiceTicket>&, const Ref<NSError>& error)
{
    fetcher_ = nullptr;
    NSLog("data %@", error);
    restorePage();
    MicroblogClientSupport::showUnreachable("腾讯微博", error);
}

void QQWeiboClient::postTokenTicket_finishedWithData(const Ref<OAuthServiceTicket>&, const NSData&)
{
    UIApplication::sharedApplication()->setNetworkActivityIndicatorVisible(false);
}

void QQWeiboClient::postTokenTicket_failedWithError(const Ref<OAuthServiceTicket>&, const Ref<NSError>& error)
{
    NSLog("token error %@", error);
}

void QQWeiboClient::webView_didFailLoadWithError(const Ref<UIWebView>& webView, const Ref<NSError>& error)
{
    NSLog("page failed %@", error);
    // When isPageFailure says no, the failure is only logged and the page stays as it is.
    if (!MicroblogClientSupport::isPageFailure(error)) {
        return;
    }
    restorePage();
    MicroblogClientSupport::showPageFailure(webView, "无法打开授权页：" + FailureText::forError(error));
}

// Undoes what a form submission did: the web view shows again and the HUD goes.
void QQWeiboClient::restorePage()
{
    if (auto webView = oauthWebView_.lock()) {
        webView->setAlpha(1);
    }
    if (auto hud = hud_.lock()) {
        hud->removeFromSuperview();
    }
}
