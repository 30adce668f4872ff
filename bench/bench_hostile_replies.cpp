// What two hostile replies cost the client, measured in one run:
//   - a body that never ends, kept in memory: how much the process grows in kSeconds and whether the
//     request ended ("growth_MiB", "ended"), with the client's cap and, for comparison, without one;
//   - a picture sent gzip-encoded that inflates to 2 GiB: the CPU time the main thread spends while
//     the image downloader fails it at its cap ("main_cpu_ms"), the longest wall time between two
//     item ends of the main loop meanwhile ("longest_item_ms", which counts an idle loop's waiting)
//     and the most CPU the main thread spent between two item ends ("longest_item_cpu_ms");
//   - pictures whose bodies never end, kPictures at a time, each failed at the downloader's cap, while
//     the main loop keeps a frame timer at 60 Hz turning: the main thread's CPU time ("main_cpu_ms"),
//     the most CPU it spent between two item ends ("longest_item_cpu_ms": the longest item's work,
//     which waiting for work does not count in), the longest wall time between two frames
//     ("longest_frame_gap_ms", which also counts the time the thread waited for a core on a loaded
//     machine) and the frames it turned ("frames", against the wall time in "Time");
//   - a page of the service (a request built by PZRequest, read as a screen reads it: the reply decoded,
//     its items copied, or the failure put in words) that is hostile: a small gzip body that inflates
//     to 60 MiB of JSON, a plain 16 MiB JSON body, and a body just under the service's reply cap
//     (ServiceReply::kMaximumReplyBytes) holding videos with long titles. Each
//     reports the longest main-loop item while the reply arrives and is read ("longest_item_ms"), the
//     main thread's CPU time ("main_cpu_ms"), the process's growth ("growth_MiB"), the bytes on the wire
//     ("wire_KiB"), whether the screen got a page (1) or a failure (0) and how many items it copied;
//     the last case holds as many (empty) items as the value bound (ServiceReply::kMaximumReplyValues)
//     lets through, the most a screen can be handed.
//
//   build-release/bin/bench_hostile_replies
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "ProcessMemory.h"
#include "api/FailureText.h"
#include "api/PZRequest.h"
#include "api/ServiceReply.h"
#include "net/http/HTTPDataCompressor.h"
#include "net/http/HTTPRequest.h"
#include "net/webimage/WebImageDownloader.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/foundation/NSTimer.h"
#include "servers/HostileReplies.h"
#include "servers/ScriptedHTTPServer.h"

namespace {
namespace bench_hostile_replies_cpp {

constexpr double kSeconds = 5;

using bench::resetPeak;
using bench::statusKiB;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void endlessBody(benchmark::State& state, unsigned long long cap)
{
    MainThreadScope main;
    long growthKiB = 0;
    bool ended = false;
    for (auto _ : state) {
        TestServers::EndlessBodyServer endless("application/json", size_t(8) << 30, kSeconds + 5);
        const long before = resetPeak();
        auto request = HTTPRequest::requestWithURL(NSURL::URLWithString(endless.url("/feed.json")));
        request->setMaximumResponseLength(cap);
        request->startAsynchronous();
        ended = pumpMainUntil([&] { return request->isFinished(); },
                              std::chrono::milliseconds(static_cast<long>(kSeconds * 1000)));
        growthKiB = statusKiB("VmHWM") - before;
        request->clearDelegatesAndCancel();
        pumpMainUntil([&] { return request->isFinished(); }, std::chrono::seconds(5));
    }
    state.counters["growth_MiB"] = static_cast<double>(growthKiB) / 1024.0;
    state.counters["ended"] = ended ? 1 : 0;
    state.counters["cap_MiB"] = static_cast<double>(cap >> 20);
}

void BM_EndlessBody_WithTheCap(benchmark::State& state)
{
    endlessBody(state, HTTPRequest::kDefaultMaximumResponseLength);
}

void BM_EndlessBody_WithoutACap(benchmark::State& state)
{
    endlessBody(state, 0);
}

class Heard : public WebImageDownloaderDelegate {
public:
    void imageDownloader_didFinishWithImage(WebImageDownloader*, const Ref<UIImage>&) override { done = true; }
    void imageDownloader_didFailWithError(WebImageDownloader*, const Ref<NSError>&) override { done = true; }
    bool done = false;
};

void BM_GzipBombPicture(benchmark::State& state)
{
    MainThreadScope main;
    const size_t inflated = size_t(2) << 30;
    TestServers::gzipBomb(inflated);  // made before the clock starts
    double cpuMs = 0;
    double longestMs = 0;
    double longestCpuMs = 0;
    for (auto _ : state) {
        TestServers::ScriptedHTTPServer server;
        server.enqueue(TestServers::gzipBombReply(inflated));
        auto heard = std::make_shared<Heard>();
        auto lastEnd = std::chrono::steady_clock::now();
        double longest = 0;
        double lastEndCpu = threadCpuMs();
        double longestCpu = 0;
        NSRunLoop::setItemEndObserver([&] {
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - lastEnd).count());
            lastEnd = now;
            const double nowCpu = threadCpuMs();
            longestCpu = std::max(longestCpu, nowCpu - lastEndCpu);
            lastEndCpu = nowCpu;
        });
        const double startCpu = threadCpuMs();
        auto downloader = WebImageDownloader::downloaderWithURL_delegate(NSURL::URLWithString(server.url("/bomb.png")), heard);
        lastEnd = std::chrono::steady_clock::now();
        pumpMainUntil([&] { return heard->done; }, std::chrono::seconds(300));
        cpuMs = threadCpuMs() - startCpu;
        NSRunLoop::setItemEndObserver({});
        longestMs = longest;
        longestCpuMs = longestCpu;
    }
    state.counters["main_cpu_ms"] = cpuMs;
    state.counters["longest_item_ms"] = longestMs;
    state.counters["longest_item_cpu_ms"] = longestCpuMs;
    state.counters["inflated_GiB"] = static_cast<double>(inflated >> 30);
}

