// Pages that would cost without end: deep selectors, deep nesting, nested tables, floods of words and
// of pictures. Each page shows, cut to its bounds, or is refused with a message; the page's own form
// still goes out while its pictures never finish.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/fixtures/NestedSignInPage.h"
#include "platform/cfnetwork/NSURLConnection.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/graphics/CGContext.h"
#include "platform/screen/UIScreenInput.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWebView.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/WebDocument.h"
#include "service/HeldReplies.h"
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

// A picture of one colour, as PNG bytes.
std::string pngOf(size_t width, size_t height, uint32_t argb)
{
    auto image = UIImage::imageWithCGImage(CGImage::create(width, height, std::vector<uint32_t>(width * height, argb)));
    return UIImagePNGRepresentation(image)->string();
}

// The page of the field had eleven tables, whose layout takes seconds in a sanitizer build; six show the
// same behaviour.
std::string nestedSignInPage(int pictures = 120, int levels = 6) { return ::nestedSignInPage(pictures, levels); }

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

// The budget counts the page's own work and memory: a large ordinary page shows under the default
// budget however busy the rest of the process is (here another thread takes and touches about a
// gigabyte while the page is made and laid out), the same page always costs the same, and pages whose
// tables' grids would take gigabytes are refused for their memory before the grid is made.
TEST(WebViewHostilePageTest, TheBudgetCountsThePagesOwnWorkAndMemory)
{
    std::string large = "<html><head><title>长页</title></head><body><h1>西湖短片 West Lake shorts</h1>"
                        "<form action=\"/s\"><input name=\"q\"><input type=\"submit\"></form><table>";
    for (int row = 0; row < 300; ++row) {
        large += "<tr><td>第" + std::to_string(row) + "行</td><td><a href=\"/v/" + std::to_string(row) +
                 "\">morning on the lake 西湖的早晨</a></td><td><b>128</b> 人看过</td></tr>";
    }
    large += "</table>";
    for (int section = 0; section < 500; ++section) {
        large += "<h2>第" + std::to_string(section) + "节</h2><p>今天在西湖边拍的一段短片，配上了新的<b>滤镜</b>。"
                 "The light on the water changed every minute, and the <i>old film</i> filter kept its warmth.</p>"
                 "<ul><li><a href=\"/a\">一</a></li><li><a href=\"/b\">two</a></li></ul>";
    }
    large += "</body></html>";
    ASSERT_GT(large.size(), 150u * 1024);

    std::atomic<bool> parsing{true};
    std::atomic<size_t> taken{0};
    std::mutex lock;
    std::condition_variable done;
    std::thread hog([&] {
        // Takes memory in 64 MiB pieces, writing every page of it, up to about a gigabyte, and holds it
        // while the page is being made.
        std::vector<std::unique_ptr<char[]>> pieces;
        constexpr size_t kPiece = size_t(64) << 20;
        while (parsing && pieces.size() < 16) {
            pieces.emplace_back(new char[kPiece]);
            std::memset(pieces.back().get(), int(pieces.size()), kPiece);
            taken += kPiece;
        }
        std::unique_lock<std::mutex> hold(lock);
        done.wait(hold, [&] { return !parsing; });
    });
    std::vector<std::shared_ptr<webpage::Document>> made;
    while (made.size() < 2 || (taken < (size_t(1) << 30) && made.size() < 4)) {
        auto doc = webpage::Document::parse(large, "http://127.0.0.1/large", webpage::Limits());
        doc->layout(320, 480);
        made.push_back(doc);
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        parsing = false;
    }
    done.notify_all();
    hog.join();
    for (const auto& doc : made) {
        EXPECT_EQ(doc->refusal(), "");
        EXPECT_GT(doc->height(), 10000);
        EXPECT_EQ(doc->controls().size(), 2u);
        // The same page costs the same, whatever else the process did meanwhile.
        EXPECT_EQ(doc->spentOperations(), made.front()->spentOperations());
    }

    struct Case {
        const char* name;
        std::string html;
        const char* why;
    } cases[] = {
        {"a cell spanning two thousand million columns",
         "<html><body><table><tr><td colspan=\"2000000000\">x</td></tr></table></body></html>", "memory"},
        {"a cell of a table built of styled blocks, spanning two thousand million columns",
         "<html><body><div style=\"display: table\"><div style=\"display: table-row\"><div style=\"display: "
         "table-cell\" colspan=\"2000000000\">x</div></div></div></body></html>",
         "memory"},
        {"a thousand rows, each a million columns wide",
         "<html><body><table>" + repeat("<tr><td colspan=\"1000000\">x</td></tr>", 1000) + "</table></body></html>",
         "memory"},
    };
    for (const auto& c : cases) {
        auto doc = webpage::Document::parse(c.html, "http://127.0.0.1/hostile", webpage::Limits());
        doc->layout(320, 480);
        EXPECT_NE(doc->refusal().find(c.why), std::string::npos) << c.name << ": " << doc->refusal();
        EXPECT_EQ(doc->height(), 0) << c.name;
    }
}

