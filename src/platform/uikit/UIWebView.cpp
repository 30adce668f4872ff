/*
 * Shows a web page inside a scroll view: it loads the page over the network or takes HTML from the
 * application, parses and lays it out off the main thread, and lets the person tap links and fill
 * in and send forms. A load runs through start, then fetch, then a Fetch (one connection, then the
 * linked style sheets, then a parse on a global queue), and ends in finishLoad or failLoad on the
 * main loop. Every callback checks that the view's fetch_ is still the same Fetch, so a load that
 * has been replaced ends silently. Once a page shows, its pictures are queued and fetched a few at
 * a time by ImageFetch, and each arrival schedules a relayout that rebuilds the document on
 * another thread and swaps it in by generation number. PageView draws a band around what is
 * visible and FieldView redraws only the focused field, while the view itself is the first
 * responder for typing into the page's controls.
 */
#include "platform/uikit/UIWebView.h"

#include <algorithm>
#include <cmath>

#include "platform/cfnetwork/NSURLConnection.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSTimer.h"
#include "platform/uikit/UIActionSheet.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/WebDocument.h"

// ---- The parsed page ---------------------------------------------------------------------------------

struct UIWebView::Page {
    // The engine document that is drawn, hit-tested and queried. A relayout replaces it with a
    // rebuilt one, so Control pointers taken from it stay valid only until the next swap;
    // relayoutArrived and the option chooser therefore map controls by their position.
    std::shared_ptr<webpage::Document> doc;
    std::string plainText;  // a page that is not HTML
    // Set only by parsePage for a text/plain reply. Script queries and form submission then treat
    // the page as having no elements or forms.
    bool isPlainText = false;
    // Copied into title_ when the load finishes; it stays empty for plain text.
    std::string title;
    // The page's text, which innerText and textContent queries return; for plain text it is the
    // body exactly as received.
    std::string text;
    // What the page's bytes were read in; its forms are sent in it too.
    NSStringEncoding encoding = NSUTF8StringEncoding;
};

namespace {
namespace UIWebView_cpp {

// Pictures on pages: the most of one picture's bytes that is read.
constexpr NSUInteger kMaximumImageLength = 4 * 1024 * 1024;
// ... and the most pixels a page's picture may decode to.
constexpr CGFloat kMaximumImagePixels = 4096.0 * 4096.0;
// A page's pictures: how many are fetched at all (the rest stay blank), and how many at once, so that
// pictures whose replies never end cannot take the network from the page's own loads (a form sent).
constexpr size_t kMaximumImagesPerPage = 256;
// This also bounds how many set-aside pictures startQueuedImages brings back at a time, even on a
// page whose slowImages_ raised the number of places.
constexpr size_t kConcurrentImages = 4;
// A picture that has not arrived within kImageSlotSeconds gives its place to the next one and goes on
// beside the others, so slow pictures (a reply that hangs, or drips) cannot hold back the page's
// others; at most kLingeringImages go on so. Past that a slow picture is set aside (its connection
// closed, nothing kept but its address) and asked for once more when every picture not yet tried has
// had its turn; a page that sets pictures aside tries kConcurrentImagesOfASlowPage at once, so however
// many slow pictures stand before the others, the others start within a few seconds. A picture asked
// for the second time is not set aside again: past its slot it goes on beside the others when there is
// room, else keeps its place. No try takes more than kImageSeconds.
constexpr double kImageSlotSeconds = 0.5;
constexpr size_t kLingeringImages = 12;
constexpr size_t kConcurrentImagesOfASlowPage = 16;
// Counted from begin(); watch's timer fires at whichever comes first, the next slot or this
// deadline.
constexpr double kImageSeconds = 30;
// Style sheets a page links: how many are fetched, the most of one that is read, and how long the page
// waits for one before it shows without it.
constexpr size_t kMaximumStyleSheets = 16;
// Sheets share the picture cap; a sheet longer than this counts as not arrived, and the page is
// parsed without it.
constexpr NSUInteger kMaximumStyleSheetLength = kMaximumImageLength;
// Passed to the sheet's request as its timeout interval, so the connection itself gives up and
// finish reports nothing.
constexpr double kStyleSheetTimeout = 10;
// A page is laid out again at most once a frame: the pictures that arrive within one frame share a layout.
constexpr double kRelayoutInterval = 1.0 / 60;

std::string lower(std::string s) { return webpage::lowerASCII(std::move(s)); }
std::string collapse(std::string_view text) { return webpage::collapseWhiteSpace(text); }

// Returns an empty string for a null URL, so callers can test scheme.empty() to mean "no usable
// address".
std::string schemeOf(const Ref<NSURL>& url) { return url ? lower(url->scheme()) : ""; }

// Both subresource fetches and the main Fetch accept a redirect only to one of these two schemes.
bool isNetworkScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// Parses (and lays out at width, when given) a page given as UTF-8 text: safe off the main thread.
std::shared_ptr<UIWebView::Page> parsePage(const std::string& body, const std::string& mime, const std::string& url,
                                           int width, int height, NSStringEncoding encoding = NSUTF8StringEncoding,
                                           const webpage::StyleSheets& sheets = {},
                                           uint64_t operations = webpage::Limits().maxOperations)
{
    // The operations budget bounds both parse and layout. A document that spends it carries a
    // non-empty refusal(), which refused() and beginRelayout check.
    webpage::Limits limits;
    limits.maxOperations = operations;
    auto page = std::make_shared<UIWebView::Page>();
    page->encoding = encoding;
    // rfind at position 0 is a prefix test, so "text/plain; charset=..." matches as well; the MIME
    // type is lowercased first, so "Text/Plain" matches too.
    if (lower(mime).rfind("text/plain", 0) == 0) {
        page->isPlainText = true;
        page->plainText = body;
        page->text = body;
        // Plain text is escaped and wrapped in a pre-wrap pre element, so the same engine draws it
        // and its markup characters show as text. The title stays empty.
        page->doc = webpage::Document::parse(
            "<html><body><pre style=\"white-space: pre-wrap\">" + webpage::escapeHTML(body) + "</pre></body></html>", url,
            limits);
    } else {
        // sheets maps each linked sheet's URL to its text; a sheet that did not arrive is absent
        // from the map, and the page is styled without it.
        page->doc = webpage::Document::parse(body, url, limits, sheets);
        page->title = page->doc->title();
        page->text = page->doc->text();
    }
    // With width 0 the page is only parsed. A later layoutPage sees that the layout width differs
    // from the view's and schedules a relayout.
    if (width > 0) {
        page->doc->layout(width, height);
    }
    return page;
}

// The failure of a navigation to an address a page may not open (a local file, data, a script).
Ref<NSError> cannotShowError()
{
    // Used by navigate for a refused target and by refuseSubmission; both report it to the
    // delegate.
    return NSError::errorWithDomain_code_userInfo(
        WebKitErrorDomain, WebKitErrorCannotShowURL,
        Value::dictionary({{NSLocalizedDescriptionKey, "网页要打开的地址无法在这里打开"}}));
}

// The failure of a page whose parse or layout spent its budget.
Ref<NSError> tooComplexError()
{
    // Uses NSURLErrorDomain with the view's own code. finishLoad reports it when a delivered page
    // is refused().
    return NSError::errorWithDomain_code_userInfo(
        NSURLErrorDomain, UIWebViewErrorPageTooComplex,
        Value::dictionary({{NSLocalizedDescriptionKey, "网页内容太复杂，无法显示"}}));
}

// A null page or a page without a document counts as not refused.
bool refused(const std::shared_ptr<UIWebView::Page>& page)
{
    return page && page->doc && !page->doc->refusal().empty();
}

// Builds the view's own page for a failure: the error's description followed by its domain and
// code, and then the address, both escaped so neither can add markup. For example, code 42 in
// NSURLErrorDomain reads "... (NSURLErrorDomain 42)".
std::shared_ptr<UIWebView::Page> errorPage(const Ref<NSError>& error, const Ref<NSURLRequest>& request, int width,
                                          int height)
{
    const std::string address = request && request->URL() ? request->URL()->absoluteString() : "";
    std::string reason = error ? error->localizedDescription() : "";
    if (error) {
        reason += " (" + error->domain() + " " + std::to_string(error->code()) + ")";
    }
    const std::string html =
        "<html><head><title>无法打开网页</title></head><body style=\"margin: 24px 16px; color: #333\">"
        "<h2 style=\"color: #222\">无法打开网页</h2><p>" +
        webpage::escapeHTML(reason) + "</p><p style=\"color: #777; font-size: 13px\">" + webpage::escapeHTML(address) +
        "</p></body></html>";
    // Parsed with the default operations budget rather than the view's maximumPageOperations_.
    return parsePage(html, "text/html", address, width, height);
}

// application/x-www-form-urlencoded in the page's encoding; a character the encoding cannot hold goes
// as a numeric character reference, as browsers send it.
std::string formEncode(std::string_view text, NSStringEncoding encoding)
{
    // Example: in a single-byte encoding that cannot hold U+20AC, the whole-string encode fails,
    // so each character is tried alone. The euro sign becomes the text "&#8364;", and that text is
    // then percent-escaped with the rest.
    std::string bytes;
    // For any of these encodings the UTF-8 text goes out unchanged, so a page read as UTF-16 still
    // sends its form as UTF-8 bytes.
    const bool unicode = encoding == NSUTF8StringEncoding || encoding == NSUTF16BigEndianStringEncoding ||
                         encoding == NSUTF16LittleEndianStringEncoding || encoding == NSUnicodeStringEncoding;
    if (unicode) {
        bytes = std::string(text);
    } else if (auto whole = Charset::encode(text, encoding)) {
        bytes = std::move(*whole);
    } else {
        for (char32_t c : NSString::toUTF32(std::string(text))) {
            const std::string one = NSString::fromUTF32(std::u32string(1, c));
            auto encoded = Charset::encode(one, encoding);
            bytes += encoded ? *encoded : "&#" + std::to_string(uint32_t(c)) + ";";
        }
    }
    // Spaces are left alone by the escaper and then turned into '+', the form-urlencoded way to
    // write a space.
    std::string escaped = PercentEscapes::escapeAllExcept(bytes, "*-._ ");
    std::replace(escaped.begin(), escaped.end(), ' ', '+');
    return escaped;
}

// Gives the type name reported in Field::type; a kind outside the switch yields an empty string.
std::string typeName(webpage::Control::Kind kind)
{
    using Kind = webpage::Control::Kind;
    switch (kind) {
    case Kind::Text: return "text";
    case Kind::Password: return "password";
    case Kind::TextArea: return "textarea";
    case Kind::Checkbox: return "checkbox";
    case Kind::Radio: return "radio";
    case Kind::Select: return "select";
    case Kind::Submit: return "submit";
    case Kind::Reset: return "reset";
    case Kind::Button: return "button";
    case Kind::Hidden: return "hidden";
    case Kind::File: return "file";
    }
    return "";
}

}  // namespace UIWebView_cpp
}  // namespace

