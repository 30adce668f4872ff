#include "platform/foundation/NSRunLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NSThread.h"
#include "platform/foundation/NSTimer.h"

namespace {
namespace NSRunLoop_cpp {

// The calling thread's count of looks at descriptors (CFRunLoopSource::descriptorLooksOnThisThread):
// each thread starts at a multiple of 2^32 of its own, so two threads' counts never meet.
std::atomic<uint64_t> g_lookingThreads{0};
thread_local uint64_t t_descriptorLooks = (g_lookingThreads.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
// The calling thread's count of source entries its loop has examined (CFRunLoopSource::sourceVisitsOnThisThread).
thread_local uint64_t t_sourceVisits = 0;

// Takes a parked registration out of the epoll set by its descriptor number. The number's owner may be
// closing it on another thread meanwhile (a kept-alive socket that went on to another thread's
// exchange), and that is harmless: the kernel finds a registration by the number and the open file
// together, so once the file is closed the call fails (the kernel dropped the registration with it),
// and a number given to a new file that this loop watches has a registration of a newer generation,
// which the caller never deletes here. Kept apart so the thread sanitizer's view of descriptor
// numbers can be told about it (scripts/tsan.supp) without hiding anything else.
[[gnu::noinline]] void dropParkedRegistration(int epfd, int fd)
{
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
}

}  // namespace NSRunLoop_cpp

// Ready work is ordered by (time, sequence): the time it became ready on the clock, then the order in
// which the loop learnt of it.
struct Key {
    double time = 0;
    uint64_t seq = 0;
    bool operator<(const Key& other) const { return time < other.time || (time == other.time && seq < other.seq); }
};

struct Task {
    std::function<void()> fn;
    // Most posts are for the common modes alone: those carry no list of their own (no copy per post).
    bool commonOnly = false;
    RunLoopModes modes;
    Key key;

    Task(std::function<void()> block, const RunLoopModes& forModes, Key at)
        : fn(std::move(block)), commonOnly(isCommonOnly(forModes)), key(at)
    {
        if (!commonOnly) {
            modes = forModes;
        }
    }
    static bool isCommonOnly(const RunLoopModes& forModes)
    {
        return &forModes == &runLoopCommonModesOnly() ||
               (forModes.size() == 1 && forModes.front() == kCFRunLoopCommonModes);
    }
};

struct TimerEntry {
    Ref<NSTimer> timer;
    std::set<std::string> modes;
    bool firing = false;
    uint64_t seq = 0;  // renewed at every (re)scheduling, to order timers with the same fire date
};

struct SourceEntry {
    Ref<CFRunLoopSource> source;
    std::set<std::string> modes;
    bool inCallback = false;
    bool ready = false;
    unsigned revents = 0;
    Key readySince;
    uint64_t order = 0;  // when it joined the loop: sources that become ready together are ordered by it
};

std::mutex g_registryMutex;
std::set<NSRunLoop*>& registry()
{
    static auto* loops = new std::set<NSRunLoop*>;
    return *loops;
}

namespace NSRunLoop_cpp {
// What a run call lets go of, held until it has unlocked (a closure's last reference may run a
// destructor that calls back into the loop). Most calls bury one or two things: those stay inline, so
// serving an item makes no allocation for it.
class Graveyard {
public:
    void push_back(Ref<NSObject> object)
    {
        if (count_ < inline_.size()) {
            inline_[count_++] = std::move(object);
        } else {
            more_.push_back(std::move(object));
        }
    }
    void clear()
    {
        for (size_t i = 0; i < count_; ++i) {
            inline_[i].reset();
        }
        count_ = 0;
        more_.clear();
    }

private:
    std::array<Ref<NSObject>, 4> inline_;
    size_t count_ = 0;
    std::vector<Ref<NSObject>> more_;
};

// The epoll tag of the loop's eventfd; descriptors are tagged with generation and number instead.
constexpr uint64_t kWakeTag = ~uint64_t(0);
}  // namespace NSRunLoop_cpp
using NSRunLoop_cpp::kWakeTag;

uint32_t toEpoll(unsigned events)
{
    uint32_t e = 0;
    if (events & CFRunLoopSource::kReadable) {
        e |= EPOLLIN | EPOLLRDHUP;
    }
    if (events & CFRunLoopSource::kWritable) {
        e |= EPOLLOUT;
    }
    return e;
}

unsigned fromEpoll(uint32_t e, unsigned wanted)
{
    unsigned out = 0;
    if ((e & (EPOLLIN | EPOLLRDHUP | EPOLLPRI)) && (wanted & CFRunLoopSource::kReadable)) {
        out |= CFRunLoopSource::kReadable;
    }
    if ((e & EPOLLOUT) && (wanted & CFRunLoopSource::kWritable)) {
        out |= CFRunLoopSource::kWritable;
    }
    if (e & (EPOLLERR | EPOLLHUP)) {
        out |= CFRunLoopSource::kError;
    }
    return out;
}

}  // namespace

struct NSRunLoop::Impl {
    mutable std::mutex mutex;
    int epfd = -1;
    int evfd = -1;
    std::deque<Task> tasks;
    std::vector<TimerEntry> timers;
    // Sources by id, with the indexes a turn works from, so that a turn costs what changed and what is
    // ready, never what merely waits: the sources on each descriptor, the ready ones in the order they
    // became ready, the ones signalled, the ones invalidated, and the descriptors whose wanted events
    // may have changed since the loop last armed them.
    std::map<uint64_t, SourceEntry> sources;
    std::unordered_map<int, std::vector<uint64_t>> byFd;
    std::map<Key, uint64_t> readyQueue;
    std::set<uint64_t> signalledIds;
    std::vector<uint64_t> invalidatedIds;
    std::vector<int> dirtyFds;
    std::string armedMode;     // the mode the registrations were last armed for
    bool armAll = true;        // every descriptor is to be armed again (the mode or the common set changed)
    uint64_t joined = 0;       // sources that joined so far (their order)
    std::set<std::string> common{kCFRunLoopDefaultMode};
    std::vector<const std::string*> modeStack;  // the modes of the running run calls (their callers' strings)
    bool stopRequested = false;
    bool alwaysHasSources = false;
    uint64_t seq = 0;
    // The loop's registrations in its epoll set, by descriptor number. A registration outlives the
    // sources it served: a source that leaves (removed from its last mode, invalidated, or not served by
    // the mode running now) only parks it, so a kept-alive socket watched by one exchange after another
    // costs no epoll_ctl per exchange. A parked registration that reports an event is deleted then (it
    // would keep a level-triggered wait returning). Every event carries the registration's generation
    // with its number, so an event of a registration since replaced is never taken for the new one; a
    // number closed (the kernel drops the registration with the descriptor) and reused is registered
    // afresh, because a new owner without the same descriptor token is always re-registered.
    struct Armed {
        uint32_t events = 0;
        std::vector<uint64_t> owners;  // ids of the sources served by the registration
        uint64_t token = 0;            // the owners' descriptor token (0: unknown)
        uint32_t generation = 0;
        bool parked = false;
    };
    std::map<int, Armed> armed;         // descriptors in the epoll set
    std::vector<uint64_t> ownersScratch;  // arm's scratch list (keeps its room from call to call)
    std::vector<int> armScratch;
    std::vector<std::pair<uint64_t, uint64_t>> newlyReady;  // (order, id) scratch of updateReadiness
    uint32_t generations = 0;
    std::set<uint64_t> alwaysReady;     // sources whose descriptor epoll refuses (regular files)
    std::vector<std::pair<int, uint32_t>> polled;  // result of the last poll: number and events
    std::vector<epoll_event> raw;                   // a look's findings before absorb
    // Wake-ups: the eventfd is written only while the loop waits in epoll (`waiting`, set and cleared
    // under the mutex around the wait), and at most once per wait (`wakeWritten`). Whoever changes the
    // loop's work under the mutex while it is not waiting needs no wake-up: the loop looks at its work
    // again, under the mutex, before it next waits.
    bool waiting = false;
    bool wakeWritten = false;
    uint64_t posts = 0;  // tasks posted so far (the tickets)
    // The waiting poll's findings are fresh for the look that follows it: no second epoll call.
    bool polledFresh = false;

