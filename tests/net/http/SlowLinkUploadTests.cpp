// An upload over a slow link: the socket takes the whole body at once (its send buffer grows to
// megabytes), and the server takes it a little at a time through a small receive window. Neither the
// bytes written nor the bytes read move for seconds, but the socket's queue keeps falling: the body is
// moving, and the request goes on until the answer comes.
//
// The link is paced by the test, on the manual clock: the server takes the next piece of the body when
// the test lets it, and the clock moves only once the client's socket queue has fallen since the clock
// last moved. So the request outlives its limits many times over on the clock while the body moves,
// and however long the machine leaves the server or the client unscheduled, no silence comes of it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "HTTPTestSupport.h"
#include "platform/cfnetwork/CFHTTPReadStream.h"
#include "platform/foundation/Clock.h"

namespace {
namespace SlowLinkUploadTests_cpp {

using namespace std::chrono_literals;

// Listens on 127.0.0.1 with a receive window of a few KiB, set before listen() so that it holds from
// the handshake on. It takes one request: the head, then the body `piece` bytes each time the test lets
// a piece through, then answers "200 OK" with {"status":200}. Stops by itself after 30 seconds.
class SlowLinkServer {
public:
    explicit SlowLinkServer(size_t piece) : piece_(piece)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int window = 4096;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listening socket";
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowLinkServer()
    {
        {
            std::lock_guard hold(lock_);
            stopping_ = true;
        }
        paced_.notify_all();
        thread_.join();
        ::close(listener_);
    }
    SlowLinkServer(const SlowLinkServer&) = delete;
    SlowLinkServer& operator=(const SlowLinkServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    size_t bodyBytesRead() const { return read_.load(); }
    bool headRead() const { return headRead_.load(); }
    // The link takes one more piece of the body.
    void letPieceThrough()
    {
        {
            std::lock_guard hold(lock_);
            ++allowed_;
        }
        paced_.notify_all();
    }

private:
    bool alive() const { return !stopping_ && std::chrono::steady_clock::now() < deadline_; }
    // Waits (in short ticks, so that stopping never waits long) until `fd` can be read.
    bool readable(int fd) const
    {
        while (alive()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1) {
                return true;
            }
        }
        return false;
    }
    void serve()
    {
        if (!readable(listener_)) {
            return;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        answer(fd);
        ::close(fd);
    }
    void answer(int fd)
    {
        std::string in;
        char buffer[4096];
        size_t headEnd = std::string::npos;
        while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = readable(fd) ? ::recv(fd, buffer, sizeof buffer, 0) : -1;
            if (n <= 0) {
                return;
            }
            in.append(buffer, size_t(n));
        }
        std::string head = in.substr(0, headEnd);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        const size_t field = head.find("\r\ncontent-length:");
        if (field == std::string::npos) {
            ADD_FAILURE() << "no length";
            return;
        }
        const size_t length = std::stoul(head.substr(field + 17));
        size_t body = in.size() - headEnd - 4;
        read_ = body;
        headRead_ = true;
        size_t taken = 0;
        while (body < length) {
            {
                // The link's pace: a piece when the test lets one through.
                std::unique_lock hold(lock_);
                while (allowed_ == taken && alive()) {
                    paced_.wait_for(hold, 20ms);
                }
                if (allowed_ == taken) {
                    return;
                }
                ++taken;
            }
            const ssize_t n = readable(fd) ? ::recv(fd, buffer, std::min({piece_, sizeof buffer, length - body}), 0) : -1;
            if (n <= 0) {
                return;
            }
            body += size_t(n);
            read_ = body;
        }
        const std::string reply = R"({"status":200})";
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply;
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    const size_t piece_;
    std::mutex lock_;
    std::condition_variable paced_;
    size_t allowed_ = 0;  // under lock_
    const std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + 30s;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> read_{0};
    std::atomic<bool> headRead_{false};
    std::thread thread_;
};

class HTTPSlowLinkUploadTest : public HTTPRequestTest {};

}  // namespace SlowLinkUploadTests_cpp
}  // namespace

using SlowLinkUploadTests_cpp::HTTPSlowLinkUploadTest;

TEST_F(HTTPSlowLinkUploadTest, ABodyDrainingFromTheSocketIsNotCutForSilenceNorByTheDeadline)
{
    using namespace SlowLinkUploadTests_cpp;
    struct Case {
        const char* name;
        double timeOut;   // the longest silence
        double exchange;  // the whole exchange's deadline (0: none)
    } const cases[] = {
        {"a short time-out for silence", 1, 0},
        {"a short exchange deadline", 30, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 2 KiB a piece: 64 pieces for the 128 KiB the socket takes at once.
        const size_t length = 128 * 1024;
        ScopedManualClock clock;
        const double started = clock.now();
        SlowLinkServer server(2048);
        auto r = LocalRequest::withURL(server.url("/m/upload-icon.json"));
        r->appendPostData(NSData::dataWithString(std::string(length, 'a')));
        r->setTimeOutSeconds(c.timeOut);
        r->setMaximumExchangeSeconds(c.exchange);
        auto delegate = std::make_shared<RecordingDelegate>();
        r->setDelegate(delegate);
        r->startHere();
        ASSERT_TRUE(waitFor([&] { return server.headRead() && r->readStream(); }, std::chrono::seconds(60)));
        // Half a second on the clock for every fall of the client's socket queue: the client's status
        // check (every quarter second) sees each fall, so no silence it sees reaches a second.
        const auto queued = [&] {
            Ref<CFHTTPReadStream> stream = r->readStream();
            return stream ? stream->socketSendQueueCount() : 0;
        };
        uint64_t seen = queued();
        while (!r->isFinished() && server.bodyBytesRead() < length) {
            const size_t before = server.bodyBytesRead();
            server.letPieceThrough();
            ASSERT_TRUE(waitFor([&] { return server.bodyBytesRead() > before || r->isFinished(); },
                                std::chrono::seconds(60)));
            if (queued() < seen) {
                clock.advance(0.5);
                seen = queued();
            }
        }
        ASSERT_TRUE(waitFor([&] { return r->isFinished(); }, std::chrono::seconds(60)));
        // The body moved for many times the limit on the clock.
        EXPECT_GT(clock.now() - started, 4 * std::min(c.timeOut, c.exchange > 0 ? c.exchange : c.timeOut));
        ASSERT_TRUE(deliverPending());
        EXPECT_FALSE(r->error()) << r->error()->localizedDescription() << " after " << server.bodyBytesRead()
                                 << " bytes read";
        EXPECT_EQ(r->responseStatusCode(), 200);
        EXPECT_EQ(r->responseString(), R"({"status":200})");
        EXPECT_EQ(server.bodyBytesRead(), length);
        ASSERT_FALSE(delegate->names().empty());
        EXPECT_EQ(delegate->names().back(), "finished");
    }
}
