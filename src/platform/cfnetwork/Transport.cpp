/*
 * Client-side socket and TLS plumbing for the HTTP transport. A Connection reads and writes plain
 * or TLS data on a non-blocking socket and maps failures to CFStreamError values. Host lookups run
 * on threads and signal an eventfd. A registry keeps idle connections for reuse. clientContext()
 * caches a validating and a permissive SSL_CTX and rebuilds both when the trust anchors or the
 * extra-authorities file change; startTLS takes over the reference it returns. Parked connections
 * are keyed by id with an owner serial and a run loop; take() returns one only when its key
 * matches and idleAndAlive() finds the socket quiet, and every other one is destroyed on a later
 * turn of its loop.
 */
#include "platform/cfnetwork/Transport.h"
#include "platform/crypto/OpenSSLLifetime.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "platform/cfnetwork/SecIdentity.h"
#include "platform/foundation/CFRunLoopSource.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/NSLog.h"

namespace Transport {

namespace {

// A socket BIO that never raises SIGPIPE: writes go through send(MSG_NOSIGNAL), so a peer that went
// away gives EPIPE to the writer instead of ending the process.
int bioWrite(BIO* bio, const char* data, int length)
{
    // startTLS stores the descriptor in the BIO's data pointer; the cast takes it back out.
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    // Transient errors set the retry flag, so OpenSSL reports WANT_WRITE instead of a failure; the
    // negative count is still returned.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(n);
}

int bioRead(BIO* bio, char* data, int length)
{
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    // A zero from recv is passed up as the peer's close; transient errors set the read retry flag
    // the same way as writes.
    ssize_t n = ::recv(fd, data, static_cast<size_t>(length), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_read(bio);
    }
    return static_cast<int>(n);
}

long bioCtrl(BIO*, int command, long, void*)
{
    // Writes go straight to the socket, so a flush has nothing to do and is acknowledged; other
    // controls return 0.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio)
{
    // The BIO is usable at once; the descriptor is attached later with BIO_set_data.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* socketMethod()
{
    // The method is built on first use and never freed; the function-local static is initialised
    // once even with several threads.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ombri socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return method;
}

// Tells literal IPv4 or IPv6 addresses from host names, which decides SNI and how the
// certificate's name is checked.
bool isIPAddress(const std::string& host)
{
    in6_addr a6{};
    in_addr a4{};
    return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Maps an OpenSSL verify result to an SSL status; each status returned here is among those
// urlErrorCode reports as an untrusted certificate.
SInt32 verifyStatus(long result)
{
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return errSSLCertExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return errSSLCertNotYetValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return errSSLUnknownRootCert;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return errSSLNoRootCert;
    default:
        return errSSLXCertChainInvalid;  // host-name mismatch and every other reason
    }
}

// All threads share this cache under its mutex; generation starts at ~0u, so the first call builds
// both contexts.
struct ContextCache {
    std::mutex mutex;
    SSL_CTX* validating = nullptr;
    SSL_CTX* permissive = nullptr;
    unsigned generation = ~0u;
    std::string extraAuthorities;
};

SSL_CTX* makeContext(bool validate, const std::string& extraAuthorities)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Partial writes let SSL_write return the part of a large buffer it sent; a moving write
    // buffer lets a retried write pass a new pointer to the same bytes.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A peer that closes without close_notify is an end of stream; the HTTP framing decides whether
    // the response was complete.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (validate) {
        SSL_CTX_set_default_verify_paths(ctx);
        // The configured file of further authorities (a local stand-in's test authority) is trusted as
        // the system's are; a file that cannot be read adds nothing, so its servers fail validation.
        if (!extraAuthorities.empty() &&
            SSL_CTX_load_verify_locations(ctx, extraAuthorities.c_str(), nullptr) != 1) {
            ERR_clear_error();
            NSLog("TLS: cannot read the authorities in %@", extraAuthorities);
        }
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        // Anchors from SecTrustAnchors are added on top of the system paths and the extra file.
        for (const auto& anchor : SecTrustAnchors::all()) {
            X509_STORE_add_cert(store, anchor->x509());
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    } else {
        // The permissive context verifies nothing about the peer.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    return ctx;
}

}  // namespace

SSL_CTX* clientContext(bool validate)
{
    // Allocated once and never freed, so the cache outlives static destruction.
    static auto* cache = new ContextCache;
    std::lock_guard lock(cache->mutex);
    // Both inputs are read on every call, so a change shows up at the next connection.
    unsigned generation = SecTrustAnchors::generation();
    // The only place the transport reads its configuration: the file of extra authorities.
    std::string extraAuthorities = Configuration::extraCAFile();
    if (cache->generation != generation || cache->extraAuthorities != extraAuthorities) {
        // Contexts still used by live connections keep their own reference (SSL_new takes one).
        SSL_CTX_free(cache->validating);
        SSL_CTX_free(cache->permissive);
        cache->validating = makeContext(true, extraAuthorities);
        cache->permissive = makeContext(false, extraAuthorities);
        cache->generation = generation;
        cache->extraAuthorities = std::move(extraAuthorities);
    }
    SSL_CTX* ctx = validate ? cache->validating : cache->permissive;
    if (ctx) {
        // Each returned context carries one reference for the caller; startTLS drops it once
        // SSL_new holds its own.
        SSL_CTX_up_ref(ctx);
    }
    return ctx;
}

// The object is destroyed inside a block on its run loop, not in the calling code; with no live
// loop or no mode, it is released right here instead.
void disposeAfterLoopTurn(std::shared_ptr<void> object, const std::weak_ptr<NSRunLoop>& loop, const RunLoopModes& modes)
{
    auto target = loop.lock();
    if (!object || !target || modes.empty()) {
        return;  // released here
    }
    target->performBlock([held = std::move(object)] {}, modes);
}

// Resets, broken pipes and aborts become a lost connection in the CFNetwork domain; other errno
// values stay POSIX. Example: ECONNREFUSED stays POSIX, and urlErrorCode maps that to cannot
// connect.
CFStreamError socketError(int code)
{
    switch (code) {
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
    case ECONNABORTED:
        return {kCFStreamErrorDomainCFNetwork, kCFURLErrorNetworkConnectionLost};
    default:
        return {kCFStreamErrorDomainPOSIX, code};
    }
}

// Returns a non-blocking socket whose connect may still be in progress, or -1 with errno set.
int startConnect(const sockaddr_storage& address, socklen_t length)
{
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // TCP_NODELAY sends small writes without delay; a failure to set it is ignored.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (rc < 0 && errno == EINTR);
    // EINPROGRESS is the usual answer of a non-blocking connect; any other error closes the
    // socket, and errno is restored for the caller.
    if (rc < 0 && errno != EINPROGRESS) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

uint64_t Connection::nextSerial()
{
    // A process-wide counter; relaxed ordering is enough because only distinct values matter.
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

Connection::~Connection()
{
    // SSL_free also frees the BIO handed over by SSL_set_bio, but that BIO never closes the
    // descriptor, so it is closed here.
    if (ssl_) {
        SSL_free(ssl_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Turns an OpenSSL return value into IO; WouldBlock records in wantRead_ or wantWrite_ which
// direction to wait for.
IO Connection::tlsResult(int rc, size_t& count, CFStreamError& error, bool handshake)
{
    if (rc > 0) {
        count = static_cast<size_t>(rc);
        return IO::Ok;
    }
    int code = SSL_get_error(ssl_, rc);
    // errno is saved before anything else can overwrite it.
    int savedErrno = errno;
    switch (code) {
    case SSL_ERROR_WANT_READ:
        wantRead_ = true;
        return IO::WouldBlock;
    case SSL_ERROR_WANT_WRITE:
        wantWrite_ = true;
        return IO::WouldBlock;
    // A close_notify is an end of stream during data transfer but an aborted close during the
    // handshake.
    case SSL_ERROR_ZERO_RETURN:
        if (handshake) {
            error = {kCFStreamErrorDomainSSL, errSSLClosedAbort};
            return IO::Error;
        }
        return IO::Eof;
    case SSL_ERROR_SYSCALL:
        // With no queued error, a zero return or a zero errno means the peer just went away; that
        // is an end of stream, or an abort during the handshake.
        if (ERR_peek_error() == 0 && (rc == 0 || savedErrno == 0)) {
            if (handshake) {
                error = {kCFStreamErrorDomainSSL, errSSLClosedAbort};
                return IO::Error;
            }
            return IO::Eof;
        }
        error = handshake ? CFStreamError{kCFStreamErrorDomainSSL, errSSLClosedAbort} : socketError(savedErrno);
        return IO::Error;
    default:
        if (handshake) {
            // A failed verify gives the certificate's specific status; any other handshake failure
            // is a protocol error.
            long verify = SSL_get_verify_result(ssl_);
            error = {kCFStreamErrorDomainSSL, verify != X509_V_OK ? verifyStatus(verify) : errSSLProtocol};
        } else {
            // OpenSSL reports a peer that vanished mid-record this way.
            unsigned long e = ERR_peek_error();
            // Without SSL_OP_IGNORE_UNEXPECTED_EOF taking effect, OpenSSL reports this reason; it
            // is treated as a lost connection.
            error = (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                        ? CFStreamError{kCFStreamErrorDomainCFNetwork, kCFURLErrorNetworkConnectionLost}
                        : CFStreamError{kCFStreamErrorDomainSSL, errSSLProtocol};
        }
        // The error queue is cleared, so the next call's SSL_get_error sees only its own errors.
        ERR_clear_error();
        return IO::Error;
    }
}

IO Connection::read(char* buffer, size_t length, size_t& got, CFStreamError& error)
{
    // The flags are reset, so they describe only this call.
    wantRead_ = wantWrite_ = false;
    got = 0;
    if (ssl_) {
        ERR_clear_error();
        // The length is capped at 2^30 to fit SSL_read's int count.
        int rc = SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(length, 1 << 30)));
        return tlsResult(rc, got, error, false);
    }
    ssize_t n;
    do {
        n = ::recv(fd_, buffer, length, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        got = static_cast<size_t>(n);
        // A short read means the socket was drained, so the time is noted for idleAndAlive(); a
        // full buffer may leave more, so the mark is cleared.
        if (got < length) {
            noteEmptied();
        } else {
            emptiedAtLook_ = 0;
        }
        return IO::Ok;
    }
    // Zero from recv is the peer's orderly close.
    if (n == 0) {
        return IO::Eof;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        noteEmptied();
        wantRead_ = true;
        return IO::WouldBlock;
    }
    error = socketError(errno);
    return IO::Error;
}

IO Connection::write(const char* buffer, size_t length, size_t& put, CFStreamError& error)
{
    wantRead_ = wantWrite_ = false;
    put = 0;
    // Zero bytes succeed without touching the socket.
    if (length == 0) {
        return IO::Ok;
    }
    if (ssl_) {
        ERR_clear_error();
        int rc = SSL_write(ssl_, buffer, static_cast<int>(std::min<size_t>(length, 1 << 30)));
        return tlsResult(rc, put, error, false);
    }
    ssize_t n;
    do {
        n = ::send(fd_, buffer, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
        put = static_cast<size_t>(n);
        return IO::Ok;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wantWrite_ = true;
        return IO::WouldBlock;
    }
    error = socketError(errno);
    return IO::Error;
}

bool Connection::startTLS(SSL_CTX* context, const std::string& serverName, bool validate,
                          const Ref<SecIdentity>& identity, const std::vector<Ref<NSObject>>& extraCertificates)
{
    if (!context) {
        return false;
    }
    ssl_ = SSL_new(context);
    SSL_CTX_free(context);  // the connection holds its own reference from here on
    if (!ssl_) {
        return false;
    }
    BIO* bio = BIO_new(socketMethod());
    // If this fails, ssl_ stays set and the destructor frees it.
    if (!bio) {
        return false;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd_)));
    // One BIO serves both directions, and ownership passes to the SSL object.
    SSL_set_bio(ssl_, bio, bio);
    if (!serverName.empty()) {
        // SNI is sent only for host names; IP literals are verified against the certificate's
        // address instead.
        bool ip = isIPAddress(serverName);
        if (!ip) {
            SSL_set_tlsext_host_name(ssl_, serverName.c_str());
        }
        if (validate) {
            // The certificate must name the host: a valid certificate for another host is refused.
            if (ip) {
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), serverName.c_str());
            } else {
                SSL_set1_host(ssl_, serverName.c_str());
            }
        }
    }
    // The client certificate and key come from the identity; extraCertificates join the chain only
    // when an identity is given.
    if (identity) {
        if (SSL_use_certificate(ssl_, identity->certificate()->x509()) != 1 ||
            SSL_use_PrivateKey(ssl_, identity->privateKey()) != 1) {
            return false;
        }
        for (const auto& extra : identity->chain()) {
            SSL_add1_chain_cert(ssl_, extra->x509());
        }
        for (const auto& item : extraCertificates) {
            if (auto certificate = std::dynamic_pointer_cast<SecCertificate>(item)) {
                SSL_add1_chain_cert(ssl_, certificate->x509());
            }
        }
    }
    // This sets the client role only; the handshake itself runs in handshake().
    SSL_set_connect_state(ssl_);
    return true;
}

// Called again after each WouldBlock until it returns Ok or Error; the flags say which readiness
// to wait for.
IO Connection::handshake(CFStreamError& error)
{
    wantRead_ = wantWrite_ = false;
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl_);
    size_t ignored = 0;
    if (rc == 1) {
        return IO::Ok;
    }
    return tlsResult(rc, ignored, error, true);
}

void Connection::noteEmptied()
{
    // Records the count of descriptor looks on this thread and the time at which this socket was
    // read empty.
    emptiedAtLook_ = CFRunLoopSource::descriptorLooksOnThisThread();
    emptiedAt_ = std::chrono::steady_clock::now();
}

bool Connection::idleAndAlive()
{
    // A plain socket this thread read empty moments ago is taken as it is, without asking the kernel,
    // when nothing could have been seen on it since: this thread's loop has not looked at descriptors
    // since the read (the next exchange started from the step that finished the last one, or a
    // synchronous request right after another), or every look since found the socket's kept
    // registration quiet. The kernel's answer could differ only by what arrived in the last instant,
    // as it could between its answer and the request's send; a close arriving then is met as a
    // connection lost before any byte of the response, which the request retries once on a fresh
    // connection.
    if (!ssl_ && emptiedAtLook_ != 0 && std::chrono::steady_clock::now() - emptiedAt_ < std::chrono::milliseconds(1) &&
        (emptiedAtLook_ == CFRunLoopSource::descriptorLooksOnThisThread() ||
         CFRunLoopSource::descriptorLeftQuietOnThisThread(fd_, serial_))) {
        return true;
    }
    // Anything readable on an idle connection (a close, a reset, stray bytes) means it cannot carry
    // another exchange, except TLS records that carry no data (the session tickets a TLS 1.3 server
    // sends after the handshake), which are consumed here.
    for (int round = 0; round < 4; ++round) {
        // A zero-timeout poll: nothing readable means the idle connection can be used.
        pollfd p{fd_, POLLIN, 0};
        int rc = ::poll(&p, 1, 0);
        if (rc == 0) {
            return true;
        }
        // On a plain socket anything readable rules out reuse, and so does an error or hang-up on
        // either kind.
        if (!ssl_ || (p.revents & (POLLERR | POLLHUP))) {
            return false;
        }
        char c;
        ERR_clear_error();
        // Peeking lets OpenSSL process pending records without taking data; WANT_READ means only
        // records without data were there.
        int n = SSL_peek(ssl_, &c, 1);
        int code = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, n);
        ERR_clear_error();
        if (code != SSL_ERROR_WANT_READ) {
            return false;  // data, an alert or the end
        }
    }
    return false;
}

// ---- Host lookup -------------------------------------------------------------------------------------

Lookup::Lookup() : eventFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// The eventfd is owned here and closed with the Lookup.
Lookup::~Lookup()
{
    if (eventFd_ >= 0) {
        ::close(eventFd_);
    }
}

namespace {

// Each address is copied into fixed storage; an entry larger than sockaddr_storage is skipped.
std::vector<Lookup::Address> collect(addrinfo* list)
{
    std::vector<Lookup::Address> out;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        Lookup::Address a;
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        out.push_back(a);
    }
    return out;
}

}  // namespace

// Resolves only literal addresses, without DNS; nullopt means the host is not numeric.
std::optional<std::vector<Lookup::Address>> Lookup::numeric(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) {
        return std::nullopt;
    }
    auto out = collect(list);
    ::freeaddrinfo(list);
    return out;
}

// getaddrinfo runs on a detached thread that holds a shared_ptr, so the Lookup lives until the
// thread ends even if the caller drops it.
std::shared_ptr<Lookup> Lookup::start(const std::string& host, int port)
{
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, port] {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* list = nullptr;
        std::string service = std::to_string(port);
        int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        {
            // Results are published under the mutex before the eventfd write, so a reader woken by
            // it sees done() true.
            std::lock_guard lock(lookup->mutex_);
            if (rc == 0) {
                lookup->addresses_ = collect(list);
            } else {
                lookup->error_ = rc;
            }
            lookup->done_ = true;
        }
        if (list) {
            ::freeaddrinfo(list);
        }
        // Writing 1 to the eventfd wakes whatever watches it; the write's result is ignored.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(lookup->eventFd_, &one, sizeof one);
    }).detach();
    return lookup;
}

