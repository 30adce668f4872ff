// Gallery entries that need a web server beside the stand-in service: the in-app browser on a page,
// and the two microblog clients' authorisation pages served by their stand-in OAuth providers.
#include <cstdlib>
#include <memory>
#include <string>

#include "api/LumoWeiboClient.h"
#include "api/QQWeiboClient.h"
#include "platform/cfnetwork/SecIdentity.h"
#include "platform/graphics/CGContext.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/screen/UIScreenInput.h"
#include "platform/uikit/UIGallery.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIWindow.h"
#include "servers/OAuthProviders.h"
#include "service/HttpServer.h"
#include "widgets/ProgressHUD.h"
#include "widgets/WebViewController.h"

namespace gallery {

namespace {
namespace WebEntries_cpp {

constexpr char kNewsPage[] =
    "<html><head><meta charset=\"utf-8\"><title>小明的新视频上线了</title></head><body>"
    "<h1>小明的新视频上线了</h1><p>今天在西湖边拍的一段短片，配上了新的<b>滤镜</b>。</p>"
    "<p><img src=\"/news/cover.png\" width=\"160\" height=\"120\"></p>"
    "<p>已经有 128 人看过，32 人留下了评论。</p>"
    "<ul><li><a href=\"/news/2\">西湖的早晨</a></li><li><a href=\"/news/3\">How the filters work</a></li></ul>"
    "<p>点击下方按钮即可分享给朋友。</p></body></html>";

// The page has arrived and the view has drawn it.
bool pageShown(const Ref<UIWebView>& web)
{
    // A null view counts as not shown, and all of loading finished, a non-empty title and a drawn
    // page must hold at once, so a page that has arrived but not yet been drawn keeps the entry
    // waiting.
    return web && !web->isLoading() && !web->pageTitle().empty() && web->pageDrawn();
}

// The middle of a field of the page on the screen.
CGPoint onScreen(const Ref<UIWebView>& web, CGRect frame)
{
    // The field's frame is in the view's own coordinates; converting its centre to a nil view
    // gives window coordinates.
    const CGPoint inWindow =
        web->convertPoint_toView(CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame)), nullptr);
    // A second step takes the window point to screen coordinates for the tap; a view not yet in a
    // window falls back to the window point unchanged.
    return web->window() ? web->window()->convertPoint_toWindow(inWindow, nullptr) : inWindow;
}

// A person fills the sign-in page: a tap on each field, the keys typed, the password field left focused.
bool fillIn(const Ref<UIWebView>& web)
{
    // This stays false when neither field is found or no typing succeeds, so the caller can try
    // again on a later poll.
    bool typed = false;
    for (const char* name : {"userId", "passwd"}) {
        // Looked for again each time: the page moves when the keyboard comes up.
        for (const auto& field : web->fields()) {
            if (field.name == name) {
                UIScreenInput::tap(onScreen(web, field.frame));
                // typeText is called before the `|| typed`, so the short circuit never skips the
                // typing for the password after the user id has succeeded; the password is typed
                // last and keeps the focus.
                typed = UIScreenInput::typeText(field.name == "userId" ? "xiaoming" : "secret") || typed;
            }
        }
    }
    return typed;
}

// The browser as the feed presents it, on a page of a local server.
UIGalleryEntry browserEntry()
{
    // The setup and readiness lambdas share this slot, so the readiness check finds the controller
    // that setup made without holding it alive.
    auto browser = std::make_shared<Weak<WebViewController>>();
    return {"web-browser-page", CGSizeMake(320, 480),
            [browser](const Ref<UIWindow>& window) {
                // Each run of the setup starts its own server, and the page address below is built
                // from whatever host and port it reports.
                auto server = std::make_shared<standin::HttpServer>();
                server->route("/news/1", [](const standin::Request&) {
                    standin::Response response;
                    response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
                    // The page's image points at the cover route below, so the view's count of
                    // pending images reaches zero only after that second request is answered.
                    response.body = kNewsPage;
                    return response;
                });
                server->route("/news/cover.png", [](const standin::Request&) {
                    standin::Response response;
                    response.headers.push_back({"Content-Type", "image/png"});
                    const auto bytes = NSData::dataWithContentsOfFile(
                        NSBundle::mainBundle()->pathForResource_ofType("default_cover", "png"));
                    // When the bundle has no such resource, the reply is an empty body that is
                    // still labelled as a PNG.
                    response.body = bytes ? bytes->string() : std::string();
                    return response;
                });
                // The lambda's own reference ends when it returns, so the server lives on only
                // through what keep holds.
                UIGallery::keep(server);
                auto modal = ModalWebViewController::initWithAddress("http://" + server->hostPort() + "/news/1");
                modal->setAvailableActions(7);
                *browser = modal->webViewController();
                window->setRootViewController(modal);
            },
            [browser] {
                // If the controller has already gone, the lock gives null and the entry is
                // reported as not ready.
                auto controller = browser->lock();
                return controller && pageShown(controller->mainWebView()) &&
                       controller->mainWebView()->pendingImageCount() == 0 &&
                       !controller->mainWebView()->isRelayoutPending();
            }};
}

// A microblog client pushed for a login, on its authorisation page.
template <class Client>
UIGalleryEntry authorisePageEntry(const std::string& name, bool filled)
{
    auto client = std::make_shared<Weak<Client>>();
    // This flag is shared by every call of the readiness lambda, so the form is filled at most
    // once per entry.
    auto typed = std::make_shared<bool>(false);
    return {name, CGSizeMake(320, 480),
            [client](const Ref<UIWindow>& window) {
                using TestServers::OAuthProvider;
                auto authority = std::make_shared<TestServers::TestCertificateAuthority>();
                // The test authority's certificate is added as a trust anchor before either
                // provider starts, but only the QQ provider is given the authority; the Lumo
                // provider gets nullptr.
                SecTrustAnchors::add(SecCertificate::createWithPEM(authority->certificate().certificatePEM));
                std::shared_ptr<OAuthProvider> provider;
                // The choice is made at compile time, and any client other than QQWeiboClient
                // takes the Lumo branch.
                if constexpr (std::is_same_v<Client, QQWeiboClient>) {
                    provider = std::make_shared<OAuthProvider>(OAuthProvider::Options{
                        OAuthProvider::Kind::QQ, QQWeiboClient::kConsumerKey, QQWeiboClient::kConsumerSecret,
                        authority.get()});
                    // The overwrite flag of 1 replaces a host left in the environment by an
                    // earlier entry.
                    setenv("OMBRI_QQ_WEIBO_HOST", provider->hostPort().c_str(), 1);
                } else {
                    // The pair of the bundle's edition configuration.
                    const std::string path = NSBundle::mainBundle()->pathForResource_ofType("lumo-OEM-config", "plist");
                    const Value config = NSDictionary::dictionaryWithContentsOfFile(path)["LumoWeiboClient"];
                    provider = std::make_shared<OAuthProvider>(OAuthProvider::Options{
                        OAuthProvider::Kind::Lumo, config["Lumo_APPKEY"].stringValue(),
                        config["Lumo_APPSECRET"].stringValue(), nullptr});
                    setenv("OMBRI_LUMO_WEIBO_HOST", provider->hostPort().c_str(), 1);
                }
                // Both objects are handed to keep because the lambda's own shared pointers end
                // when it returns.
                UIGallery::keep(authority);
                UIGallery::keep(provider);
                auto screen = Client::create();
                // The client is marked for login before it goes on screen, inside a navigation
                // controller.
                screen->setIsLogin(true);
                *client = screen;
                window->setRootViewController(UINavigationController::initWithRootViewController(screen));
            },
            [client, filled, typed] {
                auto screen = client->lock();
                if (!screen || !pageShown(screen->oauthWebView())) {
                    return false;
                }
                // With filling requested, the first poll that sees the page types into it and
                // reports not ready, so the picture is taken on a later poll. For example: poll 1
                // is still loading and gives false; poll 2 sees the page, types and gives false;
                // poll 3 gives true. A failed fill leaves typed false, so the next poll tries
                // again.
                if (filled && !*typed) {
                    *typed = fillIn(screen->oauthWebView());
                    return false;
                }
                return true;
            }};
}

// The Lumo client pushed for a login while its provider takes the connection and says nothing: the
// screen shows that the sign-in page is on its way (and its back button), never a frozen window.
UIGalleryEntry silentProviderEntry()
{
    auto client = std::make_shared<Weak<LumoWeiboClient>>();
    return {"lumo-weibo-silent-provider", CGSizeMake(320, 480),
            [client](const Ref<UIWindow>& window) {
                using TestServers::OAuthProvider;
                const std::string path = NSBundle::mainBundle()->pathForResource_ofType("lumo-OEM-config", "plist");
                const Value config = NSDictionary::dictionaryWithContentsOfFile(path)["LumoWeiboClient"];
                auto provider = std::make_shared<OAuthProvider>(OAuthProvider::Options{
                    OAuthProvider::Kind::Lumo, config["Lumo_APPKEY"].stringValue(),
                    config["Lumo_APPSECRET"].stringValue(), nullptr});
                // Only the request-token path is made silent, which is the one that leaves the
                // client waiting.
                provider->setSilent("/oauth/request_token", true);
                setenv("OMBRI_LUMO_WEIBO_HOST", provider->hostPort().c_str(), 1);
                UIGallery::keep(provider);
                // A plain titled controller sits at the root, so the pushed client has something
                // to go back to and shows a back button.
                auto login = UIViewController::create();
                login->setTitle("登录");
                auto stack = UINavigationController::initWithRootViewController(login);
                window->setRootViewController(stack);
                auto screen = LumoWeiboClient::create();
                screen->setIsLogin(true);
                *client = screen;
                // The push is not animated, so the client is already in its final place when the
                // readiness check runs.
                stack->pushViewController_animated(screen, false);
            },
            [client] {
                auto screen = client->lock();
                // Readiness needs the opening box to exist and to be in a window, which means it
                // is on screen rather than merely created.
                return screen && screen->openingBox() && screen->openingBox()->window();
            }};
}

}  // namespace WebEntries_cpp
}  // namespace

// Six entries are registered here; the filled and unfilled authorisation pages come from the same
// template and differ only in the name and the filled flag.
void registerWebEntries()
{
    UIGallery::add(WebEntries_cpp::browserEntry());
    UIGallery::add(WebEntries_cpp::authorisePageEntry<LumoWeiboClient>("lumo-weibo-authorise-page", false));
    UIGallery::add(WebEntries_cpp::authorisePageEntry<QQWeiboClient>("qq-weibo-authorise-page", false));
    UIGallery::add(WebEntries_cpp::authorisePageEntry<LumoWeiboClient>("lumo-weibo-authorise-page-filled", true));
    UIGallery::add(WebEntries_cpp::authorisePageEntry<QQWeiboClient>("qq-weibo-authorise-page-filled", true));
    UIGallery::add(WebEntries_cpp::silentProviderEntry());
}

}  // namespace gallery
