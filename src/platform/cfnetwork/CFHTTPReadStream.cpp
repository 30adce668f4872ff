/*
 * Runs one HTTP request over a socket and exposes the decoded response body as a pull stream. It
 * resolves the host, connects directly, through an HTTP proxy, through a CONNECT tunnel or through
 * SOCKS5, may negotiate TLS, then sends the head and body and parses the reply. `Impl` holds all
 * state and moves through `Phase`: `step()` does one phase's work, `pump()` repeats it while it
 * makes progress, and `updateInterest()` puts a run-loop source on the current descriptor so that
 * readiness calls `pump()` again. `read()` hands out buffered bytes, or drives `pump()` and polls
 * when none are buffered. Kept-alive connections are taken from and parked in
 * `Transport::Registry` by stream ID and `ConnectionKey`, and descriptors are released through
 * `dispose()`. Settings must be set before `open()`, which reads them once.
 */
#include "platform/cfnetwork/CFHTTPReadStream.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/cfnetwork/CFHTTPAuthentication.h"
#include "platform/cfnetwork/HTTPWire.h"
#include "platform/cfnetwork/SecIdentity.h"
#include "platform/cfnetwork/Transport.h"
#include "platform/foundation/NSString.h"

namespace {

using Transport::IO;

// Body bytes held for pull reads before the stream stops reading the socket (back-pressure).
constexpr size_t kMaxBuffered = 512 * 1024;
// Size of each socket read during the exchange, and of the stack array `stepExchange` reads into.
constexpr size_t kReadChunk = 64 * 1024;
// Largest piece of request body that `refillOut` queues at a time; with chunked framing, each
// piece becomes one chunk.
constexpr size_t kBodyChunk = 64 * 1024;

// Parses a decimal Content-Length value and returns nullopt when it is absent, empty, has any
// non-digit, or has more than 18 digits.
std::optional<uint64_t> parseLength(const std::optional<std::string>& value)
{
    // With at most 18 digits, n stays below 10^18, far under the uint64 limit of about 1.8×10^19,
    // so the multiply-add cannot overflow. For example "0042" gives 42, while "+5" and "4 2" give
    // nullopt.
    if (!value || value->empty() || value->size() > 18) {
        return std::nullopt;
    }
    uint64_t n = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

// Process-wide counter. Each Impl takes the next value as its `serial`, which is how the Registry
// tells parked connections' owners apart.
std::atomic<uint64_t> g_serial{0};

}  // namespace

// All state of one HTTP stream. Its `owner` forwards public calls here, and every status change
// and event goes back out through `owner`.
struct CFHTTPReadStream::Impl {
    // Phases in the order a request normally moves through them; the SOCKS, Tunnel and TLS phases
    // are skipped when the route or scheme does not need them. Done, Failed and Closed are
    // terminal, and `active()` is false for them and for NotOpen.
    enum class Phase { NotOpen, Resolving, Connecting, SocksGreeting, SocksAuth, SocksConnect, Tunnel, TLSHandshake,
                       Exchange, Done, Failed, Closed };

    // Set by the CFHTTPReadStream constructor. It is a raw pointer, so `pump()` takes a shared
    // reference to `owner` for the length of a drive.
    CFHTTPReadStream* owner = nullptr;
    Ref<CFHTTPMessage> request;
    Ref<CFReadStream> body;
    // A connection is taken from or parked in the Registry only when `persistent` is true and
    // `streamID` is set.
    bool persistent = false;
    std::optional<int64_t> streamID;
    CFSSLSettings ssl;
    CFHTTPProxySettings httpProxy;
    CFSOCKSProxySettings socksProxy;
    // Fixed at construction from g_serial, so no two streams share one.
    const uint64_t serial = ++g_serial;

    Phase phase = Phase::NotOpen;
    bool https = false;
    // Chosen in `open()` from the scheme and the proxy settings; it also decides what
    // `stepConnecting` does once the socket is up.
    int route = Transport::kDirect;
    std::string originHost;
    int originPort = 0;
    // Where the socket goes: the proxy when one is used, otherwise the origin.
    // `originHost`/`originPort` stay the target named in the SOCKS request, the CONNECT line and
    // the TLS name.
    std::string connectHost;
    int connectPort = 0;
    Transport::ConnectionKey key;
    std::unique_ptr<Transport::Connection> conn;
    std::shared_ptr<Transport::Lookup> lookup;
    std::vector<Transport::Lookup::Address> addresses;
    // Index into `addresses` of the address being tried; `startNextAddress` moves past each
    // address that fails.
    size_t nextAddress = 0;
    // The last connect failure, reported only after every address has failed.
    CFStreamError connectError;
    bool reusedConnection = false;

    // Bytes waiting to go out (handshakes, the head, a piece of the body) and where in them the body's
    // own bytes lie (chunk framing is not body).
    std::string out;
    // How much of `out` has been written so far.
    size_t outOffset = 0;
    // The half-open range of `out` holding request-body bytes. It is zeroed by `setOut`, so
    // handshake bytes, the head and chunk framing never count toward `bytesWritten`.
    size_t payloadBegin = 0;
    size_t payloadEnd = 0;
    std::string in;  // handshake replies

    std::string memoryBody;
    size_t memoryOffset = 0;
    // Total body length when known, either from the caller's header, the body stream's
    // `knownLength`, or the in-memory body. It is nullopt when unknown, which is when chunked
    // framing may be chosen.
    std::optional<uint64_t> bodyLength;
    // When true, the caller's own Content-Length header goes out, and `startExchange` leaves
    // `options.contentLength` unset.
    bool callerSetLength = false;
    bool chunked = false;
    // Body bytes moved into `out`; `bytesWritten` counts only those the connection actually
    // accepted.
    uint64_t bodyQueued = 0;
    uint64_t bytesWritten = 0;
    bool bodyEOF = false;
    bool requestSent = false;
    // Set when the server answered or closed before the whole body went out. Writing stops, but
    // the reply is still read.
    bool stopSending = false;
    // Cleared by anything that leaves the connection's framing in doubt; `complete()` parks the
    // connection only while it is still true.
    bool reusable = true;

