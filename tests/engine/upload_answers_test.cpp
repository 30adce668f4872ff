// Hostile upload servers and service answers: every failed block goes through the job's back-off, a
// block answer that sets many cookies is read, an end call refused for good fails the upload where
// the person sees it, a "try later" in a JSON status is honoured, and the service's own words are
// read from any refusal. Only the service's own final answer counts: interim heads are read past, a
// page that is not the service's JSON is asked again, and a status written in another form (or none)
// leaves the service's answer taken.
#include "raw_upload_server.h"
#include "commit_fixture.h"

#include "engine/jobcontrol.h"

#include "service/CommitRoutes.h"
#include "service/HeldReplies.h"
#include "service/TokenRoutes.h"
#include "service/UploadRoutes.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {
namespace upload_answers_test_cpp {

using namespace std::chrono_literals;
using standin::Fault;
using standin::Request;
using standin::Response;
using uploadtest::Record;
using uploadtest::CommitFixture;
using uploadtest::CurrentOrFinishedJob;

template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// The sentences the engine told with the error `status`.
std::vector<std::string> told(const Record& r, int status)
{
    std::vector<std::string> out;
    for (const auto& e : r.events) {
        if (e.act == 3 && e.status == status) {
            out.push_back(e.msg);
        }
    }
    return out;
}

class UploadAnswersTest : public CommitFixture {};

// ---- no retry storm on blocks -----------------------------------------------------------------------

TEST_F(UploadAnswersTest, BlocksAnsweredUnavailableForMinutesArePostedAHandfulOfTimes)
{
    std::mutex mutex;
    std::vector<uint64_t> posts;  // the engine's tick when the server had each block
    std::atomic<bool> unavailable{true};
    const standin::HttpServer::Handler upload = service.server().handlerOf(standin::kUploadPath);
    service.server().route(standin::kUploadPath, [&](const Request& request) {
        if (!unavailable.load()) {
            return upload(request);
        }
        {
            std::lock_guard<std::mutex> hold(mutex);
            posts.push_back(crtfun::get_ms_tick());
        }
        return Response::json(R"({"status":503,"msg":"服务器忙"})", 503);
    });
    const std::string bytes = addMovie(300000);
    upload_manager_startjob();
    // Three rounds of failures: the job then waits 70 s, two minutes after the first answer at least.
    ASSERT_TRUE(waitFor([](const Record& r) { return r.line("upload something wrong,sleep 70000 ms") >= 0; }, 60s));
    const Record r = record();
    std::vector<uint64_t> waits;
    for (const char* ms : {"10000", "40000", "70000"}) {
        const std::vector<uint64_t> at = ticks(r, std::string("upload something wrong,sleep ") + ms + " ms");
        ASSERT_EQ(at.size(), 1u) << ms;
        waits.push_back(at[0]);
    }
    const uint64_t end = waits[2] + 70000;
    size_t seen = 0;
    {
        std::lock_guard<std::mutex> hold(mutex);
        ASSERT_FALSE(posts.empty());
        EXPECT_GE(end, posts.front() + 120000);
        for (const uint64_t post : posts) {
            seen += post < end;
        }
    }
    // Two blocks in each round at most: a handful, never a storm.
    EXPECT_GE(seen, 3u);
    EXPECT_LE(seen, 8u);
    // No block is posted while a wait runs, and a connection posts at most once a second: each post
    // after a failure opens a new connection (the server's own times include the way there).
    for (int index = 0; index < 2; ++index) {
        const std::vector<uint64_t> connects = ticks(r, "try connect[" + std::to_string(index) + "]");
        for (size_t i = 0; i < connects.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(connects[i], connects[i - 1] + 1000) << "connection " << index << ", post " << i;
            }
            for (size_t w = 0; w < waits.size(); ++w) {
                const uint64_t length = 30000 * (w + 1) - 20000;
                EXPECT_FALSE(connects[i] > waits[w] && connects[i] < waits[w] + length)
                    << "connection " << index << " posted " << connects[i] - waits[w] << " ms into wait " << w;
            }
        }
    }
    EXPECT_TRUE(r.has(5, 0, "g", "重试中"));

    // Once the server takes blocks again, the upload completes by itself.
    unavailable = false;
    ASSERT_TRUE(finished());
    EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
}

