// An upload server that never finishes its answer to a block, trickling it: header lines without end,
// or a byte now and then. The socket never falls silent, yet the engine ends the block's exchange at
// its deadline and sends the block again.
#include "raw_upload_server.h"
#include "upload_fixture.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace {
namespace upload_trickle_test_cpp {

using namespace std::chrono_literals;
using uploadtest::Job;
using uploadtest::UploadFixture;

// Listens on 127.0.0.1; answers every request by trickling `piece` after `start` every 50 ms until the
// client closes, the server is destroyed or its 30-second lifetime ends.
class TricklingServer : public uploadtest::RawUploadServer {
public:
    TricklingServer(std::string start, std::string piece) : start_(std::move(start)), piece_(std::move(piece))
    {
        RawUploadServer::start();
    }
    ~TricklingServer() override { stop(); }

    // How many exchanges the client ended.
    int closedByClient() const { return closedByClient_.load(); }

private:
    void serve(int fd, int) override
    {
        // The request whole, head and body.
        std::string head;
        std::string early;
        size_t length = 0;
        if (!readHead(fd, head, early, length)) {
            return;
        }
        char buffer[65536];
        for (size_t body = early.size(); body < length;) {
            const size_t n = receive(fd, buffer, sizeof buffer);
            if (n == 0) {
                return;
            }
            body += n;
        }
        bool first = true;
        while (pause(std::chrono::milliseconds(0))) {
            const std::string& bytes = first ? start_ : piece_;
            first = false;
            if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
                ++closedByClient_;
                return;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) {
                char c;
                if (::recv(fd, &c, 1, MSG_PEEK) <= 0) {
                    ++closedByClient_;
                    return;
                }
            }
        }
    }

    std::string start_;
    std::string piece_;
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