using namespace UIWebView_cpp;

// ---- The page on the screen --------------------------------------------------------------------------

// The page's content inside the scroll view: it draws the page and takes the finger's taps.
class UIWebView::PageView : public UIView {
public:
    // Weak, so the page view does not keep the web view alive; each use locks it and does nothing
    // if the web view is gone.
    Weak<UIWebView> web;
    // Reset by showPage and set after a draw of a laid-out document. pageDrawn() reports it, and
    // pageScrolled waits for it before comparing bands.
    bool drawn = false;

    void drawRect(CGRect rect) override
    {
        auto view = web.lock();
        // shownDocument prefers the error page, so while one is set it is what gets drawn.
        webpage::Document* doc = view ? view->shownDocument() : nullptr;
        CGContextRef context = UIGraphicsGetCurrentContext();
        if (!doc || !context) {
            return;
        }
        // Only a band around what shows is drawn (a long page would otherwise keep, and paint every
        // frame, the drawing of all of it); scrolling out of the band draws it again.
        band = view->visibleBand();
        // The draw is clipped to both the dirty rect and the band. The band, one screen height
        // above and below what shows, is kept so that pageScrolled can tell when the visible area
        // leaves it.
        doc->draw(context, CGRectIntersection(rect, band));
        drawn = doc->laidOut();  // a page still waiting for its first layout has not shown yet
    }
    // CGRectNull until the first draw; pageScrolled treats that as nothing drawn yet.
    CGRect band = CGRectNull;
    // Began, moved and cancelled are overridden to do nothing, so only a touch that ends acts, as
    // a single tap at its final place.
    void touchesBegan_withEvent(const UITouchSet&, const Ref<UIEvent>&) override {}
    void touchesMoved_withEvent(const UITouchSet&, const Ref<UIEvent>&) override {}
    void touchesCancelled_withEvent(const UITouchSet&, const Ref<UIEvent>&) override {}
    void touchesEnded_withEvent(const UITouchSet& touches, const Ref<UIEvent>&) override
    {
        auto touch = touches.anyObject();
        auto view = web.lock();
        if (touch && view) {
            // The location is in page-view coordinates. These are the document's own coordinates,
            // because the page view sits at the scroll content's origin.
            view->pageTapped(touch->locationInView(self<UIView>()));
        }
    }
};

// The scroll view around the page: it tells the page when it scrolls.
class UIWebView::PageScroller : public UIScrollView {
public:
    Weak<UIWebView> web;

protected:
    void contentOffsetDidChange() override
    {
        // Every offset change is reported; pageScrolled decides whether a redraw is needed.
        if (auto view = web.lock()) view->pageScrolled();
    }
};

// The focused text field drawn over the page: typing and the caret redraw this small view alone, not
// the whole page beneath it (which catches up when the focus leaves).
class UIWebView::FieldView : public UIView {
public:
    Weak<UIWebView> web;

    void drawRect(CGRect) override
    {
        auto view = web.lock();
        webpage::Document* doc = view ? view->shownDocument() : nullptr;
        CGContextRef context = UIGraphicsGetCurrentContext();
        // Drawn only while a control is focused; an unfocused field is drawn by the page view
        // beneath.
        if (!doc || !context || !view->focused_) {
            return;
        }
        // The frame is in document coordinates, so moving the origin back by it makes the control
        // land at this view's origin. For example, a field at (20, 300) is drawn at (20, 300)
        // after a shift of (-20, -300), which puts it at (0, 0) here.
        context->translateCTM(-frame().origin.x, -frame().origin.y);
        // The caret is drawn only when isCaretShown says so at the time of this draw.
        doc->drawControl(context, view->focused_, view->isCaretShown());
    }
};

// ---- The network's side of a load --------------------------------------------------------------------

namespace webpage {

// Something a page needs beside its own text (a style sheet, a picture): read only through network
// addresses (a redirect anywhere else is refused), never beyond its cap, a reply outside 2xx counting
// as none. The body is handed over once, or nothing when the fetch failed; nothing after cancel().
class SubresourceFetch : public NSObject, public NSURLConnectionDelegate {
public:
    // The connection is created unstarted and scheduled in the common modes, so its callbacks also
    // run while the run loop is tracking a scroll. It is started only then. shared_from_this makes
    // this object the delegate, so it must already be owned by a shared_ptr.
    void start()
    {
        // The request uses the protocol's cache policy and this fetch's own timeout: the default
        // for pictures, kStyleSheetTimeout for sheets.
        auto request = NSURLRequest::requestWithURL_cachePolicy_timeoutInterval(
            NSURL::URLWithString(url_), NSURLRequestUseProtocolCachePolicy, timeout_);
        connection_ = NSURLConnection::initWithRequest_delegate_startImmediately(
            request, std::static_pointer_cast<SubresourceFetch>(shared_from_this()), false);
        connection_->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), kCFRunLoopCommonModes);
        connection_->start();
    }
    // Sets over_ first, so later data callbacks and any finish do nothing. It drops the bytes read
    // so far and the connection. finish calls this too, so arrived always runs after the
    // connection is gone, and an outside cancel() means arrived never runs.
    void cancel()
    {
        over_ = true;
        data_ = NSData();
        if (connection_) {
            connection_->cancel();
            connection_ = nullptr;
        }
    }
    Ref<NSURLRequest> connection_willSendRequest_redirectResponse(NSURLConnection*, const Ref<NSURLRequest>& request,
                                                                  const Ref<NSURLResponse>& redirectResponse) override
    {
        // Only redirects are checked; the first request (no redirectResponse) always passes.
        // Returning null refuses the redirect after finish has already handed over nothing.
        if (redirectResponse && !UIWebView_cpp::isNetworkScheme(UIWebView_cpp::schemeOf(request->URL()))) {
            finish(std::nullopt);
            return nullptr;
        }
        return request;
    }
    void connection_didReceiveResponse(NSURLConnection*, const Ref<NSURLResponse>& response) override
    {
        auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(response);
        // A reply that is not HTTP counts as success. An HTTP status outside 200–299 is still read
        // to its end and then handed over as nothing.
        ok_ = !http || (http->statusCode() >= 200 && http->statusCode() < 300);
        charset_ = response ? response->textEncodingName() : "";
        // Each new response, such as one after a redirect, starts the body again from empty.
        data_ = NSData();
    }
    void connection_didReceiveData(NSURLConnection*, const NSData& data) override
    {
        if (over_) {
            return;
        }
        // The cap is checked before the append, so the body never exceeds it. Example: with the
        // 4,194,304-byte picture cap, 4,000,000 bytes read and a 200,000-byte chunk gives
        // 4,200,000, and the fetch ends with nothing.
        if (data_.length() + data.length() > cap_) {
            finish(std::nullopt);
            return;
        }
        data_.appendData(data);
    }
    void connectionDidFinishLoading(NSURLConnection*) override
    {
        if (!ok_) {
            finish(std::nullopt);
            return;
        }
        // The body is moved out before finish, whose cancel() would otherwise clear it.
        NSData body = std::move(data_);
        finish(std::move(body));
    }
    // Any failure, including the connection's own timeout, hands over nothing.
    void connection_didFailWithError(NSURLConnection*, const Ref<NSError>&) override { finish(std::nullopt); }

protected:
    // Protected, because only subclasses that define arrived are made.
    SubresourceFetch(std::string url, NSUInteger cap, double timeout)
        : url_(std::move(url)), cap_(cap), timeout_(timeout)
    {
    }
    const std::string& url() const { return url_; }
    // Called at most once, from finish, with the reply's charset; never after an outside cancel().
    virtual void arrived(std::optional<NSData> body, const std::string& charset) = 0;

private:
    // The over_ check makes this run only once, whichever callback gets here first.
    void finish(std::optional<NSData> body)
    {
        if (over_) {
            return;
        }
        cancel();
        arrived(std::move(body), charset_);
    }
    std::string url_;
    NSUInteger cap_;
    double timeout_;
    Ref<NSURLConnection> connection_;
    NSData data_;
    std::string charset_;
    // Starts true, so a load that finishes without ever getting a response still hands over its
    // (empty) body.
    bool ok_ = true;
    bool over_ = false;
};

}  // namespace webpage

namespace {
namespace UIWebView_cpp {

// One style sheet of a page, handed over as text or given up (nullopt).
class SheetFetch : public webpage::SubresourceFetch {
public:
    using Done = std::function<void(const std::string& url, std::optional<std::string> text)>;
    SheetFetch(std::string url, Done done)
        : SubresourceFetch(std::move(url), kMaximumStyleSheetLength, kStyleSheetTimeout), done_(std::move(done))
    {
    }

private:
    void arrived(std::optional<NSData> body, const std::string& charset) override
    {
        // done_ is moved out and cleared before the call, so it can never run twice, and what it
        // captured is released after this one use.
        Done done = std::move(done_);
        done_ = nullptr;
        if (done) {
            // The body is decoded with the reply's charset; a failed fetch passes nullopt so the
            // waiting count still goes down.
            done(url(), body ? std::optional<std::string>(webpage::decodePage(body->string(), charset, false).text)
                             : std::nullopt);
        }
    }
    Done done_;
};

}  // namespace UIWebView_cpp
}  // namespace

// Loads the main page. Its body is capped at limit_, its redirects pass through the delegate, and
// its result is parsed off the main thread and handed to the view only if the view still holds
// this Fetch as fetch_.
class UIWebView::Fetch : public NSObject, public NSURLConnectionDelegate {
public:
    Fetch(Weak<UIWebView> view, NSUInteger limit, int width, int height, uint64_t operations = 0)
        : view_(std::move(view)), limit_(limit), width_(width), height_(height), operations_(operations)
    {
    }

