// The facade: settings, start-up, shut-down and the database it opens.
#include "engine/UtilityAdapter.h"
#include "engine/global.h"
#include "engine/jobdb.h"
#include "engine/printlog.h"
#include "engine/upload.h"
#include "engine_recorder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using enginetest::Recorder;
using enginetest::StatusEvent;
using enginetest::TempDir;

// Declared with C linkage so the helper built from a C source links without name mangling;
// UsableFromC compares its int result with 2.
extern "C" int facade_from_c_roundtrip(const char* unopenable_db);

namespace {

// Gathers the eleven text fields in a fixed order, so two snapshots compare with one EXPECT_EQ;
// the three status fields are numbers and are checked on their own.
std::vector<std::string> texts(const global_settings& s)
{
    return {s.usertoken,      s.photopath,     s.videopath, s.datapath,   s.imagepath, s.dbname,
            s.localvideopath, s.localvideoext, s.logpath,   s.devicename, s.vendor};
}

// Works on the file directly through sqlite, not through the engine, so a database can be prepared
// before the engine opens it; an ASSERT here ends only this helper, while gtest still records the
// failure.
void exec(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    // sqlite3_open creates the file when it is absent, so this also makes a new database.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

}  // namespace

TEST(FacadeSettings, TokenIsSetOnlyWithSubZero)
{
    UtilityAdapter_SetExtData(1, "tok", 0);
    EXPECT_EQ(g_usertoken.get(), "tok");
    // Sub 1 with type 1 is ignored, so the token set just before survives.
    UtilityAdapter_SetExtData(1, "other", 1);
    EXPECT_EQ(g_usertoken.get(), "tok");
    UtilityAdapter_SetExtData(1, "", 0);
    EXPECT_EQ(g_usertoken.get(), "");
    UtilityAdapter_SetExtData(1, "again", 0);
    UtilityAdapter_SetExtData(1, nullptr, 0);  // null counts as the empty text
    EXPECT_EQ(g_usertoken.get(), "");
}

TEST(FacadeSettings, EachTypeAndSubSetsItsOwnSetting)
{
    // Holding a reference to the global setting lets each row check the exact object its call
    // should change.
    struct Case {
        int type;
        int sub;
        global_textsetting& setting;
    };
    // Type 3 sub 4 is left out because it opens the database, tested below; type 4 with sub 0 and
    // with sub 9 both land on the device name, so the sub plays no part for type 4.
    const Case cases[] = {
        {3, 0, g_photopath},     {3, 1, g_videopath},     {3, 2, g_datapath}, {3, 3, g_imagepath},
        {3, 5, g_localvideopath}, {3, 6, g_localvideoext}, {3, 7, g_logpath},  {4, 0, g_devicename},
        {4, 9, g_devicename},    {8, 0, g_vendor},
    };
    for (const Case& c : cases) {
        // Encoding type and sub in the value makes a write that lands in the wrong setting show up
        // as a mismatched text, e.g. "value 3.1" found in the data path.
        const std::string value = "value " + std::to_string(c.type) + "." + std::to_string(c.sub);
        UtilityAdapter_SetExtData(c.type, value.c_str(), c.sub);
        EXPECT_EQ(c.setting.get(), value) << c.type << "," << c.sub;
    }

    // Types 5, 7 and 6 take their status from the sub and not from the text, which is empty here.
    UtilityAdapter_SetExtData(5, "", 3);
    UtilityAdapter_SetExtData(7, "", 2);
    UtilityAdapter_SetExtData(6, "", 1);
    global_settings s = global_getsettings();
    EXPECT_EQ(s.netstatus, 3);
    EXPECT_EQ(s.uploadstatus, 2);
    EXPECT_EQ(s.sdcardstatus, 1);

    // Unknown types and folder kinds change nothing.
    for (auto [type, sub] : {std::pair{3, 8}, std::pair{3, -1}, std::pair{2, 0}, std::pair{9, 0}, std::pair{0, 0}}) {
        // Sub 8 and -1 fall outside type 3's folder kinds, and types 2, 9 and 0 are not handled,
        // so each of these calls must leave every field as it was.
        UtilityAdapter_SetExtData(type, "stray", sub);
    }
    global_settings after = global_getsettings();
    EXPECT_EQ(texts(after), texts(s));
    EXPECT_EQ(after.netstatus, 3);
    EXPECT_EQ(after.uploadstatus, 2);
    EXPECT_EQ(after.sdcardstatus, 1);
}

TEST(FacadeSettings, EverySettingIsLoggedBeforeItTakesEffect)
{
    Recorder::shared().install();
    enableprintlog(true);
    UtilityAdapter_SetExtData(1, "tok", 7);
    UtilityAdapter_SetExtData(5, nullptr, 2);
    // The log line has the form "setextdata:type,sub,text"; a null text is written as nothing, so
    // (5, nullptr, 2) logs "setextdata:5,2,".
    EXPECT_TRUE(Recorder::shared().logged("setextdata:1,7,tok"));
    EXPECT_TRUE(Recorder::shared().logged("setextdata:5,2,"));
}

// The interface reports a network change on its main thread. The upload manager holds its lock through a
// pass (one may wait on the upload server's name), so the change must not wait for that lock: the call
// returns while another thread holds it, and the upload's wait is ended once the lock is free.
TEST(FacadeSettings, NetworkComingBackNeverWaitsForTheUploadLock)
{
    Recorder::shared().install();
    enableprintlog(true);
    std::mutex mutex;
    std::condition_variable changed;
    bool locked = false;
    bool returned = false;
    bool heldOnReturn = false;
    // The holder takes the upload lock and keeps it until the main thread reports that the network
    // call returned, or until the timeout.
    std::thread holder([&] {
        upload_getlock();
        {
            std::unique_lock<std::mutex> hold(mutex);
            locked = true;
            changed.notify_all();
            // Bounded, so a call that does wait for the lock ends the test instead of hanging it.
            heldOnReturn = changed.wait_for(hold, std::chrono::seconds(20), [&] { return returned; });
        }
        upload_releaselock();
    });
    {
        std::unique_lock<std::mutex> hold(mutex);
        // The network change is made only once the lock is known to be held, so the call really
        // meets a held lock.
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return locked; }));
    }

    UtilityAdapter_SetExtData(5, "", 3);
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Setting the flag under the mutex keeps the holder's predicate from missing it between
        // its check and its wait.
        returned = true;
    }
    changed.notify_all();
    holder.join();
    // heldOnReturn is true only when the predicate was met before the 20 s timeout, that is when
    // the call returned while the lock was still held.
    EXPECT_TRUE(heldOnReturn) << "the network change waited for the upload lock";
    EXPECT_EQ(global_getsettings().netstatus, 3);

    // The network error is cleaned on another path once the lock is free, so the log is polled
    // until a deadline instead of checked at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Recorder::shared().logged("upload_clean_current_network_error") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(Recorder::shared().logged("upload_clean_current_network_error"));
}