TEST_F(UploadAnswersTest, ALoneLastBlockCutForSilenceWaitsLongerEachTime)
{
    // One block only, which the server takes and never answers: each post is cut for silence.
    service.server().addFault(standin::kUploadPath, Fault::hangUntilStopped().persistent());
    addMovie(30000);
    upload_manager_startjob();
    ASSERT_TRUE(waitFor(
        [](const Record& r) {
            const long waited = r.line("upload something wrong,sleep 40000 ms");
            if (waited < 0) {
                return false;
            }
            for (size_t i = static_cast<size_t>(waited); i < r.lines.size(); ++i) {
                if (r.lines[i].message.rfind("socket [0] ", 0) == 0) {
                    return true;
                }
            }
            return false;
        },
        60s));
    const Record r = record();
    const std::vector<uint64_t> cuts = ticks(r, "socket [0] ");
    const std::vector<uint64_t> posts = ticks(r, "try connect[0]");
    ASSERT_GE(cuts.size(), 3u);
    ASSERT_GE(posts.size(), 3u);
    // Each post after a cut waits longer: 10 s after the first, 40 s after the second.
    EXPECT_GE(posts[1], cuts[0] + 10000);
    EXPECT_GE(posts[2], cuts[1] + 40000);
    EXPECT_EQ(ticks(r, "upload something wrong,sleep 10000 ms").size(), 1u);
    EXPECT_EQ(ranges(id), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 30000}}));  // nothing lost
}

// Listens on 127.0.0.1 with a small receive window. The first connection's block is left unread until
// the client has posted it again on a second connection; then whatever still reaches the first one is
// counted. The second and later connections read their block and answer 200.
class HeldFirstConnectionServer : public uploadtest::RawUploadServer {
public:
    HeldFirstConnectionServer() : RawUploadServer(4096) { start(); }
    ~HeldFirstConnectionServer() override { stop(); }

    // Bytes of the first connection's body that reached the server after the block was posted again;
    // -1 until they are counted.
    long lateBytes() const { return late_.load(); }

private:
    void serve(int fd, int index) override
    {
        std::string head;
        std::string early;
        size_t length = 0;
        if (index == 0) {
            if (!readHead(fd, head, early, length)) {
                return;
            }
            while (second_.load() == 0 && pause(20ms)) {
            }
            long count = static_cast<long>(early.size());
            char buffer[65536];
            while (pause(0ms)) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) != 1) {
                    continue;
                }
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                count += n;
            }
            late_ = count;
            return;
        }
        ++second_;
        if (!readHead(fd, head, early, length)) {
            return;
        }
        char buffer[65536];
        for (size_t body = early.size(); body < length;) {
            const size_t n = receive(fd, buffer, sizeof buffer);
            if (n == 0) {
                return;
            }
            body += n;
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n{\"status\":200}";
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        while (pause(20ms)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1) {
                return;  // the client goes on elsewhere or closes
            }
        }
    }

    std::atomic<int> second_{0};
    std::atomic<long> late_{-1};
};

TEST_F(UploadAnswersTest, ABlockCutForSilenceIsNotPostedAgainWhileItsFirstCopyStillDrains)
{
    HeldFirstConnectionServer server;
    const std::string host = server.hostPort();
    service.server().route(standin::kTokenPath, [host](const Request&) {
        return Response::json(R"({"status":200,"scid":"held","server":")" + host + R"(","createTime":1})");
    });
    addMovie(60000);  // one block, larger than both the server's window and what the link holds at once
    upload_manager_startjob();
    ASSERT_TRUE(waitFor([&server](const Record&) { return server.lateBytes() >= 0; }, 60s));
    EXPECT_GE(record().linesWith("socket [0] "), 1u);
    // The cut dropped what the first connection still held: it never reached the server in full.
    EXPECT_LT(server.lateBytes(), 60000);
}

// ---- block answers carrying many cookies --------------------------------------------------------------

