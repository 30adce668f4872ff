// A simulation of the upload manager: many jobs (stored ones uploading, finished ones with global
// commits) against scripted servers they share, on the engine's manual clock. The answer to each call,
// block or name lookup is drawn from everything a server, a path or a name server can do, by a
// generator keyed by (seed, job, call, attempt) (a name's lookups by (seed, name, attempt)), so a seed
// gives the same script whatever the threads' order. Every job shares the service (A), a second host
// of service calls (B) and its upload server (two numbered, three named ones) with others, and every
// kind of answer may come from any of them: clean jobs (every answer to their own exchanges taken)
// meet, on the same servers, hostile jobs that get anything.
//
// After every step of the clock these invariants hold. Each checks one rule of the upload manager's
// waits and turns (docs/architecture.md, "Waits and turns" and "Names"), and a violation is printed
// with its name in brackets:
//
// 1. An answer binds the exchange it answered.
//   [retry-after] After an answer with Retry-After R to job J's exchange with server S, J sends nothing
//     to S before R has passed, network changes or not, unless the person started J since (or deleted
//     it). No other job is held by it (that is the clean jobs' pace, rule 2).
//   [own step] After the n-th answered "later" in a row of a job (a page, a JSON "later" in a 200, an
//     HTTP 408, 429, 5xx, a 503), the same call goes again no sooner than n x 30 s - 20 s after it
//     (10, 40, 70 s ...), and after a block's "later" the job posts no block for that long, unless one
//     of its blocks was accepted meanwhile (blocks failing while the wait runs, or beside an accepted
//     one, make no further step). A connection whose block got a "later" posts nothing for 1 s, even
//     when the job's wait was ended.
// 2. Only a server that could not be reached makes the jobs bound for it wait together; 3. turns are
//    fair.
//   [unreachable] A clean job (every answer to its own exchanges taken) is done (its calls and blocks
//     taken, its upload told finished) within 30 s + 3 s for every exchange and name lookup any job
//     made so far (a turn of each other job: rule 3) + the time without network (or held by a silence
//     or a hung lookup, charged to nobody) + the time the shared waits of unreachable servers on its
//     path ran. Only a server's failure to answer counts there (a refused address, a silence past the
//     deadline, the connection closed before any answer, a lookup of its name that failed, hung or
//     took 20 s): each one a shared wait of count x 30 s - 20 s, count growing with such failures of
//     that server in a row and reset by any answer from it (or, when it steps further, the clean job's
//     own count of them). Another job's Retry-After, step or answer (408, 429, 5xx, a page, a refusal)
//     never holds it.
// 4. Every held job is told.
//   [five minutes] A stored job that may upload (the network there all along, not paused by the
//     person), taken up by the manager (it made an exchange), and that has not got on (token, answered
//     call, accepted block) for 330 engine s (the notice's 300 s and a turn) and for the notice's floor
//     of real seconds + 3 s (under a scaled clock the engine counts that floor in real time) has been
//     told since it last got on: (3, 11, "视频上传已有5分钟没有进展，仍在自动重试") or another (3, 9/10/11)
//     sentence of its failures.
// 5. What a job waits for wakes it: no check of its own; a job left asleep overruns the allowance
//    above when it is a clean one.
// 6. The person's start asks at once.
//   [retry-after], [own step] The start ends that job's step and Retry-After and no other job's: both
//     checks stay on for every job the person did not start. A network change ends the steps (from the
//     moment the engine took it: its log line), never a Retry-After.
// No lookup waits behind a hung one (names).
//   [lookups] Once per hostile seed, while four names hang (as many as the lookups that work at once),
//     a fresh good name asked is looked up within a lookup's slot (kLookupSlotMs, real time) + 2 s;
//     the engine's lookup threads are never more than its bound (kLookupThreadsAllMost).
// A page on a block is not the upload server's refusal.
//   [pages] A job is stopped for blocks refused ("视频上传失败，服务器没有接受视频文件") only after at least
//     one refusal in the upload server's own JSON since its last accepted block.
// Clean jobs are told nothing but the five-minute notice.
//   [clean told] No (3, 9), (3, 10) or (3, 11) sentence but that notice for a clean job.
// And the engine's other rules:
// [twice] No call is made twice: nothing is sent again after its answer was taken, nor a commit after
//   it was refused (a token, an end call and a block may go again after a refusal, as their back-offs
//   say), unless the person acted on the job around it; nor while its earlier request's answer is
//   still coming (the server holds it slow or silent and the client has not closed it).
// [deleted] Nothing is sent for a job the person deleted.
// [told once] Every failure is told once (the five-minute notice too): the same (3, 9/10/11) words for
//   the same job again only after it got on (an answer taken, a call answered for good) or the
//   person's start.
// [finished] No upload is told finished unless its end call and every byte of its file were taken.
// [deadline] No exchange outlives its deadline: a silent exchange is closed within the deadline's
//   real bound + 6 s.
// A request arriving within 2.5 engine s of an answer that holds it counts as already on its way. An
// answer counts from when it went out (a slow one's too); one the engine gave up before it came counts
// as never come.
//
// The suite runs its seeds one per process; a separate test walks every seed's script without the
// engine and fails unless each kind of the table (answers, interim heads, lookups, network changes,
// the person's acts) is drawn in at least three seeds, so that a kind met by the runs does not hang on
// the machine's pace. Each run prints what it met. A failing seed prints the command that replays it
// (OMBRI_SIM_SEED=<seed>), the jobs it drew, what broke and the exchanges before it; OMBRI_SIM_GO_ON=1
// runs a failing seed to its end and lists everything that broke; OMBRI_SIM_LOG=1 writes the engine's
// log lines to the standard error with the engine's tick.
#include "scripted_names.h"
#include "simulation_server.h"
#include "upload_fixture.h"

#include "engine/jobcontrol.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace upload_simulation_test_cpp {

using simtest::SimReply;
using simtest::SimRequest;
using simtest::SimServer;

// ---- the keyed generator ----------------------------------------------------------------------------

uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// A number drawn for (seed, job, what, attempt): the same whichever thread asks and when.
uint64_t draw(uint64_t seed, int job, const std::string& what, int attempt)
{
    uint64_t h = mix(seed) ^ mix(static_cast<uint64_t>(job) + 0x1000);
    for (char c : what) {
        h = mix(h ^ static_cast<unsigned char>(c));
    }
    return mix(h ^ mix(static_cast<uint64_t>(attempt) + 0x777));
}

// ---- the table ----------------------------------------------------------------------------------------

// Every kind a run may meet: the answers (first), interim heads before an answer, what a name server
// does, and the network's and the person's acts.
enum Kind {
    kTaken,
    kRefused,       // refused in the service's JSON (a 200 with "status" 400; a block: HTTP 400)
    kPage200,       // a page (a portal's, a proxy's): HTML, no JSON
    kPage302,
    kPage403,
    kPage404,
    kJson500In200,  // the service's JSON "status" 500 in a 200
    kJson408,       // HTTP 408, 429, 500, 502 with the service's JSON
    kJson429,
    kJson500,
    kJson502,
    kRetry30,       // 503 with Retry-After 30, 120, 600 s
    kRetry120,
    kRetry600,
    kPlain408,      // 408 without Retry-After nor JSON
    kRetry429,      // 429 with Retry-After (30 or 120 s)
    kSilence,       // nothing until the client gives up
    kClosed,        // the connection closed without a word
    kAnswerKinds,
    kInterim = kAnswerKinds,  // interim heads (100, 102, 103) before the answer
    kLookupFails,
    kLookupSlow,    // 20 engine s
    kLookupHangs,   // past the engine's deadline, then found late or failed
    kLookupRefused, // an address that refuses connections
    kNetworkChange,
    kPersonPause,
    kPersonStart,
    kPersonDelete,
    kKinds
};
constexpr int kTroubles = kAnswerKinds - 1;  // every answer but kTaken

const char* kindName(int kind)
{
    static const char* const names[kKinds] = {
        "taken", "refused", "page 200", "page 302", "page 403", "page 404", "json 500 in 200", "json 408",
        "json 429", "json 500", "json 502", "503 retry-after 30", "503 retry-after 120", "503 retry-after 600",
        "408", "429 retry-after", "silence", "closed", "interim heads", "lookup fails", "lookup slow",
        "lookup hangs", "lookup refused", "network change", "person pauses", "person starts", "person deletes"};
    return kind >= 0 && kind < kKinds ? names[kind] : "?";
}

// What an answer means for the call that got it.
enum class Verdict { Taken, Refused, Later, NeverCame, Reset };

const char* verdictName(Verdict v)
{
    switch (v) {
    case Verdict::Taken: return "taken";
    case Verdict::Refused: return "refused";
    case Verdict::Later: return "later";
    case Verdict::NeverCame: return "no answer";
    case Verdict::Reset: return "closed";
    }
    return "?";
}

std::string httpAnswer(int status, const std::string& body, const std::string& type, const std::string& extra = "")
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// One drawn answer: its bytes and what it means.
struct Drawn {
    SimReply reply;
    Verdict verdict = Verdict::Taken;
    int kind = kTaken;
    bool interim = false;
    unsigned retryafter = 0;  // engine ms
    std::string what;         // for the report
};