    void start(const Ref<NSURLRequest>& request)
    {
        connection_ = NSURLConnection::initWithRequest_delegate_startImmediately(
            request, std::static_pointer_cast<Fetch>(shared_from_this()), false);
        connection_->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), kCFRunLoopCommonModes);
        connection_->start();
    }
    // cancelled_ makes every pending callback and dispatched block do nothing. The sheet fetches
    // are cancelled as well, so their done callbacks never run.
    void cancel()
    {
        cancelled_ = true;
        if (connection_) {
            connection_->cancel();
            connection_ = nullptr;
        }
        for (const auto& sheet : sheetFetches_) {
            sheet->cancel();
        }
        sheetFetches_.clear();
    }

    Ref<NSURLRequest> connection_willSendRequest_redirectResponse(NSURLConnection*, const Ref<NSURLRequest>& request,
                                                                  const Ref<NSURLResponse>& redirectResponse) override
    {
        auto view = view_.lock();
        // The first request, or a load that is cancelled or has no view, passes unchanged.
        if (!redirectResponse || cancelled_ || !view) {
            return request;
        }
        if (!isNetworkScheme(schemeOf(request->URL()))) {
            // A network page sends nobody to a local file or a script.
            stopWith(NSError::errorWithDomain_code_userInfo(
                WebKitErrorDomain, WebKitErrorCannotShowURL,
                Value::dictionary({{NSLocalizedDescriptionKey, "The page was sent to an address it may not open"}})));
            return nullptr;
        }
        // Each redirect is put to the delegate as a new navigation of type Other.
        if (auto delegate = view->delegate_.lock();
            delegate && !delegate->webView_shouldStartLoadWithRequest_navigationType(view, request,
                                                                                     UIWebViewNavigationTypeOther)) {
            // The page's delegate stops the load here; the failure is reported from the loop, not from
            // inside the connection's own callback.
            stopWith(NSError::errorWithDomain_code_userInfo(
                WebKitErrorDomain, WebKitErrorFrameLoadInterruptedByPolicyChange,
                Value::dictionary({{NSLocalizedDescriptionKey, "Frame load interrupted"}})));
            return nullptr;
        }
        // An allowed redirect becomes the view's request at once, so the view's address follows
        // the redirect while the load goes on.
        view->request_ = request;
        return request;
    }
    void connection_didReceiveResponse(NSURLConnection*, const Ref<NSURLResponse>& response) override
    {
        // After stopWith the rest of the reply is ignored.
        if (stopped_) {
            return;
        }
        response_ = response;
        // A new response starts the body again, so only the last reply's bytes are parsed.
        data_ = NSData();
    }
    void connection_didReceiveData(NSURLConnection*, const NSData& data) override
    {
        if (stopped_ || cancelled_) {
            return;
        }
        // limit_ is the view's maximumPageLength_. A body that would pass it fails with
        // UIWebViewErrorPageTooLarge instead of being cut short.
        if (data_.length() + data.length() > limit_) {
            stopWith(NSError::errorWithDomain_code_userInfo(
                NSURLErrorDomain, UIWebViewErrorPageTooLarge,
                Value::dictionary({{NSLocalizedDescriptionKey, "The page is too large to show"}})));
            return;
        }
        data_.appendData(data);
    }
    void connectionDidFinishLoading(NSURLConnection* connection) override
    {
        auto view = view_.lock();
        // A load that is no longer the view's current one ends silently; the newer load reports
        // for itself.
        if (cancelled_ || stopped_ || !view || view->fetch_.get() != this) {
            return;
        }
        Ref<NSURLRequest> finalRequest = connection->currentRequest();
        // When the response's URL differs from the connection's current request, the final request
        // is a copy pointing at the response URL. History and relative addresses then use the
        // place the page really came from.
        if (response_ && response_->URL() && finalRequest &&
            response_->URL()->absoluteString() != finalRequest->URL()->absoluteString()) {
            Ref<NSMutableURLRequest> moved = finalRequest->mutableCopy();
            moved->setURL(response_->URL());
            finalRequest = moved;
        }
        // The page is parsed and laid out away from the interface; the load ends on the main loop.
        Ref<Fetch> self = std::static_pointer_cast<Fetch>(shared_from_this());
        // The body moves into a shared string for the worker and data_ is emptied, so the bytes
        // are not held twice.
        auto body = std::make_shared<std::string>(data_.string());
        data_ = NSData();
        // With no response at all, the page is taken as HTML with no charset.
        const std::string mime = response_ ? response_->MIMEType() : "text/html";
        const std::string charset = response_ ? response_->textEncodingName() : "";
        const std::string url = finalRequest && finalRequest->URL() ? finalRequest->URL()->absoluteString() : "";
        // Size and budget are copied into the block by value, so the worker reads no field of this
        // object.
        const int width = width_;
        const int height = height_;
        const uint64_t operations = operations_;
        dispatch_async(dispatch_get_global_queue(0, 0), [self, body, mime, charset, url, width, height, operations,
                                                         finalRequest] {
            const bool plain = lower(mime).rfind("text/plain", 0) == 0;
            // The page's bytes are decoded with the reply's charset; decoded->encoding is kept so
            // the page's forms are sent in it.
            auto decoded = std::make_shared<webpage::DecodedText>(webpage::decodePage(*body, charset, !plain));
            std::vector<std::string> sheets =
                plain ? std::vector<std::string>() : webpage::styleSheetLinks(decoded->text, url, kMaximumStyleSheets);
            if (!sheets.empty()) {
                // The page shows styled from its first picture: its sheets come first.
                dispatch_async(dispatch_get_main_queue(), [self, decoded, sheets, mime, url, finalRequest] {
                    self->fetchSheets(decoded, sheets, mime, url, finalRequest);
                });
                return;
            }
            // With no sheets to wait for, the page is parsed and laid out right here with the
            // fetch's budget.
            auto page = parsePage(decoded->text, mime, url, width, height, decoded->encoding, {}, operations);
            // deliver checks on the main queue once more that the load is still wanted.
            dispatch_async(dispatch_get_main_queue(), [self, page, finalRequest] { self->deliver(page, finalRequest); });
        });
    }
    void connection_didFailWithError(NSURLConnection*, const Ref<NSError>& error) override
    {
        auto view = view_.lock();
        if (cancelled_ || stopped_ || !view || view->fetch_.get() != this) {
            return;
        }
        // Unlike stopWith, a connection failure is reported directly from the callback.
        view->failLoad(error);
    }

private:
    // The last gate before finishLoad: the load must not be cancelled, and the view must still
    // hold this Fetch.
    void deliver(const std::shared_ptr<Page>& page, const Ref<NSURLRequest>& finalRequest)
    {
        auto view = view_.lock();
        if (!cancelled_ && view && view->fetch_.get() == this) {
            view->finishLoad(page, finalRequest);
        }
    }
    // Fetches the page's style sheets (main thread), then parses the page with those that arrived.
    void fetchSheets(const std::shared_ptr<webpage::DecodedText>& decoded, const std::vector<std::string>& urls,
                     const std::string& mime, const std::string& url, const Ref<NSURLRequest>& finalRequest)
    {
        // A fetch cancelled while the worker was decoding starts no sheets.
        if (cancelled_) {
            return;
        }
        auto arrived = std::make_shared<webpage::StyleSheets>();
        // Every sheet's callback counts down, whether or not its sheet arrived, and the one that
        // reaches zero parses the page. Example: three sheets, one of which fails, count 3→2→1→0,
        // and the third callback parses with the two that arrived.
        auto waiting = std::make_shared<size_t>(urls.size());
        // Weak, so the sheet callbacks do not keep a dropped Fetch alive; if it is gone the last
        // callback does nothing.
        Weak<Fetch> weak = std::static_pointer_cast<Fetch>(shared_from_this());
        const int width = width_;
        const int height = height_;
        const uint64_t operations = operations_;
        for (const std::string& sheetURL : urls) {
            auto sheet = std::make_shared<SheetFetch>(
                sheetURL, [weak, arrived, waiting, decoded, mime, url, width, height, operations,
                           finalRequest](const std::string& from, std::optional<std::string> text) {
                    if (text) {
                        (*arrived)[from] = std::move(*text);
                    }
                    auto self = weak.lock();
                    // The count goes down before the other checks, so it stays right even when the
                    // Fetch is gone or cancelled.
                    if (--*waiting > 0 || !self || self->cancelled_) {
                        return;
                    }
                    // Every sheet has ended here, so the list is let go.
                    self->sheetFetches_.clear();
                    dispatch_async(dispatch_get_global_queue(0, 0), [self, arrived, decoded, mime, url, width, height,
                                                                     operations, finalRequest] {
                        auto page =
                            parsePage(decoded->text, mime, url, width, height, decoded->encoding, *arrived, operations);
                        dispatch_async(dispatch_get_main_queue(),
                                       [self, page, finalRequest] { self->deliver(page, finalRequest); });
                    });
                });
            sheetFetches_.push_back(sheet);
        }
        // Started after all are listed: one may end at once.
        const std::vector<std::shared_ptr<SheetFetch>> started = sheetFetches_;
        // The loop runs over a copy, because the last sheet to end clears sheetFetches_ during its
        // own start.
        for (const auto& sheet : started) {
            sheet->start();
        }
    }

    // Ends the load with this error on the next turn of the loop.
    void stopWith(const Ref<NSError>& error)
    {
        if (stopped_) {
            return;
        }
        stopped_ = true;
        data_ = NSData();
        Ref<Fetch> self = std::static_pointer_cast<Fetch>(shared_from_this());
        NSRunLoop::currentRunLoop()->performBlock([self, error] {
            // Whether the load was still this Fetch's own when the block ran; a cancel in the
            // meantime means the view has already moved on and is not told.
            const bool mine = !self->cancelled_;
            self->cancel();
            if (auto view = self->view_.lock(); mine && view && view->fetch_ == self) {
                view->failLoad(error);
            }
        });
    }

    Weak<UIWebView> view_;
    NSUInteger limit_;
    int width_;
    int height_;
    uint64_t operations_;
    Ref<NSURLConnection> connection_;
    Ref<NSURLResponse> response_;
    NSData data_;
    std::vector<std::shared_ptr<SheetFetch>> sheetFetches_;
    // Set by an outside cancel(), whereas stopped_ is set only by this fetch's own stopWith; both
    // silence the remaining callbacks.
    bool cancelled_ = false;
    bool stopped_ = false;
};

// A picture of the page, decoded away from the interface (it may be large, or not a picture at all).
class UIWebView::ImageFetch : public webpage::SubresourceFetch {
public:
    // Each picture fetch holds the Page it was asked for. imageArrived and imageSetAside compare
    // that pointer with the shown page and drop results meant for another one.
    ImageFetch(Weak<UIWebView> view, std::shared_ptr<Page> page, std::string url, bool secondTry)
        : SubresourceFetch(std::move(url), kMaximumImageLength, NSURLRequest::kDefaultTimeoutInterval),
          view_(std::move(view)), page_(std::move(page)), secondTry_(secondTry)
    {
    }
    // Whether it ended: arrived, failed, given up or set aside.
    bool finished() const { return finished_; }
    // Whether it has left its place among the pictures fetched at once (it goes on meanwhile).
    bool lingering() const { return lingering_; }

