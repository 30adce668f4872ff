// The blocks of the current job and its two keep-alive connections to the upload server. Nothing here
// blocks: every socket is non-blocking, and a call that would block tells the pass to wait (up to 5 ms)
// for the socket to become ready.
#include "engine/crtfun.h"
#include "engine/crthttp.h"
#include "engine/global.h"
#include "engine/jobdb.h"
#include "engine/printlog.h"
#include "engine/upload_internal.h"

#include <linux/sockios.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// ---- server names, looked up off the upload lock ---------------------------------------------------

// Looking up a server's name may wait on the network for long (a name server that does not answer).
// The manager holds curupmtx through its pass, and quitting, stopping the uploads or a recording wait
// for that lock, so names are looked up by the engine's shared lookup threads (crthttp.h): the pass
// that needs a name asks for it and goes on, and the lookup's end wakes the manager. The manager keeps
// the lookup it asked for, by host, so that a failure is met once (the next try asks again) and an
// answer that comes late is still used: an address found is kept until a try has used it, however
// late it came, and its finding ends the wait that the name's failure caused. A lookup that outlasts
// an exchange's deadline counts as failed each time it is needed meanwhile (the job backs off).
// An address that refused a connection is asked for again at once and then now and then while the
// name is not used: a name corrected on the name server ends the back-off the refusal caused.
// Guarded by curupmtx.
struct _uploadlookup {
    crtfun::netlookupref lookup;
    bool used = false;      // a try has taken its address
    bool seen = false;      // its end was looked at (_upload_lookupsended)
    uint32_t refused = 0;   // the address that refused a connection, 0 none
    uint64_t askedat = 0;   // engine tick it was asked
};
std::map<std::string, _uploadlookup>& g_uploadlookups = *new std::map<std::string, _uploadlookup>;

// A name whose address refused is asked again this often (engine ms) while nobody uses it.
constexpr uint64_t kUploadRelookMs = 10000;

void _upload_asklookup(_uploadlookup& entry, const std::string& host)
{
    entry.lookup = crtfun::net_lookup(host);
    entry.used = false;
    entry.seen = false;
    entry.askedat = crtfun::get_ms_tick();
}

}  // namespace

int _upload_lookup(const std::string& name, uint32_t& address, int& port, uint64_t* failsat)
{
    std::lock_guard<crtfun::crtmutex> hold(curupmtx);
    const std::string host = crtfun::net_splithostport(name, &port);
    address = 0;
    if (host.empty()) {
        return -1;
    }
    if (host.find_first_not_of("0123456789.") == std::string::npos) {
        address = crtfun::get_ip_port_by_name(name.c_str(), &port);
        return address != 0 ? 1 : -1;
    }
    const uint64_t now = crtfun::net_real_ms();
    _uploadlookup& entry = g_uploadlookups[host];
    if (!entry.lookup) {
        _upload_asklookup(entry, host);
    }
    crtfun::netlookupinfo info = crtfun::net_lookupinfo(entry.lookup);
    if (info.state == crtfun::kLookupFound && entry.used && now - info.ended >= crtfun::kLookupKeepMs) {
        _upload_asklookup(entry, host);  // kept long enough: asked again
        info = crtfun::net_lookupinfo(entry.lookup);
    }
    switch (info.state) {
    case crtfun::kLookupFound:
        address = info.address;
        entry.used = true;
        entry.seen = true;
        entry.refused = 0;
        return 1;
    case crtfun::kLookupFailed:
        g_uploadlookups.erase(host);  // met once; the next try asks again
        return -1;
    case crtfun::kLookupRunning:
    default: {
        const uint64_t fails = info.asked + crtfun::net_timeout_realms(kUploadExchangeMs);
        if (failsat != nullptr) {
            *failsat = fails;
        }
        return now >= fails ? -1 : 0;
    }
    }
}

bool _upload_lookuprunning(const std::string& name)
{
    std::lock_guard<crtfun::crtmutex> hold(curupmtx);
    const auto found = g_uploadlookups.find(crtfun::net_splithostport(name, nullptr));
    return found != g_uploadlookups.end() && found->second.lookup &&
           crtfun::net_lookupinfo(found->second.lookup).state == crtfun::kLookupRunning;
}

