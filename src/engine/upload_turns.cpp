// Who waits and who goes next: the upload manager's decisions about time, kept apart from its sockets
// and its database so that they can be read in one sitting. The rules, each of which the upload
// simulation checks (docs/architecture.md, "Waits and turns"):
//
//   1. An answer binds the exchange it answered. Whatever a server answers (any status, 408, 429 and
//      503 included, any Retry-After, a page, a refusal), only the job whose call or block got it backs
//      off: its own step (count x 30 s - 20 s), lengthened to the answer's Retry-After (at most
//      kUploadRetryAfterMostMs), which holds for that job's next exchanges. Another job bound for the
//      same server makes its own first try.
//   2. Only a server that could not be reached (no connection, no answer by the deadline, a name not
//      found) makes the jobs bound for it wait together: its shared wait grows with such failures in a
//      row, whichever job met them, one job tries when it ends (the one that waited longest), and any
//      answer from the server ends it for all.
//   3. Turns are fair: when the current job must wait, the job that has waited longest for its turn
//      goes next (a live recording first, then the jobs started on a cellular network, then the others;
//      within each, the job that left its last turn longest ago, jobs never taken up first).
//   4. Every held job is told: a job that may upload and has not got on for kUploadStallMs is told
//      once, whether it is current, set aside, waiting for its turn or for a name.
//   5. What a job waits for wakes it: the end of its wait, the lookup of its server's name, a new
//      address for a name whose old one refused it.
//   6. The person's start asks at once: it ends the job's own back-off and its Retry-After, and lets it
//      make one exchange inside its server's shared wait. A network change ends the back-offs, not what
//      a Retry-After asked for.
//
// Everything here is guarded by curupmtx.
#include "engine/crthttp.h"
#include "engine/global.h"
#include "engine/jobdb.h"
#include "engine/printlog.h"
#include "engine/upload_internal.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- servers that could not be reached --------------------------------------------------------------

// A server ("host:port") that could not be reached: every job whose next exchange goes to it waits
// with it, so ten jobs knock on a server that is down no more often than one would. Its wait grows with
// such failures in a row (count x 30 s - 20 s), whichever job met them; any answer ends it.
struct _serverwait {
    int32_t count = 0;
    uint64_t until = 0;  // engine tick
};
std::map<std::string, _serverwait>& g_serverwaits = *new std::map<std::string, _serverwait>;

// ---- jobs set aside ------------------------------------------------------------------------------------

// A job set aside while it waits, so that the other jobs upload meanwhile: its wait and its counts,
// taken up again when it is chosen again. `until` 0: the wait is over and the manager was told.
struct _asidejob {
    uint64_t until = 0;  // engine tick
    uint64_t asked = 0;  // engine tick until which its last answer's Retry-After holds (askeduntil)
    int32_t retrycount = 0;
    int32_t replyfailures = 0;
    int32_t unreadablereplies = 0;
    bool unreadabletold = false;
    int32_t blockrefusals = 0;
    std::string blockmsg;
    int32_t status = 0;      // for the network policy while it waits
    uint64_t progressat = 0; // net_real_ms() when it last got on, 0 not known yet
    bool stalltold = false;
    std::string lookup;      // the server whose name it waits for ("host:port"): its wait ends with the lookup
    std::string waitname;    // the name whose failure caused its back-off (a new address ends it)
};
std::map<std::string, _asidejob>& g_asidejobs = *new std::map<std::string, _asidejob>;

// Jobs the person started while they were not current: their next load asks at once (rule 6).
std::set<std::string>& g_startedjobs = *new std::set<std::string>;

// When each job last left its turn (a sequence, so that the manual clock's ties cannot arise); a job
// never taken up has none and comes first.
std::map<std::string, uint64_t>& g_turnleft = *new std::map<std::string, uint64_t>;
uint64_t g_turnseq = 0;

