// A job database that is damaged on disk: found when it opens, moved aside, started afresh, said once.
#include "engine/global.h"
#include "engine/jobdb.h"
#include "jobs_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using enginetest::Recorder;
using enginetest::StatusEvent;
using enginetest::TempDir;
using jobstest::ListReply;
using jobstest::readList;

namespace damagetest {

namespace fs = std::filesystem;

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A sound job database of several pages, written with SQLite alone (the engine is not involved).
void writeSoundDatabase(const std::string& path)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The schema comes from the engine's own constant, so the damage cases below differ from a
    // sound file only by what they break.
    ASSERT_EQ(sqlite3_exec(db, kJobDatabaseSchema, nullptr, nullptr, nullptr), SQLITE_OK);
    std::string sql = "begin;";
    // Each of the 300 rows carries a 200-character title, so the file runs to many 4096-byte
    // pages; the damage cases check that it exceeds 8 of them.
    for (int i = 0; i < 300; ++i) {
        sql += "insert into localmedia(guid,ct,st,filename,title,status) values('job" + std::to_string(i) + "'," +
               std::to_string(1000 + i) + ",0,'/v/" + std::to_string(i) + ".mp4','" + std::string(200, 't') + "',2);";
        sql += "insert into uploadprocess(id,off,len) values(" + std::to_string(i + 1) + ",0,65536);";
    }
    sql += "commit;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

std::string randomBytes(size_t size)
{
    // A fixed seed gives the same bytes on every run and every call, so each damage is
    // reproducible and the 3 pages of noise equal the first 12288 bytes of the RandomBytes file.
    std::mt19937 generator(67);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        // Only the low 8 bits of each 32-bit output are kept.
        c = static_cast<char>(generator());
    }
    return bytes;
}

// The files beside `name` whose names start with name + ".damaged-".
std::vector<fs::path> asideOf(const std::string& name)
{
    std::vector<fs::path> found;
    // Only the file name forms the prefix, e.g. "/tmp/x/ombri.db" gives "ombri.db.damaged-", which
    // matches both a moved file and its moved journal.
    const std::string prefix = fs::path(name).filename().string() + ".damaged-";
    for (const auto& entry : fs::directory_iterator(fs::path(name).parent_path())) {
        // A match at position 0 means the name starts with the prefix.
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// The recorder is shared across the process, so callers clear it before the step whose events they
// count.
std::vector<StatusEvent> eventsOf(unsigned int act, int status)
{
    std::vector<StatusEvent> out;
    for (const StatusEvent& e : Recorder::shared().events()) {
        if (e.act == act && e.status == status) {
            out.push_back(e);
        }
    }
    return out;
}

// The fresh database takes a job: an import is stored and listed.
void expectFreshDatabaseTakesJobs(const TempDir& dir)
{
    const std::string movie = dir / "clip.mp4";
    writeBytes(movie, "movie");
    char* guid = UtilityAdapter_ImportFile(movie.c_str());
    ASSERT_NE(guid, nullptr);
    ListReply reply;
    readList(reply, 1, 50);
    EXPECT_EQ(reply.number("status"), 200);
    // A single guid shows the fresh database holds nothing from the damaged one, not even rows
    // that survive in a half-cut file.
    EXPECT_EQ(reply.guids(), (std::vector<std::string>{guid}));
    UtilityAdapter_FreeString(guid);
}

struct Damage {
    const char* name;
    // Builds the damaged state at the path; the path may end up as a file or a folder.
    std::function<void(const std::string& path)> make;
};

const Damage kDamages[] = {
    {"RandomBytes", [](const std::string& path) { writeBytes(path, randomBytes(64 * 1024)); }},
    {"CutInHalf",
     [](const std::string& path) {
         writeSoundDatabase(path);
         const std::string bytes = readBytes(path);
         ASSERT_GT(bytes.size(), 8u * 4096);
         // Keeping the first half leaves the header page intact but cuts the tables off partway.
         writeBytes(path, bytes.substr(0, bytes.size() / 2));
     }},
    {"PagesOverwritten",
     [](const std::string& path) {
         writeSoundDatabase(path);
         std::string bytes = readBytes(path);
         ASSERT_GT(bytes.size(), 8u * 4096);
         const std::string noise = randomBytes(3 * 4096);
         // Offset 8192 up to 20480 is overwritten, so page 1 with the header stays readable and
         // the damage only shows when the tables are read.
         bytes.replace(2 * 4096, noise.size(), noise);  // pages 3 to 5
         writeBytes(path, bytes);
     }},
    {"FolderInItsPlace",
     [](const std::string& path) {
         // The folder is not empty, so it has to be moved aside whole rather than removed.
         fs::create_directory(path);
         writeBytes(path + "/kept.txt", "kept");
     }},
    {"TablesWithoutTheirColumns",
     [](const std::string& path) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
         // This is a valid SQLite file whose localmedia table lacks the columns the engine's
         // schema has.
         ASSERT_EQ(sqlite3_exec(db, "create table localmedia(guid CHAR UNIQUE);", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
     }},
};

// Lets the test framework print the case name instead of the struct's bytes.
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class DamagedDatabase : public ::testing::TestWithParam<Damage> {};

}  // namespace damagetest

using namespace damagetest;

TEST_P(DamagedDatabase, IsMovedAsideStartedAfreshAndToldOnce)
{
    TempDir dir;
    const std::string name = dir / "ombri.db";
    GetParam().make(name);
    // Taken before the open, because the open moves whatever is at the path.
    const bool wasFolder = fs::is_directory(name);
    const std::string before = wasFolder ? std::string() : readBytes(name);
    // A journal beside the damaged file; it must not survive beside the fresh one.
    writeBytes(name + "-journal", "a journal of the damaged file");

    jobstest::installCallbacks();
    // Callbacks go in and the record is cleared before the open, so the one notice lands in an
    // empty record.
    Recorder::shared().clear();
    // This call opens the database at the path, as the global_isdbopen check after it shows.
    UtilityAdapter_SetExtData(3, name.c_str(), 4);

    ASSERT_TRUE(global_isdbopen());
    const std::vector<fs::path> aside = asideOf(name);
    // The file, and its journal when SQLite had not already discarded it as not belonging to it.
    std::vector<fs::path> files;
    for (const fs::path& path : aside) {
        if (!path.string().ends_with("-journal")) {
            files.push_back(path);
        }
    }
    // Whatever the damage, exactly one non-journal entry is moved aside.
    ASSERT_EQ(files.size(), 1u);
    const fs::path moved = files[0];
    EXPECT_EQ(fs::is_directory(moved), wasFolder);
    if (!wasFolder) {
        EXPECT_EQ(readBytes(moved.string()), before);  // kept as it was, for whoever wants to look
    }
    EXPECT_TRUE(fs::is_regular_file(name));
    EXPECT_FALSE(fs::exists(name + "-journal"));

    const std::vector<StatusEvent> notices = eventsOf(4, kHintDatabaseRebuilt);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].msg, hintmsg[kHintDatabaseRebuilt]);
    // The notice carries the path the damaged file was moved to.
    EXPECT_EQ(notices[0].msg2, moved.string());
    EXPECT_TRUE(eventsOf(3, 0).empty()) << "a repaired open is not a failure";

    expectFreshDatabaseTakesJobs(dir);

    // Opening the fresh file again finds nothing to say.
    UtilityAdapter_SetExtData(3, (dir / "other.db").c_str(), 4);
    // The recorder is not cleared, so a count still at 1 means the reopen added no notice and
    // moved nothing aside.
    UtilityAdapter_SetExtData(3, name.c_str(), 4);
    EXPECT_EQ(eventsOf(4, kHintDatabaseRebuilt).size(), 1u);
    EXPECT_EQ(asideOf(name).size(), aside.size());
    EXPECT_TRUE(eventsOf(3, 0).empty());
}

