// The upload manager thread end to end: real sockets to the stand-in service on 127.0.0.1, a real job
// database, the engine's clock sped up (except where a test needs real seconds).
#include "fixtures/RefusingPort.h"
#include "unwritable_db.h"
#include "upload_fixture.h"
#include "engine/jobcontrol.h"

#include "service/TokenRoutes.h"
#include "service/UploadRoutes.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>

namespace {
namespace upload_manager_test_cpp {

using namespace std::chrono_literals;
using standin::Fault;
using standin::Outcome;
using standin::Request;
using standin::Response;
using uploadtest::Job;
using uploadtest::Record;
using uploadtest::UploadFixture;

// A port on 127.0.0.1 that refuses connections.
int closedPort()
{
    return RefusingPort::shared().port();
}

class UploadManagerTest : public UploadFixture {
protected:
    // The job "g" for a file of `size` bytes, with its whole file pending.
    std::string addMovie(size_t size, const std::string& name = "movie.flv", Job job = {})
    {
        const std::string bytes = writeFile(name, size);
        job.guid = "g";
        job.filename = dir / name;
        id = insertJob(job, size);
        return bytes;
    }

    bool finished() { return waitFor([](const Record& r) { return r.has(5, 2, "g", "3"); }); }

    // Token replies that name an upload server where nothing listens.
    void uploadServerUnreachable()
    {
        const std::string server = "127.0.0.1:" + std::to_string(closedPort());
        service.server().route(standin::kTokenPath, [server](const Request&) {
            return Response::json(R"({"status":200,"scid":"dead","server":")" + server + R"(","createTime":1})");
        });
    }

    // The engine tick of the first log line starting with `prefix` after line `from`; the line index in
    // *at.
    static uint64_t tickAfter(const Record& r, long from, const std::string& prefix, long* at = nullptr)
    {
        for (size_t i = static_cast<size_t>(from + 1); i < r.lines.size(); ++i) {
            if (r.lines[i].message.rfind(prefix, 0) == 0) {
                if (at != nullptr) {
                    *at = static_cast<long>(i);
                }
                return r.lines[i].tick;
            }
        }
        return 0;
    }