void _upload_lookupforget(const std::string& name)
{
    std::lock_guard<crtfun::crtmutex> hold(curupmtx);
    const std::string host = crtfun::net_splithostport(name, nullptr);
    const auto found = g_uploadlookups.find(host);
    if (found == g_uploadlookups.end() || !found->second.lookup) {
        return;
    }
    const crtfun::netlookupinfo info = crtfun::net_lookupinfo(found->second.lookup);
    if (info.state == crtfun::kLookupFound) {
        crtfun::net_lookupforget(host, info.address);
        // Asked again at once: a name already corrected lets the job go on before its back-off ends.
        _upload_asklookup(found->second, host);
        found->second.refused = info.address;
    }
}

void _upload_lookupsended()
{
    const uint64_t tick = crtfun::get_ms_tick();
    std::vector<std::string> found;
    for (auto& [host, entry] : g_uploadlookups) {
        if (!entry.lookup || entry.used) {
            continue;
        }
        const crtfun::netlookupinfo info = crtfun::net_lookupinfo(entry.lookup);
        if (info.state != crtfun::kLookupFound) {
            continue;
        }
        if (entry.refused == 0 || info.address != entry.refused) {
            if (!entry.seen) {
                entry.seen = true;
                found.push_back(host);
            }
        } else if (tick >= entry.askedat + kUploadRelookMs) {
            // Still the address that refused: asked again later, so a correction is seen.
            crtfun::net_lookupforget(host, info.address);
            _upload_asklookup(entry, host);
        }
    }
    for (const std::string& host : found) {
        _upload_namefound(host);
    }
}

namespace {

struct _range {
    uint32_t off = 0;
    uint32_t len = 0;
};

// The first range of the job by offset that is neither being sent by the other connection nor already
// accepted; false when there is none (or no database).
bool _upload_firstrange(const _UploadObject* job, int index, _range& range)
{
    global_dbref db = global_getdb();
    if (!db) {
        return false;
    }
    // Asked once per block, so it must stay cheap: the offsets to pass over are plain comparisons and
    // the rows are walked in the offset index's order (the "+" keeps the planner off the id index),
    // since a list after "not in" and a sort for "order by" each cost a temporary b-tree per query.
    std::string skip;
    const _UploadConnection& other = job->conn[1 - index];
    if (other.sendblock != nullptr && other.fromdb) {
        skip = " and off<>" + std::to_string(other.sendblock->off);
    }
    for (uint32_t off : job->accepted) {
        skip.append(" and off<>");
        skip.append(std::to_string(off));
    }
    std::vector<uint32_t> awaited;
    _upload_awaitedblocks(job, awaited);
    for (uint32_t off : awaited) {
        skip.append(" and off<>");
        skip.append(std::to_string(off));
    }
    const std::string sql = "select off,len from uploadprocess where +id=" + std::to_string(job->id) + skip +
                            " order by off limit 1";
    sqlite3_stmt* stmt = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        range.off = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
        range.len = static_cast<uint32_t>(sqlite3_column_int64(stmt, 1));
        found = true;
    }
    sqlite3_finalize(stmt);
    return found;
}

// The statements deleting the rows of the accepted blocks.
std::string _upload_acceptedsql(const _UploadObject* job)
{
    std::string sql;
    for (uint32_t off : job->accepted) {
        sql += _upload_sql("delete from uploadprocess where id=%u and off=%u;", job->id, off);
    }
    return sql;
}

// Cuts a range longer than one block, in one transaction so that a crash leaves either the old range or
// the new rows: new rows of one block each from off + 64 KiB upwards (at most kUploadMaxCutRows), then
// one row with whatever remains, and the first row shortened to one block. The rows of accepted blocks
// go in the same commit.
bool _upload_cutrange(_UploadObject* job, const _range& range)
{
    const uint32_t id = job->id;
    const uint64_t end = static_cast<uint64_t>(range.off) + range.len;
    uint64_t pos = static_cast<uint64_t>(range.off) + kUploadBlockSize;
    std::string sql = "begin;" + _upload_acceptedsql(job);
    for (int n = 0; n < kUploadMaxCutRows && pos + kUploadBlockSize <= end; ++n, pos += kUploadBlockSize) {
        sql += _upload_sql("insert into uploadprocess(id,off,len) values (%u,%u,%u);", id, static_cast<uint32_t>(pos),
                           kUploadBlockSize);
    }
    if (pos < end) {
        sql += _upload_sql("insert into uploadprocess(id,off,len) values (%u,%u,%u);", id, static_cast<uint32_t>(pos),
                           static_cast<uint32_t>(end - pos));
    }
    sql += _upload_sql("update uploadprocess set len=%u where id=%u and off=%u;", kUploadBlockSize, id, range.off);
    sql += "commit;";
    if (!_upload_jobtransaction(job, sql)) {
        return false;
    }
    job->accepted.clear();
    return true;
}

