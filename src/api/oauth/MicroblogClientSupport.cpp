/*
 * Holds the steps the two microblog sign-in flows share: splitting an access-token reply into its
 * parts, starting a service request off the main thread and handing back its decoded reply, and
 * storing a login reply or saying why it was refused. It also shows the boxes, pages and alerts
 * around a sign-in page that fails to open or to go on. The functions keep no state of their own:
 * storeLoginReply writes through storeUserInfo, and showOpeningBox and hideOpeningBox work as a
 * pair around the token request.
 */
#include "api/oauth/MicroblogClientSupport.h"

#include "api/FailureText.h"
#include "api/LoginState.h"
#include "api/ServiceReply.h"
#include "api/SessionHooks.h"
#include "net/json/JsonParser.h"
#include "platform/cfnetwork/NSURLConnection.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIWebView.h"
#include "widgets/ProgressHUD.h"

std::vector<std::string> MicroblogClientSupport::tokenReplyElements(std::string_view body)
{
    // Starts with one empty element, so an empty body gives one empty string, and each separator
    // opens a new element: "a=b&c=d" gives a, b, c, d, and "a==b" gives a, an empty string, b.
    std::vector<std::string> elements{""};
    for (char c : body) {
        if (c == '&' || c == '=') {
            elements.emplace_back();
        } else {
            elements.back() += c;
        }
    }
    return elements;
}

void MicroblogClientSupport::runInBackground(const Ref<HTTPRequest>& request, const Weak<HTTPRequestDelegate>& delegate,
                                             std::function<void(Value reply, const Ref<HTTPRequest>& request)> then)
{
    if (!request) {
        // Answered at once, on the calling thread, with a nil reply and the nil request.
        then(Value(), request);
        return;
    }
    request->setDelegate(delegate);
    // The request holds its blocks, so they hold it weakly; it is alive while they run.
    auto finished = [weak = Weak<HTTPRequest>(request), then = std::move(then)] {
        const Ref<HTTPRequest> ended = weak.lock();
        const Value reply = ended ? ServiceReply::of(ended) : Value();
        // A decoded reply is handed on as a mutable copy so that `then` can add keys, as
        // storeLoginReply does; a nil reply stays nil.
        then(reply.isNil() ? reply : reply.mutableCopy(), ended);
    };
    // The same block serves success and failure, so `then` runs whichever way the request ends.
    request->setCompletionBlock(finished);
    request->setFailedBlock(finished);
    request->startAsynchronous();
}

bool MicroblogClientSupport::storeLoginReply(Value reply, const Ref<HTTPRequest>& request)
{
    // A non-empty refusal means the reply is not a login.
    const std::string refusal = loginReplyRefusal(reply);
    if (!refusal.empty()) {
        // A request that failed on the way says so; otherwise the reply itself is what went wrong.
        const bool failed = request && request->error();
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            "提示", failed ? "登录没有成功：" + FailureText::forRequest(request) : refusal, nullptr, "确定")
            ->show();
        return false;
    }
    // The stored account's username is the service's loginName when one came.
    if (!reply["loginName"].isNil()) {
        reply.setObject_forKey(reply["loginName"], "username");
    }
    storeUserInfo(reply);
    return true;
}

Value MicroblogClientSupport::boundAccount(const Value& reply)
{
    Value account = Value::dictionary();
    // Only fields present in the reply are copied; an absent field is left out rather than set to
    // nil.
    for (const char* key : {"weiboNick", "weiboToken", "weiboTokenSecret"}) {
        if (!reply[key].isNil()) {
            account.setObject_forKey(reply[key], key);
        }
    }
    return account;
}

void MicroblogClientSupport::showBindFailure()
{
    UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", "绑定失败", nullptr, "确定")
        ->show();
}

void MicroblogClientSupport::showUnreachable(const std::string& name, const Ref<NSError>& error)
{
    UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        "提示", "无法连接" + name + "：" + FailureText::forError(error), nullptr, "确定")
        ->show();
}