    uint32_t id = 0;
};

TEST_F(UploadManagerTest, MovieUploadsAndTheServiceFileEqualsItByteForByte)
{
    const std::string bytes = addMovie(1000000, "movie.flv", {.title = "it's a|title & more"});
    upload_manager_startjob();
    ASSERT_TRUE(finished());

    const std::vector<Request> tokens = service.server().requests(standin::kTokenPath);
    ASSERT_EQ(tokens.size(), 1u);
    const std::vector<std::pair<const char*, const char*>> params = {
        {"token", "utok"}, {"ctype", "0"},    {"utype", "http-post"}, {"dname", "dev"},
        {"width", "480"},  {"height", "360"}, {"fname", "g"},         {"pstatus", "0"},
        {"vend", "lumo"},  {"title", "it's a|title & more"}};
    for (const auto& [name, value] : params) {
        EXPECT_EQ(tokens[0].param(name).value_or("<none>"), value) << name;
    }
    const std::string scid = column("g", "uploadtoken");
    EXPECT_EQ(scid, "sc1");
    EXPECT_EQ(column("g", "uploadsvr"), service.hostPort());
    EXPECT_EQ(column("g", "usertoken"), "utok");

    EXPECT_EQ(service.uploads().contents(scid, "flv"), bytes);
    EXPECT_TRUE(service.uploads().missing(scid, "flv", bytes.size()).empty());
    EXPECT_EQ(endCallAnswers(), std::vector<std::string>{R"({"status":200})"});
    EXPECT_TRUE(ranges(id).empty());
    EXPECT_EQ(column("g", "status"), "3");

    const std::vector<Request> blocks = service.server().requests(standin::kUploadPath);
    ASSERT_EQ(blocks.size(), 16u);  // 15 of 64 KiB and one of 16960 bytes, each once
    std::set<uint64_t> connections;
    for (const Request& block : blocks) {
        connections.insert(block.connection);
        EXPECT_LE(block.body.size(), 65536u);
        if (block.param("o") == "0") {
            EXPECT_EQ(block.head, "POST /upload?t=sc1&o=0&l=65536&m=rec&p=flv HTTP/1.1\r\nHost: " + service.hostPort() +
                                      "\r\nContent-Length: 65536\r\nUser-Agent: zizuvozizir\r\n"
                                      "Connection: Keep-Alive\r\n\r\n");
        }
    }
    EXPECT_LE(connections.size(), 2u);  // two keep-alive connections carry every block

    const Record r = record();
    EXPECT_TRUE(r.has(2, 5, "sc1", ""));
    EXPECT_TRUE(r.has(5, 6, "g", "sc1"));
    EXPECT_GE(r.count(5, 1, "g", "100"), 2u);
    int last = 0;
    for (const auto& e : r.events) {
        if (e.act == 5 && e.status == 1 && e.msg == "g") {
            const int percent = std::stoi(e.msg2);
            EXPECT_GE(percent, last);
            last = percent;
        }
    }
    EXPECT_EQ(last, 100);
}

TEST_F(UploadManagerTest, RefusedBlockAndDroppedConnectionAreResentAndNothingIsLost)
{
    service.server().addFault(standin::kUploadPath, Fault::dropAfterBytes(30000));
    service.server().addFault(standin::kUploadPath, Fault::statusOnNth(4));
    const std::string bytes = addMovie(1000000, "clip.MOV", {.filetype = 16});
    upload_manager_startjob();
    ASSERT_TRUE(finished());

    EXPECT_EQ(service.uploads().contents("sc1", "MOV"), bytes);
    size_t dropped = 0;
    size_t refused = 0;
    for (const Request& block : service.server().requests(standin::kUploadPath)) {
        dropped += block.outcome == Outcome::Dropped;
        refused += block.status == 500;
        EXPECT_EQ(block.param("m"), "up");
    }
    EXPECT_EQ(dropped, 1u);
    EXPECT_EQ(refused, 1u);
    EXPECT_TRUE(ranges(id).empty());
    // Blocks sent again closed every gap before the end call.
    EXPECT_EQ(endCallAnswers(), std::vector<std::string>{R"({"status":200})"});
}

TEST_F(UploadManagerTest, BothConnectionsFailingWaitTenThenFortySeconds)
{
    uploadServerUnreachable();
    addMovie(100000);
    upload_manager_startjob();
    ASSERT_TRUE(waitFor([](const Record& r) { return r.line("upload something wrong,sleep 70000 ms") >= 0; }));

    const Record r = record();
    const long first = r.line("upload something wrong,sleep 10000 ms");
    const long second = r.line("upload something wrong,sleep 40000 ms");
    ASSERT_GE(first, 0);
    ASSERT_GT(second, first);
    long retry = -1;
    // The next try comes only once the wait has passed on the engine's clock.
    EXPECT_GE(tickAfter(r, first, "try connect[0]", &retry), r.lines[first].tick + 10000);
    EXPECT_LT(retry, second);
    EXPECT_GE(tickAfter(r, second, "try connect[0]"), r.lines[second].tick + 40000);
    EXPECT_TRUE(r.has(5, 0, "g", "重试中"));
    // The token request was made once: the back-off is the connections'.
    EXPECT_EQ(service.server().requestCount(standin::kTokenPath), 1u);
}

class UploadRealClockTest : public UploadManagerTest {
protected:
    const char* timeScale() const override { return "1"; }
};

TEST_F(UploadRealClockTest, NetworkChangeEndsTheWaitAtOnce)
{
    uploadServerUnreachable();
    addMovie(100000);
    upload_manager_startjob();
    ASSERT_TRUE(waitFor([](const Record& r) { return r.line("upload something wrong,sleep 10000 ms") >= 0; }, 10s));
    const Record before = record();
    const long failed = before.line("upload something wrong,sleep 10000 ms");

    UtilityAdapter_SetExtData(5, "", 3);
    ASSERT_TRUE(waitFor([failed](const Record& r) { return tickAfter(r, failed, "try connect[0]") != 0; }, 5s));
    const Record after = record();
    // Without the change the next try would wait 10 s of the (real) engine clock.
    EXPECT_LT(tickAfter(after, failed, "try connect[0]"), after.lines[failed].tick + 10000);
    EXPECT_GE(after.line("upload_clean_current_network_error"), 0);
}

TEST_F(UploadManagerTest, WifiOnlyPolicyOnCellularSendsNothingUntilWifi)
{
    g_uploadstatus.store(1);
    g_netstatus.store(2);
    const std::string bytes = addMovie(300000);
    upload_manager_startjob();
    ASSERT_TRUE(waitFor([](const Record& r) { return r.count(5, 0, "g", "网络受限") >= 3; }));
    EXPECT_EQ(service.server().requestCount(), 0u);
    EXPECT_EQ(g_curguid.get(), "g");

    UtilityAdapter_SetExtData(5, "", 3);
    ASSERT_TRUE(finished());
    EXPECT_EQ(service.uploads().contents("sc1", "flv"), bytes);
}

TEST_F(UploadManagerTest, WithoutUserTokenTheJobGetsStatusZeroAndIsLeft)
{
    g_usertoken.set("");
    addMovie(100000);
    upload_manager_startjob();
    ASSERT_TRUE(waitFor([](const Record& r) {
        const long reported = r.line("putstatusdispatch:3,2,token not found,");
        return reported >= 0 && r.line("no job selected", static_cast<size_t>(reported)) >= 0;
    }));
    const Record r = record();
    EXPECT_TRUE(r.has(3, 2, "token not found", ""));
    EXPECT_TRUE(r.has(5, 2, "g", "0"));
    EXPECT_EQ(column("g", "status"), "0");
    EXPECT_EQ(service.server().requestCount(), 0u);
    EXPECT_EQ(g_curguid.get(), "");
}

TEST_F(UploadManagerTest, UnusableAndRefusedTokenRepliesBackOffThenTheUploadGoesOn)
{
    std::atomic<int> calls{0};
    service.server().route(standin::kTokenPath, [this, &calls](const Request&) {
        switch (++calls) {
        case 1:
            return Response::text("not json at all");
        case 2:
            return Response::json(R"({"status":400,"msg":"refused"})");
        case 3:  // a scid that would split the commit lists
            return Response::json(R"({"status":200,"scid":"a|b","server":")" + service.hostPort() + R"("})");
        default:
            return Response::json(R"({"status":200,"scid":"ok1","server":")" + service.hostPort() +
                                  R"(","createTime":5})");
        }
    });
    const std::string bytes = addMovie(200000);
    upload_manager_startjob();
    ASSERT_TRUE(finished());
    const Record r = record();
    EXPECT_TRUE(r.has(3, 2, "refused", ""));
    for (const char* wait : {"10000", "40000", "70000"}) {
        EXPECT_GE(r.line(std::string("upload something wrong,sleep ") + wait + " ms"), 0) << wait;
    }
    EXPECT_EQ(calls.load(), 4);
    EXPECT_EQ(column("g", "uploadtoken"), "ok1");
    EXPECT_EQ(column("g", "st"), "5");
    EXPECT_EQ(service.uploads().contents("ok1", "flv"), bytes);
}