void BM_EndlessPictureBodies(benchmark::State& state)
{
    constexpr int kPictures = 8;
    constexpr int kRounds = 3;
    MainThreadScope main;
    double cpuMs = 0;
    double longestItemCpuMs = 0;
    double longestGapMs = 0;
    long frames = 0;
    for (auto _ : state) {
        TestServers::EndlessBodyServer endless("image/png", size_t(1) << 30, 60);
        double longestCpu = 0;
        double lastItemCpu = threadCpuMs();
        NSRunLoop::setItemEndObserver([&] {
            const double now = threadCpuMs();
            longestCpu = std::max(longestCpu, now - lastItemCpu);
            lastItemCpu = now;
        });
        // The screen's frames: a timer at 60 Hz on the main loop.
        long turned = 0;
        double longestGap = 0;
        auto lastFrame = std::chrono::steady_clock::now();
        auto frame = NSTimer::timerWithTimeInterval(1.0 / 60, true, [&](NSTimer&) {
            const auto now = std::chrono::steady_clock::now();
            longestGap = std::max(longestGap, std::chrono::duration<double, std::milli>(now - lastFrame).count());
            lastFrame = now;
            ++turned;
        });
        NSRunLoop::mainRunLoop()->addTimer(frame, kCFRunLoopCommonModes);
        const double startCpu = threadCpuMs();
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::shared_ptr<Heard>> heard;
            std::vector<Ref<WebImageDownloader>> downloaders;
            for (int i = 0; i < kPictures; ++i) {
                heard.push_back(std::make_shared<Heard>());
                const std::string path = "/endless" + std::to_string(round * kPictures + i) + ".png";
                downloaders.push_back(
                    WebImageDownloader::downloaderWithURL_delegate(NSURL::URLWithString(endless.url(path)), heard.back()));
            }
            pumpMainUntil([&] { return std::all_of(heard.begin(), heard.end(), [](const auto& h) { return h->done; }); },
                          std::chrono::seconds(120));
        }
        cpuMs = threadCpuMs() - startCpu;
        frame->invalidate();
        NSRunLoop::setItemEndObserver({});
        longestItemCpuMs = longestCpu;
        longestGapMs = longestGap;
        frames = turned;
    }
    state.counters["main_cpu_ms"] = cpuMs;
    state.counters["longest_item_cpu_ms"] = longestItemCpuMs;
    state.counters["longest_frame_gap_ms"] = longestGapMs;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["pictures"] = kPictures * kRounds;
}

// A feed page of about `bytes` whose list holds items shaped as the service's (about 60 bytes each),
// or, the worst a screen may get for its size, empty ones.
// A page of up to `bytes`: videos with titles of 300 characters (a page of text, as far within the
// value bound as a real page), or empty items; at most `items` of them.
std::string feedPage(size_t bytes, bool emptyItems = false, size_t items = SIZE_MAX)
{
    const std::string item = emptyItems ? "{},"
                                        : R"({"type":"channel","channel":{"scid":"3001","ext":{"t":")" +
                                              std::string(300, 'x') + R"("}}},)";
    std::string page = R"({"status":200,"msg":"","total":45,"result":[)";
    page.reserve(bytes + item.size() + 64);
    // The last item is the closing "{}".
    for (size_t added = 1; added < items && page.size() + item.size() + 4 < bytes; ++added) {
        page += item;
    }
    page += R"({}]})";
    return page;
}

