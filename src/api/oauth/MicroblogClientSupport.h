#pragma once
// What the two microblog clients share once they hold an access token: reading the token replies,
// running the service's login or bind request without holding the main thread, and keeping the login
// state.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/HTTPRequest.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/Value.h"

class ProgressHUD;
class UIView;
class UIWebView;

namespace MicroblogClientSupport {

// The reply "a=b&c=d..." split at every "&" and "=".
std::vector<std::string> tokenReplyElements(std::string_view body);
// Starts the request in the background (the delegate hears it as usual) and hands its reply, decoded
// into mutable containers (nil when none came or it is not JSON), and the request to `then` on the main
// thread once it has ended, however the service answers: the main thread goes on meanwhile. A nil
// request is answered with nil at once. The request holds `then` until it is gone: `then` must not
// hold the request.
void runInBackground(const Ref<HTTPRequest>& request, const Weak<HTTPRequestDelegate>& delegate,
                     std::function<void(Value reply, const Ref<HTTPRequest>& request)> then);
// A login reply is kept only when it is a login (loginReplyRefusal): "username" becomes its "loginName"
// and the account is stored. Otherwise the person is told ("提示" with the service's refusal, or what
// went wrong with `request` or with the reply, in words) and nothing is stored. Answers whether the
// login was kept.
bool storeLoginReply(Value reply, const Ref<HTTPRequest>& request = nullptr);
// The three account fields of a bind reply, as the login state keeps them.
Value boundAccount(const Value& reply);
// "提示" / "绑定失败" / "确定".
void showBindFailure();
// The provider could not be reached (its token request failed): the person is told which microblog
// and why, instead of being left on an empty page. "提示" / "无法连接<name>：<reason>" / "确定".
void showUnreachable(const std::string& name, const Ref<NSError>& error);
// The progress box over `screen` while the sign-in page is on its way (the request token is asked for):
// "正在打开登录页". Answers the box; hideOpeningBox takes it away (nil: nothing).
Ref<ProgressHUD> showOpeningBox(const Ref<UIView>& screen);
void hideOpeningBox(const Ref<ProgressHUD>& box);
// The sign-in page could not be opened (the token request before it failed): a page over the whole
// of `screen` says so, "无法打开<name>的登录页", and why, and offers "重试", which takes the page away
// and calls `retry`. Answers the page.
Ref<UIView> showUnopenedPage(const Ref<UIView>& screen, const std::string& name, const Ref<NSError>& error,
                             std::function<void()> retry);
// The sign-in page could not go on (its form's submission failed or led to an empty page): the person
// is told ("提示" with what failed), and an empty page goes back to the form.
void showPageFailure(const Ref<UIWebView>& webView, const std::string& message);
// Whether a web view's error ends a load for good (a cancelled load is only replaced by another).
bool isPageFailure(const Ref<NSError>& error);

}  // namespace MicroblogClientSupport