    bool matches(const Task& task, const std::string& mode) const
    {
        return task.commonOnly ? (mode == kCFRunLoopDefaultMode || common.count(mode) > 0) : matches(task.modes, mode);
    }

    template <class Modes>
    bool matches(const Modes& modes, const std::string& mode) const
    {
        for (const auto& m : modes) {
            if (m == mode || (m == kCFRunLoopCommonModes && common.count(mode))) {
                return true;
            }
        }
        return false;
    }

    // Whether the source may be served in `mode` now.
    bool servable(const SourceEntry& s, const std::string& mode) const
    {
        ++NSRunLoop_cpp::t_sourceVisits;
        return !s.inCallback && s.source->isValid() && matches(s.modes, mode);
    }

    void markDirty(int fd)
    {
        if (fd >= 0) {
            dirtyFds.push_back(fd);
        }
    }

    // The source's readiness: `revents` (0: not ready). A source that becomes ready is ordered after
    // everything that became ready before it.
    void setReady(SourceEntry& s, uint64_t id, unsigned revents, double now)
    {
        s.revents = revents;
        if (revents == 0) {
            clearReady(s);
        } else if (!s.ready) {
            s.ready = true;
            s.readySince = Key{now, ++seq};
            readyQueue.emplace(s.readySince, id);
        }
    }
    void clearReady(SourceEntry& s)
    {
        if (s.ready) {
            readyQueue.erase(s.readySince);
            s.ready = false;
        }
    }

    // Takes a source out of the loop and its indexes; its reference goes to `graveyard` when given.
    void eraseSource(std::map<uint64_t, SourceEntry>::iterator it, NSRunLoop_cpp::Graveyard* graveyard)
    {
        SourceEntry& s = it->second;
        const uint64_t id = it->first;
        clearReady(s);
        const int fd = s.source->fd();
        if (fd >= 0) {
            auto owners = byFd.find(fd);
            if (owners != byFd.end()) {
                std::erase(owners->second, id);
                if (owners->second.empty()) {
                    byFd.erase(owners);
                }
            }
            markDirty(fd);
        }
        alwaysReady.erase(id);
        signalledIds.erase(id);
        if (graveyard) {
            graveyard->push_back(s.source);
        }
        sources.erase(it);
    }

    // Registers the descriptors of the sources that `mode` may serve now; the others' registrations
    // are parked (see Armed). Only descriptors whose sources changed since the last call are looked
    // at, unless the mode (or the common set) changed: then every one is.
    void arm(const std::string& mode)
    {
        std::vector<int>& fds = armScratch;
        fds.clear();
        if (armAll || armedMode != mode) {
            armAll = false;
            armedMode = mode;
            dirtyFds.clear();
            for (const auto& [fd, ids] : byFd) {
                fds.push_back(fd);
            }
            for (const auto& [fd, a] : armed) {
                if (!byFd.count(fd)) {
                    fds.push_back(fd);
                }
            }
        } else {
            fds.swap(dirtyFds);
            std::sort(fds.begin(), fds.end());
            fds.erase(std::unique(fds.begin(), fds.end()), fds.end());
        }
        for (int fd : fds) {
            armDescriptor(fd, mode);
        }
        fds.clear();
    }