// The engine clock only twelve times faster: the service call's deadline is then five real seconds, so
// the refused 2 MiB answer is refused for its size, not cut by the one-second floor the fast clock
// gives, which a sanitized build on a busy machine can pass before the answer's header is read.
class UploadManagerSlowClockTest : public UploadManagerTest {
protected:
    const char* timeScale() const override { return "12"; }
};

TEST_F(UploadManagerSlowClockTest, DrippingAndOversizedTokenRepliesAreFailedExchangesThenTheUploadGoesOn)
{
    std::atomic<int> calls{0};
    service.server().route(standin::kTokenPath, [this, &calls](const Request&) {
        const std::string reply = R"({"status":200,"scid":"ok1","server":")" + service.hostPort() + R"(","createTime":5)";
        if (++calls == 2) {
            // A well-formed answer of 2 MiB: far beyond any reply of the service.
            return Response::json(reply + R"(,"pad":")" + std::string(2u << 20, 'p') + R"("})");
        }
        return Response::json(reply + "}");
    });
    // The first answer crawls out a byte every 100 ms: alive, never silent, and never done in time (its
    // hundred bytes and more would take ten seconds).
    service.server().addFault(standin::kTokenPath, Fault::drip(1, 100ms));
    const std::string bytes = addMovie(200000);
    upload_manager_startjob();
    ASSERT_TRUE(finished());
    const Record r = record();
    EXPECT_EQ(calls.load(), 3);
    EXPECT_GE(r.line("asyn http download ret:5,"), 0);  // late
    EXPECT_GE(r.line("asyn http download ret:4,"), 0);  // too long, and nothing of it kept
    for (const char* wait : {"10000", "40000"}) {
        EXPECT_GE(r.line(std::string("upload something wrong,sleep ") + wait + " ms"), 0) << wait;
    }
    EXPECT_EQ(column("g", "uploadtoken"), "ok1");
    EXPECT_EQ(service.uploads().contents("ok1", "flv"), bytes);
}