// A search for another job to take a waiting job's place that found none is not made again for the
// same wait within kUploadAsideSearchMs (engine ms); one search looks at kUploadAsideSearchMost jobs
// at most (jobs that would wait too are set aside as they are found), the rest in the next pass.
constexpr uint64_t kUploadAsideSearchMs = 5000;
constexpr int kUploadAsideSearchMost = 16;
// The most rows a search for the next job looks at; jobs beyond wait for the next search.
constexpr int kUploadTurnSearchMost = 512;
std::string& g_asidesearchguid = *new std::string;
uint64_t g_asidesearchuntil = 0;
uint64_t g_asidesearchat = 0;

std::string _upload_hostof(const std::string& hostport)
{
    return crtfun::net_splithostport(hostport, nullptr);
}

// The job told it is held (rule 4), once for a run without progress.
void _upload_tellstalled(const std::string& guid)
{
    const std::string sentence = "视频上传已有" + std::to_string(kUploadStallMs / 60000) + "分钟没有进展，仍在自动重试";
    printlog("upload not getting on:%s", guid.c_str());
    global_putstatusdispatch(3, kErrorUploadDelayed, sentence.c_str(), guid.c_str());
}

bool _upload_stalled(uint64_t progressat, uint64_t now)
{
    return progressat != 0 && now - progressat >= crtfun::net_timeout_realms(kUploadStallMs);
}

// Whether the job is set aside with a wait that is not over yet.
bool _upload_asidewaits(const std::string& guid, uint64_t tick)
{
    const auto found = g_asidejobs.find(guid);
    return found != g_asidejobs.end() && found->second.until > tick;
}

}  // namespace

// ---- servers ----------------------------------------------------------------------------------------------

std::string _upload_urlhost(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos || url.compare(0, scheme, "action") == 0) {
        return std::string();
    }
    const size_t start = scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string _upload_nexthost(const _UploadObject* job)
{
    if (job->uploadtoken.empty()) {
        return global_servicehost();
    }
    if (!job->precommit.empty()) {
        return _upload_urlhost(job->precommit.substr(0, job->precommit.find('|')));
    }
    return job->uploadsvr;
}

uint64_t _upload_serverwait(const std::string& host, uint64_t tick)
{
    const auto found = host.empty() ? g_serverwaits.end() : g_serverwaits.find(host);
    if (found == g_serverwaits.end()) {
        return 0;
    }
    return found->second.until > tick ? found->second.until - tick : 0;
}

void _upload_serverunreachable(const std::string& host)
{
    if (host.empty()) {
        return;
    }
    _serverwait& w = g_serverwaits[host];
    w.count = std::min(w.count + 1, 1000);
    w.until = crtfun::get_ms_tick() + static_cast<uint64_t>(w.count) * 30000u - 20000u;
    printlog("server %s not reached %d, all wait %d ms", host.c_str(), w.count, w.count * 30000 - 20000);
}

void _upload_serveranswered(const std::string& host)
{
    g_serverwaits.erase(host);
}

void _upload_noteserverof(const std::string& url, int ret, int error)
{
    const std::string host = _upload_urlhost(url);
    if (host.empty()) {
        return;
    }
    if (_upload_unreached(ret, error)) {
        _upload_serverunreachable(host);
    } else {
        _upload_serveranswered(host);
    }
}

uint64_t _upload_serverwaitof(const std::string& url, uint64_t tick)
{
    return _upload_serverwait(_upload_urlhost(url), tick);
}

// ---- one job's wait ---------------------------------------------------------------------------------------

uint64_t _upload_ownwait(_UploadObject* job, uint64_t tick)
{
    if (job->retrywait != 0) {
        // The job's own back-off ends when its count is cleared (a network change); what its last
        // answer's Retry-After asked for holds all the same.
        const uint64_t until = std::max(job->retrycount != 0 ? job->retryuntil : 0, job->askeduntil);
        job->retrywait = until > tick ? static_cast<int32_t>(until - tick) : 0;
    }
    return static_cast<uint64_t>(job->retrywait);
}