    // started_ is set before start, so the kImageSeconds deadline counts from here.
    void begin()
    {
        started_ = Clock::now();
        start();
        watch();
    }
    // Invalidating the timer stops watch, and cancel() means arrived never runs. finished_ is left
    // as it is; both callers drop the fetch right after.
    void stop()
    {
        if (timer_) {
            timer_->invalidate();
            timer_ = nullptr;
        }
        cancel();
    }

private:
    // Looks at the picture every kImageSlotSeconds while it is on its way: past its slot it may linger,
    // past kImageSeconds it is given up.
    void watch()
    {
        // Weak, so a pending timer does not keep a dropped fetch alive.
        Weak<ImageFetch> weak = std::static_pointer_cast<ImageFetch>(shared_from_this());
        // Example: a fetch started at t=10 and checked at 10.2 is next looked at min(10.7, 40) =
        // 10.7; at 39.8 it is looked at min(40.3, 40) = 40, the deadline itself.
        timer_ = Clock::scheduleAt(std::min(Clock::now() + kImageSlotSeconds, started_ + kImageSeconds), [weak] {
            auto self = weak.lock();
            if (!self || self->finished_) {
                return;
            }
            self->timer_ = nullptr;
            auto view = self->view_.lock();
            if (!view) {
                return;
            }
            // Past the deadline, cancel() silences the connection, and show(nullptr) ends the
            // picture as failed and frees its place.
            if (Clock::now() >= self->started_ + kImageSeconds) {
                self->cancel();
                self->show(nullptr);
                return;
            }
            // Past its first slot, a picture lingers if fewer than kLingeringImages already do,
            // and its place goes at once to the next queued picture.
            if (!self->lingering_ && view->lingeringImageCount() < kLingeringImages) {
                self->lingering_ = true;
                view->startQueuedImages();
            } else if (!self->lingering_ && !self->secondTry_) {
                // No room beside the others: it makes way altogether, and comes back after them.
                self->finished_ = true;
                self->cancel();
                view->imageSetAside(self->page_, self->url());
                return;
            }
            // A lingering picture, or a second try with no room to linger, is looked at again
            // every slot until it ends or reaches the deadline.
            self->watch();
        });
    }
    void arrived(std::optional<NSData> body, const std::string&) override
    {
        if (timer_) {
            timer_->invalidate();
            timer_ = nullptr;
        }
        // A failed, refused or over-cap fetch ends at once with no picture.
        if (!body) {
            show(nullptr);
            return;
        }
        // The block holds the fetch strongly, so it lives until show runs on the main queue.
        Ref<ImageFetch> self = std::static_pointer_cast<ImageFetch>(shared_from_this());
        auto data = std::make_shared<NSData>(std::move(*body));
        dispatch_async(dispatch_get_global_queue(0, 0), [self, data] {
            Ref<UIImage> image = UIImage::imageWithData(*data);
            // A picture that decodes to too many pixels counts as none. Example: 5000×4000 =
            // 20,000,000 pixels, which is over 4096×4096 = 16,777,216.
            if (image && image->size().width * image->size().height > kMaximumImagePixels) {
                image = nullptr;
            }
            dispatch_async(dispatch_get_main_queue(), [self, image] { self->show(image); });
        });
    }
    void show(const Ref<UIImage>& image)
    {
        // Set first, so the startQueuedImages call below no longer counts this picture as running.
        finished_ = true;
        if (auto view = view_.lock()) {
            view->imageArrived(page_, url(), image);  // a page no longer shown ignores it
            view->startQueuedImages();
        }
    }
    Weak<UIWebView> view_;
    std::shared_ptr<Page> page_;
    double started_ = 0;
    Ref<NSTimer> timer_;
    bool finished_ = false;
    bool lingering_ = false;
    bool secondTry_ = false;
};

// ---- The view ----------------------------------------------------------------------------------------

void UIWebView::initWithFrameBody(CGRect frame)
{
    UIView::initWithFrameBody(frame);
    setBackgroundColor(UIColor::whiteColor());
    auto scroller = makeWithFrame<PageScroller>(bounds());
    scroller->web = weakSelf<UIWebView>();
    scrollView_ = scroller;
    scrollView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    scrollView_->setBackgroundColor(UIColor::clearColor());
    scrollView_->setAlwaysBounceVertical(false);
    // The page view starts the size of the frame; layoutPage later makes it as tall as the
    // document.
    pageView_ = makeWithFrame<PageView>(CGRectMake(0, 0, frame.size.width, frame.size.height));
    pageView_->web = weakSelf<UIWebView>();
    pageView_->setBackgroundColor(UIColor::clearColor());
    scrollView_->addSubview(pageView_);
    // The field view is a child of the page view, so it scrolls with the page and its frame uses
    // the document coordinates that frameOf returns.
    fieldView_ = makeWithFrame<FieldView>(CGRectZero);
    fieldView_->web = weakSelf<UIWebView>();
    fieldView_->setBackgroundColor(UIColor::clearColor());
    // With interaction off, taps pass through to the page view, which handles focus and the
    // caret's place.
    fieldView_->setUserInteractionEnabled(false);
    fieldView_->setHidden(true);
    pageView_->addSubview(fieldView_);
    addSubview(scrollView_);
    Weak<UIWebView> weak = weakSelf<UIWebView>();
    // Both notifications call keyboardMoved, which reads the keyboard's current state itself and
    // works out the overlap.
    for (const char* name : {UIKeyboardWillShowNotification, UIKeyboardWillHideNotification}) {
        NSNotificationCenter::defaultCenter()->addObserver(self<UIWebView>(), name, Value(),
                                                           [weak](const Ref<NSNotification>&) {
                                                               if (auto view = weak.lock()) view->keyboardMoved();
                                                           });
    }
}

UIWebView::~UIWebView()
{
    // The observers are removed first; then every timer and connection that holds a weak link back
    // to this view and could call it is stopped.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (relayoutTimer_) {
        relayoutTimer_->invalidate();
    }
    if (fetch_) {
        fetch_->cancel();
    }
    for (const auto& image : imageFetches_) {
        // imageFetches_ holds NSObject references, so each one is cast back to ImageFetch before
        // it is stopped.
        std::static_pointer_cast<ImageFetch>(image)->stop();
    }
}

Ref<UIScrollView> UIWebView::scrollView() { return scrollView_; }

webpage::Document* UIWebView::shownDocument() const
{
    // While an error page is set it hides the loaded page for drawing and queries; taps, focus
    // moves and scripts use page_ only when errorPage_ is null.
    if (errorPage_) {
        return errorPage_->doc.get();
    }
    return page_ ? page_->doc.get() : nullptr;
}

void UIWebView::layoutSubviews()
{
    UIView::layoutSubviews();
    scrollView_->setFrame(bounds());
    layoutPage();
}

void UIWebView::layoutPage()
{
    const CGSize size = bounds().size;
    webpage::Document* doc = shownDocument();
    // Width is floored and at least 1. Example: 320.7 points lays out at 320, and a zero-width
    // view still lays out at 1.
    const int width = std::max(1, int(std::floor(size.width)));
    CGFloat height = size.height;
    if (doc) {
        // Only a change of width triggers a new layout; the error page is laid out here and now,
        // while a network page is relaid out in the background.
        if (doc->layoutWidth() != width) {
            if (errorPage_) {
                doc->layout(width, int(size.height));  // the view's own small page
            } else {
                // A page from the network may take long to lay out: it is laid out again away from the
                // main thread and shows as it was meanwhile.
                scheduleRelayout();
            }
        }
        // The content is at least as tall as the view, so a short page still fills it.
        height = std::max<CGFloat>(height, doc->height());
    }
    // The page view is resized and redrawn only when its size actually changes.
    if (pageView_->frame().size.width != size.width || pageView_->frame().size.height != height) {
        pageView_->setFrame(CGRectMake(0, 0, size.width, height));
        pageView_->setNeedsDisplay();
    }
    scrollView_->setContentSize(CGSizeMake(size.width, height));
    // After a layout the focused field may have moved, so the overlay follows it.
    if (focused_ && focused_->isTextEntry() && doc) {
        const CGRect field = doc->frameOf(focused_);
        if (!CGRectEqualToRect(field, fieldView_->frame())) {
            fieldView_->setFrame(field);
            fieldView_->setNeedsDisplay();
        }
    }
}

// Drops any focus and the keyboard, lays out, goes back to the top, and marks the page as not
// drawn until its next draw.
void UIWebView::showPage()
{
    focused_ = nullptr;
    fieldView_->setHidden(true);
    if (isFirstResponder()) {
        resignFirstResponder();
    }
    layoutPage();
    scrollView_->setContentOffset(CGPointZero);
    pageView_->drawn = false;
    pageView_->setNeedsDisplay();
    setNeedsDisplay();
}

bool UIWebView::pageDrawn() const { return pageView_->drawn; }

CGRect UIWebView::visibleBand() const
{
    const CGRect page = pageView_->bounds();
    const CGFloat height = std::max<CGFloat>(bounds().size.height, 1);
    const CGFloat top = scrollView_->contentOffset().y;
    // Example: a view 480 tall scrolled to 1000 gets a band from 520 to 1960, clipped to the
    // page's bounds.
    return CGRectIntersection(page, CGRectMake(page.origin.x, top - height, page.size.width, height * 3));
}

void UIWebView::pageScrolled()
{
    const CGRect band = pageView_->band;
    // Nothing is compared before the first draw, which is already pending.
    if (CGRectIsNull(band) || !pageView_->drawn) {
        return;
    }
    const CGFloat top = scrollView_->contentOffset().y;
    const CGRect shows = CGRectIntersection(pageView_->bounds(), CGRectMake(0, top, bounds().size.width, bounds().size.height));
    // Example: with a band of 520–1960, scrolling to 1600 shows 1600–2080, which the band does not
    // contain, so the page is redrawn with a band of 1120–2560.
    if (!CGRectIsNull(shows) && !CGRectContainsRect(band, shows)) {
        pageView_->setNeedsDisplay();
    }
}

CGFloat UIWebView::pageHeight() const
{
    webpage::Document* doc = shownDocument();
    return doc ? doc->height() : 0;
}

void UIWebView::loadRequest(const Ref<NSURLRequest>& request)
{
    // A null request is ignored and the delegate is not asked.
    if (request) {
        start(request, UIWebViewNavigationTypeOther, Move::None);
    }
}

void UIWebView::loadHTMLString_baseURL(const std::string& html, const Ref<NSURL>& baseURL)
{
    html_ = html;
    // Without a base the page's address is about:blank. The HTML goes along as requestHTML_, so
    // history and reload replay the same text.
    Ref<NSURL> url = baseURL ? baseURL : NSURL::URLWithString("about:blank");
    start(NSURLRequest::requestWithURL(url), UIWebViewNavigationTypeOther, Move::None, html);
}

// Cancels and drops the current fetch without telling the delegate; cancelLoad and the simulations
// build on it.
void UIWebView::dropFetch()
{
    if (fetch_) {
        fetch_->cancel();
        fetch_ = nullptr;
    }
}

// The delegate hears of a cancellation only when a load was in progress. failLoad treats the same
// code as a cancellation and shows no error page for it.
void UIWebView::cancelLoad()
{
    dropFetch();
    if (!loading_) {
        return;
    }
    loading_ = false;
    move_ = Move::None;
    Ref<UIWebView> me = self<UIWebView>();
    if (auto delegate = delegate_.lock()) {
        delegate->webView_didFailLoadWithError(me, NSError::errorWithDomain_code_userInfo(
                                                       NSURLErrorDomain, NSURLErrorCancelled,
                                                       Value::dictionary({{NSLocalizedDescriptionKey, "cancelled"}})));
    }
}

