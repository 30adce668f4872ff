#include "ServerCore.h"

#include "platform/foundation/NSString.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace TestServers {

namespace {

// The longest any loop here waits before it checks again for stop or the deadline.
constexpr int kTickMs = 20;

}  // namespace

// With SIGPIPE blocked on the thread, a write to a closed peer, TLS writes included, fails with
// EPIPE instead of ending the process.
void ignoreBrokenPipeOnThisThread()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool isLoopbackHost(const std::string& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

int connectLoopback(const std::string& host, int port)
{
    // Only loopback names and ports 1 to 65535 pass; "::1" is accepted, but the connection always
    // goes over IPv4 to 127.0.0.1.
    if (!isLoopbackHost(host) || port <= 0 || port > 65535) {
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Forwards bytes both ways until one side ends, a write fails, or the channel stops. Bytes already
// read from the client into pending go upstream first, so none are lost.
void relay(Channel& client, int upstream)
{
    if (!client.pending.empty()) {
        ::send(upstream, client.pending.data(), client.pending.size(), MSG_NOSIGNAL);
        client.pending.clear();
    }
    char buffer[16384];
    while (!client.stopping()) {
        pollfd fds[2] = {{client.fd(), POLLIN, 0}, {upstream, POLLIN, 0}};
        int rc = ::poll(fds, 2, kTickMs);
        if (rc < 0 && errno != EINTR) {
            return;
        }
        if (rc <= 0) {
            continue;
        }
        if (fds[0].revents) {
            ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, 0);
            // The client closed or failed: half-close upstream, then keep passing upstream's
            // remaining bytes to the client.
            if (n <= 0) {
                ::shutdown(upstream, SHUT_WR);
                // Pass on what the upstream still says, then end.
                while (!client.stopping()) {
                    pollfd up{upstream, POLLIN, 0};
                    if (::poll(&up, 1, kTickMs) <= 0) {
                        continue;
                    }
                    n = ::recv(upstream, buffer, sizeof buffer, 0);
                    if (n <= 0 || !client.writeAll(std::string_view(buffer, static_cast<size_t>(n)))) {
                        break;
                    }
                }
                return;
            }
            // A short send is not retried; it ends the relay.
            if (::send(upstream, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                return;
            }
        }
        if (fds[1].revents) {
            ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
            // The end of upstream is passed on as a half-close toward the client.
            if (n <= 0) {
                client.shutdownWrite();
                return;
            }
            if (!client.writeAll(std::string_view(buffer, static_cast<size_t>(n)))) {
                return;
            }
        }
    }
}

// ---- Channel -------------------------------------------------------------------------------------------

Channel::Channel(int fd, const std::atomic<bool>& stopping, std::chrono::steady_clock::time_point deadline)
    : fd_(fd), stopping_(stopping), deadline_(deadline)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // The peer port is read only for IPv4 peers; otherwise peerPort_ keeps its initial value.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.ss_family == AF_INET) {
        peerPort_ = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    }
    // Bound every blocking call (the TLS handshake and writes) so a silent peer cannot hold a thread.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Channel::~Channel()
{
    closeNow();
}

bool Channel::stopping() const
{
    // True once the stop flag is set or the deadline has passed; every read loop and pause checks
    // this.
    return stopping_.load() || std::chrono::steady_clock::now() >= deadline_;
}

bool Channel::acceptTLS(SSL_CTX* context)
{
    ssl_ = SSL_new(context);
    if (!ssl_) {
        return false;
    }
    SSL_set_fd(ssl_, fd_);
    ERR_clear_error();
    // The handshake is bounded by the 5 s socket timeouts. On failure the handler is never called,
    // and the error queue is cleared so it does not spill into later OpenSSL calls on this thread.
    if (SSL_accept(ssl_) != 1) {
        ERR_clear_error();
        return false;
    }
    return true;
}

std::string Channel::clientCertificateSubject() const
{
    if (!ssl_) {
        return {};
    }
    // get1 takes a reference, released by X509_free below. Only the common name is returned, cut
    // to fit 255 bytes, and it is empty without a certificate.
    X509* peer = SSL_get1_peer_certificate(ssl_);
    if (!peer) {
        return {};
    }
    char buffer[256] = {0};
    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, buffer, sizeof buffer);
    X509_free(peer);
    return buffer;
}

std::string Channel::serverName() const
{
    // The SNI host name the client sent, or empty on a plain connection or without SNI.
    const char* name = ssl_ ? SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name) : nullptr;
    return name ? name : "";
}

