#pragma once
// Replies of a server that means harm: bodies that are small on the wire and enormous once inflated.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ScriptedHTTPServer.h"

namespace TestServers {

// A gzip member whose content is `inflatedLength` zero bytes, compressed as tightly as zlib can (about
// 1 KiB per MiB). Built once per length for the process.
const std::string& gzipBomb(size_t inflatedLength);

// "200 OK" with "Content-Encoding: gzip" and gzipBomb(inflatedLength) as its body.
Reply gzipBombReply(size_t inflatedLength);

// A valid PNG of width x height black pixels in one bit each: a few KiB on the wire, width x height x 4
// bytes once decoded.
std::string flatPng(uint32_t width, uint32_t height);

// Answers every request "200 OK" with a chunked body that never ends (64 KiB chunks of `fill`), until
// the client goes away, the server stops or `guardBytes` are out (so a client that never stops
// reading still ends the test). Listens on 127.0.0.1 and stops by itself after its lifetime.
class EndlessBodyServer {
public:
    explicit EndlessBodyServer(std::string contentType = "image/png", size_t guardBytes = size_t(256) << 20,
                               double lifetimeSeconds = 30);
    ~EndlessBodyServer();
    std::string url(const std::string& path = "/") const;
    // Body bytes written so far (every connection).
    size_t bytesSent() const { return state_->sent.load(); }
    // Connections whose client went away before the guard was reached.
    size_t clientsGone() const { return state_->gone.load(); }

private:
    struct State {
        std::string contentType;
        size_t guardBytes = 0;
        std::atomic<size_t> sent{0};
        std::atomic<size_t> gone{0};
    };
    std::shared_ptr<State> state_;
    std::unique_ptr<ServerCore> core_;
};

// A server that answers every request slowly without ever falling silent for long: after a whole
// header it sends the body one byte every `intervalSeconds` (Body), or it sends one more header line
// every `intervalSeconds` and never ends the header (Headers). It goes on until the client goes away,
// the server stops or its lifetime ends. Listens on 127.0.0.1.
class DrippingServer {
public:
    enum class Drip { Body, Headers };
    DrippingServer(Drip drip, double intervalSeconds, double lifetimeSeconds = 30);
    ~DrippingServer();
    std::string url(const std::string& path = "/") const;
    // Requests whose head was read.
    size_t requests() const { return state_->requests.load(); }
    // Connections whose client went away while it dripped.
    size_t clientsGone() const { return state_->gone.load(); }

private:
    struct State {
        Drip drip = Drip::Body;
        double interval = 1;
        std::atomic<size_t> requests{0};
        std::atomic<size_t> gone{0};
    };
    std::shared_ptr<State> state_;
    std::unique_ptr<ServerCore> core_;
};

// A server that takes a request's body slowly but steadily, as a slow link upstream would: after the
// head it reads `pieceBytes` of the body, pauses `intervalSeconds`, reads the next piece, and so on
// until only `fastTailBytes` of the announced length are left, which it reads at once; then it answers
// "200 OK" with the body {"status":200}. Listens on 127.0.0.1 and stops by itself after its lifetime.
class SlowReadingServer {
public:
    SlowReadingServer(size_t pieceBytes, double intervalSeconds, size_t fastTailBytes, double lifetimeSeconds = 30);
    ~SlowReadingServer();
    std::string url(const std::string& path = "/") const;
    // Body bytes read so far (every connection), and requests answered.
    size_t bodyBytesRead() const { return state_->read.load(); }
    size_t answered() const { return state_->answered.load(); }

private:
    struct State {
        size_t piece = 0;
        double interval = 0;
        size_t fastTail = 0;
        std::atomic<size_t> read{0};
        std::atomic<size_t> answered{0};
    };
    std::shared_ptr<State> state_;
    std::unique_ptr<ServerCore> core_;
};

}  // namespace TestServers