TEST(FacadeSettings, ReadersAlwaysSeeWholeTexts)
{
    const std::string a(200, 'a'), b(300, 'b');
    std::atomic<bool> done{false};
    // The writer swaps a 200-byte and a 300-byte text in two settings; a torn read would show a
    // mixed or wrongly sized text.
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            UtilityAdapter_SetExtData(1, (i % 2 ? a : b).c_str(), 0);
            UtilityAdapter_SetExtData(3, (i % 2 ? b : a).c_str(), 3);
        }
        done = true;
    });
    int reads = 0;
    // The reads == 0 test makes at least one read happen even if the writer ends before the loop
    // starts.
    while (!done || reads == 0) {
        global_settings s = global_getsettings();
        EXPECT_TRUE(s.usertoken.empty() || s.usertoken == a || s.usertoken == b);
        const std::string image = g_imagepath.get();
        EXPECT_TRUE(image.empty() || image == a || image == b);
        ++reads;
    }
    writer.join();
}

TEST(FacadeSettings, ServiceHostComesFromTheEnvironment)
{
    ::unsetenv("OMBRI_SERVICE_HOST");
    // With the variable unset the built-in host is returned.
    EXPECT_EQ(global_servicehost(), "127.0.0.1:8080");
    ::setenv("OMBRI_SERVICE_HOST", "127.0.0.1:41234", 1);
    EXPECT_EQ(global_servicehost(), "127.0.0.1:41234");
}

TEST(FacadeDatabase, SamePathTwiceOpensOnce)
{
    TempDir dir;
    Recorder::shared().install();
    UtilityAdapter_SetExtData(3, (dir / "ombri.db").c_str(), 4);
    UtilityAdapter_SetExtData(3, (dir / "ombri.db").c_str(), 4);
    EXPECT_TRUE(global_isdbopen());
    // Opening ends the engine recording first, which reports its byte count (none recorded).
    EXPECT_EQ(Recorder::shared().events(), (std::vector<StatusEvent>{{2, 3, "0", ""}, {1, 4, "", ""}, {1, 5, "", ""}}));

    UtilityAdapter_SetExtData(3, (dir / "other.db").c_str(), 4);  // a new path opens again
    EXPECT_EQ(Recorder::shared().count(1, 4), 2u);
    // Opening a new path creates its file on disk.
    EXPECT_TRUE(std::filesystem::exists(dir / "other.db"));
}

