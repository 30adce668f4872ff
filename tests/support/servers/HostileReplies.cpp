#include "HostileReplies.h"

#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace TestServers {

namespace {
namespace HostileReplies_cpp {

// `length` zero bytes, compressed with the window bits given (15 + 16: in a gzip wrapper, 15: zlib's).
std::string deflateZeros(size_t length, int windowBits)
{
    // Zero-initialising leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
    z_stream stream{};
    // Best compression with memLevel 9 favours the smallest output, which is what makes the
    // inflated size so much larger than the payload.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    // One fixed 1 MiB block of zeros is fed repeatedly, so memory stays bounded for any length.
    // For example, 2.5 MiB goes in as pieces of 1 MiB, 1 MiB and 0.5 MiB, and only the last is
    // sent with Z_FINISH.
    const std::vector<unsigned char> zeros(1 << 20, 0);
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    size_t left = length;
    int status = Z_OK;
    // Being a do-while, a length of 0 still makes one Z_FINISH pass and yields a complete empty
    // stream.
    do {
        const size_t piece = left < zeros.size() ? left : zeros.size();
        stream.next_in = const_cast<unsigned char*>(zeros.data());
        stream.avail_in = static_cast<uInt>(piece);
        left -= piece;
        // After the last piece the outer loop keeps calling deflate with Z_FINISH until it reports
        // Z_STREAM_END.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // Output is drained until deflate leaves room in the buffer, which means it had nothing
        // more to emit for this call.
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            status = deflate(&stream, flush);
            // Only the bytes deflate actually wrote are appended, that is, the buffer size minus
            // the space left.
            out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (left > 0 || status != Z_STREAM_END);
    deflateEnd(&stream);
    return out;
}

void appendBigEndian(std::string& out, uint32_t value)
{
    // Writes the most significant byte first, as PNG lengths and CRCs need; 0x00000D0A becomes 00
    // 00 0D 0A.
    for (int shift : {24, 16, 8, 0}) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// The chunk length counts the data only, and the CRC-32 covers the four type bytes plus the data
// but not the length. `type` must point to at least four chars.
void appendChunk(std::string& out, const char* type, const std::string& data)
{
    appendBigEndian(out, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    appendBigEndian(out, static_cast<uint32_t>(
                             crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// Reads a request's head off the channel (the body, if any, is never looked at); false when the
// client left first. Writes to a client that left fail instead of raising SIGPIPE.
bool readRequestHead(Channel& channel)
{
    ignoreBrokenPipeOnThisThread();
    std::string head;
    // The head is capped at 64 KiB and then discarded.
    return channel.readUntil(head, "\r\n\r\n", 64 * 1024);
}

// The value of "Content-Length" in a request head; 0 when there is none.
size_t announcedLength(const std::string& head)
{
    size_t at = 0;
    // The search starts past the first CRLF, so the request line is skipped. A line with no colon
    // before its CRLF, such as the blank line ending the head, is passed over.
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        const size_t colon = head.find(':', at);
        const size_t end = head.find("\r\n", at);
        if (colon == std::string::npos || end == std::string::npos || colon > end) {
            continue;
        }
        if (headerNamesEqual(std::string_view(head).substr(at, colon - at), "Content-Length")) {
            // The first matching line wins, and a value stoull cannot parse throws
            // std::invalid_argument.
            return std::stoull(trimHeaderText(std::string_view(head).substr(colon + 1, end - colon - 1)));
        }
    }
    return 0;
}

std::string loopbackURL(uint16_t port, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace HostileReplies_cpp
}  // namespace

// Returns a width×height 1-bit greyscale PNG whose every pixel is 0. Its decoded size grows with
// the area while the file stays small.
std::string flatPng(uint32_t width, uint32_t height)
{
    using namespace HostileReplies_cpp;
    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter kind, no interlace
    // Every row: filter byte 0 and (width + 7) / 8 zero bytes.
    const size_t raw = (size_t(1) + (width + 7) / 8) * height;
    // Window bits 15 gives the zlib wrapper that IDAT data uses. For 10000×10000, each row is 1 +
    // 1250 bytes, so 12,510,000 raw bytes are compressed.
    const std::string compressed = deflateZeros(raw, 15);
    // The fixed eight-byte PNG signature.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    // Even an empty IEND carries a zero length and a CRC.
    appendChunk(png, "IEND", "");
    return png;
}

// Results are cached per length under the mutex. The returned reference stays valid because map
// entries are never erased, and the heap-allocated statics are never destroyed at exit.
const std::string& gzipBomb(size_t inflatedLength)
{
    static std::mutex& mutex = *new std::mutex;
    static std::map<size_t, std::string>& made = *new std::map<size_t, std::string>;
    std::lock_guard lock(mutex);
    auto found = made.find(inflatedLength);
    if (found == made.end()) {
        // Compression runs while the lock is held, so callers asking for other lengths wait.
        found = made.emplace(inflatedLength, HostileReplies_cpp::deflateZeros(inflatedLength, 15 + 16)).first;
    }
    return found->second;
}

Reply gzipBombReply(size_t inflatedLength)
{
    Reply reply;
    reply.headerLines = {"Content-Encoding: gzip", "Content-Type: application/json; charset=utf-8"};
    // Copies the cached bytes into the reply body.
    reply.body = gzipBomb(inflatedLength);
    return reply;
}

EndlessBodyServer::EndlessBodyServer(std::string contentType, size_t guardBytes, double lifetimeSeconds)
    : state_(std::make_shared<State>())
{
    state_->contentType = std::move(contentType);
    state_->guardBytes = guardBytes;
    // The lambda holds its own shared_ptr to State, so the counters it updates stay alive while
    // handlers run.
    core_ = std::make_unique<ServerCore>(
        [state = state_](Channel& channel, size_t) {
            using namespace HostileReplies_cpp;
            if (!readRequestHead(channel)) {
                return;
            }
            if (!channel.writeAll("HTTP/1.1 200 OK\r\nContent-Type: " + state->contentType +
                                  "\r\nTransfer-Encoding: chunked\r\n\r\n")) {
                return;
            }
            const std::string payload(64 * 1024, 'x');
            // Hex 10000 is 65536, the payload size, so every chunk is well formed.
            const std::string chunk = "10000\r\n" + payload + "\r\n";
            size_t sent = 0;
            // The guard is checked before each write. With guardBytes 100000, two chunks (131072
            // bytes) go out. No terminating zero-length chunk is ever written.
            while (sent < state->guardBytes && !channel.stopping()) {
                if (!channel.writeAll(chunk)) {
                    // Counts clients that dropped mid-body; a failed status-line write is not
                    // counted.
                    ++state->gone;
                    return;
                }
                sent += payload.size();
                state->sent += payload.size();
            }
        },
        lifetimeSeconds);
}

EndlessBodyServer::~EndlessBodyServer() { core_->stop(); }

std::string EndlessBodyServer::url(const std::string& path) const
{
    return HostileReplies_cpp::loopbackURL(core_->port(), path);
}

DrippingServer::DrippingServer(Drip drip, double intervalSeconds, double lifetimeSeconds)
    : state_(std::make_shared<State>())
{
    state_->drip = drip;
    state_->interval = intervalSeconds;
    core_ = std::make_unique<ServerCore>(
        [state = state_](Channel& channel, size_t) {
            using namespace HostileReplies_cpp;
            if (!readRequestHead(channel)) {
                return;
            }
            // Only requests whose head arrived in full are counted.
            ++state->requests;
            std::string start = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n";
            if (state->drip == Drip::Body) {
                // Body mode announces 100000 bytes, then sends one space per interval. Headers
                // mode never ends the head and instead adds one X-Pad line per interval.
                start += "Content-Length: 100000\r\n\r\n";  // a page's size, within any cap
            }
            if (!channel.writeAll(start)) {
                ++state->gone;
                return;
            }
            for (size_t n = 0; !channel.stopping(); ++n) {
                // stopping() is checked again after the pause, so nothing is written once stop
                // begins during the wait.
                channel.pause(state->interval);
                // Numbering the padding lines gives each one a distinct name: X-Pad-0, X-Pad-1,
                // and so on.
                const std::string piece = state->drip == Drip::Body ? std::string(1, ' ')
                                                                    : "X-Pad-" + std::to_string(n) + ": x\r\n";
                if (channel.stopping()) {
                    return;
                }
                if (!channel.writeAll(piece)) {
                    ++state->gone;
                    return;
                }
            }
        },
        lifetimeSeconds);
}

DrippingServer::~DrippingServer() { core_->stop(); }

std::string DrippingServer::url(const std::string& path) const
{
    return HostileReplies_cpp::loopbackURL(core_->port(), path);
}

SlowReadingServer::SlowReadingServer(size_t pieceBytes, double intervalSeconds, size_t fastTailBytes,
                                     double lifetimeSeconds)
    : state_(std::make_shared<State>())
{
    state_->piece = pieceBytes;
    state_->interval = intervalSeconds;
    state_->fastTail = fastTailBytes;
    core_ = std::make_unique<ServerCore>(
        [state = state_](Channel& channel, size_t) {
            using namespace HostileReplies_cpp;
            ignoreBrokenPipeOnThisThread();
            // A window of its own size, so the client cannot park much of the body on this side.
            const int window = 256 * 1024;
            ::setsockopt(channel.fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
            std::string head;
            if (!channel.readUntil(head, "\r\n\r\n", 64 * 1024)) {
                return;
            }
            const size_t length = announcedLength(head);
            size_t taken = 0;
            // What readUntil read past the head is body already.
            const size_t early = std::min(channel.pending.size(), length);
            channel.pending.erase(0, early);
            taken += early;
            state->read += early;
            // The buffer is at least 64 KiB, so tail reads are large even when piece is small.
            std::vector<char> buffer(std::max<size_t>(state->piece, 64 * 1024));
            while (taken < length && !channel.stopping()) {
                // With length 1,000,000, piece 1000 and fastTail 10,000, reads of up to 1000 bytes
                // each pause until 10,000 or fewer remain. The rest is then read unpaused.
                const bool slow = length - taken > state->fastTail;
                const size_t want = std::min(length - taken, slow ? state->piece : buffer.size());
                const long got = channel.readSome(buffer.data(), want);
                // Zero or a negative count ends the handler with no reply.
                if (got <= 0) {
                    return;
                }
                taken += static_cast<size_t>(got);
                state->read += static_cast<size_t>(got);
                if (slow) {
                    channel.pause(state->interval);
                }
            }
            // If stopping cut the read short, the client gets no reply.
            if (taken < length) {
                return;
            }
            const std::string body = R"({"status":200})";
            if (channel.writeAll("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body)) {
                // Counts only replies that were written in full.
                ++state->answered;
            }
        },
        lifetimeSeconds);
}

SlowReadingServer::~SlowReadingServer() { core_->stop(); }

std::string SlowReadingServer::url(const std::string& path) const
{
    return HostileReplies_cpp::loopbackURL(core_->port(), path);
}

}  // namespace TestServers
