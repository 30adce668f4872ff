// An upload server behind a slow link: it takes a block's body a little at a time through a small
// receive window, so the block waits in the engine's socket long after send() took it. A block whose
// bytes keep moving is sent once however long that takes; one whose bytes stop moving is ended and
// sent again.
#include "raw_upload_server.h"
#include "upload_fixture.h"

#include "engine/crthttp.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace {
namespace upload_slowlink_test_cpp {

using namespace std::chrono_literals;
using uploadtest::UploadFixture;

constexpr size_t kNoStall = ~size_t(0);

// Listens on 127.0.0.1 with a receive window of a few KiB. Each connection reads one request: its head,
// then its body `piece` bytes every `interval`; the first connection stops reading after `stallAfter`
// body bytes and holds the rest unread until the server ends (later connections read at once). A whole
// body is answered "200" and the connection closed. Stops by itself after 30 seconds.
class SlowLinkServer : public uploadtest::RawUploadServer {
public:
    SlowLinkServer(size_t piece, std::chrono::milliseconds interval, size_t stallAfter)
        : RawUploadServer(4096), piece_(piece), interval_(interval), stallAfter_(stallAfter)
    {
        start();
    }
    ~SlowLinkServer() override { stop(); }

    // Bodies taken whole, and the longest time one of them took from its head on.
    int bodiesTaken() const { return bodies_.load(); }
    std::chrono::milliseconds longestBody()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return longest_;
    }

private:
    void serve(int fd, int index) override
    {
        // Without a stall every connection reads slowly: a block sent again is slow again.
        const bool first = index == 0;
        const size_t stallAfter = first ? stallAfter_ : kNoStall;
        const bool slow = first || stallAfter_ == kNoStall;
        std::string head;
        std::string early;
        size_t length = 0;
        if (!readHead(fd, head, early, length)) {
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        std::vector<char> buffer(piece_);
        size_t body = early.size();
        while (body < length) {
            if (body >= stallAfter) {
                while (pause(1s)) {
                }
                break;
            }
            if (slow && !pause(interval_)) {
                break;
            }
            const size_t n = receive(fd, buffer.data(), std::min(buffer.size(), length - body));
            if (n == 0) {
                break;
            }
            body += n;
        }
        if (body >= length) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                longest_ = std::max(longest_, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - start));
            }
            ++bodies_;
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }

    const size_t piece_;
    const std::chrono::milliseconds interval_;
    const size_t stallAfter_;
    std::chrono::milliseconds longest_{0};
    std::atomic<int> bodies_{0};
};

struct Link {
    const char* name;
    size_t stallAfter;  // body bytes the first connection reads before it stops reading
    size_t requests;    // requests the block takes
};

class UploadSlowLink : public UploadFixture, public ::testing::WithParamInterface<Link> {};

void PrintTo(const Link& l, std::ostream* out) { *out << l.name; }

}  // namespace upload_slowlink_test_cpp
}  // namespace

using namespace upload_slowlink_test_cpp;

TEST_P(UploadSlowLink, ABlockMovingPastTheDeadlineGoesOnceAndAStalledOneIsEnded)
{
    // 1 KiB every 100 ms: about five seconds for the block, past the exchange's deadline (its floor of
    // three real seconds at this time scale) yet never silent for long.
    constexpr size_t kSize = 48000;
    SlowLinkServer server(1024, 100ms, GetParam().stallAfter);
    writeFile("movie.flv", kSize);
    const uint32_t id = insertJob({.guid = "g", .filename = dir / "movie.flv", .uploadtoken = "sc1", .uploadsvr = server.hostPort()}, kSize);
    upload_manager_startjob();

    ASSERT_TRUE(waitFor([](const uploadtest::Record& r) { return r.line("delete curjob here") >= 0; }, 40s));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), GetParam().requests);
    for (const std::string& request : requests) {
        EXPECT_EQ(request, requests[0]);
    }
    EXPECT_NE(requests[0].find("o=0&l=48000"), std::string::npos) << requests[0];
    EXPECT_EQ(server.bodiesTaken(), 1);
    const uploadtest::Record r = record();
    const size_t ended = r.linesWith("socket [0] ") + r.linesWith("socket [1] ");
    if (GetParam().stallAfter == kNoStall) {
        EXPECT_EQ(ended, 0u);
        // What the case is about: the block's bytes took longer than the deadline to cross.
        EXPECT_GT(server.longestBody().count(), crtfun::net_timeout_realms(kUploadExchangeMs));
    } else {
        EXPECT_EQ(ended, 1u);
    }
    EXPECT_TRUE(ranges(id).empty());
    EXPECT_EQ(column("g", "status"), "3");
}

