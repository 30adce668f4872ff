// A simulation of the upload manager: many jobs (stored ones uploading, finished ones with global
// commits) against scripted service and upload servers, on the engine's manual clock. The answer to
// each call or block is drawn from everything a server or a path can do, by a generator keyed by
// (seed, job, call, attempt), so a seed gives the same script whatever the threads' order. After
// every step of the clock the invariants hold (docs/architecture.md, "The upload simulation"); a
// failing seed is printed with the command that replays it (OMBRI_SIM_SEED=<seed>).
#include "simulation_server.h"
#include "upload_fixture.h"

#include "engine/jobcontrol.h"

#include <algorithm>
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

// ---- the servers' answers ---------------------------------------------------------------------------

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
    unsigned retryafter = 0;  // engine ms
    std::string what;         // for the report
};

// The server speaks for itself (its shared wait may hold every job that goes to it): no answer, 408,
// 429, 5xx, a Retry-After. Only the hostile servers (B, U2) give those; the service A that every job
// shares gives only answers that belong to the call.
Drawn drawAnswer(uint64_t r, bool block, bool serverFaults, const std::string& takenBody, int refusalTag)
{
    Drawn d;
    const bool interim = (r >> 40) % 5 == 0;
    const std::string head = interim ? "HTTP/1.1 100 Continue\r\n\r\n" : "";
    const int pick = static_cast<int>((r >> 8) % (serverFaults ? 11 : 5));
    const std::string refusal = "{\"status\":400,\"msg\":\"拒绝" + std::to_string(refusalTag) + "\"}";
    switch (pick) {
    case 0:
        d.reply.bytes = head + httpAnswer(200, takenBody, "application/json");
        d.what = "taken";
        break;
    case 1:  // refused in the service's JSON
        if (block) {
            d.reply.bytes = head + httpAnswer(400, refusal, "application/json");
        } else {
            d.reply.bytes = head + httpAnswer(200, refusal, "application/json");
        }
        d.verdict = Verdict::Refused;
        d.what = "refused";
        break;
    case 2: {  // a page (a portal's, a proxy's) with a status of the call's own
        static const int statuses[] = {200, 302, 403, 404};
        const int status = statuses[(r >> 16) % 4];
        d.reply.bytes = head + httpAnswer(status, "<html><body>portal</body></html>", "text/html");
        d.verdict = block ? (status == 200 ? Verdict::Taken : Verdict::Refused) : Verdict::Later;
        d.what = "page " + std::to_string(status);
        break;
    }
    case 3:  // a JSON 5xx in a 200 (the call's own "later")
        if (block) {
            d.reply.bytes = head + httpAnswer(200, takenBody, "application/json");
            d.what = "taken";
        } else {
            d.reply.bytes = head + httpAnswer(200, "{\"status\":500,\"msg\":\"忙\"}", "application/json");
            d.verdict = Verdict::Later;
            d.what = "json 500 in 200";
        }
        break;
    case 4:
        d.reply.bytes = head + httpAnswer(200, takenBody, "application/json");
        d.what = "taken";
        break;
    case 5:
    case 6: {  // a JSON 408, 429 or 5xx
        static const int statuses[] = {408, 429, 500, 502};
        const int status = statuses[(r >> 16) % 4];
        d.reply.bytes = head + httpAnswer(status, "{\"status\":" + std::to_string(status) + "}", "application/json");
        d.verdict = Verdict::Later;
        d.what = "json " + std::to_string(status);
        break;
    }
    case 7: {  // 503 with a Retry-After
        static const unsigned seconds[] = {30, 120, 600};
        const unsigned s = seconds[(r >> 16) % 3];
        d.reply.bytes = head + httpAnswer(503, "{\"status\":503}", "application/json",
                                          "Retry-After: " + std::to_string(s) + "\r\n");
        d.verdict = Verdict::Later;
        d.retryafter = s * 1000;
        d.what = "503 retry-after " + std::to_string(s);
        break;
    }
    case 8:  // silence
        if ((r >> 20) % 3 == 0) {
            d.reply.how = SimReply::How::Silence;
            d.verdict = Verdict::NeverCame;
            d.what = "silence";
        } else {
            d.reply.bytes = head + httpAnswer(200, takenBody, "application/json");
            d.what = "taken";
        }
        break;
    case 9:  // the connection closed without a word
        d.reply.how = SimReply::How::Close;
        d.verdict = Verdict::Reset;
        d.what = "closed";
        break;
    default:
        d.reply.bytes = head + httpAnswer(200, takenBody, "application/json");
        d.what = "taken";
        break;
    }
    if (interim && d.reply.how == SimReply::How::Bytes) {
        d.what += " after 100 Continue";
    }
    return d;
}