TEST_F(UploadManagerTest, DrippingEndCallIsAbandonedAndMadeAgain)
{
    service.server().addFault(standin::kUploadEndPath, Fault::drip(1, 100ms));
    const std::string bytes = addMovie(100000);
    upload_manager_startjob();
    ASSERT_TRUE(finished());
    EXPECT_EQ(service.server().requests(standin::kUploadEndPath).size(), 2u);
    EXPECT_EQ(endCallAnswers(), (std::vector<std::string>{R"({"status":200})", R"({"status":200})"}));
    EXPECT_GE(record().line("asyn http download ret:5,"), 0);
    EXPECT_EQ(service.uploads().contents("sc1", "flv"), bytes);
}

TEST_F(UploadManagerTest, SilentUploadServerCostsARetryAndStoppingKeepsEveryRange)
{
    service.server().addFault(standin::kUploadPath, Fault::hangUntilStopped().persistent());
    const std::string bytes = addMovie(500000);
    upload_manager_startjob();
    // Both blocks in flight hang; the connections give up on their own and send the blocks again.
    ASSERT_TRUE(waitFor([](const Record& r) { return r.linesWith("socket [") >= 2 && r.linesWith("try connect[") >= 4; }));
    upload_manager_stopjob();
    EXPECT_EQ(g_curguid.get(), "");
    uint64_t pending = 0;
    for (const auto& range : ranges(id)) {
        pending += range.second;
    }
    EXPECT_EQ(pending, bytes.size());  // no block left the database without being accepted

    service.server().clearFaults(standin::kUploadPath);
    upload_manager_startjob();
    ASSERT_TRUE(finished());
    EXPECT_EQ(service.uploads().contents("sc1", "flv"), bytes);
    EXPECT_TRUE(ranges(id).empty());
}

}  // namespace upload_manager_test_cpp
}  // namespace

namespace {
namespace upload_manager_test_cpp {

// A token reply whose head carries `cookies` Set-Cookie lines of about 70 bytes each.
Response withCookies(Response reply, int cookies)
{
    for (int i = 0; i < cookies; ++i) {
        reply.with("Set-Cookie", "s" + std::to_string(i) + "=" + std::string(40, 'c') + "; Path=/; HttpOnly");
    }
    return reply;
}

TEST_F(UploadManagerTest, TokenReplyWithManyCookiesIsTaken)
{
    std::atomic<int> calls{0};
    service.server().route(standin::kTokenPath, [this, &calls](const Request&) {
        ++calls;
        // About 210 KB of head, nearly all of it cookies, which the engine has no use for.
        return withCookies(Response::json(R"({"status":200,"scid":"ok1","server":")" + service.hostPort() +
                                          R"(","createTime":5})"),
                           3000);
    });
    const std::string bytes = addMovie(100000);
    upload_manager_startjob();
    ASSERT_TRUE(finished());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(service.uploads().contents("ok1", "flv") == bytes);
    EXPECT_EQ(endCallAnswers(), std::vector<std::string>{R"({"status":200})"});
}

