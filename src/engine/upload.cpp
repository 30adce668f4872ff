// The upload manager thread: one pass at a time it chooses the current job, applies the network
// policy, waits out back-offs, gets the job's upload token, lets its commits run and drives its two
// upload connections. Also the job record's database side and its release.
#include "engine/upload.h"

#include "engine/crthttp.h"
#include "engine/global.h"
#include "engine/jobdb.h"
#include "engine/jobthread.h"
#include "engine/printlog.h"
#include "engine/upload_internal.h"

#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <map>
#include <set>
#include <strings.h>

_UploadRef& vcurup = *new _UploadRef;
crtfun::crtmutex& curupmtx = *new crtfun::crtmutex;
std::atomic<int> g_uploadthreadstate{0};
std::atomic<bool> g_uploadidle{false};
_HttpJobRef& g_globalhttpjob = *new _HttpJobRef;
_UploadRef& g_parkedjob = *new _UploadRef;

namespace {

// Under curupmtx: the tick of the next display update and the job shown last.
uint64_t g_nextdisplaytick = 0;
std::string& g_shownguid = *new std::string;
uint32_t g_shownct = 0;

// Start and stop of the thread: the state changes under this lock; a start that a stop overtook
// before its thread ran is recognised by its generation.
crtfun::crtmutex& g_uploadctlmtx = *new crtfun::crtmutex;
crtfun::crtcond& g_uploadctlcond = *new crtfun::crtcond;
uint64_t g_uploadgeneration = 0;

// The manager's sleep, which a stop or a network change cuts short.
crtfun::crtmutex& g_uploadwakemtx = *new crtfun::crtmutex;
crtfun::crtcond& g_uploadwakecond = *new crtfun::crtcond;
bool g_uploadwakeflag = false;

// True when a wake-up cut it short.
bool _upload_sleep(unsigned int ms)
{
    if (ms == 0) {
        return false;
    }
    const uint64_t end = crtfun::get_ms_tick() + ms;
    std::lock_guard<crtfun::crtmutex> hold(g_uploadwakemtx);
    while (!g_uploadwakeflag) {
        const uint64_t now = crtfun::get_ms_tick();
        if (now >= end) {
            break;
        }
        g_uploadwakecond.waitms(g_uploadwakemtx, static_cast<unsigned int>(end - now));
    }
    const bool woken = g_uploadwakeflag;
    g_uploadwakeflag = false;
    return woken;
}

// Set by a pass whose sleep comes only from connections that would block: instead of sleeping it out,
// the thread waits until one of the current job's sockets is ready for its next step, for at most
// kUploadWouldBlockMs. A connection left out has nothing to send until the other one's answer (the
// last ranges are out): the wait is on the other's socket alone. Read and written under curupmtx.
bool g_uploadwaitsonsockets = false;
bool g_uploadleftout[2] = {false, false};

// The current job's sockets with what each waits for: writable while its header or block is still
// going out (or its connect is under way), readable once the block has gone and the answer is due.
// -1 when the last pass did not end on would-blocks (its sleep holds); 0 when a connection can go on
// at once (its block was accepted and the next one is still to be prepared).
int _upload_readyset(pollfd (&fds)[2])
{
    if (!g_uploadwaitsonsockets || !vcurup) {
        return -1;
    }
    int count = 0;
    for (int i = 0; i < 2; ++i) {
        const _UploadConnection& c = vcurup->conn[i];
        if (g_uploadleftout[i]) {
            continue;
        }
        if (c.sock == -1 || c.sendblock == nullptr) {
            return 0;
        }
        const bool sending = c.headerlen != 0 || c.sentcount < c.sendblock->len;
        fds[count++] = pollfd{c.sock, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
    }
    return count > 0 ? count : -1;
}

// Waits until a socket of the set is ready, a wake-up is pending, or kUploadWouldBlockMs of engine
// time have passed. The sockets may be closed by another thread meanwhile: poll then reports them
// at once (or, should the number be reused, the wait is still bounded), and the next pass sees why.
void _upload_waitready(pollfd (&fds)[2], int count)
{
    {
        std::lock_guard<crtfun::crtmutex> hold(g_uploadwakemtx);
        if (g_uploadwakeflag) {
            g_uploadwakeflag = false;
            return;
        }
    }
    const uint64_t ns = static_cast<uint64_t>(kUploadWouldBlockMs) * 1000000u / static_cast<uint64_t>(crtfun::time_scale());
    const timespec timeout{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
    ::ppoll(fds, static_cast<nfds_t>(count), &timeout, nullptr);
    std::lock_guard<crtfun::crtmutex> hold(g_uploadwakemtx);
    g_uploadwakeflag = false;
}

}  // namespace

void _upload_becomecurrent(const _UploadRef& job)
{
    vcurup = job;
    g_curguid.set(job ? job->guid : std::string());
}

// ---- database -----------------------------------------------------------------------------------------

std::string _upload_sql(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = sqlite3_vmprintf(format, args);
    va_end(args);
    std::string out = text != nullptr ? text : "";
    sqlite3_free(text);
    return out;
}

bool _upload_dbexec(const std::string& sql, int32_t* storagefailure)
{
    if (storagefailure != nullptr) {
        *storagefailure = kStorageOk;
    }
    global_dbref db = global_getdb();
    if (!db) {
        return false;
    }
    const int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const global_storagefailure kind = global_reportdbfailure(db.get(), sql.c_str(), rc);
        if (storagefailure != nullptr) {
            *storagefailure = kind;
        }
        return false;
    }
    return true;
}

namespace {

// Whether a failure to write `job`'s state is told by stopping it: the current job stops at the end of
// the step with a sentence saying the upload stopped, which is then all the person must read (the clip
// is saved; only its upload cannot go on). Under curupmtx.
bool _upload_stopstells(const _UploadObject* job)
{
    std::lock_guard<crtfun::crtmutex> hold(curupmtx);
    return vcurup.get() == job;
}

}  // namespace

bool _upload_jobtransaction(_UploadObject* job, const std::string& sql)
{
    global_dbref db = global_getdb();
    if (!db) {
        return false;
    }
    const int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        return true;
    }
    const global_storagequiet quiet(_upload_stopstells(job));
    const int32_t failure = global_reportdbfailure(db.get(), sql.c_str(), rc);
    sqlite3_exec(db.get(), "rollback;", nullptr, nullptr, nullptr);
    if (failure != kStorageOk) {
        job->storagefailure = failure;
    }
    return false;
}