// Reads `len` bytes at `off` of the file into the block; false when the file cannot be read in full.
bool _upload_readblock(_UploadObject* job, uint32_t off, uint32_t len, crtfun::_memitem* block)
{
    if (len > block->size) {
        return false;
    }
    if (off == kUploadEffectMarker) {
        FILE* effect = std::fopen(crtfun::replacefileext(job->localimg, "etf").c_str(), "rb");
        if (effect == nullptr) {
            return false;
        }
        const size_t n = std::fread(block->buf, 1, len, effect);
        std::fclose(effect);
        return n == len;
    }
    if (job->file == nullptr) {
        job->file = std::fopen(job->filename.c_str(), "rb");
        if (job->file == nullptr) {
            return false;
        }
    }
    if (fseeko(job->file, static_cast<off_t>(off), SEEK_SET) != 0) {
        return false;
    }
    const size_t n = std::fread(block->buf, 1, len, job->file);
    if (n != len) {
        // The file may have been replaced or may still grow: open it again next time.
        std::fclose(job->file);
        job->file = nullptr;
        return false;
    }
    return true;
}

// The media file's job is complete once no range is left and no block is in flight.
int _upload_finish(_UploadObject* job, int index)
{
    job->remainsize = 0;
    global_putstatusdispatch(5, 1, job->guid.c_str(), "100");
    printlog("[%d] job %s %u is finish %d.", index, job->guid.c_str(), job->id, job->finishstate);
    if (job->finishstate == 0) {
        job->finishstate = 1;
        if (!job->finishcommit.empty()) {
            job->precommit = job->precommit.empty() ? job->finishcommit : job->precommit + "|" + job->finishcommit;
            job->finishcommit.clear();
            printlog("need do post commit first");
            _upload_savechange(4, job);
        }
    } else if (job->finishstate == 1) {
        job->status = 3;
        _upload_savechange(1, job);
        g_uploadidle.store(false);
        job->finishstate = 2;
    }
    return -1;
}

// Bytes the socket still holds: not sent yet, or sent and not acknowledged by the peer.
uint32_t _upload_queued(int sock)
{
    int n = 0;
    return ::ioctl(sock, SIOCOUTQ, &n) == 0 && n > 0 ? static_cast<uint32_t>(n) : 0;
}

// A block sits in the socket's buffer long after send() took it; the peer acknowledging some of it
// (the queue falls) is the link moving, for the inactivity time-out and the exchange's deadline alike.
void _upload_noteacknowledged(_UploadConnection& c, uint64_t now)
{
    const uint32_t queued = _upload_queued(c.sock);
    if (queued < c.queued) {
        c.lastactive = now;
        c.movedat = now;
    }
    c.queued = queued;
}

// A block's exchange has failed: the connection is given up (what its socket still holds is dropped,
// so the block does not go twice at once), and the block made ready to go again, header first. The
// failure goes through the job's back-off (the pass takes one step for all of its failures), except
// once for a kept-alive connection the server closed before answering (`closed`): a server may close
// an idle connection just as the next block goes out, and that block goes again at once on a new one.
// `refused`: the upload server refused the block for good, which is the job's own failure. `answered`:
// the server answered the block with a status of the block's own (a refusal, a 500, a page), which
// backs off this job alone and ends the server's wait; no answer at all, or 408, 429 or 503, is the
// server's (busy, silent, unreachable) and makes every job bound for it wait.
int _upload_blockfailed(_UploadObject* job, int index, bool closed, bool refused = false, bool answered = false)
{
    _UploadConnection& c = job->conn[index];
    const bool free = closed && c.reused && c.recvtext.empty();
    if (!c.reused && c.headerlen != 0 && c.sentcount == 0) {
        // The connection never took a byte: refused, unreachable or silent. The address the name gave
        // is not kept, so a name that now points elsewhere is looked up again at the next try.
        _upload_lookupforget(job->uploadsvr);
        job->blockunreached = !free;
    }
    _upload_abortsock(c);
    c.reused = false;
    c.headerlen = static_cast<uint32_t>(c.header.size());
    c.sentcount = 0;
    _upload_resetanswer(c);
    if (!free) {
        c.failedat = crtfun::get_ms_tick();
        job->blockfailed = true;
        job->blockrefused = job->blockrefused || refused;
        (answered ? job->blockanswered : job->blocknoanswer) = true;
    }
    return -1;
}