bool UIWebView::start(const Ref<NSURLRequest>& request, UIWebViewNavigationType type, Move move,
                      std::optional<std::string> html, Ref<NSError> refusal)
{
    Ref<UIWebView> me = self<UIWebView>();
    // The delegate can refuse first, in which case nothing changes and the current load goes on.
    if (auto delegate = delegate_.lock();
        delegate && !delegate->webView_shouldStartLoadWithRequest_navigationType(me, request, type)) {
        return false;
    }
    // The load in progress, if any, is reported to the delegate as cancelled before this one
    // begins.
    cancelLoad();
    request_ = request;
    requestHTML_ = std::move(html);
    loading_ = true;
    move_ = move;
    // Records every request that got past the delegate, whether or not it finishes.
    started_.push_back(request);
    if (auto delegate = delegate_.lock()) {
        delegate->webViewDidStartLoad(me);
    }
    // The delegate may have started or stopped another load meanwhile.
    if (loading_ && request_ == request) {
        if (refusal) {
            // A placeholder Fetch with no connection becomes fetch_, so a later load replaces it
            // and the pending failure below then does nothing. The failure is reported on the next
            // turn of the loop, after webViewDidStartLoad.
            fetch_ = std::make_shared<Fetch>(weakSelf<UIWebView>(), 0, 0, 0);
            std::shared_ptr<Fetch> mine = fetch_;
            Weak<UIWebView> weak = weakSelf<UIWebView>();
            NSRunLoop::currentRunLoop()->performBlock([weak, mine, refusal] {
                auto view = weak.lock();
                if (view && view->fetch_ == mine) {
                    view->failLoad(refusal);
                }
            });
        } else {
            fetch();
        }
    }
    return true;
}

bool UIWebView::navigate(const Ref<NSURLRequest>& request, UIWebViewNavigationType type)
{
    const std::string scheme = schemeOf(request ? request->URL() : nullptr);
    const bool submitted = type == UIWebViewNavigationTypeFormSubmitted;
    // An empty scheme means a relative or unparsable address; nothing happens and false tells the
    // caller so.
    if (!request || scheme.empty() || (scheme == "javascript" && !submitted)) {
        // No script runs here: a link to a script (a page's "javascript:void(0)" button) does nothing.
        return false;
    }
    const std::string pageScheme = schemeOf(request_ ? request_->URL() : nullptr);
    Ref<NSError> refusal;
    // Examples: on an http page, a link to a file address is refused; about:blank always loads; on
    // a page from a local address, another local address loads, but a data address is still
    // refused.
    if (scheme == "javascript" ||
        (!isNetworkScheme(scheme) && scheme != "about" && (isNetworkScheme(pageScheme) || scheme == "data"))) {
        // A form sent to a script or to an address the page may not open fails where the person sees it,
        // instead of a tap that does nothing.
        refusal = cannotShowError();
    }
    return start(request, type, Move::None, std::nullopt, refusal);
}

void UIWebView::refuseSubmission()
{
    // Nothing loads and the page stays; the delegate (and the view's own error page) tell the person.
    Ref<NSError> error = cannotShowError();
    // No load starts, so loading_ is not touched; the error page, if shown, replaces the page that
    // was there.
    if (showsErrorPages_) {
        errorPage_ = errorPage(error, request_, int(bounds().size.width), int(bounds().size.height));
        showPage();
    }
    if (auto delegate = delegate_.lock()) {
        delegate->webView_didFailLoadWithError(self<UIWebView>(), error);
    }
}

void UIWebView::fetch()
{
    const CGSize size = bounds().size;
    // The length cap, the operations budget and the layout size are taken from the view as they
    // are at this moment.
    fetch_ = std::make_shared<Fetch>(weakSelf<UIWebView>(), maximumPageLength_, int(size.width), int(size.height),
                                     maximumPageOperations_);
    std::shared_ptr<Fetch> mine = fetch_;
    // Any requestHTML_, even an empty one, or an about address is parsed without a network
    // request; an about address with no HTML gives an empty page.
    if (requestHTML_ || schemeOf(request_->URL()) == "about") {
        // The application's own page (or a blank one): parsed on the main loop's next turn.
        std::string html = requestHTML_.value_or("");
        Weak<UIWebView> weak = weakSelf<UIWebView>();
        NSRunLoop::currentRunLoop()->performBlock([weak, mine, html] {
            auto view = weak.lock();
            if (view && view->fetch_ == mine) {
                const CGSize box = view->bounds().size;
                // The block reads request_ when it runs, so a redirect or a change in the meantime
                // is already reflected.
                view->finishLoad(parsePage(html, "text/html", view->request_->URL()->absoluteString(), int(box.width),
                                           int(box.height), NSUTF8StringEncoding, {}, view->maximumPageOperations_),
                                 view->request_);
            }
        });
        return;
    }
    mine->start(request_);
}

void UIWebView::finishLoad(std::shared_ptr<Page> page, const Ref<NSURLRequest>& finalRequest)
{
    if (!loading_) {
        return;
    }
    // A page whose parse spent its budget becomes a failure. request_ still takes the final
    // address first, so the error page names where the page came from.
    if (refused(page)) {
        if (finalRequest) {
            request_ = finalRequest;
        }
        failLoad(tooComplexError());
        return;
    }
    fetch_ = nullptr;
    if (finalRequest) {
        request_ = finalRequest;
    }
    // All picture work for the old page stops before the new page replaces it, and cancelRelayout
    // bumps the generation so a late rebuild of the old page is dropped.
    for (const auto& image : imageFetches_) {
        std::static_pointer_cast<ImageFetch>(image)->stop();
    }
    imageFetches_.clear();
    queuedImages_.clear();
    asideImages_.clear();
    imagesAsked_ = 0;
    imageRequestCount_ = 0;
    slowImages_ = false;
    cancelRelayout();
    relayoutCount_ = 0;
    // A null page, as from simulateFinishLoad, becomes an empty HTML page at the final address.
    page_ = page ? std::move(page)
                 : parsePage("", "text/html", request_ ? request_->URL()->absoluteString() : "", int(bounds().size.width),
                             int(bounds().size.height));
    errorPage_ = nullptr;
    title_ = page_->title;
    text_ = page_->text;
    loading_ = false;
    // The entry keeps the HTML, so going back or forward to an application page replays its text.
    HistoryEntry entry{request_, requestHTML_};
    // Example: history [A, B, C] at index 1, then a new load D: it is cut to [A, B], becomes [A,
    // B, D], and the index is 2. Back and Forward move the index only now that their load has
    // finished, and Reload replaces the current entry so a redirect is remembered.
    switch (move_) {
    case Move::Back:
        --historyIndex_;
        break;
    case Move::Forward:
        ++historyIndex_;
        break;
    case Move::Reload:
        if (historyIndex_ >= 0) history_[size_t(historyIndex_)] = entry;
        break;
    case Move::None:
        history_.resize(size_t(historyIndex_ + 1));
        history_.push_back(entry);
        historyIndex_ = NSInteger(history_.size()) - 1;
        break;
    }
    move_ = Move::None;
    // The page is shown before its pictures are requested, and the delegate is told last.
    showPage();
    fetchImages();
    if (auto delegate = delegate_.lock()) {
        delegate->webViewDidFinishLoad(self<UIWebView>());
    }
}

void UIWebView::failLoad(const Ref<NSError>& error)
{
    // Only a load in progress can fail; the page already shown stays, and history does not change.
    if (!loading_) {
        return;
    }
    fetch_ = nullptr;
    loading_ = false;
    move_ = Move::None;
    // A cancellation, such as the delegate refusing a redirect or a new load starting, shows no
    // error page.
    const bool cancelled = error && error->domain() == NSURLErrorDomain && error->code() == NSURLErrorCancelled;
    if (showsErrorPages_ && !cancelled) {
        errorPage_ = errorPage(error, request_, int(bounds().size.width), int(bounds().size.height));
        showPage();
    }
    if (auto delegate = delegate_.lock()) {
        delegate->webView_didFailLoadWithError(self<UIWebView>(), error);
    }
}

void UIWebView::fetchImages()
{
    if (!page_ || !page_->doc) {
        return;
    }
    // Takes the document's picture addresses as they are now. imagesAsked_ caps the total for the
    // page at kMaximumImagesPerPage across calls, and pictures past it stay blank.
    const std::vector<std::string> urls = page_->doc->takeImageRequests();
    if (!urls.empty()) {
        UIImage::installImageCodecs();  // a page's pictures are drawn, so they need their pixels
    }
    for (const std::string& url : urls) {
        if (imagesAsked_ >= kMaximumImagesPerPage) {
            break;
        }
        ++imagesAsked_;
        queuedImages_.push_back(url);
    }
    startQueuedImages();
}

void UIWebView::startQueuedImages()
{
    if (!page_) {
        return;
    }
    // Running means neither finished nor lingering; lingering pictures go on but do not hold a
    // place.
    size_t running = size_t(std::count_if(imageFetches_.begin(), imageFetches_.end(), [](const Ref<NSObject>& fetch) {
        auto image = std::static_pointer_cast<ImageFetch>(fetch);
        return !image->finished() && !image->lingering();
    }));
    const size_t places = slowImages_ ? kConcurrentImagesOfASlowPage : kConcurrentImages;
    while (running < places) {
        std::string url;
        bool secondTry = false;
        // The queue comes first. Set-aside pictures return as second tries only when the queue is
        // empty and fewer than kConcurrentImages are running. Example: on a slow page with 5
        // running, no set-aside picture starts until the count falls to 3.
        if (!queuedImages_.empty()) {
            url = std::move(queuedImages_.front());
            queuedImages_.pop_front();
        } else if (!asideImages_.empty() && running < kConcurrentImages) {
            // The pictures set aside come back once every other has had its turn, a few at a time.
            url = std::move(asideImages_.front());
            asideImages_.pop_front();
            secondTry = true;
        } else {
            break;
        }
        auto image = std::make_shared<ImageFetch>(weakSelf<UIWebView>(), page_, std::move(url), secondTry);
        imageFetches_.push_back(image);
        ++running;
        // Counts every fetch started, second tries included.
        ++imageRequestCount_;
        image->begin();
    }
}

void UIWebView::imageSetAside(const std::shared_ptr<Page>& page, const std::string& url)
{
    // Compared by pointer, so a picture set aside from a page that is no longer shown is
    // forgotten.
    if (page != page_) {
        return;  // a page no longer shown
    }
    asideImages_.push_back(url);
    // From now on this page gets kConcurrentImagesOfASlowPage places, until finishLoad resets it.
    slowImages_ = true;
    startQueuedImages();
}

size_t UIWebView::lingeringImageCount() const
{
    return size_t(std::count_if(imageFetches_.begin(), imageFetches_.end(), [](const Ref<NSObject>& fetch) {
        auto image = std::static_pointer_cast<ImageFetch>(fetch);
        return !image->finished() && image->lingering();
    }));
}

NSUInteger UIWebView::pendingImageCount() const
{
    // Pictures still waiting in either queue plus every unfinished connection, lingering ones
    // included.
    return NSUInteger(queuedImages_.size()) + NSUInteger(asideImages_.size()) + imageConnectionCount();
}

