// Import of one movie and the scan of the local-video folders.
#include "engine/crtfun.h"
#include "engine/crtmd5.h"
#include "engine/global.h"
#include "engine/jobdb.h"
#include "engine/scan.h"
#include "jobs_support.h"
#include "unwritable_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using enginetest::Recorder;
using enginetest::StatusEvent;
using enginetest::TempDir;
using jobstest::countLogged;
using jobstest::execSql;
using jobstest::querySql;
using jobstest::Thumbs;
using jobstest::waitFor;

namespace {

// The guid the engine gives a path is expected to be this hex digest of the path string itself,
// not of the file's contents, so a path that was never written (as in the second Import test)
// still has a known guid.
std::string md5(const std::string& text)
{
    return crtfun::crtmd5::hex(text);
}

// Every file it writes is `size` bytes of 'm', 10 unless given; DirList checks that 10 comes back
// as the listed size.
void writeMovieFile(const std::string& path, size_t size = 10)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'm');
}

// Gives the file's status-change time, which a scan stores as ct for a row it adds; a failed stat
// is reported with the path.
time_t ctimeOf(const std::string& path)
{
    struct stat info;
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ctime;
}

// A null guid becomes the text "<null>" so that EXPECT_EQ can compare it like any other guid; the
// string is released through the adapter's own free call.
std::string importFile(const std::string& path)
{
    char* guid = UtilityAdapter_ImportFile(path.c_str());
    std::string out = guid != nullptr ? guid : "<null>";
    UtilityAdapter_FreeString(guid);
    return out;
}

// std::map keeps its keys sorted, so the names come in path order, the order the DirList
// expectations are written in.
std::vector<std::string> keys(const std::map<std::string, _localfileinfo>& files)
{
    std::vector<std::string> out;
    for (const auto& entry : files) {
        out.push_back(entry.first);
    }
    return out;
}

// Each Import test gets a fresh folder holding the thumbnail folder (setting 3) and the job
// database (setting 4); the database must be open, and the Recorder starts empty so only this
// test's events are seen.
class Import : public ::testing::Test {
protected:
    void SetUp() override
    {
        jobstest::installCallbacks();
        UtilityAdapter_SetExtData(3, (dir / "img").c_str(), 3);
        UtilityAdapter_SetExtData(3, (dir / "ombri.db").c_str(), 4);
        ASSERT_TRUE(global_isdbopen());
        Recorder::shared().clear();
    }
    TempDir dir;
};

}  // namespace

// The fixed wall clock is the ct in the stored row, and the thumbnail duration 12 shows up as the
// row's length and in the second status event. The second import must not thumbnail again: Thumbs
// sees exactly one call.
TEST_F(Import, TwiceGivesOneJobAndOneThumbnail)
{
    crtfun::setwallclock(1700000123);
    const std::string movie = dir / "lib/movie.MOV";
    writeMovieFile(movie);
    Thumbs::shared().setDuration(12);

    const std::string guid = importFile(movie);
    EXPECT_EQ(guid, md5(movie));
    EXPECT_EQ(importFile(movie), guid);  // the same path is the same job

    const std::string thumb = dir / ("img/" + guid + ".jpg");
    EXPECT_EQ(Thumbs::shared().calls(), (std::vector<Thumbs::Call>{{movie, thumb}}));
    EXPECT_EQ(Recorder::shared().events(), (std::vector<StatusEvent>{{1, 4, "", ""}, {5, 4, guid, "12"}}));
    EXPECT_TRUE(Recorder::shared().logged("snap " + movie + " finish duration:12"));
    // Columns the import leaves unset come back as empty fields between the bars; 16, 360, 480 and
    // 5 are the filetype, h, w and status an import stores.
    EXPECT_EQ(querySql("select guid,ct,st,filename,uploadtoken,usertoken,publictype,title,localimg,filetype,h,w,"
                       "length,status,uploadsvr,adddata from localmedia"),
              std::vector<std::string>{guid + "|1700000123|0|" + movie + "|||off||" + thumb + "|16|360|480|12|5||"});
}