int _upload_wouldblock(_UploadObject* job, int index)
{
    _UploadConnection& c = job->conn[index];
    const uint64_t now = crtfun::net_real_ms();
    _upload_noteacknowledged(c, now);
    const bool silent = now - c.lastactive > crtfun::net_timeout_realms(crtfun::kHttpIoTimeoutMs);
    const uint64_t since = c.movedat > c.exchangestart ? c.movedat : c.exchangestart;
    const bool late = now - since > crtfun::net_timeout_realms(kUploadExchangeMs);
    if (silent || late) {
        printlog(silent ? "socket [%d] timeout" : "socket [%d] exchange too long", index);
        return _upload_blockfailed(job, index, false);
    }
    return kUploadWouldBlockMs;
}

bool _upload_isblocking(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == EINTR || error == ENOTCONN;
}

// A failed send or receive: `closed` when the peer closed or reset the connection.
int _upload_connfail(_UploadObject* job, int index, const char* format, long result, int error, bool closed,
                     bool refused = false, bool answered = false)
{
    printlog(format, index, static_cast<int>(result), error);
    return _upload_blockfailed(job, index, closed, refused, answered);
}

// What a block's answer that is not an acceptance asks of the job: the wait its Retry-After asks for,
// and for a refusing status the upload server's own words (the "msg" of its JSON body), which the
// person reads should the refusals stop the job. True when it is the server's own refusal (its JSON).
bool _upload_readrefusal(_UploadObject* job, const std::string& text, bool refusing)
{
    const size_t headerend = text.find("\r\n\r\n");
    const std::string header = text.substr(0, headerend);
    std::string value;
    if (crtfun::http_headervalue(header, "Retry-After", value)) {
        const unsigned int asked = _upload_retryafter(value);
        if (asked > job->blockretryafter) {
            job->blockretryafter = asked;
        }
    }
    if (!refusing) {
        return false;
    }
    const int status = crtfun::http_parsestatusline(header.substr(0, header.find("\r\n")));
    const std::string body = headerend == std::string::npos ? std::string() : text.substr(headerend + 4);
    const _upload_reading reading = _upload_readanswer(status, 0, body);
    if (reading.json) {
        job->blockmsg = reading.msg;
    }
    return reading.json;
}

bool _upload_peerclosed(long result, int error)
{
    return result == 0 || error == ECONNRESET || error == EPIPE;
}

int _upload_send(_UploadObject* job, int index, const char* data, uint32_t length)
{
    _UploadConnection& c = job->conn[index];
    const ssize_t n = ::send(c.sock, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
        c.sentcount += static_cast<uint32_t>(n);
        c.lastactive = crtfun::net_real_ms();
        c.movedat = c.lastactive;
        c.queued = _upload_queued(c.sock);
        job->speed.adddata(static_cast<unsigned int>(n));
        return 0;
    }
    const int error = errno;
    if (n < 0 && _upload_isblocking(error)) {
        return _upload_wouldblock(job, index);
    }
    return _upload_connfail(job, index, "socket [%d] error %d,%d", static_cast<long>(n), error,
                            _upload_peerclosed(static_cast<long>(n), error));
}

}  // namespace

bool _upload_flushaccepted(_UploadObject* job)
{
    if (job->accepted.empty()) {
        return true;
    }
    const std::string sql = "begin;" + _upload_acceptedsql(job) + "commit;";
    if (!_upload_jobtransaction(job, sql)) {
        return false;
    }
    job->accepted.clear();
    return true;
}

