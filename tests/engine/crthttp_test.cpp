// The engine's blocking HTTP/1.1 client and its socket helpers, against the stand-in server on
// 127.0.0.1.
#include "fixtures/RefusingPort.h"
#include "engine/crtfun.h"
#include "engine/crthttp.h"
#include "raw_upload_server.h"
#include "scripted_names.h"

#include "service/HttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using standin::Fault;
using standin::HttpServer;
using standin::Request;
using standin::Response;

class CrtHttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Engine time runs 1000 times faster, so the 30-second receive time-out takes its real floor.
        ::setenv("OMBRI_ENGINE_TIME_SCALE", "1000", 1);
        ASSERT_EQ(crtfun::time_scale(), 1000);
    }

    std::string url(const std::string& path) const { return "http://" + server.hostPort() + path; }

    HttpServer server{{.lifetime = std::chrono::seconds(30)}};
};

// A port on 127.0.0.1 that refuses connections.
int closedPort()
{
    return RefusingPort::shared().port();
}

TEST_F(CrtHttpTest, GetSendsExactlyTheHeaderLinesWithHostWithoutPort)
{
    server.route("/a/b", [](const Request&) { return Response::text("body"); });
    int status = 0;
    const std::string text = crtfun::http_download_to_str(url("/a/b?x=1").c_str(), nullptr, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(text, "body");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].head,
              "GET /a/b?x=1 HTTP/1.1\r\nUser-Agent: httpdownloader\r\nAccept: */*\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(CrtHttpTest, PostSendsFormBodyAfterLengthAndTypeWithTheUserAgentSet)
{
    server.route("/m/with.json", [](const Request&) { return Response::json(R"({"status":200})"); });
    crtfun::setupuseragent("ios_5.1_apple_iPhone4");
    std::string body(10000, 'x');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>('a' + i % 26);
    }
    const std::string text = crtfun::http_download_to_str(url("/m/with.json").c_str(), &body, nullptr);
    EXPECT_EQ(text, R"({"status":200})");
    ASSERT_EQ(server.requestCount(), 1u);
    const Request request = server.requests()[0];
    EXPECT_EQ(request.head, "POST /m/with.json HTTP/1.1\r\nUser-Agent: ios_5.1_apple_iPhone4\r\nAccept: */*\r\n"
                            "Host: 127.0.0.1\r\nContent-Length: 10000\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\n\r\n");
    EXPECT_EQ(request.rawBody, body);
}