    std::unique_ptr<HTTPWire::ResponseParser> parser;
    Ref<CFHTTPMessage> responseHeader;
    // Decoded response body waiting for `read()`. `bufferOffset` marks how much the reader has
    // taken.
    std::string buffer;
    size_t bufferOffset = 0;
    // HasBytesAvailable is signalled once while armed; `read()` re-arms it, so the client gets one
    // event per read and not one per socket read.
    bool armed = true;
    bool endSignalled = false;

    Ref<CFRunLoopSource> ioSource;
    std::weak_ptr<NSRunLoop> watchLoop;  // the loop that last watched one of our descriptors
    // Run-loop modes in force when the source was made, passed on to `dispose()` and to the
    // Registry when parking.
    RunLoopModes watchModes;
    // Descriptor and event mask the current `ioSource` watches; `updateInterest` compares against
    // them to reuse the source when only the events change.
    int ioFd = -1;
    unsigned ioEvents = 0;
    // Guards against re-entering `pump()` from an event handler or from `read()` called inside
    // one.
    bool pumping = false;

    size_t buffered() const { return buffer.size() - bufferOffset; }
    // The response header is complete: keep it, and let authentication objects whose credentials went
    // out with the request see whether they were refused.
    void takeResponseHeader()
    {
        responseHeader = parser->response();
        CFHTTPAuthentication::noteResponse(request, responseHeader);
    }
    bool active() const { return phase != Phase::NotOpen && phase != Phase::Done && phase != Phase::Failed && phase != Phase::Closed; }

    // ---- Life cycle ------------------------------------------------------------------------------

    bool open()
    {
        // The URL is guaranteed present by `createForHTTPRequest`, which refuses requests without
        // one.
        const NSURL& url = *request->copyRequestURL();
        https = NSString::asciiLowercaseString(url.scheme()) == "https";
        originHost = url.host();
        originPort = url.port().value_or(HTTPWire::defaultPort(url.scheme()));
        // The HTTPS proxy applies only to https URLs and the HTTP proxy only to http URLs; SOCKS
        // is the fallback for either. For example, an https URL with only HTTPProxyHost set goes
        // through SOCKS if that is configured, otherwise direct.
        if (https && !httpProxy.HTTPSProxyHost.empty()) {
            route = Transport::kTunnel;
            connectHost = httpProxy.HTTPSProxyHost;
            connectPort = httpProxy.HTTPSProxyPort > 0 ? httpProxy.HTTPSProxyPort : 80;
        } else if (!https && !httpProxy.HTTPProxyHost.empty()) {
            route = Transport::kHTTPProxy;
            connectHost = httpProxy.HTTPProxyHost;
            connectPort = httpProxy.HTTPProxyPort > 0 ? httpProxy.HTTPProxyPort : 80;
        } else if (!socksProxy.SOCKSProxyHost.empty()) {
            route = Transport::kSOCKS;
            connectHost = socksProxy.SOCKSProxyHost;
            connectPort = socksProxy.SOCKSProxyPort > 0 ? socksProxy.SOCKSProxyPort : 1080;
        } else {
            route = Transport::kDirect;
            connectHost = originHost;
            connectPort = originPort;
        }
        const Ref<SecIdentity> identity = clientIdentity();
        // The key holds everything that makes a kept-alive connection fit this request: scheme,
        // origin, route, proxy endpoint (empty and 0 when direct), SOCKS user, TLS validation,
        // peer name and client identity. `Registry::take` hands back only a connection parked
        // under an equal key.
        key = Transport::ConnectionKey{NSString::asciiLowercaseString(url.scheme()), NSString::asciiLowercaseString(originHost), originPort, route,
                                       route == Transport::kDirect ? std::string() : NSString::asciiLowercaseString(connectHost),
                                       route == Transport::kDirect ? 0 : connectPort,
                                       route == Transport::kSOCKS ? socksProxy.SOCKSUser : std::string(),
                                       ssl.validatesCertificateChain, ssl.peerName.value_or("\x01"), identity.get()};

        // The request body and its framing.
        auto declared = request->copyHeaderFieldValue("Content-Length");
        // A caller's header wins over any length worked out from the body.
        callerSetLength = declared.has_value();
        if (callerSetLength) {
            bodyLength = parseLength(declared);
            if (!bodyLength) {
                return false;  // a caller's "Content-Length" that is not a number cannot frame anything
            }
        }
        // A streamed body is opened here if the caller has not opened it, and asked for its length
        // when the caller gave none.
        if (body) {
            if (body->getStatus() == kCFStreamStatusNotOpen) {
                body->open();
            }
            if (!callerSetLength) {
                bodyLength = body->knownLength();
            }
            // Chunked framing is used only when the length is unknown, the request is HTTP/1.1,
            // and the caller did not set Transfer-Encoding.
            chunked = !bodyLength && request->copyVersion() == kCFHTTPVersion1_1 &&
                      !request->copyHeaderFieldValue("Transfer-Encoding");
        } else {
            memoryBody = request->copyBody();
            if (!callerSetLength) {
                std::string method = request->copyRequestMethod();
                // A length is set for any non-empty body, and for POST, PUT and PATCH even when
                // empty; a bodiless GET gets none. For example, a POST with no body gets
                // bodyLength 0.
                if (!memoryBody.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
                    bodyLength = memoryBody.size();
                }
            } else if (*bodyLength < memoryBody.size()) {
                // A declared length shorter than the body cuts it: length 3 with body "hello"
                // sends "hel". A longer one makes `refillOut` fail with EIO when the body runs
                // out.
                memoryBody.resize(static_cast<size_t>(*bodyLength));
            }
        }

        owner->setStatus(kCFStreamStatusOpening);
        // Reuse path: a parked connection with a matching key skips lookup, connect and any
        // handshake, and goes straight to the exchange.
        if (persistent && streamID) {
            conn = Transport::Registry::take(*streamID, key);
            if (conn) {
                startExchange();
                // An idle kept-alive connection takes a request at once: it is sent here rather than
                // after a turn of the loop to learn that the socket is writable. A body read from a
                // caller's stream is left for the loop, so that stream is never read inside open().
                // The answer is waited for, not looked for: it cannot have come yet.
                if (!body && owner->scheduledRunLoop()) {
                    stepExchange(false);
                }
                updateInterest();
                return true;
            }
        }
        // A numeric host skips the lookup and starts connecting at once. Any other host starts an
        // asynchronous lookup, which `interest()` watches through its `eventFd`.
        if (auto numeric = Transport::Lookup::numeric(connectHost, connectPort)) {
            addresses = std::move(*numeric);
            startNextAddress();
        } else {
            lookup = Transport::Lookup::start(connectHost, connectPort);
            phase = Phase::Resolving;
        }
        updateInterest();
        return true;
    }

