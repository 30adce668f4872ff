#include "api/FailureText.h"

#include "api/ServiceReply.h"
#include "net/http/HTTPRequestErrors.h"
#include "platform/cfnetwork/NSURLConnection.h"
#include "platform/uikit/UIWebView.h"

namespace {
namespace FailureText_cpp {

constexpr char kTimedOut[] = "连接超时了，请稍后再试。";
constexpr char kCannotConnect[] = "连接不上服务器，请检查网络后再试。";
constexpr char kConnectionLost[] = "网络连接中断了，请稍后再试。";
constexpr char kInsecure[] = "无法建立安全连接：服务器的证书不可信。";
constexpr char kUnreadable[] = "服务器的回复无法识别，请稍后再试。";
constexpr char kTooLarge[] = "服务器的回复太大，无法读取。";
constexpr char kBadAddress[] = "服务器给出的地址无法打开。";
constexpr char kGeneral[] = "网络出了问题，请稍后再试。";

// The platform's SSL and certificate statuses fall in this range.
bool isSecureTransportStatus(const Ref<NSError>& error)
{
    return error && error->code() <= -9800 && error->code() >= -9899;
}

// The web view's own refusals: a page too complex to show, a form or link to an address it will not open.
constexpr char kPageTooComplex[] = "网页内容太复杂，无法显示。";
constexpr char kCannotShowAddress[] = "网页要打开的地址无法在这里打开。";

std::string forURLLoading(long code)
{
    switch (code) {
    case NSURLErrorTimedOut:
        return kTimedOut;
    case NSURLErrorCannotFindHost:
    case NSURLErrorCannotConnectToHost:
        return kCannotConnect;
    case NSURLErrorNetworkConnectionLost:
        return kConnectionLost;
    case NSURLErrorSecureConnectionFailed:
    case NSURLErrorServerCertificateUntrusted:
        return kInsecure;
    case NSURLErrorBadServerResponse:
    case -1016:  // content that cannot be decoded
        return kUnreadable;
    case NSURLErrorDataLengthExceedsMaximum:
        return kTooLarge;
    case UIWebViewErrorPageTooComplex:
        return kPageTooComplex;
    case NSURLErrorBadURL:
    case NSURLErrorUnsupportedURL:
    case NSURLErrorHTTPTooManyRedirects:
        return kBadAddress;
    default:
        return kGeneral;
    }
}

std::string forClient(const Ref<NSError>& error)
{
    switch (error->code()) {
    case HTTPErrorTimedOut:
        return kTimedOut;
    case HTTPErrorConnectionFailure: {
        const Ref<NSError> underlying = error->underlyingError();
        if (underlying && underlying->domain() == NSURLErrorDomain) {
            return forURLLoading(underlying->code());
        }
        if (isSecureTransportStatus(underlying) ||
            error->localizedDescription().find("SSL problem") != std::string::npos) {
            return kInsecure;
        }
        return kCannotConnect;
    }
    case HTTPErrorCompression:
        return kUnreadable;
    case HTTPErrorResponseTooLarge:
        return kTooLarge;
    case HTTPErrorBadURL:
    case HTTPErrorTooManyRedirects:
        return kBadAddress;
    default:
        return kGeneral;
    }
}

}  // namespace FailureText_cpp
}  // namespace

namespace FailureText {

std::string forError(const Ref<NSError>& error)
{
    using namespace FailureText_cpp;
    if (!error) {
        return kGeneral;
    }
    if (error->domain() == NSURLErrorDomain) {
        return forURLLoading(error->code());
    }
    if (error->domain() == NetworkRequestErrorDomain) {
        return forClient(error);
    }
    if (error->domain() == WebKitErrorDomain && error->code() == WebKitErrorCannotShowURL) {
        return kCannotShowAddress;
    }
    return kGeneral;
}

std::string forRequest(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return FailureText_cpp::kGeneral;
    }
    if (const Ref<NSError> error = request->error()) {
        return forError(error);
    }
    const Value message = ServiceReply::msg(ServiceReply::of(request));
    const std::string text = message.isString() ? message.string() : message.isNilOrNull() ? std::string() : message.stringValue();
    return text.empty() ? unreadableReply() : text;
}

std::string unreadableReply()
{
    return FailureText_cpp::kUnreadable;
}

}  // namespace FailureText