TEST_F(CrtHttpTest, BodiesAndStatusesAreReadAsTheAnswerFramesThem)
{
    struct Case {
        const char* name;
        Response response;
        int status;          // result with a status pointer
        std::string text;    // text with a status pointer
        std::string plain;   // text without one
    };
    const std::string big(100000, 'b');
    Response chunked = Response::text("hello");
    chunked.chunked = true;
    Response bigchunked = Response::text(big);
    bigchunked.chunked = true;
    bigchunked.chunkSize = 777;
    Response lower = Response::text("abc");
    lower.with("content-length", "3");
    Response longheader = Response::text("after a long header");
    longheader.with("X-Padding", std::string(9000, 'p'));
    Response createdwithlocation = Response::text("made", 201);
    createdwithlocation.with("Location", "http://127.0.0.1:1/elsewhere");
    const std::vector<Case> cases = {
        {"chunked", chunked, 200, "hello", "hello"},
        {"big chunked", bigchunked, 200, big, big},
        {"length", Response::text(big), 200, big, big},
        {"lower-case length", lower, 200, "abc", "abc"},
        {"header beyond 4096 bytes", longheader, 200, "after a long header", "after a long header"},
        {"404", Response::text("not here", 404), 404, "", ""},
        {"201 with Location is no redirect", createdwithlocation, 201, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/case", [&c](const Request&) { return c.response; });
        int status = -1;
        EXPECT_EQ(crtfun::http_download_to_str(url("/case").c_str(), nullptr, &status), c.text);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(crtfun::http_download_to_str(url("/case").c_str(), nullptr, nullptr), c.plain);
    }
}

// A service may set many cookies; the engine uses none. Such a head is read, what the engine needs of
// it (the length after the cookies) kept; a head of other lines past the cap, or without end, is not.
TEST_F(CrtHttpTest, HeadsSettingManyCookiesAreReadAndBloatedOrEndlessHeadsRefused)
{
    struct Case {
        const char* name;
        size_t cookies;       // Set-Cookie lines before the server's own lines
        size_t cookiebytes;   // bytes of each cookie's value
        size_t padding;       // X-Padding lines of 4000 bytes
        size_t longline = 0;  // one X-Long line of this many bytes
        bool read;            // the reply is read, else refused as too long
    };
    const std::vector<Case> cases = {
        {"50 cookies of 4 KB", 50, 4000, 0, 0, true},
        {"2500 new cookies", 2500, 40, 0, 0, true},
        {"cookies and a few other lines", 2500, 40, 10, 0, true},
        {"20 other lines of 4 KB", 0, 0, 20, 0, false},
        {"cookies without end", 300, 4000, 0, 0, false},
        {"one line past 64 KiB", 0, 0, 0, 70000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/token", [&c](const Request&) {
            Response response = Response::json(R"({"status":200,"scid":"s"})");
            for (size_t i = 0; i < c.cookies; ++i) {
                response.with("Set-Cookie", "c" + std::to_string(i) + "=" + std::string(c.cookiebytes, 'v') + "; Path=/");
            }
            for (size_t i = 0; i < c.padding; ++i) {
                response.with("X-Padding", std::string(4000, 'p'));
            }
            if (c.longline != 0) {
                response.with("X-Long", std::string(c.longline, 'l'));
            }
            return response;
        });
        struct Seen {
            std::string header;
            std::string body;
        } seen;
        auto callback = [](int type, long long, long long, const char* data, size_t length, void* context) {
            auto* s = static_cast<Seen*>(context);
            if (type == crtfun::kHttpCbHeader) {
                s->header.assign(data, length);
            } else if (type == crtfun::kHttpCbData) {
                s->body.append(data, length);
            }
            return true;
        };
        const int status = crtfun::http_download_callback(url("/token").c_str(), callback, &seen, nullptr);
        if (c.read) {
            EXPECT_EQ(status, 200);
            EXPECT_EQ(crtfun::gethttperror(), crtfun::kHttpErrorNone);
            EXPECT_EQ(seen.body, R"({"status":200,"scid":"s"})");
            EXPECT_LE(seen.header.size(), crtfun::kHttpMaxHeaderBytes);
            std::string value;
            EXPECT_TRUE(crtfun::http_headervalue(seen.header, "Content-Length", value));
            EXPECT_EQ(value, "25");
            EXPECT_EQ(crtfun::http_headervalue(seen.header, "X-Padding", value), c.padding != 0);
        } else {
            EXPECT_EQ(status, crtfun::kHttpNoAnswer);
            EXPECT_EQ(crtfun::gethttperror(), crtfun::kHttpErrorHeaderTooLong);
            EXPECT_EQ(seen.body, "");
        }
    }
}

TEST_F(CrtHttpTest, RedirectIsFollowedWithTheSameBodyAndGivesTheSecondAnswer)
{
    server.route("/old", [this](const Request&) {
        return Response::empty(301).with("Location", "http://" + server.hostPort() + "/new");
    });
    server.route("/new", [](const Request& r) { return Response::text("moved:" + r.body); });
    server.route("/relative", [](const Request&) { return Response::empty(302).with("location", "/new"); });
    const std::string body = "a=1&b=2";
    int status = 0;
    EXPECT_EQ(crtfun::http_download_to_str(url("/old").c_str(), &body, &status), "moved:a=1&b=2");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(crtfun::http_download_to_str(url("/relative").c_str(), &body, &status), "moved:a=1&b=2");
    const std::vector<Request> moved = server.requests("/new");
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].method, "POST");
    EXPECT_EQ(moved[1].method, "POST");
}