uint64_t _upload_waitleft(_UploadObject* job, uint64_t tick)
{
    const uint64_t own = _upload_ownwait(job, tick);
    // The person's start lets the job try its server once, whatever the others met there.
    const uint64_t shared = job->startasked ? 0 : _upload_serverwait(_upload_nexthost(job), tick);
    return std::max(own, shared);
}

void _upload_exchangemade(_UploadObject* job)
{
    job->startasked = false;
}

void _upload_backoff(_UploadObject* job, unsigned int retryafter)
{
    if (retryafter != 0) {
        const uint64_t asked = crtfun::get_ms_tick() + std::min(retryafter, kUploadRetryAfterMostMs);
        job->askeduntil = std::max(job->askeduntil, asked);
    }
    job->waitname.clear();
    job->retrycount += 1;
    job->retrywait = static_cast<int32_t>(
        _upload_backoffwait(static_cast<unsigned int>(job->retrycount * 30000 - 20000), retryafter));
    job->retryuntil = crtfun::get_ms_tick() + static_cast<uint64_t>(job->retrywait);
    printlog("upload something wrong,sleep %d ms", job->retrywait);
}

void _upload_lengthenwait(_UploadObject* job, unsigned int retryafter)
{
    if (retryafter == 0) {
        return;
    }
    const uint64_t tick = crtfun::get_ms_tick();
    const uint64_t until = tick + std::min(retryafter, kUploadRetryAfterMostMs);
    job->askeduntil = std::max(job->askeduntil, until);
    if (until > job->retryuntil) {
        job->retryuntil = until;
        job->retrywait = static_cast<int32_t>(until - tick);
        printlog("upload wait lengthened,sleep %d ms", job->retrywait);
    }
}

unsigned int _upload_backoffwait(unsigned int step, unsigned int retryafter)
{
    const unsigned int asked = retryafter < kUploadRetryAfterMostMs ? retryafter : kUploadRetryAfterMostMs;
    return asked > step ? asked : step;
}

// ---- jobs set aside, and turns -------------------------------------------------------------------------

void _upload_setaside(const _UploadRef& job, uint64_t until, const std::string& lookup, bool hadturn)
{
    _asidejob& a = g_asidejobs[job->guid];
    a.until = until;
    a.asked = job->askeduntil;
    a.lookup = lookup;
    a.waitname = job->waitname;
    a.retrycount = job->retrycount;
    a.replyfailures = job->replyfailures;
    a.unreadablereplies = job->unreadablereplies;
    a.unreadabletold = job->unreadabletold;
    a.blockrefusals = job->blockrefusals;
    a.blockmsg = job->blockmsg;
    a.status = job->status;
    a.progressat = job->progressat != 0 ? job->progressat : crtfun::net_real_ms();
    a.stalltold = job->stalltold;
    if (hadturn) {
        g_turnleft[job->guid] = ++g_turnseq;
    }
    if (job->startasked) {
        g_startedjobs.insert(job->guid);  // it has not had its exchange yet
    }
    const uint64_t tick = crtfun::get_ms_tick();
    printlog("set aside %s for %llu ms", job->guid.c_str(), static_cast<unsigned long long>(until > tick ? until - tick : 0));
    _upload_deletejob(job);
}

void _upload_takeup(_UploadObject* job)
{
    if (g_startedjobs.erase(job->guid) != 0) {
        job->startasked = true;
    }
    const auto found = g_asidejobs.find(job->guid);
    if (found == g_asidejobs.end()) {
        return;
    }
    const _asidejob& a = found->second;
    job->retrycount = a.retrycount;
    job->replyfailures = a.replyfailures;
    job->unreadablereplies = a.unreadablereplies;
    job->unreadabletold = a.unreadabletold;
    job->blockrefusals = a.blockrefusals;
    job->blockmsg = a.blockmsg;
    job->waitname = a.waitname;
    const uint64_t tick = crtfun::get_ms_tick();
    job->askeduntil = a.asked;
    if (a.until > tick && (a.retrycount != 0 || a.asked > tick)) {
        job->retryuntil = a.until;
        job->retrywait = static_cast<int32_t>(a.until - tick);
    }
    // The time it waited set aside counts as time without getting on: waiting is being held.
    job->progressat = a.progressat;
    job->stalltold = a.stalltold;
    g_asidejobs.erase(found);
}

