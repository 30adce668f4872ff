// Commit URLs: adding them to a job's lists, running the current job's and the global ones on HTTP job
// threads, evaluating the answers, and the title and visibility operations that add their own.
#include "engine/upload_commit.h"

#include "engine/cjsonhelper.h"
#include "engine/crtfun.h"
#include "engine/global.h"
#include "engine/jobcontrol.h"
#include "engine/jobdb.h"
#include "engine/jobthread.h"
#include "engine/printlog.h"
#include "engine/upload_internal.h"

#include <cjson/cJSON.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// Under curupmtx: the row and the entry of the running global commit.
std::string& g_globaljobguid = *new std::string;
std::string& g_globaljobentry = *new std::string;

// Each finished job's global commits back off on their own (10 s, 40 s, 70 s, ... like a job's own
// commits): one job's call that keeps failing holds no other job's. Jobs take turns: of those whose
// wait is over, the one whose commit ran longest ago goes first, so a failing one does not always
// come first. Guarded by curupmtx.
struct _globalwait {
    int count = 0;           // failures in a row
    uint64_t until = 0;      // engine tick the back-off ends
    uint64_t asked = 0;      // engine tick a Retry-After asked it to wait till (holds through a network change)
    int unreadable = 0;      // replies in a row that could not be read or said "later" in the service's words
    bool told = false;       // the person was told of this run of them
    uint64_t turn = 0;       // when its commit last started (g_globalturn), 0 never
};
std::map<std::string, _globalwait>& g_globalwaits = *new std::map<std::string, _globalwait>;
uint64_t g_globalturn = 0;
// Engine tick before which no global commit can go (every one waits), 0 look at once; and whether a
// commit was added meanwhile, which is looked at anyway.
uint64_t g_globalnextlook = 0;
bool g_globallookagain = false;
// Rows looked at in one search: the turns are taken among them.
constexpr int kGlobalSearchMost = 64;

bool _startswith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The first non-empty entry of a list; empty entries in front of it are dropped from the list (they
// could only come from an edited database, and would otherwise be run as a URL that cannot succeed).
std::string _upload_firstentry(std::string& list)
{
    std::string first;
    while (!list.empty()) {
        getaddcommitjob(first, list, false);
        if (!first.empty()) {
            return first;
        }
        getaddcommitjob(first, list, true);
    }
    return std::string();
}

// The stored lists of a job that is not current; false when the job has no row.
bool _upload_readadddata(const std::string& guid, std::string& pre, std::string& finish, int* status = nullptr)
{
    global_dbref db = global_getdb();
    if (!db) {
        return false;
    }
    global_dbstatement select(db, "select adddata,status from localmedia where guid=?1");
    select.bindtext(1, guid);
    const int rc = select.step();
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE) {
            select.reportfailure();
        }
        return false;
    }
    _upload_splitadddata(select.text(0), pre, finish);
    if (status != nullptr) {
        *status = static_cast<int>(select.integer(1));
    }
    return true;
}

bool _upload_writeadddata(const std::string& guid, const std::string& pre, const std::string& finish, bool report)
{
    global_dbstatement update(global_getdb(), "update localmedia set adddata=?1 where guid=?2");
    update.bindtext(1, pre + "||" + finish);
    update.bindtext(2, guid);
    if (update.step() != SQLITE_DONE) {
        if (report) {
            update.reportfailure();
        }
        return false;
    }
    return true;
}

// The service host's commit URL of `path` with an already encoded query.
std::string _upload_servicecommit(const char* path, const std::string& query)
{
    return "post://" + global_servicehost() + path + "?" + query;
}