NSUInteger UIWebView::imageConnectionCount() const
{
    return NSUInteger(std::count_if(imageFetches_.begin(), imageFetches_.end(), [](const Ref<NSObject>& fetch) {
        return !std::static_pointer_cast<ImageFetch>(fetch)->finished();
    }));
}

void UIWebView::imageArrived(const std::shared_ptr<Page>& page, const std::string& url, const Ref<UIImage>& image)
{
    if (page != page_ || !page_->doc) {
        return;
    }
    // A missing image (failed, too big or not a picture) changes nothing. A set that takes effect
    // relays the page out, though not while an error page is shown.
    if (image && page_->doc->setImage(url, image) && !errorPage_) {
        scheduleRelayout();
    }
}

void UIWebView::scheduleRelayout()
{
    relayoutWanted_ = true;
    // Repeated calls coalesce: the flag is picked up by the scheduled or running relayout.
    if (relayoutRunning_ || relayoutTimer_) {
        return;  // the running one is followed by another; the scheduled one takes this change too
    }
    // Example: the last relayout started at 5.000; a picture arriving at 5.010 schedules one for
    // max(5.010, 5.0167) = 5.0167, and pictures before then only set relayoutWanted_. A negative
    // relayoutStarted_ runs it at once.
    const double at = relayoutStarted_ < 0 ? Clock::now() : std::max(Clock::now(), relayoutStarted_ + kRelayoutInterval);
    Weak<UIWebView> weak = weakSelf<UIWebView>();
    relayoutTimer_ = Clock::scheduleAt(at, [weak] {
        if (auto view = weak.lock()) {
            view->relayoutTimer_ = nullptr;
            view->beginRelayout();
        }
    });
}

void UIWebView::beginRelayout()
{
    if (!relayoutWanted_ || relayoutRunning_) {
        return;
    }
    relayoutWanted_ = false;
    // A refused document is not rebuilt; the wish is cleared so that it does not come back.
    if (!page_ || !page_->doc || !page_->doc->refusal().empty()) {
        return;
    }
    relayoutRunning_ = true;
    relayoutStarted_ = Clock::now();
    ++relayoutCount_;
    const CGSize size = bounds().size;
    // What the new layout needs is taken now; the page is made and laid out again on another thread
    // (a page of nested tables may take seconds), and replaces the one shown when it is ready.
    auto rebuild = std::make_shared<webpage::Document::Rebuild>(
        page_->doc->rebuild(std::max(1, int(std::floor(size.width))), int(size.height), maximumPageOperations_));
    // cancelRelayout, or any finished relayout, bumps the generation, so this result is used only
    // if nothing has happened in between.
    const uint64_t generation = relayoutGeneration_;
    Weak<UIWebView> weak = weakSelf<UIWebView>();
    dispatch_async(dispatch_get_global_queue(0, 0), [weak, rebuild, generation] {
        std::shared_ptr<webpage::Document> fresh = rebuild->build();
        dispatch_async(dispatch_get_main_queue(), [weak, fresh, generation]() mutable {
            if (auto view = weak.lock()) {
                view->relayoutArrived(generation, std::move(fresh));
            }
        });
    });
}

void UIWebView::relayoutArrived(uint64_t generation, std::shared_ptr<webpage::Document> fresh)
{
    if (generation != relayoutGeneration_) {
        return;  // for a page no longer shown
    }
    // A relayout that arrives unused, because it was refused or the page is gone, still ends the
    // run and bumps the generation.
    relayoutRunning_ = false;
    ++relayoutGeneration_;
    // A layout that spent its budget is dropped: the page goes on showing as it was laid out last, so a
    // page that showed is never taken away because a picture came in or the view turned.
    if (fresh && fresh->refusal().empty() && page_ && page_->doc) {
        std::shared_ptr<webpage::Document> old = page_->doc;
        const std::vector<webpage::Control*> before = old->controls();
        const auto focusedAt = std::find(before.begin(), before.end(), focused_);
        // The fresh document takes the old one's state before it replaces it.
        fresh->takeStateFrom(*old);
        page_->doc = fresh;
        if (focused_) {
            const std::vector<webpage::Control*> after = fresh->controls();
            // The focused control is found again by its position. Example: if the third control
            // was focused, after[2] becomes focused_; if there is no such control, focus and the
            // keyboard go away.
            const size_t index = size_t(focusedAt - before.begin());
            focused_ = focusedAt != before.end() && index < after.size() ? after[index] : nullptr;
            if (!focused_) {
                fieldView_->setHidden(true);
                if (isFirstResponder()) resignFirstResponder();
            }
        }
        layoutPage();
        pageView_->setNeedsDisplay();
        if (focused_) {
            fieldView_->setNeedsDisplay();
        }
        // The old page's engine document is let go away from the main thread (a big page takes a while).
        dispatch_async(dispatch_get_global_queue(0, 0), [old = std::move(old)]() mutable { old.reset(); });
    }
    // A change that came in while this relayout ran starts another one.
    if (relayoutWanted_) {
        scheduleRelayout();
    }
}

void UIWebView::cancelRelayout()
{
    // The new generation makes any rebuild still in flight be dropped when it arrives.
    ++relayoutGeneration_;
    relayoutWanted_ = false;
    relayoutRunning_ = false;
    if (relayoutTimer_) {
        relayoutTimer_->invalidate();
        relayoutTimer_ = nullptr;
    }
}

void UIWebView::goBack()
{
    if (canGoBack()) {
        const HistoryEntry& entry = history_[size_t(historyIndex_ - 1)];
        // The history index moves only when this load finishes (Move::Back); a refused or failed
        // load leaves it where it is.
        start(entry.request, UIWebViewNavigationTypeBackForward, Move::Back, entry.html);
    }
}

void UIWebView::goForward()
{
    if (canGoForward()) {
        const HistoryEntry& entry = history_[size_t(historyIndex_ + 1)];
        start(entry.request, UIWebViewNavigationTypeBackForward, Move::Forward, entry.html);
    }
}

void UIWebView::reload()
{
    if (request_) {
        // The current address is loaded again, with its HTML when it came from the application.
        start(request_, UIWebViewNavigationTypeReload, Move::Reload, requestHTML_);
    }
}

void UIWebView::stopLoading() { cancelLoad(); }

std::vector<Ref<NSURLRequest>> UIWebView::history() const
{
    std::vector<Ref<NSURLRequest>> out;
    for (const auto& entry : history_) {
        out.push_back(entry.request);
    }
    return out;
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script)
{
    scripts_.push_back(script);
    if (auto it = scriptResults_.find(script); it != scriptResults_.end()) {
        return it->second;
    }
    if (scriptHandler_) {
        return scriptHandler_(script);
    }
    // Collapsed first, so trailing whitespace is a single space that the loop below strips with
    // the semicolons.
    std::string expression = collapse(script);
    while (!expression.empty() && (expression.back() == ';' || expression.back() == ' ')) {
        expression.pop_back();
    }
    if (expression == "document.title") {
        return title_;
    }
    if (expression == "document.location.href" || expression == "window.location.href") {
        return request_ ? request_->URL()->absoluteString() : "";
    }
    if (expression == "document.body.innerText" || expression == "document.body.textContent") {
        return text_;
    }
    // document.getElementsByTagName('tag')[n].property
    static constexpr std::string_view prefix = "document.getElementsByTagName(";
    // Example: "document.getElementsByTagName('P')[2].innerText;" loses its ';' and yields tag
    // "p", index 2 and property innerText, which returns the collapsed text content.
    if (!page_ || !page_->doc || page_->isPlainText || expression.rfind(prefix, 0) != 0) {
        return "";
    }
    std::string_view rest = std::string_view(expression).substr(prefix.size());
    // Either quote works; the name ends at the next quote of the same kind.
    if (rest.empty() || (rest[0] != '\'' && rest[0] != '"')) {
        return "";
    }
    size_t close = rest.find(rest[0], 1);
    if (close == std::string_view::npos) {
        return "";
    }
    std::string tag = lower(std::string(rest.substr(1, close - 1)));
    rest = rest.substr(close + 1);
    if (rest.rfind(")[", 0) != 0) {
        return "";
    }
    rest = rest.substr(2);
    size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) {
        ++digits;
    }
    // At most six digits, so stoul cannot overflow and the index is at most 999,999; the digits
    // must be followed by "].".
    if (digits == 0 || digits > 6 || rest.substr(digits, 2) != "].") {
        return "";
    }
    size_t index = std::stoul(std::string(rest.substr(0, digits)));
    std::string property(rest.substr(digits + 2));
    if (tag.empty() || (property != "innerHTML" && property != "innerText" && property != "textContent")) {
        return "";
    }
    if (property == "innerHTML") {
        return page_->doc->innerHTML(tag, index);
    }
    const std::string text = page_->doc->textContent(tag, index);
    return property == "innerText" ? collapse(text) : text;
}

// False for plain text and for a page without a document.
bool UIWebView::hasForm() const { return page_ && page_->doc && !page_->isPlainText && page_->doc->hasForm(); }

std::vector<UIWebView::Field> UIWebView::fields() const
{
    std::vector<Field> out;
    webpage::Document* doc = shownDocument();
    if (!doc) {
        return out;
    }
    // Frames are given in the view's coordinates: the scroll offset is subtracted. Example: at
    // offset 200, a field at y 500 reports y 300.
    const CGPoint offset = scrollView_->contentOffset();
    for (webpage::Control* c : doc->controls()) {
        Field field;
        field.name = c->name();
        field.type = typeName(c->kind());
        // For a select with a valid choice, the value is the second member of the chosen option;
        // otherwise it is the control's own value.
        field.value = c->kind() == webpage::Control::Kind::Select && c->selectedIndex() >= 0 &&
                              size_t(c->selectedIndex()) < c->options().size()
                          ? c->options()[size_t(c->selectedIndex())].second
                          : c->value();
        field.label = c->label();
        field.checked = c->checked();
        field.focused = c == focused_;
        field.frame = CGRectOffset(doc->frameOf(c), -offset.x, -offset.y);
        out.push_back(field);
    }
    return out;
}

CGRect UIWebView::frameOfElement(const std::string& tag, size_t index) const
{
    webpage::Document* doc = shownDocument();
    const CGRect frame = doc ? doc->frameOfElement(tag, index) : CGRectNull;
    const CGPoint offset = scrollView_->contentOffset();
    // A null frame, meaning no such element, is passed through without being shifted.
    return CGRectIsNull(frame) ? frame : CGRectOffset(frame, -offset.x, -offset.y);
}

CGRect UIWebView::frameOfLink(const std::string& href) const
{
    webpage::Document* doc = shownDocument();
    if (!doc) {
        return CGRectNull;
    }
    const CGRect frame = doc->frameOfLink(href);
    const CGPoint offset = scrollView_->contentOffset();
    // The same conversion as frameOfElement: a found link's frame is shifted into view
    // coordinates.
    return CGRectIsNull(frame) ? frame : CGRectOffset(frame, -offset.x, -offset.y);
}

// ---- Touches and keys ------------------------------------------------------------------------------

