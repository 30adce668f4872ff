// NSURLConnection against replies meant to hurt: a compressed body that inflates to far more than
// anyone reads reaches the delegate in small pieces, with the loop free between them, and stops where
// the delegate stops it.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/cfnetwork/NSURLConnection.h"
#include "servers/HostileReplies.h"
#include "servers/ScriptedHTTPServer.h"

namespace {
namespace URLConnectionHostileTests_cpp {

// Keeps at most `cap` bytes, cancelling the connection past it, and notes how the pieces came.
class CappedReader : public NSURLConnectionDelegate, public std::enable_shared_from_this<CappedReader> {
public:
    explicit CappedReader(size_t cap) : cap_(cap) {}

    void connection_didReceiveData(NSURLConnection* connection, const NSData& data) override
    {
        ++pieces;
        largestPiece = std::max(largestPiece, data.length());
        received += data.length();
        onLoopThread = onLoopThread && std::this_thread::get_id() == loopThread;
        if (pieces == 1) {
            // Work posted to the loop while the body arrives runs before the next piece.
            std::weak_ptr<CappedReader> weak = weak_from_this();
            NSRunLoop::currentRunLoop()->performBlock([weak] {
                if (auto self = weak.lock()) {
                    self->piecesWhenPostedWorkRan = self->pieces;
                }
            });
        }
        if (received > cap_) {
            cancelled = true;
            connection->cancel();
        }
    }
    void connectionDidFinishLoading(NSURLConnection*) override { finished = true; }
    void connection_didFailWithError(NSURLConnection*, const Ref<NSError>& e) override { error = e; }

    const std::thread::id loopThread = std::this_thread::get_id();
    size_t pieces = 0;
    size_t largestPiece = 0;
    size_t received = 0;
    size_t piecesWhenPostedWorkRan = 0;
    bool onLoopThread = true;
    bool cancelled = false;
    bool finished = false;
    Ref<NSError> error;

private:
    const size_t cap_;
};

TEST(URLConnectionHostileTest, AGzipBombIsInflatedInSmallPiecesAndStopsAtTheReadersCap)
{
    constexpr size_t kInflated = size_t(512) << 20;  // half a gigabyte from about half a megabyte
    constexpr size_t kCap = size_t(1) << 20;
    constexpr size_t kPiece = 64 * 1024;
    TestServers::ScriptedHTTPServer server;
    server.enqueue(TestServers::gzipBombReply(kInflated));

    auto reader = std::make_shared<CappedReader>(kCap);
    NSURLConnection::connectionWithRequest_delegate(NSURLRequest::requestWithURL(NSURL::URLWithString(server.url("/bomb"))),
                                                    reader);
    ASSERT_TRUE(NSRunLoop::currentRunLoop()->runUntil([&] { return reader->cancelled || reader->finished || reader->error; },
                                                      std::chrono::seconds(60)));
    EXPECT_TRUE(reader->cancelled);
    EXPECT_FALSE(reader->finished);
    EXPECT_FALSE(reader->error);
    EXPECT_TRUE(reader->onLoopThread);
    EXPECT_LE(reader->largestPiece, kPiece);
    EXPECT_LE(reader->received, kCap + kPiece);
    EXPECT_EQ(reader->piecesWhenPostedWorkRan, 1u);
}

TEST(URLConnectionHostileTest, ABodyThatInflatesWholeArrivesWholeInPieces)
{
    constexpr size_t kInflated = size_t(3) << 20;
    TestServers::ScriptedHTTPServer server;
    server.enqueue(TestServers::gzipBombReply(kInflated));
    auto reader = std::make_shared<CappedReader>(kInflated);
    NSURLConnection::connectionWithRequest_delegate(NSURLRequest::requestWithURL(NSURL::URLWithString(server.url("/zeros"))),
                                                    reader);
    ASSERT_TRUE(NSRunLoop::currentRunLoop()->runUntil([&] { return reader->finished || reader->error; },
                                                      std::chrono::seconds(60)));
    EXPECT_TRUE(reader->finished);
    EXPECT_EQ(reader->received, kInflated);
    EXPECT_LE(reader->largestPiece, size_t(64 * 1024));
}

}  // namespace URLConnectionHostileTests_cpp
}  // namespace
