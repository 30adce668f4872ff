// Hostile pages as the web view takes them: each page is parsed, laid out at 320 points and its first
// screen drawn, in a child process of its own with a deadline and an address-space cap, so a page
// that costs without end is measured without taking the machine with it.
//   BM_HostileNotSelector  a 300 KB style whose one selector nests 50,000 ":not("
//   BM_HostileNestedLists  100,000 nested "<ul><li>" (800 KB)
//   BM_HostileNestedTables 30,000 nested "<table><tr><td>"
// Counters: seconds (wall time of the child until it answered), peak_MB (the child's peak resident
// memory), shown (1: the page was laid out and drawn; 0: refused with a message; -1: the child was
// killed at the deadline or died).
//   BM_SlowPicturesBeforeOthers/N  a web view in a window loads, over loopback from the stand-in server, a
//                              page of N pictures dripping a byte every two seconds before 40 others;
//                              counters: seconds (from the load until the 40 others are in), done (0: not
//                              in by the deadline), most_connections (the page's picture connections open
//                              at once, sampled every main-loop turn)
// Run from build-release/: bin/bench_webpage_hostile
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/foundation/MainThread.h"
#include "platform/graphics/CGContext.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIWebView.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/WebDocument.h"
#include "service/HttpServer.h"

namespace {
namespace bench_webpage_hostile_cpp {

constexpr int kDeadlineSeconds = 60;
constexpr rlim_t kAddressSpaceCap = rlim_t(6) << 30;

std::string repeat(const std::string& piece, int times)
{
    std::string out;
    out.reserve(piece.size() * size_t(times));
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::string notSelectorPage()
{
    return "<html><head><style>" + repeat(":not(", 50000) + "p" + repeat(")", 50000) +
           " { color: red }</style></head><body><p>hello</p></body></html>";
}

std::string nestedListsPage() { return "<html><body>" + repeat("<ul><li>", 100000) + "x</body></html>"; }

std::string nestedTablesPage() { return "<html><body>" + repeat("<table><tr><td>", 30000) + "x</body></html>"; }

struct Outcome {
    double seconds = 0;
    double peakMB = 0;
    int shown = -1;
};

// The page taken in a child: 1 when it shows, 0 when it is refused.
int takePage(const std::string& html)
{
    auto doc = webpage::Document::parse(html, "http://127.0.0.1/hostile", webpage::Limits());
    doc->layout(320, 480);
    if (!doc->refusal().empty()) {
        return 0;
    }
    CGContextRef context = CGContext::createImageContext(CGSizeMake(320, 480), 2);
    doc->draw(context, CGRectMake(0, 0, 320, 480));
    return 1;
}

Outcome measure(const std::string& html)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const rlimit cap{kAddressSpaceCap, kAddressSpaceCap};
        ::setrlimit(RLIMIT_AS, &cap);
        const char shown = char('0' + takePage(html));
        [[maybe_unused]] ssize_t w = ::write(fds[1], &shown, 1);
        ::_exit(0);
    }
    ::close(fds[1]);
    Outcome out;
    pollfd p{fds[0], POLLIN, 0};
    char answer = 0;
    if (::poll(&p, 1, kDeadlineSeconds * 1000) == 1 && ::read(fds[0], &answer, 1) == 1) {
        out.shown = answer - '0';
    } else {
        ::kill(child, SIGKILL);
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    out.peakMB = double(usage.ru_maxrss) / 1024.0;
    return out;
}

void run(benchmark::State& state, const std::string& html)
{
    Outcome outcome;
    for (auto _ : state) {
        outcome = measure(html);
    }
    state.counters["seconds"] = outcome.seconds;
    state.counters["peak_MB"] = outcome.peakMB;
    state.counters["shown"] = outcome.shown;
}

void BM_HostileNotSelector(benchmark::State& state) { run(state, notSelectorPage()); }
void BM_HostileNestedLists(benchmark::State& state) { run(state, nestedListsPage()); }
void BM_HostileNestedTables(benchmark::State& state) { run(state, nestedTablesPage()); }
BENCHMARK(BM_HostileNotSelector)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileNestedLists)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileNestedTables)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SlowPicturesBeforeOthers(benchmark::State& state)
{
    MainThreadScope main;
    standin::ServerOptions options;
    options.maxConnections = 512;
    standin::HttpServer server(options);
    const std::string png = UIImagePNGRepresentation(UIImage::imageWithCGImage(
                                                         CGImage::create(8, 8, std::vector<uint32_t>(64, 0xFF2060C0))))
                                ->string();
    const auto picture = [png](const standin::Request&) {
        standin::Response response;
        response.headers.push_back({"Content-Type", "image/png"});
        response.body = png;
        return response;
    };
    server.route("/pic", picture);
    server.route("/slow", picture);
    server.addFault("/slow", standin::Fault::drip(1, std::chrono::seconds(2)).persistent());
    const size_t slow = size_t(state.range(0));
    constexpr size_t kOthers = 40;
    std::string html = "<html><body>";
    for (size_t i = 0; i < slow; ++i) {
        html += "<img src=\"/slow?n=" + std::to_string(i) + "\" width=\"8\" height=\"8\">";
    }
    for (size_t i = 0; i < kOthers; ++i) {
        html += "<img src=\"/pic?n=" + std::to_string(i) + "\" width=\"8\" height=\"8\">";
    }
    html += "</body></html>";
    server.route("/page", [html](const standin::Request&) {
        standin::Response response;
        response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
        response.body = html;
        return response;
    });
    double seconds = 0;
    bool done = false;
    NSUInteger most = 0;
    for (auto _ : state) {
        server.clearRequests();
        Ref<UIWindow> window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
        Ref<UIWebView> web = UIWebView::initWithFrame(window->bounds());
        window->addSubview(web);
        window->makeKeyAndVisible();
        const auto start = std::chrono::steady_clock::now();
        web->loadRequest(NSURLRequest::requestWithURL(NSURL::URLWithString("http://" + server.hostPort() + "/page")));
        done = pumpMainUntil(
            [&] {
                most = std::max(most, web->imageConnectionCount());
                return !web->isLoading() && server.requestCount("/pic") >= kOthers && web->pendingImageCount() <= slow;
            },
            std::chrono::seconds(600));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        web->stopLoading();
        window->setHidden(true);
    }
    state.counters["seconds"] = seconds;
    state.counters["done"] = done;
    state.counters["most_connections"] = double(most);
}
BENCHMARK(BM_SlowPicturesBeforeOthers)->Arg(20)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace bench_webpage_hostile_cpp
}  // namespace

BENCHMARK_MAIN();