void _upload_flushacceptedifdue(_UploadObject* job)
{
    const size_t waiting = job->accepted.size();
    if (waiting == 0) {
        return;
    }
    bool due = waiting >= kUploadDeleteBatchMost || crtfun::get_ms_tick() - job->acceptedtick >= kUploadDeleteDelayMs;
    if (!due && waiting >= kUploadDeleteBatch) {
        // Both answers are still to come: the commit overlaps the wait for them.
        const uint64_t now = crtfun::net_real_ms();
        due = true;
        for (const _UploadConnection& c : job->conn) {
            if (c.sendblock != nullptr &&
                (c.sock == -1 || c.sentcount < c.sendblock->len || now - c.sentat > kUploadJustSentMs)) {
                due = false;
            }
        }
    }
    if (due) {
        _upload_flushaccepted(job);
    }
}

int _upload_preparesendbuf(_UploadObject* job, int index)
{
    _UploadConnection& c = job->conn[index];
    if (crtfun::_memitem* live = job->liveblocks.getblock()) {
        c.sendblock = live;
        c.fromdb = false;
        return 0;
    }
    const bool readsdb = (job->status == 1 && index == 1) || job->status == 2 || job->status == 16;
    if (!readsdb) {
        return 200;
    }
    _range range;
    if (!_upload_firstrange(job, index, range)) {
        const _UploadConnection& other = job->conn[1 - index];
        std::vector<uint32_t> awaited;
        _upload_awaitedblocks(job, awaited);
        if (other.sendblock == nullptr && awaited.empty() && (job->status == 2 || job->status == 16) &&
            global_isdbopen() && _upload_flushaccepted(job)) {
            return _upload_finish(job, index);
        }
        return 200;
    }
    if (range.len > kUploadBlockSize) {
        if (!_upload_cutrange(job, range)) {
            return 200;
        }
        range.len = kUploadBlockSize;
    }
    crtfun::_memitem* block = job->freeblocks.getornewblock();
    if (block == nullptr) {
        return 200;
    }
    if (range.len == 0 || !_upload_readblock(job, range.off, range.len, block)) {
        job->freeblocks.putblock(block);
        printlog("error:can not read filedata off:%u,len:%u", range.off, range.len);
        if (range.len == 0) {
            // An empty range carries nothing: drop it rather than read it for ever.
            _upload_jobtransaction(job, _upload_sql("delete from uploadprocess where id=%u and off=%u and len=0", job->id,
                                                    range.off));
        } else {
            // The clip cannot be read (removed, not readable, cut short): the job's own failure, which
            // takes a step of its back-off (so that it gives way to the other jobs) and, repeated,
            // stops it. Its range stays for a later start.
            job->blockfailed = true;
            job->fileunreadable = true;
        }
        return 200;
    }
    block->off = range.off;
    block->len = range.len;
    c.sendblock = block;
    // The row stays until the server has accepted the block (_upload_checkrecv).
    c.fromdb = true;
    return 0;
}

void _upload_make_sendheader(_UploadObject* job, int index)
{
    _UploadConnection& c = job->conn[index];
    const crtfun::_memitem* block = c.sendblock;
    const bool effect = block->off >= kUploadEffectMarker;
    const uint32_t offset = effect ? block->off + kUploadEffectShift : block->off;  // modulo 2^32
    const char* mode = job->filetype == 16 ? "up" : job->status == 1 ? "live" : "rec";
    char header[kUploadMaxHeader];
    std::snprintf(header, sizeof header,
                  "POST /upload?t=%s&o=%u&l=%u&m=%s&p=%s HTTP/1.1\r\nHost: %s\r\nContent-Length: %u\r\n"
                  "User-Agent: zizuvozizir\r\nConnection: Keep-Alive\r\n\r\n",
                  job->uploadtoken.c_str(), offset, block->len, mode, effect ? "etf" : job->fileext.c_str(),
                  job->uploadsvr.c_str(), block->len);
    c.header = header;
    c.headerlen = static_cast<uint32_t>(c.header.size());
    c.sentcount = 0;
    _upload_resetanswer(c);
    // A kept-alive connection may have been idle for long: its inactivity counts from this block on.
    c.lastactive = crtfun::net_real_ms();
    c.exchangestart = c.lastactive;
    c.movedat = 0;
    c.queued = 0;
}

