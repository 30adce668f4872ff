// An upload server that never finishes its answer to a block, trickling it: header lines without end,
// or a byte now and then. The socket never falls silent, yet the engine ends the block's exchange at
// its deadline and sends the block again.
#include "upload_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace upload_trickle_test_cpp {

using namespace std::chrono_literals;
using uploadtest::Job;
using uploadtest::UploadFixture;

// Listens on 127.0.0.1; answers every request by trickling `piece` after `start` every 50 ms until the
// client closes, the server is destroyed or its 30-second lifetime ends.
class TricklingServer {
public:
    TricklingServer(std::string start, std::string piece) : start_(std::move(start)), piece_(std::move(piece))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    ~TricklingServer()
    {
        stop_ = true;
        acceptor_.join();
        for (std::thread& t : connections_) {
            t.join();
        }
        ::close(listener_);
    }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

    // The first line of every request, and how many exchanges the client ended.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }
    int closedByClient() const { return closedByClient_.load(); }

private:
    bool running() const { return !stop_ && std::chrono::steady_clock::now() < deadline_; }

    void acceptLoop()
    {
        while (running()) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    connections_.emplace_back([this, fd] { serve(fd); });
                }
            }
        }
    }

    // Reads the request head and its body; false when the client went away first.
    bool readRequest(int fd, std::string& firstLine)
    {
        std::string head;
        char buffer[65536];
        size_t body = 0;
        while (running()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) {
                continue;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return false;
            }
            const size_t headEnd = head.find("\r\n\r\n");
            if (headEnd == std::string::npos) {
                head.append(buffer, size_t(n));
                const size_t end = head.find("\r\n\r\n");
                if (end == std::string::npos) {
                    continue;
                }
                body = head.size() - end - 4;
                head.resize(end + 4);
            } else {
                body += size_t(n);
            }
            const size_t at = head.find("Content-Length: ");
            const size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
            if (body >= length) {
                firstLine = head.substr(0, head.find("\r\n"));
                return true;
            }
        }
        return false;
    }

    void serve(int fd)
    {
        std::string firstLine;
        while (readRequest(fd, firstLine)) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                requests_.push_back(firstLine);
            }
            bool first = true;
            while (running()) {
                const std::string& bytes = first ? start_ : piece_;
                first = false;
                if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
                    ++closedByClient_;
                    break;
                }
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) == 1) {
                    char c;
                    if (::recv(fd, &c, 1, MSG_PEEK) <= 0) {
                        ++closedByClient_;
                        break;
                    }
                }
            }
            break;
        }
        ::close(fd);
    }

    std::string start_;
    std::string piece_;
    int listener_ = -1;
    int port_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // touched by the acceptor only, joined after it
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::atomic<int> closedByClient_{0};
};

struct Trickle {
    const char* name;
    const char* start;
    const char* piece;
};

class UploadTrickle : public UploadFixture, public ::testing::WithParamInterface<Trickle> {};

void PrintTo(const Trickle& t, std::ostream* out) { *out << t.name; }

}  // namespace upload_trickle_test_cpp
}  // namespace

using namespace upload_trickle_test_cpp;

TEST_P(UploadTrickle, TheBlocksExchangeEndsAtItsDeadlineAndTheBlockGoesAgain)
{
    TricklingServer server(GetParam().start, GetParam().piece);
    writeFile("movie.flv", 1200);
    const uint32_t id = insertJob({.guid = "g", .filename = dir / "movie.flv", .uploadtoken = "sc1", .uploadsvr = server.hostPort()}, 1200);
    upload_manager_startjob();

    // The same block asked for again after the engine gave up on the first exchange. Without a bound
    // on the whole exchange the first would last until the answer outgrew its limit: minutes.
    ASSERT_TRUE(waitFor([&](const uploadtest::Record&) { return server.requests().size() >= 2; }, 20s));
    upload_manager_stopjob();
    const auto requests = server.requests();
    EXPECT_EQ(requests[0], requests[1]);
    EXPECT_NE(requests[0].find("o=0&l=1200"), std::string::npos) << requests[0];
    // The first exchange's server thread sees the close at its next look (every 50 ms), which a loaded
    // machine may put after the second request.
    EXPECT_TRUE(waitFor([&](const uploadtest::Record&) { return server.closedByClient() >= 1; }, 20s));
    EXPECT_GE(uploadtest::Journal::shared().snapshot().linesWith("socket [0] exchange too long") +
                  uploadtest::Journal::shared().snapshot().linesWith("socket [1] exchange too long"),
              1u);
    EXPECT_EQ(ranges(id), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1200}}));  // nothing taken as sent
}

INSTANTIATE_TEST_SUITE_P(Servers, UploadTrickle,
                         ::testing::Values(Trickle{"HeaderLinesWithoutEnd", "HTTP/1.1 200 OK\r\n", "X-Wait: 1\r\n"},
                                           Trickle{"AByteNowAndThen", "HTTP/1.1 200 OK\r\nX-Pad: ", "a"}),
                         [](const ::testing::TestParamInfo<Trickle>& info) { return std::string(info.param.name); });
