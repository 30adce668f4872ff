#pragma once
// LumoWeiboClient: the screen that logs in with a Lumo microblog account, or links one to the account
// logged in, by the Lumo service's OAuth 1.0 flow in a full-screen web view: the request token, the
// authorisation page, the verifier read from the first span of every page that finishes loading other
// than the sign-in form itself (the answer to the sent form, a page reached by a link, or the page a
// provider answers at once for a person it knows), the access token, then the service's login or bind.
// Every exchange runs in the background: however slowly the provider answers, the screen shows its
// progress box and the person can go back (which drops the exchange). When the request token cannot
// be had, the screen says that the sign-in page could not be opened and offers "重试".
//
// The consumer pair comes from the edition configuration ("Lumo_APPKEY", "Lumo_APPSECRET"). A login is
// stored and the login flow closed only when the service logged in; a bind is recorded only when the
// service bound the account (otherwise "绑定失败"), and the screen pops either way.
#include <string>

#include "api/PZViewController.h"
#include "api/oauth/OAuthDataFetcher.h"
#include "net/http/HTTPRequestDelegate.h"
#include "platform/uikit/UIWebView.h"

class LumoWeiboClient;
class ProgressHUD;

class LumoWeiboClientDelegate {
public:
    virtual ~LumoWeiboClientDelegate() = default;
    virtual void LumoWeiboClient_didPostStatus(const Ref<LumoWeiboClient>& client, const std::string& reply) {}
};

class LumoWeiboClient : public PZViewController, public UIWebViewDelegate, public HTTPRequestDelegate {
public:
    static Ref<LumoWeiboClient> create() { return make<LumoWeiboClient>(); }

    bool isLogin() const { return isLogin_; }
    void setIsLogin(bool isLogin) { isLogin_ = isLogin; }
    Ref<LumoWeiboClientDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const Ref<LumoWeiboClientDelegate>& delegate) { delegate_ = delegate; }
    Ref<UIWebView> oauthWebView() const { return oauthWebView_.lock(); }
    Ref<ProgressHUD> hud() const { return hud_.lock(); }
    Ref<OAuthConsumer> consumer() const { return consumer_; }
    // The page shown when the sign-in page could not be opened, while it shows.
    Ref<UIView> unopenedPage() const { return unopenedPage_.lock(); }
    // The progress box shown while the request token comes, while it shows.
    Ref<ProgressHUD> openingBox() const { return openingBox_.lock(); }

    // Whether the account has a Lumo microblog account bound.
    static bool isBind();
    // The value of the third pair of the stored token reply; nil when the reply is shorter.
    static Value bindUser();

    void back();
    void postStatus(const std::string& text);
    void postUpload_withData(const std::string& text, const NSData& jpeg);

    ~LumoWeiboClient() override;

    void viewDidLoad() override;
    void didMoveToParentViewController(const Ref<UIViewController>& parent) override;

    bool webView_shouldStartLoadWithRequest_navigationType(const Ref<UIWebView>& webView,
                                                           const Ref<NSURLRequest>& request,
                                                           UIWebViewNavigationType navigationType) override;
    void webViewDidStartLoad(const Ref<UIWebView>& webView) override;
    void webViewDidFinishLoad(const Ref<UIWebView>& webView) override;
    void webView_didFailLoadWithError(const Ref<UIWebView>& webView, const Ref<NSError>& error) override;

    void requestFinished(const Ref<HTTPRequest>& request) override;
    void requestFailed(const Ref<HTTPRequest>& request) override;

    // Fetcher messages.
    void requestTokenTicket_didFinishWithData(const Ref<OAuthServiceTicket>& ticket, const NSData& data);
    void requestTokenTicket_didFailWithError(const Ref<OAuthServiceTicket>& ticket, const Ref<NSError>& error);
    void accessTokenTicket_didFinishWithData(const Ref<OAuthServiceTicket>& ticket, const NSData& data);
    void accessTokenTicket_didFailWithError(const Ref<OAuthServiceTicket>& ticket, const Ref<NSError>& error);
    void postTicket_didFinishWithData(const Ref<OAuthServiceTicket>& ticket, const NSData& data);
    void postTicket_didFailWithError(const Ref<OAuthServiceTicket>& ticket, const Ref<NSError>& error);

private:
    Ref<OAuthConsumer> makeConsumer();
    void requestToken();
    void accessToken(const std::string& verifier);
    // The page comes back and the progress box goes.
    void restorePage();
    // The page hides behind the progress box ("提交中"), shown once.
    void showProgress(const Ref<UIWebView>& webView);
    // Whether the page shown is the provider's sign-in form: it holds a password field or a field that
    // sends the request token back.
    bool isSignInForm(const Ref<UIWebView>& webView) const;
    Ref<OAuthToken> storedToken() const;
    // Starts a signed exchange in the background; the one running in `slot` is dropped.
    void fetch(Ref<OAuthAsynchronousDataFetcher>& slot, const Ref<OAuthMutableURLRequest>& request,
               OAuthFinishSelector finish, OAuthFailSelector fail);
    // Drops the exchanges running: nobody hears their outcome.
    void cancelExchanges();

    bool isLogin_ = false;
    bool signingIn_ = false;  // the access-token exchange, or the service's login or bind after it, runs
    Weak<LumoWeiboClientDelegate> delegate_;
    Weak<UIWebView> oauthWebView_;
    Weak<ProgressHUD> hud_;
    Weak<UIView> unopenedPage_;
    Weak<ProgressHUD> openingBox_;
    Ref<OAuthConsumer> consumer_;
    Ref<OAuthAsynchronousDataFetcher> fetcher_;      // the token exchange running
    Ref<OAuthAsynchronousDataFetcher> postFetcher_;  // the status post running
};