bool _upload_asidedue(uint64_t tick)
{
    bool due = false;
    for (auto& entry : g_asidejobs) {
        const bool lookedup = !entry.second.lookup.empty() && !_upload_lookuprunning(entry.second.lookup);
        if (entry.second.until != 0 && (entry.second.until <= tick || lookedup)) {
            entry.second.until = 0;
            due = true;
        }
    }
    return due;
}

_UploadRef _upload_nextjob(const std::string& exclude, uint64_t tick, bool& failed)
{
    failed = false;
    global_dbref db = global_getdb();
    if (!db) {
        return nullptr;
    }
    // Every job that may upload, sorted here rather than by the database: the turns live in memory.
    global_dbstatement select(db, "select guid,status from localmedia where status=1 or status=16 or status=2");
    struct candidate {
        std::string guid;
        int rank = 0;
        uint64_t left = 0;
        int row = 0;
    };
    bool any = false;
    candidate best;
    int rc = SQLITE_DONE;
    for (int row = 0; row < kUploadTurnSearchMost && (rc = select.step()) == SQLITE_ROW; ++row) {
        candidate c{select.text(0), 0, 0, row};
        const int status = static_cast<int>(select.integer(1));
        c.rank = status == 1 ? 0 : status == 16 ? 1 : 2;
        if (c.guid == exclude || _upload_isheld(c.guid) || _upload_asidewaits(c.guid, tick) || _upload_callout(c.guid)) {
            continue;
        }
        const auto left = g_turnleft.find(c.guid);
        c.left = left != g_turnleft.end() ? left->second : 0;
        if (!any || c.rank < best.rank || (c.rank == best.rank && c.left < best.left)) {
            best = std::move(c);
            any = true;
        }
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        select.reportfailure();
        failed = true;
        return nullptr;
    }
    if (!any) {
        return nullptr;
    }
    return _upload_fetchjob(_upload_sql("guid='%q'", best.guid.c_str()), &failed);
}

namespace {

// Another job that may go on now, by turns, or none. Jobs found on the way that would wait too (their
// own wait, their server's) are set aside until it lets them go on. `all`: every job was looked at.
_UploadRef _upload_findanother(const _UploadRef& job, uint64_t tick, bool& all)
{
    all = false;
    for (int n = 0; n < kUploadAsideSearchMost; ++n) {
        bool failed = false;
        const _UploadRef other = _upload_nextjob(job->guid, tick, failed);
        if (!other) {
            all = !failed;
            return nullptr;
        }
        const uint64_t wait = _upload_waitleft(other.get(), tick);
        if (wait == 0) {
            return other;
        }
        _upload_setaside(other, tick + wait, std::string(), false);  // looked at, not its turn
    }
    return nullptr;
}

}  // namespace

bool _upload_giveway(const _UploadRef& job, uint64_t until, uint64_t tick, const std::string& lookup)
{
    if (job->status == 1) {
        return false;  // a live recording keeps its place: its data is being made now
    }
    if (g_asidesearchguid == job->guid && g_asidesearchuntil == until && tick < g_asidesearchat + kUploadAsideSearchMs) {
        return false;
    }
    bool all = false;
    const _UploadRef other = _upload_findanother(job, tick, all);
    if (!other) {
        if (all) {
            g_asidesearchguid = job->guid;
            g_asidesearchuntil = until;
            g_asidesearchat = tick;
        }
        return false;
    }
    printlog("upload %s while %s waits", other->guid.c_str(), job->guid.c_str());
    _upload_setaside(job, until, lookup);
    _upload_becomecurrent(other);
    return true;
}

