// Replies that would keep a request going without end: a body that never stops, kept in memory, ends
// at the request's cap; a reply dripped a byte at a time, or header lines that never end, ends at the
// whole exchange's deadline. Both end as failures the caller hears of.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HTTPTestSupport.h"
#include "net/http/HTTPRequestErrors.h"
#include "servers/HostileReplies.h"

namespace {
namespace BoundedReplyTests_cpp {

class HTTPBoundedReplyTest : public HTTPRequestTest {};

// The most a TCP socket's send buffer may grow to here (the last of tcp_wmem's three numbers).
size_t largestSendBuffer()
{
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    size_t least = 0, usual = 0, most = 0;
    if (limits >> least >> usual >> most) {
        return most;
    }
    return size_t(4) << 20;
}

}  // namespace BoundedReplyTests_cpp
}  // namespace

using BoundedReplyTests_cpp::HTTPBoundedReplyTest;

TEST_F(HTTPBoundedReplyTest, ABodyInMemoryThatNeverEndsFailsAtTheCap)
{
    using namespace BoundedReplyTests_cpp;
    TestServers::EndlessBodyServer endless("application/json");
    auto r = HTTPRequest::requestWithURL(NSURL::URLWithString(endless.url("/feed.json")));
    EXPECT_EQ(r->maximumResponseLength(), HTTPRequest::kDefaultMaximumResponseLength);
    const unsigned long long cap = 1 << 20;
    r->setMaximumResponseLength(cap);
    auto delegate = std::make_shared<RecordingDelegate>();
    r->setDelegate(delegate);
    r->startAsynchronous();
    ASSERT_TRUE(waitFor([&] { return r->isFinished(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(deliverPending());
    EXPECT_EQ(delegate->names(), (std::vector<std::string>{"started", "headers", "failed"}));
    ASSERT_TRUE(r->error());
    EXPECT_EQ(r->error()->domain(), NetworkRequestErrorDomain);
    EXPECT_EQ(r->error()->code(), HTTPErrorResponseTooLarge);
    EXPECT_NE(r->error()->localizedDescription().find("larger"), std::string::npos);
    EXPECT_LE(r->rawResponseData().length(), cap);
    // The connection is closed, not drained: the server sees its client leave long before its guard.
    ASSERT_TRUE(waitFor([&] { return endless.clientsGone() == 1; }));
    EXPECT_LT(endless.bytesSent(), size_t(64) << 20);
}

TEST_F(HTTPBoundedReplyTest, TheCapCountsOnlyWhatIsKeptInMemory)
{
    using namespace BoundedReplyTests_cpp;
    const unsigned long long cap = 64 * 1024;
    enum class Into { Memory, File, Delegate };
    struct Case {
        const char* name;
        Into into;
        size_t length;
        bool chunked;  // no announced length: only the bytes tell
        bool fails;
    } const cases[] = {
        {"memory, at the cap", Into::Memory, cap, false, false},
        {"memory, announced past it", Into::Memory, cap + 1, false, true},
        {"memory, sent past it without a length", Into::Memory, cap + 1, true, true},
        {"file, past it", Into::File, 4 * cap, false, false},
        {"taken piece by piece, past it", Into::Delegate, 4 * cap, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServers::Reply reply = TestServers::Reply::ok(std::string(c.length, 'x'));
        if (c.chunked) {
            reply.chunks = {std::string(c.length / 2, 'x'), std::string(c.length - c.length / 2, 'x')};
        }
        server.enqueue(reply);
        auto r = request("/reply");
        r->setMaximumResponseLength(cap);
        size_t received = 0;
        if (c.into == Into::Delegate) {
            // Taken piece by piece (here by the data block): nothing is kept.
            r->setDataReceivedBlock([&received](const NSData& data) { received += data.length(); });
        }
        const std::string destination = home / "download";
        std::filesystem::remove(destination);
        if (c.into == Into::File) {
            r->setDownloadDestinationPath(destination);
        }
        r->startSynchronous();
        if (c.fails) {
            ASSERT_TRUE(r->error());
            EXPECT_EQ(r->error()->code(), HTTPErrorResponseTooLarge);
            EXPECT_LE(r->rawResponseData().length(), cap);
            continue;
        }
        EXPECT_FALSE(r->error());
        switch (c.into) {
        case Into::Memory:
            EXPECT_EQ(r->responseData().length(), c.length);
            break;
        case Into::File:
            EXPECT_EQ(std::filesystem::file_size(destination), c.length);
            break;
        case Into::Delegate:
            EXPECT_EQ(received, c.length);
            break;
        }
    }
}

TEST_F(HTTPBoundedReplyTest, AReplyThatNeverFallsSilentEndsAtTheExchangeDeadline)
{
    using namespace BoundedReplyTests_cpp;
    struct Case {
        const char* name;
        TestServers::DrippingServer::Drip drip;
        size_t uploaded;  // a body sent first (it fits the socket buffers, so it has gone at once)
    } const cases[] = {
        {"a body dripped byte by byte", TestServers::DrippingServer::Drip::Body, 0},
        {"header lines without end", TestServers::DrippingServer::Drip::Headers, 0},
        {"a body dripped after a small upload", TestServers::DrippingServer::Drip::Body, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServers::DrippingServer dripping(c.drip, 0.05);
        auto r = HTTPRequest::requestWithURL(NSURL::URLWithString(dripping.url("/feed.json")));
        if (c.uploaded > 0) {
            r->appendPostData(NSData::dataWithString(std::string(c.uploaded, 'u')));
        }
        // Silence never lasts long enough for the usual time-out, nor for a retry to start.
        r->setTimeOutSeconds(5);
        r->setNumberOfTimesToRetryOnTimeout(2);
        r->setMaximumExchangeSeconds(0.5);
        auto delegate = std::make_shared<RecordingDelegate>();
        r->setDelegate(delegate);
        r->startAsynchronous();
        ASSERT_TRUE(waitFor([&] { return r->isFinished(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(deliverPending());
        ASSERT_TRUE(r->error());
        EXPECT_EQ(r->error()->code(), HTTPErrorTimedOut);
        EXPECT_EQ(r->retryCount(), 0);
        EXPECT_EQ(dripping.requests(), 1u);
        ASSERT_FALSE(delegate->names().empty());
        EXPECT_EQ(delegate->names().back(), "failed");
        ASSERT_TRUE(waitFor([&] { return dripping.clientsGone() == 1; }));
    }
}

TEST_F(HTTPBoundedReplyTest, AnUploadThatKeepsMovingIsNotCutByTheExchangeDeadline)
{
    using namespace BoundedReplyTests_cpp;
    // The body counts as gone once the socket has taken it, and the kernel may park up to its largest
    // send buffer of it (taking more only when much of it has drained, so the body is seen moving in
    // steps of a megabyte or so): the server reads that much (and some) at once at the end, and the
    // 12 MiB before it at a steady 64 KiB every 15 ms (at least 2.8 s), far past the deadline.
    const size_t parked = largestSendBuffer() + (size_t(1) << 20);
    const size_t length = parked + (size_t(12) << 20);
    TestServers::SlowReadingServer slow(64 * 1024, 0.015, parked);
    auto r = HTTPRequest::requestWithURL(NSURL::URLWithString(slow.url("/m/upload-icon.json")));
    r->appendPostData(NSData::dataWithString(std::string(length, 'p')));
    r->setMaximumExchangeSeconds(1);
    auto delegate = std::make_shared<RecordingDelegate>();
    r->setDelegate(delegate);
    r->startAsynchronous();
    ASSERT_TRUE(waitFor([&] { return r->isFinished(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(deliverPending());
    EXPECT_FALSE(r->error()) << r->error()->localizedDescription();
    EXPECT_EQ(r->responseStatusCode(), 200);
    EXPECT_EQ(r->responseString(), R"({"status":200})");
    EXPECT_EQ(slow.bodyBytesRead(), length);
    // The server counts its answer once it has written it, which may be after the client has read it.
    EXPECT_TRUE(waitFor([&] { return slow.answered() >= 1u; }, std::chrono::seconds(10)));
    EXPECT_EQ(slow.answered(), 1u);
    ASSERT_FALSE(delegate->names().empty());
    EXPECT_EQ(delegate->names().back(), "finished");
}