long Channel::readSome(char* buffer, size_t length)
{
    // Returns the bytes read, 0 for an end of stream (or a reset), and -1 on error, a closed
    // channel or stop. Bytes buffered in pending are served first, without touching the socket.
    if (fd_ < 0) {
        return -1;
    }
    if (!pending.empty()) {
        size_t n = std::min(length, pending.size());
        std::memcpy(buffer, pending.data(), n);
        pending.erase(0, n);
        return static_cast<long>(n);
    }
    for (;;) {
        if (stopping()) {
            return -1;
        }
        // Decrypted bytes already held by the SSL object don't show on the socket. When
        // SSL_pending reports some, poll is skipped; otherwise it would wait for data that has
        // already arrived.
        if (!(ssl_ && SSL_pending(ssl_) > 0)) {
            pollfd p{fd_, POLLIN, 0};
            int rc = ::poll(&p, 1, kTickMs);
            if (rc < 0 && errno != EINTR) {
                return -1;
            }
            if (rc <= 0) {
                continue;
            }
        }
        if (ssl_) {
            ERR_clear_error();
            int n = SSL_read(ssl_, buffer, static_cast<int>(length));
            if (n > 0) {
                return n;
            }
            int code = SSL_get_error(ssl_, n);
            // The TLS record is not yet complete, so the loop goes back to poll.
            if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
                continue;
            }
            ERR_clear_error();
            // A peer that closes without close_notify shows as SSL_ERROR_SYSCALL and is treated
            // like an orderly end.
            return code == SSL_ERROR_ZERO_RETURN || code == SSL_ERROR_SYSCALL ? 0 : -1;
        }
        ssize_t n = ::recv(fd_, buffer, length, 0);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        // EAGAIN also comes when the 5 s SO_RCVTIMEO runs out; looping keeps waiting until stop or
        // the deadline.
        if (errno == EINTR || errno == EAGAIN) {
            continue;
        }
        return errno == ECONNRESET ? 0 : -1;
    }
}