TEST_F(UploadManagerTest, TokenRepliesFloodedPastTheHeadCapAreToldOnceAndTheUploadGoesOnByItself)
{
    std::atomic<bool> flood{true};
    std::atomic<int> calls{0};
    service.server().route(standin::kTokenPath, [this, &flood, &calls](const Request&) {
        ++calls;
        Response reply = Response::json(R"({"status":200,"scid":"ok1","server":")" + service.hostPort() +
                                        R"(","createTime":5})");
        // About 120 KB of head lines other than cookies: past the cap, refused unread.
        if (flood.load()) {
            for (int i = 0; i < 30; ++i) {
                reply.with("X-Padding-" + std::to_string(i), std::string(4000, 'p'));
            }
        }
        return reply;
    });
    const std::string bytes = addMovie(100000);
    upload_manager_startjob();
    const std::string sentence = kUploadUnreadableSentence;
    ASSERT_TRUE(waitFor([&](const Record& r) {
        return r.has(3, kErrorUploadDelayed, sentence, "g") && calls.load() > kUploadReplyFailureLimit + 1;
    }));
    {
        const Record r = record();
        EXPECT_EQ(r.count(3, kErrorUploadDelayed, sentence, "g"), 1u);
        EXPECT_FALSE(r.has(5, 2, "g", "4"));
        // Tried again and again with the usual back-off between.
        for (const char* wait : {"10000", "40000", "70000", "100000"}) {
            EXPECT_GE(r.line(std::string("upload something wrong,sleep ") + wait + " ms"), 0) << wait;
        }
    }
    EXPECT_EQ(column("g", "status"), "2");
    EXPECT_TRUE(service.server().requests(standin::kUploadPath).empty());

    // Once the service answers sanely, the upload completes without being started again.
    flood = false;
    ASSERT_TRUE(finished());
    EXPECT_TRUE(service.uploads().contents("ok1", "flv") == bytes);
    EXPECT_EQ(endCallAnswers(), std::vector<std::string>{R"({"status":200})"});
}

// What a network behind a sign-in page answers in place of the service: the upload keeps trying with
// its back-off, the person is told once that the replies cannot be read, and the upload goes on by
// itself once the service answers.
enum class Unreadable { NotJson, Empty, Redirects, Forbidden };

struct UnreadableCase {
    const char* name;
    Unreadable kind;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

class UnreadableReplies : public UploadManagerTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableReplies, AreToldOnceAndTheUploadGoesOnByItselfWhenTheServiceAnswers)
{
    std::atomic<bool> portal{true};
    const standin::HttpServer::Handler token = service.server().handlerOf(standin::kTokenPath);
    const Unreadable kind = GetParam().kind;
    service.server().route(standin::kTokenPath, [&portal, token, kind](const Request& request) {
        if (!portal.load()) {
            return token(request);
        }
        switch (kind) {
        case Unreadable::NotJson:
            return Response::text("<html><body>请先登录</body></html>");
        case Unreadable::Empty:
            return Response::text("");
        case Unreadable::Redirects:
            return Response::empty(302).with("Location", "/m/request-upload.json?again=1");
        case Unreadable::Forbidden:
            break;
        }
        return Response::text("forbidden", 403);
    });
    const std::string bytes = addMovie(100000);
    upload_manager_startjob();
    const std::string asked = "uploadthread request token with url:";
    ASSERT_TRUE(waitFor([&](const Record& r) {
        return r.has(3, kErrorUploadDelayed, kUploadUnreadableSentence, "g") &&
               r.linesWith(asked) > static_cast<size_t>(kUploadReplyFailureLimit) + 1;
    }));
    {
        const Record r = record();
        EXPECT_EQ(r.count(3, kErrorUploadDelayed, kUploadUnreadableSentence, "g"), 1u);
        for (const auto& e : r.events) {
            EXPECT_FALSE(e.act == 3 && e.status == kErrorUploadStopped) << e.msg;
        }
        EXPECT_FALSE(r.has(5, 2, "g", "4"));
    }
    EXPECT_EQ(column("g", "status"), "2");

