#pragma once
// The frame of the engine tests' hand-written upload servers: a socket listening on 127.0.0.1 (with a
// small receive window when asked, set before listen() so that it holds from the handshake on), one
// thread per connection, the first line of every request kept, and a lifetime (30 seconds unless
// given) after which every wait gives up. A server derives from it, answers a connection in serve(), and calls stop() in
// its own destructor, before its members go.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uploadtest {

class RawUploadServer {
public:
    explicit RawUploadServer(int receiveWindow = 0, std::chrono::seconds lifetime = std::chrono::seconds(30))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveWindow > 0) {
            ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveWindow, sizeof receiveWindow);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listening socket";
        }
        port_ = ntohs(address.sin_port);
        deadline_ = std::chrono::steady_clock::now() + lifetime;
    }
    virtual ~RawUploadServer() { stop(); }
    RawUploadServer(const RawUploadServer&) = delete;
    RawUploadServer& operator=(const RawUploadServer&) = delete;

    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

    // The first line of every request.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }

    // Whether every connection made to it so far has been served to its end: none waits to be
    // accepted and none is being served. A connection the client made is in the listener's queue
    // before the server's thread takes it, so counting served connections alone may miss one.
    bool idle()
    {
        std::lock_guard<std::mutex> hold(accepting_);
        pollfd p{listener_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0 && serving_.load() == 0;
    }

protected:
    // Starts taking connections; a derived server calls it once it is whole.
    void start()
    {
        acceptor_ = std::thread([this] {
            int index = 0;
            while (pause(std::chrono::milliseconds(0))) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 20) == 1) {
                    std::lock_guard<std::mutex> hold(accepting_);
                    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd >= 0) {
                        ++serving_;
                        connections_.emplace_back([this, fd, index] {
                            serve(fd, index);
                            ::close(fd);
                            --serving_;
                        });
                        ++index;
                    }
                }
            }
        });
    }
    // Ends every wait and joins every thread; safe to call more than once.
    void stop()
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (acceptor_.joinable()) {
            acceptor_.join();
        }
        for (std::thread& t : connections_) {
            t.join();
        }
        connections_.clear();
        if (listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
        }
    }

    // Answers the connection `index` (0 for the first); the frame closes it afterwards.
    virtual void serve(int fd, int index) = 0;

    // Waits `period` unless the server ends first; false once it has ended.
    bool pause(std::chrono::milliseconds period)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        const auto until = std::min(std::chrono::steady_clock::now() + period, deadline_);
        wake_.wait_until(hold, until, [this] { return stop_; });
        return !stop_ && std::chrono::steady_clock::now() < deadline_;
    }
    // Up to `most` bytes, waiting for them while the server runs; 0 when the client went away.
    size_t receive(int fd, char* buffer, size_t most)
    {
        while (pause(std::chrono::milliseconds(0))) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1) {
                const ssize_t n = ::recv(fd, buffer, most, 0);
                return n > 0 ? size_t(n) : 0;
            }
        }
        return 0;
    }
    // Reads a request's head (with whatever of its body came with it, left in `body`), keeps its first
    // line and answers its Content-Length (0 without one); false when the client went away first.
    bool readHead(int fd, std::string& head, std::string& body, size_t& length)
    {
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const size_t n = receive(fd, buffer, sizeof buffer);
            if (n == 0) {
                return false;
            }
            head.append(buffer, n);
        }
        const size_t end = head.find("\r\n\r\n") + 4;
        body = head.substr(end);
        head.resize(end);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            requests_.push_back(head.substr(0, head.find("\r\n")));
        }
        const size_t at = head.find("Content-Length: ");
        length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        return true;
    }

    std::mutex mutex_;  // guards what the derived server shares between its threads, too

private:
    int listener_ = -1;
    int port_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // touched by the acceptor only, joined after it
    std::mutex accepting_;                   // held while a connection is taken and counted
    std::atomic<int> serving_{0};            // connections taken whose serving has not ended
    std::condition_variable wake_;
    bool stop_ = false;
    std::vector<std::string> requests_;
};

}  // namespace uploadtest