    void armDescriptor(int fd, const std::string& mode)
    {
        // The registration wanted now: the events of the sources on this descriptor that the mode serves.
        uint32_t events = 0;
        uint64_t token = 0;
        std::vector<uint64_t>& owners = ownersScratch;
        owners.clear();
        if (auto on = byFd.find(fd); on != byFd.end()) {
            for (uint64_t id : on->second) {
                const SourceEntry& s = sources.at(id);
                if (!servable(s, mode) || (!alwaysReady.empty() && alwaysReady.count(id))) {
                    continue;
                }
                if (owners.empty()) {
                    token = s.source->descriptorToken();
                } else if (token != s.source->descriptorToken()) {
                    token = 0;
                }
                events |= toEpoll(s.source->events());
                owners.push_back(id);
            }
        }
        auto it = armed.find(fd);
        if (owners.empty()) {
            if (it != armed.end()) {
                it->second.parked = true;
            }
            return;
        }
        const bool sameFile =
            it != armed.end() && (it->second.owners == owners || (token != 0 && token == it->second.token));
        if (sameFile && it->second.events == events) {
            it->second.parked = false;
            it->second.owners.assign(owners.begin(), owners.end());
            return;
        }
        // Another owner may watch another file under the same number: MOD (a new generation) turns
        // a live registration over to it, and a number whose file was closed is added again.
        epoll_event ev{};
        ev.events = events;
        const uint32_t generation = ++generations;
        ev.data.u64 = (uint64_t(generation) << 32) | uint32_t(fd);
        int op = it == armed.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        int rc = ::epoll_ctl(epfd, op, fd, &ev);
        if (rc != 0 && op == EPOLL_CTL_MOD && errno == ENOENT) {
            op = EPOLL_CTL_ADD;
            rc = ::epoll_ctl(epfd, op, fd, &ev);
        } else if (rc != 0 && op == EPOLL_CTL_ADD && errno == EEXIST) {
            op = EPOLL_CTL_MOD;
            rc = ::epoll_ctl(epfd, op, fd, &ev);
        }
        if (rc == 0) {
            Armed& a = it != armed.end() ? it->second : armed[fd];
            a.events = events;
            a.owners.assign(owners.begin(), owners.end());
            a.token = token;
            a.generation = generation;
            a.parked = false;
        } else {
            const int error = errno;
            if (it != armed.end()) {
                armed.erase(it);
            }
            if (error == EPERM) {
                // Regular files cannot be watched; they are always ready.
                alwaysReady.insert(owners.begin(), owners.end());
            }
        }
    }

    // A leaving source's registration is parked, not deleted: its owner may close the descriptor (the
    // kernel then drops the registration) or hand it to the next source watching the same file.
    void disarm(uint64_t id, int fd)
    {
        auto it = armed.find(fd);
        if (it == armed.end() || std::find(it->second.owners.begin(), it->second.owners.end(), id) == it->second.owners.end()) {
            return;
        }
        it->second.parked = true;
    }

    // Under the mutex: keeps, of a poll's raw findings, the events of live registrations, and deletes
    // parked registrations that reported something (a closed idle socket would wake every wait).
    void absorb(const std::vector<epoll_event>& raw, std::vector<std::pair<int, uint32_t>>& into)
    {
        into.clear();
        for (const auto& e : raw) {
            const int fd = int(uint32_t(e.data.u64));
            const uint32_t generation = uint32_t(e.data.u64 >> 32);
            auto it = armed.find(fd);
            if (it == armed.end() || it->second.generation != generation) {
                continue;  // a registration since replaced
            }
            if (it->second.parked) {
                NSRunLoop_cpp::dropParkedRegistration(epfd, fd);
                armed.erase(it);
                continue;
            }
            into.emplace_back(fd, e.events);
        }
    }