INSTANTIATE_TEST_SUITE_P(Links, UploadSlowLink,
                         ::testing::Values(Link{"MovingSlowly", kNoStall, 1}, Link{"Stalled", 2048, 2}),
                         [](const ::testing::TestParamInfo<Link>& info) { return std::string(info.param.name); });

namespace {
namespace upload_slowlink_test_cpp {

// Listens on 127.0.0.1 with a receive window of a few KiB and takes each request's body one byte a
// second, so the engine sees its block's bytes stop moving and sends it again and again; once told to
// read, later connections read the body at once and answer "200". Stops by itself after 30 seconds.
class ByteASecondServer : public uploadtest::RawUploadServer {
public:
    ByteASecondServer() : RawUploadServer(4096) { start(); }
    ~ByteASecondServer() override { stop(); }

    void readAtOnce() { fast_ = true; }

private:
    void serve(int fd, int) override
    {
        const bool fast = fast_.load();
        std::string head;
        std::string early;
        size_t length = 0;
        if (!readHead(fd, head, early, length)) {
            return;
        }
        char buffer[65536];
        for (size_t body = early.size(); body < length;) {
            if (!fast && !pause(1s)) {
                return;
            }
            const size_t n = receive(fd, buffer, fast ? std::min(sizeof buffer, length - body) : 1);
            if (n == 0) {
                return;
            }
            body += n;
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    std::atomic<bool> fast_{false};
};

}  // namespace upload_slowlink_test_cpp
}  // namespace

// Every block is cut and sent again while the status bar would show only "视频即将上传": after minutes
// without getting on (their floor of real seconds at this time scale) the person is told once, the
// upload keeps trying, and it completes once the server reads again.
TEST_F(UploadFixture, AnUploadServerTakingAByteASecondIsToldOnceAfterMinutesWithoutProgress)
{
    constexpr size_t kSize = 48000;
    ByteASecondServer server;
    const std::string bytes = writeFile("movie.flv", kSize);
    const uint32_t id = insertJob({.guid = "g", .filename = dir / "movie.flv", .uploadtoken = "sc1", .uploadsvr = server.hostPort()}, kSize);
    upload_manager_startjob();

    const std::string sentence = "视频上传已有5分钟没有进展，仍在自动重试";
    ASSERT_TRUE(waitFor([&](const uploadtest::Record& r) { return r.has(3, kErrorUploadDelayed, sentence, "g"); }, 25s));
    const size_t sent = server.requests().size();
    // Still trying: the block goes again after the notice, and the notice is not repeated.
    ASSERT_TRUE(waitFor([&](const uploadtest::Record&) { return server.requests().size() > sent + 1; }, 25s));
    {
        const uploadtest::Record r = record();
        EXPECT_EQ(r.count(3, kErrorUploadDelayed, sentence, "g"), 1u);
        EXPECT_FALSE(r.has(5, 2, "g", "4"));
        // Not told before the bound: minutes of the engine's clock, at least its floor of real seconds.
        uint64_t started = 0;
        uint64_t told = 0;
        for (const auto& e : r.events) {
            if (e.act == 3 && e.status == kErrorUploadDelayed && told == 0) {
                told = e.tick;
            }
        }
        for (const auto& line : r.lines) {
            if (started == 0 && line.message.rfind("upload_process_size g", 0) == 0) {
                started = line.tick;
            }
        }
        EXPECT_GE(told, started + kUploadStallMs);
    }
    EXPECT_EQ(ranges(id), (std::vector<std::pair<uint64_t, uint64_t>>{{0, kSize}}));

    server.readAtOnce();
    ASSERT_TRUE(waitFor([](const uploadtest::Record& r) { return r.has(5, 2, "g", "3"); }, 25s));
    EXPECT_TRUE(ranges(id).empty());
    EXPECT_EQ(record().count(3, kErrorUploadDelayed, sentence, "g"), 1u);
}