TEST_F(CrtHttpTest, RedirectLoopStopsAfterFiveRedirects)
{
    server.route("/loop", [this](const Request&) {
        return Response::empty(302).with("Location", "http://" + server.hostPort() + "/loop");
    });
    int status = -1;
    EXPECT_EQ(crtfun::http_download_to_str(url("/loop").c_str(), nullptr, &status), "");
    EXPECT_EQ(status, crtfun::kHttpNoAnswer);
    EXPECT_EQ(crtfun::gethttperror(), crtfun::kHttpErrorRedirects);
    EXPECT_EQ(server.requestCount("/loop"), 1u + crtfun::kHttpMaxRedirects);
}

TEST_F(CrtHttpTest, SilentServerAndCutBodyTimeOut)
{
    server.addFault("/silent", Fault::hangUntilStopped());
    int status = -1;
    EXPECT_EQ(crtfun::http_download_to_str(url("/silent").c_str(), nullptr, &status), "");
    EXPECT_EQ(status, crtfun::kHttpNoAnswer);
    EXPECT_EQ(crtfun::gethttperror(), crtfun::kHttpErrorNoHeader);

    // Announces ten bytes, sends five and keeps the connection open.
    server.route("/short", [](const Request&) { return Response::text("12345").with("Content-Length", "10"); });
    EXPECT_EQ(crtfun::http_download_to_str(url("/short").c_str(), nullptr, &status), "12345");
    EXPECT_EQ(status, crtfun::kHttpBodyCut);
    EXPECT_EQ(crtfun::gethttperror(), crtfun::kHttpErrorBodyCut);
}

TEST_F(CrtHttpTest, BoundedExchangeEndsAtItsDeadlineAndRefusesLongBodies)
{
    // With the engine clock 1000 times faster the service calls' deadline takes its real floor.
    ASSERT_EQ(crtfun::net_timeout_realms(crtfun::kServiceCallBounds.deadlinems), crtfun::kNetTimeoutFloorMs);
    const size_t limit = crtfun::kServiceCallBounds.maxbody;
    const crtfun::httpbounds roomy{1000u * 60u * 1000u, limit};  // a minute of real time at 1000 times
    struct Case {
        const char* name;
        std::string body;
        bool chunked;
        std::optional<Fault> fault;
        int status;
        int error;
        // The service calls' own bounds where the deadline is what is tested; elsewhere the same body
        // limit with a deadline no loaded machine reaches (the floor of three real seconds is short for a
        // megabyte under a sanitizer on a busy machine, and those cases are about the size).
        bool ownDeadline = false;
    };
    const std::vector<Case> cases = {
        // A byte every 100 ms: the socket's silence time-out never trips, the whole-exchange deadline does.
        {"dripping header", R"({"status":200})", false, Fault::drip(1, 100ms), crtfun::kHttpLate,
         crtfun::kHttpErrorDeadline, true},
        {"dripping body", std::string(4000, 'd'), false, Fault::drip(40, 60ms), crtfun::kHttpLate,
         crtfun::kHttpErrorDeadline, true},
        {"slow but in time", R"({"status":200})", false, Fault::drip(64, 5ms), 200, crtfun::kHttpErrorNone},
        {"at the body limit", std::string(limit, 'j'), false, std::nullopt, 200, crtfun::kHttpErrorNone},
        {"announced past the limit", std::string(limit + 1, 'j'), false, std::nullopt, crtfun::kHttpTooLong,
         crtfun::kHttpErrorBodyTooLong},
        {"chunked past the limit", std::string(2 * limit, 'j'), true, std::nullopt, crtfun::kHttpTooLong,
         crtfun::kHttpErrorBodyTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/bounded", [&c](const Request&) {
            Response response = Response::json(c.body);
            response.chunked = c.chunked;
            response.chunkSize = 65536;
            return response;
        });
        if (c.fault) {
            server.addFault("/bounded", *c.fault);
        }
        int status = -1;
        const std::string text =
            crtfun::http_download_to_str(url("/bounded").c_str(), nullptr, &status,
                                         c.ownDeadline ? crtfun::kServiceCallBounds : roomy);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(crtfun::gethttperror(), c.error);
        EXPECT_EQ(text.size(), c.status == 200 ? c.body.size() : text.size());
        if (c.status == crtfun::kHttpTooLong) {
            EXPECT_EQ(text, "");
        }
        server.clearFaults("/bounded");
    }
    // The bounds belong to their call: the next unbounded one takes a body past the limit.
    server.route("/long", [limit](const Request&) { return Response::text(std::string(limit + 1, 'x')); });
    int status = -1;
    EXPECT_EQ(crtfun::http_download_to_str(url("/long").c_str(), nullptr, &status).size(), limit + 1);
    EXPECT_EQ(status, 200);
}