    // Waits up to `timeoutMs` (0: just looks) and appends what is ready to `raw` (see absorb); resets
    // the wake-up counter. Called unlocked for a wait, locked for a look.
    void poll(int timeoutMs, std::vector<epoll_event>& raw)
    {
        epoll_event events[64];
        ++NSRunLoop_cpp::t_descriptorLooks;
        const int n = ::epoll_wait(epfd, events, 64, timeoutMs);
        raw.clear();
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == kWakeTag) {
                uint64_t value;
                [[maybe_unused]] ssize_t r = ::read(evfd, &value, sizeof value);
            } else {
                raw.push_back(events[i]);
            }
        }
    }

    // What the last look found for a source (descriptor events and its signal).
    unsigned eventsOf(const SourceEntry& s, uint64_t id) const
    {
        unsigned revents = 0;
        const int fd = s.source->fd();
        if (fd >= 0) {
            const unsigned wanted = s.source->events();
            if (!alwaysReady.empty() && alwaysReady.count(id)) {
                revents = wanted & (CFRunLoopSource::kReadable | CFRunLoopSource::kWritable);
            } else {
                for (const auto& [polledFd, polledEvents] : polled) {
                    if (polledFd == fd) {
                        revents = fromEpoll(polledEvents, wanted);
                        break;
                    }
                }
            }
        }
        if (s.source->signalled_.load()) {
            revents |= CFRunLoopSource::kSignalled;
        }
        return revents;
    }

    // After a look: the sources of `mode` seen ready before are ready still only if the look (or a
    // signal) says so; those the look found, signalled or always ready become ready, in the order they
    // joined the loop.
    void updateReadiness(const std::string& mode, double now)
    {
        for (auto it = readyQueue.begin(); it != readyQueue.end();) {
            const uint64_t id = it->second;
            ++it;  // setReady may take the entry out
            SourceEntry& s = sources.at(id);
            if (servable(s, mode)) {
                setReady(s, id, eventsOf(s, id), now);
            }
        }
        newlyReady.clear();
        const auto consider = [&](uint64_t id) {
            auto found = sources.find(id);
            if (found == sources.end() || found->second.ready || !servable(found->second, mode)) {
                return;
            }
            newlyReady.emplace_back(found->second.order, id);
        };
        for (const auto& [fd, events] : polled) {
            if (auto on = byFd.find(fd); on != byFd.end()) {
                for (uint64_t id : on->second) {
                    consider(id);
                }
            }
        }
        for (uint64_t id : signalledIds) {
            consider(id);
        }
        for (uint64_t id : alwaysReady) {
            consider(id);
        }
        std::sort(newlyReady.begin(), newlyReady.end());
        newlyReady.erase(std::unique(newlyReady.begin(), newlyReady.end()), newlyReady.end());
        for (const auto& [order, id] : newlyReady) {
            SourceEntry& s = sources.at(id);
            setReady(s, id, eventsOf(s, id), now);
        }
        forgetConsumedSignals();
    }

    // Marks the signalled sources of `mode` ready without looking at descriptors.
    void updateSignals(const std::string& mode, double now)
    {
        newlyReady.clear();
        for (uint64_t id : signalledIds) {
            auto found = sources.find(id);
            if (found == sources.end() || !servable(found->second, mode) || !found->second.source->signalled_.load()) {
                continue;
            }
            SourceEntry& s = found->second;
            if (s.ready) {
                s.revents |= CFRunLoopSource::kSignalled;
            } else {
                newlyReady.emplace_back(s.order, id);
            }
        }
        std::sort(newlyReady.begin(), newlyReady.end());
        for (const auto& [order, id] : newlyReady) {
            setReady(sources.at(id), id, CFRunLoopSource::kSignalled, now);
        }
        forgetConsumedSignals();
    }

    // Drops from the signalled list the sources whose signal was served (or that left).
    void forgetConsumedSignals()
    {
        for (auto it = signalledIds.begin(); it != signalledIds.end();) {
            auto found = sources.find(*it);
            if (found == sources.end() || !found->second.source->signalled_.load()) {
                it = signalledIds.erase(it);
            } else {
                ++it;
            }
        }
    }

    bool hasReadyOrSignalledSource(const std::string& mode) const
    {
        for (const auto& [key, id] : readyQueue) {
            if (servable(sources.at(id), mode)) {
                return true;
            }
        }
        for (uint64_t id : signalledIds) {
            auto found = sources.find(id);
            if (found != sources.end() && found->second.source->signalled_.load() && servable(found->second, mode)) {
                return true;
            }
        }
        return false;
    }

    bool hasDueTimer(const std::string& mode, double now) const
    {
        for (const auto& t : timers) {
            if (!t.firing && t.timer->isValid() && t.timer->fireDate() <= now + kRunLoopTimerSlack && matches(t.modes, mode)) {
                return true;
            }
        }
        return false;
    }

    bool hasWork(const std::string& mode) const
    {
        for (const auto& t : tasks) {
            if (matches(t, mode)) {
                return true;
            }
        }
        for (const auto& t : timers) {
            if (t.timer->isValid() && matches(t.modes, mode)) {
                return true;
            }
        }
        for (const auto& [id, s] : sources) {
            ++NSRunLoop_cpp::t_sourceVisits;
            if (s.source->isValid() && matches(s.modes, mode)) {
                return true;
            }
        }
        return false;
    }

    // Drops invalidated timers and sources. What they hold goes to `graveyard`, released by the caller
    // after unlocking: a closure's last reference may run a destructor that calls back into this loop.
    void prune(NSRunLoop_cpp::Graveyard& graveyard)
    {
        std::erase_if(timers, [&](const TimerEntry& t) {
            if (t.firing || t.timer->isValid()) {
                return false;
            }
            graveyard.push_back(t.timer);
            return true;
        });
        if (invalidatedIds.empty()) {
            return;
        }
        std::vector<uint64_t> invalidated;
        invalidated.swap(invalidatedIds);
        for (uint64_t id : invalidated) {
            ++NSRunLoop_cpp::t_sourceVisits;
            auto it = sources.find(id);
            if (it == sources.end() || it->second.source->isValid()) {
                continue;
            }
            if (it->second.inCallback) {
                invalidatedIds.push_back(id);  // taken out when its callback returns
                continue;
            }
            eraseSource(it, &graveyard);
        }
    }

    void wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(evfd, &one, sizeof one);
    }

    // Under the mutex: whether the caller must write the eventfd (after unlocking).
    bool needsWake()
    {
        if (!waiting || wakeWritten) {
            return false;
        }
        wakeWritten = true;
        return true;
    }
};

namespace {
namespace NSRunLoop_cpp {

// Work to run when the item being served on this thread returns (see performWhenCurrentItemEnds).
thread_local int t_servingItems = 0;
thread_local std::vector<std::function<void()>> t_whenItemEnds;
thread_local std::function<void()> t_itemEndObserver;
// Loops posted to by the item being served whose wake-up waits for its end
// (performBlockWithTicketWakingWhenItemEnds), held until then.
thread_local std::vector<Ref<NSRunLoop>> t_wakeWhenItemEnds;
// Set by batchWakeUpsUntilIdle: the wake-ups above wait for this thread's loop to be about to wait, or
// for kItemsPerWakeBatch items to have ended since the first of them (t_itemsInWakeBatch).
thread_local bool t_batchWakeUps = false;
thread_local int t_itemsInWakeBatch = 0;
constexpr int kItemsPerWakeBatch = 32;

void runWhenItemEndsWork()
{
    while (!t_whenItemEnds.empty()) {
        std::vector<std::function<void()>> work;
        work.swap(t_whenItemEnds);
        for (auto& fn : work) {
            fn();
        }
    }
}

// Counts an item as being served for its lifetime, and runs what it left for its end.
struct ServingItem {
    ServingItem() { ++t_servingItems; }
    ~ServingItem()
    {
        --t_servingItems;
        runWhenItemEndsWork();
        if (t_itemEndObserver) {
            t_itemEndObserver();
        }
        if (t_batchWakeUps && !t_wakeWhenItemEnds.empty() && ++t_itemsInWakeBatch >= kItemsPerWakeBatch) {
            NSRunLoop::wakeDeferredLoops();
        }
    }
    ServingItem(const ServingItem&) = delete;
    ServingItem& operator=(const ServingItem&) = delete;
};

}  // namespace NSRunLoop_cpp
}  // namespace

