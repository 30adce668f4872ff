#include "engine/jobdb.h"

#include "engine/crtfun.h"
#include "engine/global.h"
#include "engine/jobthread.h"
#include "engine/printlog.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>

const char kJobDatabaseSchema[] =
    "create table localmedia(guid CHAR UNIQUE,ct INTEGER,st INTEGER,filename CHAR,uploadtoken CHAR,usertoken "
    "CHAR,publictype CHAR,title CHAR,localimg CHAR,filetype INTEGER,h INTEGER,w INTEGER,length INTEGER,status "
    "INTEGER,uploadsvr CHAR,adddata CHAR);create table uploadprocess(id INTEGER,off INTEGER,len INTEGER);create "
    "index localmediaidxst on localmedia(st);create index localmediaidxct on localmedia(ct);create index "
    "uploadprocessctidx on uploadprocess(id);create index uploadprocessoffidx on uploadprocess(off);";

namespace {

// The engine's reference to the connection. The lock guards the reference only and is never held
// while calling out, so opening and closing cannot deadlock with the threads that report.
std::mutex& g_dbmtx = *new std::mutex;
global_dbref& g_db = *new global_dbref;

unsigned int _handle_word(const sqlite3* db)
{
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(db));
}

std::atomic<uint64_t> g_dbgeneration{0};

global_dbref _exchange_db(global_dbref next)
{
    std::lock_guard<std::mutex> hold(g_dbmtx);
    if (next) {
        g_dbgeneration.fetch_add(1);
    }
    g_db.swap(next);
    return next;
}

}  // namespace

global_dbref global_getdb()
{
    std::lock_guard<std::mutex> hold(g_dbmtx);
    return g_db;
}

uint64_t global_dbgeneration()
{
    return g_dbgeneration.load();
}

bool global_isdbopen()
{
    std::lock_guard<std::mutex> hold(g_dbmtx);
    return g_db != nullptr;
}

void _global_closedatabase()
{
    printlog("_global_closedatabase");
    global_endjob(1);
    // The connection closes when its last user drops it.
    _exchange_db(nullptr);
}

namespace {

enum class _dbopened { ok, damaged, failed };

// The result and errno of the step that failed the last open (read under the opening lock).
int g_openfailrc = SQLITE_OK;
int g_openfailerrno = 0;

bool _isdamage(int rc)
{
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB || rc == SQLITE_FORMAT;
}

// Does the file hold a usable job database? SQLite reads a file lazily, so a damaged one opens without
// complaint and only its statements fail, one "error sql" after another. The quick check reads every
// page; the two probes check that both tables have the columns the engine reads and writes (a damaged
// schema page can leave a table without them).
_dbopened _checkdatabase(sqlite3* handle)
{
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(handle, "pragma quick_check(1)", -1, &check, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(check);
        if (rc == SQLITE_ROW) {
            const unsigned char* verdict = sqlite3_column_text(check, 0);
            const bool ok = verdict != nullptr && std::string_view(reinterpret_cast<const char*>(verdict)) == "ok";
            printlog("database check:%s", verdict != nullptr ? reinterpret_cast<const char*>(verdict) : "");
            rc = ok ? SQLITE_OK : SQLITE_CORRUPT;
        }
    }
    sqlite3_finalize(check);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        g_openfailrc = rc;
        g_openfailerrno = sqlite3_system_errno(handle);
        return _isdamage(rc) ? _dbopened::damaged : _dbopened::failed;
    }
    sqlite3_exec(handle, kJobDatabaseSchema, nullptr, nullptr, nullptr);  // fails when the tables exist
    static const char* const kProbes[] = {
        "select guid,ct,st,filename,uploadtoken,usertoken,publictype,title,localimg,filetype,h,w,length,status,"
        "uploadsvr,adddata,rowid from localmedia limit 0",
        "select id,off,len from uploadprocess limit 0",
    };
    for (const char* probe : kProbes) {
        rc = sqlite3_exec(handle, probe, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            printlog("database probe failed:%d,%s", rc, sqlite3_errmsg(handle));
            g_openfailrc = rc;
            g_openfailerrno = sqlite3_system_errno(handle);
            // A table without its columns (SQLITE_ERROR) is as unusable as a torn page.
            return (_isdamage(rc) || (rc & 0xff) == SQLITE_ERROR) ? _dbopened::damaged : _dbopened::failed;
        }
    }
    return _dbopened::ok;
}