// A global commit the service has answered: its entry leaves the row's pre list. The row is read again
// now (not from a copy taken when the commit started), so URLs added meanwhile are kept.
void _upload_removeglobalentry()
{
    const std::string& guid = g_globaljobguid;
    if (vcurup && vcurup->guid == guid) {
        std::string first = _upload_firstentry(vcurup->precommit);
        if (first == g_globaljobentry) {
            getaddcommitjob(first, vcurup->precommit, true);
        }
        _upload_savechange(4, vcurup.get());
        return;
    }
    std::string pre;
    std::string finish;
    if (!_upload_readadddata(guid, pre, finish)) {
        return;  // the job is gone (a commit that deleted it, or the user)
    }
    std::string first = _upload_firstentry(pre);
    if (first == g_globaljobentry) {
        getaddcommitjob(first, pre, true);
    }
    if (!_upload_writeadddata(guid, pre, finish, false)) {
        printlog("store global commit result failed %s", guid.c_str());
    }
}

void _upload_globalbackoff(_globalwait& w, unsigned int retryafter)
{
    w.count += 1;
    const unsigned int wait = _upload_backoffwait(static_cast<unsigned int>(w.count * 30000 - 20000), retryafter);
    printlog("global commit something wrong,sleep %u ms", wait);
    // Counted from after the line is told, so whoever reads its time sees the whole wait follow it.
    const uint64_t tick = crtfun::get_ms_tick();
    w.until = tick + wait;
    if (retryafter != 0) {
        w.asked = std::max(w.asked, tick + std::min(retryafter, kUploadRetryAfterMostMs));
    }
}

// What the person reads when the service refused a job's call for good: which of the video's facts it
// did not take, and the service's own words when it gave any.
std::string _upload_refusedsentence(const std::string& entry, const std::string& msg)
{
    const std::string path = entry.substr(0, entry.find('?'));
    const auto has = [&path](const char* name) { return path.find(name) != std::string::npos; };
    std::string sentence;
    if (has("/upload_tc_file_end")) {
        sentence = "服务器没有接受上传完的视频文件";
    } else {
        const char* what = "信息";
        if (has("/m/modify-channel.json")) {
            const std::string query = entry.substr(path.size());
            what = query.find("title=") != std::string::npos ? "标题" : query.find("location") != std::string::npos ? "地点" : "信息";
        } else if (has("/m/share-with.json")) {
            what = "公开范围";
        } else if (has("/m/with.json")) {
            what = "好友";
        } else if (has("/m/share-weibo.json")) {
            what = "分享";
        } else if (has("/m/video-sign.json")) {
            what = "签名";
        }
        sentence = std::string("服务器没有接受视频的") + what;
    }
    return msg.empty() ? sentence : sentence + "：" + msg;
}

// A call the service refused for good: the person is told which of the video's facts it did not take,
// in its own words when it gave any.
void _upload_tellrefused(const std::string& guid, const std::string& entry, const _upload_reading& reading)
{
    const std::string sentence = _upload_refusedsentence(entry, reading.msg);
    printlog("commit refused %s,%d,%s", guid.c_str(), reading.status, crtfun::saveprinturl(entry).c_str());
    global_putstatusdispatch(3, kErrorCommitRefused, sentence.c_str(), guid.c_str());
}

bool _upload_isendcall(const std::string& entry)
{
    return _startswith(entry, "http://") && entry.find("/upload_tc_file_end?") != std::string::npos;
}