NSRunLoop::NSRunLoop() : impl_(std::make_unique<Impl>())
{
    impl_->epfd = ::epoll_create1(EPOLL_CLOEXEC);
    impl_->evfd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->epfd < 0 || impl_->evfd < 0) {
        throw std::system_error(errno, std::generic_category(), "run loop");
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = NSRunLoop_cpp::kWakeTag;
    ::epoll_ctl(impl_->epfd, EPOLL_CTL_ADD, impl_->evfd, &ev);
    std::lock_guard lock(g_registryMutex);
    registry().insert(this);
}

NSRunLoop::~NSRunLoop()
{
    {
        std::lock_guard lock(g_registryMutex);
        registry().erase(this);
    }
    ::close(impl_->epfd);
    ::close(impl_->evfd);
}

Ref<NSRunLoop> NSRunLoop::currentRunLoop()
{
    return NSThread::currentThread()->runLoop();
}

Ref<NSRunLoop> NSRunLoop::mainRunLoop()
{
    return NSThread::mainThread()->runLoop();
}

void NSRunLoop::wakeAll()
{
    std::lock_guard lock(g_registryMutex);
    for (NSRunLoop* loop : registry()) {
        loop->impl_->wake();
    }
}

double NSRunLoop::nextTimerFireDateAfter(double time)
{
    double next = distantFuture;
    std::lock_guard lock(g_registryMutex);
    for (NSRunLoop* loop : registry()) {
        std::lock_guard loopLock(loop->impl_->mutex);
        for (const auto& t : loop->impl_->timers) {
            if (t.firing || !t.timer->isValid()) {
                continue;
            }
            const double date = t.timer->fireDate();
            if (date > time) {
                next = std::min(next, date);
            }
        }
    }
    return next;
}

void NSRunLoop::performBlock(std::function<void()> block, const RunLoopModes& modes)
{
    performBlockWithTicket(std::move(block), modes);
}

uint64_t NSRunLoop::performBlockWithTicket(std::function<void()> block, const RunLoopModes& modes)
{
    bool wake = false;
    uint64_t ticket = 0;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->tasks.emplace_back(std::move(block), modes, Key{Clock::now(), ++impl_->seq});
        ticket = ++impl_->posts;
        wake = impl_->needsWake();
    }
    if (wake) {
        impl_->wake();
    }
    return ticket;
}

uint64_t NSRunLoop::performBlockWithTicketWakingWhenItemEnds(std::function<void()> block, const RunLoopModes& modes)
{
    if (NSRunLoop_cpp::t_servingItems == 0) {
        return performBlockWithTicket(std::move(block), modes);
    }
    uint64_t ticket = 0;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->tasks.emplace_back(std::move(block), modes, Key{Clock::now(), ++impl_->seq});
        ticket = ++impl_->posts;
    }
    // One wake-up per loop for the whole item, written (if the loop waits by then) when it ends.
    auto& loops = NSRunLoop_cpp::t_wakeWhenItemEnds;
    if (std::find_if(loops.begin(), loops.end(), [this](const Ref<NSRunLoop>& loop) { return loop.get() == this; }) ==
        loops.end()) {
        loops.push_back(self<NSRunLoop>());
        if (loops.size() == 1 && !NSRunLoop_cpp::t_batchWakeUps) {
            performWhenCurrentItemEnds(&NSRunLoop::wakeDeferredLoops);
        }
    }
    return ticket;
}

void NSRunLoop::batchWakeUpsUntilIdle()
{
    NSRunLoop_cpp::t_batchWakeUps = true;
}

void NSRunLoop::wakeDeferredLoops()
{
    std::vector<Ref<NSRunLoop>> woken;
    woken.swap(NSRunLoop_cpp::t_wakeWhenItemEnds);
    NSRunLoop_cpp::t_itemsInWakeBatch = 0;
    for (const Ref<NSRunLoop>& loop : woken) {
        loop->wakeIfWaiting();
    }
}

bool NSRunLoop::isLatestPost(uint64_t ticket) const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->posts == ticket;
}

void NSRunLoop::performWhenCurrentItemEnds(std::function<void()> fn)
{
    if (!fn) {
        return;
    }
    if (NSRunLoop_cpp::t_servingItems == 0) {
        fn();
        return;
    }
    NSRunLoop_cpp::t_whenItemEnds.push_back(std::move(fn));
}

void NSRunLoop::setItemEndObserver(std::function<void()> fn)
{
    NSRunLoop_cpp::t_itemEndObserver = std::move(fn);
}

int NSRunLoop::itemsBeingServed()
{
    return NSRunLoop_cpp::t_servingItems;
}

uint64_t CFRunLoopSource::descriptorLooksOnThisThread()
{
    return NSRunLoop_cpp::t_descriptorLooks;
}

uint64_t CFRunLoopSource::sourceVisitsOnThisThread()
{
    return NSRunLoop_cpp::t_sourceVisits;
}