    portal = false;
    ASSERT_TRUE(finished());
    EXPECT_TRUE(service.uploads().contents("sc1", "flv") == bytes);
    EXPECT_EQ(record().count(3, kErrorUploadDelayed, kUploadUnreadableSentence, "g"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Portal, UnreadableReplies,
                         ::testing::Values(UnreadableCase{"NotJson", Unreadable::NotJson},
                                           UnreadableCase{"Empty", Unreadable::Empty},
                                           UnreadableCase{"TooManyRedirects", Unreadable::Redirects},
                                           UnreadableCase{"Forbidden", Unreadable::Forbidden}),
                         [](const auto& info) { return std::string(info.param.name); });

// The upload of a job whose database stops taking writes: nothing goes out that could not be recorded,
// the person is told, and the job is left alone until it is started again.
struct Unwritable {
    const char* label;
    unwritable::Kind kind;
    const char* sentence;
};

class PendingUploadOnAnUnwritableDatabase : public UploadManagerTest,
                                            public ::testing::WithParamInterface<Unwritable> {};

void PrintTo(const Unwritable& c, std::ostream* out)
{
    *out << c.label;
}

TEST_P(PendingUploadOnAnUnwritableDatabase, SendsNothingAndSaysSoThenCompletesWhenStartedAgain)
{
    const Unwritable& c = GetParam();
    const std::string guid = "g1";
    const std::string folder = dir / unwritable::name(c.kind);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string db = folder + "/ombri.db";
    g_dbname.set(db);
    _global_initdatabase();
    ASSERT_TRUE(global_isdbopen());
    const std::string name = std::string(unwritable::name(c.kind)) + ".flv";
    const std::string bytes = writeFile(name, 150000, 1);
    const uint32_t jobid = insertJob({.guid = guid, .filename = dir / name}, bytes.size());
    // This job's token requests: without a token it can send no block either.
    const auto asked = [this, &guid] {
        size_t n = 0;
        for (const Request& r : service.server().requests(standin::kTokenPath)) {
            n += r.param("fname") == guid;
        }
        return n;
    };

    unwritable::Fixture fixture(c.kind, db);
    if (!fixture.made()) {
        GTEST_SKIP() << fixture.reason();
    }
    if (c.kind == unwritable::Kind::ReadOnly) {
        _global_initdatabase();  // opened as it now is: the file refuses writes
    }
    upload_manager_startjob();
    const bool told = waitFor([&](const Record& r) {
        const long stopped = r.line("upload cannot go on:" + guid + "," + c.sentence);
        return stopped >= 0 && r.line("no job selected", static_cast<size_t>(stopped)) >= 0;
    });
    ASSERT_TRUE(told);
    EXPECT_TRUE(record().has(3, kErrorUploadStopped, c.sentence, guid));
    EXPECT_EQ(asked(), 0u);  // not a token request, so not a block
    EXPECT_EQ(column(guid, "uploadtoken"), "");

    fixture.undo();
    if (c.kind == unwritable::Kind::ReadOnly) {
        _global_initdatabase();
    }
    EXPECT_EQ(ranges(jobid), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 150000}}));
    upload_startjob_byguid(guid.c_str(), true);
    ASSERT_TRUE(waitFor([&](const Record& r) { return r.has(5, 2, guid, "3"); }));
    const std::string scid = column(guid, "uploadtoken");
    EXPECT_TRUE(service.uploads().contents(scid, "flv") == bytes) << scid;
    EXPECT_TRUE(ranges(jobid).empty());
    EXPECT_EQ(column(guid, "status"), "3");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PendingUploadOnAnUnwritableDatabase,
    ::testing::Values(Unwritable{"Locked", unwritable::Kind::Locked, "视频记录正被其他程序占用，视频上传已停止"},
                      Unwritable{"Full", unwritable::Kind::Full, "存储空间已满，视频上传已停止"},
                      Unwritable{"ReadOnly", unwritable::Kind::ReadOnly, "视频记录无法写入，视频上传已停止"}),
    [](const ::testing::TestParamInfo<Unwritable>& info) { return std::string(info.param.label); });

}  // namespace upload_manager_test_cpp
}  // namespace