// Opens the file and checks it; `db` holds the connection when the result is ok.
_dbopened _opendatabase(const std::string& name, global_dbref& db)
{
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        printlog("database is not a file:%s", name.c_str());
        return _dbopened::damaged;  // a folder (or anything else) where the file belongs
    }
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK || handle == nullptr) {
        g_openfailrc = rc;
        g_openfailerrno = handle != nullptr ? sqlite3_system_errno(handle) : errno;
        sqlite3_close_v2(handle);
        return _isdamage(rc) ? _dbopened::damaged : _dbopened::failed;
    }
    global_dbref opened(handle, [](sqlite3* h) { sqlite3_close_v2(h); });
    sqlite3_busy_timeout(handle, kDbBusyTimeoutMs);
    const _dbopened verdict = _checkdatabase(handle);
    if (verdict == _dbopened::ok) {
        db = std::move(opened);
    }
    return verdict;
}

// Moves the damaged database and its journals aside, under a name not yet taken; the name used, or ""
// when the file could not be moved.
std::string _movedamagedaside(const std::string& name)
{
    const struct tm now = crtfun::localtime_of(crtfun::unix_time());
    char stamp[96];  // room for any int the fields could hold
    std::snprintf(stamp, sizeof stamp, ".damaged-%04d%02d%02d-%02d%02d%02d", now.tm_year + 1900, now.tm_mon + 1,
                  now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    std::string aside;
    for (int n = 0;; ++n) {
        aside = name + stamp + (n == 0 ? std::string() : "-" + std::to_string(n));
        struct stat info {};
        if (::lstat(aside.c_str(), &info) != 0) {
            break;
        }
    }
    if (std::rename(name.c_str(), aside.c_str()) != 0) {
        printlog("database cannot be moved aside:%s,%d", name.c_str(), errno);
        return std::string();
    }
    // A journal left beside the new file would be played back into it.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string from = name + suffix;
        struct stat info {};
        if (::lstat(from.c_str(), &info) == 0) {
            std::rename(from.c_str(), (aside + suffix).c_str());
        }
    }
    printlog("damaged database moved to %s", aside.c_str());
    return aside;
}

}  // namespace

void _global_initdatabase()
{
    // Two threads opening at once (a new folder from the interface, storage coming back) must not both
    // move the same damaged file.
    static std::recursive_mutex& openmtx = *new std::recursive_mutex;
    std::lock_guard<std::recursive_mutex> opening(openmtx);

    const std::string name = g_dbname.get();
    printlog("_global_initdatabase:%s", name.c_str());
    _global_closedatabase();
    if (name.empty()) {
        // No file named: SQLite would open a temporary database whose jobs vanish with the process.
        return;
    }

    global_dbref db;
    g_openfailrc = SQLITE_OK;
    g_openfailerrno = 0;
    _dbopened opened = _opendatabase(name, db);
    std::string aside;
    if (opened == _dbopened::damaged) {
        aside = _movedamagedaside(name);
        opened = aside.empty() ? _dbopened::failed : _opendatabase(name, db);
    }
    if (opened != _dbopened::ok) {
        global_putstatusdispatch(3, 0, "open", nullptr);
        // Held by another program past the wait, or refused by the disk: the person is told that videos
        // cannot be saved, since every import will fail until the database opens.
        // (A file that cannot be opened at all names a folder that is not there: no news of the disk.)
        const global_storagefailure kind = global_storagefailureof(g_openfailrc, g_openfailerrno);
        if (kind != kStorageOk && (g_openfailrc & 0xff) != SQLITE_CANTOPEN && g_sdcardstatus.load() != 1) {
            global_putstatusdispatch(3, kErrorStorage, global_storagesentence(kind, false), nullptr);
        }
        return;
    }
    sqlite3* handle = db.get();

    printlog("init database,%x", _handle_word(handle));
    static const char kResetLive[] = "update localmedia set status=2 where status=1";
    const int reset = sqlite3_exec(handle, kResetLive, nullptr, nullptr, nullptr);
    if (reset != SQLITE_OK) {
        global_reportdbfailure(handle, kResetLive, reset);
    }

    // A connection opened meanwhile by another thread gives way to this newer one.
    _exchange_db(db);
    printlog("database init finish.%x", _handle_word(handle));
    if (!aside.empty()) {
        // The person hears of it once, even when the interface installs its callback only later.
        global_putstatusuntilheard(4, kHintDatabaseRebuilt, nullptr, aside.c_str());
    }
    global_putstatusdispatch(1, 4, nullptr, nullptr);
    global_putstatusdispatch(1, 5, nullptr, nullptr);
}