    // The first entry of `ssl.certificates` is the client identity only if it is a SecIdentity.
    // `startTLS` then sends the remaining entries as extra certificates.
    Ref<SecIdentity> clientIdentity() const
    {
        if (!ssl.certificates.empty()) {
            return std::dynamic_pointer_cast<SecIdentity>(ssl.certificates.front());
        }
        return nullptr;
    }

    // Does nothing once Failed or Closed, so only the first error is reported. The phase is set
    // before any event is signalled, so handlers that call back in see a terminal phase, and
    // `read()` returns -1 because the buffer is dropped.
    void fail(CFStreamError error)
    {
        if (phase == Phase::Failed || phase == Phase::Closed) {
            return;
        }
        phase = Phase::Failed;
        releaseDescriptors();
        buffer.clear();
        bufferOffset = 0;
        owner->setError(error);
        owner->setStatus(kCFStreamStatusError);
        owner->signalEvent(kCFStreamEventErrorOccurred);
    }

    // Also drops whatever the Registry holds under this stream's serial.
    void close()
    {
        phase = Phase::Closed;
        releaseDescriptors();
        buffer.clear();
        bufferOffset = 0;
        Transport::Registry::releaseOwner(serial);
    }

    // ---- Connecting ------------------------------------------------------------------------------

    void startNextAddress()
    {
        // Tries addresses in order from `nextAddress`. An address whose connect cannot even start
        // records errno and is skipped; the first that starts moves the phase to Connecting.
        while (nextAddress < addresses.size()) {
            const auto& address = addresses[nextAddress];
            int fd = Transport::startConnect(address.storage, address.length);
            if (fd >= 0) {
                conn = std::make_unique<Transport::Connection>(fd);
                conn->setKey(key);
                phase = Phase::Connecting;
                return;
            }
            connectError = {kCFStreamErrorDomainPOSIX, errno};
            ++nextAddress;
        }
        // When nothing is left, the last recorded error is reported, or CannotConnectToHost when
        // no attempt recorded one, such as with an empty address list.
        fail(connectError ? connectError
                          : CFStreamError{kCFStreamErrorDomainCFNetwork, kCFURLErrorCannotConnectToHost});
    }