// The answer of `kind` to a call or a block. A block meets no page of status 200 nor a JSON "status" in
// a 200 (whether the upload server's 200 is read for a body is no rule of its own): those become a
// page 403 and an HTTP 500.
Drawn makeAnswer(int kind, bool block, bool interim, uint64_t r, const std::string& takenBody, int refusalTag)
{
    if (block && kind == kPage200) {
        kind = kPage403;
    }
    if (block && kind == kJson500In200) {
        kind = kJson500;
    }
    Drawn d;
    d.kind = kind;
    std::string head;
    if (interim && kind != kSilence && kind != kClosed) {
        static const char* const heads[] = {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 102 Processing\r\n\r\n",
                                            "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n"};
        for (uint64_t i = 0; i <= (r >> 50) % 3; ++i) {
            head += heads[(r >> (52 + 2 * i)) % 3];
        }
        d.interim = true;
    }
    const std::string json = "application/json";
    const std::string refusal = "{\"status\":400,\"msg\":\"拒绝" + std::to_string(refusalTag) + "\"}";
    d.verdict = Verdict::Later;
    switch (kind) {
    case kTaken:
        d.reply.bytes = head + httpAnswer(200, takenBody, json);
        d.verdict = Verdict::Taken;
        break;
    case kRefused:
        d.reply.bytes = head + httpAnswer(block ? 400 : 200, refusal, json);
        d.verdict = Verdict::Refused;
        break;
    case kPage200:
    case kPage302:
    case kPage403:
    case kPage404: {
        static const int statuses[] = {200, 302, 403, 404};
        const int status = statuses[kind - kPage200];
        // (A 302 without a target: a redirect the client cannot follow, the portal's page itself.)
        d.reply.bytes = head + httpAnswer(status, "<html><body>portal</body></html>", "text/html");
        break;
    }
    case kJson500In200:
        d.reply.bytes = head + httpAnswer(200, "{\"status\":500,\"msg\":\"忙\"}", json);
        break;
    case kJson408:
    case kJson429:
    case kJson500:
    case kJson502: {
        static const int statuses[] = {408, 429, 500, 502};
        const int status = statuses[kind - kJson408];
        d.reply.bytes = head + httpAnswer(status, "{\"status\":" + std::to_string(status) + "}", json);
        break;
    }
    case kRetry30:
    case kRetry120:
    case kRetry600: {
        static const unsigned seconds[] = {30, 120, 600};
        const unsigned s = seconds[kind - kRetry30];
        d.reply.bytes = head + httpAnswer(503, "{\"status\":503}", json, "Retry-After: " + std::to_string(s) + "\r\n");
        d.retryafter = s * 1000;
        break;
    }
    case kPlain408:
        d.reply.bytes = head + httpAnswer(408, "Request Timeout", "text/plain");
        break;
    case kRetry429: {
        const unsigned s = (r >> 20) % 2 == 0 ? 30 : 120;
        d.reply.bytes = head + httpAnswer(429, "{\"status\":429}", json, "Retry-After: " + std::to_string(s) + "\r\n");
        d.retryafter = s * 1000;
        break;
    }
    case kSilence:
        d.reply.how = SimReply::How::Silence;
        d.verdict = Verdict::NeverCame;
        break;
    case kClosed:
    default:
        d.reply.how = SimReply::How::Close;
        d.verdict = Verdict::Reset;
        break;
    }
    d.what = kindName(kind);
    if (kind == kRetry429) {
        d.what = "429 retry-after " + std::to_string(d.retryafter / 1000);
    }
    if (d.interim) {
        d.what += " after interim heads";
    }
    return d;
}

// ---- the script of one seed ---------------------------------------------------------------------------

// The scripted servers. The named ones are reached by "n<k>.sim:<port>", their names looked up.
enum ServerId { kServiceA, kServiceB, kUploadU1, kUploadU2, kNamed0, kNamed1, kNamed2, kServers };
constexpr int kUploadServers = kServers - kUploadU1;
const char* const kServerLabels[kServers] = {"A", "B", "U1", "U2", "n0", "n1", "n2"};

struct SimJob {
    int index = 0;
    std::string guid;
    std::string scid;
    bool clean = false;     // every answer to its own calls and blocks is taken
    bool finished = false;  // a finished job: only global commits
    std::string stuck;      // (hostile) the call it keeps getting the same trouble on ("block": its blocks)
    int server = kUploadU1; // its upload server (a stored job)
    uint64_t size = 0;
    std::vector<std::string> calls;  // the kinds of its service calls ("A/m/modify-channel.json", ...)
    std::set<int> path;              // every server its calls and blocks go to
};

struct PersonAct {
    uint64_t at;   // engine ms after the start
    int job;
    int what;      // 0 pause, 1 start, 2 delete
};

// Engine time per step, the time simulated at least (and for a long seed), and at most.
constexpr uint64_t kStepMs = 1000;
constexpr uint64_t kCreepMs = 50;
constexpr uint64_t kLeastMs = 150000;
constexpr uint64_t kLongLeastMs = 420000;
constexpr uint64_t kMostMs = 600000;
// Room for a request already on its way when the answer that holds it came.
constexpr uint64_t kSlackMs = 2500;
// The five-minute notice is owed this long after the job last got on: its 300 s and a turn.
constexpr uint64_t kStallOwedMs = kUploadStallMs + 30000;
// Names the lookup probe hangs (as many as the lookups that work at once) and the good one.
constexpr int kProbeHung = crtfun::kLookupThreadsMost;
const char* const kProbeGood = "probe-good.sim";

uint64_t backoffStep(int n)
{
    return static_cast<uint64_t>(n) * 30000u - 20000u;
}

struct KindState {
    int attempts = 0;
    Verdict last = Verdict::Later;
    bool answered = false;
    uint64_t lastat = 0;   // engine tick of the last answer that went out (or of the end of its silence)
    uint64_t openid = 0;   // a request of it whose answer is still coming (slow or silent), 0 none
};

// A request whose answer is still coming: a slow one, or a silence.
struct OpenExchange {
    int job = -1;
    std::string kind;
    int attempt = 0;
    int server = 0;
    int connection = 0;
    Drawn drawn;
    std::string query;
    uint64_t since = 0;  // engine tick of its arrival
};

// A request sent again while an earlier one of the same call was still open: a fault unless the
// client had given the earlier one up (the server sees that a moment later).
struct Suspect {
    uint64_t openid;
    std::chrono::steady_clock::time_point at;
    std::string what;
};

struct Hold {
    uint64_t from = 0;
    uint64_t until = 0;
    std::string kind;  // the call it holds (a call's hold)
    int step = 0;
};

// A job's own back-off as the check knows it: answered "later"s in a row and what they hold.
struct Backoff {
    int row = 0;
    Hold call;
    Hold blocks;
};

// The five-minute notice's clock of a stored job.
struct Stall {
    bool tracked = false;  // the manager has taken it up (it made an exchange)
    uint64_t tick = 0;     // engine tick since which it has not got on (or may upload)
    std::chrono::steady_clock::time_point real;
    bool told = false;     // told a (3, 9/10/11) sentence since it last got on
    uint64_t byid = 0;     // the request whose answer moved it last (an answer that never came undoes it)
};

struct Exchange {
    uint64_t tick;
    int job;
    std::string kind;
    int attempt;
    std::string what;
};

class Simulation {
public:
    explicit Simulation(uint64_t seed) : seed_(seed) {}