bool CFRunLoopSource::descriptorLeftQuietOnThisThread(int fd, uint64_t descriptorToken)
{
    if (descriptorToken == 0) {
        return false;
    }
    const Ref<NSRunLoop> loop = NSRunLoop::currentRunLoop();
    std::lock_guard lock(loop->impl_->mutex);
    const auto& armed = loop->impl_->armed;
    auto it = armed.find(fd);
    return it != armed.end() && it->second.parked && it->second.token == descriptorToken &&
           (it->second.events & EPOLLIN) != 0;
}

void NSRunLoop::wakeIfWaiting()
{
    bool wake = false;
    {
        std::lock_guard lock(impl_->mutex);
        wake = impl_->needsWake();
    }
    if (wake) {
        impl_->wake();
    }
}

void NSRunLoop::addTimer(const Ref<NSTimer>& timer, const std::string& mode)
{
    if (!timer) {
        return;
    }
    {
        std::lock_guard lock(impl_->mutex);
        {
            std::lock_guard timerLock(timer->mutex_);
            if (!timer->valid_) {
                return;
            }
            auto owner = timer->loop_.lock();
            if (owner && owner.get() != this) {
                throw std::logic_error("NSTimer: a timer belongs to one run loop");
            }
            timer->loop_ = std::static_pointer_cast<NSRunLoop>(shared_from_this());
        }
        auto it = std::find_if(impl_->timers.begin(), impl_->timers.end(),
                               [&](const TimerEntry& e) { return e.timer == timer; });
        if (it == impl_->timers.end()) {
            impl_->timers.push_back(TimerEntry{timer, {mode}, false, ++impl_->seq});
        } else {
            it->modes.insert(mode);
        }
    }
    wakeIfWaiting();
}

void NSRunLoop::addSource(const Ref<CFRunLoopSource>& source, const std::string& mode)
{
    if (!source || !source->isValid()) {
        return;
    }
    {
        std::lock_guard lock(impl_->mutex);
        {
            std::lock_guard sourceLock(source->mutex_);
            auto owner = source->loop_.lock();
            if (owner && owner.get() != this) {
                throw std::logic_error("CFRunLoopSource: a source belongs to one run loop");
            }
            source->loop_ = std::static_pointer_cast<NSRunLoop>(shared_from_this());
        }
        auto [it, added] = impl_->sources.try_emplace(source->id_);
        if (added) {
            it->second.source = source;
            it->second.order = ++impl_->joined;
            if (source->fd() >= 0) {
                impl_->byFd[source->fd()].push_back(source->id_);
            }
        }
        it->second.modes.insert(mode);
        impl_->markDirty(source->fd());
        if (source->signalled_.load()) {
            impl_->signalledIds.insert(source->id_);
        }
    }
    wakeIfWaiting();
}

void NSRunLoop::removeSource(const Ref<CFRunLoopSource>& source, const std::string& mode)
{
    if (!source) {
        return;
    }
    NSRunLoop_cpp::Graveyard removed;  // released after unlocking
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->sources.find(source->id_);
    if (it == impl_->sources.end()) {
        return;
    }
    it->second.modes.erase(mode);
    impl_->markDirty(source->fd());
    if (it->second.modes.empty()) {
        impl_->disarm(source->id_, source->fd());
        if (!it->second.inCallback) {
            impl_->eraseSource(it, &removed);
        }
    }
}

void NSRunLoop::sourceInvalidated(const CFRunLoopSource& source)
{
    std::lock_guard lock(impl_->mutex);
    impl_->invalidatedIds.push_back(source.id_);
    if (source.fd() >= 0) {
        impl_->disarm(source.id_, source.fd());
        impl_->markDirty(source.fd());
    }
}

void NSRunLoop::sourceSignalled(const CFRunLoopSource& source)
{
    bool wake = false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->sources.count(source.id_)) {
            impl_->signalledIds.insert(source.id_);
        }
        wake = impl_->needsWake();
    }
    if (wake) {
        impl_->wake();
    }
}

void NSRunLoop::sourceEventsChanged(const CFRunLoopSource& source)
{
    bool wake = false;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->markDirty(source.fd());
        wake = impl_->needsWake();
    }
    if (wake) {
        impl_->wake();
    }
}

bool NSRunLoop::containsSource(const Ref<CFRunLoopSource>& source, const std::string& mode) const
{
    if (!source) {
        return false;
    }
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->sources.find(source->id_);
    return it != impl_->sources.end() && it->second.source->isValid() && it->second.modes.count(mode) > 0;
}

void NSRunLoop::addCommonMode(const std::string& mode)
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->common.insert(mode);
        impl_->armAll = true;
    }
    wakeIfWaiting();
}

void NSRunLoop::stop()
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopRequested = true;
    }
    wakeIfWaiting();
}

void NSRunLoop::wakeUp()
{
    impl_->wake();
}

void NSRunLoop::timerChanged()
{
    wakeIfWaiting();
}

std::string NSRunLoop::currentMode() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->modeStack.empty() ? std::string() : *impl_->modeStack.back();
}

bool NSRunLoop::isRunning() const
{
    std::lock_guard lock(impl_->mutex);
    return !impl_->modeStack.empty();
}

double NSRunLoop::nextTimerFireDate() const
{
    std::lock_guard lock(impl_->mutex);
    double next = distantFuture;
    for (const auto& t : impl_->timers) {
        if (!t.firing && t.timer->isValid()) {
            next = std::min(next, t.timer->fireDate());
        }
    }
    return next;
}

void NSRunLoop::setAlwaysHasSources(bool value)
{
    std::lock_guard lock(impl_->mutex);
    impl_->alwaysHasSources = value;
}