// Reads a service reply as a screen does, on the main thread.
class ScreenLike : public HTTPRequestDelegate {
public:
    void requestFinished(const Ref<HTTPRequest>& request) override
    {
        const Value reply = ServiceReply::of(request);
        items = ServiceReply::mutableItems(ServiceReply::result(reply)).count();
        page = ServiceReply::succeeded(reply);
        done = true;
    }
    void requestFailed(const Ref<HTTPRequest>& request) override
    {
        sentence = FailureText::forRequest(request);
        done = true;
    }
    bool done = false;
    bool page = false;
    size_t items = 0;
    std::string sentence;
};

void servicePage(benchmark::State& state, size_t inflated, bool gzip, bool emptyItems = false, size_t mostItems = SIZE_MAX)
{
    MainThreadScope main;
    const std::string page = feedPage(inflated, emptyItems, mostItems);
    std::string body = page;
    if (gzip) {
        const std::optional<NSData> packed = HTTPDataCompressor::compressData_error(NSData::dataWithString(page), nullptr);
        body.assign(reinterpret_cast<const char*>(packed->bytes()), packed->length());
    }
    double cpuMs = 0;
    double longestMs = 0;
    long growthKiB = 0;
    bool gotPage = false;
    size_t items = 0;
    for (auto _ : state) {
        TestServers::ScriptedHTTPServer server;
        TestServers::Reply reply = TestServers::Reply::ok(body);
        reply.headerLines = {"Content-Type: application/json; charset=utf-8"};
        if (gzip) {
            reply.headerLines.push_back("Content-Encoding: gzip");
        }
        server.enqueue(reply);
        const std::string url = server.url("");
        ::setenv("OMBRI_SERVICE_HOST", url.substr(std::strlen("http://")).c_str(), 1);
        auto screen = std::make_shared<ScreenLike>();
        const long before = resetPeak();
        auto lastEnd = std::chrono::steady_clock::now();
        double longest = 0;
        NSRunLoop::setItemEndObserver([&] {
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - lastEnd).count());
            lastEnd = now;
        });
        const double startCpu = threadCpuMs();
        auto request = PZRequest::getV2plazaAtPage(1);
        request->setDelegate(screen);
        request->startAsynchronous();
        lastEnd = std::chrono::steady_clock::now();
        pumpMainUntil([&] { return screen->done; }, std::chrono::seconds(300));
        cpuMs = threadCpuMs() - startCpu;
        NSRunLoop::setItemEndObserver({});
        longestMs = longest;
        growthKiB = statusKiB("VmHWM") - before;
        gotPage = screen->page;
        items = screen->items;
        ::unsetenv("OMBRI_SERVICE_HOST");
    }
    state.counters["main_cpu_ms"] = cpuMs;
    state.counters["longest_item_ms"] = longestMs;
    state.counters["growth_MiB"] = static_cast<double>(growthKiB) / 1024.0;
    state.counters["wire_KiB"] = static_cast<double>(body.size()) / 1024.0;
    state.counters["page"] = gotPage ? 1 : 0;
    state.counters["items"] = static_cast<double>(items);
}

void BM_ServicePage_Gzip60MiB(benchmark::State& state)
{
    servicePage(state, size_t(60) << 20, true);
}

void BM_ServicePage_Plain16MiB(benchmark::State& state)
{
    servicePage(state, (size_t(16) << 20) - 4096, false);
}

void BM_ServicePage_JustUnderTheCap(benchmark::State& state)
{
    servicePage(state, ServiceReply::kMaximumReplyBytes - 4096, false);
}

// As many empty items as the value bound lets through (the envelope counts five values): the most
// items a screen can be handed.
void BM_ServicePage_AtTheValueBound_EmptyItems(benchmark::State& state)
{
    servicePage(state, ServiceReply::kMaximumReplyBytes - 4096, false, true, ServiceReply::kMaximumReplyValues - 5);
}

}  // namespace bench_hostile_replies_cpp
}  // namespace

BENCHMARK(bench_hostile_replies_cpp::BM_EndlessBody_WithTheCap)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_hostile_replies_cpp::BM_EndlessBody_WithoutACap)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_hostile_replies_cpp::BM_GzipBombPicture)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_hostile_replies_cpp::BM_ServicePage_Gzip60MiB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_hostile_replies_cpp::BM_ServicePage_Plain16MiB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_hostile_replies_cpp::BM_ServicePage_JustUnderTheCap)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_hostile_replies_cpp::BM_ServicePage_AtTheValueBound_EmptyItems)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(bench_hostile_replies_cpp::BM_EndlessPictureBodies)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