    // ---- the plan -----------------------------------------------------------------------------------
    void plan()
    {
        const auto d = [&](const std::string& what, int n) { return draw(seed_, -1, what, 0) % n; };
        // One seed in four has nothing hostile at all: more jobs, every answer taken (some slowly). One
        // hostile seed in three runs long, without network changes, so that a held job is owed its
        // five-minute notice.
        calm_ = d("calm", 4) == 0;
        long_ = !calm_ && d("long", 3) == 0;
        const int cleanStored = calm_ ? 4 + static_cast<int>(d("clean-stored", 3)) : 1 + static_cast<int>(d("clean-stored", 2));
        const int hostileStored = calm_ ? 0 : 1 + static_cast<int>(d("hostile-stored", 3));
        const int cleanFinished = 1 + static_cast<int>(d("clean-finished", 2));
        const int hostileFinished = calm_ ? 0 : static_cast<int>(d("hostile-finished", 2));
        std::vector<SimJob> all;
        auto add = [&](bool clean, bool finished) {
            SimJob j;
            j.clean = clean;
            j.finished = finished;
            all.push_back(j);
        };
        for (int i = 0; i < cleanStored; ++i) add(true, false);
        for (int i = 0; i < hostileStored; ++i) add(false, false);
        for (int i = 0; i < cleanFinished; ++i) add(true, true);
        for (int i = 0; i < hostileFinished; ++i) add(false, true);
        // The order the jobs are stored in: drawn.
        for (size_t i = all.size(); i > 1; --i) {
            std::swap(all[i - 1], all[draw(seed_, -1, "order", static_cast<int>(i)) % i]);
        }
        int firstClean = -1;
        int firstHostile = -1;
        for (size_t i = 0; i < all.size(); ++i) {
            SimJob& j = all[i];
            j.index = static_cast<int>(i);
            j.guid = "simj" + std::to_string(i);
            j.scid = "sc" + std::to_string(i);
            j.server = kUploadU1 + static_cast<int>(draw(seed_, j.index, "server", 0) % kUploadServers);
            j.size = 30000 + draw(seed_, j.index, "size", 0) % 170000;
            if (j.clean) {
                const bool atB = draw(seed_, j.index, "share-host", 0) % 2 == 0;
                j.calls = {"A/m/modify-channel.json", std::string(atB ? "B" : "A") + "/m/share-with.json"};
            } else {
                j.calls = {"A/m/modify-channel.json", "B/m/video-sign.json", "B/m/with.json"};
            }
            if (!j.clean && draw(seed_, j.index, "stuck", 0) % 2 == 0) {
                std::vector<std::string> calls = j.calls;
                if (!j.finished) {
                    calls = {"token", j.calls[0], j.calls[1], "block", "end", j.calls[2]};
                }
                j.stuck = calls[draw(seed_, j.index, "stuck", 1) % calls.size()];
            }
            if (!j.finished && j.clean && firstClean < 0) {
                firstClean = j.index;
            }
            if (!j.finished && !j.clean && firstHostile < 0) {
                firstHostile = j.index;
            }
        }
        // A clean job shares its upload server with a hostile one whenever both kinds upload; a long
        // seed has a job stuck on its token's trouble.
        if (firstClean >= 0 && firstHostile >= 0) {
            all[firstClean].server = all[firstHostile].server;
        }
        if (long_ && firstHostile >= 0) {
            all[firstHostile].stuck = "token";
        }
        for (SimJob& j : all) {
            j.path.insert(kServiceA);
            for (const std::string& c : j.calls) {
                j.path.insert(c[0] == 'A' ? kServiceA : kServiceB);
            }
            if (!j.finished) {
                j.path.insert(j.server);
            }
        }
        jobs_ = all;
        // The network goes and comes back every `period` engine seconds (0: never).
        static const int periods[] = {0, 0, 5, 13, 40};
        netperiod_ = calm_ || long_ ? 0 : static_cast<uint64_t>(periods[d("network", 5)]) * 1000;
        // The person pauses, starts and deletes hostile jobs.
        for (const SimJob& j : jobs_) {
            if (j.clean || j.finished) {
                continue;
            }
            const uint64_t r = draw(seed_, j.index, "person", 0);
            if (r % 3 == 0) {
                const uint64_t pause = 5000 + (r >> 8) % 60000;
                acts_.push_back({pause, j.index, 0});
                acts_.push_back({pause + 5000 + (r >> 24) % 40000, j.index, 1});
            } else if (r % 3 == 1 && (r >> 32) % 2 == 0) {
                acts_.push_back({10000 + (r >> 8) % 100000, j.index, 2});
            }
        }
        // With nothing hostile the person still starts stored jobs now and then (each start makes that
        // job current while another may have a call under way).
        if (calm_) {
            std::vector<int> stored;
            for (const SimJob& j : jobs_) {
                if (!j.finished) {
                    stored.push_back(j.index);
                }
            }
            for (int i = 0; i < 4; ++i) {
                const uint64_t r = draw(seed_, -1, "calm-start", i);
                acts_.push_back({2000 + (r >> 8) % 40000, stored[r % stored.size()], 1});
            }
        }
        std::sort(acts_.begin(), acts_.end(), [](const PersonAct& a, const PersonAct& b) { return a.at < b.at; });
        // Once per hostile seed, the lookup probe.
        probeat_ = calm_ ? 0 : 20000 + d("probe", 80) * 1000;
    }

    const std::vector<SimJob>& jobs() const { return jobs_; }
    const std::vector<PersonAct>& acts() const { return acts_; }
    uint64_t netperiod() const { return netperiod_; }
    uint64_t probeat() const { return probeat_; }
    uint64_t leastms() const { return long_ ? kLongLeastMs : kLeastMs; }
    const char* shape() const { return calm_ ? "calm" : long_ ? "long" : "hostile"; }

    std::string describe() const
    {
        std::ostringstream out;
        for (const SimJob& j : jobs_) {
            out << "  " << j.guid << (j.clean ? " clean" : " hostile") << (j.finished ? " finished" : " stored")
                << (j.stuck.empty() ? "" : std::string(" stuck on its ") + j.stuck + " (" +
                                               kindName(pick(j.index, j.stuck == "block" ? "block@0" : j.stuck, 1).kind) + ")");
            if (!j.finished) {
                out << " upload server " << kServerLabels[j.server];
            }
            out << " " << j.size << " bytes, calls";
            for (const std::string& c : j.calls) {
                out << " " << c;
            }
            out << "\n";
        }
        out << (calm_ ? "  nothing hostile\n" : "") << (long_ ? "  a long run\n" : "");
        out << "  network change every " << netperiod_ / 1000 << " s (0: none)\n";
        for (const PersonAct& a : acts_) {
            out << "  at " << a.at / 1000 << " s the person " << (a.what == 0 ? "pauses " : a.what == 1 ? "starts " : "deletes ")
                << jobs_[a.job].guid << "\n";
        }
        if (probeat_ != 0) {
            out << "  at " << probeat_ / 1000 << " s the lookup probe\n";
        }
        return out.str();
    }

