// Hostile pages as the web view takes them: each page is parsed, laid out at 320 points and its first
// screen drawn, in a child process of its own with a deadline and an address-space cap, so a page
// that costs without end is measured without taking the machine with it.
//   BM_HostileNotSelector  a 300 KB style whose one selector nests 50,000 ":not("
//   BM_HostileNestedLists  100,000 nested "<ul><li>" (800 KB)
//   BM_HostileNestedTables 30,000 nested "<table><tr><td>"
// Counters: seconds (wall time of the child until it answered), peak_MB (the child's peak resident
// memory), shown (1: the page was laid out and drawn; 0: refused with a message; -1: the child was
// killed at the deadline or died).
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

#include "platform/graphics/CGContext.h"
#include "platform/uikit/WebDocument.h"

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

}  // namespace bench_webpage_hostile_cpp
}  // namespace

BENCHMARK_MAIN();