// Appends everything up to and including the delimiter to out and keeps the rest in pending for
// the next read. Example: data "GET / HTTP/1.1\r\n\r\nX" with "\r\n\r\n" appends the head and
// leaves "X". The limit is checked against buffered data before each read, so data can exceed it
// by up to one buffer before the call fails.
bool Channel::readUntil(std::string& out, std::string_view delimiter, size_t limit)
{
    char buffer[4096];
    std::string data = std::move(pending);
    pending.clear();
    for (;;) {
        size_t at = data.find(delimiter);
        if (at != std::string::npos) {
            size_t end = at + delimiter.size();
            out.append(data, 0, end);
            pending = data.substr(end);
            return true;
        }
        if (data.size() > limit) {
            return false;
        }
        long n = readSome(buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
}

bool Channel::readExact(std::string& out, size_t length)
{
    char buffer[16384];
    // Appends exactly length bytes, taking pending bytes first through readSome; an end of stream
    // before then returns false.
    while (length > 0) {
        long n = readSome(buffer, std::min(length, sizeof buffer));
        if (n <= 0) {
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool Channel::writeAll(std::string_view bytes)
{
    // Plain sends retry only on EINTR; a TLS write error, a send timeout after 5 s, or a closed
    // channel returns false.
    while (!bytes.empty() && fd_ >= 0) {
        long n;
        if (ssl_) {
            ERR_clear_error();
            n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
            if (n <= 0) {
                ERR_clear_error();
                return false;
            }
        } else {
            n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return bytes.empty();
}

void Channel::shutdownWrite()
{
    if (fd_ < 0) {
        return;
    }
    // A half-close: the TLS close_notify, then a FIN. The descriptor stays open until closeNow.
    if (ssl_) {
        SSL_shutdown(ssl_);
    }
    ::shutdown(fd_, SHUT_WR);
}

void Channel::closeNow()
{
    // Both handles are reset, so a second call, such as the destructor after an explicit closeNow,
    // does nothing.
    if (ssl_) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void Channel::pause(double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Sleeps in ticks, so stop or the deadline still cuts a pause short.
    while (!stopping() && std::chrono::steady_clock::now() < until) {
        ::poll(nullptr, 0, kTickMs);
    }
}

// ---- ServerCore ----------------------------------------------------------------------------------------

ServerCore::ServerCore(Handler handler, double lifetimeSeconds, SSL_CTX* tls, uint16_t port)
    : handler_(std::move(handler)),
      tls_(tls),
      deadline_(std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(lifetimeSeconds)))
{
    // Binds to loopback only. With port 0 the system picks a free port, and getsockname then reads
    // it into port_. The deadline derived from lifetimeSeconds ends accepting and every channel.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw std::runtime_error("test server: socket failed");
    }
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The accept thread starts last, once port_ and the listening socket are ready.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

ServerCore::~ServerCore()
{
    stop();
}

void ServerCore::acceptLoop()
{
    ignoreBrokenPipeOnThisThread();
    while (!stopping_.load() && std::chrono::steady_clock::now() < deadline_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kTickMs) <= 0) {
            continue;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Every accepted connection takes an index, even a refused one; served connections get 0,
        // 1, ... in order, and any past kMaxConnections is closed at once.
        size_t index = connections_.fetch_add(1);
        std::lock_guard lock(mutex_);
        // Checked under the lock, so a connection accepted after stop began is closed instead of
        // getting a thread.
        if (index >= kMaxConnections || stopping_.load()) {
            ::close(fd);
            continue;
        }
        // Registered before its thread starts, so stop() can shut it down.
        openFds_.insert(fd);
        threads_.emplace_back([this, fd, index] {
            ignoreBrokenPipeOnThisThread();
            {
                Channel channel(fd, stopping_, deadline_);
                // With TLS, a failed handshake skips the handler and the connection just closes.
                if (!tls_ || channel.acceptTLS(tls_)) {
                    handler_(channel, index);
                }
                std::lock_guard innerLock(mutex_);
                openFds_.erase(fd);
                // The channel closes the descriptor while the lock is held, so stop() never shuts down
                // a number that was reused meanwhile.
                channel.closeNow();
            }
        });
    }
}

void ServerCore::stop()
{
    // Only the first call does the work; both ScriptedHTTPServer's destructor and this class's
    // destructor call stop.
    if (stopping_.exchange(true)) {
        return;
    }
    if (acceptThread_.joinable()) {
        // With the accept thread joined first, threads_ gains no entries once it is swapped out
        // below.
        acceptThread_.join();
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // shutdown wakes threads blocked in socket calls; each descriptor is closed by its own
        // thread.
        for (int fd : openFds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        threads.swap(threads_);
    }
    // Joined outside the lock, because each thread takes mutex_ to erase its descriptor before it
    // ends.
    for (auto& t : threads) {
        if (t.joinable()) {
            t.join();
        }
    }
    ::close(listenFd_);
}

bool headerNamesEqual(std::string_view a, std::string_view b)
{
    // ASCII comparison without case, so "content-length" equals "Content-Length".
    return NSString::asciiEqualIgnoringCase(a, b);
}

std::string trimHeaderText(std::string_view s)
{
    // Drops trailing carriage returns, then trims with NSString::trimSpacesAndTabs.
    while (!s.empty() && s.back() == '\r') {
        s.remove_suffix(1);
    }
    return std::string(NSString::trimSpacesAndTabs(s));
}

}  // namespace TestServers