int _upload_parse_global_result(_HttpJob& httpjob)
{
    printlog("parse global result %u,%s", static_cast<unsigned int>(httpjob.ret),
             crtfun::saveprinturl(httpjob.result).c_str());
    const _upload_reading reading = _upload_readanswer(httpjob.ret, httpjob.error, httpjob.result);
    _upload_noteserverof(httpjob.url, httpjob.ret, httpjob.error);
    if (reading.verdict == kAnswerLater) {
        _globalwait& w = g_globalwaits[g_globaljobguid];
        if (reading.unreadable || reading.json) {
            // What a network behind a sign-in page answers, or the service saying "later" in its own
            // words: the commit waits on its own, and the person hears of it once, as for a job's own
            // calls.
            ++w.unreadable;
            printlog("global reply unreadable %d:%d", w.unreadable, reading.status);
            if (w.unreadable >= kUploadReplyFailureLimit && !w.told) {
                w.told = true;
                const std::string sentence =
                    reading.unreadable ? std::string(kUploadUnreadableSentence)
                                       : std::string(kUploadLaterSentence) + (reading.msg.empty() ? "" : "：" + reading.msg);
                global_putstatusdispatch(3, kErrorUploadDelayed, sentence.c_str(), g_globaljobguid.c_str());
            }
        }
        _upload_globalbackoff(w, httpjob.retryafter);
        g_globallookagain = true;  // the other jobs' commits go meanwhile
        return 0;
    }
    // Answered: taken, or refused for good (kept, it would be tried for ever). Its wait is over; its
    // turn is kept, so the other jobs' commits come first.
    const auto found = g_globalwaits.find(g_globaljobguid);
    if (found != g_globalwaits.end()) {
        found->second.count = 0;
        found->second.until = 0;
        found->second.unreadable = 0;
        found->second.told = false;
    }
    _upload_removeglobalentry();
    global_putstatusdispatch(5, 0, g_globaljobguid.c_str(), "");
    if (reading.verdict == kAnswerRefused) {
        _upload_tellrefused(g_globaljobguid, g_globaljobentry, reading);
    }
    // Over 199: the manager looks for the next global commit at once (a taken answer may carry no
    // status of its own).
    return reading.status > 199 ? reading.status : 200;
}

// The end call of the current job was refused for good: the server has not closed the file, so the
// upload has not completed. The job is paused where the person sees it and is told why; the end call
// goes back to the head of its finish list with the commits that were to follow it (none of them is
// sent for a file the server never closed), so starting the job again asks the server again.
void _upload_endcallrefused(_UploadObject* job, const std::string& endcall, const _upload_reading& reading)
{
    printlog("end call refused %s,%d,%s", job->guid.c_str(), reading.status, reading.msg.c_str());
    std::string rest = job->precommit;
    std::string first;
    getaddcommitjob(first, rest, true);  // the end call itself
    std::string finish = endcall;
    for (const std::string* list : {&rest, &job->finishcommit}) {
        if (!list->empty()) {
            finish += "|" + *list;
        }
    }
    job->precommit.clear();
    job->finishcommit = finish;
    job->finishstate = 0;
    job->retrycount = 0;
    job->retrywait = 0;
    _upload_savechange(4, job);
    job->status = job->status == 16 ? 17 : 4;
    _upload_savechange(1, job);
    const std::string sentence = "视频上传失败，" + _upload_refusedsentence(endcall, reading.msg);
    if (const _UploadRef current = _upload_refof(job)) {
        _upload_stopjob(current, sentence.c_str(), false);
    }
}

int _upload_parse_current_result(_UploadObject* job, _HttpJob& httpjob)
{
    const _upload_reading reading = _upload_readanswer(httpjob.ret, httpjob.error, httpjob.result);
    if (reading.verdict == kAnswerLater) {
        // Kept and made again after the back-off. A call that keeps failing in a way a retry does not
        // mend is told (the reply cannot be read).
        bool stopped = false;
        if (const _UploadRef current = _upload_refof(job)) {
            stopped = _upload_countreply(current, reading, false, std::string());
        }
        if (!stopped) {
            _upload_backoff(job, httpjob.retryafter);
        }
        return reading.unreadable && httpjob.ret == 200 ? 500 : 0;
    }
    // Answered: taken, or refused for good.
    _upload_replyread(job);
    printlog("change precommit %s", crtfun::saveprinturl(job->precommit).c_str());
    std::string first = _upload_firstentry(job->precommit);
    std::string url;
    std::string post;
    _upload_translateurl(first, url, post, _upload_commitsuffix(job->uploadtoken));
    const bool answered = !first.empty() && url == httpjob.url && post == httpjob.post;
    if (!answered) {
        printlog("answered commit is not first any more %s", crtfun::saveprinturl(httpjob.url).c_str());
    } else if (reading.verdict == kAnswerRefused && _upload_isendcall(first)) {
        _upload_endcallrefused(job, first, reading);
        return reading.status;
    } else {
        getaddcommitjob(first, job->precommit, true);
    }
    printlog("changed precommit %s", crtfun::saveprinturl(job->precommit).c_str());
    job->retrycount = 0;
    _upload_noteprogress(job);
    _upload_savechange(4, job);
    if (answered && reading.verdict == kAnswerRefused) {
        _upload_tellrefused(job->guid, first, reading);
    }
    return reading.status;
}

}  // namespace