void NSRunLoop::discardAll()
{
    std::deque<Task> tasks;
    std::vector<TimerEntry> timers;
    std::vector<Ref<CFRunLoopSource>> sources;
    {
        std::lock_guard lock(impl_->mutex);
        tasks.swap(impl_->tasks);
        // Entries whose callback is running stay until it returns.
        for (auto& t : impl_->timers) {
            if (!t.firing) {
                timers.push_back(t);
            }
        }
        std::erase_if(impl_->timers, [](const TimerEntry& t) { return !t.firing; });
        for (auto it = impl_->sources.begin(); it != impl_->sources.end();) {
            auto next = std::next(it);
            if (!it->second.inCallback) {
                sources.push_back(it->second.source);
                impl_->eraseSource(it, nullptr);
            }
            it = next;
        }
        impl_->stopRequested = false;
    }
    for (auto& t : timers) {
        t.timer->invalidate();
    }
    // The tasks, timers and sources (and whatever their closures hold) are released here, unlocked.
}

CFRunLoopRunResult NSRunLoop::runOnce(const std::string& mode, double clockDeadline,
                                      const std::chrono::steady_clock::time_point* realDeadline, bool mayWait,
                                      bool ignoreFinished, bool* stopped)
{
    Impl& d = *impl_;
    NSRunLoop_cpp::Graveyard graveyard;  // declared before the lock: released unlocked
    std::unique_lock lock(d.mutex);
    d.modeStack.push_back(&mode);
    // Destroyed before `lock`, so the mode is popped under the lock on every way out.
    struct PopMode {
        Impl& d;
        ~PopMode() { d.modeStack.pop_back(); }
    } popMode{d};

    for (;;) {
        if (d.stopRequested) {
            d.stopRequested = false;
            if (stopped) {
                *stopped = true;
            }
            return kCFRunLoopRunStopped;
        }
        d.prune(graveyard);
        if (!ignoreFinished && !d.alwaysHasSources && !d.hasWork(mode)) {
            return kCFRunLoopRunFinished;
        }
        d.arm(mode);

        // The earliest ready item of this mode.
        enum class Kind { None, Task, Timer, Source } kind = Kind::None;
        Key best;
        size_t index = 0;
        for (size_t i = 0; i < d.tasks.size(); ++i) {
            if (d.matches(d.tasks[i], mode)) {
                kind = Kind::Task;
                best = d.tasks[i].key;
                index = i;
                break;  // tasks are in posting order
            }
        }
        // A source first seen ready by a new look is ordered after every task posted before it, so a
        // look is needed only when no task is waiting or a source already seen ready may come first;
        // right after a wait, the wait's findings are the look.
        bool look = kind == Kind::None || (!d.readyQueue.empty() && d.readyQueue.begin()->first < best);
        const bool fresh = d.polledFresh;
        d.polledFresh = false;
        bool signalsOnly = false;
        if (kind == Kind::None && !fresh) {
            // Nothing posted. A source already known ready or signalled, or a due timer, is served
            // without a new look: a descriptor found ready now would be ordered after it anyway. With
            // nothing ready, the wait below is the look (it returns at once for a ready descriptor),
            // unless this run may not wait.
            const double before = Clock::now();
            if (d.hasReadyOrSignalledSource(mode) || d.hasDueTimer(mode, before)) {
                look = false;
                signalsOnly = true;
            } else if (mayWait && clockDeadline > before && NSRunLoop_cpp::t_wakeWhenItemEnds.empty()) {
                // (A thread holding back wake-ups for its idleness looks first: a descriptor ready now
                // keeps it busy, and the loops it posted to need not be woken yet.)
                look = false;
            }
        }
        if (look && !fresh) {
            d.poll(0, d.raw);
            d.absorb(d.raw, d.polled);
        }
        const double now = Clock::now();
        if (look || fresh) {
            d.updateReadiness(mode, now);
        } else if (signalsOnly) {
            d.updateSignals(mode, now);
        }
        double nextTimer = distantFuture;
        for (size_t i = 0; i < d.timers.size(); ++i) {
            auto& t = d.timers[i];
            if (t.firing || !t.timer->isValid() || !d.matches(t.modes, mode)) {
                continue;
            }
            const double fireDate = t.timer->fireDate();
            if (fireDate > now + kRunLoopTimerSlack) {
                nextTimer = std::min(nextTimer, fireDate);
                continue;
            }
            const Key key{fireDate, t.seq};
            if (kind == Kind::None || key < best) {
                kind = Kind::Timer;
                best = key;
                index = i;
            }
        }
        uint64_t sourceId = 0;
        for (const auto& [key, id] : d.readyQueue) {
            // In the order they became ready: the first the mode may serve is the earliest.
            if (!d.servable(d.sources.at(id), mode)) {
                continue;
            }
            if (kind == Kind::None || key < best) {
                kind = Kind::Source;
                best = key;
                sourceId = id;
            }
            break;
        }

        bool handled = false;
        switch (kind) {
        case Kind::Task: {
            auto fn = std::move(d.tasks[index].fn);
            d.tasks.erase(d.tasks.begin() + static_cast<std::ptrdiff_t>(index));
            lock.unlock();
            // The closure is released before relocking: its captures' destructors may use this loop.
            auto finish = [&] {
                fn = nullptr;
                lock.lock();
            };
            try {
                NSRunLoop_cpp::ServingItem serving;
                fn();
            } catch (...) {
                finish();
                throw;
            }
            finish();
            handled = true;
            break;
        }
        case Kind::Timer: {
            Ref<NSTimer> timer = d.timers[index].timer;
            d.timers[index].firing = true;
            {
                std::lock_guard timerLock(timer->mutex_);
                if (timer->repeats_) {
                    // Missed intervals are skipped: the next fire date is the first multiple after now.
                    const double interval = timer->interval_;
                    double next = timer->fireDate_.load() + interval;
                    if (next <= now) {
                        next += std::ceil((now - next) / interval + 1e-9) * interval;
                        if (next <= now) {
                            next += interval;
                        }
                    }
                    timer->fireDate_ = next;
                }
            }
            d.timers[index].seq = ++d.seq;
            lock.unlock();
            NSTimer::Callback callback;
            {
                std::lock_guard timerLock(timer->mutex_);
                callback = timer->callback_;
            }
            auto finish = [&] {
                callback = nullptr;
                if (!timer->repeats_) {
                    timer->invalidate();
                }
                lock.lock();
                for (auto& t : d.timers) {
                    if (t.timer == timer) {
                        t.firing = false;
                    }
                }
                graveyard.push_back(std::move(timer));
            };
            try {
                NSRunLoop_cpp::ServingItem serving;
                if (callback) {
                    callback(*timer);
                }
            } catch (...) {
                finish();
                throw;
            }
            finish();
            handled = true;
            break;
        }
        case Kind::Source: {
            auto& entry = d.sources.at(sourceId);
            Ref<CFRunLoopSource> source = entry.source;
            unsigned events = entry.revents;
            if (events & CFRunLoopSource::kSignalled) {
                source->signalled_ = false;
                d.signalledIds.erase(sourceId);
            }
            entry.inCallback = true;
            d.clearReady(entry);
            d.markDirty(source->fd());
            lock.unlock();
            auto finish = [&] {
                lock.lock();
                if (auto it = d.sources.find(sourceId); it != d.sources.end()) {
                    it->second.inCallback = false;
                    d.markDirty(source->fd());
                    if (it->second.modes.empty() || !it->second.source->isValid()) {
                        d.eraseSource(it, nullptr);  // removed from its last mode, or invalidated, meanwhile
                    }
                }
                graveyard.push_back(std::move(source));
            };
            try {
                NSRunLoop_cpp::ServingItem serving;
                if (source->callback_) {
                    source->callback_(events);
                }
            } catch (...) {
                finish();
                throw;
            }
            finish();
            handled = true;
            break;
        }
        case Kind::None:
            break;
        }
        if (handled) {
            // The lock is held again here. A stop asked for by the item ends this run, not the next.
            if (d.stopRequested) {
                d.stopRequested = false;
                if (stopped) {
                    *stopped = true;
                }
            }
            return kCFRunLoopRunHandledSource;
        }

        // Nothing ready: wait for the deadline, the next timer, or a wake-up.
        if (clockDeadline <= now || !mayWait) {
            return kCFRunLoopRunTimedOut;
        }
        int timeoutMs = -1;
        if (!Clock::isManual()) {
            const double wakeAt = std::min(clockDeadline, nextTimer);
            if (wakeAt < distantFuture) {
                const double ms = std::ceil((wakeAt - now) * 1000.0);
                timeoutMs = static_cast<int>(std::clamp(ms, 0.0, 3.6e6));
            }
        }
        if (realDeadline) {
            const auto left = *realDeadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                return kCFRunLoopRunTimedOut;
            }
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            const int realMs = static_cast<int>(std::min<long long>(ms, 3600000));
            timeoutMs = timeoutMs < 0 ? realMs : std::min(timeoutMs, realMs);
        }
        d.waiting = true;
        lock.unlock();
        if (!NSRunLoop_cpp::t_wakeWhenItemEnds.empty()) {
            wakeDeferredLoops();  // batched: this thread has nothing left to do
        }
        graveyard.clear();
        // The waiting thread's own list, kept for its next wait (a wait is never nested in another).
        thread_local std::vector<epoll_event> found;
        d.poll(timeoutMs == 0 ? 1 : timeoutMs, found);
        lock.lock();
        d.waiting = false;
        d.wakeWritten = false;
        d.absorb(found, d.polled);
        d.polledFresh = true;
    }
}