void _upload_setresolver(uint32_t (*resolve)(const char* name, int* port))
{
    std::lock_guard<crtfun::crtmutex> hold(curupmtx);
    crtfun::net_setresolver(resolve);
    g_uploadlookups.clear();
}

int _upload_createsock(_UploadObject* job, int index)
{
    _UploadConnection& c = job->conn[index];
    int port = 0;
    uint32_t address = 0;
    const int found = _upload_lookup(job->uploadsvr, address, port, nullptr);
    if (found == 0) {
        return 500;  // woken when the lookup ends
    }
    if (found < 0 || port == 0) {
        printlog("translate ip port :%u:%d error", address, port);
        return _upload_blockfailed(job, index, false);
    }
    printlog("try connect[%d] %s", index, job->uploadsvr.c_str());
    c.sock = crtfun::createconnectsocket(address, port, false);
    if (c.sock < 0) {
        c.sock = -1;
        printlog("create socket [%d] error", index);
        return _upload_blockfailed(job, index, false);
    }
    // Room for a whole block and its header in the socket's buffer, so that one send hands the block
    // over and the pass does not wait on the socket for each piece of it.
    const int sendbuffer = 4 * static_cast<int>(kUploadBlockSize);
    setsockopt(c.sock, SOL_SOCKET, SO_SNDBUF, &sendbuffer, sizeof sendbuffer);
    c.lastactive = crtfun::net_real_ms();
    c.exchangestart = c.lastactive;  // the block goes again from its header
    c.movedat = 0;
    c.queued = 0;
    c.reused = false;
    c.headerlen = static_cast<uint32_t>(c.header.size());
    c.sentcount = 0;
    _upload_resetanswer(c);
    return 0;
}

int _upload_sendheader(_UploadObject* job, int index)
{
    _UploadConnection& c = job->conn[index];
    const int r = _upload_send(job, index, c.header.data() + c.sentcount, c.headerlen - c.sentcount);
    if (r == 0 && c.sentcount >= c.headerlen) {
        c.headerlen = 0;
        c.sentcount = 0;
    }
    return r;
}

int _upload_sendbuf(_UploadObject* job, int index)
{
    _UploadConnection& c = job->conn[index];
    const crtfun::_memitem* block = c.sendblock;
    const int r = _upload_send(job, index, reinterpret_cast<const char*>(block->buf) + c.sentcount, block->len - c.sentcount);
    if (r == 0 && c.sentcount >= block->len) {
        c.sentat = crtfun::net_real_ms();
    }
    return r;
}

int _upload_recvbuf(_UploadObject* job, int index)
{
    _UploadConnection& c = job->conn[index];
    char buffer[1024];
    const ssize_t n = ::recv(c.sock, buffer, sizeof buffer - 1, MSG_DONTWAIT);
    if (n > 0) {
        // The head is read as the service's replies are: cookies past their bound are skipped, so an
        // answer that sets many is read like any other.
        if (c.answerhead.current() == crtfun::httpheadreader::kMore) {
            size_t used = 0;
            c.answerhead.feed(buffer, static_cast<size_t>(n), c.recvtext, &used);
            if (c.answerhead.current() == crtfun::httpheadreader::kDone) {
                c.recvtext.append(buffer + used, static_cast<size_t>(n) - used);
            }
        } else if (c.answerhead.current() == crtfun::httpheadreader::kDone) {
            c.recvtext.append(buffer, static_cast<size_t>(n));
        }
        c.lastactive = crtfun::net_real_ms();
        return 0;
    }
    const int error = errno;
    if (n < 0 && _upload_isblocking(error)) {
        if (c.sentcount < c.sendblock->len) {
            return 0;  // still sending: nothing to wait for yet
        }
        return _upload_wouldblock(job, index);
    }
    return _upload_connfail(job, index, "receive [%d] error %d,%d", static_cast<long>(n), error,
                            _upload_peerclosed(static_cast<long>(n), error));
}