// The name generator gives each case a readable name such as Fixtures/DamagedDatabase.CutInHalf.
INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedDatabase, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(DamagedDatabaseNotice, WaitsForTheStatusCallbackWhenNoneIsInstalled)
{
    TempDir dir;
    const std::string name = dir / "ombri.db";
    writeBytes(name, randomBytes(8192));
    // No callbacks at open time, so the notice has nowhere to go yet.
    UtilityAdapter_SetupCallbacks(nullptr);
    UtilityAdapter_SetExtData(3, name.c_str(), 4);
    ASSERT_TRUE(global_isdbopen());
    // The notice is not among the pending status text, yet it arrives once callbacks are
    // installed.
    EXPECT_EQ(global_getpendingstatus().find(hintmsg[kHintDatabaseRebuilt]), std::string::npos) << global_getpendingstatus();

    Recorder::shared().clear();
    jobstest::installCallbacks();
    // The count of 1 below shows the second installation delivers nothing more.
    jobstest::installCallbacks();  // a second installation does not repeat it
    const std::vector<StatusEvent> notices = eventsOf(4, kHintDatabaseRebuilt);
    ASSERT_EQ(notices.size(), 1u);
    // This test wrote no journal, so the only entry aside is the moved file.
    EXPECT_EQ(notices[0].msg2, asideOf(name).at(0).string());
}

TEST(SoundDatabase, OpensAsItIsWithoutANotice)
{
    TempDir dir;
    const std::string name = dir / "ombri.db";
    writeSoundDatabase(name);
    jobstest::installCallbacks();
    Recorder::shared().clear();
    UtilityAdapter_SetExtData(3, name.c_str(), 4);
    ASSERT_TRUE(global_isdbopen());
    EXPECT_TRUE(asideOf(name).empty());
    EXPECT_TRUE(eventsOf(4, kHintDatabaseRebuilt).empty());
    // All 300 rows are still there, so the sound file was opened as it was.
    EXPECT_EQ(jobstest::querySql("select count(*) from localmedia"), (std::vector<std::string>{"300"}));
}