void UIWebView::pageTapped(CGPoint point)
{
    // Taps on an error page, or while a load is in progress, do nothing.
    webpage::Document* doc = page_ && !errorPage_ ? page_->doc.get() : nullptr;
    if (!doc || loading_) {
        return;
    }
    const webpage::Hit hit = doc->hitTest(point);
    // A control under the finger takes the tap before any link around it.
    if (hit.control) {
        activate(hit.control, point);
        return;
    }
    if (isFirstResponder()) {
        resignFirstResponder();
    }
    if (!hit.href.empty() && request_) {
        // A link to a place on the same page does not navigate.
        if (hit.href[0] == '#') {
            return;  // a place on this page
        }
        Ref<NSURL> base = NSURL::URLWithString(doc->resolveBase());
        // The link resolves against the document's base address when that parses; otherwise it
        // stands alone.
        Ref<NSURL> target = base ? NSURL::URLWithString_relativeToURL(hit.href, base) : NSURL::URLWithString(hit.href);
        if (target) {
            // It is rebuilt from its absolute string, so the request carries a plain address
            // rather than a relative URL.
            navigate(NSURLRequest::requestWithURL(NSURL::URLWithString(target->absoluteString())),
                     UIWebViewNavigationTypeLinkClicked);
        }
    }
}

void UIWebView::activate(webpage::Control* control, std::optional<CGPoint> point)
{
    using Kind = webpage::Control::Kind;
    // A disabled control ignores the tap and keeps the current focus.
    if (control->disabled()) {
        return;
    }
    switch (control->kind()) {
    case Kind::Text:
    case Kind::Password:
    case Kind::TextArea:
        focus(control);
        // The caret is placed only for a real tap that left the control focused, not for a key
        // that activated it.
        if (point && focused_ == control && page_ && page_->doc) {
            // The caret goes where the finger fell, between the characters nearest it.
            forgetSelectionAnchor();
            setEditedSelection(NSMakeRange(page_->doc->characterIndexNearestPoint(control, *point), 0));
        }
        return;
    case Kind::Checkbox:
        focus(nullptr);
        control->setChecked(!control->checked());
        break;
    case Kind::Radio:
        focus(nullptr);
        // A radio that is already on stays on when tapped again.
        if (!control->checked() && page_ && page_->doc) {
            // One of a group: the others of the same name in the page go off.
            for (webpage::Control* other : page_->doc->controls()) {
                if (other->kind() == Kind::Radio && other->name() == control->name()) {
                    other->setChecked(false);
                }
            }
            control->setChecked(true);
        }
        break;
    case Kind::Select:
        focus(nullptr);
        chooseOption(control);
        break;
    case Kind::Submit:
        focus(nullptr);
        submit(control);
        // Returns without the redraw below, since submitting may start a load that replaces the
        // page.
        return;
    default:
        focus(nullptr);
        break;
    }
    pageView_->setNeedsDisplay();
}

void UIWebView::focus(webpage::Control* control)
{
    // Focusing the control that already has focus does nothing, so the caret keeps its place.
    if (focused_ == control) {
        return;
    }
    if (focused_) {
        focused_->setFocused(false);
    }
    focused_ = control;
    fieldView_->setHidden(true);
    if (control) {
        control->setFocused(true);
        if (control->isTextEntry()) {
            // The keyboard's traits are set before becoming first responder, so the keyboard comes
            // up with them.
            setSecureTextEntry(control->kind() == webpage::Control::Kind::Password);
            // Return sends a one-line field's form and breaks a text area's line: its key says which.
            setReturnKeyType(control->kind() == webpage::Control::Kind::TextArea ? UIReturnKeyDefault : UIReturnKeyGo);
            // The caret starts after the field's last character.
            control->setSelection(NSMakeRange(NSString::length(control->value()), 0));
            forgetSelectionAnchor();
            if (page_ && page_->doc) {
                fieldView_->setFrame(page_->doc->frameOf(control));
                fieldView_->setHidden(false);
                fieldView_->setNeedsDisplay();
            }
            becomeFirstResponder();
            caretMoved(fieldView_);
        }
        // Every newly focused control is scrolled into sight, text or not; focus(nullptr) instead
        // gives up the keyboard.
        revealFocused();
    } else if (isFirstResponder()) {
        resignFirstResponder();
    }
    pageView_->setNeedsDisplay();
}

// Returns the control itself when it submits. Otherwise it returns the first enabled submit
// control whose submission has the same action and method, matching on those two alone, or null
// when the field belongs to no form.
webpage::Control* UIWebView::submitterFor(webpage::Control* field) const
{
    if (field->isSubmit()) {
        return field;
    }
    if (!page_ || !page_->doc) {
        return nullptr;
    }
    webpage::Document::Submission mine;
    if (!page_->doc->submission(field, mine)) {
        return nullptr;
    }
    for (webpage::Control* other : page_->doc->controls()) {
        webpage::Document::Submission theirs;
        if (other->isSubmit() && !other->disabled() && page_->doc->submission(other, theirs) &&
            theirs.action == mine.action && theirs.method == mine.method) {
            return other;
        }
    }
    return nullptr;
}

CGFloat UIWebView::keyboardOverlap() const
{
    auto window = this->window();
    if (!UIKeyboard::isVisible() || !window) {
        return 0;
    }
    // Both rectangles are compared in window coordinates; a keyboard entirely to the side of the
    // view covers nothing.
    const CGRect mine = convertRect_toView(bounds(), nullptr);
    const CGRect keyboard = CGRectOffset(UIKeyboard::frame(), -window->frame().origin.x, -window->frame().origin.y);
    if (keyboard.origin.x >= CGRectGetMaxX(mine) || CGRectGetMaxX(keyboard) <= mine.origin.x) {
        return 0;
    }
    // Everything below the keyboard's top is out of sight, under the keyboard or past the screen's edge.
    return std::clamp<CGFloat>(CGRectGetMaxY(mine) - keyboard.origin.y, 0, bounds().size.height);
}

void UIWebView::revealFocused()
{
    webpage::Document* doc = page_ && !errorPage_ ? page_->doc.get() : nullptr;
    if (!focused_ || !doc) {
        return;
    }
    // Only the part above the keyboard's inset counts as visible.
    const CGFloat visible = bounds().size.height - scrollView_->contentInset().bottom;
    CGRect target = doc->frameOf(focused_);
    if (webpage::Control* submitter = submitterFor(focused_)) {
        // The button that sends the form comes along when both fit.
        const CGRect both = CGRectUnion(target, doc->frameOf(submitter));
        // 16 is the 8-point margin kept above and below.
        if (both.size.height + 16 <= visible) {
            target = both;
        }
    }
    CGPoint offset = scrollView_->contentOffset();
    // Example: with 264 visible, a field at 600–630 and offset 0, the offset becomes 638 − 264 =
    // 374; the top check leaves it there, since 592 ≥ 374.
    if (CGRectGetMaxY(target) + 8 > offset.y + visible) {
        offset.y = CGRectGetMaxY(target) + 8 - visible;
    }
    if (target.origin.y - 8 < offset.y) {
        offset.y = target.origin.y - 8;
    }
    // The furthest offset allowed also counts the keyboard's inset, so the content under the
    // keyboard can still scroll into sight.
    const CGFloat most = scrollView_->contentSize().height + scrollView_->contentInset().bottom - bounds().size.height;
    offset.y = std::max<CGFloat>(0, std::min(offset.y, most));
    if (offset.y != scrollView_->contentOffset().y) {
        scrollView_->setContentOffset(offset);
    }
}

void UIWebView::keyboardMoved()
{
    const CGFloat overlap = keyboardOverlap();
    UIEdgeInsets inset = scrollView_->contentInset();
    if (overlap > 0) {
        // What the keyboard covers can still be scrolled to; the field goes above it.
        if (!offsetBeforeKeyboard_) {
            offsetBeforeKeyboard_ = scrollView_->contentOffset();
        }
        inset.bottom = overlap;
        scrollView_->setContentInset(inset);
        revealFocused();
    } else if (offsetBeforeKeyboard_) {
        inset.bottom = 0;
        scrollView_->setContentInset(inset);
        CGPoint offset = *offsetBeforeKeyboard_;
        offsetBeforeKeyboard_.reset();
        // The saved offset is clamped, because the page may have become shorter while the keyboard
        // was up.
        const CGFloat most = std::max<CGFloat>(0, scrollView_->contentSize().height - bounds().size.height);
        offset.y = std::clamp<CGFloat>(offset.y, 0, most);
        scrollView_->setContentOffset(offset);
    }
}

// Only a focused control makes the view able to take keys.
bool UIWebView::canBecomeFirstResponder() const { return focused_ != nullptr && isUserInteractionEnabled(); }

bool UIWebView::becomeFirstResponder()
{
    if (isFirstResponder()) {
        return true;
    }
    if (!canBecomeFirstResponder()) {
        return false;
    }
    UIKeyboard::Switch keepKeyboard;
    if (!UIResponder::becomeFirstResponder()) {
        return false;
    }
    UIKeyboard::inputDidBegin();
    return true;
}

bool UIWebView::resignFirstResponder()
{
    if (!isFirstResponder()) {
        // When not first responder, the base class answers and nothing else is touched.
        return UIResponder::resignFirstResponder();
    }
    if (!UIResponder::resignFirstResponder()) {
        return false;
    }
    caretStopped();
    if (focused_) {
        focused_->setFocused(false);
        focused_ = nullptr;
        fieldView_->setHidden(true);
        pageView_->setNeedsDisplay();
    }
    UIKeyboard::inputDidEnd();
    return true;
}

bool UIWebView::hasText() const { return focused_ && !focused_->value().empty(); }

bool UIWebView::beginEditingIfNeeded() { return isFirstResponder() || becomeFirstResponder(); }

const std::string& UIWebView::editedText() const
{
    // A static empty string, so a reference can be returned when nothing is being edited.
    static const std::string none;
    return focused_ && focused_->isTextEntry() ? focused_->value() : none;
}

NSRange UIWebView::editedSelection() const
{
    return focused_ && focused_->isTextEntry() ? focused_->selection() : NSMakeRange(0, 0);
}

NSRange UIWebView::selectedRange() const { return editedSelection(); }

void UIWebView::setEditedSelection(NSRange range)
{
    if (!focused_ || !focused_->isTextEntry()) {
        return;
    }
    focused_->setSelection(range);
    caretMoved(fieldView_);
}

void UIWebView::replaceEdited(NSRange range, const std::string& replacement)
{
    if (!focused_ || !focused_->isTextEntry()) {
        return;
    }
    std::string text = replacement;
    if (focused_->kind() != webpage::Control::Kind::TextArea) {
        // One line: pasted line breaks become spaces.
        std::replace(text.begin(), text.end(), '\n', ' ');
        std::replace(text.begin(), text.end(), '\r', ' ');
    }
    const std::string& value = focused_->value();
    const NSUInteger length = NSString::length(value);
    // The range is clamped to the value. Example: for a value of length 5, a range (7, 3) becomes
    // (5, 0), which appends; the caret then sits after the inserted text.
    range.location = std::min(range.location, length);
    range.length = std::min(range.length, length - range.location);
    focused_->setValue(NSString::stringByReplacingCharactersInRange_withString(value, range, text));
    focused_->setSelection(NSMakeRange(range.location + NSString::length(text), 0));
    forgetSelectionAnchor();
    caretMoved(fieldView_);
    fieldChanged();
}