    void setPorts(const int (&ports)[kServers])
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (int i = 0; i < kServers; ++i) {
            ports_[i] = ports[i];
        }
    }
    // The server as the engine knows it, "host:port" (a named upload server by its name).
    std::string hostPort(int server) const
    {
        if (server >= kNamed0) {
            return "n" + std::to_string(server - kNamed0) + ".sim:" + std::to_string(ports_[server]);
        }
        return "127.0.0.1:" + std::to_string(ports_[server]);
    }

    // ---- what the script draws ------------------------------------------------------------------------

    struct Pick {
        int kind = kTaken;
        bool interim = false;
        uint64_t r = 0;
    };

    // The answer to attempt `attempt` of job `job`'s call or block `kind`. A hostile job's stuck call
    // meets the same trouble at every attempt; its other calls are taken one time in three and always
    // from the seventh attempt on. Their troubles follow the job's own order of the table (from a
    // drawn place, a step further for each call and attempt), so that each job meets many kinds.
    Pick pick(int job, const std::string& kind, int attempt) const
    {
        const SimJob& j = jobs_[job];
        Pick p;
        if (j.clean) {
            p.r = draw(seed_, job, kind, attempt);
            p.interim = p.r % 4 == 0;
            return p;
        }
        const bool block = kind.rfind("block@", 0) == 0;
        const bool stuck = (block ? std::string("block") : kind) == j.stuck;
        p.r = stuck ? draw(seed_, job, j.stuck, 1) : draw(seed_, job, kind, attempt);
        p.interim = (p.r >> 40) % 5 == 0;
        if (!stuck && (attempt > 6 || draw(seed_, job, kind + "#ok", attempt) % 3 == 0)) {
            p.kind = kTaken;
            return p;
        }
        // The call's place in the job's order: token, commits, end call, blocks by offset.
        int slot = 10;
        if (kind == "token") {
            slot = 0;
        } else if (kind == "A/m/modify-channel.json") {
            slot = 2;
        } else if (kind == "B/m/video-sign.json") {
            slot = 4;
        } else if (kind == "end") {
            slot = 6;
        } else if (kind == "B/m/with.json") {
            slot = 8;
        } else if (block && !stuck) {
            slot = 10 + static_cast<int>(std::stoull(kind.substr(6)) / kUploadBlockSize % 7);
        }
        // The troubles in the order a job meets them: those that ask for the longest waits last.
        static const int order[kTroubles] = {kPage200, kPage302, kPage403, kPage404, kJson500In200, kRefused,
                                             kJson408, kJson429, kJson500, kJson502, kPlain408, kSilence,
                                             kClosed, kRetry30, kRetry429, kRetry120, kRetry600};
        const int place = static_cast<int>(draw(seed_, job, "order", 0) % kTroubles) + slot + (stuck ? 0 : attempt - 1);
        p.kind = order[place % kTroubles];
        // A block meets no page of status 200 nor a JSON "status" in a 200 (see makeAnswer).
        if (block && p.kind == kPage200) {
            p.kind = kPage403;
        } else if (block && p.kind == kJson500In200) {
            p.kind = kJson500;
        }
        return p;
    }

    // What a lookup of the named server `name` does at its attempt `attempt` (-1: it finds the address):
    // three times in five a trouble, in the name's own order of them; none after its third lookup.
    int pickLookup(int name, int attempt) const
    {
        if (attempt > 3 || draw(seed_, -10 - name, "lookup", attempt) % 5 >= 3) {
            return -1;
        }
        static const int troubles[] = {kLookupFails, kLookupSlow, kLookupHangs, kLookupRefused};
        return troubles[(draw(seed_, -10 - name, "order", 0) + static_cast<uint64_t>(attempt)) % 4];
    }

    // The kinds the seed's script draws for exchanges its run makes early, whatever the pace: the first
    // two attempts of each call of every hostile job (as far as a wait of at most 30 s leads), the first
    // two lookups of every upload server's name, and the network's and the person's acts within the
    // time every run lasts.
    std::array<int, kKinds> census() const
    {
        std::array<int, kKinds> drawn{};
        for (const SimJob& j : jobs_) {
            if (j.clean) {
                continue;
            }
            std::vector<std::string> calls;
            if (!j.finished) {
                calls.push_back("token");
            }
            for (size_t i = 0; i < j.calls.size(); ++i) {
                if (!j.finished && i + 1 == j.calls.size()) {
                    calls.push_back("end");
                }
                calls.push_back(j.calls[i]);
            }
            bool goes = true;
            for (const std::string& call : calls) {
                for (int attempt = 1; goes && attempt <= 2; ++attempt) {
                    const Pick p = pick(j.index, call, attempt);
                    ++drawn[p.kind];
                    drawn[kInterim] += p.interim && p.kind != kSilence && p.kind != kClosed;
                    if (p.kind == kTaken) {
                        break;
                    }
                    if (p.kind == kRetry120 || p.kind == kRetry600 || p.kind == kRetry429 ||
                        (p.kind == kRefused && call == "end")) {
                        goes = false;
                    }
                    if (p.kind == kRefused && call != "token") {
                        break;
                    }
                }
            }
        }
        std::set<int> names;
        for (const SimJob& j : jobs_) {
            if (!j.finished && j.server >= kNamed0) {
                names.insert(j.server - kNamed0);
            }
        }
        for (int name : names) {
            for (int attempt = 1; attempt <= 2; ++attempt) {
                const int kind = pickLookup(name, attempt);
                if (kind < 0) {
                    break;
                }
                ++drawn[kind];
            }
        }
        if (netperiod_ != 0) {
            drawn[kNetworkChange] += static_cast<int>(kLeastMs / netperiod_);
        }
        for (const PersonAct& a : acts_) {
            if (a.at < kLeastMs) {
                ++drawn[kPersonPause + a.what];
            }
        }
        return drawn;
    }

    // ---- the servers' script --------------------------------------------------------------------------
    SimReply answer(const SimRequest& request)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        ++inflight_;
        const uint64_t now = crtfun::get_ms_tick();
        int job = -1;
        std::string kind;
        identify(request, job, kind);
        Drawn d;
        if (job < 0) {
            d.reply.bytes = httpAnswer(404, "{\"status\":404,\"msg\":\"没有\"}", "application/json");
            d.verdict = Verdict::Refused;
            d.what = "unknown " + request.path;
            violation(now, "script", "a request the script does not know: " + request.path + "?" + request.query);
        } else {
            const SimJob& j = jobs_[job];
            KindState& k = kinds_[{job, kind}];
            const int attempt = ++k.attempts;
            const bool block = kind.rfind("block@", 0) == 0;
            checkSend(now, request, j, kind, k);
            Stall& stall = stall_[job];
            if (!stall.tracked) {
                stall.tracked = true;
                stall.tick = now;
                stall.real = std::chrono::steady_clock::now();
            }
            const std::string takenBody =
                kind == "token" ? "{\"status\":200,\"scid\":\"" + j.scid + "\",\"server\":\"" + hostPort(j.server) +
                                      "\",\"createTime\":1700000000,\"msg\":\"\"}"
                                : "{\"status\":200}";
            const Pick p = pick(job, kind, attempt);
            d = makeAnswer(p.kind, block, p.interim, p.r, takenBody, job * 100 + static_cast<int>(draw(0, job, kind, 0) % 100));
            ++met_[d.kind];
            met_[kInterim] += d.interim;
            ++requests_;
            // A service call's answer may be slow (a few engine seconds, well within the exchange's
            // deadline): the call stays under way on its thread while the manager goes on. A block's
            // answer is not: the manager waits for its socket in real time, not on the engine's clock.
            const uint64_t slow = draw(seed_, job, kind + "#slow", attempt);
            const uint64_t delay = !block && slow % (calm_ ? 2 : 3) == 0 ? 1000 + (slow >> 8) % 3000 : 0;
            OpenExchange open{job, kind, attempt, request.server, request.connection, d, request.query, now};
            std::string what = d.what;
            if (d.reply.how == SimReply::How::Bytes && delay != 0) {
                d.reply.delayms = delay;
                what += " in " + std::to_string(delay) + " ms";
                open_[request.id] = open;
                k.openid = request.id;
            } else if (d.reply.how == SimReply::How::Silence) {
                open_[request.id] = open;
                k.openid = request.id;
                ++silent_;
            } else {
                answerOut(now, request.id, open);
            }
            exchanges_.push_back({now, job, kind, attempt, what + " (" + kServerLabels[request.server] + ")"});
        }
        --inflight_;
        changed_.notify_all();
        return d.reply;
    }

    // A slow answer: waits `ms` of engine time, and one real second at most (on a slow machine the
    // steps are slow, and the exchange's deadline is of real seconds: the answer must stay well
    // within it); false when the simulation ends first.
    bool delay(uint64_t ms)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        const uint64_t until = crtfun::get_ms_tick() + ms;
        const auto most = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!ending_ && crtfun::get_ms_tick() < until && std::chrono::steady_clock::now() < most) {
            changed_.wait_for(hold, std::chrono::milliseconds(2));
        }
        return !ending_;
    }

    // A slow answer went out (`sent`), or an answer never reached the engine: then the call may go
    // again.
    void sent(const SimRequest& request, bool sent)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const uint64_t now = crtfun::get_ms_tick();
        const auto open = open_.find(request.id);
        if (open != open_.end()) {
            const OpenExchange ex = open->second;
            open_.erase(open);
            closeSuspects(request.id, sent, false);
            KindState& k = kinds_[{ex.job, ex.kind}];
            if (k.openid == request.id) {
                k.openid = 0;
            }
            if (sent) {
                answerOut(now, request.id, ex);
                return;
            }
            k.last = Verdict::NeverCame;
            k.answered = false;
            exchanges_.push_back({now, ex.job, ex.kind, ex.attempt, "(that answer never reached the engine)"});
            return;
        }
        if (sent) {
            return;
        }
        // An answer sent at once that found the client gone: undo what it did.
        int job = -1;
        std::string kind;
        identify(request, job, kind);
        if (job < 0) {
            return;
        }
        KindState& k = kinds_[{job, kind}];
        if (k.last == Verdict::Taken) {
            taken_[job].erase(kind);
            if (kind.rfind("block@", 0) == 0) {
                const uint64_t off = std::stoull(param(request.query, "o"));
                auto& b = blocks_[job];
                for (auto it = b.begin(); it != b.end(); ++it) {
                    if (it->first == off) {
                        b.erase(it);
                        break;
                    }
                }
            }
        }
        Stall& stall = stall_[job];
        if (stall.byid == request.id) {
            const bool told = stall.told;
            stall = stallbefore_[job];
            stall.told = stall.told || told;
        }
        k.last = Verdict::NeverCame;
        k.answered = false;
        exchanges_.push_back({now, job, kind, k.attempts, "(that answer never reached the engine)"});
    }

    // A silent exchange ended after `realms`: the engine's deadline must have ended it.
    void silenceEnded(const SimRequest& request, long realms)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        --silent_;
        const uint64_t now = crtfun::get_ms_tick();
        const auto open = open_.find(request.id);
        int job = -1;
        if (open != open_.end()) {
            const OpenExchange ex = open->second;
            job = ex.job;
            open_.erase(open);
            closeSuspects(request.id, false, true);
            KindState& k = kinds_[{ex.job, ex.kind}];
            if (k.openid == request.id) {
                k.openid = 0;
            }
            answerOut(now, request.id, ex);
        }
        // The exchange's deadline (60 engine s, at least kNetTimeoutFloorMs real ms), with room for a
        // loaded machine.
        if (realms > static_cast<long>(crtfun::net_timeout_realms(kUploadExchangeMs)) + 6000 && !ending_) {
            violation(now, "deadline", "an exchange outlived its deadline: " + request.path + " of job " + std::to_string(job) +
                                           " held " + std::to_string(realms) + " real ms");
        }
        changed_.notify_all();
    }

    // ---- the names ----------------------------------------------------------------------------------------
    // The name server, played for ScriptedNames: the named upload servers' names as the script draws,
    // the probe's names as the probe needs.
    uint32_t lookupName(const std::string& host, size_t index)
    {
        const uint32_t loopback = htonl(INADDR_LOOPBACK);
        if (host == kProbeGood) {
            return loopback;
        }
        if (host.rfind("probe-", 0) == 0) {
            std::unique_lock<std::mutex> hold(mutex_);
            changed_.wait_for(hold, std::chrono::seconds(60), [this] { return probereleased_ || ending_; });
            return 0;
        }
        int name = -1;
        if (host.size() == 6 && host[0] == 'n' && host.compare(2, 4, ".sim") == 0 && host[1] >= '0' && host[1] <= '2') {
            name = host[1] - '0';
        }
        if (name < 0) {
            return 0;
        }
        const int attempt = static_cast<int>(index) + 1;
        const int kind = pickLookup(name, attempt);
        const int server = kNamed0 + name;
        uint64_t start;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            start = crtfun::get_ms_tick();
            ++lookups_;
            if (kind >= 0) {
                ++met_[kind];
            }
            exchanges_.push_back({start, -1, "lookup " + host, attempt, kind >= 0 ? kindName(kind) : "found"});
        }
        switch (kind) {
        case kLookupFails: {
            std::lock_guard<std::mutex> hold(mutex_);
            unreachable(server, start, start);
            return 0;
        }
        case kLookupSlow: {
            crtfun::mssleep(20000);
            std::lock_guard<std::mutex> hold(mutex_);
            unreachable(server, start, crtfun::get_ms_tick());
            return loopback;
        }
        case kLookupHangs: {
            // Past the engine's deadline for it (of real seconds), then found late or failed: the clock
            // creeps meanwhile, as under a silence, and the time is charged to nobody. The engine
            // counts it overdue, and a failure besides when it fails.
            std::unique_lock<std::mutex> hold(mutex_);
            ++creeping_;
            const auto began = std::chrono::steady_clock::now();
            const auto deadline = std::chrono::milliseconds(crtfun::net_timeout_realms(kUploadExchangeMs));
            changed_.wait_until(hold, began + deadline + std::chrono::milliseconds(1000), [this] { return ending_; });
            const bool late = (draw(seed_, -10 - name, "lookup", attempt) >> 8) % 2 == 0;
            const uint64_t end = crtfun::get_ms_tick();
            unreachable(server, start, end);
            if (!late) {
                unreachable(server, end, end);
            }
            exchanges_.push_back({end, -1, "lookup " + host, attempt, late ? "found late" : "failed late"});
            --creeping_;
            changed_.notify_all();
            return late ? loopback : 0;
        }
        case kLookupRefused: {
            std::lock_guard<std::mutex> hold(mutex_);
            unreachable(server, start, start);
            return htonl(0x7f000002);  // nobody listens there: connections are refused
        }
        default:
            return loopback;
        }
    }

    void releaseProbe()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        probereleased_ = true;
        changed_.notify_all();
    }

    // ---- what the engine reports --------------------------------------------------------------------
    void status(unsigned act, int code, const std::string& msg, const std::string& msg2)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const uint64_t now = crtfun::get_ms_tick();
        if (act == 5 && code == 2 && msg2 == "3") {
            const int job = jobOf(msg);
            if (job >= 0) {
                finishedat_[job] = now;
                // No failure is told as success: a finished upload had its end call taken and every
                // byte of its file taken.
                const SimJob& j = jobs_[job];
                if (!j.finished) {
                    if (!taken_[job].count("end")) {
                        violation(now, "finished", "job " + std::to_string(job) + " told finished without its end call taken");
                    }
                    if (!covered(job)) {
                        violation(now, "finished", "job " + std::to_string(job) + " told finished without all its blocks taken");
                    }
                }
            }
        }
        if (act == 3 && (code == 9 || code == 10 || code == 11)) {
            const int job = jobOf(msg2);
            const std::string key = std::to_string(code) + "|" + msg + "|" + msg2;
            auto told = told_.find(key);
            // Every failure is told once: the same words again for the same job need something new
            // between (it got on, the person's start).
            if (told != told_.end() && job >= 0 && goton_[job] <= told->second && personstart_[job] <= told->second &&
                reported_.insert({job, "told once " + key}).second) {
                violation(now, "told once", "told twice: (3, " + std::to_string(code) + ", " + msg + ", " + msg2 + ")");
            }
            told_[key] = now;
            if (job >= 0) {
                stall_[job].told = true;
                if (code == 9) {
                    backoff_[job] = Backoff{};  // stopped: its counts are gone
                }
                // Only the five-minute notice may meet a clean job (its floor is of real seconds: on a
                // slow machine it may come early).
                if (jobs_[job].clean && !(code == 11 && msg == stallSentence())) {
                    violation(now, "clean told", "a job whose calls are all taken was told (3, " + std::to_string(code) + ", " + msg + ")");
                }
                // A stop for blocks refused needs the upload server's own refusal.
                if (code == 9 && msg.rfind("视频上传失败，服务器没有接受视频文件", 0) == 0 && blockrefusals_[job] == 0) {
                    violation(now, "pages", "job " + std::to_string(job) + " was stopped for blocks refused (" + msg +
                                                ") though no block of it was refused in the server's JSON since its last accepted one");
                }
            }
        }
    }

    static std::string stallSentence()
    {
        return "视频上传已有" + std::to_string(kUploadStallMs / 60000) + "分钟没有进展，仍在自动重试";
    }

    // ---- the driver's view ------------------------------------------------------------------------------
    // Waits (real time, bounded) until no request is being answered, no exchange is held silent and no
    // lookup hangs within the engine's deadline for it.
    bool waitQuiet(std::chrono::milliseconds most)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, most, [this] { return inflight_ == 0 && silent_ == 0 && creeping_ == 0; });
    }

    void personAct(uint64_t now, const PersonAct& a)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ++met_[kPersonPause + a.what];
        personat_[a.job].push_back(now);
        backoff_[a.job] = Backoff{};
        if (a.what == 1) {
            // The person's start ends that job's back-off and Retry-After (and no other job's).
            personstart_[a.job] = now;
            paused_.erase(a.job);
            Stall& stall = stall_[a.job];
            stall.tick = now;
            stall.real = std::chrono::steady_clock::now();
        } else if (a.what == 0) {
            paused_.insert(a.job);
        } else {
            deletedat_[a.job] = now;
        }
    }
    // The network is given back now: the engine takes it (its log line) a moment later, and may post
    // what it held before that line.
    void networkUp(uint64_t now)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        netup_ = now;
    }
    void networkBack(uint64_t now)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        netback_ = std::max(netback_, now);
        for (auto& entry : backoff_) {
            entry.second = Backoff{};  // a network change ends every back-off (not a Retry-After)
        }
    }
    // The network went (for a step): no job may upload meanwhile, so none is owed the five-minute notice
    // for the time before.
    void networkGone(uint64_t now)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ++met_[kNetworkChange];
        const auto real = std::chrono::steady_clock::now();
        for (auto& entry : stall_) {
            entry.second.tick = now;
            entry.second.real = real;
        }
    }
    // Engine time no job is owed progress in: the network gone, or a server holding an exchange silent.
    void networkDown(uint64_t ms)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        outage_ += ms;
    }

    void violation(const std::string& rule, const std::string& text)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        violation(crtfun::get_ms_tick(), rule, text);
    }

    // The invariants that need the clock, checked after every step: a clean job is done within its
    // own work and the unreachable servers' shared waits; a held job is told by five minutes.
    void checkProgress(uint64_t now)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto real = std::chrono::steady_clock::now();
        for (const SimJob& j : jobs_) {
            if (done(j)) {
                continue;
            }
            if (j.clean) {
                const uint64_t waits = sharedwaits(j.index, now);
                const uint64_t allowance = 30000 + 3000 * (requests_ + lookups_) + outage_ + waits;
                if (now - base_ > allowance && reported_.insert({j.index, "unreachable"}).second) {
                    violation(now, "unreachable",
                              "job " + std::to_string(j.index) + ", whose calls and blocks are all taken, is not done after " +
                                  std::to_string((now - base_) / 1000) + " engine s (its allowance " +
                                  std::to_string(allowance / 1000) + " s: " + std::to_string(requests_ + lookups_) +
                                  " exchanges and lookups, " + std::to_string(outage_ / 1000) + " s without network or held, " +
                                  std::to_string(waits / 1000) + " s of unreachable servers' waits); missing:" + missing(j));
                }
            }
            const Stall& stall = stall_[j.index];
            if (j.finished || !stall.tracked || stall.told || paused_.count(j.index) || deletedat_.count(j.index)) {
                continue;
            }
            const uint64_t engineFor = now - stall.tick;
            const auto realFor = std::chrono::duration_cast<std::chrono::milliseconds>(real - stall.real).count();
            const long floor = static_cast<long>(crtfun::net_timeout_realms(kUploadStallMs)) + 3000;
            if (engineFor >= kStallOwedMs && realFor >= floor && reported_.insert({j.index, "five minutes"}).second) {
                violation(now, "five minutes",
                          "job " + std::to_string(j.index) + " has not got on for " + std::to_string(engineFor / 1000) +
                              " engine s (" + std::to_string(realFor / 1000) + " real s) while it may upload, and was not told");
            }
        }
    }

    bool cleanDone()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const SimJob& j : jobs_) {
            if (j.clean && !done(j)) {
                return false;
            }
        }
        return true;
    }

    // The clean jobs not done at the end within their allowance (no fault: unreachable servers held them).
    std::string notDone()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        std::string out;
        for (const SimJob& j : jobs_) {
            if (j.clean && !done(j)) {
                out += " job " + std::to_string(j.index) + " (missing:" + missing(j) + ")";
            }
        }
        return out;
    }

    std::vector<std::string> violations()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return violations_;
    }

    // The exchanges before the first violation (the last ones when none), and a few after it.
    std::string journal(size_t before)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        std::ostringstream out;
        const size_t at = firstat_ != 0 ? firstat_ : exchanges_.size();
        const size_t from = at > before ? at - before : 0;
        const size_t to = std::min(exchanges_.size(), at + 10);
        for (size_t i = from; i < to; ++i) {
            const Exchange& e = exchanges_[i];
            out << (i == at ? "  -- it broke here --\n" : "") << "  " << (e.tick - base_) / 1000.0 << " s ";
            if (e.job >= 0) {
                out << "job " << e.job << " ";
            }
            out << e.kind << " #" << e.attempt << ": " << e.what << "\n";
        }
        return out.str();
    }
    size_t exchanges()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return exchanges_.size();
    }
    std::string metLine()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        std::string out;
        for (int k = 0; k < kKinds; ++k) {
            if (met_[k] != 0) {
                out += std::string(out.empty() ? "" : ", ") + kindName(k) + " " + std::to_string(met_[k]);
            }
        }
        return out;
    }

    void setProbeNote(const std::string& note)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        probenote_ = note;
    }
    std::string probeNote()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return probenote_;
    }

    void setBase(uint64_t base)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        base_ = base;
    }

    void end()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ending_ = true;
        changed_.notify_all();
    }