bool NSRunLoop::runMode(const std::string& mode, double beforeDate)
{
    return runOnce(mode, beforeDate, nullptr, true, false, nullptr) != kCFRunLoopRunFinished;
}

namespace {
// The default mode as a string made once (its name is too long to be made without an allocation).
const std::string& defaultModeName()
{
    static const std::string* name = new std::string(kCFRunLoopDefaultMode);
    return *name;
}
}  // namespace

void NSRunLoop::run()
{
    while (runMode(defaultModeName(), distantFuture)) {
    }
}

void NSRunLoop::runUntilDate(double date)
{
    while (Clock::now() < date && runMode(defaultModeName(), date)) {
    }
}

CFRunLoopRunResult NSRunLoop::runInMode(const std::string& mode, double seconds, bool returnAfterSourceHandled)
{
    const double deadline = Clock::now() + std::max(seconds, 0.0);
    for (;;) {
        bool stopped = false;
        const auto result = runOnce(mode, deadline, nullptr, seconds > 0, false, &stopped);
        if (stopped) {
            return kCFRunLoopRunStopped;
        }
        if (result != kCFRunLoopRunHandledSource || returnAfterSourceHandled) {
            return result;
        }
        if (Clock::now() >= deadline) {
            return kCFRunLoopRunTimedOut;
        }
    }
}

bool NSRunLoop::runUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout, const std::string& mode)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        // Waits in short slices: done() may be made true by another thread without posting anything.
        const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        runOnce(mode, distantFuture, &slice, true, true, nullptr);
    }
    return true;
}

int NSRunLoop::drain(const std::string& mode)
{
    int count = 0;
    while (runOnce(mode, -distantFuture, nullptr, false, true, nullptr) == kCFRunLoopRunHandledSource) {
        ++count;
    }
    return count;
}