void UIWebView::fieldChanged()
{
    // While the overlay shows, only it is redrawn; otherwise the whole page view is.
    if (focused_ && focused_->isTextEntry() && !fieldView_->isHidden()) {
        fieldView_->setNeedsDisplay();
    } else {
        pageView_->setNeedsDisplay();
    }
}

void UIWebView::insertText(const std::string& text)
{
    if (!focused_) {
        return;
    }
    using Kind = webpage::Control::Kind;
    // Handled one character at a time: a Tab or a Return can change the focus midway, so focused_
    // is read again for each character.
    for (char32_t c : NSString::toUTF32(text)) {
        webpage::Control* field = focused_;
        if (!field) {
            return;
        }
        // Tab moves the focus forward; the remaining characters go to the newly focused control.
        if (c == '\t') {
            moveKeyFocus(false);
            continue;
        }
        if (c == '\n' || c == '\r') {
            if (field->kind() == Kind::TextArea) {
                replaceEdited(field->selection(), "\n");
                continue;
            }
            if (field->kind() == Kind::Checkbox || field->kind() == Kind::Radio || field->kind() == Kind::Select) {
                continue;
            }
            // Return submits the field's form, as its first submit button would.
            webpage::Control* submitter = submitterFor(field);
            focus(nullptr);
            submit(submitter ? submitter : field);
            return;
        }
        // Space on a control that is not text acts like a tap on it.
        if (c == ' ' && !field->isTextEntry()) {
            activate(field);
            if (focused_ != field && !field->isSubmit()) {
                focus(field);  // a check box keeps the focus it was toggled with
            }
            pageView_->setNeedsDisplay();
            continue;
        }
        // Control characters below 0x20 that reach here are ignored.
        if (field->isTextEntry() && c >= 0x20) {
            replaceEdited(field->selection(), NSString::fromUTF32(std::u32string(1, c)));
        }
    }
}

void UIWebView::deleteBackward()
{
    if (!focused_ || !focused_->isTextEntry()) {
        return;
    }
    // Deletes only when rangeForDeleteBackward finds something to delete, for example nothing at
    // the start of an empty selection.
    if (std::optional<NSRange> range = rangeForDeleteBackward(focused_->value(), focused_->selection())) {
        replaceEdited(*range, std::string());
    }
}

bool UIWebView::moveKeyFocus(bool backward)
{
    webpage::Document* doc = page_ && !errorPage_ ? page_->doc.get() : nullptr;
    if (!doc) {
        return false;
    }
    const std::vector<webpage::Control*> order = doc->focusableControls();
    if (order.empty()) {
        return false;
    }
    // With no control focused, forward starts at the first control and backward at the last.
    auto at = std::find(order.begin(), order.end(), focused_);
    size_t next;
    if (at == order.end()) {
        next = backward ? order.size() - 1 : 0;
    } else {
        const size_t index = size_t(at - order.begin());
        // The order wraps around. Example: with 3 controls and index 0 going backward, (0 + 3 − 1)
        // % 3 = 2.
        next = backward ? (index + order.size() - 1) % order.size() : (index + 1) % order.size();
    }
    // The first responder stays with the page while the focus moves between its fields.
    webpage::Control* target = order[next];
    if (focused_) {
        focused_->setFocused(false);
    }
    // Cleared so that focus(target) runs in full even when the target is the control already
    // focused, as on a page with a single control.
    focused_ = nullptr;
    focus(target);
    // focus() becomes first responder only for text, so a check box or select reached by Tab takes
    // the keys here.
    if (!target->isTextEntry() && !isFirstResponder()) {
        becomeFirstResponder();
    }
    return true;
}

void UIWebView::chooseOption(webpage::Control* select)
{
    // The chooser holds the page weakly and the select's position among the controls, because a
    // relayout may replace the control objects while the sheet is up. A choice applies only if the
    // same Page is still shown.
    class Chooser : public NSObject, public UIActionSheetDelegate {
    public:
        Weak<UIWebView> web;
        std::weak_ptr<Page> page;
        size_t control = 0;  // its place among the page's controls (a new layout makes new ones)
        void actionSheet_clickedButtonAtIndex(const Ref<UIActionSheet>& sheet, NSInteger index) override
        {
            auto view = web.lock();
            std::vector<webpage::Control*> controls;
            if (view && page.lock() == view->page_ && view->page_->doc) {
                controls = view->page_->doc->controls();
            }
            webpage::Control* select = control < controls.size() ? controls[control] : nullptr;
            if (select && index != sheet->cancelButtonIndex() && index >= 0 && size_t(index) < select->options().size()) {
                select->setSelectedIndex(int(index));
                view->pageView_->setNeedsDisplay();
            }
            if (view) {
                view->optionSheet_ = nullptr;
            }
        }
    };
    if (select->options().empty()) {
        return;
    }
    auto chooser = std::make_shared<Chooser>();
    chooser->web = weakSelf<UIWebView>();
    chooser->page = page_;
    const std::vector<webpage::Control*> controls = page_ && page_->doc ? page_->doc->controls() : std::vector<webpage::Control*>();
    // A select that is not found gets the position controls.size(), which the tap's bounds check
    // rejects.
    chooser->control = size_t(std::find(controls.begin(), controls.end(), select) - controls.begin());
    auto sheet = UIActionSheet::create();
    sheet->setDelegate(chooser);
    for (const auto& option : select->options()) {
        sheet->addButtonWithTitle(option.first);
    }
    // The cancel button is added last, so the option buttons' indices match the options' indices.
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("取消"));
    // optionSheet_ holds the chooser until a button is tapped, and the tap handler clears it.
    optionSheet_ = chooser;
    sheet->showInView(self<UIView>());
}

bool UIWebView::submit(webpage::Control* submitter)
{
    webpage::Document::Submission form;
    // Returns false without navigating when the control belongs to no form or the page has no
    // address.
    if (!page_ || !page_->doc || !page_->doc->submission(submitter, form) || !request_) {
        return false;
    }
    std::string encoded;
    for (const auto& [name, value] : form.fields) {
        if (!encoded.empty()) {
            encoded += '&';
        }
        // Each name and value is encoded in the page's own encoding, and pairs are joined with
        // '&'.
        encoded += formEncode(name, page_->encoding) + "=" + formEncode(value, page_->encoding);
    }
    Ref<NSURL> base = NSURL::URLWithString(page_->doc->resolveBase());
    if (!base) {
        base = request_->URL();
    }
    // An empty action sends the form to the current page's address.
    Ref<NSURL> target = form.action.empty() ? request_->URL() : NSURL::URLWithString_relativeToURL(form.action, base);
    if (!target) {
        refuseSubmission();  // an action that is no address at all
        return false;
    }
    Ref<NSMutableURLRequest> submission;
    if (form.method == "post") {
        submission = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(target->absoluteString()));
        if (!submission->URL()) {
            refuseSubmission();
            return false;
        }
        submission->setHTTPMethod("POST");
        submission->setValue_forHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
        submission->setHTTPBody(NSData::dataWithString(encoded));
    } else {
        std::string address = target->absoluteString();
        address = address.substr(0, std::min(address.find('?'), address.find('#')));
        submission = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(address + "?" + encoded));
        if (!submission->URL()) {
            refuseSubmission();
            return false;
        }
    }
    // Goes through navigate, so the delegate is asked and refused schemes still fail where the
    // person can see it.
    return navigate(submission, UIWebViewNavigationTypeFormSubmitted);
}

bool UIWebView::submitFirstForm(const std::map<std::string, std::string>& values)
{
    if (!page_ || !page_->doc || page_->isPlainText) {
        return false;
    }
    bool hasForm = false;
    // firstSubmitter reports through hasForm whether there is any form, and returns the submit
    // control to use, if any.
    webpage::Control* submitter = page_->doc->firstSubmitter(hasForm);
    if (!hasForm) {
        return false;
    }
    // What the user typed goes into the fields of those names.
    for (webpage::Control* c : page_->doc->controls()) {
        auto given = values.find(c->name());
        if (given != values.end() && c->kind() != webpage::Control::Kind::Submit) {
            c->setValue(given->second);
        }
    }
    if (submitter) {
        return submit(submitter);
    }
    // A form without a submit button still goes, as its first field's Return would send it.
    for (webpage::Control* c : page_->doc->controls()) {
        webpage::Document::Submission unused;
        if (page_->doc->submission(c, unused)) {
            return submit(c);
        }
    }
    return false;
}

// ---- Test driving ----------------------------------------------------------------------------------

bool UIWebView::simulateFinishLoad() { return simulateFinishLoad(nullptr); }

bool UIWebView::simulateFinishLoad(const Ref<NSURL>& finalURL)
{
    if (!loading_) {
        return false;
    }
    // The fetch is dropped, so nothing from the network arrives later and competes with this
    // result.
    dropFetch();
    Ref<NSURLRequest> finalRequest = request_;
    // When given, finalURL becomes the final address, as a redirect would.
    if (finalURL && request_) {
        Ref<NSMutableURLRequest> redirected = request_->mutableCopy();
        redirected->setURL(finalURL);
        finalRequest = redirected;
    }
    // A null page finishes as an empty HTML page.
    finishLoad(nullptr, finalRequest);
    return true;
}

bool UIWebView::simulateFinishLoadWithHTML(const std::string& html, const Ref<NSURL>& finalURL)
{
    if (!loading_) {
        return false;
    }
    dropFetch();
    Ref<NSURLRequest> finalRequest = request_;
    if (finalURL && request_) {
        Ref<NSMutableURLRequest> redirected = request_->mutableCopy();
        redirected->setURL(finalURL);
        finalRequest = redirected;
    }
    const std::string url = finalRequest && finalRequest->URL() ? finalRequest->URL()->absoluteString() : "";
    // The HTML is parsed at the view's size with its operations budget, so a page too complex for
    // it fails as a real load would.
    finishLoad(parsePage(html, "text/html", url, int(bounds().size.width), int(bounds().size.height), NSUTF8StringEncoding,
                         {}, maximumPageOperations_),
               finalRequest);
    return true;
}

bool UIWebView::simulateFailLoad(const Ref<NSError>& error)
{
    if (!loading_) {
        return false;
    }
    // The fetch is dropped before the failure, so a late callback cannot report as well.
    dropFetch();
    failLoad(error);
    return true;
}

bool UIWebView::simulateNavigation(const Ref<NSURLRequest>& request, UIWebViewNavigationType navigationType)
{
    // Goes through start, so the delegate may refuse it just as it would a real tap.
    return request && start(request, navigationType, Move::None);
}