// A service call's refusal says why in its body: the bounded calls read it whatever the status (and
// the status stays the result); a plain call reads no body but a 200's.
TEST_F(CrtHttpTest, RefusalsOfServiceCallsCarryTheirBodies)
{
    struct Case {
        const char* name;
        Response answer;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"forbidden", Response::json(R"({"msg":"标题含有不允许的词"})", 403), 403, R"({"msg":"标题含有不允许的词"})"},
        {"not found, chunked", Response::text("no such file", 404), 404, "no such file"},
        {"unavailable", Response::json(R"({"status":503})", 503), 503, R"({"status":503})"},
        {"not found, no body", Response::empty(404), 404, ""},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        c.answer.chunked = std::string(c.name).find("chunked") != std::string::npos;
        server.route("/refused", [&c](const Request&) { return c.answer; });
        int status = -1;
        EXPECT_EQ(crtfun::http_download_to_str(url("/refused").c_str(), nullptr, &status, crtfun::kServiceCallBounds),
                  c.body);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(crtfun::gethttperror(), crtfun::kHttpErrorStatus);
        EXPECT_EQ(crtfun::http_download_to_str(url("/refused").c_str(), nullptr, &status), "");
        EXPECT_EQ(status, c.status);
    }
}

// "100 Continue" and the other interim heads are no answer: the final one after them is read, on the
// service calls' bounded path and the plain one alike, its head handed on without theirs. A server that
// sends nothing but interim heads is refused like a head without end.
TEST_F(CrtHttpTest, InterimHeadsAreSkippedAndTheFinalAnswerRead)
{
    const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    std::string endless;
    for (int i = 0; i <= crtfun::kHttpMaxInterimHeads; ++i) {
        endless += kContinue;
    }
    std::string most;
    for (int i = 0; i < crtfun::kHttpMaxInterimHeads; ++i) {
        most += "HTTP/1.1 102 Processing\r\n\r\n";
    }
    struct Case {
        const char* name;
        std::string interim;
        std::chrono::milliseconds pause;
        const char* path;     // /token answers 200, /refused 403, /moved redirects to /token
        int status;           // with the service calls' bounds
        std::string body;
        int plainstatus;      // without them
        int error;
    };
    const std::string token = R"({"status":200,"scid":"s"})";
    const std::string refusal = R"({"status":403,"msg":"不行"})";
    const std::vector<Case> cases = {
        {"100 Continue", kContinue, 0ms, "/token", 200, token, 200, crtfun::kHttpErrorNone},
        {"100 Continue in a packet of its own", kContinue, 50ms, "/token", 200, token, 200, crtfun::kHttpErrorNone},
        {"102 and 103 with header lines",
         "HTTP/1.1 102 Processing\r\nX-Step: 1\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n"
         "Set-Cookie: early=1\r\n\r\n",
         0ms, "/token", 200, token, 200, crtfun::kHttpErrorNone},
        {"as many as are read", most, 0ms, "/token", 200, token, 200, crtfun::kHttpErrorNone},
        {"before a refusal", kContinue, 0ms, "/refused", 403, refusal, 403, crtfun::kHttpErrorStatus},
        {"before a redirect and its answer", kContinue, 0ms, "/moved", 200, token, 200, crtfun::kHttpErrorNone},
        {"without end", endless, 0ms, "/token", crtfun::kHttpNoAnswer, "", crtfun::kHttpNoAnswer,
         crtfun::kHttpErrorHeaderTooLong},
    };
    server.route("/token", [&token](const Request&) { return Response::json(token).with("X-Final", "yes"); });
    server.route("/refused", [&refusal](const Request&) { return Response::json(refusal, 403); });
    server.route("/moved", [this](const Request&) {
        return Response::empty(302).with("Location", "http://" + server.hostPort() + "/token");
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setInterimHeads(c.interim, c.pause);
        int status = -1;
        std::string head;
        EXPECT_EQ(crtfun::http_download_to_str(url(c.path).c_str(), nullptr, &status, crtfun::kServiceCallBounds, &head),
                  c.body);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(crtfun::gethttperror(), c.error);
        if (c.status > 0) {
            // The final answer's head, without a line of the interim ones.
            EXPECT_EQ(crtfun::http_parsestatusline(head.substr(0, head.find("\r\n"))), c.status);
            std::string value;
            EXPECT_FALSE(crtfun::http_headervalue(head, "X-Step", value));
            EXPECT_FALSE(crtfun::http_headervalue(head, "Link", value));
            EXPECT_EQ(crtfun::http_headervalue(head, "X-Final", value), c.status == 200);
        }
        EXPECT_EQ(crtfun::http_download_to_str(url(c.path).c_str(), nullptr, &status), c.status == 200 ? c.body : "");
        EXPECT_EQ(status, c.plainstatus);
    }
}

// A server that answers every request with one head and then, on the connection it keeps open until
// the client closes it, the bytes a body would be (valid as chunks too): a client that reads a body
// after a head that has none takes them, or waits on the kept-alive connection for the exchange's
// whole deadline.
class BodilessAnswerServer : public uploadtest::RawUploadServer {
public:
    explicit BodilessAnswerServer(std::string head) : head_(std::move(head)) { start(); }
    ~BodilessAnswerServer() override { stop(); }

    static constexpr const char* kStray = "5\r\nstray\r\n0\r\n\r\n";

protected:
    void serve(int fd, int) override
    {
        std::string head;
        std::string body;
        size_t length = 0;
        if (!readHead(fd, head, body, length)) {
            return;
        }
        const std::string out = head_ + kStray;
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        char buffer[256];
        while (receive(fd, buffer, sizeof buffer) != 0) {
        }
    }

private:
    std::string head_;
};

// An answer that has no body by its status (1xx, 204, 304) ends at its head, whatever its header
// says: on a connection the server keeps open, reading on waits for the whole exchange's deadline
// and takes whatever the server sends next as the body.
TEST_F(CrtHttpTest, AnswersWithoutABodyEndAtTheirHeadOnAKeptAliveConnection)
{
    struct Case {
        const char* head;
        int status;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 204 No Content\r\n\r\n", 204},
        {"HTTP/1.1 304 Not Modified\r\n\r\n", 304},
        {"HTTP/1.1 304 Not Modified\r\nContent-Length: 120\r\n\r\n", 304},  // the length of what did not change
        {"HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n", 204},
        {"HTTP/1.1 101 Switching Protocols\r\n\r\n", 101},  // not asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        BodilessAnswerServer bodiless(c.head);
        int status = -1;
        const std::string text = crtfun::http_download_to_str(("http://" + bodiless.hostPort() + "/bodiless").c_str(),
                                                              nullptr, &status, crtfun::kServiceCallBounds);
        // Nothing after the head is its body.
        EXPECT_EQ(text, "");
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(crtfun::gethttperror(), crtfun::kHttpErrorStatus);
    }
}

// ---- name lookups ----------------------------------------------------------------------------------

using enginetest::ScriptedNames;

// The client's answer to a GET of `url` within the service calls' bounds: its result, error and body.
struct Outcome {
    int result = -1;
    int error = -1;
    std::string body;
};
std::future<Outcome> fetchLater(const std::string& url)
{
    return std::async(std::launch::async, [url] {
        Outcome out;
        out.body = crtfun::http_download_to_str(url.c_str(), nullptr, &out.result, crtfun::kServiceCallBounds);
        out.error = crtfun::gethttperror();
        return out;
    });
}

TEST_F(CrtHttpTest, NamesAreLookedUpThroughTheSharedLookupWithinTheExchangesDeadline)
{
    ScriptedNames& names = ScriptedNames::shared();
    crtfun::net_setresolver(&ScriptedNames::resolve);
    names.answer("found.test", {"127.0.0.1"});
    names.answer("missing.test", {});
    names.hold("held.test");
    names.answer("moved.test", {"127.0.0.2", "127.0.0.1"});  // first where nothing listens, then corrected
    server.route("/n", [](const Request&) { return Response::json(R"({"status":200})"); });
    struct Case {
        const char* host;
        int result;
        int error;
        const char* body;
    };
    const std::vector<Case> cases = {
        {"found.test", 200, crtfun::kHttpErrorNone, R"({"status":200})"},
        {"missing.test", crtfun::kHttpNoAnswer, crtfun::kHttpErrorHost, ""},
        // A lookup that does not end is ended by the exchange's deadline, and goes on for the next caller.
        {"held.test", crtfun::kHttpLate, crtfun::kHttpErrorDeadline, ""},
        // An address that refused the connection is not kept: the next call looks the name up again.
        {"moved.test", crtfun::kHttpNoAnswer, crtfun::kHttpErrorConnect, ""},
        {"moved.test", 200, crtfun::kHttpErrorNone, R"({"status":200})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        std::future<Outcome> call = fetchLater("http://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/n");
        ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
        const Outcome out = call.get();
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.body, c.body);
    }
    EXPECT_EQ(names.held("held.test"), 1u);  // still held when its call ended
    EXPECT_EQ(names.lookups("moved.test"), 2u);
    EXPECT_EQ(names.lookups("found.test"), 1u);
    names.letAllGo();
}

TEST_F(CrtHttpTest, CallsToTenNamesThatHangEndByTheirDeadlinesOnNoMoreLookupThreadsThanTheBound)
{
    ScriptedNames& names = ScriptedNames::shared();
    crtfun::net_setresolver(&ScriptedNames::resolve);
    std::vector<std::future<Outcome>> calls;
    for (int i = 0; i < 10; ++i) {
        const std::string host = "hang" + std::to_string(i) + ".test";
        names.hold(host);
        calls.push_back(fetchLater("http://" + host + ":" + std::to_string(server.port()) + "/n"));
    }
    for (std::future<Outcome>& call : calls) {
        ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
        const Outcome out = call.get();
        EXPECT_EQ(out.result, crtfun::kHttpLate);
        EXPECT_EQ(out.error, crtfun::kHttpErrorDeadline);
    }
    // Hung lookups give up their working places after their slot, so more than kLookupThreadsMost of
    // them may hang at once, never more than the bound of threads alive.
    EXPECT_LE(names.mostAtOnce(), crtfun::kLookupThreadsAllMost);
    EXPECT_LE(crtfun::net_lookupthreads(), crtfun::kLookupThreadsAllMost);
    EXPECT_LE(crtfun::net_lookupthreadsmost(), crtfun::kLookupThreadsAllMost);
    names.letAllGo();
}

TEST_F(CrtHttpTest, UnreachableAndUnusableUrlsFailWithTheirErrors)
{
    struct Case {
        std::string url;
        int error;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/x", crtfun::kHttpErrorConnect},
        {"https://127.0.0.1/x", crtfun::kHttpErrorHost},
        {"http://127.0.0.1:0/x", crtfun::kHttpErrorHost},
        {"http://127.0.0.1:99999/x", crtfun::kHttpErrorHost},
        {"http://127.0.0.1/a\r\nX-Injected: 1", crtfun::kHttpErrorHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        int status = -1;
        EXPECT_EQ(crtfun::http_download_to_str(c.url.c_str(), nullptr, &status), "");
        EXPECT_EQ(status, crtfun::kHttpNoAnswer);
        EXPECT_EQ(crtfun::gethttperror(), c.error);
    }
}

TEST_F(CrtHttpTest, CallbackSeesConnectHeaderAndDataAndCanStop)
{
    server.route("/d", [](const Request&) { return Response::text(std::string(10000, 'd')); });
    struct Seen {
        std::vector<int> kinds;
        long long announced = 0;
        size_t bytes = 0;
        bool stop = false;
    } seen;
    auto callback = [](int type, long long n1, long long, const char*, size_t length, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->kinds.push_back(type);
        if (type == crtfun::kHttpCbData) {
            s->announced = n1;
            s->bytes += length;
            return !s->stop;
        }
        return true;
    };
    EXPECT_EQ(crtfun::http_download_callback(url("/d").c_str(), callback, &seen, nullptr), 200);
    ASSERT_GE(seen.kinds.size(), 3u);
    EXPECT_EQ(seen.kinds[0], crtfun::kHttpCbConnected);
    EXPECT_EQ(seen.kinds[1], crtfun::kHttpCbHeader);
    EXPECT_EQ(seen.announced, 10000);
    EXPECT_EQ(seen.bytes, 10000u);

    seen = Seen{};
    seen.stop = true;
    EXPECT_EQ(crtfun::http_download_callback(url("/d").c_str(), callback, &seen, nullptr), crtfun::kHttpStopped);
}

TEST(CrtHttpParts, HostAndPortFromText)
{
    struct Case {
        const char* text;
        const char* address;  // dotted, or null for 0
        int port;
    };
    const std::vector<Case> cases = {
        {"192.0.2.1:8080", "192.0.2.1", 8080},
        {"127.0.0.1", "127.0.0.1", 0},
        {"localhost:80", "127.0.0.1", 80},
        {"127.0.0.1:http", "127.0.0.1", 0},
        {"1.2.3:80", nullptr, 80},
        {"", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int port = -1;
        const uint32_t address = crtfun::get_ip_port_by_name(c.text, &port);
        EXPECT_EQ(port, c.port);
        if (c.address == nullptr) {
            EXPECT_EQ(address, 0u);
        } else {
            in_addr expected{};
            ASSERT_EQ(inet_pton(AF_INET, c.address, &expected), 1);
            EXPECT_EQ(address, expected.s_addr);
        }
    }
}

TEST(CrtHttpParts, ChunkedBodyDecodesWhateverTheSplitOfItsBytes)
{
    const std::string coded = "5;ext=1\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nTrailer: x\r\n\r\nNEXT";
    const std::string decoded = "helloabcdefghijklmnopqrstuvwxyz";
    const size_t codedend = coded.size() - 4;
    for (size_t split = 0; split <= coded.size(); ++split) {
        SCOPED_TRACE(split);
        crtfun::httpchunkdecoder decoder;
        std::string out;
        size_t used1 = 0;
        size_t used2 = 0;
        decoder.feed(coded.data(), split, out, &used1);
        const auto state = decoder.feed(coded.data() + split, coded.size() - split, out, &used2);
        EXPECT_EQ(state, crtfun::httpchunkdecoder::kDone);
        EXPECT_EQ(out, decoded);
        // The bytes after the coded body are left alone.
        EXPECT_EQ(used1 + used2, codedend);
    }
}

TEST(CrtHttpParts, MalformedChunkingIsAnErrorNotAMisreading)
{
    const std::vector<std::string> cases = {
        "zz\r\nhello\r\n0\r\n\r\n",                       // size not hexadecimal
        "5\r\nhelloXX0\r\n\r\n",                          // no line break after the data
        std::string(2000, '1') + "\r\n",                  // size line beyond any sensible length
        "fffffffffffffffff\r\n",                          // size beyond 60 bits
        "\r\n",                                           // empty size line
    };
    for (const std::string& coded : cases) {
        SCOPED_TRACE(coded.substr(0, 40));
        crtfun::httpchunkdecoder decoder;
        std::string out;
        EXPECT_EQ(decoder.feed(coded.data(), coded.size(), out), crtfun::httpchunkdecoder::kError);
    }
}

// The head reader drops interim heads wherever the received bytes are split, keeps what the caller had
// before them, and refuses more of them than it reads.
TEST(CrtHttpParts, InterimHeadsAreDroppedWhateverTheSplitOfTheirBytes)
{
    const std::string finalhead = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
    const std::string bytes = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-A: 1\r\n\r\n"
                              "HTTP/1.1 103 Early Hints\nLink: <x>\n\n" + finalhead + "ok";
    for (size_t split = 0; split <= bytes.size(); ++split) {
        SCOPED_TRACE(split);
        crtfun::httpheadreader reader;
        std::string out = "kept";
        size_t used1 = 0;
        size_t used2 = 0;
        reader.feed(bytes.data(), split, out, &used1);
        if (reader.current() == crtfun::httpheadreader::kMore) {
            reader.feed(bytes.data() + used1, bytes.size() - used1, out, &used2);
        }
        EXPECT_EQ(reader.current(), crtfun::httpheadreader::kDone);
        EXPECT_EQ(out, "kept" + finalhead);
        EXPECT_EQ(used1 + used2, bytes.size() - 2);  // the body is left alone
        EXPECT_EQ(reader.interimheads(), 3);
    }
    // 101 is a final answer (the engine never asks to switch protocols).
    crtfun::httpheadreader switching;
    std::string out;
    const std::string upgrade = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n";
    EXPECT_EQ(switching.feed(upgrade.data(), upgrade.size(), out), crtfun::httpheadreader::kDone);
    EXPECT_EQ(out, upgrade);
    // As many interim heads as are read, and one more.
    for (int count : {crtfun::kHttpMaxInterimHeads, crtfun::kHttpMaxInterimHeads + 1}) {
        SCOPED_TRACE(count);
        std::string heads;
        for (int i = 0; i < count; ++i) {
            heads += "HTTP/1.1 100 Continue\r\n\r\n";
        }
        heads += finalhead;
        crtfun::httpheadreader reader;
        std::string head;
        EXPECT_EQ(reader.feed(heads.data(), heads.size(), head),
                  count <= crtfun::kHttpMaxInterimHeads ? crtfun::httpheadreader::kDone : crtfun::httpheadreader::kTooLong);
    }
}

TEST(CrtHttpParts, StatusLineAndHeaderValues)
{
    EXPECT_EQ(crtfun::http_parsestatusline("HTTP/1.1 200 OK"), 200);
    EXPECT_EQ(crtfun::http_parsestatusline("HTTP/1.0 404"), 404);
    EXPECT_EQ(crtfun::http_parsestatusline("HTTP/1.1 2"), -1);
    EXPECT_EQ(crtfun::http_parsestatusline("HTTP/1.1 2000 x"), -1);
    EXPECT_EQ(crtfun::http_parsestatusline("ICY 200 OK"), -1);

    const std::string header = "HTTP/1.1 200 OK\r\ncontent-LENGTH:  12 \r\nX-Location: no\r\nLocation: http://h/x";
    std::string value;
    ASSERT_TRUE(crtfun::http_headervalue(header, "Content-Length", value));
    EXPECT_EQ(value, "12");
    ASSERT_TRUE(crtfun::http_headervalue(header, "location", value));
    EXPECT_EQ(value, "http://h/x");
    EXPECT_FALSE(crtfun::http_headervalue(header, "Transfer-Encoding", value));
}

}  // namespace