// The callback's -1 is stored as -1 but reported in the event as 4294967295, the same 32 bits read
// as unsigned. The name holds quotes and a bar and the file is never written; the row still keeps
// the path exactly.
TEST_F(Import, AMovieWithoutThumbnailKeepsWhatTheCallbackGives)
{
    Thumbs::shared().setDuration(-1);
    const std::string movie = dir / "it's a \"movie\" | 1.mp4";
    const std::string guid = importFile(movie);
    EXPECT_EQ(querySql("select filename,length from localmedia"), std::vector<std::string>{movie + "|-1"});
    EXPECT_EQ(Recorder::shared().events().back(), (StatusEvent{5, 4, guid, "4294967295"}));
}

// No database was set here, so neither a real-looking path nor an empty one may produce a guid, a
// thumbnail or an event.
TEST(ImportWithoutDatabase, GivesNoGuidForAJobThatWasNotStored)
{
    // A guid without a stored job would let the interface publish a video that is never uploaded.
    jobstest::installCallbacks();
    EXPECT_EQ(importFile("/movies/a.mov"), "<null>");
    EXPECT_EQ(importFile(""), "<null>");
    EXPECT_TRUE(Thumbs::shared().calls().empty());
    EXPECT_TRUE(Recorder::shared().events().empty());
}

// A clip recorded while the job database cannot be written is not entered, the person is told why, and
// the clip stays on disk; once the database takes writes again the same clip is entered.
namespace {

// label names the instance, kind picks how the fixture makes the database refuse writes, and
// sentence is the exact text the status event must carry.
struct ImportUnwritable {
    const char* label;
    unwritable::Kind kind;
    const char* sentence;
};

class ImportOnUnwritableDatabase : public ::testing::TestWithParam<ImportUnwritable> {};

// Lets gtest print a failing parameter by its label rather than by the struct's bytes.
void PrintTo(const ImportUnwritable& c, std::ostream* out)
{
    *out << c.label;
}

}  // namespace

TEST_P(ImportOnUnwritableDatabase, SaysWhyAndKeepsTheClipThenEntersItOnceWritable)
{
    const ImportUnwritable& c = GetParam();
    jobstest::installCallbacks();
    TempDir dir;
    const std::string db = dir / "ombri.db";
    UtilityAdapter_SetExtData(3, db.c_str(), 4);
    ASSERT_TRUE(global_isdbopen());
    const std::string movie = dir / "clip.MOV";
    writeMovieFile(movie);
    Thumbs::shared().setDuration(3);

    // The fixture may be unable to make the condition on this machine; the test is skipped with
    // its reason rather than failed.
    unwritable::Fixture fixture(c.kind, db);
    if (!fixture.made()) {
        GTEST_SKIP() << fixture.reason();
    }
    // A read-only file only refuses writes once the engine reopens the database; the other kinds
    // act on the database as it is already open.
    if (c.kind == unwritable::Kind::ReadOnly) {
        _global_initdatabase();  // opened as it now is: the file refuses writes
    }
    Recorder::shared().clear();
    EXPECT_EQ(importFile(movie), "<null>");
    const std::vector<StatusEvent> events = Recorder::shared().events();
    // Other events may come along with it, so the test only asks that one event with this sentence
    // is among them.
    EXPECT_NE(std::find(events.begin(), events.end(), StatusEvent{3, kErrorStorage, c.sentence, ""}), events.end());
    EXPECT_TRUE(std::filesystem::exists(movie));

    // Undoing the condition is followed by reopening the database for ReadOnly, mirroring the
    // setup; the retry must then give the path's guid and exactly one row.
    fixture.undo();
    if (c.kind == unwritable::Kind::ReadOnly) {
        _global_initdatabase();
    }
    EXPECT_EQ(importFile(movie), md5(movie));
    EXPECT_EQ(querySql("select filename from localmedia"), std::vector<std::string>{movie});
}