bool Lookup::done() const
{
    std::lock_guard lock(mutex_);
    return done_;
}

std::vector<Lookup::Address> Lookup::addresses() const
{
    std::lock_guard lock(mutex_);
    return addresses_;
}

int Lookup::errorCode() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

// ---- Registry ----------------------------------------------------------------------------------------

namespace Registry {

namespace {

// An idle connection, the serial of its owner, and the loop and modes on which it is destroyed.
struct Entry {
    std::unique_ptr<Connection> connection;
    uint64_t owner = 0;
    std::weak_ptr<NSRunLoop> loop;
    RunLoopModes modes;

    void dispose()
    {
        if (connection) {
            // The connection becomes a shared_ptr<void> so disposeAfterLoopTurn can hold it; the
            // Connection destructor runs when that holder is released.
            disposeAfterLoopTurn(std::shared_ptr<void>(std::move(connection)), loop, modes);
        }
    }
};

struct State {
    std::mutex mutex;
    std::map<int64_t, Entry> entries;
};

State& state()
{
    // Never destroyed, so the registry stays usable during static destruction.
    static auto* s = new State;
    return *s;
}

}  // namespace

// One connection is kept per id; one already parked under that id is replaced and destroyed.
void park(int64_t id, std::unique_ptr<Connection> connection, uint64_t ownerSerial, std::weak_ptr<NSRunLoop> loop,
          RunLoopModes modes)
{
    Entry replaced;
    {
        std::lock_guard lock(state().mutex);
        Entry& entry = state().entries[id];
        replaced = std::move(entry);
        entry.connection = std::move(connection);
        entry.owner = ownerSerial;
        entry.loop = std::move(loop);
        entry.modes = std::move(modes);
    }
    replaced.dispose();  // outside the lock
}

// The entry is removed whatever the outcome, so a parked connection is handed out at most once.
std::unique_ptr<Connection> take(int64_t id, const ConnectionKey& key)
{
    Entry found;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().entries.find(id);
        if (it == state().entries.end()) {
            return nullptr;
        }
        found = std::move(it->second);
        state().entries.erase(it);
    }
    // The key must match and the socket must pass idleAndAlive(); otherwise the connection is
    // destroyed.
    if (!found.connection || !(found.connection->key() == key) || !found.connection->idleAndAlive()) {
        found.dispose();  // stale or made for something else
        return nullptr;
    }
    // The connection is marked as reused before it goes back to the caller.
    found.connection->setReused(true);
    return std::move(found.connection);
}

// Idle connections of one owner are collected under the lock and destroyed after it.
void releaseOwner(uint64_t ownerSerial)
{
    std::vector<Entry> closing;
    {
        std::lock_guard lock(state().mutex);
        for (auto it = state().entries.begin(); it != state().entries.end();) {
            if (it->second.owner == ownerSerial) {
                closing.push_back(std::move(it->second));
                it = state().entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& entry : closing) {
        entry.dispose();
    }
}

void closeAll()
{
    // The whole map is swapped out, so destruction runs without the lock held.
    std::map<int64_t, Entry> closing;
    {
        std::lock_guard lock(state().mutex);
        closing.swap(state().entries);
    }
    for (auto& [id, entry] : closing) {
        entry.dispose();
    }
}

size_t count()
{
    std::lock_guard lock(state().mutex);
    return state().entries.size();
}

}  // namespace Registry

}  // namespace Transport

namespace {
namespace Transport_cpp {
// The comma expression calls keepUntilExit() during this file's static initialisation.
const bool kOpenSSLKept = (OpenSSLLifetime::keepUntilExit(), true);
}  // namespace Transport_cpp
}  // namespace
