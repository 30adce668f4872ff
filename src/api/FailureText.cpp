/*
 * Turns a failed request or an error into a message for the user. forError picks a path by the
 * error's domain: URL-loading codes go through forURLLoading, and the HTTP client's codes go
 * through forClient, which looks at the underlying error when a connection fails. One web-view
 * refusal has its own text, and anything else gets kGeneral. forRequest puts the request's error
 * first, then the text of the service reply's message, then a server's too-large refusal, and
 * falls back to the unreadable-reply text.
 */
#include "api/FailureText.h"

#include <cerrno>

#include "api/ServiceReply.h"
#include "net/http/HTTPRequestErrors.h"
#include "platform/cfnetwork/CFNetworkErrors.h"
#include "platform/cfnetwork/NSURLConnection.h"
#include "platform/uikit/UIWebView.h"

namespace {
namespace FailureText_cpp {

constexpr char kTimedOut[] = "连接超时了，请稍后再试。";
constexpr char kCannotConnect[] = "连接不上服务器，请检查网络后再试。";
constexpr char kConnectionLost[] = "网络连接中断了，请稍后再试。";
constexpr char kInsecure[] = "无法建立安全连接：服务器的证书不可信。";
constexpr char kUnreadable[] = "服务器的回复无法识别，请稍后再试。";
constexpr char kDamaged[] = "服务器的回复已损坏，无法读取，请稍后再试。";
constexpr char kCutShort[] = "服务器的回复没有传完连接就断开了，请稍后再试。";
constexpr char kTooLarge[] = "服务器的回复太大，无法读取。";
constexpr char kRequestTooLarge[] = "请求太大，被服务器拒绝了。";
constexpr char kBadAddress[] = "服务器给出的地址无法打开。";
constexpr char kGeneral[] = "网络出了问题，请稍后再试。";
constexpr char kIncompleteLogin[] = "服务器的回复里没有完整的账号信息，请稍后再试。";

// The platform's SSL and certificate statuses fall in this range.
bool isSecureTransportStatus(const Ref<NSError>& error)
{
    // Codes in this range are negative, so it runs from -9899 up to -9800. A null error gives
    // false before code() is read, so callers may pass an underlying error that is absent.
    return error && error->code() <= -9800 && error->code() >= -9899;
}

// The web view's own refusals: a page too complex to show, a form or link to an address it will not open.
constexpr char kPageTooComplex[] = "网页内容太复杂，无法显示。";
constexpr char kCannotShowAddress[] = "网页要打开的地址无法在这里打开。";

// Several codes share one text. Any code not listed, including an unknown one, gets kGeneral.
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

// The error must not be null, which forError checks first. For a connection failure the underlying
// error is tested in order: URL-loading domain, then SSL status or "SSL problem" in the
// description, then the transport's classes, then socket resets. Only when none match is it
// kCannotConnect.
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
        // The description check still catches SSL failures that carry no underlying error.
        if (isSecureTransportStatus(underlying) ||
            error->localizedDescription().find("SSL problem") != std::string::npos) {
            return kInsecure;
        }
        // The transport's own classes: a reply whose framing lies, one that stopped half-way, and a
        // connection the server dropped, are not a server that could not be reached.
        if (underlying && underlying->domain() == "kCFErrorDomainCFNetwork") {
            switch (underlying->code()) {
            case kCFStreamErrorHTTPParseFailure:
            case kCFURLErrorBadServerResponse:
                return kDamaged;
            case kCFErrorHTTPConnectionLost:
                return kCutShort;
            case kCFURLErrorNetworkConnectionLost:
                return kConnectionLost;
            default:
                break;
            }
        }
        // For example, ECONNRESET from the socket reads as a lost connection, not as a server that
        // could not be reached.
        if (underlying && underlying->domain() == "NSPOSIXErrorDomain" &&
            (underlying->code() == ECONNRESET || underlying->code() == EPIPE || underlying->code() == ENOTCONN)) {
            return kConnectionLost;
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

// A server's refusal of a request it finds too large: 413, 414 and 431, or a 400 that says so in its
// reason or at the head of its page (as servers answer a "Cookie" header past their line limit).
bool refusedAsTooLarge(const Ref<HTTPRequest>& request)
{
    // These three statuses count as too large whatever their reason or body says. Any status other
    // than 400 is never treated as too large.
    const int status = request->responseStatusCode();
    if (status == 413 || status == 414 || status == 431) {
        return true;
    }
    if (status != 400) {
        return false;
    }
    // Only ASCII letters are lowered, and only the first 1024 bytes are searched. For example, a
    // reason of "Header Too Large" becomes "header too large" and matches.
    auto saysTooLarge = [](std::string_view text) {
        static constexpr std::string_view kWords[] = {"too large", "too long"};
        std::string lower(text.substr(0, 1024));
        for (char& c : lower) {
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        for (std::string_view words : kWords) {
            if (lower.find(words) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    if (saysTooLarge(request->responseStatusMessage())) {
        return true;
    }
    // The body is only read for a 400 whose reason phrase lacked the words.
    const NSData body = request->responseData();
    return saysTooLarge(body.view());
}

}  // namespace FailureText_cpp
}  // namespace

namespace FailureText {

// A null error gives kGeneral. Domains are tested one by one, and a WebKit error with any other
// code also ends at kGeneral.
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
    // An error wins over whatever the reply says.
    if (const Ref<NSError> error = request->error()) {
        return forError(error);
    }
    const Value message = ServiceReply::msg(ServiceReply::of(request));
    // A string message is used as it is. A nil or null message becomes empty, and any other value
    // is converted through stringValue. An empty result falls through to the size check.
    const std::string text = message.isString() ? message.string() : message.isNilOrNull() ? std::string() : message.stringValue();
    if (!text.empty()) {
        return text;
    }
    // A request with no error and no message still gets a text, so the result is never empty.
    return FailureText_cpp::refusedAsTooLarge(request) ? FailureText_cpp::kRequestTooLarge : unreadableReply();
}

std::string unreadableReply()
{
    return FailureText_cpp::kUnreadable;
}

std::string incompleteLogin()
{
    return FailureText_cpp::kIncompleteLogin;
}

}  // namespace FailureText