    bool stepConnecting()
    {
        // A zero-timeout poll asks only whether the connect has finished; a 0 result means wait
        // for the run loop or `waitForProgress`.
        pollfd p{conn->fd(), POLLOUT, 0};
        if (::poll(&p, 1, 0) == 0) {
            return false;
        }
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(conn->fd(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == EINPROGRESS || error == EALREADY) {
            return false;
        }
        // A refused or failed connect moves to the next address. It returns true because the phase
        // or socket changed, so `pump()` keeps going.
        if (error != 0) {
            connectError = {kCFStreamErrorDomainPOSIX, error};
            removeIoSource();
            dispose(std::move(conn));
            ++nextAddress;
            startNextAddress();
            return true;
        }
        // The socket is up. SOCKS and CONNECT routes first do their handshake, and a plain HTTP
        // proxy is treated like a direct connection, except that `startExchange` sends the
        // absolute-form head.
        switch (route) {
        case Transport::kSOCKS:
            socksGreeting();
            break;
        case Transport::kTunnel:
            tunnelRequest();
            break;
        default:
            https ? startTLS() : startExchange();
        }
        return true;
    }

    // Writes what is left of `out`; true when all of it went out. Fails the stream on an error.
    bool flushOut()
    {
        // Loops because a write may take only part of `out`. WouldBlock keeps `outOffset` where it
        // is for the next turn.
        while (outOffset < out.size()) {
            size_t put = 0;
            CFStreamError error;
            IO r = conn->write(out.data() + outOffset, out.size() - outOffset, put, error);
            if (r == IO::WouldBlock) {
                return false;
            }
            if (r != IO::Ok) {
                fail(error);
                return false;
            }
            outOffset += put;
        }
        return true;
    }

    // Reads handshake bytes into `in`. False when nothing came (or the stream failed).
    bool readHandshake(CFStreamError onEof)
    {
        char chunk[4096];
        size_t got = 0;
        CFStreamError error;
        IO r = conn->read(chunk, sizeof chunk, got, error);
        if (r == IO::Ok) {
            in.append(chunk, got);
            return true;
        }
        if (r == IO::Eof) {
            fail(onEof);
        } else if (r == IO::Error) {
            fail(error);
        }
        return false;
    }

    // Replaces the pending bytes, restarting the write position and clearing the body range.
    void setOut(std::string bytes)
    {
        out = std::move(bytes);
        outOffset = 0;
        payloadBegin = payloadEnd = 0;
    }

    // ---- SOCKS5 (RFC 1928, user name and password of RFC 1929) -----------------------------------

    void socksGreeting()
    {
        // Version 5 greeting. A longer method list is offered only when a user name is configured,
        // which is why `stepSocks` accepts method 2 only in that case.
        std::string hello = "\x05";
        if (!socksProxy.SOCKSUser.empty()) {
            hello += std::string("\x02\x00\x02", 3);
        } else {
            hello += std::string("\x01\x00", 2);
        }
        setOut(hello);
        in.clear();
        phase = Phase::SocksGreeting;
    }

    // The target is sent as an IPv4 literal (4 bytes), an IPv6 literal (16 bytes) or a host name
    // prefixed by its length in one byte, hence the 255 limit.
    void socksConnect()
    {
        std::string request("\x05\x01\x00", 3);
        in_addr a4{};
        in6_addr a6{};
        if (::inet_pton(AF_INET, originHost.c_str(), &a4) == 1) {
            request += '\x01';
            request.append(reinterpret_cast<const char*>(&a4), 4);
        } else if (::inet_pton(AF_INET6, originHost.c_str(), &a6) == 1) {
            request += '\x04';
            request.append(reinterpret_cast<const char*>(&a6), 16);
        } else {
            if (originHost.size() > 255) {
                fail({kCFStreamErrorDomainSOCKS, -1});
                return;
            }
            request += '\x03';
            request += static_cast<char>(originHost.size());
            request += originHost;
        }
        // The port goes out high byte first: 443 becomes 0x01 0xBB.
        request += static_cast<char>((originPort >> 8) & 0xff);
        request += static_cast<char>(originPort & 0xff);
        setOut(request);
        in.clear();
        phase = Phase::SocksConnect;
    }

    // Sends the pending handshake bytes, then reads the reply, which may arrive in pieces.
    // Returning true with too few bytes lets `pump()` read again until `readHandshake` would
    // block.
    bool stepSocks()
    {
        if (!flushOut()) {
            return false;
        }
        if (!readHandshake({kCFStreamErrorDomainSOCKS, -1})) {
            return false;
        }
        auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
        if (phase == Phase::SocksGreeting) {
            if (in.size() < 2) {
                return true;
            }
            if (byte(0) != 5) {
                fail({kCFStreamErrorDomainSOCKS, -1});
            } else if (byte(1) == 0) {
                socksConnect();
            } else if (byte(1) == 2 && !socksProxy.SOCKSUser.empty()) {
                const std::string& user = socksProxy.SOCKSUser;
                const std::string& password = socksProxy.SOCKSPassword;
                // Each field is prefixed by a one-byte length, so longer values cannot be encoded.
                if (user.size() > 255 || password.size() > 255) {
                    fail({kCFStreamErrorDomainSOCKS, -1});
                    return true;
                }
                setOut(std::string("\x01", 1) + static_cast<char>(user.size()) + user +
                       static_cast<char>(password.size()) + password);
                in.clear();
                phase = Phase::SocksAuth;
            } else {
                fail({kCFStreamErrorDomainSOCKS, -2});  // no acceptable authentication method
            }
            return true;
        }
        if (phase == Phase::SocksAuth) {
            if (in.size() < 2) {
                return true;
            }
            if (byte(1) != 0) {
                fail({kCFStreamErrorDomainSOCKS, -2});
            } else {
                socksConnect();
            }
            return true;
        }
        // SocksConnect: VER REP RSV ATYP BND.ADDR BND.PORT
        if (in.size() < 5) {
            return true;
        }
        if (byte(0) != 5) {
            fail({kCFStreamErrorDomainSOCKS, -1});
            return true;
        }
        if (byte(1) != 0) {
            fail({kCFStreamErrorDomainSOCKS, byte(1)});
            return true;
        }
        // Reply length from the address type: 4 header bytes + 4 + 2 port = 10 for IPv4; 4 + 16 +
        // 2 = 22 for IPv6; 4 + 1 length byte + name + 2 = 7 + byte(4) for a name. Any other type
        // gives 0 and fails.
        size_t total = byte(3) == 1 ? 10 : byte(3) == 4 ? 22 : byte(3) == 3 ? 7 + byte(4) : 0;
        if (total == 0) {
            fail({kCFStreamErrorDomainSOCKS, -1});
            return true;
        }
        if (in.size() < total) {
            return true;
        }
        if (in.size() > total) {
            fail({kCFStreamErrorDomainSOCKS, -1});  // the target cannot have spoken first
            return true;
        }
        in.clear();
        https ? startTLS() : startExchange();
        return true;
    }

    // ---- CONNECT through an HTTP proxy --------------------------------------------------------------

    void tunnelRequest()
    {
        // An IPv6 literal is bracketed: host ::1 with port 443 gives "[::1]:443".
        std::string authority = originHost.find(':') != std::string::npos ? "[" + originHost + "]" : originHost;
        authority += ":" + std::to_string(originPort);
        std::string head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
        // Only Proxy-Authorization and User-Agent from the request go to the proxy; the request's
        // other headers are kept for the origin.
        if (auto credentials = request->copyHeaderFieldValue("Proxy-Authorization")) {
            head += "Proxy-Authorization: " + *credentials + "\r\n";
        }
        if (auto agent = request->copyHeaderFieldValue("User-Agent")) {
            head += "User-Agent: " + *agent + "\r\n";
        }
        head += "\r\n";
        setOut(head);
        in.clear();
        parser = std::make_unique<HTTPWire::ResponseParser>(false, true);
        phase = Phase::Tunnel;
    }

    // Sends the CONNECT head, then feeds the proxy's reply to a parser until its header is
    // complete.
    bool stepTunnel()
    {
        if (!flushOut()) {
            return false;
        }
        char chunk[4096];
        size_t got = 0;
        CFStreamError error;
        IO r = conn->read(chunk, sizeof chunk, got, error);
        if (r == IO::WouldBlock) {
            return false;
        }
        if (r == IO::Error) {
            fail(error);
            return true;
        }
        if (r == IO::Eof) {
            fail({kCFStreamErrorDomainCFNetwork, kCFErrorHTTPConnectionLost});
            return true;
        }
        std::string bodyBytes;
        size_t consumed = parser->feed(std::string_view(chunk, got), bodyBytes);
        if (parser->failed()) {
            fail({kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPParseFailure});
            return true;
        }
        if (!parser->headerComplete()) {
            return true;
        }
        int code = parser->response()->getResponseStatusCode();
        if (code >= 200 && code < 300) {
            // On success, no byte may follow the header, because the next bytes on the socket
            // belong to TLS; extra bytes fail the stream.
            if (consumed != got) {
                fail({kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPParseFailure});
                return true;
            }
            parser.reset();
            startTLS();
            return true;
        }
        // The proxy refused the tunnel (a 407 challenge, a 502...): its answer is this stream's response,
        // so the client sees the status and the challenge. The request itself is never sent.
        phase = Phase::Exchange;
        owner->setStatus(kCFStreamStatusOpen);
        owner->signalEvent(kCFStreamEventOpenCompleted);
        // Marking the request as sent stops `stepExchange` from writing. Clearing `reusable` keeps
        // this proxy connection from being parked.
        requestSent = true;
        reusable = false;
        buffer += bodyBytes;
        takeResponseHeader();
        if (parser->done()) {
            complete();
        }
        signalAvailability();
        return true;
    }

    // ---- TLS ---------------------------------------------------------------------------------------

    void startTLS()
    {
        // The TLS name is the configured peer name or the origin, never the proxy host, so
        // tunnelled and SOCKS connections check the origin's certificate.
        std::string name = ssl.peerName ? *ssl.peerName : originHost;
        std::vector<Ref<NSObject>> extra;
        Ref<SecIdentity> identity = clientIdentity();
        // Index 0 is skipped only when it holds the identity; otherwise every certificate is sent
        // as extra.
        for (size_t i = identity ? 1 : 0; i < ssl.certificates.size(); ++i) {
            extra.push_back(ssl.certificates[i]);
        }
        if (!conn->startTLS(Transport::clientContext(ssl.validatesCertificateChain), name,
                            ssl.validatesCertificateChain, identity, extra)) {
            // A setup failure is reported as a bad certificate when a client identity was given,
            // and otherwise as a protocol error.
            fail({kCFStreamErrorDomainSSL, identity ? errSSLBadCert : errSSLProtocol});
            return;
        }
        phase = Phase::TLSHandshake;
    }

    bool stepTLS()
    {
        CFStreamError error;
        // Each call advances the handshake as far as the socket allows; WouldBlock waits for the
        // readiness that `interest()` asks for through `wantsRead`/`wantsWrite`.
        IO r = conn->handshake(error);
        if (r == IO::WouldBlock) {
            return false;
        }
        if (r == IO::Ok) {
            startExchange();
        } else {
            fail(error);
        }
        return true;
    }

    // ---- The exchange -------------------------------------------------------------------------------

    void startExchange()
    {
        // The stream becomes Open here, once the route is ready, or straight from `open()` for a
        // reused connection.
        phase = Phase::Exchange;
        reusedConnection = conn->reused();
        owner->setStatus(kCFStreamStatusOpen);
        owner->signalEvent(kCFStreamEventOpenCompleted);
        HTTPWire::RequestHeadOptions options;
        // The absolute-form target and proxy credentials go into the head only for a plain HTTP
        // proxy; a tunnel already sent its credentials in CONNECT.
        options.absoluteForm = route == Transport::kHTTPProxy;
        options.sendProxyAuthorization = route == Transport::kHTTPProxy;
        options.persistent = persistent;
        options.chunkedBody = chunked;
        if (!callerSetLength) {
            options.contentLength = bodyLength;
        }
        setOut(HTTPWire::requestHead(*request, options));
        // The parser is told about HEAD, whose replies carry no body whatever their headers say.
        parser = std::make_unique<HTTPWire::ResponseParser>(request->copyRequestMethod() == "HEAD");
    }

    // Puts the next piece of the body into `out`. False when there is nothing more to send now.
    bool refillOut()
    {
        // Clears `out` first, so a false return leaves nothing pending.
        setOut(std::string());
        if (bodyEOF) {
            requestSent = true;
            return false;
        }
        uint64_t want = kBodyChunk;
        // The request never reads past the announced length. For example, with bodyLength 100000
        // and 65536 bytes queued, want is 34464, and once queued reaches 100000, want is 0 and the
        // body counts as ended without another read.
        if (bodyLength) {
            want = std::min<uint64_t>(want, *bodyLength - bodyQueued);
        }
        std::string data;
        bool eof = false;
        if (want == 0) {
            eof = true;
        } else if (!body) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(want, memoryBody.size() - memoryOffset));
            data = memoryBody.substr(memoryOffset, n);
            memoryOffset += n;
            eof = n == 0;
        } else {
            data.resize(static_cast<size_t>(want));
            CFIndex n = body->read(reinterpret_cast<uint8_t*>(data.data()), static_cast<CFIndex>(want));
            if (phase != Phase::Exchange) {
                return false;  // the body stream's owner closed or failed this stream meanwhile
            }
            // A failed body read fails the request with the body stream's error, or EIO when it
            // has none.
            if (n < 0) {
                CFStreamError error = body->getError();
                fail(error ? error : CFStreamError{kCFStreamErrorDomainPOSIX, EIO});
                return false;
            }
            data.resize(static_cast<size_t>(n));
            eof = n == 0;
        }
        if (eof) {
            bodyEOF = true;
            if (bodyLength && bodyQueued < *bodyLength) {
                // The body ended before the length the request announced: the server would wait for the
                // rest for ever.
                fail({kCFStreamErrorDomainPOSIX, EIO});
                return false;
            }
            // A chunked body ends with a zero-size chunk, which still has to be written before
            // `requestSent` is set.
            if (chunked) {
                setOut("0\r\n\r\n");
                return true;
            }
            requestSent = true;
            return false;
        }
        bodyQueued += data.size();
        if (chunked) {
            char size[32];
            // Each chunk is its size in hex, CRLF, the data, CRLF. For 4096 bytes, the size line
            // is "1000\r\n", and the payload range is 6..4102.
            std::snprintf(size, sizeof size, "%zx\r\n", data.size());
            out = size;
            payloadBegin = out.size();
            out += data;
            payloadEnd = out.size();
            out += "\r\n";
        } else {
            out = std::move(data);
            payloadBegin = 0;
            payloadEnd = out.size();
        }
        return true;
    }