// Test names come from the label, as the sentences cannot serve as names.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ImportOnUnwritableDatabase,
    ::testing::Values(ImportUnwritable{"Locked", unwritable::Kind::Locked, "视频记录正被其他程序占用，视频暂时无法保存"},
                      ImportUnwritable{"Full", unwritable::Kind::Full, "存储空间已满，视频无法保存"},
                      ImportUnwritable{"ReadOnly", unwritable::Kind::ReadOnly, "视频记录无法写入，视频无法保存"}),
    [](const ::testing::TestParamInfo<ImportUnwritable>& info) { return std::string(info.param.label); });

// installCallbacks(false) leaves the thumbnail callback out, so length is 0; no image folder is
// set in this test, so localimg is only "/" + guid + ".jpg".
TEST(ImportWithoutCallback, StoresDurationZero)
{
    TempDir dir;
    jobstest::installCallbacks(false);
    UtilityAdapter_SetExtData(3, (dir / "ombri.db").c_str(), 4);
    const std::string guid = importFile(dir / "a.mov");
    EXPECT_EQ(querySql("select length,localimg from localmedia"), std::vector<std::string>{"0|/" + guid + ".jpg"});
}

// A match is the exact, case-sensitive ending from the dot on: e.Mp4 and f.mov.txt never match,
// while a file named just ".mov" does. A folder named x.mp4 is searched, not listed; a dangling
// link is left out, and a link to a file is listed under its own name.
TEST(DirList, FindsFilesAtAnyDepthByExactExtension)
{
    TempDir dir;
    const std::string root = dir.path();
    for (const char* name : {"a.MOV", "b.mov", "c.mp4", "d.MP4", "e.Mp4", "f.mov.txt", "noext", "sub/g.mp4",
                             "sub/deeper/h.MOV", "sub/deeper/.mov", "x.mp4/inner.MP4", "other/i.avi"}) {
        writeMovieFile(root + "/" + name);
    }
    ::symlink((root + "/a.MOV").c_str(), (root + "/sub/link.MP4").c_str());
    ::symlink(root.c_str(), (root + "/sub/deeper/loop").c_str());  // a link back to the top
    ::symlink((root + "/gone.mp4").c_str(), (root + "/dangling.mp4").c_str());

    struct Case {
        const char* extensions;
        std::vector<std::string> found;
    };
    // Empty entries between semicolons are skipped, and an extension without its dot, or no
    // extension at all, finds nothing.
    const Case cases[] = {
        {".MOV;.mov;.mp4;.MP4",
         {"/a.MOV", "/b.mov", "/c.mp4", "/d.MP4", "/sub/deeper/.mov", "/sub/deeper/h.MOV", "/sub/g.mp4", "/sub/link.MP4",
          "/x.mp4/inner.MP4"}},
        {".MP4", {"/d.MP4", "/sub/link.MP4", "/x.mp4/inner.MP4"}},  // whatever its place in the list
        {";.avi;;", {"/other/i.avi"}},
        {"mp4", {}},  // the dot belongs to the extension
        {"", {}},
    };
    for (const Case& c : cases) {
        std::map<std::string, _localfileinfo> files;
        GetDirList(root, files, c.extensions);
        std::vector<std::string> expected;
        for (const std::string& name : c.found) {
            expected.push_back(root + name);
        }
        EXPECT_EQ(keys(files), expected) << c.extensions;
    }

    // From a lower folder the link leads up to the top once; the top's link back down ends there.
    std::map<std::string, _localfileinfo> files;
    // From sub, the loop link reaches the top once and finds a.MOV there, but sub/deeper/h.MOV is
    // not found a second time through the link.
    GetDirList(root + "/sub", files, ".MOV");
    EXPECT_EQ(keys(files), (std::vector<std::string>{root + "/sub/deeper/h.MOV", root + "/sub/deeper/loop/a.MOV"}));
    // Each entry keeps the size, the extension with its dot, and the ctime that stat reports.
    const _localfileinfo& h = files[root + "/sub/deeper/h.MOV"];
    EXPECT_EQ(h.size, 10);
    EXPECT_EQ(h.ext, ".MOV");
    EXPECT_EQ(h.ctime, ctimeOf(root + "/sub/deeper/h.MOV"));

    files.clear();
    // A folder that does not exist gives an empty map rather than an error.
    GetDirList(root + "/missing", files, ".MOV");
    EXPECT_TRUE(files.empty());
}