// ---- list texts ---------------------------------------------------------------------------------------

void getaddcommitjob(std::string& first, std::string& list, bool remove)
{
    const size_t bar = list.find('|');
    if (bar == std::string::npos) {
        first = list;
        if (remove) {
            list.clear();
        }
        return;
    }
    first = list.substr(0, bar);
    if (remove) {
        list.erase(0, bar + 1);
    }
}

void _upload_splitadddata(const std::string& adddata, std::string& pre, std::string& finish)
{
    const size_t split = adddata.find("||");
    pre = adddata.substr(0, split);
    finish = split == std::string::npos ? std::string() : adddata.substr(split + 2);
}

std::string _upload_commitentry(const std::string& url)
{
    if (!_startswith(url, "post://") && !_startswith(url, "action://") && !_startswith(url, "http://")) {
        return std::string();
    }
    std::string entry;
    entry.reserve(url.size());
    for (char c : url) {
        if (c == '|') {
            entry += "%7C";
        } else {
            entry += c;
        }
    }
    return entry;
}

std::string _upload_commitsuffix(const std::string& scid)
{
    return "scid=" + crtfun::urlencode(scid) + "&vend=" + crtfun::urlencode(g_vendor.get());
}

void _upload_translateurl(const std::string& url, std::string& outurl, std::string& outpost, const std::string& suffix)
{
    const bool post = _startswith(url, "post");
    if (post || _startswith(url, "action")) {
        const std::string full = post ? "http" + url.substr(4) : url;
        const size_t query = full.find('?');
        if (query == std::string::npos) {
            outurl = full;
            outpost = suffix;
        } else {
            outurl = full.substr(0, query);
            outpost = full.substr(query + 1) + "&" + suffix;
        }
        return;
    }
    outurl = url + (url.find('?') == std::string::npos ? "?" : "&") + suffix;
    outpost.clear();
}

// ---- adding -------------------------------------------------------------------------------------------

void _upload_addcommiturl_byguid(const char* guid, const char* url, _commitlist list)
{
    printlog("upload_addcommiturl_byguid %s,%s", guid, crtfun::saveprinturl(url).c_str());
    if (!global_isdbopen() || *url == '\0') {
        return;
    }
    const std::string entry = _upload_commitentry(url);
    if (entry.empty()) {
        printlog("refuse commit url %s", crtfun::saveprinturl(url).c_str());
        return;
    }
    {
        std::lock_guard<crtfun::crtmutex> hold(curupmtx);
        _UploadObject* current = vcurup && vcurup->guid == guid ? vcurup.get() : nullptr;
        std::string pre;
        std::string finish;
        int status = 0;
        if (current != nullptr) {
            printlog("need to notify curup job");
            pre = current->precommit;
            finish = current->finishcommit;
        } else if (!_upload_readadddata(guid, pre, finish, &status)) {
            printlog("no job for commit %s", guid);
            return;
        }
        bool topre = list == kCommitPre;
        if (list == kCommitFinishOrNow) {
            topre = current != nullptr ? current->finishstate >= 1 : status == 3;
        }
        std::string& target = topre ? pre : finish;
        target = target.empty() ? entry : target + "|" + entry;
        printlog("current commit job is :pre:%s,post:%s", crtfun::saveprinturl(pre).c_str(),
                 crtfun::saveprinturl(finish).c_str());
        if (current != nullptr) {
            current->precommit = pre;
            current->finishcommit = finish;
            _upload_savechange(4, current);
        } else {
            _upload_writeadddata(guid, pre, finish, true);
            _upload_globalcommit_lookagain();
        }
        g_uploadidle.store(false);
    }
    _upload_wakeup();
}

void upload_addcommiturl_byguid(const char* guid, const char* url)
{
    _upload_addcommiturl_byguid(guid, url, kCommitPre);
}

