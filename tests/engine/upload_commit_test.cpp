// Commit URLs: their lists and forms, and the current job's and the global commits against the stand-in
// service over real sockets, with a real job database and the engine's clock sped up.
#include "commit_fixture.h"

#include "engine/jobcontrol.h"
#include "engine/jobthread.h"
#include "engine/upload_commit.h"

#include "service/CommitRoutes.h"
#include "service/TokenRoutes.h"
#include "service/UploadRoutes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace {
namespace upload_commit_test_cpp {

using namespace std::chrono_literals;
using standin::Fault;
using standin::Request;
using standin::Response;
using uploadtest::Job;
using uploadtest::Record;
using uploadtest::CommitFixture;
using uploadtest::CurrentOrFinishedJob;
using uploadtest::UploadFixture;

// Lets gtest print any parameter struct with a `name` member as just that name, so a failing case
// is named rather than dumped byte by byte.
template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// ---- texts --------------------------------------------------------------------------------------------

struct TranslateCase {
    const char* name;
    // `url` is the stored commit entry; `outurl` and `outpost` are the URL to call and the form
    // body that translation should give for it.
    std::string url;
    std::string outurl;
    std::string outpost;
};

class CommitTranslation : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(CommitTranslation, GivesTheCallAndItsBody)
{
    const TranslateCase& c = GetParam();
    // Both outputs start non-empty, so a case that expects an empty body proves the body was
    // overwritten and not just left alone.
    std::string url = "unchanged";
    std::string post = "unchanged";
    _upload_translateurl(c.url, url, post, "scid=S&vend=lumo");
    EXPECT_EQ(url, c.outurl);
    EXPECT_EQ(post, c.outpost);
}

// With no query, a post entry's body is just the extra parameters, and a plain URL gains them
// after "?" instead of "&".
INSTANTIATE_TEST_SUITE_P(
    Forms, CommitTranslation,
    ::testing::Values(
        TranslateCase{"VideoSign", "post://h:1/m/video-sign.json?token=T", "http://h:1/m/video-sign.json",
                      "token=T&scid=S&vend=lumo"},
        TranslateCase{"Friends", "post://h/m/with.json?suids=1,2&token=T", "http://h/m/with.json",
                      "suids=1,2&token=T&scid=S&vend=lumo"},
        TranslateCase{"PostWithoutQuery", "post://h/m/video-sign.json", "http://h/m/video-sign.json", "scid=S&vend=lumo"},
        TranslateCase{"Action", "action://deletefile?guid=G", "action://deletefile", "guid=G&scid=S&vend=lumo"},
        TranslateCase{"EndCall", "http://u:9/upload_tc_file_end?t=S.flv", "http://u:9/upload_tc_file_end?t=S.flv&scid=S&vend=lumo",
                      ""},
        TranslateCase{"PlainWithoutQuery", "http://u:9/x", "http://u:9/x?scid=S&vend=lumo", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommitLists, FirstEntryIsTakenAndRemovedAtTheBar)
{
    struct Case {
        std::string list;
        bool remove;
        std::string first;
        std::string rest;
    };
    // The first entry ends at the first bar. With remove set, it and that bar leave the list;
    // without it, the list is kept whole. An empty list gives an empty first entry, and "|b" gives
    // an empty first entry with "b" left over.
    for (const Case& c : {Case{"a|b|c", true, "a", "b|c"}, Case{"a|b|c", false, "a", "a|b|c"}, Case{"a", true, "a", ""},
                          Case{"a", false, "a", "a"}, Case{"", true, "", ""}, Case{"|b", true, "", "b"}}) {
        std::string list = c.list;
        std::string first = "x";
        getaddcommitjob(first, list, c.remove);
        EXPECT_EQ(first, c.first) << c.list;
        EXPECT_EQ(list, c.rest) << c.list;
    }
    // A bar inside a URL can never split the list; other forms cannot succeed and are refused.
    EXPECT_EQ(_upload_commitentry("post://h/a?t=x|y||z"), "post://h/a?t=x%7Cy%7C%7Cz");
    EXPECT_EQ(_upload_commitentry("action://deletefile?guid=g"), "action://deletefile?guid=g");
    EXPECT_EQ(_upload_commitentry("ftp://h/a"), "");
    EXPECT_EQ(_upload_commitentry("/m/with.json?x=1"), "");
}

// ---- adding -------------------------------------------------------------------------------------------

struct AddCase {
    const char* name;
    int status;
    std::string before;
    // Which list the URL goes into: the one run before the blocks, or the one run at the finish
    // (or at once).
    _commitlist list;
    std::string url;
    // adddata is "pre||finish": entries joined by single bars on each side of the double bar.
    std::string after;
};

class CommitAdding : public UploadFixture, public ::testing::WithParamInterface<AddCase> {};

TEST_P(CommitAdding, StoresTheUrlInTheListWhereItRuns)
{
    const AddCase& c = GetParam();
    // The job's status decides where a finish-or-now URL ends up.
    insertJob({.guid = "g", .status = c.status});
    // The job table holds only this row, so the update without a where clause touches just this
    // job.
    exec("update localmedia set adddata=" + quote(c.before));
    _upload_addcommiturl_byguid("g", c.url.c_str(), c.list);
    EXPECT_EQ(column("g", "adddata"), c.after);
}

// A new pre entry goes before the "||", and a finish entry goes after it, joined by "|" when that
// list has entries. A finished job (status 3) takes a finish-or-now URL into the pre list so it
// runs now. Bars are percent-encoded, and unknown forms or empty URLs leave adddata unchanged.
INSTANTIATE_TEST_SUITE_P(
    Lists, CommitAdding,
    ::testing::Values(AddCase{"FirstPre", 2, "||", kCommitPre, "post://h/a?x=1", "post://h/a?x=1||"},
                      AddCase{"FirstFinish", 2, "post://h/a?x=1||", kCommitFinishOrNow, "post://h/b", "post://h/a?x=1||post://h/b"},
                      AddCase{"SecondFinish", 16, "u||post://h/b", kCommitFinishOrNow, "post://h/c", "u||post://h/b|post://h/c"},
                      AddCase{"FinishOfAFinishedJobRunsNow", 3, "||", kCommitFinishOrNow, "action://deletefile?guid=g",
                              "action://deletefile?guid=g||"},
                      AddCase{"BarsInTheUrl", 2, "||", kCommitPre, "post://h/a?t=x|y||z", "post://h/a?t=x%7Cy%7C%7Cz||"},
                      AddCase{"UnknownForm", 2, "||", kCommitPre, "ftp://h/a", "||"},
                      AddCase{"Empty", 2, "||", kCommitPre, "", "||"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadFixture, TitleAndVisibilityStoreTheirValuesAndEncodedCommits)
{
    insertJob({.guid = "g"});
    const std::string title = "a|b||c&d=e%f 'q'";
    // With the flag false, the title is stored and reported but no commit is added, so adddata
    // stays "||".
    upload_changetitle_byguid("g", "offline only", false);
    EXPECT_EQ(column("g", "adddata"), "||");
    // The raw title has bars, ampersands and percent signs; it is URL-encoded into the commit, so
    // its bars cannot split the list.
    upload_changetitle_byguid("g", title.c_str(), true);
    upload_setsharewith("g", "all");

    EXPECT_EQ(column("g", "title"), title);
    EXPECT_EQ(column("g", "publictype"), "all");
    const std::string host = service.hostPort();
    // Both commits land in the pre list in call order, each carrying the job's upload token as
    // `token`.
    EXPECT_EQ(column("g", "adddata"), "post://" + host + "/m/modify-channel.json?token=utok&title=" + crtfun::urlencode(title) +
                                          "|post://" + host + "/m/share-with.json?token=utok&suids=all||");
    // Act 5 events report each change: status 3 for both titles, including the uncommitted one,
    // and status 5 for the share value.
    const Record r = record();
    EXPECT_TRUE(r.has(5, 3, "g", "offline only"));
    EXPECT_TRUE(r.has(5, 3, "g", title));
    EXPECT_TRUE(r.has(5, 5, "g", "all"));
}

// ---- running ------------------------------------------------------------------------------------------

class CommitRunTest : public CommitFixture {
protected:
    // Index among every request the service recorded of the first one of `path`, or -1.
    long firstIndex(const std::string& path)
    {
        // `requests()` is in arrival order, and `index` counts over all paths, so indexes of
        // different paths can be compared.
        for (const Request& request : service.server().requests()) {
            if (request.path == path) {
                return static_cast<long>(request.index);
            }
        }
        return -1;
    }
    // Index of the last request of `path`, or -1 when there is none; the filtered list is walked
    // to its end.
    long lastIndex(const std::string& path)
    {
        long last = -1;
        for (const Request& request : service.server().requests(path)) {
            last = static_cast<long>(request.index);
        }
        return last;
    }

    // Reads the engine's current job under its mutex and gives an empty guid when there is none.
    static std::string vcurupGuid()
    {
        std::lock_guard<crtfun::crtmutex> hold(curupmtx);
        return vcurup ? vcurup->guid : std::string();
    }
};

struct AnswerCase {
    const char* name;
    Fault fault;
    size_t calls;  // how often the commit is made in all
};

class CommitAnswers : public CommitRunTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CommitAnswers, DecideWhetherTheCommitIsDoneOrWaitsAndRunsAgain)
{
    const AnswerCase& c = GetParam();
    // In the two-call cases the retry must get a normal answer for the upload to finish, which
    // `finished()` requires.
    service.server().addFault(standin::kVideoSignPath, c.fault);
    // The video-sign commit is the only pre entry and the finish list is empty; the movie's bytes
    // are returned so the uploaded file can be compared.
    const std::string bytes = addMovie(300000, url(standin::kVideoSignPath, "token=utok") + "||");
    upload_manager_startjob();
    ASSERT_TRUE(finished());

    EXPECT_EQ(service.server().requestCount(standin::kVideoSignPath), c.calls);
    // No block leaves before the pre list is empty.
    EXPECT_GT(firstIndex(standin::kUploadPath), lastIndex(standin::kVideoSignPath));
    EXPECT_EQ(service.uploads().contents("sc1", "flv"), bytes);
    // Every commit, retried or not, has left both lists by the end.
    EXPECT_EQ(column("g", "adddata"), "||");

    const Record r = record();
    // One log line per attempt; ticks are on the engine's sped-up clock in milliseconds.
    const std::vector<uint64_t> starts = ticks(r, "uploadthread addcommit url:http://" + service.hostPort() + "/m/video-sign.json");
    ASSERT_EQ(starts.size(), c.calls);
    if (c.calls == 2) {
        const long failed = r.line("upload something wrong,sleep 10000 ms");
        ASSERT_GE(failed, 0);
        EXPECT_GE(starts[1], r.lines[failed].tick + 10000);  // tried again only after the wait
    } else {
        EXPECT_LT(r.line("upload something wrong,sleep 10000 ms"), 0);
    }
}

// For the current job, a JSON status of 404 or 403 ends the commit, even inside an HTTP 404. An
// HTTP error without JSON, a body that is not JSON, an empty body or a closed connection each cost
// a 10 s wait and one more call.
INSTANTIATE_TEST_SUITE_P(Answers, CommitAnswers,
                         ::testing::Values(AnswerCase{"NotFoundIsDone", Fault::status(404, R"({"status":404})"), 1},
                                           AnswerCase{"NotFoundWithoutJsonWaitsAndRunsAgain", Fault::status(404), 2},
                                           AnswerCase{"RefusedFormIsDone", Fault::status(200, R"({"status":403})"), 1},
                                           AnswerCase{"BadGatewayWaitsAndRunsAgain", Fault::status(502), 2},
                                           AnswerCase{"NotJsonWaitsAndRunsAgain", Fault::notJson(), 2},
                                           AnswerCase{"EmptyBodyWaitsAndRunsAgain", Fault::emptyBody(), 2},
                                           AnswerCase{"NoAnswerWaitsAndRunsAgain", Fault::closeWithoutAnswer(), 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommitRunTest, FinishedJobCommitRunsAsAGlobalCommitWithItsOwnScid)
{
    // The finished job has its own token; the request body below shows it as scid sc9, unlike the
    // current job's sc1.
    addFinished("done", "||");
    upload_addfinishcommiturl_byguid("done", url(standin::kWithPath, "suids=1,2&token=tok1").c_str());
    // Because the job is finished, the finish URL is stored in the pre list to run at once.
    EXPECT_EQ(column("done", "adddata"), url(standin::kWithPath, "suids=1,2&token=tok1") + "||");
    upload_manager_startjob();
    // Display events for "done": first the committing text, then the empty text that clears it.
    ASSERT_TRUE(waitFor([](const Record& r) { return r.has(5, 0, "done", "提交中") && r.has(5, 0, "done", ""); }));

    const std::vector<Request> calls = service.server().requests(standin::kWithPath);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].target, "/m/with.json");
    // As with post entries, the query moves into the body, followed by the job's own scid and the
    // vend value.
    EXPECT_EQ(calls[0].body, "suids=1,2&token=tok1&scid=sc9&vend=lumo");
    EXPECT_EQ(calls[0].header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
    EXPECT_EQ(column("done", "adddata"), "||");
    // Running the commit does not change the finished job's status.
    EXPECT_EQ(column("done", "status"), "3");
}

class GlobalAnswers : public CommitRunTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(GlobalAnswers, DecideWhetherTheGlobalCommitIsDoneOrRunsAgain)
{
    const AnswerCase& c = GetParam();
    service.server().addFault(standin::kWithPath, c.fault);
    addFinished("done", url(standin::kWithPath, "suids=1&token=tok1") + "||");
    upload_manager_startjob();
    ASSERT_TRUE(waitFor([](const Record& r) { return r.has(5, 0, "done", ""); }));
    EXPECT_EQ(service.server().requestCount(standin::kWithPath), c.calls);
    EXPECT_EQ(column("done", "adddata"), "||");
    // The back-off log line appears exactly when the commit was called a second time.
    EXPECT_EQ(record().line("global commit something wrong,sleep 10000 ms") >= 0, c.calls == 2);
}

// The global commit differs from the current job's in two answers: a 503 inside a 200 answer is
// retried, and JSON with no status at all counts as done.
INSTANTIATE_TEST_SUITE_P(Answers, GlobalAnswers,
                         ::testing::Values(AnswerCase{"NotFoundIsDone", Fault::status(404, R"({"status":404})"), 1},
                                           AnswerCase{"NotFoundWithoutJsonRunsAgain", Fault::status(404), 2},
                                           AnswerCase{"RefusedFormIsDone", Fault::status(200, R"({"status":403})"), 1},
                                           AnswerCase{"ServiceUnavailableInTheJsonRunsAgain", Fault::status(200, R"({"status":503})"), 2},
                                           AnswerCase{"NoStatusIsDone", Fault::status(200, R"({"msg":"ok"})"), 1},
                                           AnswerCase{"BadGatewayRunsAgain", Fault::status(502), 2},
                                           AnswerCase{"NotJsonRunsAgain", Fault::notJson(), 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A job that stays current without sending anything: its upload server does not exist.
class GlobalBackoff : public CommitRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GlobalBackoff, FailingGlobalCommitWaitsTenThenFortySecondsAndIsNotRestartedEveryPass)
{
    // Busy runs the global commits while a current job exists; idle runs them with no job but the
    // finished one.
    const bool busy = GetParam();
    if (busy) {
        // Binding to port 0 gets a free loopback port; closing the socket leaves nothing listening
        // there, so connecting to it fails.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        const std::string dead = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        // The token answer points the current job at that dead port, so it keeps trying to connect
        // and stays current.
        service.server().route(standin::kTokenPath, [dead](const Request&) {
            return Response::json(R"({"status":200,"scid":"busy","server":")" + dead + R"(","createTime":1})");
        });
        addMovie(100000, "||");
    }
    // `persistent()` keeps the 502 for every call until the faults are cleared.
    service.server().addFault(standin::kWithPath, Fault::status(502).persistent());
    addFinished("done", url(standin::kWithPath, "suids=1&token=tok1") + "||");
    upload_manager_startjob();
    // The waits after each failure grow: 10000, then 40000, then 70000 ms on the third.
    ASSERT_TRUE(waitFor([](const Record& r) { return r.line("global commit something wrong,sleep 70000 ms") >= 0; }));

    const Record r = record();
    const long third = r.line("global commit something wrong,sleep 70000 ms");
    size_t startsBefore = 0;
    // `rfind(prefix, 0) == 0` is a starts-with test; it counts the starts logged before the third
    // failure.
    for (long i = 0; i < third; ++i) {
        startsBefore += r.lines[static_cast<size_t>(i)].message.rfind("start global commit", 0) == 0;
    }
    EXPECT_EQ(startsBefore, 3u);  // one start per failure, not one per pass
    const std::vector<uint64_t> starts = ticks(r, "start global commit");
    const std::vector<uint64_t> failures = ticks(r, "global commit something wrong,sleep");
    ASSERT_GE(starts.size(), 3u);
    ASSERT_GE(failures.size(), 3u);
    // Each restart comes only after the wait of the failure before it: 10 s after the first, 40 s
    // after the second.
    EXPECT_GE(starts[1], failures[0] + 10000);
    EXPECT_GE(starts[2], failures[1] + 40000);
    if (busy) {
        // The global commits' back-off does not displace the job that is stuck connecting.
        EXPECT_EQ(vcurupGuid(), "g");
    }

    // Once the service answers, the commit is done at its next try.
    service.server().clearFaults(standin::kWithPath);
    // Cleared faults let the retry after the 70 s wait succeed; with the sped-up clock this stays
    // a short real wait.
    ASSERT_TRUE(waitFor([](const Record& r) { return r.has(5, 0, "done", ""); }));
    EXPECT_EQ(column("done", "adddata"), "||");
}

INSTANTIATE_TEST_SUITE_P(WhileUploadingAndIdle, GlobalBackoff, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Busy" : "Idle"); });

// ---- answers that ask for the call later, and refusals ---------------------------------------------

// The publish screen's title, friends and share, as the current job's commits or, once its upload is
// done, as global commits.
class CommitLaterOrRefused : public CurrentOrFinishedJob {
protected:
    // Each URL carries the current job's token; for a finished job these same URLs run as global
    // commits.
    std::string titleUrl() { return url(standin::kModifyChannelPath, "token=utok&title=t1"); }
    std::string friendsUrl() { return url(standin::kWithPath, "suids=7&token=utok"); }
    std::string shareUrl() { return url(standin::kShareWeiboPath, "msg=m&othertype=2&token=utok"); }

    // Ticks at which the commit of `path` started.
    std::vector<uint64_t> starts(const Record& r, const char* path)
    {
        // The current job and the global commits log their starts and waits with different
        // prefixes.
        const std::string prefix = finishedJob() ? "start global commit " : "uploadthread addcommit url:";
        return ticks(r, prefix + "http://" + service.hostPort() + path);
    }
    std::vector<uint64_t> waits(const Record& r, const std::string& ms)
    {
        return ticks(r, (finishedJob() ? "global commit something wrong,sleep " : "upload something wrong,sleep ") + ms + " ms");
    }
};

TEST_P(CommitLaterOrRefused, TooManyRequestsAndRequestTimeoutAreSentAgainAfterTheWaitAndRetryAfterIsFollowed)
{
    // The title's 429 asks for 25 s, more than the first back-off step of 10 s.
    auto& server = service.server();
    // The route's normal handler is kept, so only the first title call is refused and the second
    // is answered normally.
    const standin::HttpServer::Handler channel = server.handlerOf(standin::kModifyChannelPath);
    std::atomic<int> channelCalls{0};
    server.route(standin::kModifyChannelPath, [&](const Request& request) {
        // The 25 s asked for by Retry-After is longer than the 10 s first back-off step, so it
        // must win.
        return ++channelCalls == 1 ? Response::json(R"({"status":429})", 429).with("Retry-After", "25") : channel(request);
    });
    // The 408 and a 429 without Retry-After both fall back to the plain 10 s step.
    server.addFault(standin::kWithPath, Fault::status(408));
    server.addFault(standin::kShareWeiboPath, Fault::status(429));
    // All three commits go into the pre list, run in order and joined by bars.
    startWith(titleUrl() + "|" + friendsUrl() + "|" + shareUrl());
    ASSERT_TRUE(settled(3));

    for (const char* path : {standin::kModifyChannelPath, standin::kWithPath, standin::kShareWeiboPath}) {
        // Each commit was sent once, refused for now, and sent again.
        EXPECT_EQ(server.requestCount(path), 2u) << path;
    }
    EXPECT_EQ(column(guid(), "adddata"), "||");
    const Record r = record();
    for (const auto& e : r.events) {
        // Asking for a later call is never reported as a refusal.
        EXPECT_FALSE(e.act == 3 && e.status == kErrorCommitRefused) << e.msg;
    }
    // Each sent again only after its wait: the title after the 25 s it asked for, the others after 10 s.
    const std::vector<uint64_t> asked = waits(r, "25000");
    const std::vector<uint64_t> step = waits(r, "10000");
    ASSERT_EQ(asked.size(), 1u);
    // The friends and share commits each got the plain 10 s step, so there are two such waits.
    ASSERT_EQ(step.size(), 2u);
    const std::vector<uint64_t> title = starts(r, standin::kModifyChannelPath);
    const std::vector<uint64_t> friends = starts(r, standin::kWithPath);
    const std::vector<uint64_t> share = starts(r, standin::kShareWeiboPath);
    ASSERT_EQ(title.size(), 2u);
    ASSERT_EQ(friends.size(), 2u);
    ASSERT_EQ(share.size(), 2u);
    // Each second start is checked against its own wait: the title's 25 s and, in order, friends
    // then share at 10 s.
    EXPECT_GE(title[1], asked[0] + 25000);
    EXPECT_GE(friends[1], step[0] + 10000);
    EXPECT_GE(share[1], step[1] + 10000);
    if (!finishedJob()) {
        // For the current job, the media upload itself still completes after the commits.
        EXPECT_EQ(service.uploads().contents("sc1", "flv"), bytes);
    }
}

TEST_P(CommitLaterOrRefused, ACallRefusedForGoodIsToldWithTheServicesWordsBeforeTheJobEnds)
{
    auto& server = service.server();
    // A 404 with a JSON 404 and a 200 with a JSON 403 are both final refusals; the share commit is
    // answered normally.
    server.addFault(standin::kModifyChannelPath, Fault::status(404, R"({"status":404})"));
    server.addFault(standin::kWithPath, Fault::status(200, R"({"status":403,"msg":"好友不存在"})"));
    startWith(titleUrl() + "|" + friendsUrl() + "|" + shareUrl());
    // `settled(3)` waits until the three commits have run out.
    ASSERT_TRUE(settled(3));

    for (const char* path : {standin::kModifyChannelPath, standin::kWithPath, standin::kShareWeiboPath}) {
        // A refused commit is not called again.
        EXPECT_EQ(server.requestCount(path), 1u) << path;
    }
    EXPECT_EQ(column(guid(), "adddata"), "||");
    const Record r = record();
    std::vector<std::string> told;
    // `end` stays at the event count unless the job's finish event is seen.
    size_t end = r.events.size();
    for (size_t i = 0; i < r.events.size(); ++i) {
        const auto& e = r.events[i];
        if (e.act == 3 && e.status == kErrorCommitRefused) {
            EXPECT_EQ(e.msg2, guid());
            told.push_back(e.msg);
        } else if (e.act == 5 && e.status == 2 && e.msg == guid() && e.msg2 == "3") {
            end = i;
            EXPECT_EQ(told.size(), 2u);  // both told before the job is finished
        }
    }
    // The title refusal has no service message; the friends refusal appends the service's "msg"
    // after a colon.
    EXPECT_EQ(told, (std::vector<std::string>{"服务器没有接受视频的标题", "服务器没有接受视频的好友：好友不存在"}));
    // Only the current job sends a finish event; a job that was already finished sends none.
    EXPECT_EQ(end == r.events.size(), finishedJob());
}

INSTANTIATE_TEST_SUITE_P(CurrentAndFinished, CommitLaterOrRefused, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "FinishedJob" : "CurrentJob"); });

TEST(CommitRetryAfter, IsReadAsSecondsOrADateAndBoundedAndNeverShortensTheBackoff)
{
    // A pinned wall clock makes the HTTP-date cases give exact waits.
    crtfun::setwallclock(1700000000);
    struct Case {
        const char* value;
        unsigned int ms;
    };
    // Seconds become milliseconds. Zero, empty, non-numeric and negative values give 0. Huge
    // values, including one that overflows, are capped at kUploadRetryAfterMostMs. A date gives
    // its distance from the clock, and a past date gives 0.
    for (const Case& c : {Case{"25", 25000}, Case{"0", 0}, Case{"", 0}, Case{"soon", 0}, Case{"-5", 0},
                          Case{"86400", kUploadRetryAfterMostMs}, Case{"99999999999999999999", kUploadRetryAfterMostMs},
                          Case{"Tue, 14 Nov 2023 22:13:27 GMT", 7000},  // seven seconds after the pinned clock
                          Case{"Tue, 14 Nov 2023 22:13:00 GMT", 0}}) {
        EXPECT_EQ(_upload_retryafter(c.value), c.ms) << c.value;
    }
    // The wall clock is unpinned again so later tests see real time.
    crtfun::setwallclock(0);
    // The wait is the step raised to the capped Retry-After: 10000 and 3000 give 10000, and 10000
    // and 25000 give 25000. A huge request is capped, but a step already above the cap, such as
    // 700000, is kept.
    EXPECT_EQ(_upload_backoffwait(10000, 0), 10000u);
    EXPECT_EQ(_upload_backoffwait(10000, 3000), 10000u);
    EXPECT_EQ(_upload_backoffwait(10000, 25000), 25000u);
    EXPECT_EQ(_upload_backoffwait(40000, 4000000), kUploadRetryAfterMostMs);
    EXPECT_EQ(_upload_backoffwait(700000, 4000000), 700000u);
}

class GlobalRealClock : public CommitRunTest {
protected:
    // Runs the engine clock at real speed, so a 10 s wait really lasts 10 s.
    const char* timeScale() const override { return "1"; }
};

TEST_F(GlobalRealClock, NetworkChangeEndsTheGlobalCommitsWaitAtOnce)
{
    service.server().addFault(standin::kWithPath, Fault::status(502));
    addFinished("done", url(standin::kWithPath, "suids=1&token=tok1") + "||");
    upload_manager_startjob();
    // The longer timeout covers the first call's real time on the unscaled clock.
    ASSERT_TRUE(waitFor([](const Record& r) { return r.line("global commit something wrong,sleep 10000 ms") >= 0; }, 10s));
    const long failed = record().line("global commit something wrong,sleep 10000 ms");

    // The call the engine takes as a network change, which must cut the global commit's wait
    // short.
    UtilityAdapter_SetExtData(5, "", 3);
    // Without the change the next try would come after 10 s of the (real) engine clock.
    ASSERT_TRUE(waitFor([](const Record& r) { return r.has(5, 0, "done", ""); }, 5s));
    const Record r = record();
    const std::vector<uint64_t> starts = ticks(r, "start global commit");
    ASSERT_EQ(starts.size(), 2u);
    // The retry comes sooner than the 10 s wait would have allowed.
    EXPECT_LT(starts[1], r.lines[static_cast<size_t>(failed)].tick + 10000);
    EXPECT_EQ(column("done", "adddata"), "||");
}

TEST_F(CommitRunTest, CommitAddedWhileTheJobFinishesRunsBeforeTheJobEnds)
{
    // The end call is held back, so the media is sent and the finish list released when the friends
    // commit comes: it must go where it still runs.
    service.server().addFault(standin::kUploadEndPath, Fault::hang(300ms));
    const std::string bytes = addMovie(100000, "||");
    upload_manager_startjob();
    // Waits until the end call has arrived and is being held.
    ASSERT_TRUE(service.server().waitForRequests(standin::kUploadEndPath, 1, 20s));
    const std::string friends = url(standin::kWithPath, "suids=7&token=utok");
    // The URL is added while the end call hangs.
    upload_addfinishcommiturl_byguid("g", friends.c_str());
    // The URL is followed by "||", so it went into the list that still runs rather than the finish
    // list already released.
    EXPECT_NE(column("g", "adddata").find(friends + "||"), std::string::npos);
    ASSERT_TRUE(finished());

    ASSERT_EQ(service.server().requestCount(standin::kWithPath), 1u);
    // The friends commit runs after the end call and before the job ends.
    EXPECT_GT(firstIndex(standin::kWithPath), firstIndex(standin::kUploadEndPath));
    EXPECT_EQ(column("g", "adddata"), "||");
    EXPECT_EQ(column("g", "status"), "3");
    EXPECT_EQ(service.uploads().contents("sc1", "flv"), bytes);
}

TEST_F(CommitRunTest, ActionsRunInsideTheEngineAndDeleteTheJob)
{
    // The actions run on the engine's asynchronous thread, which is started here.
    global_startasynthread();
    // The image path points at the test directory, where the job's thumbnail is written.
    g_imagepath.set(dir.path());
    const std::string thumb = dir / "g.jpg";
    writeFile("g.jpg", 10);
    insertJob({.guid = "g", .filename = "/elsewhere/movie.MOV", .status = 3, .localimg = thumb, .uploadtoken = "sc1"});
    // Both actions are in the pre list: an unknown one that is only logged, then deletefile.
    exec("update localmedia set adddata='action://nothing?guid=g|action://deletefile?guid=g||' where guid='g'");
    upload_manager_startjob();
    // The job's deletion is reported with act 7, status 4.
    ASSERT_TRUE(waitFor([](const Record& r) { return r.has(7, 4, "", ""); }));

    // The job's row and its thumbnail are both gone.
    EXPECT_EQ(integer("select count(*) from localmedia where guid='g'"), 0);
    EXPECT_NE(::access(thumb.c_str(), F_OK), 0);
    const Record r = record();
    EXPECT_GE(r.line("unknown action action://nothing"), 0);
    // The delete is logged with the job's guid, its scid sc1 and the vend value.
    EXPECT_GE(r.line("delete file guid=g&scid=sc1&vend=lumo"), 0);
    EXPECT_EQ(service.server().requestCount(), 0u);  // nothing went to the network
}

TEST_F(CommitRunTest, DeleteVideoActionDeletesOnTheServiceAndLocally)
{
    global_startasynthread();
    // The finished job's pre list holds only the deletevideo action.
    addFinished("v", "action://deletevideo?guid=v||");
    upload_manager_startjob();
    ASSERT_TRUE(service.server().waitForRequests(standin::kMediaPath, 1, 20s));
    // Act 7, status 12 reports the video's deletion once the service call is done.
    ASSERT_TRUE(waitFor([](const Record& r) { return r.has(7, 12, "", ""); }));

    const std::vector<Request> calls = service.server().requests(standin::kMediaPath);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    // The service delete is a POST whose `_method` field is delete, using the job's own scid and
    // token.
    EXPECT_EQ(calls[0].body, "scid=sc9&token=tok1&_method=delete&vend=lumo");
    // The local row goes too, once the service has been told.
    EXPECT_EQ(integer("select count(*) from localmedia where guid='v'"), 0);
}

}  // namespace upload_commit_test_cpp
}  // namespace