    // Sends what the connection takes of the request, then, when `thenRead`, reads what has come.
    bool stepExchange(bool thenRead = true)
    {
        // Writes as much of the request as the socket takes, refilling `out` from the body
        // whenever it is drained, and stops at WouldBlock, at the end of the request, or when the
        // phase leaves Exchange.
        bool progress = false;
        while (!requestSent && !stopSending && phase == Phase::Exchange) {
            if (outOffset == out.size() && !refillOut()) {
                break;
            }
            if (phase != Phase::Exchange) {
                return true;
            }
            size_t put = 0;
            CFStreamError error;
            IO r = conn->write(out.data() + outOffset, out.size() - outOffset, put, error);
            if (r == IO::WouldBlock) {
                break;
            }
            if (r != IO::Ok) {
                if (parser->sawBytes()) {
                    // The server answered early and closed its side: read what it said.
                    stopSending = true;
                    reusable = false;
                    break;
                }
                fail(error);
                return true;
            }
            // Only the overlap of this write with the payload range counts. With the 4096-byte
            // chunk above and 100 bytes put from offset 0, begin is 6 and end is 100, so 94 body
            // bytes are counted.
            size_t begin = std::max(outOffset, payloadBegin);
            size_t end = std::min(outOffset + put, payloadEnd);
            if (end > begin) {
                bytesWritten += end - begin;
            }
            outOffset += put;
            progress = true;
        }
        // No read while the buffer is at `kMaxBuffered`: this is the back-pressure point. `read()`
        // calls `updateInterest` to resume once the client drains the buffer.
        if (!thenRead || phase != Phase::Exchange || buffered() >= kMaxBuffered) {
            return progress;
        }
        char chunk[kReadChunk];
        size_t got = 0;
        CFStreamError error;
        IO r = conn->read(chunk, sizeof chunk, got, error);
        if (r == IO::Ok) {
            feed(std::string_view(chunk, got));
            return true;
        }
        if (r == IO::Eof) {
            endOfConnection();
            return true;
        }
        if (r == IO::Error) {
            fail(error);
            return true;
        }
        return progress;
    }