private:
    static std::string param(const std::string& text, const std::string& key)
    {
        const std::string query = "&" + text;
        const size_t at = query.find("&" + key + "=");
        if (at == std::string::npos) {
            return std::string();
        }
        const size_t from = at + key.size() + 2;
        const size_t end = query.find('&', from);
        return query.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }

    int jobOf(const std::string& guid) const
    {
        for (const SimJob& j : jobs_) {
            if (j.guid == guid) {
                return j.index;
            }
        }
        return -1;
    }
    int jobOfScid(const std::string& scid) const
    {
        for (const SimJob& j : jobs_) {
            if (j.scid == scid) {
                return j.index;
            }
        }
        return -1;
    }

    void identify(const SimRequest& request, int& job, std::string& kind) const
    {
        if (request.path == "/m/request-upload.json") {
            job = jobOf(param(request.query, "fname"));
            kind = "token";
        } else if (request.path == "/upload") {
            job = jobOfScid(param(request.query, "t"));
            kind = "block@" + param(request.query, "o");
        } else if (request.path == "/upload_tc_file_end") {
            const std::string t = param(request.query, "t");
            job = jobOfScid(t.substr(0, t.find('.')));
            kind = "end";
        } else if (request.path.rfind("/m/", 0) == 0) {
            job = jobOfScid(param(request.body, "scid"));
            kind = std::string(request.server == kServiceA ? "A" : "B") + request.path;
        }
    }

    bool covered(int job)
    {
        std::vector<std::pair<uint64_t, uint64_t>> b = blocks_[job];
        std::sort(b.begin(), b.end());
        uint64_t reach = 0;
        for (const auto& [off, len] : b) {
            if (off > reach) {
                return false;
            }
            reach = std::max(reach, off + len);
        }
        return reach >= jobs_[job].size;
    }

    bool done(const SimJob& j)
    {
        for (const std::string& c : j.calls) {
            if (!taken_[j.index].count(c)) {
                return false;
            }
        }
        return j.finished || finishedat_.count(j.index) != 0;
    }

    std::string missing(const SimJob& j)
    {
        std::string out;
        if (!j.finished && !taken_[j.index].count("token")) out += " token";
        for (const std::string& c : j.calls) {
            if (!taken_[j.index].count(c)) out += " " + c;
        }
        if (!j.finished && !taken_[j.index].count("end")) out += " end";
        if (!j.finished && !finishedat_.count(j.index)) out += " (not told finished)";
        return out;
    }

    // An answer went out (or a silence ended, or the connection was closed): what it means for the job,
    // its server and the checks.
    void answerOut(uint64_t now, uint64_t id, const OpenExchange& ex)
    {
        const int job = ex.job;
        const std::string& kind = ex.kind;
        const Drawn& d = ex.drawn;
        const bool block = kind.rfind("block@", 0) == 0;
        KindState& k = kinds_[{job, kind}];
        k.last = d.verdict;
        k.lastat = now;
        k.answered = d.verdict != Verdict::NeverCame && d.verdict != Verdict::Reset;
        Backoff& b = backoff_[job];
        switch (d.verdict) {
        case Verdict::Taken:
            taken_[job].insert(kind);
            goton_[job] = now;
            if (block) {
                blocks_[job].emplace_back(std::stoull(param(ex.query, "o")), std::stoull(param(ex.query, "l")));
                blockrefusals_[job] = 0;
                blocktakenat_[job] = now;
            }
            noteProgress(job, now, id, true);
            b.row = 0;
            b.call = Hold{};
            b.blocks.until = std::min(b.blocks.until, now);  // an accepted block ends the job's wait
            cleanown_[job] = 0;
            break;
        case Verdict::Refused:
            noteProgress(job, now, id, false);
            if (!block && kind != "token") {
                goton_[job] = now;  // a call answered for good
            }
            if (block) {
                ++blockrefusals_[job];
            } else if (kind != "token") {
                b.row = 0;  // a commit or the end call answered for good
                b.call = Hold{};
            }
            break;
        case Verdict::Later:
            if (block) {
                blockfailedon_[{ex.server, ex.connection}] = now;
            }
            // A network change the engine took a moment before may still end this back-off after it.
            if (netback_ + 2000 < now) {
                if (block) {
                    // A block failing while the wait runs makes no new step; one failing beside an
                    // accepted one (the same moment: the engine may take the acceptance after it, which
                    // ends the wait) starts none the check can count on.
                    if (b.blocks.until <= now && blocktakenat_[job] + kSlackMs <= now) {
                        ++b.row;
                        b.blocks = Hold{now, now + backoffStep(b.row), "", b.row};
                    }
                } else {
                    ++b.row;
                    b.call = Hold{now, now + backoffStep(b.row), kind, b.row};
                }
            }
            break;
        case Verdict::NeverCame:
            unreachable(ex.server, ex.since, now);
            break;
        case Verdict::Reset:
            unreachable(ex.server, now, now);
            break;
        }
        if (k.answered) {
            inrow_[ex.server] = 0;  // any answer ends the server's shared wait
        }
        if (d.retryafter != 0) {
            Hold& h = retryafter_[{job, ex.server}];
            if (now + d.retryafter > h.until) {
                h = Hold{now, now + d.retryafter, kind, 0};
            }
        }
    }

    // The job got on (or, `told` false, was answered in a way that may count so): its five-minute clock
    // starts again.
    void noteProgress(int job, uint64_t now, uint64_t id, bool clearsTold)
    {
        Stall& stall = stall_[job];
        stallbefore_[job] = stall;
        stall.tracked = true;
        stall.tick = now;
        stall.real = std::chrono::steady_clock::now();
        stall.byid = id;
        if (clearsTold) {
            stall.told = false;
        }
    }

    // The server could not be reached from `start` to `end`: its shared wait (count x 30 s - 20 s) may
    // hold every clean job whose path it is on, and each of them waits at least its own step.
    void unreachable(int server, uint64_t start, uint64_t end)
    {
        const int count = ++inrow_[server];
        for (const SimJob& j : jobs_) {
            if (!j.clean || !j.path.count(server) || done(j)) {
                continue;
            }
            const int own = ++cleanown_[j.index];
            waits_[j.index].emplace_back(start, end + backoffStep(std::max(count, own)) + 3000);
        }
    }

    // The time within [base, now] that the shared waits on the job's path ran (their union).
    uint64_t sharedwaits(int job, uint64_t now)
    {
        std::vector<std::pair<uint64_t, uint64_t>> w = waits_[job];
        std::sort(w.begin(), w.end());
        uint64_t total = 0;
        uint64_t reach = base_;
        for (auto [from, to] : w) {
            from = std::max(from, reach);
            to = std::min(to, now);
            if (to > from) {
                total += to - from;
                reach = to;
            }
        }
        return total;
    }

    // Checks a request when it arrives.
    void checkSend(uint64_t now, const SimRequest& request, const SimJob& j, const std::string& kind, const KindState& k)
    {
        const std::string what = "job " + std::to_string(j.index) + " " + kind + " #" + std::to_string(k.attempts);
        const int server = request.server;
        if (deletedat_.count(j.index) && now > deletedat_[j.index] + kSlackMs) {
            violation(now, "deleted", what + " sent after the person deleted the job");
        }
        // The person's own acts on the job near the last exchange may cut a call under way.
        bool personNear = false;
        for (uint64_t at : personat_[j.index]) {
            personNear = personNear || (at + kSlackMs >= k.lastat && at <= now);
        }
        const bool block = kind.rfind("block@", 0) == 0;
        if (k.openid != 0) {
            suspects_.push_back({k.openid, std::chrono::steady_clock::now(), what});
        }
        if (k.attempts > 1 && k.answered && k.openid == 0 && !personNear) {
            const bool finalForCall = k.last == Verdict::Taken ||
                                      (k.last == Verdict::Refused && kind != "token" && kind != "end" && !block);
            if (finalForCall) {
                violation(now, "twice", what + " sent again after its answer was " + verdictName(k.last));
            }
        }
        const bool startedSince = personstart_.count(j.index) != 0;
        // Retry-After: the job that got it sends nothing to that server before it has passed.
        const auto asked = retryafter_.find({j.index, server});
        if (asked != retryafter_.end()) {
            const Hold& h = asked->second;
            const bool started = startedSince && personstart_[j.index] >= h.from;
            if (!started && now > h.from + kSlackMs && now + kSlackMs < h.until) {
                violation(now, "retry-after", what + " sent to " + kServerLabels[server] + " " +
                                                   std::to_string((now - h.from) / 1000) + " s after a Retry-After of " +
                                                   std::to_string((h.until - h.from) / 1000) + " s (to its " + h.kind + ")");
            }
        }
        // The job's own back-off after a "later": the same call, or every block of the job (a network
        // given back just now may have ended it before the engine's line says so).
        Backoff b = backoff_[j.index];
        if (netup_ + kSlackMs >= now) {
            b = Backoff{};
        }
        if (!block && b.call.kind == kind && now + kSlackMs < b.call.until) {
            violation(now, "own step", what + " sent " + std::to_string((now - b.call.from) / 1000.0) + " s after its " +
                                           std::to_string(b.call.step) + ". \"later\" in a row (its step: " +
                                           std::to_string(backoffStep(b.call.step) / 1000) + " s)");
        }
        if (block && now > b.blocks.from + kSlackMs && now + kSlackMs < b.blocks.until) {
            violation(now, "own step", what + " posted " + std::to_string((now - b.blocks.from) / 1000.0) +
                                           " s after the job's block got its " + std::to_string(b.blocks.step) +
                                           ". \"later\" in a row (its step: " + std::to_string(backoffStep(b.blocks.step) / 1000) + " s)");
        }
        // A connection whose block got a "later" posts nothing for a second after (even when the job's
        // wait was ended meanwhile).
        if (block) {
            const auto failed = blockfailedon_.find({server, request.connection});
            if (failed != blockfailedon_.end() && now < failed->second + kUploadRepostGapMs && !personNear) {
                violation(now, "own step", what + " posted " + std::to_string(now - failed->second) +
                                               " ms after a \"later\" to a block on the same connection");
            }
        }
    }

    // The earlier request `id`, still open when its call was sent again, has ended: its answer went out
    // (`answered`: the engine had not given it up, a fault), or the client closed it (a silence noticed
    // at once: it must have been closed before the call went again).
    void closeSuspects(uint64_t id, bool answered, bool silence)
    {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = suspects_.begin(); it != suspects_.end();) {
            if (it->openid != id) {
                ++it;
                continue;
            }
            const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->at).count();
            if (answered || (silence && late > 500)) {
                violation(crtfun::get_ms_tick(), "twice", it->what + " sent while its earlier request's answer was still coming" +
                                                              (answered ? std::string(" (that answer then went out)")
                                                                        : " (the engine closed the earlier one " + std::to_string(late) + " real ms later)"));
            }
            it = suspects_.erase(it);
        }
    }

    void violation(uint64_t now, const std::string& rule, const std::string& text)
    {
        if (violations_.empty()) {
            firstat_ = exchanges_.size();
        }
        if (violations_.size() < 40) {
            violations_.push_back("at " + std::to_string((now - base_) / 1000.0) + " engine s [" + rule + "] " + text);
        }
    }

    uint64_t seed_;
    std::vector<SimJob> jobs_;
    std::vector<PersonAct> acts_;
    uint64_t netperiod_ = 0;
    uint64_t probeat_ = 0;
    bool calm_ = false;
    bool long_ = false;
    int ports_[kServers] = {};
    uint64_t base_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    int inflight_ = 0;
    int silent_ = 0;
    int creeping_ = 0;
    bool ending_ = false;
    bool probereleased_ = false;
    std::string probenote_;
    uint64_t requests_ = 0;
    uint64_t lookups_ = 0;
    uint64_t outage_ = 0;
    uint64_t netback_ = 0;
    uint64_t netup_ = 0;
    std::array<int, kKinds> met_{};
    std::map<std::pair<int, std::string>, KindState> kinds_;
    std::map<uint64_t, OpenExchange> open_;
    std::vector<Suspect> suspects_;
    std::map<int, std::set<std::string>> taken_;
    std::map<int, uint64_t> goton_;  // when the job last got on: an answer taken, a call answered for good
    std::map<int, std::vector<std::pair<uint64_t, uint64_t>>> blocks_;
    std::map<int, int> blockrefusals_;
    std::map<int, uint64_t> blocktakenat_;
    std::map<std::pair<int, int>, uint64_t> blockfailedon_;  // (server, connection): its block's last "later"
    std::map<int, uint64_t> finishedat_;
    std::map<int, uint64_t> personstart_;
    std::map<int, uint64_t> deletedat_;
    std::set<int> paused_;
    std::map<int, std::vector<uint64_t>> personat_;
    std::map<int, Backoff> backoff_;
    std::map<std::pair<int, int>, Hold> retryafter_;
    std::map<int, Stall> stall_;
    std::map<int, Stall> stallbefore_;
    std::map<int, int> inrow_;
    std::map<int, int> cleanown_;
    std::map<int, std::vector<std::pair<uint64_t, uint64_t>>> waits_;
    std::set<std::pair<int, std::string>> reported_;
    std::map<std::string, uint64_t> told_;
    std::vector<Exchange> exchanges_;
    size_t firstat_ = 0;
    std::vector<std::string> violations_;
};