struct Fixture {
    MainThreadScope main;
    standin::HttpServer server;
    explicit Fixture(standin::ServerOptions options = {}) : server(std::move(options)) { show(); }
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

    void show()
    {
        web->setDelegate(browser);
        window->addSubview(web);
        window->makeKeyAndVisible();
    }
    ~Fixture() { window->setHidden(true); }
    std::string url(const std::string& path) const { return "http://" + server.hostPort() + path; }
    // Small pictures of eight by eight pixels at /pic.
    void servePictures()
    {
        const std::string png = pngOf(8, 8, 0xFF2060C0);
        server.route("/pic", [png](const standin::Request&) {
            standin::Response response;
            response.headers.push_back({"Content-Type", "image/png"});
            response.body = png;
            return response;
        });
    }
    std::optional<UIWebView::Field> field(const std::string& name) const
    {
        for (const auto& f : web->fields()) {
            if (f.name == name) return f;
        }
        return std::nullopt;
    }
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
    ScopedManualClock clock;  // no picture outlasts its place: the few asked for first are all there are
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

// The first pictures of a page drip a byte every two seconds, for minutes: 4, 20 or 100 of them before
// the page's others. Each gives its place after half a second on the clock and goes on beside the
// others, or, past a dozen doing so, is set aside to be asked for again after them, while a page that
// sets pictures aside tries more at once: the others all arrive within a few seconds however many slow
// ones stand before them (they waited 36 s behind 20, 196 s behind 100), each asked for once, and the
// slow ones keep a bounded number of connections.
TEST(WebViewHostilePageTest, SlowPicturesDoNotHoldBackThePagesOthers)
{
    struct Case {
        size_t slow;
        size_t normal;
    } const cases[] = {{4, 30}, {20, 40}, {100, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.slow) + " slow pictures before " + std::to_string(c.normal));
        ScopedManualClock clock;
        // Room for every connection a slow picture set aside leaves open on the server until its next byte.
        Fixture f({.maxConnections = 512});
        f.servePictures();
        const std::string png = pngOf(8, 8, 0xFF2060C0);
        f.server.route("/slow", [png](const standin::Request&) {
            standin::Response response;
            response.headers.push_back({"Content-Type", "image/png"});
            response.body = png;
            return response;
        });
        f.server.addFault("/slow", standin::Fault::drip(1, std::chrono::seconds(2)).persistent());
        std::string html = "<html><body>";
        for (size_t i = 0; i < c.slow; ++i) {
            html += "<img src=\"/slow?n=" + std::to_string(i) + "\" width=\"8\" height=\"8\">";
        }
        for (size_t i = 0; i < c.normal; ++i) {
            html += "<img src=\"/pic?n=" + std::to_string(i) + "\" width=\"8\" height=\"8\">";
        }
        f.serve("/signin", html + "</body></html>");

        f.load("/signin");
        ASSERT_TRUE(pumpMainUntil([&] { return f.browser->finished == 1; }, std::chrono::seconds(60)));
        ASSERT_TRUE(pumpMainUntil([&] { return f.server.requestCount("/slow") == 4; }, std::chrono::seconds(60)));
        EXPECT_EQ(f.server.requestCount("/pic"), 0u) << "the slow ones hold every place while the clock stands";

        // The clock moves a quarter of a second at a time, once every request the page made has reached
        // the server and every normal picture the server was asked for is in the page.
        const double start = clock.now();
        const auto settled = [&] {
            return f.server.requestCount("/slow") + f.server.requestCount("/pic") == f.web->imageRequestCount() &&
                   f.web->pendingImageCount() == c.slow + c.normal - f.server.requestCount("/pic");
        };
        double othersIn = -1;
        NSUInteger mostConnections = 0;
        for (int step = 0; step < 120 && (othersIn < 0 || clock.now() < start + othersIn + 2); ++step) {
            clock.advance(0.25);
            ASSERT_TRUE(pumpMainUntil(settled, std::chrono::seconds(60)))
                << f.server.requestCount("/slow") << " + " << f.server.requestCount("/pic") << " asked, "
                << f.web->imageRequestCount() << " sent, " << f.web->pendingImageCount() << " on their way";
            mostConnections = std::max(mostConnections, f.web->imageConnectionCount());
            if (othersIn < 0 && f.server.requestCount("/pic") == c.normal) {
                othersIn = clock.now() - start;
            }
        }
        ASSERT_GE(othersIn, 0) << f.server.requestCount("/pic") << " of the others asked for";
        EXPECT_LE(othersIn, 5.0);
        EXPECT_EQ(f.web->pendingImageCount(), c.slow);
        // Slow ones go on beside the others (a dozen) and a few more are tried at once while the others
        // wait; once the others are in, a dozen go on beside and four hold their places.
        EXPECT_LE(mostConnections, 28u);
        EXPECT_LE(f.web->imageConnectionCount(), 16u);
        if (c.slow <= 12) {
            EXPECT_EQ(f.server.requestCount("/slow"), c.slow) << "room for all of them beside the others";
        }
    }
}