namespace {

class Scan : public ::testing::Test {
protected:
    void SetUp() override
    {
        jobstest::installCallbacks();
        UtilityAdapter_SetExtData(3, (dir / "img").c_str(), 3);
        UtilityAdapter_SetExtData(3, (dir / "ombri.db").c_str(), 4);
        ASSERT_TRUE(global_isdbopen());
    }
    // Starts a scan through the settings and waits until `n` scans have finished in all.
    void waitForScans(size_t n)
    {
        // The log lines are counted since the engine started, so `n` is the running total of
        // scans, as StorageRemovedThenBackReopensAndScansAgain waits for 1 and then 2.
        ASSERT_TRUE(waitFor([n] { return countLogged("finish for check localvideo") >= n; }));
    }
    void insertJob(const std::string& guid, const std::string& filename, int filetype, int length = 5)
    {
        // Every inserted row has ct 1, status 2 and localimg "/img/<guid>.jpg"; values are pasted
        // into the SQL unquoted, so a guid or filename must not contain a single quote.
        execSql("insert into localmedia(guid,ct,filename,filetype,length,status,localimg) values('" + guid + "',1,'" +
                filename + "'," + std::to_string(filetype) + "," + std::to_string(length) + ",2,'/img/" + guid +
                ".jpg');");
    }
    TempDir dir;
};

}  // namespace

TEST_F(Scan, AddsFoundMoviesAndRemovesJobsWhoseFilesHaveGone)
{
    const std::string a = dir / "videos/a.mp4";
    const std::string nested = dir / "videos/2024/05/b.MOV";
    const std::string other = dir / "more/c.mov";
    for (const std::string& path : {a, nested, other, dir / "videos/notes.txt"}) {
        writeMovieFile(path);
    }
    const std::string elsewhere = dir / "elsewhere/kept.mp4";
    writeMovieFile(elsewhere);
    // A movie row (filetype 16) whose file is gone is removed; the filetype-0 row below is kept
    // although its file is missing too.
    insertJob("vanished", dir / "videos/deleted.mp4", 16);
    insertJob("recorded", dir / "videos/missing.flv", 0);  // the engine's own jobs are never removed
    insertJob("elsewhere", elsewhere, 16);                 // its file is still there
    insertJob("nolength", elsewhere, 16, -1);              // still waits for its thumbnail
    // Already stored under its path's guid with a length, so it is neither added again nor
    // thumbnailed.
    insertJob(md5(a), a, 16, 3);                           // found again: kept and not added twice
    Recorder::shared().clear();

    UtilityAdapter_SetExtData(3, ".mp4;.MOV;.mov", 6);
    // The folder list has empty entries around and between the folders; both folders are still
    // scanned.
    UtilityAdapter_SetExtData(3, (";" + (dir / "videos") + ";;" + (dir / "more")).c_str(), 5);
    waitForScans(1);

    EXPECT_TRUE(Recorder::shared().logged("clean local media file by guid:vanished"));
    EXPECT_EQ(countLogged("clean local media file by guid:recorded") + countLogged("clean local media file by guid:elsewhere") +
                  countLogged("clean local media file by guid:nolength") + countLogged("clean local media file by guid:" + md5(a)),
              0u);
    EXPECT_TRUE(Recorder::shared().logged("scan directory:" + (dir / "videos")));
    EXPECT_TRUE(Recorder::shared().logged("scan directory:" + (dir / "more")));

    // New rows: ct is the file's status-change time, the rest as for an import.
    for (const std::string& path : {nested, other}) {
        const std::string guid = md5(path);
        EXPECT_EQ(querySql("select ct,filename,filetype,h,w,status,usertoken,title,publictype,localimg from localmedia "
                           "where guid='" + guid + "'"),
                  std::vector<std::string>{std::to_string(ctimeOf(path)) + "|" + path + "|16|360|480|5|||off|" +
                                           (dir / ("img/" + guid + ".jpg"))});
    }
    EXPECT_EQ(querySql("select count(*) from localmedia where guid='" + md5(a) + "'"), std::vector<std::string>{"1"});

    // Thumbnails: the new movies, then the older one still without duration; each once.
    std::vector<Thumbs::Call> calls = Thumbs::shared().calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].movie, other);  // in path order
    EXPECT_EQ(calls[1].movie, nested);
    EXPECT_EQ(calls[2], (Thumbs::Call{elsewhere, "/img/nolength.jpg"}));
    EXPECT_EQ(querySql("select length from localmedia where guid='nolength'"), std::vector<std::string>{"7"});

    const std::vector<StatusEvent> events = Recorder::shared().events();
    // One start event {1,4}, one {5,4,guid,"7"} per thumbnail (other, nested, nolength) and one
    // end event {1,5}: 1 + 3 + 1 = 5.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events.front(), (StatusEvent{1, 4, "", ""}));
    EXPECT_EQ(events[1], (StatusEvent{5, 4, md5(other), "7"}));
    EXPECT_EQ(events[3], (StatusEvent{5, 4, "nolength", "7"}));
    EXPECT_EQ(events.back(), (StatusEvent{1, 5, "", ""}));
}