Simulation* g_sim = nullptr;

void simStatus(unsigned int act, int status, const char* msg, const char* msg2)
{
    g_sim->status(act, status, msg ? msg : "", msg2 ? msg2 : "");
}

// The network's return ends the back-offs when the engine takes it (on a thread of its own, maybe a
// step or two after the test gave it): that moment is what the back-off checks count from.
bool g_simlog = false;  // OMBRI_SIM_LOG=1: the engine's log lines go to stderr with the engine tick

void simLog(const char*, const char* message)
{
    if (g_simlog && message != nullptr) {
        std::fprintf(stderr, "%10.3f %s\n", static_cast<double>(crtfun::get_ms_tick()) / 1000.0, message);
    }
    if (message != nullptr && std::string(message) == "upload_clean_current_network_error") {
        g_sim->networkBack(crtfun::get_ms_tick());
    }
}

// ---- the driver ----------------------------------------------------------------------------------------

// The suite's seeds: between them every kind of the table, calm runs, hostile ones and long ones.
constexpr uint64_t kSeeds[] = {1, 4, 5, 7, 8, 10, 12, 13, 17, 19, 40, 44, 133, 210, 226, 251};

class UploadSimulation : public uploadtest::UploadFixture, public ::testing::WithParamInterface<uint64_t> {
protected:
    void run(uint64_t seed)
    {
#if defined(__SANITIZE_THREAD__)
        // Under the thread sanitizer the engine runs many times slower, and the network's bounds are of
        // real seconds: calls the servers answered at once outlast them and count as lost, so the pace
        // a job is owed in engine time no longer holds. Its threads were checked under it by hand.
        GTEST_SKIP() << "the simulation's bounds of engine time do not hold at the thread sanitizer's pace";
#endif
        // Kept for the process: a lookup thread the simulation held may still be on its way out.
        Simulation& sim = *new Simulation(seed);
        g_sim = &sim;
        sim.plan();
        const char* goOnText = std::getenv("OMBRI_SIM_GO_ON");
        const bool goOn = goOnText != nullptr && std::string(goOnText) == "1";
        const char* logText = std::getenv("OMBRI_SIM_LOG");
        g_simlog = logText != nullptr && std::string(logText) == "1";
        auto answer = [&sim](const SimRequest& r) { return sim.answer(r); };
        auto silent = [&sim](const SimRequest& r, long ms) { sim.silenceEnded(r, ms); };
        auto delay = [&sim](uint64_t ms) { return sim.delay(ms); };
        auto lost = [&sim](const SimRequest& r, bool sent) { sim.sent(r, sent); };
        std::vector<std::unique_ptr<SimServer>> servers;
        int ports[kServers];
        for (int i = 0; i < kServers; ++i) {
            servers.push_back(std::make_unique<SimServer>(i, answer, silent, delay, lost));
            ports[i] = servers.back()->port();
        }
        sim.setPorts(ports);
        ::setenv("OMBRI_SERVICE_HOST", sim.hostPort(kServiceA).c_str(), 1);

        UtilityAdapter_Callbacks c{};
        c.status = &simStatus;
        c.printlog = &simLog;
        UtilityAdapter_SetupCallbacks(&c);
        enginetest::ScriptedNames& names = enginetest::ScriptedNames::shared();
        names.play([&sim](const std::string& host, size_t index) { return sim.lookupName(host, index); });
        _upload_setresolver(&enginetest::ScriptedNames::resolve);

        crtfun::setmanualclock(true);
        const uint64_t start = crtfun::get_ms_tick();
        sim.setBase(start);
        for (const SimJob& j : sim.jobs()) {
            writeFile(j.guid + ".mp4", j.size, static_cast<unsigned>(seed + j.index));
            std::string pre;
            std::string finish;
            for (size_t i = 0; i < j.calls.size(); ++i) {
                const std::string& call = j.calls[i];
                const std::string url = "post://" + sim.hostPort(call[0] == 'A' ? kServiceA : kServiceB) +
                                        call.substr(1) + "?x=" + std::to_string(j.index);
                // A stored job makes its last call once its media is sent; the others are made
                // once it has its token (or, for a finished job, as global commits).
                std::string& list = !j.finished && i + 1 == j.calls.size() ? finish : pre;
                list += (list.empty() ? "" : "|") + url;
            }
            uploadtest::Job row{.guid = j.guid, .filename = dir / (j.guid + ".mp4"), .status = j.finished ? 3 : 2};
            if (j.finished) {
                row.usertoken = "utok";
                row.uploadtoken = j.scid;
            }
            insertJob(row, j.finished ? 0 : j.size);
            exec("update localmedia set adddata=" + quote(pre + "||" + finish) + " where guid=" + quote(j.guid));
        }
        const uint64_t before = crtfun::manualwaitsbegun();
        upload_manager_startjob();
        settle(sim, before);

        size_t act = 0;
        bool netdown = false;
        bool probed = false;
        uint64_t nextnet = sim.netperiod();
        uint64_t now = start;
        std::string failure;
        auto holdingsince = std::chrono::steady_clock::now();
        bool holding = false;
        // The clock creeps (50 engine ms a step) while the engine's bounds of real seconds run: the time
        // is charged to nobody.
        auto creep = [&] {
            const uint64_t begun = crtfun::manualwaitsbegun();
            crtfun::advanceclock(kCreepMs);
            now += kCreepMs;
            sim.networkDown(kCreepMs);
            settle(sim, begun);
        };
        for (;;) {
            const uint64_t elapsed = now - start;
            // While a server holds an exchange silent, or a lookup hangs within the engine's deadline
            // for it, the clock creeps (50 engine ms each 20 real ms) so that the manager still looks
            // at its sockets: that deadline is of real seconds.
            if (!sim.waitQuiet(std::chrono::milliseconds(20))) {
                if (!holding) {
                    holding = true;
                    holdingsince = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - holdingsince > std::chrono::seconds(30)) {
                    failure = "[deadline] an exchange held silent was not ended by its deadline (30 real s)";
                    break;
                }
                creep();
                continue;
            }
            holding = false;
            while (act < sim.acts().size() && sim.acts()[act].at <= elapsed) {
                const PersonAct& p = sim.acts()[act++];
                const std::string& guid = sim.jobs()[p.job].guid;
                sim.personAct(now, p);
                if (p.what == 0) {
                    upload_stopjob_byguid(guid.c_str());
                } else if (p.what == 1) {
                    upload_startjob_byguid(guid.c_str(), true);
                } else {
                    upload_deletefile_byguid(guid.c_str());
                }
            }
            if (!probed && sim.probeat() != 0 && elapsed >= sim.probeat()) {
                probed = true;
                probe(sim, names, creep);
            }
            if (netdown) {
                sim.networkUp(now);
                UtilityAdapter_SetExtData(5, "", 3);
                netdown = false;
            } else if (nextnet != 0 && elapsed >= nextnet) {
                UtilityAdapter_SetExtData(5, "", 0);
                sim.networkDown(kStepMs);
                sim.networkGone(now);
                netdown = true;
                nextnet += sim.netperiod();
            }
            const uint64_t begun = crtfun::manualwaitsbegun();
            crtfun::advanceclock(kStepMs);
            now += kStepMs;
            settle(sim, begun);
            if (crtfun::net_lookupthreadsmost() > crtfun::kLookupThreadsAllMost) {
                sim.violation("lookups", std::to_string(crtfun::net_lookupthreadsmost()) + " lookup threads at once, above the bound of " +
                                             std::to_string(crtfun::kLookupThreadsAllMost));
            }
            sim.checkProgress(now);
            const bool atEnd = elapsed >= kMostMs || (elapsed >= sim.leastms() && sim.cleanDone());
            if (atEnd || (!goOn && !sim.violations().empty())) {
                break;
            }
        }
        std::vector<std::string> found = sim.violations();
        if (!failure.empty()) {
            found.push_back(failure);
        }
        const std::string notDone = sim.notDone();
        sim.end();
        sim.releaseProbe();
        crtfun::setmanualclock(false);
        std::ostringstream report;
        if (!found.empty()) {
            report << "seed " << seed << " breaks the invariants; replay it with\n  OMBRI_SIM_SEED=" << seed
                   << " build/bin/engine_tests --gtest_filter='*UploadSimulation*Replay*'\n"
                   << "the jobs:\n"
                   << sim.describe() << "what broke:\n";
            for (const std::string& v : found) {
                report << "  " << v << "\n";
            }
            report << "the exchanges before it:\n" << sim.journal(40);
        }
        EXPECT_TRUE(found.empty()) << report.str();
        const std::string probeNote = sim.probeNote();
        std::printf("seed %llu: %zu exchanges and lookups, %.0f engine s%s\n  met: %s\n%s%s%s",
                    static_cast<unsigned long long>(seed), sim.exchanges(), static_cast<double>(now - start) / 1000.0,
                    notDone.empty() ? "" : ("; clean jobs not done (within their allowance) when it stopped:" + notDone).c_str(),
                    sim.metLine().c_str(), probeNote.empty() ? "" : "  lookups: ", probeNote.c_str(), probeNote.empty() ? "" : "\n");
        upload_manager_stopjob();
        _upload_setresolver(nullptr);
        names.play(nullptr);
        servers.clear();
    }