// ---- uploads that cannot go on ----------------------------------------------------------------------

namespace {

// Guids of jobs stopped because the database could not record them; guarded by curupmtx. A database
// opened anew (another user, storage back) forgets them.
std::set<std::string>& g_heldjobs = *new std::set<std::string>;
uint64_t g_helddb = 0;  // global_dbgeneration() when the held jobs were last forgotten

// Blocks the server accepted whose rows could not be deleted when their job was released (the
// database refused the write), by guid; guarded by curupmtx. The job takes them along when it is
// loaded again in this run, so they are not sent again. They belong to one upload of the job: its row
// and its scid (a reset drops the scid, and with it what the server had).
struct _unrecordedblocks {
    uint32_t id = 0;
    std::string uploadtoken;
    std::vector<uint32_t> offsets;
};
std::map<std::string, _unrecordedblocks>& g_unrecorded = *new std::map<std::string, _unrecordedblocks>;

// Blocks that were out whole when their job stopped because the database cannot record it. Nothing
// more is sent on their connections, but the server's answers still come: a block it accepted is
// remembered like the job's other accepted blocks, so the job's next start does not send it again.
// Guarded by curupmtx.
struct _answerwait {
    std::string guid;
    uint32_t id = 0;
    std::string uploadtoken;
    uint32_t off = 0;
    int sock = -1;
    std::string recvtext;
    crtfun::httpheadreader head;
    uint64_t lastactive = 0;  // net_real_ms()
};
std::vector<_answerwait>& g_answerwaits = *new std::vector<_answerwait>;
// While answers are awaited, the manager's sleep reads them this often (engine ms).
constexpr unsigned int kUploadAnswerPollMs = 20;

// A block of the upload (guid, row, scid) the server accepted after its job was released.
void _upload_keepaccepted(const std::string& guid, uint32_t id, const std::string& uploadtoken, uint32_t off)
{
    if (vcurup && vcurup->guid == guid && vcurup->id == id && vcurup->uploadtoken == uploadtoken) {
        if (vcurup->accepted.empty()) {
            vcurup->acceptedtick = crtfun::get_ms_tick();
        }
        vcurup->accepted.push_back(off);
        return;
    }
    _unrecordedblocks& kept = g_unrecorded[guid];
    if (kept.id != id || kept.uploadtoken != uploadtoken) {
        kept.id = id;
        kept.uploadtoken = uploadtoken;
        kept.offsets.clear();
    }
    kept.offsets.push_back(off);
}

// Reads the answers awaited without waiting; true while some are still to come. An answer that does not
// come within the usual inactivity time-out, or is not an acceptance, leaves its block to be sent again.
bool _upload_readanswers()
{
    const uint64_t now = crtfun::net_real_ms();
    for (auto it = g_answerwaits.begin(); it != g_answerwaits.end();) {
        _answerwait& w = *it;
        bool ended = false;
        char buffer[1024];
        while (w.recvtext.size() <= kUploadMaxAnswer) {
            const ssize_t n = ::recv(w.sock, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                size_t used = 0;
                if (w.head.current() == crtfun::httpheadreader::kMore) {
                    w.head.feed(buffer, static_cast<size_t>(n), w.recvtext, &used);
                }
                if (w.head.current() == crtfun::httpheadreader::kDone) {
                    w.recvtext.append(buffer + used, static_cast<size_t>(n) - used);
                }
                w.lastactive = now;
                continue;
            }
            ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            break;
        }
        _upload_answer answer = _upload_parseanswer(w.recvtext);
        if (w.head.current() == crtfun::httpheadreader::kTooLong) {
            answer.status = -1;
        }
        if (answer.status == -2 && !ended && now - w.lastactive <= crtfun::net_timeout_realms(crtfun::kHttpIoTimeoutMs)) {
            ++it;
            continue;
        }
        printlog("block %u of stopped %s answered %d", w.off, w.guid.c_str(), answer.status);
        if (answer.status >= 0 && _upload_statusverdict(answer.status) == kAnswerDone) {
            _upload_keepaccepted(w.guid, w.id, w.uploadtoken, w.off);
        }
        ::close(w.sock);
        it = g_answerwaits.erase(it);
    }
    return !g_answerwaits.empty();
}

}  // namespace

void _upload_awaitedblocks(const _UploadObject* job, std::vector<uint32_t>& offsets)
{
    for (const _answerwait& w : g_answerwaits) {
        if (w.guid == job->guid && w.id == job->id && w.uploadtoken == job->uploadtoken) {
            offsets.push_back(w.off);
        }
    }
}

namespace {

// Service calls that were under way when their job left its turn, by guid: each stays with its job
// (see _upload_dropparkedcall). Guarded by curupmtx.
std::map<std::string, _HttpJobRef>& g_parkedcalls = *new std::map<std::string, _HttpJobRef>;

// Sleeps as _upload_sleep does, reading the answers awaited meanwhile.
void _upload_sleepreading(unsigned int ms)
{
    const uint64_t end = crtfun::get_ms_tick() + ms;
    for (;;) {
        bool waiting = false;
        {
            std::lock_guard<crtfun::crtmutex> hold(curupmtx);
            waiting = _upload_readanswers();
        }
        const uint64_t now = crtfun::get_ms_tick();
        if (now >= end) {
            return;
        }
        const uint64_t left = end - now;
        if (!waiting) {
            _upload_sleep(static_cast<unsigned int>(left));
            return;
        }
        if (_upload_sleep(static_cast<unsigned int>(left < kUploadAnswerPollMs ? left : kUploadAnswerPollMs))) {
            return;
        }
    }
}

// A write that needs the database's write lock and its journal, and leaves the row as it was: the
// status is changed and changed back in one transaction (a statement that rewrites a row with its own
// values writes nothing at all, so it would prove nothing).
bool _upload_probewrite(_UploadObject* job)
{
    global_dbref db = global_getdb();
    if (!db) {
        return false;
    }
    const std::string sql = _upload_sql(
        "begin immediate;update localmedia set status=-status-1 where rowid=%u;"
        "update localmedia set status=-status-1 where rowid=%u;commit;",
        job->id, job->id);
    const int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const global_storagequiet quiet(_upload_stopstells(job));
        const global_storagefailure failure = global_reportdbfailure(db.get(), sql.c_str(), rc);
        sqlite3_exec(db.get(), "rollback;", nullptr, nullptr, nullptr);
        if (failure != kStorageOk) {
            job->storagefailure = failure;
            return false;
        }
    }
    job->writeprobed = true;  // other failures are not the disk's: the job's own steps meet them
    return true;
}

