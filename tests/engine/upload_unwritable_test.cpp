// An upload whose job database stops taking writes while its blocks go out: the person is told that
// the upload stopped (the clip itself is saved), nothing more goes out, and once the database takes
// writes again and the person starts the upload, only the blocks the server has not accepted go.
#include "engine/jobcontrol.h"

#include "raw_upload_server.h"
#include "unwritable_db.h"
#include "upload_fixture.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {
namespace upload_unwritable_test_cpp {

using namespace std::chrono_literals;
using uploadtest::Record;
using uploadtest::UploadFixture;

// Takes blocks on keep-alive connections and accepts each once it has it whole. Before answering the
// block that arrives `at`-th (0 for the first), it runs `before`.
class AcceptingServer : public uploadtest::RawUploadServer {
public:
    AcceptingServer(size_t at, std::function<void()> before) : at_(at), before_(std::move(before)) { start(); }
    ~AcceptingServer() override { stop(); }

private:
    void serve(int fd, int) override
    {
        for (;;) {
            std::string head;
            std::string body;
            size_t length = 0;
            if (!readHead(fd, head, body, length)) {
                break;
            }
            char buffer[65536];
            while (body.size() < length) {
                const size_t n = receive(fd, buffer, sizeof buffer);
                if (n == 0) {
                    return;
                }
                body.append(buffer, n);
            }
            if (received_++ == at_) {
                before_();
            }
            static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
            if (::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) < 0) {
                break;
            }
        }
    }

    const size_t at_;
    const std::function<void()> before_;
    std::atomic<size_t> received_{0};
};

struct Turning {
    const char* label;
    unwritable::Kind kind;
    const char* sentence;
};

class UploadOnDatabaseTurningUnwritable : public UploadFixture, public ::testing::WithParamInterface<Turning> {};

void PrintTo(const Turning& c, std::ostream* out)
{
    *out << c.label;
}

}  // namespace upload_unwritable_test_cpp
}  // namespace

using namespace upload_unwritable_test_cpp;

TEST_P(UploadOnDatabaseTurningUnwritable, SaysTheUploadStoppedSendsNothingMoreAndLaterSendsOnlyWhatWasNotAccepted)
{
    constexpr uint32_t kBlocks = 4;
    writeFile("movie.flv", kBlocks * kUploadBlockSize);
    const std::string db = dir / "ombri.db";
    // The database stops taking writes when the second block has arrived, before it is accepted.
    std::unique_ptr<unwritable::Fixture> fixture;
    std::atomic<bool> tried{false};
    AcceptingServer server(1, [&] {
        fixture = std::make_unique<unwritable::Fixture>(GetParam().kind, db);
        tried = true;
    });
    const uint32_t id =
        insertJob({.guid = "g", .filename = dir / "movie.flv", .uploadtoken = "sc1", .uploadsvr = server.hostPort()});
    for (uint32_t i = 0; i < kBlocks; ++i) {
        addRange(id, i * kUploadBlockSize, kUploadBlockSize);
    }
    upload_manager_startjob();
    ASSERT_TRUE(waitFor([&](const Record&) { return tried.load(); }));
    if (!fixture->made()) {
        GTEST_SKIP() << fixture->reason();
    }

    // Stopped, and the manager has looked for work since (a database refusing even reads fails that).
    const std::string sentence = GetParam().sentence;
    ASSERT_TRUE(waitFor([&](const Record& r) {
        const long stopped = r.line("upload cannot go on:g," + sentence);
        return stopped >= 0 && (r.line("no job selected", static_cast<size_t>(stopped)) >= 0 ||
                                r.line("job search failed, again in 30000 ms", static_cast<size_t>(stopped)) >= 0);
    }));
    ASSERT_TRUE(waitFor([&](const Record&) { return server.idle(); }));  // every block out is counted
    const size_t sent = server.requests().size();
    size_t accepted = 0;
    {
        const Record r = record();
        // The last sentence on the status bar says what stopped: the clip itself is saved.
        std::string last;
        for (const uploadtest::Event& e : r.events) {
            if (e.act == 3 && (e.status == kErrorStorage || e.status == kErrorUploadStopped)) {
                last = e.msg;
            }
            accepted += e.act == 5 && e.status == 1 && e.msg == "g";
        }
        EXPECT_EQ(last, sentence);
        EXPECT_TRUE(r.has(3, kErrorUploadStopped, sentence, "g"));
    }
    ASSERT_GE(accepted, 1u);  // the block that found the database unwritable, at least

    fixture->undo();
    if (GetParam().kind == unwritable::Kind::ReadOnly) {
        _global_initdatabase();  // opened anew, as storage coming back does
    }
    EXPECT_EQ(server.requests().size(), sent);  // nothing went out after the stop
    upload_startjob_byguid("g", true);
    ASSERT_TRUE(waitFor([](const Record& r) { return r.has(5, 2, "g", "3"); }));
    // Only the blocks the engine had not seen accepted go again.
    const std::vector<std::string> requests = server.requests();
    EXPECT_EQ(requests.size() - sent, kBlocks - accepted);
    std::set<std::string> offsets;
    for (const std::string& request : requests) {
        const size_t at = request.find("&o=");
        offsets.insert(request.substr(at, request.find('&', at + 1) - at));
    }
    EXPECT_EQ(offsets.size(), kBlocks);
    EXPECT_TRUE(ranges(id).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UploadOnDatabaseTurningUnwritable,
    // (A file size limit set while writes are under way meets the journal or the file first, by chance,
    // and the disk then answers "full" or "cannot be written": its sentence is tested where it is set
    // before the upload starts.)
    ::testing::Values(Turning{"Locked", unwritable::Kind::Locked, "视频记录正被其他程序占用，视频上传已停止"},
                      Turning{"ReadOnly", unwritable::Kind::ReadOnly, "视频记录无法写入，视频上传已停止"}),
    [](const ::testing::TestParamInfo<Turning>& info) { return std::string(info.param.label); });