    // The lookup probe: four names hang (as many as the lookups that work at once), then a good name is
    // asked; it must reach the name server within a lookup's slot + 2 s (a loaded machine starts the
    // thread late). The clock creeps meanwhile, so that the manager goes on as under a silence.
    template <typename Creep>
    static void probe(Simulation& sim, enginetest::ScriptedNames& names, Creep& creep)
    {
        std::vector<crtfun::netlookupref> asked;
        std::vector<std::string> hung;
        for (int i = 0; i < kProbeHung; ++i) {
            hung.push_back("probe-hung" + std::to_string(i) + ".sim");
            asked.push_back(crtfun::net_lookup(hung.back()));
        }
        const auto running = [&] {
            size_t n = 0;
            for (const std::string& h : hung) {
                n += names.held(h);
            }
            return n;
        };
        const auto since = std::chrono::steady_clock::now();
        while (running() < hung.size() && std::chrono::steady_clock::now() - since < std::chrono::seconds(5)) {
            creep();
        }
        const size_t hanging = running();
        const auto bound = std::chrono::milliseconds(crtfun::kLookupSlotMs + 2000);
        const auto asking = std::chrono::steady_clock::now();
        asked.push_back(crtfun::net_lookup(kProbeGood));
        while (names.lookups(kProbeGood) == 0 && std::chrono::steady_clock::now() - asking < bound) {
            creep();
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asking).count();
        if (names.lookups(kProbeGood) == 0) {
            sim.violation("lookups", "a good name asked while " + std::to_string(hanging) + " others hang was not looked up within " +
                                         std::to_string(bound.count()) + " real ms");
        } else {
            sim.setProbeNote("a good name asked while " + std::to_string(hanging) + " others hung was looked up in " +
                             std::to_string(took) + " real ms");
        }
        sim.releaseProbe();
    }