// Whether a job of the open database is held because the database could not record it.
bool _upload_storagestopheld()
{
    return !g_heldjobs.empty() && g_helddb == global_dbgeneration();
}

// Stops the job when one of its writes found the database unwritable; true when it did.
bool _upload_stopifunwritable(const _UploadRef& job)
{
    if (job->storagefailure == kStorageOk || vcurup != job) {
        return false;
    }
    _upload_stopjob(job, global_storagesentence(static_cast<global_storagefailure>(job->storagefailure), true), true);
    return true;
}

}  // namespace

void _upload_stopjob(const _UploadRef& job, const char* sentence, bool holdjob)
{
    std::lock_guard<crtfun::crtmutex> hold(curupmtx);
    printlog("upload cannot go on:%s,%s", job->guid.c_str(), sentence);
    if (holdjob) {
        g_heldjobs.insert(job->guid);
    }
    global_putstatusdispatch(3, kErrorUploadStopped, sentence, job->guid.c_str());
    if (vcurup == job) {
        _upload_deletejob(job);
    }
}

void _upload_releasehold(const std::string& guid)
{
    g_heldjobs.erase(guid);
}

bool _upload_isheld(const std::string& guid)
{
    return g_heldjobs.count(guid) != 0;
}

bool _upload_callout(const std::string& guid)
{
    const auto found = g_parkedcalls.find(guid);
    return found != g_parkedcalls.end() && found->second->state.load() != kHttpJobDone;
}

_UploadRef _upload_refof(_UploadObject* job)
{
    if (job != nullptr && vcurup.get() == job) {
        return vcurup;
    }
    if (job != nullptr && g_parkedjob.get() == job) {
        return g_parkedjob;
    }
    return nullptr;
}

void _upload_dropparkedcall(const std::string& guid)
{
    const auto found = g_parkedcalls.find(guid);
    if (found != g_parkedcalls.end()) {
        printlog("drop call of %s", guid.c_str());
        _upload_abandon_httpjob(found->second);
        g_parkedcalls.erase(found);
    }
}

namespace {

// Drops every call kept for a job off its turn (the manager stops, another database is opened).
void _upload_dropparkedcalls()
{
    for (auto& entry : g_parkedcalls) {
        _upload_abandon_httpjob(entry.second);
    }
    g_parkedcalls.clear();
}

// Takes the answers of calls kept for jobs off their turn: each is read as it would have been for the
// job while current (a token stored, a commit leaving its list, a "later" backing the job off), and
// the job is set aside with what it now waits for.
void _upload_applyparkedcalls()
{
    for (auto it = g_parkedcalls.begin(); it != g_parkedcalls.end();) {
        if (it->second->state.load() != kHttpJobDone) {
            ++it;
            continue;
        }
        const std::string guid = it->first;
        const _HttpJobRef call = std::move(it->second);
        it = g_parkedcalls.erase(it);
        if (vcurup && vcurup->guid == guid) {
            if (!vcurup->httpjob) {
                vcurup->httpjob = call;  // read by the pass like its own
            }
            continue;
        }
        const _UploadRef job = _upload_fetchjob(_upload_sql("guid='%q'", guid.c_str()));
        if (!job) {
            printlog("answer for a job that is gone %s", guid.c_str());
            continue;
        }
        printlog("answer of %s taken off its turn", guid.c_str());
        g_parkedjob = job;
        _upload_parse_asyn_http_result(job.get(), *call);
        _upload_noteserverof(call->url, call->ret, call->error);
        g_parkedjob.reset();
        const uint64_t tick = crtfun::get_ms_tick();
        uint64_t until = 0;
        if (job->retrywait != 0) {
            until = std::max(job->retrycount != 0 ? job->retryuntil : 0, job->askeduntil);
        }
        // Its turn ended when the call was parked: taking the answer does not put it back in line.
        _upload_setaside(job, until > tick ? until : 0, std::string(), false);
        g_uploadidle.store(false);
    }
}

}  // namespace


void _upload_countunreadable(_UploadObject* job, bool saidlater, const std::string& msg)
{
    ++job->unreadablereplies;
    printlog("reply unreadable %d of %d", job->unreadablereplies, kUploadReplyFailureLimit);
    if (job->unreadablereplies >= kUploadReplyFailureLimit && !job->unreadabletold) {
        job->unreadabletold = true;
        const std::string sentence = saidlater ? std::string(kUploadLaterSentence) + (msg.empty() ? "" : "：" + msg)
                                               : std::string(kUploadUnreadableSentence);
        global_putstatusdispatch(3, kErrorUploadDelayed, sentence.c_str(), job->guid.c_str());
    }
}

void _upload_replyread(_UploadObject* job)
{
    job->replyfailures = 0;
    job->unreadablereplies = 0;
    job->unreadabletold = false;
}

bool _upload_countreply(const _UploadRef& job, const _upload_reading& reading, bool unusable, const std::string& refusal)
{
    if (!refusal.empty()) {
        // The service read the request and said no in its own words: asking again gets the same.
        job->unreadablereplies = 0;
        job->unreadabletold = false;
        ++job->replyfailures;
        printlog("service refused %d of %d:%d,%s", job->replyfailures, kUploadReplyFailureLimit, reading.status,
                 refusal.c_str());
        if (job->replyfailures < kUploadReplyFailureLimit) {
            return false;
        }
        job->replyfailures = 0;
        job->retrycount = 0;
        job->retrywait = 0;
        // Paused, so it is not chosen again by itself; the person starts it again when they choose.
        job->status = job->status == 16 ? 17 : 4;
        _upload_savechange(1, job.get());
        const std::string sentence = "视频上传已停止：" + refusal;
        _upload_stopjob(job, sentence.c_str(), false);
        return true;
    }
    // A refusal that is not the service's own answer (an HTTP 4xx without its JSON) is what a sign-in
    // page between the phone and the service answers until the person signs in there.
    const bool foreign = reading.verdict == kAnswerRefused && !reading.json;
    // The service answering "later" in its own words is as much a run that does not get on.
    const bool saidlater = reading.verdict == kAnswerLater && reading.json;
    if (reading.unreadable || foreign || unusable || saidlater) {
        // A reply the client refused as malformed, one that was read but is of no use, or the
        // service's "later": the job keeps its back-off and goes on by itself; the person hears of it
        // once.
        printlog("service reply unreadable:%d", reading.status);
        _upload_countunreadable(job.get(), saidlater, reading.msg);
        return false;
    }
    if (reading.verdict == kAnswerDone) {
        _upload_replyread(job.get());
    }
    return false;
}

