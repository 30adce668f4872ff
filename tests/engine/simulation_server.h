#pragma once
// The scripted servers of the upload simulation: a loopback HTTP/1.1 server whose every request is
// answered by a function (the simulation's script), on kept-alive connections. An answer is bytes
// (interim heads may come first), silence (nothing until the client gives up and closes), or the
// connection closed without a word. Every request carries a number of its own, so that what is told of
// its end (a slow answer gone out, a silence the client ended) finds it. The frame (raw_upload_server.h)
// stops it by itself after 300 s.
#include "raw_upload_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace simtest {

struct SimRequest {
    uint64_t id = 0;      // the request's own number (from 1, across every server of the process)
    int server = 0;       // which scripted server took it
    int connection = 0;   // which of its connections (0 for the first)
    std::string method;
    std::string path;     // without the query
    std::string query;    // after "?", empty without one
    std::string body;
};

struct SimReply {
    enum class How { Bytes, Silence, Close };
    How how = How::Bytes;
    std::string bytes;  // for Bytes: the whole answer, interim heads included
    uint64_t delayms = 0;  // engine ms the answer takes (the server is slow, not silent)
};

class SimServer : public uploadtest::RawUploadServer {
public:
    // `answer` runs on the connection's thread; `silent(request, realms)` is told when a silent
    // exchange has ended (the client closed it, or the server stopped) and how long it was held.
    // `delay(ms)` waits `ms` of engine time (false when the simulation ends first); `sent(request,
    // true)` is told when a slow answer has gone out, `sent(request, false)` when an answer found the
    // client gone (it never came).
    SimServer(int id, std::function<SimReply(const SimRequest&)> answer,
              std::function<void(const SimRequest&, long)> silent, std::function<bool(uint64_t)> delay,
              std::function<void(const SimRequest&, bool)> sent)
        : RawUploadServer(0, std::chrono::seconds(300)), id_(id), answer_(std::move(answer)), silent_(std::move(silent)),
          delay_(std::move(delay)), sent_(std::move(sent))
    {
        start();
    }
    ~SimServer() override { stop(); }

    int port() const { return std::stoi(hostPort().substr(hostPort().rfind(':') + 1)); }

protected:
    void serve(int fd, int connection) override
    {
        std::string buffer;
        char piece[16384];
        for (;;) {
            size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                const size_t n = receive(fd, piece, sizeof piece);
                if (n == 0) {
                    return;
                }
                buffer.append(piece, n);
            }
            const std::string head = buffer.substr(0, end + 4);
            size_t length = 0;
            const size_t at = _find(head, "content-length:");
            if (at != std::string::npos) {
                length = std::stoul(head.substr(at + 15));
            }
            while (buffer.size() < end + 4 + length) {
                const size_t n = receive(fd, piece, sizeof piece);
                if (n == 0) {
                    return;
                }
                buffer.append(piece, n);
            }
            SimRequest request;
            request.id = ++nextRequest();
            request.server = id_;
            request.connection = connection;
            request.body = buffer.substr(end + 4, length);
            buffer.erase(0, end + 4 + length);
            const std::string line = head.substr(0, head.find("\r\n"));
            const size_t space = line.find(' ');
            request.method = line.substr(0, space);
            std::string target = line.substr(space + 1, line.rfind(' ') - space - 1);
            const size_t question = target.find('?');
            request.path = target.substr(0, question);
            request.query = question == std::string::npos ? std::string() : target.substr(question + 1);

            const SimReply reply = answer_(request);
            if (reply.how == SimReply::How::Close) {
                return;
            }
            if (reply.how == SimReply::How::Silence) {
                const auto began = std::chrono::steady_clock::now();
                while (receive(fd, piece, sizeof piece) != 0) {
                }
                silent_(request, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now() - began)
                                                       .count()));
                return;
            }
            if (reply.delayms != 0 && (!delay_(reply.delayms) || _gone(fd))) {
                sent_(request, false);
                return;
            }
            size_t sent = 0;
            while (sent < reply.bytes.size()) {
                const ssize_t n = ::send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    sent_(request, false);
                    return;
                }
                sent += static_cast<size_t>(n);
            }
            if (reply.delayms != 0) {
                sent_(request, true);
            }
        }
    }

private:
    static std::atomic<uint64_t>& nextRequest()
    {
        static std::atomic<uint64_t> next{0};
        return next;
    }

    // Whether the client has closed its side (it gave the exchange up).
    static bool _gone(int fd)
    {
        pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
        if (::poll(&p, 1, 0) != 1) {
            return false;
        }
        if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            return true;
        }
        char c;
        return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    static size_t _find(const std::string& head, const char* name)
    {
        std::string lower = head;
        for (char& c : lower) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        return lower.find(name);
    }

    int id_;
    std::function<SimReply(const SimRequest&)> answer_;
    std::function<void(const SimRequest&, long)> silent_;
    std::function<bool(uint64_t)> delay_;
    std::function<void(const SimRequest&, bool)> sent_;
};

}  // namespace simtest
