/*
 * Implements the engine's recursive mutex, its condition with an abort flag, and two locked queues
 * over POSIX threads. Timed condition waits run on the monotonic clock, or, while the manual clock
 * is on, poll the engine tick in 2 ms slices. crtlockqueue keeps a singly linked list under its
 * own mutex and wakes one getter per put; its abort() sets both its own flag and its condition's,
 * so blocked getters return null. crtlockdataqueue hands out and takes back _memitem blocks,
 * allocating a new one outside its lock when none is queued.
 */
#include "engine/crtlock.h"

#include "engine/crtfun.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>

namespace crtfun {

// ---- crtmutex ---------------------------------------------------------------------------------------

crtmutex::crtmutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_PRIVATE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

crtmutex::~crtmutex()
{
    pthread_mutex_destroy(&mutex_);
}

void crtmutex::lock()
{
    pthread_mutex_lock(&mutex_);
}

void crtmutex::unlock()
{
    pthread_mutex_unlock(&mutex_);
}

bool crtmutex::try_lock()
{
    return pthread_mutex_trylock(&mutex_) == 0;
}

// ---- crtcond ----------------------------------------------------------------------------------------

crtcond::crtcond()
{
    // Timed waits measure on the monotonic clock, which the engine's time scale is built on.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
}

crtcond::~crtcond()
{
    pthread_cond_destroy(&cond_);
}

void crtcond::signal()
{
    pthread_cond_signal(&cond_);
}

void crtcond::abort()
{
    aborted_.store(true);
    pthread_cond_broadcast(&cond_);
}

bool crtcond::isaborted() const
{
    return aborted_.load();
}

void crtcond::wait(crtmutex& mutex)
{
    // Once aborted, this returns at once without releasing the mutex, so a waiter's loop must test
    // the abort itself (as crtlockqueue::get does) or it spins.
    if (aborted_.load()) {
        return;
    }
    pthread_cond_wait(&cond_, mutex.native());
}

// A timed wait on the manual clock: the tick moves only when the test moves it, so the wait looks at
// it every few real milliseconds. It ends when signalled, at its end, or, like a spurious wake-up,
// when the tick has moved short of its end: the caller's loop then waits again, which tells the test
// that the step was taken.
bool crtcond::_waitmanual(crtmutex& mutex, unsigned int ms)
{
    // Engine ticks, not real time: with start 1000 and ms 50 the end is 1050; if the test moves
    // the tick to 1020, the loop below ends with woken true, and the caller re-tests its
    // predicate.
    const uint64_t start = get_ms_tick();
    const uint64_t end = start + ms;
    // The count is raised for the whole wait and lowered after the loop, whichever way the loop
    // ends.
    manualwaitcount(true);
    bool woken = false;
    // When the manual clock is switched off mid-wait, the loop ends with woken false, which the
    // caller reads as a time-out unless aborted.
    while (!aborted_.load() && manualclock()) {
        const uint64_t now = get_ms_tick();
        if (now >= end) {
            break;
        }
        if (now != start) {
            woken = true;
            break;
        }
        struct timespec slice;
        clock_gettime(CLOCK_MONOTONIC, &slice);
        // A 2 ms real slice, carried into seconds: tv_nsec 999500000 plus 2000000 gives one more
        // second and 1500000 ns.
        slice.tv_nsec += 2000000;
        if (slice.tv_nsec >= 1000000000) {
            slice.tv_sec += 1;
            slice.tv_nsec -= 1000000000;
        }
        // Zero means signalled (or a spurious wake-up); a time-out of the slice loops back to look
        // at the tick again.
        if (pthread_cond_timedwait(&cond_, mutex.native(), &slice) == 0) {
            woken = true;
            break;
        }
    }
    manualwaitcount(false);
    return woken || aborted_.load();
}

bool crtcond::waitms(crtmutex& mutex, unsigned int ms)
{
    if (aborted_.load()) {
        return true;
    }
    if (manualclock()) {
        return _waitmanual(mutex, ms);
    }
    // An absolute deadline on CLOCK_MONOTONIC, the clock the constructor gave the condition, so
    // retrying after EINTR does not lengthen the wait.
    struct timespec deadline = monotonic_deadline(ms);
    int rc;
    do {
        rc = pthread_cond_timedwait(&cond_, mutex.native(), &deadline);
    } while (rc == EINTR);
    return rc != ETIMEDOUT;
}

// ---- crtlockqueue -----------------------------------------------------------------------------------

crtlockqueue::crtlockqueue(void (*freeentry)(void*)) : freeentry_(freeentry) {}

crtlockqueue::~crtlockqueue()
{
    node* n = head_;
    while (n != nullptr) {
        node* next = n->next;
        if (freeentry_ != nullptr) {
            freeentry_(n->entry);
        }
        delete n;
        n = next;
    }
}

int crtlockqueue::put(void* p)
{
    // Allocated before taking the lock; nothrow turns a failed allocation into -1 instead of an
    // exception.
    node* n = new (std::nothrow) node{p, nullptr};
    if (n == nullptr) {
        return -1;
    }
    std::lock_guard<crtmutex> hold(mutex_);
    if (tail_ == nullptr) {
        head_ = tail_ = n;
    } else {
        tail_->next = n;
        tail_ = n;
    }
    ++count_;
    // Signalled under the mutex so a getter between its empty test and its wait cannot miss the
    // entry.
    cond_.signal();
    return 0;
}

void* crtlockqueue::get(bool wait)
{
    std::lock_guard<crtmutex> hold(mutex_);
    // The loop absorbs spurious wake-ups, and tests aborted_ because an aborted condition no
    // longer blocks.
    while (wait && head_ == nullptr && !aborted_) {
        cond_.wait(mutex_);
    }
    // After abort, entries still queued are not returned; they stay until the destructor frees
    // them.
    if (aborted_ || head_ == nullptr) {
        return nullptr;
    }
    node* n = head_;
    head_ = n->next;
    if (head_ == nullptr) {
        tail_ = nullptr;
    }
    --count_;
    void* entry = n->entry;
    delete n;
    return entry;
}

void crtlockqueue::abort()
{
    std::lock_guard<crtmutex> hold(mutex_);
    aborted_ = true;
    cond_.abort();
}

bool crtlockqueue::isaborted()
{
    std::lock_guard<crtmutex> hold(mutex_);
    return aborted_;
}

int crtlockqueue::count()
{
    std::lock_guard<crtmutex> hold(mutex_);
    return count_;
}

// ---- blocks -----------------------------------------------------------------------------------------

_memitem* _memitem_new(uint32_t size)
{
    auto* item = static_cast<_memitem*>(std::malloc(sizeof(_memitem)));
    if (item == nullptr) {
        return nullptr;
    }
    // A zero size still allocates one byte, so a returned block never has a null buffer, while its
    // size stays 0.
    item->buf = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
    if (item->buf == nullptr) {
        std::free(item);
        return nullptr;
    }
    item->len = 0;
    item->off = 0;
    item->size = size;
    return item;
}

void _memitem_free(_memitem* item)
{
    if (item != nullptr) {
        std::free(item->buf);
        std::free(item);
    }
}

crtlockdataqueue::~crtlockdataqueue()
{
    clear();
}

void crtlockdataqueue::setbufsize(uint32_t n)
{
    std::lock_guard<crtmutex> hold(mutex_);
    bufsize_ = n;
}

void crtlockdataqueue::putblock(_memitem* item)
{
    if (item == nullptr) {
        return;
    }
    std::lock_guard<crtmutex> hold(mutex_);
    items_.push_back(item);
}

_memitem* crtlockdataqueue::getblock()
{
    std::lock_guard<crtmutex> hold(mutex_);
    if (items_.empty()) {
        return nullptr;
    }
    _memitem* item = items_.front();
    items_.pop_front();
    return item;
}

_memitem* crtlockdataqueue::getornewblock()
{
    uint32_t size;
    {
        std::lock_guard<crtmutex> hold(mutex_);
        if (!items_.empty()) {
            _memitem* item = items_.front();
            items_.pop_front();
            return item;
        }
        size = bufsize_;
    }
    // The new buffer is allocated outside the lock.
    return size == 0 ? nullptr : _memitem_new(size);
}

void crtlockdataqueue::clear()
{
    // The blocks are taken out under the lock and freed after it, so freeing never holds the
    // queue's mutex.
    std::deque<_memitem*> items;
    {
        std::lock_guard<crtmutex> hold(mutex_);
        items.swap(items_);
    }
    for (_memitem* item : items) {
        _memitem_free(item);
    }
}

int crtlockdataqueue::count()
{
    std::lock_guard<crtmutex> hold(mutex_);
    return static_cast<int>(items_.size());
}

}  // namespace crtfun