void _get_upload_process_size(const std::string& guid, uint32_t& filesize, uint32_t& remainsize)
{
    filesize = 0;
    remainsize = 0;
    global_dbref db = global_getdb();
    if (!db) {
        return;
    }
    sqlite3_stmt* stmt = nullptr;
    std::string filename;
    if (sqlite3_prepare_v2(db.get(), "select filename from localmedia where guid=?1", -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, guid.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
            filename = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
    }
    sqlite3_finalize(stmt);
    struct stat info;
    if (!filename.empty() && ::stat(filename.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        filesize = static_cast<uint32_t>(info.st_size);
    }
    stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(),
                           "select sum(len) from uploadprocess where id in (select ROWID from localmedia where guid=?1)",
                           -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, guid.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            const sqlite3_int64 sum = sqlite3_column_int64(stmt, 0);
            remainsize = sum <= 0 ? 0 : sum > filesize ? filesize : static_cast<uint32_t>(sum);
        }
    }
    sqlite3_finalize(stmt);
    printlog("upload_process_size %s,%u,%u", guid.c_str(), filesize, remainsize);
}

_UploadRef _upload_fetchjob(const std::string& condition, bool* failed)
{
    if (failed != nullptr) {
        *failed = false;
    }
    global_dbref db = global_getdb();
    if (!db) {
        return nullptr;
    }
    const std::string sql =
        "select ROWID,guid,ct,st,filename,uploadtoken,usertoken,publictype,title,filetype,h,w,length,status,"
        "uploadsvr,adddata,localimg from localmedia where " +
        condition + " limit 1;";
    sqlite3_stmt* stmt = nullptr;
    const int prepared = sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr);
    if (prepared != SQLITE_OK) {
        sqlite3_finalize(stmt);
        global_reportdbfailure(db.get(), sql.c_str(), prepared);
        if (failed != nullptr) {
            *failed = true;
        }
        return nullptr;
    }
    _UploadRef job;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        auto text = [stmt](int column) {
            const unsigned char* value = sqlite3_column_text(stmt, column);
            return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : std::string();
        };
        auto u32 = [stmt](int column) { return static_cast<uint32_t>(sqlite3_column_int64(stmt, column)); };
        auto i32 = [stmt](int column) { return static_cast<int32_t>(sqlite3_column_int64(stmt, column)); };
        job = std::make_shared<_UploadObject>();
        job->id = u32(0);
        job->guid = text(1);
        job->ct = u32(2);
        job->st = u32(3);
        job->filename = text(4);
        job->uploadtoken = text(5);
        job->usertoken = text(6);
        job->title = text(8);
        job->filetype = i32(9);
        job->h = i32(10);
        job->w = i32(11);
        job->length = i32(12) == -1 ? 0 : i32(12);
        job->status = i32(13);
        job->uploadsvr = text(14);
        const std::string adddata = text(15);
        job->localimg = text(16);
        const size_t split = adddata.find("||");
        job->precommit = adddata.substr(0, split);
        job->finishcommit = split == std::string::npos ? std::string() : adddata.substr(split + 2);
        job->fileext = crtfun::getfileext(job->filename);
        if (job->filetype == 16 && strcasecmp(job->fileext.c_str(), "flv") == 0) {
            job->fileext = "f4v";
        }
    } else if (rc != SQLITE_DONE) {
        global_reportdbfailure(db.get(), sql.c_str(), rc);
        if (failed != nullptr) {
            *failed = true;
        }
    }
    sqlite3_finalize(stmt);
    if (job) {
        std::lock_guard<crtfun::crtmutex> hold(curupmtx);
        const auto kept = g_unrecorded.find(job->guid);
        if (kept != g_unrecorded.end()) {
            if (kept->second.id == job->id && kept->second.uploadtoken == job->uploadtoken) {
                // Deleted with the job's next rows; until then they are passed over like any accepted block.
                job->accepted = std::move(kept->second.offsets);
                job->acceptedtick = crtfun::get_ms_tick();
            }
            g_unrecorded.erase(kept);
        }
        _upload_takeup(job.get());
        // Its call still under way, or answered while it was off its turn, comes back with it.
        const auto parked = g_parkedcalls.find(job->guid);
        if (parked != g_parkedcalls.end()) {
            job->httpjob = std::move(parked->second);
            g_parkedcalls.erase(parked);
        }
        _get_upload_process_size(job->guid, job->filesize, job->remainsize);
    }
    return job;
}

void _upload_savechange(int kind, _UploadObject* job)
{
    if (job == nullptr) {
        job = vcurup.get();
    }
    if (job == nullptr) {
        return;
    }
    const char* guid = job->guid.c_str();
    const std::string status = std::to_string(static_cast<unsigned int>(job->status));
    std::string sql;
    switch (kind) {
    case 0:
        sql = _upload_sql("update localmedia set uploadtoken='%q',uploadsvr='%q',st=%u where guid='%q'",
                          job->uploadtoken.c_str(), job->uploadsvr.c_str(), job->st, guid);
        break;
    case 1:
        sql = _upload_sql("update localmedia set status=%d where guid='%q'", job->status, guid);
        break;
    case 2:
        sql = _upload_sql("update localmedia set length=%u,status=%d where guid='%q'",
                          static_cast<unsigned int>(job->length), job->status, guid);
        break;
    case 3:
        sql = _upload_sql("update localmedia set usertoken='%q' where guid='%q'", job->usertoken.c_str(), guid);
        break;
    case 4:
        sql = _upload_sql("update localmedia set adddata='%q' where guid='%q'",
                          (job->precommit + "||" + job->finishcommit).c_str(), guid);
        break;
    default:
        return;
    }
    printlog("upload_savechange with sql:%x,%s", static_cast<unsigned int>(kind), sql.c_str());
    // The change is stored before it is reported, so whoever reacts to the event reads the new value.
    int32_t failure = kStorageOk;
    {
        // The length a recording ends with is the clip's own record, whose loss is told as such.
        const global_storagequiet quiet(kind != 2 && _upload_stopstells(job));
        if (!_upload_dbexec(sql, &failure) && failure != kStorageOk) {
            job->storagefailure = failure;
        }
    }
    switch (kind) {
    case 0:
        global_putstatusdispatch(5, 6, guid, job->uploadtoken.c_str());
        break;
    case 1:
        global_putstatusdispatch(5, 2, guid, status.c_str());
        break;
    case 2:
        global_putstatusdispatch(5, 2, guid, status.c_str());
        _get_upload_process_size(job->guid, job->filesize, job->remainsize);
        break;
    default:
        break;
    }
}