void upload_addfinishcommiturl_byguid(const char* guid, const char* url)
{
    _upload_addcommiturl_byguid(guid, url, kCommitFinishOrNow);
}

void upload_changetitle_byguid(const char* guid, const char* title, bool online)
{
    global_dbref db = global_getdb();
    if (!db) {
        return;
    }
    global_dbstatement update(db, "update localmedia set title=?1 where guid=?2");
    update.bindtext(1, title);
    update.bindtext(2, guid);
    if (update.step() != SQLITE_DONE) {
        update.reportfailure();
    }
    global_putstatusdispatch(5, 3, guid, title);
    {
        // The token request names the video by the title it knows.
        std::lock_guard<crtfun::crtmutex> hold(curupmtx);
        if (vcurup && vcurup->guid == guid) {
            vcurup->title = title;
        }
    }
    if (online) {
        const std::string url = _upload_servicecommit(
            "/m/modify-channel.json", "token=" + crtfun::urlencode(g_usertoken.get()) + "&title=" + crtfun::urlencode(title));
        _upload_addcommiturl_byguid(guid, url.c_str(), kCommitPre);
    }
}

void upload_setsharewith(const char* guid, const char* value)
{
    printlog("upload_setshartwith guid:%s sharewith:%s", guid, value);
    global_dbref db = global_getdb();
    if (!db) {
        return;
    }
    global_dbstatement update(db, "update localmedia set publictype=?1 where guid=?2");
    update.bindtext(1, value);
    update.bindtext(2, guid);
    if (update.step() != SQLITE_DONE) {
        update.reportfailure();
    }
    global_putstatusdispatch(5, 5, guid, value);
    const std::string url = _upload_servicecommit(
        "/m/share-with.json", "token=" + crtfun::urlencode(g_usertoken.get()) + "&suids=" + crtfun::urlencode(value));
    _upload_addcommiturl_byguid(guid, url.c_str(), kCommitPre);
}

// ---- running ------------------------------------------------------------------------------------------

bool _upload_checkcurrentaddcommit(_UploadObject* job)
{
    const std::string before = job->precommit;
    const std::string first = _upload_firstentry(job->precommit);
    if (job->precommit != before) {
        _upload_savechange(4, job);
    }
    if (first.empty()) {
        return false;
    }
    printlog("need do commit first");
    std::string url;
    std::string post;
    _upload_translateurl(first, url, post, _upload_commitsuffix(job->uploadtoken));
    printlog("uploadthread addcommit url:%s,post:%s", crtfun::saveprinturl(url).c_str(),
             crtfun::saveprinturl(post).c_str());
    _upload_asyn_http(&job->httpjob, url, post, kHttpJobCommit);
    return true;
}