    // The parser appends decoded body bytes straight to `buffer` and returns how many input bytes
    // it used.
    void feed(std::string_view bytes)
    {
        size_t consumed = parser->feed(bytes, buffer);
        if (parser->failed()) {
            fail({kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPParseFailure});
            return;
        }
        if (consumed < bytes.size()) {
            reusable = false;  // bytes after the response: the connection's framing cannot be trusted
        }
        // The header is taken once, the first time it is complete.
        if (!responseHeader && parser->headerComplete()) {
            takeResponseHeader();
            if (!requestSent) {
                stopSending = true;  // answered before the whole body went out
                reusable = false;
            }
        }
        if (parser->done()) {
            complete();
        }
        signalAvailability();
    }

    void endOfConnection()
    {
        if (!parser->sawBytes() && reusedConnection) {
            // The idle connection was closed by the server just as it was reused.
            fail({kCFStreamErrorDomainCFNetwork, kCFURLErrorNetworkConnectionLost});
            return;
        }
        // Lets the parser accept a body delimited by the connection's close.
        parser->finish();
        if (parser->done()) {
            // The server closed, so this connection can never be parked.
            reusable = false;
            if (!responseHeader) {
                takeResponseHeader();
            }
            complete();
            signalAvailability();
        } else {
            // The connection ended before the header, or before the body it announced, was complete.
            fail({kCFStreamErrorDomainCFNetwork, kCFErrorHTTPConnectionLost});
        }
    }

    // Ends the exchange and either parks the connection for reuse or disposes of it. The io source
    // is removed first so the loop no longer watches the descriptor.
    void complete()
    {
        phase = Phase::Done;
        removeIoSource();
        // Parking needs a clean exchange, the whole request sent, persistence requested with a
        // stream ID, and a reply that allows reuse.
        bool keep = reusable && requestSent && persistent && streamID && parser->connectionReusable();
        // A caller's Connection header containing "close", in any case, also prevents parking.
        if (auto connection = request->copyHeaderFieldValue("Connection")) {
            if (NSString::asciiLowercaseString(*connection).find("close") != std::string::npos) {
                keep = false;
            }
        }
        if (keep) {
            Transport::Registry::park(*streamID, std::move(conn), serial, watchLoop, watchModes);
        }
        // Disposes of whatever `park` left in `conn`, which covers the case where the connection
        // is not kept.
        dispose(std::move(conn));
    }

    // Nothing is signalled before the response header exists. End is signalled once, only after
    // Done and once every buffered byte has been read.
    void signalAvailability()
    {
        if (!responseHeader || phase == Phase::Failed || phase == Phase::Closed) {
            return;
        }
        if (buffered() > 0) {
            if (armed) {
                armed = false;
                owner->signalEvent(kCFStreamEventHasBytesAvailable);
            }
        } else if (phase == Phase::Done && !endSignalled) {
            endSignalled = true;
            owner->setStatus(kCFStreamStatusAtEnd);
            owner->signalEvent(kCFStreamEventEndEncountered);
        }
    }