// ---- the job record -----------------------------------------------------------------------------------

_UploadObject::_UploadObject()
{
    freeblocks.setbufsize(kUploadBlockSize);
}

_UploadObject::~_UploadObject()
{
    if (file != nullptr) {
        std::fclose(file);
    }
    for (_UploadConnection& c : conn) {
        _upload_closesock(c);
        crtfun::_memitem_free(c.sendblock);
    }
}

void _upload_closesock(_UploadConnection& connection)
{
    if (connection.sock >= 0) {
        ::close(connection.sock);
    }
    connection.sock = -1;
}

void _upload_abortsock(_UploadConnection& connection)
{
    if (connection.sock >= 0) {
        const linger reset{1, 0};
        ::setsockopt(connection.sock, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    _upload_closesock(connection);
}

void _upload_deletejob(const _UploadRef& jobref)
{
    const _UploadRef job = jobref;  // the caller's reference may be vcurup itself
    if (!job) {
        return;
    }
    printlog("deletejob %s", job->guid.c_str());
    std::lock_guard<crtfun::crtmutex> hold(curupmtx);
    if (vcurup == job) {
        _upload_becomecurrent(nullptr);
    }
    if (job->file != nullptr) {
        std::fclose(job->file);
        job->file = nullptr;
    }
    // Accepted blocks are done with. A job stopped because the database cannot record it does not
    // try again (the failure would only be told once more, after the stop); the blocks whose rows stay
    // are remembered, so the job's next start does not send them again.
    if (!job->accepted.empty() && (job->storagefailure != kStorageOk || !_upload_flushaccepted(job.get()))) {
        _unrecordedblocks& kept = g_unrecorded[job->guid];
        kept.id = job->id;
        kept.uploadtoken = job->uploadtoken;
        kept.offsets = std::move(job->accepted);
        job->accepted.clear();
    }
    for (_UploadConnection& c : job->conn) {
        if (c.sock != -1 && c.sendblock != nullptr && c.fromdb && c.headerlen == 0 && c.sentcount >= c.sendblock->len) {
            // Out whole: its answer is still read (_upload_readanswers), so a block the server took is
            // not sent again when the job comes back (another job took its place, it was paused).
            printlog("answer of block %u awaited off its turn", c.sendblock->off);
            g_answerwaits.push_back(_answerwait{job->guid, job->id, job->uploadtoken, c.sendblock->off, c.sock,
                                                std::move(c.recvtext), c.answerhead, crtfun::net_real_ms()});
            c.sock = -1;
        }
        if (_upload_underway(c)) {
            _upload_abortsock(c);  // its bytes still queued go no further: the block goes again later
        }
        _upload_closesock(c);
        if (c.sendblock != nullptr) {
            // A block read from the database still has its row; one of the live remux has none.
            if (c.fromdb) {
                job->freeblocks.putblock(c.sendblock);
            } else {
                job->liveblocks.putblock(c.sendblock);
            }
        }
        c.sendblock = nullptr;
        c.fromdb = false;
        c.headerlen = 0;
        c.sentcount = 0;
        c.reused = false;
        _upload_resetanswer(c);
    }
    std::string sql;
    while (crtfun::_memitem* block = job->liveblocks.getblock()) {
        sql += _upload_sql("insert into uploadprocess(id,off,len) values(%u,%u,%u);", job->id, block->off, block->len);
        crtfun::_memitem_free(block);
    }
    if (!sql.empty()) {
        printlog("discard live data in delete:%s", sql.c_str());
        if (!_upload_dbexec(sql)) {
            printlog("live data lost in delete:%s", job->guid.c_str());
        }
    }
    if (job->httpjob) {
        // Its call stays with it: the answer is taken when it comes, whichever job is current.
        _upload_abandon_httpjob(g_parkedcalls[job->guid]);
        g_parkedcalls[job->guid] = std::move(job->httpjob);
        job->httpjob.reset();
    }
}

unsigned int _upload_percent(const _UploadObject* job)
{
    if (job->filesize == 0) {
        return 0;
    }
    const double percent = 100.0 - static_cast<double>(job->remainsize) * 100.0 / static_cast<double>(job->filesize);
    const unsigned int value = percent <= 1.0 ? 1u : static_cast<unsigned int>(percent);
    return value > 99 ? 99 : value;
}

bool _upload_networkallows(int status)
{
    const int net = g_netstatus.load();
    if (net == 0) {
        return false;
    }
    switch (g_uploadstatus.load()) {
    case 2:
        return true;
    case 1:
        return net == 3;
    case 0:
        if (status == 1 || status == 16) {
            return true;
        }
        return status == 2 && net == 3;
    default:
        return false;
    }
}

bool _upload_networkallowed(const _UploadObject* job)
{
    return _upload_networkallows(job->status);
}

void _upload_update_display_status(_UploadObject* job)
{
    if (job == nullptr || job->guid != g_shownguid || job->ct != g_shownct) {
        if (!g_shownguid.empty()) {
            global_putstatusdispatch(5, 0, g_shownguid.c_str(), "");
        }
        if (job == nullptr) {
            g_shownguid.clear();
            g_shownct = 0;
            return;
        }
        g_shownguid = job->guid;
        g_shownct = job->ct;
    }
    std::string text;
    if (job->status == 1 || job->status == 2 || job->status == 16) {
        if (g_netstatus.load() == 0) {
            text = "无网络";
        } else if (!_upload_networkallowed(job)) {
            text = "网络受限";
        } else if (job->retrywait != 0 || _upload_serverwait(_upload_nexthost(job), crtfun::get_ms_tick()) != 0) {
            text = "重试中";
        } else if (job->uploadtoken.empty()) {
            text = "连接中";
        } else if (!job->precommit.empty()) {
            text = "连接中.";
        } else if (job->conn[0].sock == -1 && job->conn[1].sock == -1) {
            text = "连接中..";
        } else if (job->status != 1 && crtfun::unix_time() % 2 == 1) {
            text = std::to_string(_upload_percent(job)) + "％";
        } else {
            text = crtfun::getspeedtext(job->speed.getspeed());
        }
    }
    global_putstatusdispatch(5, 0, job->guid.c_str(), text.c_str());
    if (job->status == 1) {
        global_setlastlivestatus(text.c_str(), static_cast<int>(_upload_percent(job)));
    }
}

// ---- one pass -----------------------------------------------------------------------------------------

unsigned int _upload_checkcurrentjob()
{
    const bool dbopen = global_isdbopen();
    {
        // A database opened anew (another user, storage back, a rebuilt file) may hold waiting jobs,
        // and its jobs stopped earlier are worth a try again.
        const uint64_t generation = global_dbgeneration();
        if (generation != g_helddb) {
            g_heldjobs.clear();
            _upload_forgetturns();
            _upload_dropparkedcalls();
            g_helddb = generation;
            if (dbopen) {
                g_uploadidle.store(false);
            }
        }
    }
    // A job set aside is looked for again once its wait is over, and so is a global commit that
    // failed, even while idle.
    const uint64_t tick = crtfun::get_ms_tick();
    if (dbopen && _upload_asidedue(tick)) {
        g_uploadidle.store(false);
    }
    if (dbopen && !g_globalhttpjob && (!g_uploadidle.load() || _upload_globalcommit_due())) {
        _upload_check_globalcommit();
    }
    if (dbopen && !g_uploadidle.load()) {
        if (!vcurup) {
            printlog("upload thread,try job by db");
            bool failed = false;
            const _UploadRef job = _upload_nextjob(std::string(), tick, failed);
            if (job) {
                printlog("found job %s,%d", job->guid.c_str(), job->status);
                _upload_becomecurrent(job);
            } else if (failed) {
                // Not idle: the jobs are there, the database would not say which.
                printlog("job search failed, again in %u ms", kUploadDbRetryMs);
                return kUploadDbRetryMs;
            } else {
                printlog("no job selected");
            }
        }
    }
    if (!vcurup) {
        if (dbopen) {
            g_uploadidle.store(true);
        }
        return 500;
    }
    const int status = vcurup->status;
    if (status == 1 || status == 2 || status == 16) {
        return 0;
    }
    _upload_deletejob(vcurup);
    return 1;
}

int _upload_parse_asyn_http_result(_UploadObject* job, _HttpJob& httpjob)
{
    if (httpjob.kind == kHttpJobToken) {
        if (job != nullptr) {
            _upload_parse_token_reply(job, httpjob);
        }
        return 0;
    }
    return _upload_parse_commit_result(job, httpjob);
}

namespace {

// The upload server refused the job's blocks for good, or its clip could not be read,
// kUploadReplyFailureLimit back-off steps in a row (another job uploaded during each wait): trying again
// gets the same. The job is paused where the
// person sees it, told in the server's words when it gave any, and started again by the person; its
// accepted blocks stay accepted and its other ranges stay, so a start goes on where it stopped.
void _upload_blocksrefused(const _UploadRef& job)
{
    printlog("blocks refused %s,%s", job->guid.c_str(), job->blockmsg.c_str());
    job->blockrefusals = 0;
    job->retrycount = 0;
    job->retrywait = 0;
    job->status = job->status == 16 ? 17 : 4;
    _upload_savechange(1, job.get());
    std::string sentence = "视频上传失败，服务器没有接受视频文件";
    if (job->fileunreadable) {
        sentence = "视频上传失败，视频文件不存在或无法读取";
    } else if (!job->blockmsg.empty()) {
        sentence += "：" + job->blockmsg;
    }
    _upload_stopjob(job, sentence.c_str(), false);
}

}  // namespace

unsigned int _upload_manager_pass()
{
    g_uploadwaitsonsockets = false;
    _upload_readanswers();  // before a search for work, which may take their blocks along
    _upload_applyparkedcalls();
    _upload_lookupsended();  // a name found wakes whoever waited for it
    _upload_watchaside();    // a job held off its turn is told as the current one is
    const uint64_t now = crtfun::get_ms_tick();
    if (now > g_nextdisplaytick) {
        g_nextdisplaytick = now + 1000;
        _upload_update_display_status(vcurup.get());
    }

    unsigned int sleepms = _upload_checkcurrentjob();

    if (g_globalhttpjob && g_globalhttpjob->state.load() == kHttpJobDone) {
        printlog("finish global http job");
        const _HttpJobRef done = g_globalhttpjob;
        if (_upload_parse_asyn_http_result(nullptr, *done) > 199) {
            g_uploadidle.store(false);
        }
        if (g_globalhttpjob == done) {
            g_globalhttpjob.reset();
        }
    }

    const _UploadRef job = vcurup;
    if (!job) {
        return sleepms;
    }
    if (job->httpjob) {
        if (job->httpjob->state.load() != kHttpJobDone) {
            return 50;
        }
        const _HttpJobRef done = std::move(job->httpjob);
        job->httpjob.reset();
        _upload_parse_asyn_http_result(job.get(), *done);
        _upload_noteserverof(done->url, done->ret, done->error);
        if (vcurup != job || _upload_stopifunwritable(job)) {
            return sleepms;
        }
    }

    // A write made for the job off this thread (a commit added) failed: the job stops now, as it
    // would at the end of its step, rather than once it may use the network again.
    if (_upload_stopifunwritable(job)) {
        return sleepms;
    }

    if (!_upload_networkallowed(job.get())) {
        // Waiting for a network it may use is not being held up; what it was told of holds until it
        // really gets on.
        job->progressat = crtfun::net_real_ms();
        return 1000;
    }
    _upload_watchprogress(job.get());

    // The wait (upload_turns.cpp): while it runs nothing is posted or asked (no token, commit or block
    // goes out), but a block already on its way is still seen through, since its answer may end it.
    const uint64_t tick = crtfun::get_ms_tick();
    const uint64_t waitleft = _upload_waitleft(job.get(), tick);
    const bool backingoff = waitleft != 0;
    const bool underway = _upload_underway(job->conn[0]) || _upload_underway(job->conn[1]);
    if (backingoff && !underway) {
        if (_upload_giveway(job, tick + waitleft, tick)) {
            return 0;
        }
        return waitleft < 500 ? static_cast<unsigned int>(waitleft) : 500u;
    }

    if (!backingoff && !underway) {
        // The name of the server the next call or block goes to is looked up before anything is made,
        // off this thread: a job waiting for it gives way as one waiting its back-off, and a lookup
        // that fails (or outlasts an exchange's deadline) is a failed exchange with that server.
        const std::string next = _upload_nexthost(job.get());
        uint32_t address = 0;
        int port = 0;
        uint64_t failsat = 0;
        const int looked = next.empty() ? 1 : _upload_lookup(next, address, port, &failsat);
        if (looked == 0) {
            const uint64_t now = crtfun::net_real_ms();
            const uint64_t left = (failsat > now ? failsat - now : 0) * static_cast<uint64_t>(crtfun::time_scale());
            if (_upload_giveway(job, tick + left, tick, next)) {
                return 0;
            }
            return left < 500 ? static_cast<unsigned int>(left) + 1 : 500u;  // woken when it ends
        }
        if (looked < 0) {
            printlog("server %s not found", next.c_str());
            _upload_backoff(job.get());
            job->waitname = crtfun::net_splithostport(next, nullptr);  // found, it ends the wait
            _upload_serverunreachable(next);
            return 1;
        }
    }

    if (!backingoff) {
        // Nothing goes out for a job whose progress the database could not record.
        if (!job->writeprobed && !_upload_probewrite(job.get())) {
            _upload_stopifunwritable(job);
            return sleepms;
        }

        if (const int token = _upload_checkcurrenttoken(job)) {
            if (job->httpjob) {
                _upload_exchangemade(job.get());
            }
            _upload_stopifunwritable(job);
            return static_cast<unsigned int>(token);
        }

        if (_upload_checkcurrentaddcommit(job.get())) {
            _upload_exchangemade(job.get());
            _upload_stopifunwritable(job);
            return 1;
        }
    }

    int results[2] = {0, 0};
    bool held[2] = {false, false};  // nothing may be posted on it now (the back-off, or its last failure)
    bool finishing = false;  // a connection found the media sent: the next step follows at once
    bool accepted = false;   // the upload server took a block in this pass
    job->blockfailed = false;
    job->blockrefused = false;
    job->blocknoanswer = false;
    job->blockanswered = false;
    job->blockretryafter = 0;
    job->blockunreadable = false;
    job->blockunreached = false;
    job->fileunreadable = false;
    for (int i = 0; i < 2; ++i) {
        _UploadConnection& c = job->conn[i];
        int& r = results[i];
        if (!_upload_underway(c)) {
            // No block is posted during the back-off, nor on a connection within a second of its failure.
            // After the person's start ended a wait, one block asks first: the second connection waits
            // for its answer.
            uint64_t hold = 0;
            if (backingoff) {
                hold = waitleft;
            } else if (c.failedat != 0 && tick < c.failedat + kUploadRepostGapMs) {
                hold = c.failedat + kUploadRepostGapMs - tick;
            } else if (job->startasked && i == 1 && _upload_underway(job->conn[0])) {
                hold = kUploadWouldBlockMs;
            }
            if (hold != 0) {
                held[i] = true;
                r = static_cast<int>(hold < 500 ? hold : 500);
                continue;
            }
        }
        // A connection whose block was accepted in this pass takes its next block at once (once per
        // pass): the answer's wake-up also sends, instead of a pass of its own doing so.
        bool again = !backingoff;
    next:
        if (job->storagefailure != kStorageOk) {
            break;  // a write of the job failed: nothing more goes out, the job stops below
        }
        if (c.sendblock == nullptr) {
            const int prepared = _upload_preparesendbuf(job.get(), i);
            if (prepared == -1) {
                finishing = true;
                if (job->finishstate == 2) {
                    printlog("delete curjob here");
                    _upload_deletejob(job);
                    _upload_forgetjob(job->guid);  // done: it waits for no turn
                }
                r = 0;
                break;
            }
            if (prepared != 0) {
                r = prepared;
                continue;
            }
            _upload_make_sendheader(job.get(), i);
        }
        if (c.sock == -1 && (r = _upload_createsock(job.get(), i)) != 0) {
            continue;
        }
        if (c.headerlen != 0 && c.sentcount < c.headerlen) {
            r = _upload_sendheader(job.get(), i);
            if (r != 0 || c.headerlen != 0) {
                continue;
            }
        }
        if (c.sentcount < c.sendblock->len && (r = _upload_sendbuf(job.get(), i)) != 0) {
            continue;
        }
        r = _upload_recvbuf(job.get(), i);
        if (r == 0) {
            r = _upload_checkrecv(job.get(), i);
            accepted = accepted || (r == 0 && c.sendblock == nullptr);
            if (r == 0 && c.sendblock == nullptr && again && vcurup == job) {
                again = false;
                goto next;
            }
        }
    }
    // The rows of accepted blocks leave the database once the connections have their next blocks on
    // the way, so the transaction's disk sync overlaps the wait for the answers.
    if (job->storagefailure == kStorageOk) {
        _upload_flushacceptedifdue(job.get());
    }
    if (_upload_stopifunwritable(job)) {
        return sleepms;
    }
    if (accepted || job->blockanswered) {
        _upload_serveranswered(job->uploadsvr);  // it answered: whoever waited for it goes on
    }
    if (accepted || job->blockfailed) {
        _upload_exchangemade(job.get());  // a block's exchange ended: the person's start is used
    }
    if (job->blockfailed) {
        // Every failed block goes through the job's back-off: one step for the failures of a pass, none
        // more for a block that fails while the wait already runs (it was on its way before the wait),
        // though its Retry-After still lengthens it. Whatever the server answered is this job's own;
        // only a server that could not be reached makes every job bound for it wait.
        job->blockfailed = false;
        const unsigned int retryafter = job->blockretryafter;
        if (job->retrywait == 0 || job->retrycount == 0) {
            if ((job->blockrefused || job->fileunreadable) && ++job->blockrefusals >= kUploadReplyFailureLimit) {
                _upload_blocksrefused(job);
                return sleepms;
            }
            if (job->blockunreadable) {
                _upload_countunreadable(job.get(), false, std::string());
            }
            _upload_backoff(job.get(), retryafter);
            if (job->blockunreached) {
                job->waitname = crtfun::net_splithostport(job->uploadsvr, nullptr);  // a new address ends it
            }
            if (job->blocknoanswer && !job->blockanswered && !accepted) {
                _upload_serverunreachable(job->uploadsvr);
            }
        } else {
            _upload_lengthenwait(job.get(), retryafter);
        }
        if (!_upload_underway(job->conn[0]) && !_upload_underway(job->conn[1])) {
            return sleepms;
        }
        return 1;
    }
    if (finishing) {
        return 0;
    }
    if (job->conn[0].sendblock == nullptr && job->conn[1].sendblock == nullptr) {
        _upload_noteprogress(job.get());  // nothing to send now (a live job waiting for its recording)
    }
    const int sum = results[0] + results[1];
    for (int i = 0; i < 2; ++i) {
        // Nothing to prepare while the other connection's block is out: that block's answer is what
        // can bring more (the job's last ranges), so the pass waits for it instead of sleeping. A
        // connection held back likewise waits on the other's block, when one is on its way.
        const _UploadConnection& other = job->conn[1 - i];
        g_uploadleftout[i] = (results[i] == 200 && job->conn[i].sendblock == nullptr && other.sendblock != nullptr) ||
                             (held[i] && _upload_underway(other));
    }
    const auto waits = [](int r) { return r == 0 || r == kUploadWouldBlockMs; };
    g_uploadwaitsonsockets = sum > 0 && (waits(results[0]) || g_uploadleftout[0]) &&
                             (waits(results[1]) || g_uploadleftout[1]);
    unsigned int pause = sum < 0 ? 1u : static_cast<unsigned int>(sum);
    for (int i = 0; i < 2; ++i) {
        if (held[i] && static_cast<unsigned int>(results[i]) < pause) {
            pause = static_cast<unsigned int>(results[i]);  // the hold ends then, whatever the other waits for
        }
    }
    return pause;
}

namespace {

void* upload_manager_thread(void* arg)
{
    const uint64_t generation = reinterpret_cast<uintptr_t>(arg);
    {
        std::lock_guard<crtfun::crtmutex> hold(g_uploadctlmtx);
        if (g_uploadthreadstate.load() != 1 || g_uploadgeneration != generation) {
            return nullptr;  // stopped before it ran
        }
        g_uploadthreadstate.store(2);
    }
    unsigned int sleepms = 0;
    pollfd ready[2];
    int readycount = -1;
    while (g_uploadthreadstate.load() == 2) {
        if (readycount < 0) {
            _upload_sleepreading(sleepms);
        } else if (readycount > 0) {
            _upload_waitready(ready, readycount);
        }
        if (g_uploadthreadstate.load() != 2) {
            break;
        }
        std::lock_guard<crtfun::crtmutex> hold(curupmtx);
        // Once an upload stopped because the database cannot record it, the person has read what
        // stopped; the searches that fail meanwhile say nothing more.
        const global_storagequiet quiet(_upload_storagestopheld());
        sleepms = _upload_manager_pass();
        readycount = _upload_readyset(ready);
    }
    {
        std::lock_guard<crtfun::crtmutex> hold(curupmtx);
        if (vcurup) {
            printlog("delete job in upload_thread %x", vcurup->id);
            _upload_deletejob(vcurup);
        }
        for (const _answerwait& w : g_answerwaits) {
            ::close(w.sock);
        }
        g_answerwaits.clear();
        _upload_dropparkedcalls();
        _upload_abandon_httpjob(g_globalhttpjob);
    }
    std::lock_guard<crtfun::crtmutex> hold(g_uploadctlmtx);
    g_uploadthreadstate.store(1);
    g_uploadctlcond.signal();
    return nullptr;
}

}  // namespace

void _upload_wakeup()
{
    std::lock_guard<crtfun::crtmutex> hold(g_uploadwakemtx);
    g_uploadwakeflag = true;
    g_uploadwakecond.signal();
}

void upload_manager_startjob()
{
    std::lock_guard<crtfun::crtmutex> hold(g_uploadctlmtx);
    if (g_uploadthreadstate.load() != 0) {
        return;
    }
    printlog("upload_manager_startjob");
    crtfun::net_setlookupwatcher(&_upload_wakeup);  // a name found or not lets a waiting job go on
    g_uploadthreadstate.store(1);
    const uint64_t generation = ++g_uploadgeneration;
    if (!crtfun::startdetachedthread(upload_manager_thread, reinterpret_cast<void*>(static_cast<uintptr_t>(generation)))) {
        printlog("start upload_manager_thread failed");
        g_uploadthreadstate.store(0);
    }
}

void upload_manager_stopjob()
{
    std::lock_guard<crtfun::crtmutex> hold(g_uploadctlmtx);
    const int state = g_uploadthreadstate.load();
    if (state == 0) {
        return;
    }
    printlog("upload_manager_stopjob");
    if (state == 2 || state == 3) {
        g_uploadthreadstate.store(3);
        _upload_wakeup();
        while (g_uploadthreadstate.load() == 3) {
            g_uploadctlcond.wait(g_uploadctlmtx);
        }
    }
    // A thread started but not yet running sees the state 0 (or a newer generation) and ends.
    g_uploadthreadstate.store(0);
}

void upload_getlock()
{
    curupmtx.lock();
}

void upload_releaselock()
{
    curupmtx.unlock();
}

std::string upload_requestdata(const char* guid, const char* column)
{
    if (guid == nullptr || column == nullptr) {
        return std::string();
    }
    global_dbref db = global_getdb();
    if (!db) {
        return std::string();
    }
    const std::string sql = _upload_sql("select %s from localmedia where guid='%q';", column, guid);
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW &&
        sqlite3_column_text(stmt, 0) != nullptr) {
        value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return value;
}

void _upload_clean_current_network_error()
{
    printlog("upload_clean_current_network_error");
    {
        std::lock_guard<crtfun::crtmutex> hold(curupmtx);
        if (vcurup) {
            vcurup->retrycount = 0;
        }
        _upload_endwaits();
        g_uploadidle.store(false);
    }
    _upload_globalcommit_clearbackoff();
    _upload_wakeup();
}