void _upload_check_globalcommit()
{
    const uint64_t tick = crtfun::get_ms_tick();
    if (!g_globallookagain && g_globalnextlook != 0 && tick < g_globalnextlook) {
        return;  // every job's commit waits: nothing to ask the database
    }
    g_globallookagain = false;
    g_globalnextlook = 0;
    global_dbref db = global_getdb();
    if (!db) {
        return;
    }
    // Asked on every pass of the manager: plain comparisons rather than a "not in" list, which would
    // build a temporary b-tree each time; the waits and the turns are sorted out here.
    global_dbstatement select(db,
                              "select guid,adddata,uploadtoken from localmedia where (status<>16 and status<>17 and status<>1 and "
                              "status<>2 and status<>4) and "
                              "uploadtoken!='' and adddata!='' and adddata!='||' and adddata not like '||%' limit 64;");
    struct candidate {
        std::string guid;
        std::string pre;
        std::string finish;
        std::string first;
        std::string scid;
    };
    candidate chosen;
    uint64_t chosenturn = 0;
    bool any = false;
    bool found = false;
    uint64_t nextlook = 0;
    int rc = SQLITE_DONE;
    for (int n = 0; n < kGlobalSearchMost && (rc = select.step()) == SQLITE_ROW; ++n) {
        candidate c{select.text(0), std::string(), std::string(), std::string(), select.text(2)};
        _upload_splitadddata(select.text(1), c.pre, c.finish);
        c.first = _upload_firstentry(c.pre);
        if (c.first.empty()) {
            _upload_writeadddata(c.guid, c.pre, c.finish, true);  // only empty entries: drop them
            continue;
        }
        any = true;
        // Its own back-off, what a Retry-After asked for, and its server's wait.
        uint64_t until = 0;
        uint64_t turn = 0;
        const auto wait = g_globalwaits.find(c.guid);
        if (wait != g_globalwaits.end()) {
            until = std::max(wait->second.count != 0 ? wait->second.until : 0, wait->second.asked);
            turn = wait->second.turn;
        }
        std::string url;
        std::string post;
        _upload_translateurl(c.first, url, post, std::string());
        until = std::max(until, tick + _upload_serverwaitof(url, tick));
        if (until > tick) {
            nextlook = nextlook == 0 ? until : std::min(nextlook, until);
            continue;
        }
        if (!found || turn < chosenturn) {
            chosen = std::move(c);
            chosenturn = turn;
            found = true;
        }
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        select.reportfailure();
    }
    if (!any) {
        // Nothing is waiting: a later commit starts without the earlier ones' waits.
        g_globalwaits.clear();
        return;
    }
    if (!found) {
        g_globalnextlook = nextlook;
        return;
    }
    const std::string& guid = chosen.guid;
    printlog("global http job guid:%s,scid:%s,url:%s", guid.c_str(), chosen.scid.c_str(),
             crtfun::saveprinturl(chosen.pre + "||" + chosen.finish).c_str());
    if (g_netstatus.load() == 0) {
        global_putstatusdispatch(5, 0, guid.c_str(), "无网络");
        return;
    }
    std::string url;
    std::string post;
    _upload_translateurl(chosen.first, url, post, _upload_commitsuffix(chosen.scid));
    printlog("start global commit %s,%s", crtfun::saveprinturl(url).c_str(), crtfun::saveprinturl(post).c_str());
    g_globaljobguid = guid;
    g_globaljobentry = chosen.first;
    g_globalwaits[guid].turn = ++g_globalturn;
    _upload_asyn_http(&g_globalhttpjob, url, post, kHttpJobGlobalCommit);
    global_putstatusdispatch(5, 0, guid.c_str(), "提交中");
}

int _upload_parse_commit_result(_UploadObject* job, _HttpJob& httpjob)
{
    if (httpjob.kind == kHttpJobGlobalCommit) {
        return _upload_parse_global_result(httpjob);
    }
    if (httpjob.kind == kHttpJobCommit && job != nullptr) {
        return _upload_parse_current_result(job, httpjob);
    }
    return 0;
}

void _upload_runaction(const std::string& url, const std::string& post)
{
    const std::string guid = crtfun::gethttpparam(post, "guid");
    if (_startswith(url, "action://deletevideo")) {
        printlog("delete video %s", crtfun::saveprinturl(post).c_str());
        global_addasynjob(12, guid.c_str(), "", 0, 0);
    } else if (_startswith(url, "action://deletefile")) {
        printlog("delete file %s", crtfun::saveprinturl(post).c_str());
        global_addasynjob(4, guid.c_str(), "", 0, 0);
    } else {
        printlog("unknown action %s", crtfun::saveprinturl(url).c_str());
    }
}

bool _upload_globalcommit_due()
{
    std::lock_guard<crtfun::crtmutex> hold(curupmtx);
    return g_globallookagain || (g_globalnextlook != 0 && crtfun::get_ms_tick() >= g_globalnextlook);
}

void _upload_globalcommit_clearbackoff()
{
    std::lock_guard<crtfun::crtmutex> hold(curupmtx);
    for (auto& entry : g_globalwaits) {
        entry.second.count = 0;
        entry.second.until = 0;
    }
    g_globalnextlook = 0;
    g_globallookagain = true;
}

void _upload_globalcommit_lookagain()
{
    std::lock_guard<crtfun::crtmutex> hold(curupmtx);
    g_globallookagain = true;
}