TEST(FacadeDatabase, OpeningKeepsRowsAndTurnsLiveJobsIntoWaitingJobs)
{
    TempDir dir;
    const std::string path = dir / "ombri.db";
    // The schema and rows are written before the engine opens the file, so opening must work on an
    // existing database.
    exec(path, kJobDatabaseSchema);
    exec(path, "insert into localmedia(guid,status) values('live',1);insert into localmedia(guid,status) "
               "values('paused',4);");
    UtilityAdapter_SetExtData(3, path.c_str(), 4);
    global_dbref db = global_getdb();
    ASSERT_TRUE(db);
    std::vector<std::string> rows;
    // The callback appends "guid=status" per row; ordering by guid makes "live" come before
    // "paused".
    sqlite3_exec(
        db.get(), "select guid,status from localmedia order by guid",
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(std::string(values[0]) + "=" + values[1]);
            return 0;
        },
        &rows, nullptr);
    // The live job with status 1 is turned into status 2, while the paused job keeps status 4.
    EXPECT_EQ(rows, (std::vector<std::string>{"live=2", "paused=4"}));
}

TEST(FacadeDatabase, UnopenableDatabaseIsReportedAsAnError)
{
    TempDir dir;
    Recorder::shared().install();
    // The parent folders do not exist, so sqlite cannot create the file; an error event (3,0) with
    // the error text follows the recording report, and no (1,4) event appears.
    UtilityAdapter_SetExtData(3, (dir / "missing/folder/ombri.db").c_str(), 4);
    EXPECT_FALSE(global_isdbopen());
    EXPECT_EQ(Recorder::shared().events(), (std::vector<StatusEvent>{{2, 3, "0", ""}, {3, 0, "打开数据库失败", ""}}));
}

TEST(FacadeDatabase, StorageRemovedClosesTheDatabaseAndItsReturnReopensIt)
{
    TempDir dir;
    Recorder::shared().install();
    UtilityAdapter_SetExtData(3, (dir / "ombri.db").c_str(), 4);
    ASSERT_TRUE(global_isdbopen());

    // Type 6 sets the storage status from the sub: 1 closes the database, and repeating the same
    // value changes nothing.
    UtilityAdapter_SetExtData(6, "", 1);
    EXPECT_FALSE(global_isdbopen());
    UtilityAdapter_SetExtData(6, "", 1);  // no change: nothing happens
    EXPECT_FALSE(global_isdbopen());

    // Sub 0 reopens the remembered path, bringing the open count to 2; repeating it does not open
    // a third time.
    UtilityAdapter_SetExtData(6, "", 0);
    EXPECT_TRUE(global_isdbopen());
    EXPECT_EQ(Recorder::shared().count(1, 4), 2u);
    UtilityAdapter_SetExtData(6, "", 0);
    EXPECT_EQ(Recorder::shared().count(1, 4), 2u);
}

TEST(FacadeInit, FlagsChooseAudioRateConversionModeAndLog)
{
    struct Case {
        int flags;
        global_initoptions options;
    };
    // Worked example: 0x11412 holds 0x2 (22050, ahead of 0x10's 44100), 0x400 (mode 4) and 0x10000
    // (log on). The rate is 44100 and the mode 2 when their bits are absent.
    const Case cases[] = {
        {70674, {22050, 4, true}},  // 0x11412, what the interface passes
        {0x1, {16000, 2, false}},
        {0x2, {22050, 2, false}},
        {0x3, {22050, 2, false}},
        {0x4, {8000, 2, false}},
        {0x5, {16000, 2, false}},  // 0x3 bits come first
        {0x10, {44100, 2, false}},
        {0x100, {44100, 3, false}},
        {0x500, {44100, 3, false}},  // 0x100 comes first
        {0x400, {44100, 4, false}},
        {0x10000, {44100, 2, true}},
    };
    for (const Case& c : cases) {
        global_initoptions o = global_decodeinitflags(c.flags);
        EXPECT_EQ(o.audiorate, c.options.audiorate) << c.flags;
        EXPECT_EQ(o.convertmode, c.options.convertmode) << c.flags;
        EXPECT_EQ(o.logon, c.options.logon) << c.flags;
    }
}