_upload_answer _upload_parseanswer(const std::string& text)
{
    _upload_answer answer;
    static const char kVersion[] = "HTTP/1.";
    const size_t prefix = text.size() < sizeof kVersion - 1 ? text.size() : sizeof kVersion - 1;
    if (text.compare(0, prefix, kVersion, prefix) != 0 || text.size() > kUploadMaxAnswer) {
        answer.status = -1;
        return answer;
    }
    const size_t lineend = text.find("\r\n");
    if (lineend == std::string::npos) {
        return answer;  // the status line is not complete yet
    }
    const int status = crtfun::http_parsestatusline(text.substr(0, lineend));
    if (status < 0) {
        answer.status = -1;
        return answer;
    }
    const size_t headerend = text.find("\r\n\r\n");
    if (headerend == std::string::npos) {
        return answer;
    }
    const std::string header = text.substr(0, headerend);
    const size_t bodystart = headerend + 4;
    std::string value;
    size_t end = text.size();
    if (crtfun::http_headervalue(header, "Content-Length", value) && !value.empty() && value.size() <= 9 &&
        value.find_first_not_of("0123456789") == std::string::npos) {
        const size_t length = static_cast<size_t>(std::stoul(value));
        if (text.size() < bodystart + length) {
            return answer;  // the body is not complete yet; it is bounded by kUploadMaxAnswer
        }
        end = bodystart + length;
    } else {
        // Chunks or a body ended by closing: the answer cannot be told from what follows it.
        answer.closeafter = true;
    }
    if (end < text.size()) {
        answer.closeafter = true;  // bytes nobody asked for
    }
    if (crtfun::http_headervalue(header, "Connection", value) && strcasecmp(value.c_str(), "close") == 0) {
        answer.closeafter = true;
    }
    answer.status = status;
    return answer;
}

int _upload_checkrecv(_UploadObject* job, int index)
{
    _UploadConnection& c = job->conn[index];
    _upload_answer answer = _upload_parseanswer(c.recvtext);
    if (c.answerhead.current() == crtfun::httpheadreader::kTooLong) {
        answer.status = -1;  // a head without end
    }
    if (answer.status == -2) {
        return 0;  // keep waiting
    }
    crtfun::_memitem* block = c.sendblock;
    if (answer.status < 0 || _upload_statusverdict(answer.status) != kAnswerDone || c.sentcount < block->len) {
        // Refused, asked for later, garbage, or an answer before the whole block was sent: the block
        // goes again after the job's back-off.
        printlog("[%d] block %u,%u answered %d", index, block->off, block->len, answer.status);
        // Only the upload server's own words refuse a block: a refusing status with a page instead (a
        // portal or a proxy on the path) cannot be read, and is asked again later like garbage.
        const bool refusing = answer.status >= 0 && _upload_statusverdict(answer.status) == kAnswerRefused;
        const bool refused = answer.status >= 0 && _upload_readrefusal(job, c.recvtext, refusing);
        if (answer.status < 0 || (refusing && !refused)) {
            job->blockunreadable = true;
        }
        // Whatever came is an answer (408, 429 and 503 too): the server was reached, and the answer is
        // this block's own.
        return _upload_connfail(job, index, "receive [%d] error %d,%d", answer.status, 0, false, refused, true);
    }
    if (c.fromdb) {
        if (job->accepted.empty()) {
            job->acceptedtick = crtfun::get_ms_tick();
        }
        job->accepted.push_back(block->off);
    }
    job->remainsize = job->remainsize > block->len ? job->remainsize - block->len : 0;
    c.sendblock = nullptr;
    c.fromdb = false;
    job->freeblocks.putblock(block);
    if (job->filesize != 0) {
        global_putstatusdispatch(5, 1, job->guid.c_str(), std::to_string(_upload_percent(job)).c_str());
    }
    job->retrycount = 0;
    job->blockrefusals = 0;
    _upload_noteprogress(job);
    c.headerlen = 0;
    c.sentcount = 0;
    c.failedat = 0;
    _upload_resetanswer(c);
    if (answer.closeafter) {
        _upload_closesock(c);
        c.reused = false;
    } else {
        c.reused = true;
    }
    return 0;
}

void _upload_resetanswer(_UploadConnection& connection)
{
    connection.recvtext.clear();
    connection.answerhead = crtfun::httpheadreader(kUploadMaxAnswer);
}

bool _upload_underway(const _UploadConnection& connection)
{
    return connection.sendblock != nullptr && connection.sock != -1 &&
           !(connection.headerlen != 0 && connection.sentcount == 0);
}
