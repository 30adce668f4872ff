// An upload server behind a slow link: it takes a block's body a little at a time through a small
// receive window, so the block waits in the engine's socket long after send() took it. A block whose
// bytes keep moving is sent once however long that takes; one whose bytes stop moving is ended and
// sent again.
#include "upload_fixture.h"

#include "engine/crthttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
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
class SlowLinkServer {
public:
    SlowLinkServer(size_t piece, std::chrono::milliseconds interval, size_t stallAfter)
        : piece_(piece), interval_(interval), stallAfter_(stallAfter)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Before listen(), so that the window is small from the handshake on.
        const int window = 4096;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listening socket";
        }
        port_ = ntohs(address.sin_port);
        deadline_ = std::chrono::steady_clock::now() + 30s;
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~SlowLinkServer()
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        acceptor_.join();
        for (std::thread& t : connections_) {
            t.join();
        }
        ::close(listener_);
    }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

    // The first line of every request.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }
    // Bodies taken whole, and the longest time one of them took from its head on.
    int bodiesTaken() const { return bodies_.load(); }
    std::chrono::milliseconds longestBody()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return longest_;
    }

private:
    // Waits `period` unless the server ends first; false once it has ended.
    bool pause(std::chrono::milliseconds period)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        const auto until = std::min(std::chrono::steady_clock::now() + period, deadline_);
        wake_.wait_until(hold, until, [this] { return stop_; });
        return !stop_ && std::chrono::steady_clock::now() < deadline_;
    }

    void acceptLoop()
    {
        int index = 0;
        while (pause(0ms)) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    // Without a stall every connection reads slowly: a block sent again is slow again.
                    const bool first = index == 0;
                    connections_.emplace_back([this, fd, first] {
                        serve(fd, first ? stallAfter_ : kNoStall, first || stallAfter_ == kNoStall);
                    });
                    ++index;
                }
            }
        }
    }

    // Up to `most` bytes, waiting for them while the server runs; 0 when the client went away.
    size_t receive(int fd, char* buffer, size_t most)
    {
        while (pause(0ms)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1) {
                const ssize_t n = ::recv(fd, buffer, most, 0);
                return n > 0 ? size_t(n) : 0;
            }
        }
        return 0;
    }

    void serve(int fd, size_t stallAfter, bool slow)
    {
        std::string head;
        std::vector<char> buffer(piece_);
        size_t body = 0;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const size_t n = receive(fd, buffer.data(), buffer.size());
            if (n == 0) {
                ::close(fd);
                return;
            }
            head.append(buffer.data(), n);
        }
        const auto start = std::chrono::steady_clock::now();
        const size_t end = head.find("\r\n\r\n") + 4;
        body = head.size() - end;
        head.resize(end);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            requests_.push_back(head.substr(0, head.find("\r\n")));
        }
        const size_t at = head.find("Content-Length: ");
        const size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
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
        ::close(fd);
    }

    const size_t piece_;
    const std::chrono::milliseconds interval_;
    const size_t stallAfter_;
    int listener_ = -1;
    int port_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // touched by the acceptor only, joined after it
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::vector<std::string> requests_;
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