    // After a step: the manager has taken it (a timed wait begun since the clock moved: every timed
    // wait of the engine returns when the tick moves, and its caller waits again once it has done
    // what was due), what was sent has been answered, and no wait begins for a moment more. Bounded by
    // real seconds: a loaded machine is slow, and the engine's time must not run ahead of it.
    static void settle(Simulation& sim, uint64_t begun)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        uint64_t seen = crtfun::waitmanualwaits(begun, 5000);
        while (seen > begun && std::chrono::steady_clock::now() < until) {
            sim.waitQuiet(std::chrono::milliseconds(50));
            const uint64_t more = crtfun::waitmanualwaits(seen, 3);
            if (more == seen && crtfun::manualwaiters() > 0) {
                return;
            }
            seen = more;
        }
    }
};

TEST_P(UploadSimulation, EveryInvariantHoldsForTheSeed)
{
    run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, UploadSimulation, ::testing::ValuesIn(kSeeds));

// Replays one seed: OMBRI_SIM_SEED=<seed>. Without it, it runs nothing.
class UploadSimulationReplay : public UploadSimulation {};

TEST_F(UploadSimulationReplay, Replay)
{
    const char* seed = std::getenv("OMBRI_SIM_SEED");
    if (seed == nullptr || *seed == '\0') {
        GTEST_SKIP() << "OMBRI_SIM_SEED names no seed";
    }
    run(std::strtoull(seed, nullptr, 10));
}

// Every kind of the table is drawn by the suite's scripts, each in three seeds at least, for exchanges
// the runs make early whatever the machine's pace: what the runs meet does not hang on one seed.
// OMBRI_SIM_SEEDS="<seed> <seed> ..." walks those seeds instead and prints each one's jobs and what it
// draws (to choose seeds).
TEST(UploadSimulationScripts, EveryKindIsDrawnInThreeSeedsAtLeast)
{
    std::vector<uint64_t> seeds(std::begin(kSeeds), std::end(kSeeds));
    const char* chosen = std::getenv("OMBRI_SIM_SEEDS");
    if (chosen != nullptr && *chosen != '\0') {
        seeds.clear();
        std::istringstream in(chosen);
        for (uint64_t seed; in >> seed;) {
            seeds.push_back(seed);
        }
    }
    std::array<int, kKinds> inseeds{};
    std::array<int, kKinds> times{};
    for (uint64_t seed : seeds) {
        Simulation sim(seed);
        sim.plan();
        const std::array<int, kKinds> drawn = sim.census();
        if (chosen != nullptr) {
            std::printf("%llu:", static_cast<unsigned long long>(seed));
            for (int k = 0; k < kKinds; ++k) {
                std::printf(" %d", drawn[k]);
            }
            std::printf(" (%s)\n%s", sim.shape(), sim.describe().c_str());
        }
        for (int k = 0; k < kKinds; ++k) {
            inseeds[k] += drawn[k] != 0;
            times[k] += drawn[k];
        }
    }
    for (int k = 0; k < kKinds; ++k) {
        std::printf("%-22s drawn %3d times in %2d seeds\n", kindName(k), times[k], inseeds[k]);
        EXPECT_GE(inseeds[k], 3) << kindName(k) << " is drawn in too few of the suite's seeds";
    }
}

}  // namespace upload_simulation_test_cpp
}  // namespace