// The pictures of a page that arrive within one frame share one layout, made away from the main thread:
// with the clock standing still, a page of 120 pictures is laid out again once when the first of them
// comes and once more, for all the others, when the next frame is due.
TEST(WebViewHostilePageTest, PicturesArrivingWithinAFrameShareOneLayout)
{
    ScopedManualClock clock;
    Fixture f;
    f.servePictures();
    f.serve("/signin", nestedSignInPage());
    f.load("/signin");
    ASSERT_TRUE(pumpMainUntil([&] { return f.browser->finished == 1; }, std::chrono::seconds(60)));
    ASSERT_EQ(f.browser->error, nullptr);
    ASSERT_TRUE(pumpMainUntil([&] { return f.web->pendingImageCount() == 0 && f.web->relayoutCount() >= 1; },
                              std::chrono::seconds(60)));
    EXPECT_EQ(f.server.requestCount("/pic"), 120u);
    EXPECT_LE(f.web->relayoutCount(), 2u);

    clock.advance(1.0 / 60);
    ASSERT_TRUE(pumpMainUntil([&] { return !f.web->isRelayoutPending(); }, std::chrono::seconds(60)));
    EXPECT_LE(f.web->relayoutCount(), 2u);
    EXPECT_FALSE(f.web->showsErrorPage());
    // Every picture has its size in the page now.
    for (size_t i : {size_t(0), size_t(60), size_t(119)}) {
        EXPECT_EQ(f.web->frameOfElement("img", i).size.width, 8) << i;
    }
    EXPECT_TRUE(f.field("user"));
}

// What the person did on the page goes on in its new layout: a field typed into before the pictures
// came keeps its text, its caret and the keys; and a later layout that spends the page's budget is
// dropped, so a page that showed is never replaced by the error page because a picture came in.
TEST(WebViewHostilePageTest, APageThatShowedKeepsItsFieldsAndNeverTurnsIntoTheErrorPage)
{
    for (const bool starved : {false, true}) {
        SCOPED_TRACE(starved ? "the new layout spends its budget" : "the new layout shows");
        Fixture f;
        f.servePictures();
        standin::HeldReplies held(f.server, "/pic");
        f.serve("/signin", nestedSignInPage(24));
        f.load("/signin");
        ASSERT_TRUE(pumpMainUntil([&] { return f.browser->finished == 1 && f.web->pageDrawn(); },
                                  std::chrono::seconds(60)));
        // The pictures' requests go out from the main loop: it turns while they are waited for.
        ASSERT_TRUE(pumpMainUntil([&] { return held.held() >= 1; }, std::chrono::seconds(60)));
        std::optional<UIWebView::Field> user = f.field("user");
        ASSERT_TRUE(user);
        UIScreenInput::tap(f.web->convertPoint_toView(CGPointMake(CGRectGetMidX(user->frame), CGRectGetMidY(user->frame)),
                                                      nullptr));
        ASSERT_TRUE(UIScreenInput::typeText("xiao"));
        if (starved) {
            f.web->setMaximumPageOperations(1000);
        }
        held.release();
        ASSERT_TRUE(pumpMainUntil([&] { return f.web->pendingImageCount() == 0 && !f.web->isRelayoutPending(); },
                                  std::chrono::seconds(60)));
        EXPECT_GE(f.web->relayoutCount(), 1u);
        EXPECT_EQ(f.browser->error, nullptr);
        EXPECT_FALSE(f.web->showsErrorPage());
        EXPECT_EQ(f.web->pageTitle(), "授权");
        // The pictures have their sizes when the new layout showed; the page as it was when it did not.
        EXPECT_EQ(f.web->frameOfElement("img", 23).size.width, starved ? 0 : 8);
        ASSERT_TRUE(UIScreenInput::typeText("ming"));
        user = f.field("user");
        ASSERT_TRUE(user);
        EXPECT_EQ(user->value, "xiaoming");
        EXPECT_TRUE(user->focused);
        EXPECT_EQ(f.web->selectedRange().location, 8u);
        UIKeyboard::reset();
    }
}

}  // namespace WebViewHostilePageTest_cpp
}  // namespace
