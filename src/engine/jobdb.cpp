// Statements of the job engine over the job database, and the local media list. (Opening and closing
// the connection live in db.cpp.)
#include "engine/jobdb.h"

#include "engine/crtfun.h"
#include "engine/global.h"
#include "engine/printlog.h"

#include <cjson/cJSON.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <strings.h>

// Bound to a heap object that is never deleted, so no static destructor runs for it at exit.
global_textsetting& g_curguid = *new global_textsetting;

// ---- statements ---------------------------------------------------------------------------------------

global_dbstatement::global_dbstatement(global_dbref db, const char* sql) : db_(std::move(db)), sql_(sql)
{
    // A failed prepare leaves stmt_ null, so every later bind is skipped, each step returns
    // SQLITE_MISUSE and each column reads as empty or 0.
    if (db_ && sqlite3_prepare_v2(db_.get(), sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

global_dbstatement::~global_dbstatement()
{
    // Finalizing a null statement is a no-op in SQLite, so an unprepared statement needs no
    // separate case.
    sqlite3_finalize(stmt_);
}

void global_dbstatement::bindtext(int index, std::string_view text)
{
    if (stmt_ != nullptr) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes now, so the string_view's storage only has
        // to live through this call.
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
}

void global_dbstatement::bindint(int index, int64_t value)
{
    if (stmt_ != nullptr) {
        sqlite3_bind_int64(stmt_, index, value);
    }
}

int global_dbstatement::step()
{
    // The result is kept so that reportfailure can later classify the failure of the last step.
    lastrc_ = stmt_ != nullptr ? sqlite3_step(stmt_) : SQLITE_MISUSE;
    return lastrc_;
}

int64_t global_dbstatement::insert(int* rc)
{
    if (stmt_ == nullptr) {
        if (rc != nullptr) {
            *rc = SQLITE_MISUSE;
        }
        return 0;
    }
    // The connection is shared by every engine thread. Its own (recursive) lock, held across the step
    // and the read of the last row id, keeps any other thread's statement out in between.
    sqlite3_mutex* mutex = sqlite3_db_mutex(db_.get());
    sqlite3_mutex_enter(mutex);
    const int result = sqlite3_step(stmt_);
    lastrc_ = result;
    // The row id is read only when this step really changed a row; otherwise
    // sqlite3_last_insert_rowid would still hold the id of an earlier insert on the connection.
    const int64_t rowid = result == SQLITE_DONE && sqlite3_changes(db_.get()) > 0 ? sqlite3_last_insert_rowid(db_.get()) : 0;
    sqlite3_mutex_leave(mutex);
    if (rc != nullptr) {
        *rc = result;
    }
    return rowid;
}

std::string global_dbstatement::text(int column) const
{
    if (stmt_ == nullptr) {
        return std::string();
    }
    const auto* value = sqlite3_column_text(stmt_, column);
    if (value == nullptr) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(value), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

int64_t global_dbstatement::integer(int column) const
{
    return stmt_ != nullptr ? sqlite3_column_int64(stmt_, column) : 0;
}

bool global_dbstatement::isnull(int column) const
{
    return stmt_ == nullptr || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int global_dbstatement::columns() const
{
    return stmt_ != nullptr ? sqlite3_column_count(stmt_) : 0;
}

std::string global_dbstatement::expanded() const
{
    if (stmt_ == nullptr) {
        return sql_;
    }
    char* text = sqlite3_expanded_sql(stmt_);
    // sqlite3_expanded_sql can return null, for example when memory runs out; the unexpanded text
    // is used then.
    std::string out = text != nullptr ? text : sql_;
    sqlite3_free(text);
    return out;
}

global_storagefailure global_dbstatement::reportfailure() const
{
    if (!db_) {
        // Without a connection there is no result code to classify, so only the generic (3, 0)
        // report is made and the kind is kStorageOk.
        global_putstatusdispatch(3, 0, expanded().c_str(), nullptr);
        return kStorageOk;
    }
    // When the statement never prepared, lastrc_ holds no step's result, so the connection's
    // latest error code is classified instead.
    return global_reportdbfailure(db_.get(), expanded().c_str(), stmt_ != nullptr ? lastrc_ : sqlite3_errcode(db_.get()));
}

bool global_dbexec(const char* sql)
{
    global_dbref db = global_getdb();
    if (!db) {
        return false;
    }
    const int rc = sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        global_reportdbfailure(db.get(), sql, rc);
        return false;
    }
    return true;
}

// ---- failures to write --------------------------------------------------------------------------------

global_storagefailure global_storagefailureof(int rc, int syserrno)
{
    // Masking keeps the primary code of an extended one: SQLITE_IOERR_WRITE (778) becomes 778 &
    // 0xff = 10, SQLITE_IOERR, and is handled by that case.
    switch (rc & 0xff) {
    case SQLITE_FULL:
        return kStorageFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return kStorageBusy;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
        // A write the file system refused for want of room, or past the size a file may have.
        if (syserrno == ENOSPC || syserrno == EDQUOT || syserrno == EFBIG) {
            return kStorageFull;
        }
        return kStorageUnwritable;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return kStorageUnwritable;
    default:
        return kStorageOk;
    }
}

const char* global_storagesentence(global_storagefailure kind, bool upload)
{
    switch (kind) {
    case kStorageFull:
        return upload ? "存储空间已满，视频上传已停止" : "存储空间已满，视频无法保存";
    case kStorageBusy:
        return upload ? "视频记录正被其他程序占用，视频上传已停止" : "视频记录正被其他程序占用，视频暂时无法保存";
    case kStorageUnwritable:
        return upload ? "视频记录无法写入，视频上传已停止" : "视频记录无法写入，视频无法保存";
    default:
        return "";
    }
}

namespace {
thread_local bool t_storagequiet = false;
}  // namespace

global_storagequiet::global_storagequiet(bool on) : previous_(t_storagequiet)
{
    // A nested quiet scope can turn quiet on but never off: with an outer scope already quiet,
    // on=false still leaves it quiet until this object's destructor restores the previous value.
    t_storagequiet = previous_ || on;
}

global_storagequiet::~global_storagequiet()
{
    t_storagequiet = previous_;
}

global_storagefailure global_reportdbfailure(sqlite3* db, const char* sql, int rc)
{
    const int syserrno = db != nullptr ? sqlite3_system_errno(db) : 0;
    // Every failure is first reported as (3, 0, statement); that report logs it, and while storage
    // is removed it closes the database instead of delivering anything.
    global_putstatusdispatch(3, 0, sql, nullptr);
    const global_storagefailure kind = global_storagefailureof(rc, syserrno);
    // While storage is removed the failure closed the database and is no news for the person.
    if (kind != kStorageOk && g_sdcardstatus.load() != 1 && !t_storagequiet) {
        printlog("job database cannot be written:%d,%d", rc, syserrno);
        global_putstatusdispatch(3, kErrorStorage, global_storagesentence(kind, false), nullptr);
    }
    return kind;
}

// ---- job rows -----------------------------------------------------------------------------------------

int64_t global_insertlocalmedia(const global_newmedia& row, bool* existed)
{
    if (existed != nullptr) {
        *existed = false;
    }
    global_dbref db = global_getdb();
    if (!db) {
        return 0;
    }
    global_dbstatement insert(db,
                              "insert into localmedia(guid,ct,st,filename,uploadtoken,usertoken,publictype,title,"
                              "filetype,h,w,length,status,uploadsvr,localimg,adddata) "
                              "values(?1,?2,0,?3,'',?4,'off',?5,?6,?7,?8,?9,?10,'',?11,'');");
    // Parameter numbers follow the ?N placeholders; st, uploadtoken, publictype, uploadsvr and
    // adddata are fixed in the statement's text.
    insert.bindtext(1, row.guid);
    insert.bindint(2, row.ct);
    insert.bindtext(3, row.filename);
    insert.bindtext(4, row.usertoken);
    insert.bindtext(5, row.title);
    insert.bindint(6, row.filetype);
    insert.bindint(7, row.h);
    insert.bindint(8, row.w);
    insert.bindint(9, row.length);
    insert.bindint(10, row.status);
    insert.bindtext(11, row.localimg);
    int rc = SQLITE_OK;
    const int64_t rowid = insert.insert(&rc);
    if (rc == SQLITE_DONE) {
        return rowid;
    }
    // An extended code such as SQLITE_CONSTRAINT_UNIQUE is masked to its primary code, so any
    // constraint failure counts as an existing job and is not reported.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) {
        // The guid is unique: the job exists already.
        if (existed != nullptr) {
            *existed = true;
        }
    } else {
        insert.reportfailure();
    }
    return 0;
}

void global_setmedialength(const std::string& guid, int length)
{
    global_dbref db = global_getdb();
    if (!db) {
        return;
    }
    global_dbstatement update(db, "update localmedia set length=?1 where guid=?2;");
    update.bindint(1, length);
    update.bindtext(2, guid);
    // An update that matches no guid still ends with SQLITE_DONE and is not reported.
    if (update.step() != SQLITE_DONE) {
        update.reportfailure();
    }
}

namespace {

// The columns of localmedia and its row id: the only names a caller may ask for. The name becomes
// part of the statement's text, so nothing else is let through.
const char* _known_column(const std::string& name)
{
    // The match ignores case, but the returned pointer is the table's own spelling, so "GUID"
    // yields "guid" and the statement never contains the caller's text.
    static const char* const columns[] = {"guid",     "ct",       "st",     "filename", "uploadtoken", "usertoken",
                                          "publictype", "title",  "localimg", "filetype", "h",         "w",
                                          "length",   "status",   "uploadsvr", "adddata", "rowid"};
    for (const char* column : columns) {
        if (strcasecmp(column, name.c_str()) == 0) {
            return column;
        }
    }
    return nullptr;
}

}  // namespace

std::string global_requestjobdata(const std::string& guid, const std::string& column)
{
    const char* name = _known_column(column);
    global_dbref db = global_getdb();
    if (name == nullptr || !db) {
        return std::string();
    }
    // Only the column name from the table enters the statement's text; the guid is bound as a
    // parameter.
    const std::string sql = std::string("select ") + name + " from localmedia where guid=?1;";
    global_dbstatement select(db, sql.c_str());
    select.bindtext(1, guid);
    const int rc = select.step();
    if (rc == SQLITE_ROW) {
        // A NULL value reads as "", the same as a missing job.
        return select.text(0);
    }
    if (rc != SQLITE_DONE) {
        select.reportfailure();
    }
    return std::string();
}

// ---- the local media list -----------------------------------------------------------------------------

int global_shownstatus(int status)
{
    // Every status other than 16, 17 and 5 is shown unchanged, for example 3 stays 3.
    switch (status) {
    case 16:
        return 2;
    case 17:
        return 4;
    case 5:
        return 0;
    default:
        return status;
    }
}

namespace {

// The page asked last; page 0 asks for the one after it.
std::mutex& g_pagemtx = *new std::mutex;
// Guarded by g_pagemtx. Starting at 1, the first request with page 0 gets page 2.
unsigned int g_lastpage = 1;

// Page values up to this bound are page numbers; larger ones are read as Unix times.
constexpr unsigned int kLastPageNumber = 1000;
// Only this many leading characters decide whether a listed job is the current upload job.
constexpr size_t kGuidCompareLength = 30;

// The pending bytes of each listed job are summed by its own index lookup, for the rows of the page
// only, rather than for every job of the table on every request.
const char kListQuery[] =
    "select a.ct,a.guid,a.filename,a.uploadtoken,a.usertoken,a.publictype,a.title,a.filetype,a.h,a.w,a.length,"
    "a.status,a.uploadsvr,a.localimg,a.adddata,a.ROWID,(select sum(len) from uploadprocess where id=a.rowid) "
    "from %s as a order by a.ct desc limit ?1,?2";

// The order must match the select list of kListQuery; kListColumns (17) is checked against each
// row's column count.
enum ListColumn {
    kCt,
    kGuid,
    kFilename,
    kUploadtoken,
    kUsertoken,
    kPublictype,
    kTitle,
    kFiletype,
    kH,
    kW,
    kLength,
    kStatus,
    kUploadsvr,
    kLocalimg,
    kAdddata,
    kRowid,
    kPending,
    kListColumns
};

int64_t _filesize(const std::string& path)
{
    struct stat info;
    // An empty path, a file that cannot be stat'ed or anything that is not a regular file counts
    // as size 0, which later makes upprocess 0.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    return static_cast<int64_t>(info.st_size);
}

std::string _publictype(int shown, const global_dbstatement& row)
{
    if (shown == 0) {
        return "sim";
    }
    if (row.isnull(kPublictype)) {
        return "off";
    }
    std::string value = row.text(kPublictype);
    // "1" becomes "all", "0" and "2" become "off", and any other stored text is passed through as
    // it is.
    if (value == "1") {
        return "all";
    }
    if (value == "0" || value == "2") {
        return "off";
    }
    return value;
}

int _upprocess(int shown, int64_t filesize, int64_t pending)
{
    // Status 3 is always 100, whatever the file's size or the pending bytes.
    if (shown == 3) {
        return 100;
    }
    if (shown == 0 || filesize <= 0) {
        return 0;
    }
    // More pending bytes than the file holds is shown as 99 rather than a negative percentage.
    if (filesize < pending) {
        return 99;
    }
    // For a 1000-byte file with 250 bytes pending, (1000 - 250) * 100 / 1000 = 75; the cap keeps
    // an unfinished job below 100.
    const int64_t percent = (filesize - pending) * 100 / filesize;
    return percent > 99 ? 99 : static_cast<int>(percent);
}

// A whole number as JSON, written directly: the general number printer tries floating-point formats
// and reads them back for every number, which dominates the cost of a long list.
void _addinteger(cJSON* object, const char* key, int64_t value)
{
    // The longest int64 takes 20 characters with its minus sign, so 23 usable bytes are always
    // enough and to_chars cannot run out of room.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
    *end = '\0';
    // The text is inserted without parsing, so it must already be a valid JSON number, which
    // to_chars output is.
    cJSON_AddRawToObject(object, key, text);
}

cJSON* _listentry(const global_dbstatement& row, const std::string& curguid, long now)
{
    const std::string guid = row.text(kGuid);
    const std::string filename = row.text(kFilename);
    const int64_t ct = row.integer(kCt);
    const int64_t length = row.integer(kLength);
    const int filetype = static_cast<int>(row.integer(kFiletype));
    const int shown = global_shownstatus(static_cast<int>(row.integer(kStatus)));
    const int64_t filesize = _filesize(filename);
    // With a guid shorter than 30 characters the whole guid is compared; an empty current guid
    // matches only an empty guid.
    const bool current = guid.compare(0, kGuidCompareLength, curguid, 0, kGuidCompareLength) == 0;

    cJSON* entry = cJSON_CreateObject();
    cJSON_AddStringToObject(entry, "guid", guid.c_str());
    cJSON_AddStringToObject(entry, "t", row.text(kTitle).c_str());
    // A length of -1, the default of a new row, is shown as 0.
    _addinteger(entry, "length", length == -1 ? 0 : length);
    // ct is stored in seconds; the list gives milliseconds.
    _addinteger(entry, "createTime", ct * 1000);
    cJSON_AddStringToObject(entry, "createTimeNice", crtfun::getnicetimediff(static_cast<long>(ct), now).c_str());
    cJSON_AddStringToObject(entry, "pic", row.text(kLocalimg).c_str());
    _addinteger(entry, "status", shown);
    _addinteger(entry, "type", filetype);
    // A recorded job's file is the FLV made from the recording; the list names the recording.
    cJSON_AddStringToObject(entry, "fn", (filetype == 0 ? crtfun::replacefileext(filename, "MOV") : filename).c_str());
    cJSON_AddStringToObject(entry, "loginToken", row.text(kUsertoken).c_str());
    cJSON_AddStringToObject(entry, "scid", row.text(kUploadtoken).c_str());
    // Only a waiting job (shown status 2) that is not the current upload job gets the queue text.
    cJSON_AddStringToObject(entry, "hintText", shown == 2 && !current ? "队列中" : "");
    _addinteger(entry, "fileSize", filesize);
    cJSON_AddStringToObject(entry, "publicType", _publictype(shown, row).c_str());
    _addinteger(entry, "upprocess", _upprocess(shown, filesize, row.integer(kPending)));
    return entry;
}

}  // namespace

void global_getlocalmedialist(std::string& out, unsigned int page, int count)
{
    unsigned int before = 0;
    {
        std::lock_guard<std::mutex> hold(g_pagemtx);
        if (page == 0) {
            // Page 0 advances the shared counter under the lock, so two concurrent requests with
            // page 0 get different pages.
            page = ++g_lastpage;
        } else if (page <= kLastPageNumber) {
            g_lastpage = page;
        } else {
            // A time filter leaves g_lastpage unchanged and always lists from the first page of
            // the filtered rows.
            before = page;  // a Unix time: the newest entries created before it
            page = 1;
        }
    }
    char source[96];
    if (before != 0) {
        // The subquery adds rowid explicitly so that a.ROWID and the pending-bytes lookup in
        // kListQuery still resolve on the filtered rows.
        std::snprintf(source, sizeof source, "(select *,rowid from localmedia where ct < %u)", before);
    } else {
        std::snprintf(source, sizeof source, "localmedia");
    }
    printlog("localmedialist request:cur:%d,cnt:%d,cond:%s", static_cast<int>(page), count, source);

    cJSON* result = cJSON_CreateArray();
    bool ok = false;
    {
        global_dbref db = global_getdb();
        if (db) {
            // The buffer has room for the whole format plus all of source, so replacing "%s" can
            // never truncate the statement.
            char sql[sizeof kListQuery + sizeof source];
            std::snprintf(sql, sizeof sql, kListQuery, source);
            global_dbstatement select(db, sql);
            // The offset is count times the page before this one: count 20, page 3 gives limit
            // 40,20. It is computed in 64 bits so that large pages cannot overflow an int.
            select.bindint(1, static_cast<int64_t>(count) * (static_cast<int64_t>(page) - 1));
            select.bindint(2, count);
            // The current guid and the time are read once, so every row of the page is judged
            // against the same values.
            const std::string curguid = g_curguid.get();
            const long now = static_cast<long>(crtfun::unix_time());
            int rc;
            // A row with an unexpected column count ends the loop with rc still SQLITE_ROW, so the
            // reply is marked as failed.
            while ((rc = select.step()) == SQLITE_ROW && select.columns() == kListColumns) {
                cJSON_AddItemToArray(result, _listentry(select, curguid, now));
            }
            ok = rc == SQLITE_DONE;
        }
    }
    if (!ok) {
        // When storage is removed, notice 2 is sent as well as the failure below.
        if (g_sdcardstatus.load() == 1) {
            global_putstatusdispatch(4, 2, nullptr, nullptr);
        }
        // Delivered as a (3, 0) failure, which while storage is removed closes the database
        // instead of reaching the person.
        global_putstatusdispatch(3, 0, "getlocalmedialist_select", nullptr);
    }

    cJSON* reply = cJSON_CreateObject();
    // A failed reply still carries whatever rows were read before the failure.
    cJSON_AddStringToObject(reply, "msg", ok ? "OK" : errormsg[0]);
    _addinteger(reply, "status", ok ? 200 : 400);
    _addinteger(reply, "page", page);
    // The total is the number of entries on this page, not the number of jobs in the table.
    _addinteger(reply, "total", cJSON_GetArraySize(result));
    cJSON_AddItemToObject(reply, "result", result);
    char* printed = cJSON_Print(reply);
    cJSON_Delete(reply);
    // cJSON_Print returns null on failure, and the reply is then an empty string; the printed text
    // is copied into out before it is freed.
    out = printed != nullptr ? printed : "";
    cJSON_free(printed);
}
