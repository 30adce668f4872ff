// A sign-in page that lays itself out again for its pictures, as the web view takes it: about 6 KB of
// eleven tables inside each other with a form in the innermost, and 120 small pictures without sizes
// of their own, served over loopback by the stand-in server. A web view of 320 x 480 points in a window
// loads it and every picture, while the main loop is watched by a task that posts itself again each
// time it runs: the longest gap between two of its runs is the longest item the main loop served
// (what a person feels as a frozen screen). A frame has 16.7 ms.
//   BM_SignInPageWithPictures  counters: longest_item_ms (the longest main-loop item), relayouts (how
//                              often the page was laid out again), turns (main-loop items served),
//                              seconds (from the load until every picture is in the page)
// Run from build-release/bin: ./bench_webpage_signin
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIWebView.h"
#include "platform/uikit/UIWindow.h"
#include "service/HttpServer.h"

namespace {
namespace bench_webpage_signin_cpp {

using Steady = std::chrono::steady_clock;

std::string signInPage()
{
    std::string html = "<html><head><title>授权</title></head><body>";
    const int levels = 11;
    const int pictures = 120;
    int shown = 0;
    for (int level = 0; level < levels; ++level) {
        html += "<table border=\"0\" cellpadding=\"1\"><tr><td>";
        for (int i = 0; i < pictures / levels + (level < pictures % levels ? 1 : 0); ++i) {
            html += "<img src=\"/pic?n=" + std::to_string(shown++) + "\">";
        }
        html += "</td></tr><tr><td>";
    }
    html += "<form method=\"post\" action=\"/login\">帐号 <input name=\"user\"> 密码 <input type=\"password\" "
            "name=\"pass\"> <input type=\"submit\" value=\"登录\"></form>";
    for (int level = 0; level < levels; ++level) {
        html += "</td></tr></table>";
    }
    return html + "</body></html>";
}

// Posts itself to the main loop again every time it runs, keeping the longest gap between two runs.
struct Watch {
    Steady::time_point last = Steady::now();
    double longest = 0;
    size_t turns = 0;
    bool on = true;
    bool stopped = false;
    void beat()
    {
        if (!on) {
            stopped = true;
            return;
        }
        const Steady::time_point now = Steady::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        ++turns;
        NSRunLoop::mainRunLoop()->performBlock([this] { beat(); });
    }
};

void BM_SignInPageWithPictures(benchmark::State& state)
{
    MainThreadScope main;
    standin::HttpServer server;
    const std::string html = signInPage();
    server.route("/signin", [html](const standin::Request&) {
        standin::Response response;
        response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
        response.body = html;
        return response;
    });
    const std::string png = UIImagePNGRepresentation(UIImage::imageWithCGImage(
                                                         CGImage::create(8, 8, std::vector<uint32_t>(64, 0xFF2060C0))))
                                ->string();
    server.route("/pic", [png](const standin::Request&) {
        standin::Response response;
        response.headers.push_back({"Content-Type", "image/png"});
        response.body = png;
        return response;
    });
    double longest = 0;
    double seconds = 0;
    size_t relayouts = 0;
    size_t turns = 0;
    for (auto _ : state) {
        Ref<UIWindow> window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
        Ref<UIWebView> web = UIWebView::initWithFrame(window->bounds());
        window->addSubview(web);
        window->makeKeyAndVisible();
        Watch watch;
        const Steady::time_point start = Steady::now();
        NSRunLoop::mainRunLoop()->performBlock([&watch] { watch.beat(); });
        web->loadRequest(NSURLRequest::requestWithURL(NSURL::URLWithString("http://" + server.hostPort() + "/signin")));
        pumpMainUntil(
            [&] {
                web->layer()->layoutAndDisplayTreeIfNeeded();
                return !web->isLoading() && web->pendingImageCount() == 0 && !web->isRelayoutPending() &&
                       web->pageDrawn();
            },
            std::chrono::seconds(600));
        seconds = std::chrono::duration<double>(Steady::now() - start).count();
        watch.on = false;
        pumpMainUntil([&] { return watch.stopped; });
        longest = std::max(longest, watch.longest);
        relayouts = web->relayoutCount();
        turns = watch.turns;
        window->setHidden(true);
    }
    state.counters["longest_item_ms"] = longest;
    state.counters["relayouts"] = double(relayouts);
    state.counters["turns"] = double(turns);
    state.counters["seconds"] = seconds;
}
BENCHMARK(BM_SignInPageWithPictures)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace bench_webpage_signin_cpp
}  // namespace

BENCHMARK_MAIN();
