// An upload whose job database stops taking writes while its blocks go out: the person is told that
// the upload stopped (the clip itself is saved), nothing more goes out, and once the database takes
// writes again and the person starts the upload, only the blocks the server has not accepted go.
#include "engine/jobcontrol.h"

#include "raw_upload_server.h"
#include "unwritable_db.h"
#include "upload_fixture.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {
namespace upload_unwritable_test_cpp {

using namespace std::chrono_literals;
using uploadtest::Record;
using uploadtest::UploadFixture;

// Takes blocks on keep-alive connections and accepts each once it has it whole, but answers the blocks
// (in the order they arrived whole) only as far as allow() lets it, and all of them after release().
class AcceptingServer : public uploadtest::RawUploadServer {
public:
    AcceptingServer() { start(); }
    ~AcceptingServer() override
    {
        release();
        stop();
    }

    void allow(size_t answers)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        allowed_ = answers;
        changed_.notify_all();
    }
    void release()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        released_ = true;
        allowed_ = SIZE_MAX;
        changed_.notify_all();
    }
    // Waits until `blocks` blocks have arrived whole; false if they have not within 20 s.
    bool receivedWhole(size_t blocks)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, 20s, [&] { return received_ >= blocks; });
    }
    // Waits until every connection's serving has ended; false if one has not within 20 s.
    bool allClosed()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, 20s, [&] { return open_ == 0; });
    }
    // How many blocks were answered as accepted (the whole answer handed to the connection), and how
    // many of them only after release().
    size_t answered()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return answered_;
    }
    size_t answeredAfterRelease()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return answeredafter_;
    }

private:
    void serve(int fd, int) override
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ++open_;
        }
        const auto closed = [&] {
            std::lock_guard<std::mutex> hold(mutex_);
            --open_;
            changed_.notify_all();
        };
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
                    closed();
                    return;
                }
                body.append(buffer, n);
            }
            {
                std::unique_lock<std::mutex> hold(mutex_);
                const size_t index = received_++;
                changed_.notify_all();
                if (!changed_.wait_for(hold, 20s, [&] { return index < allowed_; })) {
                    break;
                }
            }
            static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
            if (::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) != sizeof kAnswer - 1) {
                break;
            }
            std::lock_guard<std::mutex> hold(mutex_);
            ++answered_;
            answeredafter_ += released_;
        }
        closed();
    }

    // Guarded by mutex_.
    std::condition_variable changed_;
    int open_ = 0;  // connections whose serving has not ended yet
    size_t received_ = 0;
    size_t allowed_ = 0;
    bool released_ = false;
    size_t answered_ = 0;
    size_t answeredafter_ = 0;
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
    AcceptingServer server;
    const uint32_t id =
        insertJob({.guid = "g", .filename = dir / "movie.flv", .uploadtoken = "sc1", .uploadsvr = server.hostPort()});
    for (uint32_t i = 0; i < kBlocks; ++i) {
        addRange(id, i * kUploadBlockSize, kUploadBlockSize);
    }
    upload_manager_startjob();
    // The database stops taking writes while both connections have a block out, unanswered. Then the
    // first is accepted: the write that records it fails, while the other block is still out.
    ASSERT_TRUE(server.receivedWhole(2));
    const auto fixture = std::make_unique<unwritable::Fixture>(GetParam().kind, db);
    if (!fixture->made()) {
        GTEST_SKIP() << fixture->reason();
    }
    server.allow(1);

    // Stopped, and the manager has looked for work since (a database refusing even reads fails that).
    const std::string sentence = GetParam().sentence;
    ASSERT_TRUE(waitFor([&](const Record& r) {
        const long stopped = r.line("upload cannot go on:g," + sentence);
        return stopped >= 0 && (r.line("no job selected", static_cast<size_t>(stopped)) >= 0 ||
                                r.line("job search failed, again in 30000 ms", static_cast<size_t>(stopped)) >= 0);
    }));
    // The blocks still out are answered only now, after the stop. Every block out is counted, and its
    // answer has come (the connections of blocks out whole when the upload stopped end once the engine has
    // read their answers; a connection still in the listener's queue is taken and served first).
    server.release();
    ASSERT_TRUE(server.allClosed());
    ASSERT_TRUE(waitFor([&](const Record&) { return server.idle() && server.allClosed(); }));
    const size_t sent = server.requests().size();
    const size_t answered = server.answered();
    ASSERT_GE(server.answeredAfterRelease(), 1u);  // the second block, at least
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
    // Only the blocks the server had not accepted go again, those answered after the stop included.
    const std::vector<std::string> requests = server.requests();
    EXPECT_GE(answered, accepted);
    EXPECT_EQ(requests.size() - sent, kBlocks - answered);
    std::set<std::string> offsets;
    for (const std::string& request : requests) {
        const size_t at = request.find("&o=");
        offsets.insert(request.substr(at, request.find('&', at + 1) - at));
    }
    EXPECT_EQ(offsets.size(), kBlocks);
    EXPECT_TRUE(ranges(id).empty());

    // The clip was saved all along: of what the database did, the person read only that the upload
    // stopped, never (not even for a moment before it) that videos cannot be saved.
    std::vector<std::string> shown;
    for (const uploadtest::Event& e : record().events) {
        if (e.act == 3 && (e.status == kErrorStorage || e.status == kErrorUploadStopped)) {
            shown.push_back(e.msg);
        }
    }
    EXPECT_EQ(shown, std::vector<std::string>{sentence});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UploadOnDatabaseTurningUnwritable,
    // (A file size limit set while writes are under way meets the journal or the file first, by chance,
    // and the disk then answers "full" or "cannot be written": its sentence is tested where it is set
    // before the upload starts.)
    ::testing::Values(Turning{"Locked", unwritable::Kind::Locked, "视频记录正被其他程序占用，视频上传已停止"},
                      Turning{"ReadOnly", unwritable::Kind::ReadOnly, "视频记录无法写入，视频上传已停止"}),
    [](const ::testing::TestParamInfo<Turning>& info) { return std::string(info.param.label); });