    // Blocks until bytes are buffered or the stream stops being active. It returns -1 for a stream
    // that is not open, is closed, has failed or was given a negative length, and 0 at the end of
    // the body.
    CFIndex read(uint8_t* destination, CFIndex length)
    {
        CFStreamStatus status = owner->getStatus();
        if (status == kCFStreamStatusNotOpen || status == kCFStreamStatusClosed || status == kCFStreamStatusError ||
            length < 0) {
            return -1;
        }
        while (buffered() == 0 && active()) {
            waitForProgress();
        }
        if (phase == Phase::Failed || phase == Phase::Closed) {
            return -1;
        }
        if (buffered() == 0) {
            signalAvailability();
            return 0;
        }
        // If the buffer was at the cap, reading from the socket had stopped. Once this read drains
        // it, `updateInterest` asks for readability again, unless `pump()` is running and will do
        // so itself.
        bool wasCapped = buffered() >= kMaxBuffered;
        size_t n = std::min(static_cast<size_t>(length), buffered());
        std::memcpy(destination, buffer.data() + bufferOffset, n);
        bufferOffset += n;
        if (bufferOffset == buffer.size()) {
            buffer.clear();
            bufferOffset = 0;
        } else if (bufferOffset > kMaxBuffered) {
            buffer.erase(0, bufferOffset);
            bufferOffset = 0;
        }
        armed = true;
        signalAvailability();
        if (wasCapped && !pumping) {
            updateInterest();
        }
        return static_cast<CFIndex>(n);
    }

    // A blocking read: drives the exchange directly until it has something to give.
    void waitForProgress()
    {
        pump();
        if (buffered() > 0 || !active()) {
            return;
        }
        int fd = -1;
        unsigned events = 0;
        interest(fd, events);
        if (fd < 0) {
            return;
        }
        short wanted = 0;
        if (events & CFRunLoopSource::kReadable) {
            wanted |= POLLIN;
        }
        if (events & CFRunLoopSource::kWritable) {
            wanted |= POLLOUT;
        }
        pollfd p{fd, wanted, 0};
        ::poll(&p, 1, 1000);
    }

    // ---- Driving -----------------------------------------------------------------------------------

    bool step()
    {
        switch (phase) {
        case Phase::Resolving: {
            if (!lookup->done()) {
                return false;
            }
            int code = lookup->errorCode();
            addresses = lookup->addresses();
            removeIoSource();
            dispose(std::move(lookup));
            // A lookup that succeeds with no addresses is reported as EAI_NONAME.
            if (code != 0 || addresses.empty()) {
                fail({kCFStreamErrorDomainNetDB, code != 0 ? code : EAI_NONAME});
            } else {
                startNextAddress();
            }
            return true;
        }
        case Phase::Connecting:
            return stepConnecting();
        case Phase::SocksGreeting:
        case Phase::SocksAuth:
        case Phase::SocksConnect:
            return stepSocks();
        case Phase::Tunnel:
            return stepTunnel();
        case Phase::TLSHandshake:
            return stepTLS();
        case Phase::Exchange:
            return stepExchange();
        default:
            return false;
        }
    }

    // Steps until nothing more happens, then re-registers for whatever the new phase waits on. The
    // shared reference keeps the stream alive if an event handler drops the client's last
    // reference mid-loop.
    void pump()
    {
        if (pumping) {
            return;
        }
        pumping = true;
        auto keep = owner->shared_from_this();
        while (active() && step()) {
        }
        pumping = false;
        updateInterest();
    }

    // Maps the phase to the descriptor and readiness the stream waits on; terminal phases and
    // NotOpen give fd -1.
    void interest(int& fd, unsigned& events) const
    {
        fd = -1;
        events = 0;
        switch (phase) {
        case Phase::Resolving:
            fd = lookup ? lookup->eventFd() : -1;
            events = CFRunLoopSource::kReadable;
            return;
        case Phase::Connecting:
            fd = conn->fd();
            events = CFRunLoopSource::kWritable;
            return;
        case Phase::SocksGreeting:
        case Phase::SocksAuth:
        case Phase::SocksConnect:
        case Phase::Tunnel:
            fd = conn->fd();
            // Handshake phases wait to write while bytes are pending, and to read once their
            // request is out.
            events = outOffset < out.size() ? CFRunLoopSource::kWritable : CFRunLoopSource::kReadable;
            return;
        case Phase::TLSHandshake:
            fd = conn->fd();
            events = (conn->wantsRead() ? unsigned(CFRunLoopSource::kReadable) : 0u) |
                     (conn->wantsWrite() ? unsigned(CFRunLoopSource::kWritable) : 0u);
            // When the TLS layer states no preference, either readiness wakes the stream.
            if (!events) {
                events = CFRunLoopSource::kReadable | CFRunLoopSource::kWritable;
            }
            return;
        case Phase::Exchange:
            fd = conn->fd();
            if (buffered() < kMaxBuffered) {
                events |= CFRunLoopSource::kReadable;
            }
            if (!requestSent && !stopSending) {
                events |= CFRunLoopSource::kWritable;
            }
            // A read the connection itself asks for is watched even when the buffer is full.
            if (conn->wantsRead()) {
                events |= CFRunLoopSource::kReadable;
            }
            return;
        default:
            return;
        }
    }

    void removeIoSource()
    {
        if (ioSource) {
            ioSource->invalidate();
            ioSource.reset();
        }
        ioFd = -1;
        ioEvents = 0;
    }

    // Closes a descriptor the run loop may have watched only after the loop has dropped it from its
    // watch set: the loop keys its set by descriptor number, so a number closed and reused (by the next
    // socket) before the loop re-arms would otherwise stay silent. The object is released by a task on
    // that loop; a descriptor no loop watched closes at once.
    template <class T>
    void dispose(T holder)
    {
        if (!holder) {
            return;
        }
        Transport::disposeAfterLoopTurn(std::shared_ptr<void>(std::move(holder)), watchLoop, watchModes);
    }

    // Hands the connection and any lookup to `dispose()`, so their descriptors close only after
    // the loop lets go of them.
    void releaseDescriptors()
    {
        removeIoSource();
        dispose(std::move(conn));
        dispose(std::move(lookup));
    }