TEST_F(UploadAnswersTest, BlockAnswersSettingManyCookiesAreReadAndEachBlockGoesOnce)
{
    const standin::HttpServer::Handler upload = service.server().handlerOf(standin::kUploadPath);
    service.server().route(standin::kUploadPath, [upload](const Request& request) {
        Response answer = upload(request);
        // About 20 KB of cookies: past the bound of a block's answer, which keeps its cookies to theirs.
        for (int i = 0; i < 280; ++i) {
            answer.with("Set-Cookie", "b" + std::to_string(i) + "=" + std::string(40, 'c') + "; Path=/; HttpOnly");
        }
        return answer;
    });
    const std::string bytes = addMovie(200000);
    upload_manager_startjob();
    ASSERT_TRUE(finished());
    EXPECT_EQ(service.server().requestCount(standin::kUploadPath), 4u);  // three of 64 KiB and the rest, once each
    EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
    EXPECT_EQ(endCallAnswers(), std::vector<std::string>{R"({"status":200})"});
}

// ---- an end call refused for good --------------------------------------------------------------------

struct EndRefusal {
    const char* name;
    Fault fault;
    const char* sentence;
};

class EndCallRefused : public UploadAnswersTest, public ::testing::WithParamInterface<EndRefusal> {};

TEST_P(EndCallRefused, FailsTheUploadSendsNothingAfterItAndTheJobCanBeStartedAgain)
{
    const EndRefusal& c = GetParam();
    service.server().addFault(standin::kUploadEndPath, c.fault);
    const std::string friends = url(standin::kWithPath, "suids=7&token=utok");
    const std::string bytes = addMovie(100000, "||" + friends);
    upload_manager_startjob();
    const std::string stop = "upload cannot go on:g," + std::string(c.sentence);
    ASSERT_TRUE(waitFor([&stop](const Record& r) {
        const long stopped = r.line(stop);
        return stopped >= 0 && r.line("no job selected", static_cast<size_t>(stopped)) >= 0;
    }));
    {
        const Record r = record();
        EXPECT_EQ(told(r, kErrorUploadStopped), std::vector<std::string>{c.sentence});
        EXPECT_TRUE(told(r, kErrorCommitRefused).empty());
        EXPECT_FALSE(r.has(5, 2, "g", "3"));
        EXPECT_TRUE(r.has(5, 2, "g", "4"));
    }
    EXPECT_EQ(service.server().requestCount(standin::kUploadEndPath), 1u);
    EXPECT_EQ(service.server().requestCount(standin::kWithPath), 0u);  // no commit for a file not closed
    // Paused with its clip, its upload and the calls still to make, the end call first.
    EXPECT_EQ(column("g", "status"), "4");
    EXPECT_EQ(column("g", "uploadtoken"), "sc1");
    EXPECT_EQ(column("g", "adddata"), "||http://" + service.hostPort() + "/upload_tc_file_end?t=sc1.flv|" + friends);
    EXPECT_EQ(::access((dir / "movie.flv").c_str(), F_OK), 0);
    EXPECT_EQ(g_curguid.get(), "");

    // Started again, the server is asked again; once it closes the file, the calls follow.
    upload_startjob_byguid("g", true);
    ASSERT_TRUE(finished());
    EXPECT_EQ(service.server().requestCount(standin::kUploadEndPath), 2u);
    EXPECT_EQ(service.server().requestCount(standin::kWithPath), 1u);
    EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
    EXPECT_EQ(column("g", "adddata"), "||");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EndCallRefused,
    ::testing::Values(EndRefusal{"NotFound", Fault::status(404, R"({"status":404})"), "视频上传失败，服务器没有接受上传完的视频文件"},
                      EndRefusal{"RefusedInItsJson", Fault::status(200, R"({"status":400,"msg":"文件不完整"})"),
                                 "视频上传失败，服务器没有接受上传完的视频文件：文件不完整"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- "try later" in the JSON, and the service's words in any refusal -----------------------------------

// The publish screen's title, friends and share, as the current job's commits or, once its upload is
// done, as global commits.
class CommitJsonAnswers : public CurrentOrFinishedJob {
protected:
    void startWithTheThreeCalls()
    {
        startWith(url(standin::kModifyChannelPath, "token=utok&title=t1") + "|" +
                  url(standin::kWithPath, "suids=7&token=utok") + "|" +
                  url(standin::kShareWeiboPath, "msg=m&othertype=2&token=utok"));
    }
    // Each call (and the current job's end call) was answered "later" once, waited, went again and was
    // taken; nothing was told refused or stopped.
    void expectEachSentAgainAfterTheWaitAndTaken()
    {
        auto& server = service.server();
        for (const char* path : {standin::kModifyChannelPath, standin::kWithPath, standin::kShareWeiboPath}) {
            EXPECT_EQ(server.requestCount(path), 2u) << path;
        }
        EXPECT_EQ(column(guid(), "adddata"), "||");
        const Record r = record();
        EXPECT_TRUE(told(r, kErrorCommitRefused).empty());
        EXPECT_TRUE(told(r, kErrorUploadStopped).empty());
        const std::string wait =
            finishedJob() ? "global commit something wrong,sleep 10000 ms" : "upload something wrong,sleep 10000 ms";
        EXPECT_GE(ticks(r, wait).size(), 3u);
        if (!finishedJob()) {
            EXPECT_EQ(server.requestCount(standin::kUploadEndPath), 2u);
            EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
        }
    }
};

TEST_P(CommitJsonAnswers, AStatusThatMeansTryLaterIsSentAgainAfterTheWait)
{
    auto& server = service.server();
    server.addFault(standin::kModifyChannelPath,
                    Fault::status(200, R"({"status":429,"msg":"请求太频繁，请稍后再试"})"));
    server.addFault(standin::kWithPath, Fault::status(200, R"({"status":408})"));
    server.addFault(standin::kShareWeiboPath, Fault::status(200, R"({"status":503,"msg":"服务器忙"})"));
    if (!finishedJob()) {
        server.addFault(standin::kUploadEndPath, Fault::status(200, R"({"status":502})"));
    }
    startWithTheThreeCalls();
    ASSERT_TRUE(settled(3));

    expectEachSentAgainAfterTheWaitAndTaken();
}

TEST_P(CommitJsonAnswers, ARefusalOfAnyHttpStatusIsToldInTheServicesOwnWords)
{
    auto& server = service.server();
    server.addFault(standin::kModifyChannelPath, Fault::status(403, R"({"msg":"标题含有不允许的词"})"));
    server.addFault(standin::kWithPath, Fault::status(404, R"({"status":404,"msg":"好友不存在"})"));
    server.addFault(standin::kShareWeiboPath, Fault::status(403, R"({"status":403})"));
    startWithTheThreeCalls();
    ASSERT_TRUE(settled(3));
    // A global commit's refusal is told once its "提交中" is cleared.
    ASSERT_TRUE(waitFor([](const Record& r) { return told(r, kErrorCommitRefused).size() >= 3; }));

    for (const char* path : {standin::kModifyChannelPath, standin::kWithPath, standin::kShareWeiboPath}) {
        EXPECT_EQ(server.requestCount(path), 1u) << path;
    }
    EXPECT_EQ(told(record(), kErrorCommitRefused),
              (std::vector<std::string>{"服务器没有接受视频的标题：标题含有不允许的词", "服务器没有接受视频的好友：好友不存在",
                                        "服务器没有接受视频的分享"}));
    EXPECT_EQ(column(guid(), "adddata"), "||");
}

// A page from something on the way (a sign-in portal's or a proxy's 403 or 404, a redirect without a
// target) is not the service's refusal: the call is made again after the wait and taken once the
// service answers; nothing is told refused.
TEST_P(CommitJsonAnswers, APageThatIsNotTheServicesAnswerIsAskedAgainNotTakenAsARefusal)
{
    auto& server = service.server();
    server.addFault(standin::kModifyChannelPath, Fault::status(403, "<html><body>请先登录网络</body></html>"));
    server.addFault(standin::kWithPath, Fault::status(404, "<!DOCTYPE html><title>404 Not Found</title>"));
    server.addFault(standin::kShareWeiboPath, Fault::status(302));  // no Location
    if (!finishedJob()) {
        server.addFault(standin::kUploadEndPath, Fault::status(404, "<html>Not Found</html>"));
    }
    startWithTheThreeCalls();
    ASSERT_TRUE(settled(3));

    for (const char* path : {standin::kModifyChannelPath, standin::kWithPath, standin::kShareWeiboPath}) {
        ASSERT_EQ(server.requestCount(path), 2u) << path;
        EXPECT_EQ(server.requests(path).back().status, 200) << path;  // the service had the call
    }
    expectEachSentAgainAfterTheWaitAndTaken();
}

// The same page answered again and again keeps the call, through the growing wait, and is told once
// (the replies cannot be read); the call goes when the service answers.
TEST_P(CommitJsonAnswers, PagesThatAreNotTheServicesAnswerKeepTheCallAndAreToldOnce)
{
    auto& server = service.server();
    server.addFault(standin::kModifyChannelPath, Fault::status(403, "<html>请先登录网络</html>").persistent());
    startWith(url(standin::kModifyChannelPath, "token=utok&title=t1"));
    const auto unreadable = [this](const Record& r) {
        size_t n = 0;
        for (const auto& e : r.events) {
            n += e.act == 3 && e.status == kErrorUploadDelayed && e.msg == kUploadUnreadableSentence && e.msg2 == guid();
        }
        return n;
    };
    ASSERT_TRUE(waitFor([&](const Record& r) { return unreadable(r) >= 1; }));
    // Two more pages after the notice: it is not told again.
    const size_t asked = server.requestCount(standin::kModifyChannelPath);
    EXPECT_GE(asked, static_cast<size_t>(kUploadReplyFailureLimit));
    ASSERT_TRUE(server.waitForRequests(standin::kModifyChannelPath, asked + 2, std::chrono::seconds(20)));
    server.clearFaults(standin::kModifyChannelPath);
    ASSERT_TRUE(settled(1));
    const Record r = record();
    EXPECT_EQ(unreadable(r), 1u);
    EXPECT_TRUE(told(r, kErrorCommitRefused).empty());
    EXPECT_EQ(server.requests(standin::kModifyChannelPath).back().status, 200);
    EXPECT_EQ(column(guid(), "adddata"), "||");
}

// The service's JSON with a "status" written as text, or with none at all, is its answer: the call is
// taken at its first answer, never asked for ever.
TEST_P(CommitJsonAnswers, AStatusWrittenAsTextOrNoneAtAllIsTakenAtTheFirstAnswer)
{
    auto& server = service.server();
    server.addFault(standin::kModifyChannelPath, Fault::status(200, R"({"status":"200"})").persistent());
    server.addFault(standin::kWithPath, Fault::status(200, R"({"msg":"ok"})").persistent());
    server.addFault(standin::kShareWeiboPath, Fault::status(200, R"({"status":null,"data":[]})").persistent());
    if (!finishedJob()) {
        server.addFault(standin::kUploadEndPath, Fault::status(200, R"({"status":"200"})").persistent());
    }
    startWithTheThreeCalls();
    ASSERT_TRUE(settled(3));
    for (const char* path : {standin::kModifyChannelPath, standin::kWithPath, standin::kShareWeiboPath}) {
        EXPECT_EQ(server.requestCount(path), 1u) << path;
    }
    EXPECT_EQ(column(guid(), "adddata"), "||");
    const Record r = record();
    EXPECT_TRUE(told(r, kErrorCommitRefused).empty());
    EXPECT_TRUE(told(r, kErrorUploadDelayed).empty());
    if (!finishedJob()) {
        EXPECT_EQ(server.requestCount(standin::kUploadEndPath), 1u);
        EXPECT_EQ(r.linesWith("upload something wrong"), 0u);
        EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(CurrentAndFinished, CommitJsonAnswers, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "FinishedJob" : "CurrentJob"); });

TEST_F(UploadAnswersTest, TokenRepliesSayingTryLaterOrRefusingByHttpStatusAreReadAsTheirJsonSays)
{
    std::atomic<int> calls{0};
    const standin::HttpServer::Handler token = service.server().handlerOf(standin::kTokenPath);
    service.server().route(standin::kTokenPath, [&calls, token](const Request& request) {
        switch (++calls) {
        case 1:  // later, in the JSON of a 200: no refusal
            return Response::json(R"({"status":503,"msg":"服务器忙"})");
        case 2:  // refused with an HTTP status, in the service's words
            return Response::json(R"({"status":403,"msg":"账号已被禁止上传"})", 403);
        default:
            return token(request);
        }
    });
    const std::string bytes = addMovie(100000);
    upload_manager_startjob();
    ASSERT_TRUE(finished());
    EXPECT_EQ(calls.load(), 3);
    const Record r = record();
    std::vector<std::string> refusals;
    for (const auto& e : r.events) {
        if (e.act == 3 && e.status == 2) {
            refusals.push_back(e.msg);
        }
    }
    EXPECT_EQ(refusals, std::vector<std::string>{"账号已被禁止上传"});
    EXPECT_TRUE(told(r, kErrorUploadDelayed).empty());
    EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
}

// ---- interim heads --------------------------------------------------------------------------------------

struct InterimAnswers {
    const char* name;
    std::string heads;  // sent before every answer of the service and the upload server
    std::chrono::milliseconds pause;
};

class InterimHeads : public UploadAnswersTest, public ::testing::WithParamInterface<InterimAnswers> {};

// "100 Continue" and its kind before every answer: the token, the commits, every block and the end call
// each read the answer after them, and each goes once.
TEST_P(InterimHeads, EveryCallOfTheUploadReadsTheAnswerAfterThemAndGoesOnce)
{
    service.server().setInterimHeads(GetParam().heads, GetParam().pause);
    const std::string title = url(standin::kModifyChannelPath, "token=utok&title=t1");
    const std::string friends = url(standin::kWithPath, "suids=7&token=utok");
    const std::string bytes = addMovie(200000, title + "||" + friends);
    upload_manager_startjob();
    ASSERT_TRUE(finished());
    auto& server = service.server();
    EXPECT_EQ(server.requestCount(standin::kTokenPath), 1u);
    EXPECT_EQ(server.requestCount(standin::kModifyChannelPath), 1u);
    EXPECT_EQ(server.requestCount(standin::kUploadPath), 4u);  // three of 64 KiB and the rest, once each
    EXPECT_EQ(server.requestCount(standin::kUploadEndPath), 1u);
    EXPECT_EQ(server.requestCount(standin::kWithPath), 1u);
    EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
    EXPECT_EQ(column("g", "adddata"), "||");
    const Record r = record();
    EXPECT_EQ(r.linesWith("upload something wrong"), 0u);
    EXPECT_TRUE(told(r, kErrorUploadDelayed).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, InterimHeads,
    ::testing::Values(InterimAnswers{"Continue", "HTTP/1.1 100 Continue\r\n\r\n", 0ms},
                      InterimAnswers{"ContinueInAPacketOfItsOwn", "HTTP/1.1 100 Continue\r\n\r\n", 20ms},
                      InterimAnswers{"ProcessingAndEarlyHints",
                                     "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n"
                                     "Set-Cookie: e=1\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n",
                                     0ms}),
    [](const auto& info) { return std::string(info.param.name); });

std::string endlessInterimHeads()
{
    std::string heads;
    for (int i = 0; i <= crtfun::kHttpMaxInterimHeads; ++i) {
        heads += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    return heads;
}

// A server that sends nothing but interim heads gives no answer: the service's calls are asked again
// after the job's wait and the person is told once that its replies cannot be read; the upload goes on
// by itself once the server answers.
TEST_F(UploadAnswersTest, ServiceCallsAnsweredWithInterimHeadsWithoutEndAreAskedLaterAndToldOnce)
{
    service.server().setInterimHeads(endlessInterimHeads());
    const std::string bytes = addMovie(100000);
    upload_manager_startjob();
    const auto toldunreadable = [](const Record& r) {
        const std::vector<std::string> sentences = told(r, kErrorUploadDelayed);
        return static_cast<size_t>(std::count(sentences.begin(), sentences.end(), std::string(kUploadUnreadableSentence)));
    };
    ASSERT_TRUE(waitFor([&](const Record& r) { return toldunreadable(r) >= 1; }));
    const size_t asked = service.server().requestCount(standin::kTokenPath);
    EXPECT_GE(asked, static_cast<size_t>(kUploadReplyFailureLimit));
    ASSERT_TRUE(service.server().waitForRequests(standin::kTokenPath, asked + 1, std::chrono::seconds(20)));
    EXPECT_EQ(service.server().requestCount(standin::kUploadPath), 0u);
    service.server().setInterimHeads("");
    ASSERT_TRUE(finished());
    const Record r = record();
    EXPECT_EQ(toldunreadable(r), 1u);
    // Each failed request took its step of the back-off: 10 s, then 40 s, ...
    EXPECT_EQ(ticks(r, "upload something wrong,sleep 10000 ms").size(), 1u);
    EXPECT_EQ(ticks(r, "upload something wrong,sleep 40000 ms").size(), 1u);
    // The service made a scid for each request it answered: the upload went under the one read.
    EXPECT_TRUE(service.uploads().contents(column("g", "uploadtoken"), "flv") == bytes);
}

// The same for a block: its answer of interim heads without end fails it like garbage, the job backs
// off, and the block goes again once the server answers.
TEST_F(UploadAnswersTest, ABlockAnsweredWithInterimHeadsWithoutEndIsPostedAgainAfterTheWait)
{
    standin::HeldReplies held(service.server(), standin::kUploadPath);
    const std::string bytes = addMovie(60000);  // one block
    upload_manager_startjob();
    ASSERT_TRUE(held.waitUntilHeld(1, std::chrono::seconds(20)));
    service.server().setInterimHeads(endlessInterimHeads());
    held.release();
    ASSERT_TRUE(waitFor([](const Record& r) { return r.line("upload something wrong,sleep 10000 ms") >= 0; }));
    EXPECT_GE(record().linesWith("[0] block 0,60000 answered -1"), 1u);
    service.server().setInterimHeads("");
    ASSERT_TRUE(finished());
    EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
}

// ---- a status in another form --------------------------------------------------------------------------

// The stand-in's JSON answers with their "status" rewritten: `member` makes the member that stands in
// the place of "status":N from N's digits.
struct StatusForm {
    const char* name;
    std::string (*member)(const std::string& digits);
};

std::string rewriteStatus(const std::string& body, const StatusForm& form)
{
    static const std::string kKey = "\"status\":";
    std::string out;
    size_t at = 0;
    for (size_t found = body.find(kKey); found != std::string::npos; found = body.find(kKey, at)) {
        const size_t digits = found + kKey.size();
        size_t end = digits < body.size() && body[digits] == '-' ? digits + 1 : digits;
        while (end < body.size() && body[end] >= '0' && body[end] <= '9') {
            ++end;
        }
        out += body.substr(at, found - at);
        out += end > digits ? form.member(body.substr(digits, end - digits)) : kKey;
        at = end > digits ? end : digits;
    }
    return out + body.substr(at);
}

class StatusForms : public UploadAnswersTest, public ::testing::WithParamInterface<StatusForm> {};

// Every answer of the token, the commits, the blocks and the end call carries its status in another
// form: the upload goes through, each call once.
TEST_P(StatusForms, TheUploadGoesThroughWithEveryCallOnce)
{
    auto& server = service.server();
    for (const char* path : {standin::kTokenPath, standin::kModifyChannelPath, standin::kWithPath, standin::kUploadPath,
                             standin::kUploadEndPath}) {
        const standin::HttpServer::Handler handler = server.handlerOf(path);
        server.route(path, [handler, form = GetParam()](const Request& request) {
            Response answer = handler(request);
            answer.body = rewriteStatus(answer.body, form);
            return answer;
        });
    }
    const std::string title = url(standin::kModifyChannelPath, "token=utok&title=t1");
    const std::string friends = url(standin::kWithPath, "suids=7&token=utok");
    const std::string bytes = addMovie(100000, title + "||" + friends);
    upload_manager_startjob();
    ASSERT_TRUE(finished());
    for (const char* path : {standin::kTokenPath, standin::kModifyChannelPath, standin::kWithPath,
                             standin::kUploadEndPath}) {
        EXPECT_EQ(server.requestCount(path), 1u) << path;
        EXPECT_EQ(server.requests(path).back().answerBody.find("\"status\":200"), std::string::npos) << path;
    }
    EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
    EXPECT_EQ(column("g", "adddata"), "||");
    EXPECT_EQ(record().linesWith("upload something wrong"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StatusForms,
    ::testing::Values(StatusForm{"AsText", [](const std::string& n) { return "\"status\":\"" + n + "\""; }},
                      StatusForm{"None", [](const std::string& n) { return "\"code\":" + n; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerReading, DecidesDoneLaterOrRefusedByTheHttpStatusAndTheJsonStatusAlike)
{
    struct Case {
        const char* name;
        int ret;
        int error;
        std::string body;
        _upload_verdict verdict;
        int status;
        std::string msg;
        bool unreadable;
    };
    const std::vector<Case> cases = {
        {"taken", 200, 0, R"({"status":200})", kAnswerDone, 200, "", false},
        {"refused in the json", 200, 0, R"({"status":400,"msg":"文件不完整"})", kAnswerRefused, 400, "文件不完整", false},
        {"too many in the json", 200, 0, R"({"status":429,"msg":"请求太频繁"})", kAnswerLater, 429, "请求太频繁", false},
        {"timeout in the json", 200, 0, R"({"status":408})", kAnswerLater, 408, "", false},
        {"unavailable in the json", 200, 0, R"({"status":503})", kAnswerLater, 503, "", false},
        {"server error in the json", 200, 0, R"({"status":500})", kAnswerLater, 500, "", false},
        {"no status in the json", 200, 0, R"({"msg":"ok"})", kAnswerDone, 0, "ok", false},
        {"status as text", 200, 0, R"({"status":"200"})", kAnswerDone, 0, "", false},
        {"try later as text", 200, 0, R"({"status":"503"})", kAnswerDone, 0, "", false},
        {"status null", 200, 0, R"({"status":null})", kAnswerDone, 0, "", false},
        {"a status no answer carries in the json", 200, 0, R"({"status":600})", kAnswerDone, 600, "", false},
        {"created with json", 201, 0, R"({"status":201})", kAnswerDone, 201, "", false},
        {"not json", 200, 0, "<html>请先登录</html>", kAnswerLater, 200, "", true},
        {"empty 200", 200, 0, "", kAnswerLater, 200, "", true},
        {"created without json", 201, 0, "", kAnswerLater, 201, "", true},
        {"not found without json", 404, 0, "", kAnswerLater, 404, "", true},
        {"forbidden page", 403, 0, "<html><body>请先登录网络</body></html>", kAnswerLater, 403, "", true},
        {"redirect without a target", 302, 0, "", kAnswerLater, 302, "", true},
        {"not found in json", 404, 0, R"({"status":404})", kAnswerRefused, 404, "", false},
        {"unavailable page", 503, 0, "<html>busy</html>", kAnswerLater, 503, "", false},
        {"forbidden in words", 403, 0, R"({"msg":"标题含有不允许的词"})", kAnswerRefused, 403, "标题含有不允许的词", false},
        {"too many", 429, 0, "", kAnswerLater, 429, "", false},
        {"request timeout", 408, 0, "", kAnswerLater, 408, "", false},
        {"bad gateway with words", 502, 0, R"({"msg":"稍后再试"})", kAnswerLater, 502, "稍后再试", false},
        {"no answer", crtfun::kHttpNoAnswer, crtfun::kHttpErrorConnect, "", kAnswerLater, 0, "", false},
        {"head past the cap, or interim heads without end", crtfun::kHttpNoAnswer, crtfun::kHttpErrorHeaderTooLong, "",
         kAnswerLater, 0, "", true},
        {"switching protocols", 101, crtfun::kHttpErrorStatus, "", kAnswerLater, 101, "", false},
        {"late", crtfun::kHttpLate, crtfun::kHttpErrorDeadline, "", kAnswerLater, 5, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const _upload_reading reading = _upload_readanswer(c.ret, c.error, c.body);
        EXPECT_EQ(reading.verdict, c.verdict);
        EXPECT_EQ(reading.status, c.status);
        EXPECT_EQ(reading.msg, c.msg);
        EXPECT_EQ(reading.unreadable, c.unreadable);
    }
    for (int status : {200, 204}) {
        EXPECT_EQ(_upload_statusverdict(status), kAnswerDone) << status;
    }
    for (int status : {0, 100, 408, 429, 500, 503, 599, 600}) {
        EXPECT_EQ(_upload_statusverdict(status), kAnswerLater) << status;
    }
    for (int status : {304, 400, 403, 404, 499}) {
        EXPECT_EQ(_upload_statusverdict(status), kAnswerRefused) << status;
    }
}

}  // namespace upload_answers_test_cpp
}  // namespace
