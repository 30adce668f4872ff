// Pages that would cost without end: deep selectors, deep nesting, nested tables, floods of words and
// of pictures. Each page shows, cut to its bounds, or is refused with a message; the page's own form
// still goes out while its pictures never finish.
#include <gtest/gtest.h>

#include <string>

#include "platform/cfnetwork/NSURLConnection.h"
#include "platform/foundation/MainThread.h"
#include "platform/graphics/CGContext.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWebView.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/WebDocument.h"
#include "service/HttpServer.h"

namespace {
namespace WebViewHostilePageTest_cpp {

std::string repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The colour of the page's ink in a box of the page, drawn at one pixel a point (0: no ink).
uint32_t inkIn(webpage::Document& doc, CGRect box)
{
    CGContextRef context = CGContext::createImageContext(CGSizeMake(320, 200), 1);
    context->setFillColor(CGColor::createGray(1, 1));
    context->fillRect(CGRectMake(0, 0, 320, 200));
    doc.draw(context, CGRectMake(0, 0, 320, 200));
    CGImageRef image = CGBitmapContextCreateImage(context);
    for (int y = int(box.origin.y); y < int(CGRectGetMaxY(box)); ++y) {
        for (int x = int(box.origin.x); x < int(CGRectGetMaxX(box)); ++x) {
            const uint32_t argb = image->pixelAt(size_t(x), size_t(y));
            if ((argb & 0xFFFFFF) != 0xFFFFFF) return argb;
        }
    }
    return 0;
}

TEST(WebViewHostilePageTest, StyleRulesWithSelectorsTooDeepOrComplexAreLeftOut)
{
    struct Case {
        std::string sheet;
        bool kept;
    } cases[] = {
        {"p { color: red }", true},
        {"ul > li a:not(.x), div p { color: red }", true},
        {":not(:not(:not(p))) { color: red }", true},
        {":not(:not(:not(:not(p)))) { color: red }", false},
        {"a b c d e f g h i { color: red }", true},
        {"a b c d e f g h i j { color: red }", false},
        {"a>b>c>d>e>f>g>h>i>j { color: red }", false},
        {"p, " + repeat("x", 300) + " { color: red }", false},
        {"p:not(" + repeat(":not(", 500) + "p" + repeat(")", 500) + ") { color: red }", false},
        {"@font-face { font-family: x; src: url(x.ttf) }", false},
        {"@media screen { p { color: red } }", true},
        {"@media screen { @media screen { @media screen { p { color: red } } } }", false},
        {"p { color: red; { nested } }", false},
    };
    for (const auto& c : cases) {
        size_t left = 100;
        const std::string bounded = webpage::boundStyleSheet(c.sheet, webpage::Limits(), left);
        EXPECT_EQ(bounded.find("color") != std::string::npos, c.kept) << c.sheet << " -> " << bounded;
    }
    // A page has so many selectors in all; rules past them are left out.
    size_t left = 3;
    EXPECT_NE(webpage::boundStyleSheet("a, b { color: red }", webpage::Limits(), left).find("color"), std::string::npos);
    EXPECT_EQ(webpage::boundStyleSheet("c, d { color: red }", webpage::Limits(), left).find("color"), std::string::npos);
    EXPECT_EQ(left, 0u);
}

// A style whose one selector nests :not( thousands deep (each level read again at every match) shows
// at once without the rule: the text is not red.
TEST(WebViewHostilePageTest, APageWithADeepSelectorShowsWithoutIt)
{
    const int depth = 4000;  // even: the rule would make every paragraph red
    const std::string html = "<html><head><style>" + repeat(":not(", depth) + "p" + repeat(")", depth) +
                             " { color: red }</style></head><body><p>你好 hello</p></body></html>";
    auto doc = webpage::Document::parse(html, "http://127.0.0.1/deep", webpage::Limits());
    doc->layout(320, 480);
    ASSERT_EQ(doc->refusal(), "");
    const uint32_t ink = inkIn(*doc, CGRectMake(0, 0, 320, 60));
    ASSERT_NE(ink, 0u);
    EXPECT_FALSE(((ink >> 16) & 0xFF) > 150 && (ink & 0xFF) < 100) << std::hex << ink;  // not red
}

// Pages whose styling or layout multiplies without end spend the budget and are refused; the same
// budget lets an ordinary page show, and a flood of words is cut to the page's share of text.
TEST(WebViewHostilePageTest, PagesThatMultiplyTheirWorkAreRefusedAndOthersShow)
{
    struct Case {
        const char* name;
        std::string html;
        bool refused;
    } cases[] = {
        {"nested tables", "<html><body>" + repeat("<table><tr><td>", 60) + "x</body></html>", true},
        {"nested lists", "<html><body>" + repeat("<ul><li>", 3000) + "x</body></html>", true},
        {"deep descendant selector",
         "<html><head><style>b i i i i i i p { color: red }</style></head><body>" + repeat("<i>", 150) +
             repeat("<p>x</p>", 200) + "</body></html>",
         true},
        {"an ordinary page",
         "<html><body><h1>登录</h1>" + repeat("<p>一段文字 some <b>text</b> <a href=\"/x\">link</a></p>", 50) +
             "<table><tr><td>a</td><td>b</td></tr></table><form><input name=\"u\"></form></body></html>",
         false},
    };
    webpage::Limits limits;
    limits.maxOperations = 300000;
    for (const auto& c : cases) {
        auto doc = webpage::Document::parse(c.html, "http://127.0.0.1/page", limits);
        doc->layout(320, 480);
        EXPECT_EQ(!doc->refusal().empty(), c.refused) << c.name << ": " << doc->refusal();
        if (c.refused) {
            EXPECT_EQ(doc->height(), 0) << c.name;
            EXPECT_TRUE(doc->controls().empty()) << c.name;
        } else {
            EXPECT_GT(doc->height(), 0) << c.name;
        }
    }

    limits = webpage::Limits();
    limits.maxTextPieces = 1000;
    auto words = webpage::Document::parse("<html><body><p>" + repeat("词 word ", 20000) + "</p></body></html>",
                                          "http://127.0.0.1/words", limits);
    words->layout(320, 480);
    EXPECT_EQ(words->refusal(), "");
    EXPECT_GT(words->text().size(), 500u);
    EXPECT_LT(words->text().size(), 4000u);
}

struct Fixture {
    MainThreadScope main;
    standin::HttpServer server;
    Ref<UIWindow> window = UIWindow::initWithFrame(UIScreen::mainScreen()->bounds());
    Ref<UIWebView> web = UIWebView::initWithFrame(CGRectMake(0, 0, 320, 480));