// The kept file lies outside the scanned folder but still exists, so its row stays; with nothing
// added or removed not even the start and end events are sent.
TEST_F(Scan, AnEmptyFolderKeepsJobsWhoseFilesStillExist)
{
    const std::string kept = dir / "elsewhere/kept.mp4";
    writeMovieFile(kept);
    insertJob("kept", kept, 16);
    std::filesystem::create_directories(dir / "empty");
    Recorder::shared().clear();

    UtilityAdapter_SetExtData(3, (dir / "empty").c_str(), 5);
    UtilityAdapter_SetExtData(3, ".mp4", 6);
    waitForScans(1);
    EXPECT_EQ(querySql("select guid from localmedia"), std::vector<std::string>{"kept"});
    EXPECT_TRUE(Thumbs::shared().calls().empty());
    EXPECT_TRUE(Recorder::shared().events().empty());  // nothing changed
}

TEST_F(Scan, StorageRemovedThenBackReopensAndScansAgain)
{
    writeMovieFile(dir / "videos/first.mp4");
    UtilityAdapter_SetExtData(3, (dir / "videos").c_str(), 5);
    UtilityAdapter_SetExtData(3, ".mp4", 6);
    waitForScans(1);
    EXPECT_EQ(querySql("select filename from localmedia"), std::vector<std::string>{dir / "videos/first.mp4"});

    // Setting 6 with 1 closes the database as if the storage were removed; with 0 it reopens it
    // and a second scan runs, which adds only the new file and thumbnails only it, two calls in
    // all.
    UtilityAdapter_SetExtData(6, "", 1);
    EXPECT_FALSE(global_isdbopen());
    writeMovieFile(dir / "videos/second.mp4");

    UtilityAdapter_SetExtData(6, "", 0);
    EXPECT_TRUE(global_isdbopen());
    waitForScans(2);
    EXPECT_EQ(querySql("select filename from localmedia order by filename"),
              (std::vector<std::string>{dir / "videos/first.mp4", dir / "videos/second.mp4"}));
    EXPECT_EQ(Thumbs::shared().calls().size(), 2u);
}

// Without a database the folders are still listed, yet nothing is written and no scan is logged as
// finished.
TEST(ScanWithoutDatabase, OnlyListsTheFolders)
{
    TempDir dir;
    jobstest::installCallbacks();
    writeMovieFile(dir / "videos/a.mp4");
    UtilityAdapter_SetExtData(3, (dir / "videos").c_str(), 5);
    UtilityAdapter_SetExtData(3, ".mp4", 6);
    ASSERT_TRUE(waitFor([&] { return Recorder::shared().logged("scan directory:" + (dir / "videos")); }));
    // The scan ends without touching a database; run one on this thread to see it end.
    _scan_local_video_file(nullptr);
    EXPECT_EQ(countLogged("update local media database"), 0u);
    EXPECT_EQ(countLogged("finish for check localvideo"), 0u);
    EXPECT_TRUE(Thumbs::shared().calls().empty());
}