void _upload_leaveturn(const _UploadRef& job)
{
    const uint64_t tick = crtfun::get_ms_tick();
    uint64_t until = job->askeduntil;
    if (job->retrywait != 0 && job->retrycount != 0) {
        until = std::max(until, job->retryuntil);
    }
    _upload_setaside(job, until > tick ? until : 0);
}

void _upload_endwaits()
{
    // The back-offs end; what an answer's Retry-After asked for is the server's word and holds.
    const uint64_t tick = crtfun::get_ms_tick();
    g_serverwaits.clear();
    g_asidesearchguid.clear();
    for (auto& entry : g_asidejobs) {
        entry.second.until = entry.second.asked > tick ? entry.second.asked : 0;
        entry.second.retrycount = 0;
    }
}

void _upload_personstart(const std::string& guid)
{
    g_asidesearchguid.clear();
    g_asidejobs.erase(guid);  // its counts, its wait and what its last answer asked go
    if (vcurup && vcurup->guid == guid) {
        vcurup->retrycount = 0;
        vcurup->retrywait = 0;
        vcurup->askeduntil = 0;
        vcurup->startasked = true;
    } else {
        g_startedjobs.insert(guid);
    }
}

void _upload_forgetjob(const std::string& guid)
{
    g_asidejobs.erase(guid);
    g_startedjobs.erase(guid);
    g_turnleft.erase(guid);
}

void _upload_forgetturns()
{
    g_asidejobs.clear();
    g_startedjobs.clear();
    g_turnleft.clear();
}

// ---- getting on -------------------------------------------------------------------------------------------

void _upload_noteprogress(_UploadObject* job)
{
    job->progressat = crtfun::net_real_ms();
    job->stalltold = false;
}

void _upload_watchprogress(_UploadObject* job)
{
    const uint64_t now = crtfun::net_real_ms();
    if (job->progressat == 0) {
        job->progressat = now;
        return;
    }
    if (job->stalltold || job->unreadabletold || !_upload_stalled(job->progressat, now)) {
        return;
    }
    job->stalltold = true;
    _upload_tellstalled(job->guid);
}

void _upload_watchaside()
{
    const uint64_t now = crtfun::net_real_ms();
    for (auto& entry : g_asidejobs) {
        _asidejob& a = entry.second;
        if ((a.status != 1 && a.status != 2 && a.status != 16) || !_upload_networkallows(a.status)) {
            a.progressat = now;  // waiting for a network it may use is not being held up
            continue;
        }
        if (a.stalltold || a.unreadabletold || !_upload_stalled(a.progressat, now)) {
            continue;
        }
        a.stalltold = true;
        _upload_tellstalled(entry.first);
    }
}

// ---- names ---------------------------------------------------------------------------------------------

void _upload_namefound(const std::string& name)
{
    // Whoever waited because the name was not found, or because its old address refused them, goes on.
    for (auto it = g_serverwaits.begin(); it != g_serverwaits.end();) {
        it = _upload_hostof(it->first) == name ? g_serverwaits.erase(it) : std::next(it);
    }
    g_asidesearchguid.clear();
    const uint64_t tick = crtfun::get_ms_tick();
    if (vcurup && vcurup->waitname == name) {
        printlog("%s found: %s goes on", name.c_str(), vcurup->guid.c_str());
        vcurup->waitname.clear();
        vcurup->retryuntil = std::min(vcurup->retryuntil, tick);
    }
    for (auto& entry : g_asidejobs) {
        if (entry.second.waitname == name && entry.second.until != 0) {
            printlog("%s found: %s goes on", name.c_str(), entry.first.c_str());
            entry.second.waitname.clear();
            entry.second.until = entry.second.asked > tick ? entry.second.asked : 0;
            g_uploadidle.store(false);
        }
    }
}