    class Browser : public NSObject, public UIWebViewDelegate {
    public:
        Ref<NSError> error;
        int finished = 0;
        void webViewDidFinishLoad(const Ref<UIWebView>&) override { ++finished; }
        void webView_didFailLoadWithError(const Ref<UIWebView>&, const Ref<NSError>& e) override { error = e; }
    };
    Ref<Browser> browser = std::make_shared<Browser>();

    Fixture()
    {
        web->setDelegate(browser);
        window->addSubview(web);
        window->makeKeyAndVisible();
    }
    ~Fixture() { window->setHidden(true); }
    std::string url(const std::string& path) const { return "http://" + server.hostPort() + path; }
    void serve(const std::string& path, std::string html)
    {
        server.route(path, [html](const standin::Request&) {
            standin::Response response;
            response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
            response.body = html;
            return response;
        });
    }
    void load(const std::string& path)
    {
        web->loadRequest(NSURLRequest::requestWithURL(NSURL::URLWithString(url(path))));
    }
};

// In the view, a refused page fails its load with a sentence the person reads, on the view's own page;
// an ordinary page under the same budget shows.
TEST(WebViewHostilePageTest, TheViewSaysAPageIsTooComplexInsteadOfStayingBlank)
{
    Fixture f;
    f.web->setMaximumPageOperations(300000);
    f.serve("/tables", "<html><body>" + repeat("<table><tr><td>", 60) + "x</body></html>");
    f.serve("/plain", "<html><head><title>plain</title></head><body><p>hello</p></body></html>");

    f.load("/tables");
    ASSERT_TRUE(pumpMainUntil([&] { return f.browser->error != nullptr; }, std::chrono::seconds(60)));
    EXPECT_EQ(f.browser->error->code(), UIWebViewErrorPageTooComplex);
    EXPECT_EQ(f.browser->error->localizedDescription(), "网页内容太复杂，无法显示");
    EXPECT_TRUE(f.web->showsErrorPage());
    EXPECT_FALSE(f.web->isLoading());

    f.load("/plain");
    ASSERT_TRUE(pumpMainUntil([&] { return f.browser->finished == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(f.web->pageTitle(), "plain");
    EXPECT_FALSE(f.web->showsErrorPage());
}

// A sign-in page with hundreds of pictures whose replies never come: only a few are asked for at once,
// and the form the person sends reaches the server.
TEST(WebViewHostilePageTest, PicturesThatNeverArriveDoNotHoldBackTheForm)
{
    Fixture f;
    std::string html = "<html><body><form method=\"post\" action=\"/login\"><input name=\"user\" value=\"xiaoming\">"
                       "<input type=\"submit\" value=\"授权\"></form>";
    for (int i = 0; i < 400; ++i) {
        html += "<img src=\"/picture?n=" + std::to_string(i) + "\" width=\"8\" height=\"8\">";
    }
    f.serve("/signin", html + "</body></html>");
    f.serve("/login", "<html><head><title>done</title></head></html>");
    f.server.addFault("/picture", standin::Fault::hangUntilStopped().persistent());

    f.load("/signin");
    ASSERT_TRUE(pumpMainUntil([&] { return f.browser->finished == 1; }, std::chrono::seconds(60)));
    // The pictures' requests go out from the main loop: it turns while they are waited for.
    ASSERT_TRUE(pumpMainUntil([&] { return f.server.requestCount("/picture") > 0; }, std::chrono::seconds(60)));
    EXPECT_GT(f.web->pendingImageCount(), 0u);

    ASSERT_TRUE(f.web->submitFirstForm());
    ASSERT_TRUE(pumpMainUntil([&] { return f.browser->finished == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(f.server.requestCount("/login"), 1u);
    EXPECT_EQ(f.web->pageTitle(), "done");
    EXPECT_LE(f.server.requestCount("/picture"), 4u);
}

}  // namespace WebViewHostilePageTest_cpp
}  // namespace
