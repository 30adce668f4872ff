// A sign-in page that lays itself out again for its pictures, as the web view takes it: tables inside
// each other (the argument: 8 or 11 of them, about 3.5 KB) with a form in the innermost, and 120 small
// pictures without sizes of their own, served over loopback by the stand-in server. A web view of 320 x 480 points in a window
// loads it and every picture, while the main loop is watched by a timer that fires every millisecond:
// the longest gap between two of its firings is the longest item the main loop served (what a person
// feels as a frozen screen). A frame has 16.7 ms.
//   BM_SignInPageWithPictures  counters: longest_item_ms (the longest main-loop item), relayouts (how
//                              often the page was laid out again), turns (the timer's firings),
//                              seconds (from the load until every picture is in the page)
//   BM_SignInPageLayout        one layout of the page alone; counter: operations (of the page budget)
// Run from build-release/bin: ./bench_webpage_signin
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "../tests/support/fixtures/NestedSignInPage.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/foundation/NSTimer.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIWebView.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/WebDocument.h"
#include "service/HttpServer.h"

namespace {
namespace bench_webpage_signin_cpp {

using Steady = std::chrono::steady_clock;

std::string signInPage(int levels) { return nestedSignInPage(120, levels); }

// A timer on the main loop that fires every millisecond, keeping the longest gap between two firings:
// the longest item the loop served in between, give or take the millisecond.
struct Watch {
    Steady::time_point last = Steady::now();
    double longest = 0;
    size_t turns = 0;
    Ref<NSTimer> timer;
    void start()
    {
        last = Steady::now();
        timer = Clock::scheduleAfter(0.001, [this] { beat(); });
    }
    void beat()
    {
        const Steady::time_point now = Steady::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        ++turns;
        timer = Clock::scheduleAfter(0.001, [this] { beat(); });
    }
    void stop()
    {
        if (timer) timer->invalidate();
        timer = nullptr;
    }
};

void BM_SignInPageWithPictures(benchmark::State& state)
{
    MainThreadScope main;
    standin::HttpServer server;
    const std::string html = signInPage(int(state.range(0)));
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
    bool done = false;
    bool errorPage = false;
    for (auto _ : state) {
        Ref<UIWindow> window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
        Ref<UIWebView> web = UIWebView::initWithFrame(window->bounds());
        window->addSubview(web);
        window->makeKeyAndVisible();
        Watch watch;
        const Steady::time_point start = Steady::now();
        watch.start();
        web->loadRequest(NSURLRequest::requestWithURL(NSURL::URLWithString("http://" + server.hostPort() + "/signin")));
        done = pumpMainUntil(
            [&] {
                web->layer()->layoutAndDisplayTreeIfNeeded();
                return !web->isLoading() && web->pendingImageCount() == 0 && !web->isRelayoutPending() &&
                       web->pageDrawn();
            },
            std::chrono::seconds(600));
        seconds = std::chrono::duration<double>(Steady::now() - start).count();
        watch.stop();
        longest = std::max(longest, watch.longest);
        relayouts = web->relayoutCount();
        turns = watch.turns;
        errorPage = web->showsErrorPage();
        window->setHidden(true);
    }
    state.counters["longest_item_ms"] = longest;
    state.counters["relayouts"] = double(relayouts);
    state.counters["turns"] = double(turns);
    state.counters["seconds"] = seconds;
    state.counters["done"] = done;  // 0: the page and its pictures were not all in by the deadline
    state.counters["error_page"] = errorPage;
}
BENCHMARK(BM_SignInPageWithPictures)->Arg(8)->Arg(11)->Iterations(1)->Unit(benchmark::kMillisecond);

// One layout of the page alone (what each picture used to cost the main thread), and the budget it spends.
void BM_SignInPageLayout(benchmark::State& state)
{
    auto doc = webpage::Document::parse(signInPage(int(state.range(0))), "http://127.0.0.1/signin", webpage::Limits());
    for (auto _ : state) {
        benchmark::DoNotOptimize(doc->layout(320, 480));
    }
    state.counters["operations"] = double(doc->spentOperations());
}
BENCHMARK(BM_SignInPageLayout)->Arg(8)->Arg(11)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace bench_webpage_signin_cpp
}  // namespace

BENCHMARK_MAIN();