TEST(FacadeInit, InterfaceFlagsTurnTheLogOnWithoutAFileUntilTheLogFolderIsSet)
{
    TempDir dir;
    Recorder::shared().install();
    // The conversion buffer is width times height times 4, here 480*360*4 = 691200 bytes.
    EXPECT_EQ(UtilityAdapter_Init(480, 360, 10, 600000, 70674), 0);

    EXPECT_TRUE(isprintlogenabled());
    EXPECT_TRUE(Recorder::shared().logged("init video width:480,360"));
    EXPECT_EQ(getlogfile(), "");
    EXPECT_EQ(filter_convertmode(), 4);
    EXPECT_EQ(filter_convertbuffersize(), 480u * 360u * 4u);
    EXPECT_EQ(g_videowidth.load(), 480);
    EXPECT_EQ(g_videoheight.load(), 360);

    // Type 3 sub 7 sets the log folder, and the log file becomes ombri.log inside it.
    UtilityAdapter_SetExtData(3, dir.path().c_str(), 7);
    EXPECT_EQ(getlogfile(), dir / "ombri.log");
    // Any call that logs now writes the file; this one writes its setextdata line.
    UtilityAdapter_SetExtData(8, "lumo", 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "ombri.log"));

    UtilityAdapter_SetExtData(3, "", 7);  // no folder: nothing is written anywhere
    EXPECT_EQ(getlogfile(), "");
}

TEST(FacadeInit, FlagsZeroLeaveTheLogOffAndKeepTheModes)
{
    Recorder::shared().install();
    UtilityAdapter_Init(480, 360, 10, 600000, 0);
    EXPECT_FALSE(isprintlogenabled());
    EXPECT_TRUE(Recorder::shared().lines().empty());
    // The default log file name is kept while logging stays off.
    EXPECT_EQ(getlogfile(), "/sdcard/ombri.log");  // untouched, and never written while off
    EXPECT_EQ(filter_convertmode(), 0);
    EXPECT_EQ(filter_convertbuffersize(), 480u * 360u * 4u);

    // Flags 0x100 set mode 3, and the next call with flags 0 keeps it while still rebuilding the
    // buffer, 320*480*4 = 614400 bytes.
    UtilityAdapter_Init(64, 32, 0, 0, 0x100);
    UtilityAdapter_Init(320, 480, 0, 0, 0);  // a new buffer; flags 0 keep the earlier mode
    EXPECT_EQ(filter_convertmode(), 3);
    EXPECT_EQ(filter_convertbuffersize(), 320u * 480u * 4u);

    // A negative width gives a size of 0 instead of a buffer.
    UtilityAdapter_Init(-1, 100000, 0, 0, 0);  // no buffer for a size that is not a frame
    EXPECT_EQ(filter_convertbuffersize(), 0u);
}

TEST(FacadeInit, SignalsAreIgnoredForTheProcess)
{
    UtilityAdapter_Init(480, 360, 10, 600000, 70674);
    for (int sig : {SIGPIPE, SIGUSR1, SIGUSR2, SIGCHLD, SIGALRM}) {
        struct sigaction current;
        // Passing null as the new action only reads the current disposition.
        ASSERT_EQ(sigaction(sig, nullptr, &current), 0);
        EXPECT_EQ(current.sa_handler, SIG_IGN) << sig;
    }
    // raise returns 0 and the test goes on because SIGPIPE is ignored.
    EXPECT_EQ(::raise(SIGPIPE), 0);  // still alive
}

TEST(FacadeInit, UninitReleasesTheBufferAndAbortsThePendingStatusCondition)
{
    UtilityAdapter_Init(480, 360, 10, 600000, 70674);
    // Uninit frees the conversion buffer, so its size reads 0, and aborts the message queue.
    UtilityAdapter_Uninit();
    EXPECT_EQ(filter_convertbuffersize(), 0u);
    EXPECT_TRUE(g_msgqueue.isaborted());
}

TEST(FacadeCalls, ReturnedTextsAndStubs)
{
    // The list comes back as an allocated text owned by the caller, released through FreeString,
    // which also accepts null.
    char* list = UtilityAdapter_GetLocalMediaList(1, 50);
    ASSERT_NE(list, nullptr);
    UtilityAdapter_FreeString(list);
    UtilityAdapter_FreeString(nullptr);
    // Operation 8 on a name that is not a column answers nothing.
    EXPECT_EQ(UtilityAdapter_JobOperation("guid", 8, "title from localmedia;--"), nullptr);
    EXPECT_EQ(UtilityAdapter_JobOperation("guid", 1, ""), nullptr);
    unsigned char buffer[16];
    EXPECT_EQ(UtilityAdapter_GetAudioData(buffer, 2048), 2048);
}

TEST(FacadeCalls, UsableFromC)
{
    // The path's parent folder is missing, so the C side's open fails.
    TempDir dir;
    // The C side installs its callbacks through the record and counts the database errors it receives:
    // the failed open, then the list that finds no database.
    EXPECT_EQ(facade_from_c_roundtrip((dir / "missing/ombri.db").c_str()), 2);
}