Ref<ProgressHUD> MicroblogClientSupport::showOpeningBox(const Ref<UIView>& screen)
{
    auto box = ProgressHUD::initWithView(screen);
    box->setLabelText("正在打开登录页");
    screen->addSubview(box);
    // Brought to the front so that views added to the screen earlier cannot cover it.
    screen->bringSubviewToFront(box);
    box->show(true);
    return box;
}

void MicroblogClientSupport::hideOpeningBox(const Ref<ProgressHUD>& box)
{
    if (box) {
        box->removeFromSuperview();
    }
}

Ref<UIView> MicroblogClientSupport::showUnopenedPage(const Ref<UIView>& screen, const std::string& name,
                                                     const Ref<NSError>& error, std::function<void()> retry)
{
    const CGRect bounds = screen->bounds();
    const CGFloat width = bounds.size.width;
    // The page takes the screen's whole bounds and resizes with it. On a 320-point screen, the
    // labels are 280 wide at x 20, and the 120-point retry button sits at x 100.
    auto page = UIView::initWithFrame(bounds);
    page->setBackgroundColor(UIColor::whiteColor());
    page->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);

    auto headline = UILabel::initWithFrame(CGRectMake(20, 120, width - 40, 24));
    headline->setText("无法打开" + name + "的登录页");
    headline->setFont(UIFont::boldSystemFontOfSize(17));
    headline->setTextAlignment(UITextAlignmentCenter);
    headline->setBackgroundColor(UIColor::clearColor());
    page->addSubview(headline);
    auto reason = UILabel::initWithFrame(CGRectMake(20, 150, width - 40, 40));
    reason->setText(FailureText::forError(error));
    reason->setFont(UIFont::systemFontOfSize(14));
    reason->setTextColor(UIColor::grayColor());
    reason->setTextAlignment(UITextAlignmentCenter);
    reason->setNumberOfLines(2);
    reason->setBackgroundColor(UIColor::clearColor());
    page->addSubview(reason);

    auto again = UIButton::buttonWithType(UIButtonTypeCustom);
    again->setFrame(CGRectMake((width - 120) / 2, 206, 120, 40));
    if (auto plate = UIImage::imageNamed("done-button-bg")) {
        again->setBackgroundImage_forState(plate->stretchableImageWithLeftCapWidth_topCapHeight(8, 15),
                                           UIControlStateNormal);
    } else {
        again->setBackgroundColor(UIColor::grayColor());
    }
    again->setTitle_forState("重试", UIControlStateNormal);
    again->setTitleColor_forState(UIColor::whiteColor(), UIControlStateNormal);
    again->titleLabel()->setFont(UIFont::boldSystemFontOfSize(17));
    // The block holds the page weakly, so it removes the page only while the page still exists.
    const Weak<UIView> weakPage = page;
    again->addTarget_action_forControlEvents(
        page, UIControlAction::block("retry", [weakPage, retry = std::move(retry)](const Ref<UIControl>&, const Ref<UIEvent>&) {
            // The page goes before retry runs, so a retry that fails again can show a fresh page
            // without the old one underneath.
            if (auto shown = weakPage.lock()) {
                shown->removeFromSuperview();
            }
            if (retry) {
                retry();
            }
        }),
        UIControlEventTouchUpInside);
    page->addSubview(again);
    screen->addSubview(page);
    return page;
}

void MicroblogClientSupport::showPageFailure(const Ref<UIWebView>& webView, const std::string& message)
{
    // Goes back only when the failed load left an empty page and there is an earlier page, such as
    // the form; a page with text stays.
    if (webView && webView->pageText().empty() && webView->canGoBack()) {
        webView->goBack();
    }
    UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", message, nullptr, "确定")
        ->show();
}

bool MicroblogClientSupport::isPageFailure(const Ref<NSError>& error)
{
    // A nil error is no failure, and neither is a cancelled load in the URL error domain; any
    // other error is.
    return error && !(error->domain() == NSURLErrorDomain && error->code() == NSURLErrorCancelled);
}