// ---- the script of one seed ---------------------------------------------------------------------------

enum ServerId { kServiceA = 0, kServiceB = 1, kUploadU1 = 2, kUploadU2 = 3 };

struct SimJob {
    int index = 0;
    std::string guid;
    std::string scid;
    bool clean = false;     // every call and block of its own is taken at once
    bool finished = false;  // a finished job: only global commits
    bool named = false;     // its upload server is a name looked up
    bool stuck = false;     // (hostile) its calls keep getting the same trouble
    uint64_t size = 0;
    std::vector<std::string> calls;  // the kinds of its service calls ("A/m/modify-channel.json", ...)
};

struct PersonAct {
    uint64_t at;   // engine ms after the start
    int job;
    int what;      // 0 pause, 1 start, 2 delete
};

struct KindState {
    int attempts = 0;
    Verdict last = Verdict::Later;
    bool answered = false;
    uint64_t lastat = 0;    // engine tick of the last answer (or of the end of its silence)
    unsigned lastretry = 0; // its Retry-After
    bool pending = false;   // its answer is slow and has not gone out yet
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
        // One seed in three has nothing hostile at all: more jobs, every answer taken (some slowly).
        calm_ = d("calm", 3) == 0;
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
        // The order the jobs are stored in (the manager takes the oldest first): drawn.
        for (size_t i = all.size(); i > 1; --i) {
            std::swap(all[i - 1], all[draw(seed_, -1, "order", static_cast<int>(i)) % i]);
        }
        for (size_t i = 0; i < all.size(); ++i) {
            SimJob& j = all[i];
            j.index = static_cast<int>(i);
            j.guid = "simj" + std::to_string(i);
            j.scid = "sc" + std::to_string(i);
            j.named = draw(seed_, j.index, "named", 0) % 2 == 0;
            j.stuck = !j.clean && draw(seed_, j.index, "stuck", 0) % 3 != 0;
            j.size = 30000 + draw(seed_, j.index, "size", 0) % 170000;
            if (j.clean) {
                j.calls = {"A/m/modify-channel.json", "A/m/share-with.json"};
            } else {
                j.calls = {"A/m/modify-channel.json", "B/m/video-sign.json", "B/m/with.json"};
            }
        }
        jobs_ = all;
        // The network goes and comes back every `period` engine seconds (0: never).
        static const int periods[] = {0, 0, 5, 13, 40};
        netperiod_ = calm_ ? 0 : static_cast<uint64_t>(periods[d("network", 5)]) * 1000;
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
            } else if (r % 3 == 1 && (r >> 32) % 4 == 0) {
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
    }

    const std::vector<SimJob>& jobs() const { return jobs_; }
    const std::vector<PersonAct>& acts() const { return acts_; }
    uint64_t netperiod() const { return netperiod_; }

    std::string describe() const
    {
        std::ostringstream out;
        for (const SimJob& j : jobs_) {
            out << "  " << j.guid << (j.clean ? " clean" : " hostile") << (j.finished ? " finished" : " stored")
                << (j.named ? " named" : "") << (j.stuck ? " stuck" : "") << " " << j.size << " bytes\n";
        }
        out << (calm_ ? "  nothing hostile\n" : "");
        out << "  network change every " << netperiod_ / 1000 << " s (0: none)\n";
        for (const PersonAct& a : acts_) {
            out << "  at " << a.at / 1000 << " s the person " << (a.what == 0 ? "pauses " : a.what == 1 ? "starts " : "deletes ")
                << jobs_[a.job].guid << "\n";
        }
        return out.str();
    }

    void setPorts(int a, int b, int u1, int u2)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ports_[kServiceA] = a;
        ports_[kServiceB] = b;
        ports_[kUploadU1] = u1;
        ports_[kUploadU2] = u2;
    }
    std::string hostPort(int server) const { return "127.0.0.1:" + std::to_string(ports_[server]); }

    // The job's upload server, as its token answer names it.
    std::string uploadServer(const SimJob& j) const
    {
        const int port = ports_[j.clean ? kUploadU1 : kUploadU2];
        if (j.named) {
            return (j.clean ? "good" : "bad") + std::to_string(j.index) + ".sim:" + std::to_string(port);
        }
        return "127.0.0.1:" + std::to_string(port);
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
            violation(now, "a request the script does not know: " + request.path + "?" + request.query);
        } else {
            const SimJob& j = jobs_[job];
            KindState& k = kinds_[{job, kind}];
            const int attempt = ++k.attempts;
            checkSend(now, j, kind, k, serverName(request, j));
            const std::string takenBody =
                kind == "token" ? "{\"status\":200,\"scid\":\"" + j.scid + "\",\"server\":\"" + uploadServer(j) +
                                      "\",\"createTime\":1700000000,\"msg\":\"\"}"
                                : "{\"status\":200}";
            // A service call's answer may be slow (a few engine seconds, well within the exchange's
            // deadline): the call stays under way on its thread while the manager goes on. A block's
            // answer is not: the manager waits for its socket in real time, not on the engine's clock.
            const bool block = kind.rfind("block@", 0) == 0;
            const uint64_t slow = draw(seed_, job, kind + "#slow", attempt);
            const uint64_t delay = !block && slow % (calm_ ? 2 : 3) == 0 ? 1000 + (slow >> 8) % 3000 : 0;
            if (j.clean) {
                const bool interim = draw(seed_, job, kind, attempt) % 4 == 0;
                d.reply.bytes = (interim ? "HTTP/1.1 100 Continue\r\n\r\n" : "") +
                                httpAnswer(200, takenBody, "application/json");
                d.what = interim ? "taken after 100 Continue" : "taken";
            } else {
                // A stuck call meets the same trouble at every attempt; others draw afresh, and are
                // taken more often as attempts go on.
                const uint64_t r = draw(seed_, job, kind, j.stuck ? 1 : attempt);
                const bool serverFaults = request.server != kServiceA;
                if (!j.stuck && (attempt > 6 || draw(seed_, job, kind + "#ok", attempt) % 3 == 0)) {
                    d.reply.bytes = httpAnswer(200, takenBody, "application/json");
                    d.what = "taken";
                } else {
                    d = drawAnswer(r, block, serverFaults, takenBody, job * 100 + static_cast<int>(draw(0, job, kind, 0) % 100));
                }
            }
            if (d.reply.how == SimReply::How::Bytes) {
                d.reply.delayms = delay;
                if (delay != 0) {
                    d.what += " in " + std::to_string(delay) + " ms";
                }
            }
            if (d.verdict == Verdict::Taken) {
                taken_[job].insert(kind);
                lasttaken_[job] = now;
                if (block) {
                    const uint64_t off = std::stoull(param(request.query, "o"));
                    const uint64_t len = std::stoull(param(request.query, "l"));
                    blocks_[job].emplace_back(off, len);
                }
            }
            k.last = d.verdict;
            k.lastat = now;
            k.lastretry = d.retryafter;
            k.answered = d.verdict != Verdict::NeverCame;
            k.pending = d.reply.how == SimReply::How::Bytes && delay != 0;
            if (d.retryafter != 0 && !k.pending) {
                // A Retry-After binds the job whose exchange got it, for that server.
                const std::string server = serverName(request, j) + " for job " + std::to_string(j.index);
                serverretry_[server] = std::max(serverretry_[server], now + d.retryafter);
                serverretryat_[server] = now;
            }
            exchanges_.push_back({now, job, kind, attempt, d.what});
            ++requests_;
        }
        if (d.reply.how == SimReply::How::Silence) {
            ++silent_;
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
        int job = -1;
        std::string kind;
        identify(request, job, kind);
        if (job < 0) {
            return;
        }
        KindState& k = kinds_[{job, kind}];
        const uint64_t now = crtfun::get_ms_tick();
        k.pending = false;
        if (sent) {
            k.lastat = now;
            if (k.lastretry != 0) {
                const std::string server = serverName(request, jobs_[job]);
                serverretry_[server] = std::max(serverretry_[server], now + k.lastretry);
                serverretryat_[server] = now;
            }
            return;
        }
        if (k.last == Verdict::Taken) {
            taken_[job].erase(kind);
            if (kind.rfind("block@", 0) == 0 && !blocks_[job].empty()) {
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
        k.last = Verdict::NeverCame;
        k.answered = false;
        exchanges_.push_back({now, job, kind, k.attempts, "(that answer never reached the engine)"});
    }

    // A silent exchange ended after `realms`: the engine's deadline must have ended it.
    void silenceEnded(const SimRequest& request, long realms)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        --silent_;
        int job = -1;
        std::string kind;
        identify(request, job, kind);
        if (job >= 0) {
            kinds_[{job, kind}].lastat = crtfun::get_ms_tick();
        }
        // The exchange's deadline (60 engine s, at least kNetTimeoutFloorMs real ms), with room for a
        // loaded machine.
        if (realms > static_cast<long>(crtfun::net_timeout_realms(60000)) + 6000 && !ending_) {
            violation(crtfun::get_ms_tick(), "an exchange outlived its deadline: " + request.path + " of job " +
                                                 std::to_string(job) + " held " + std::to_string(realms) + " real ms");
        }
        changed_.notify_all();
    }

    // ---- the lookup -------------------------------------------------------------------------------------
    uint32_t resolve(const char* text, int* port)
    {
        const std::string name = text != nullptr ? text : "";
        const size_t colon = name.find(':');
        const std::string host = name.substr(0, colon);
        int job = -1;
        bool clean = false;
        if (host.rfind("good", 0) == 0 || host.rfind("bad", 0) == 0) {
            clean = host[0] == 'g';
            job = std::atoi(host.c_str() + (clean ? 4 : 3));
        }
        if (job < 0 || job >= static_cast<int>(jobs_.size())) {
            return 0;
        }
        int attempt;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            attempt = ++lookups_[job];
            *port = ports_[clean ? kUploadU1 : kUploadU2];
        }
        const uint32_t loopback = htonl(INADDR_LOOPBACK);
        if (clean) {
            return loopback;
        }
        const uint64_t r = draw(seed_, job, "lookup", jobs_[job].stuck ? 1 : attempt);
        switch (r % 6) {
        case 0:  // fails
            return 0;
        case 1:  // slow: 20 engine seconds
            crtfun::mssleep(20000);
            return loopback;
        case 2: {  // hangs until the simulation ends
            std::unique_lock<std::mutex> hold(mutex_);
            changed_.wait(hold, [this] { return ending_; });
            return 0;
        }
        case 3:  // an address where nobody listens: its connections are refused
            return htonl(0x7f000002);
        default:
            return loopback;
        }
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
                        violation(now, "job " + std::to_string(job) + " told finished without its end call taken");
                    }
                    if (!covered(job)) {
                        violation(now, "job " + std::to_string(job) + " told finished without all its blocks taken");
                    }
                }
            }
        }
        if (act == 3 && (code == 9 || code == 10 || code == 11)) {
            const int job = jobOf(msg2);
            const std::string key = std::to_string(code) + "|" + msg + "|" + msg2;
            auto told = told_.find(key);
            // Every failure is told once: the same words again for the same job need something new
            // between (an answer taken, the person's start).
            if (told != told_.end() && job >= 0 && lasttaken_[job] <= told->second && personstart_[job] <= told->second) {
                violation(now, "told twice: (3, " + std::to_string(code) + ", " + msg + ", " + msg2 + ")");
            }
            told_[key] = now;
            // The five-minute notice is of real seconds (its floor) and may meet a clean job on a slow
            // machine; any other notice may not.
            const bool stall = code == 11 && msg != kUploadUnreadableSentence;
            if (job >= 0 && jobs_[job].clean && !stall) {
                violation(now, "a job whose calls are all taken was told (3, " + std::to_string(code) + ", " + msg + ")");
            }
        }
    }

    // ---- the driver's view ------------------------------------------------------------------------------
    // Waits (real time, bounded) until no request is being answered and no exchange is held silent.
    bool waitQuiet(std::chrono::milliseconds most)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, most, [this] { return inflight_ == 0 && silent_ == 0; });
    }

    void personAct(uint64_t now, const PersonAct& a)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (a.what == 1) {
            personstart_[a.job] = now;
            anystart_ = now;
        }
        if (a.what == 2) {
            deletedat_[a.job] = now;
        }
        personat_[a.job].push_back(now);
    }
    void networkBack(uint64_t now)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        netback_ = std::max(netback_, now);
    }
    // Engine time no job is owed progress in: the network gone, or a server holding an exchange silent.
    void networkDown(uint64_t ms)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        outage_ += ms;
    }

    // The invariants that need the clock: a clean job is done within its own work (and the network's
    // absence); it is checked after every step.
    void checkProgress(uint64_t now, uint64_t start, bool atEnd)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Each exchange any job made may hold a clean job for a step or two of the manager; the clean
        // job's own work is counted the same way. No wait of another job counts.
        const uint64_t allowance = 30000 + 3000 * requests_ + outage_;
        for (const SimJob& j : jobs_) {
            if (!j.clean) {
                continue;
            }
            if (done(j)) {
                continue;
            }
            if (now - start > allowance || atEnd) {
                std::string missing;
                if (!j.finished && !taken_[j.index].count("token")) missing += " token";
                for (const std::string& c : j.calls) {
                    if (!taken_[j.index].count(c)) missing += " " + c;
                }
                if (!j.finished && !taken_[j.index].count("end")) missing += " end";
                if (!j.finished && !finishedat_.count(j.index)) missing += " (not told finished)";
                violation(now, "job " + std::to_string(j.index) + ", whose calls and blocks are all taken, is not done after " +
                                   std::to_string((now - start) / 1000) + " engine s (its allowance " +
                                   std::to_string(allowance / 1000) + " s); missing:" + missing);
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

    std::vector<std::string> violations()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return violations_;
    }

    std::string journal(size_t last)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        std::ostringstream out;
        const size_t from = exchanges_.size() > last ? exchanges_.size() - last : 0;
        for (size_t i = from; i < exchanges_.size(); ++i) {
            const Exchange& e = exchanges_[i];
            out << "  " << (e.tick - base_) / 1000.0 << " s job " << e.job << " " << e.kind << " #" << e.attempt << ": "
                << e.what << "\n";
        }
        return out.str();
    }
    size_t exchanges()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return exchanges_.size();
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

    // The server as the engine knows it, "host:port": an upload server is the name the job's token
    // answer gave (two names of one address are two servers to the engine).
    std::string serverName(const SimRequest& request, const SimJob& j) const
    {
        if (request.server == kUploadU1 || request.server == kUploadU2) {
            return uploadServer(j);
        }
        return "127.0.0.1:" + std::to_string(ports_[request.server]);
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

    // Checks a request when it arrives: nothing is sent again unless its last answer was "later" or
    // never came, and no sooner than its back-off and its server's Retry-After allow.
    void checkSend(uint64_t now, const SimJob& j, const std::string& kind, const KindState& k, const std::string& server)
    {
        const std::string what = "job " + std::to_string(j.index) + " " + kind + " #" + std::to_string(k.attempts);
        // Room for a request already on its way when the answer that holds it came.
        const uint64_t slack = 2500;
        if (deletedat_.count(j.index) && now > deletedat_[j.index] + slack) {
            violation(now, what + " sent after the person deleted the job");
        }
        // The person's own acts on the job near the last exchange may cut a call under way.
        bool personNear = false;
        for (uint64_t at : personat_[j.index]) {
            personNear = personNear || (at + slack >= k.lastat && at <= now);
        }
        const bool block = kind.rfind("block@", 0) == 0;
        if (k.attempts > 1 && k.answered && !k.pending && !personNear) {
            const bool finalForCall = k.last == Verdict::Taken || (k.last == Verdict::Refused && kind != "token" &&
                                                                   kind != "end" && !block);
            if (finalForCall) {
                violation(now, what + " sent again after its answer was " + verdictName(k.last));
            }
        }
        if (k.attempts > 1 && k.last == Verdict::Later && !k.pending && personstart_[j.index] < k.lastat) {
            // The server's word holds through a network change.
            if (k.lastretry != 0 && now + slack < k.lastat + k.lastretry) {
                violation(now, what + " sent " + std::to_string((now - k.lastat) / 1000) + " s after a Retry-After of " +
                                   std::to_string(k.lastretry / 1000) + " s");
            }
            // The call's own back-off: 10 s for a call, 1 s for a block (its connection's gap), unless
            // the network came back meanwhile.
            const uint64_t least = block ? 1000 : 10000;
            if (netback_ + 2000 < k.lastat && now + slack < k.lastat + least) {
                violation(now, what + " sent " + std::to_string((now - k.lastat) / 1000.0) + " s after a \"later\"");
            }
        }
        // A server's Retry-After holds for the job that got it, in whatever call it goes to that server.
        const std::string bound = server + " for job " + std::to_string(j.index);
        auto until = serverretry_.find(bound);
        if (until != serverretry_.end() && now > serverretryat_[bound] + slack && now + slack < until->second &&
            personstart_[j.index] < serverretryat_[bound]) {
            violation(now, what + " sent to " + server + " while its Retry-After runs (" +
                               std::to_string((until->second - now) / 1000) + " s left)");
        }
    }

    void violation(uint64_t now, const std::string& text)
    {
        if (violations_.size() < 20) {
            violations_.push_back("at " + std::to_string((now - base_) / 1000.0) + " engine s: " + text);
        }
    }

    uint64_t seed_;
    std::vector<SimJob> jobs_;
    std::vector<PersonAct> acts_;
    uint64_t netperiod_ = 0;
    bool calm_ = false;
    int ports_[4] = {0, 0, 0, 0};
    uint64_t base_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    int inflight_ = 0;
    int silent_ = 0;
    bool ending_ = false;
    uint64_t requests_ = 0;
    uint64_t outage_ = 0;
    uint64_t netback_ = 0;
    uint64_t anystart_ = 0;
    std::map<std::pair<int, std::string>, KindState> kinds_;
    std::map<int, std::set<std::string>> taken_;
    std::map<int, uint64_t> lasttaken_;
    std::map<int, std::vector<std::pair<uint64_t, uint64_t>>> blocks_;
    std::map<int, uint64_t> finishedat_;
    std::map<int, uint64_t> personstart_;
    std::map<int, uint64_t> deletedat_;
    std::map<int, std::vector<uint64_t>> personat_;
    std::map<int, uint64_t> lookups_;
    std::map<std::string, uint64_t> serverretry_;
    std::map<std::string, uint64_t> serverretryat_;
    std::map<std::string, uint64_t> told_;
    std::vector<Exchange> exchanges_;
    std::vector<std::string> violations_;
};