    // Keeps the run-loop source in step with `interest()`. It removes the source when unscheduled
    // or idle, changes only its event mask when the descriptor is the same, and otherwise rebuilds
    // it.
    void updateInterest()
    {
        int fd = -1;
        unsigned events = 0;
        interest(fd, events);
        auto loop = owner->scheduledRunLoop();
        if (!loop || fd < 0 || events == 0) {
            removeIoSource();
            return;
        }
        if (ioSource && ioFd == fd) {
            if (events != ioEvents) {
                ioSource->setEvents(events);
                ioEvents = events;
            }
            return;
        }
        removeIoSource();
        // The source holds the stream only weakly, so scheduling does not keep an abandoned stream
        // alive.
        std::weak_ptr<NSObject> weak = owner->weak_from_this();
        // The token is the connection's serial when the connection's descriptor is watched, and 0
        // for the lookup's descriptor.
        const uint64_t token = conn && conn->fd() == fd ? conn->serial() : 0;
        ioSource = CFRunLoopSource::createForFd(
            fd, events,
            [weak](unsigned) {
                if (auto self = std::static_pointer_cast<CFHTTPReadStream>(weak.lock())) {
                    self->impl_->pump();
                }
            },
            token);
        ioFd = fd;
        ioEvents = events;
        watchLoop = loop;
        // The loop and modes are recorded so that `dispose()` and `park` later act on the loop
        // that watched the descriptor.
        watchModes.assign(owner->scheduledModes().begin(), owner->scheduledModes().end());
        for (const auto& mode : owner->scheduledModes()) {
            loop->addSource(ioSource, mode);
        }
    }
};

// ---- CFHTTPReadStream -----------------------------------------------------------------------------------

Ref<CFHTTPReadStream> CFReadStream::createForHTTPRequest(const Ref<CFHTTPMessage>& request)
{
    // Returns null for a missing message, a response, or a request without a URL.
    if (!request || !request->isRequest() || !request->copyRequestURL()) {
        return nullptr;
    }
    auto impl = std::make_unique<CFHTTPReadStream::Impl>();
    impl->request = request;
    auto stream = std::make_shared<CFHTTPReadStream>(std::move(impl));
    return stream;
}

Ref<CFHTTPReadStream> CFReadStream::createForStreamedHTTPRequest(const Ref<CFHTTPMessage>& requestHeaders,
                                                                 const Ref<CFReadStream>& body)
{
    // A streamed request needs a body stream; without one, no stream is made.
    if (!body) {
        return nullptr;
    }
    auto stream = createForHTTPRequest(requestHeaders);
    if (stream) {
        stream->impl_->body = body;
    }
    return stream;
}

CFHTTPReadStream::CFHTTPReadStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl))
{
    impl_->owner = this;
}

// Releases descriptors and any Registry hold even when the client never called `close()`.
CFHTTPReadStream::~CFHTTPReadStream()
{
    impl_->releaseDescriptors();
    Transport::Registry::releaseOwner(impl_->serial);
}

void CFHTTPReadStream::setAttemptPersistentConnection(bool value)
{
    impl_->persistent = value;
}

bool CFHTTPReadStream::attemptPersistentConnection() const
{
    return impl_->persistent;
}

void CFHTTPReadStream::setHTTPStreamID(std::optional<int64_t> id)
{
    impl_->streamID = id;
}

std::optional<int64_t> CFHTTPReadStream::httpStreamID() const
{
    return impl_->streamID;
}

void CFHTTPReadStream::setSSLSettings(CFSSLSettings settings)
{
    impl_->ssl = std::move(settings);
}

void CFHTTPReadStream::setHTTPProxy(CFHTTPProxySettings settings)
{
    impl_->httpProxy = std::move(settings);
}

void CFHTTPReadStream::setSOCKSProxy(CFSOCKSProxySettings settings)
{
    impl_->socksProxy = std::move(settings);
}

Ref<CFHTTPMessage> CFHTTPReadStream::copyResponseHeader() const
{
    return impl_->responseHeader;
}

uint64_t CFHTTPReadStream::requestBytesWrittenCount() const
{
    return impl_->bytesWritten;
}

// Bytes the kernel still holds in the socket's send queue (SIOCOUTQ). It is 0 when there is no
// socket or the ioctl fails.
uint64_t CFHTTPReadStream::socketSendQueueCount() const
{
    if (!impl_->conn || impl_->conn->fd() < 0) {
        return 0;
    }
    int queued = 0;
    return ::ioctl(impl_->conn->fd(), SIOCOUTQ, &queued) == 0 && queued > 0 ? static_cast<uint64_t>(queued) : 0;
}

bool CFHTTPReadStream::connectionWasReused() const
{
    return impl_->reusedConnection;
}

const Ref<CFHTTPMessage>& CFHTTPReadStream::request() const
{
    return impl_->request;
}

// A stream opens once; any status but NotOpen refuses.
bool CFHTTPReadStream::open()
{
    if (getStatus() != kCFStreamStatusNotOpen) {
        return false;
    }
    return impl_->open();
}

CFIndex CFHTTPReadStream::read(uint8_t* buffer, CFIndex length)
{
    return impl_->read(buffer, length);
}

bool CFHTTPReadStream::hasBytesAvailable()
{
    // Bytes left over from a failed or closed stream do not count.
    return impl_->buffered() > 0 && impl_->phase != Impl::Phase::Failed && impl_->phase != Impl::Phase::Closed;
}

void CFHTTPReadStream::close()
{
    if (getStatus() == kCFStreamStatusClosed) {
        return;
    }
    impl_->close();
    CFReadStream::close();
}

// The loop or modes may have changed, so the old source is always dropped. It is rebuilt here
// unless `pump()` is running and will rebuild it on return.
void CFHTTPReadStream::schedulingChanged()
{
    impl_->removeIoSource();
    if (!impl_->pumping) {
        impl_->updateInterest();
    }
}

// Acts on the shared Registry, so it closes idle connections parked by every stream.
void CFHTTPReadStream::closeIdleConnections()
{
    Transport::Registry::closeAll();
}

size_t CFHTTPReadStream::idleConnectionCount()
{
    return Transport::Registry::count();
}