Simulation* g_sim = nullptr;

uint32_t simResolve(const char* name, int* port)
{
    return g_sim->resolve(name, port);
}

void simStatus(unsigned int act, int status, const char* msg, const char* msg2)
{
    g_sim->status(act, status, msg ? msg : "", msg2 ? msg2 : "");
}

// The network's return ends the back-offs when the engine takes it (on a thread of its own, maybe a
// step or two after the test gave it): that moment is what the back-off checks count from.
void simLog(const char*, const char* message)
{
    if (message != nullptr && std::string(message) == "upload_clean_current_network_error") {
        g_sim->networkBack(crtfun::get_ms_tick());
    }
}

// ---- the driver ----------------------------------------------------------------------------------------

// Engine time per step, the time simulated at least, and at most.
constexpr uint64_t kStepMs = 1000;
constexpr uint64_t kCreepMs = 50;
constexpr uint64_t kLeastMs = 150000;
constexpr uint64_t kMostMs = 600000;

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
        auto answer = [&sim](const SimRequest& r) { return sim.answer(r); };
        auto silent = [&sim](const SimRequest& r, long ms) { sim.silenceEnded(r, ms); };
        auto delay = [&sim](uint64_t ms) { return sim.delay(ms); };
        auto lost = [&sim](const SimRequest& r, bool sent) { sim.sent(r, sent); };
        auto a = std::make_unique<SimServer>(kServiceA, answer, silent, delay, lost);
        auto b = std::make_unique<SimServer>(kServiceB, answer, silent, delay, lost);
        auto u1 = std::make_unique<SimServer>(kUploadU1, answer, silent, delay, lost);
        auto u2 = std::make_unique<SimServer>(kUploadU2, answer, silent, delay, lost);
        sim.setPorts(a->port(), b->port(), u1->port(), u2->port());
        ::setenv("OMBRI_SERVICE_HOST", sim.hostPort(kServiceA).c_str(), 1);

        UtilityAdapter_Callbacks c{};
        c.status = &simStatus;
        c.printlog = &simLog;
        UtilityAdapter_SetupCallbacks(&c);
        _upload_setresolver(&simResolve);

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
        uint64_t nextnet = sim.netperiod();
        uint64_t now = start;
        std::string failure;
        auto silentsince = std::chrono::steady_clock::now();
        bool holding = false;
        for (;;) {
            const uint64_t elapsed = now - start;
            // While a server holds an exchange silent, the clock creeps (50 engine ms each 20 real ms)
            // so that the manager still looks at its sockets: that deadline is of real seconds, and
            // the time it takes is charged to nobody.
            if (!sim.waitQuiet(std::chrono::milliseconds(20))) {
                if (!holding) {
                    holding = true;
                    silentsince = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - silentsince > std::chrono::seconds(12)) {
                    failure = "an exchange held silent was not ended by its deadline (12 real s)";
                    break;
                }
                const uint64_t begun = crtfun::manualwaitsbegun();
                crtfun::advanceclock(kCreepMs);
                now += kCreepMs;
                sim.networkDown(kCreepMs);
                settle(sim, begun);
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
            if (netdown) {
                UtilityAdapter_SetExtData(5, "", 3);
                netdown = false;
            } else if (nextnet != 0 && elapsed >= nextnet) {
                UtilityAdapter_SetExtData(5, "", 0);
                sim.networkDown(kStepMs);
                netdown = true;
                nextnet += sim.netperiod();
            }
            const uint64_t begun = crtfun::manualwaitsbegun();
            crtfun::advanceclock(kStepMs);
            now += kStepMs;
            settle(sim, begun);
            const bool atEnd = elapsed >= kMostMs || (elapsed >= kLeastMs && sim.cleanDone());
            sim.checkProgress(now, start, atEnd && !sim.cleanDone());
            if (!sim.violations().empty() || atEnd) {
                break;
            }
        }
        std::vector<std::string> found = sim.violations();
        if (!failure.empty()) {
            found.push_back(failure);
        }
        sim.end();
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
            report << "the last exchanges:\n" << sim.journal(40);
        }
        EXPECT_TRUE(found.empty()) << report.str();
        std::printf("seed %llu: %zu exchanges, %.0f engine s\n", static_cast<unsigned long long>(seed), sim.exchanges(),
                    static_cast<double>(now - start) / 1000.0);
        upload_manager_stopjob();
        _upload_setresolver(nullptr);
        a.reset();
        b.reset();
        u1.reset();
        u2.reset();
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

// Twelve seeds, a few real seconds each under a sanitizer: between them every kind of job and
// answer, calm runs and hostile ones; any other seed is replayed below.
INSTANTIATE_TEST_SUITE_P(Seeds, UploadSimulation,
                         ::testing::Values<uint64_t>(2, 3, 4, 5, 6, 9, 11, 12, 18, 21, 34, 37));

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

}  // namespace upload_simulation_test_cpp
}  // namespace
