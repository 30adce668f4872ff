/*
 * Sources get a process-unique id from an atomic counter. setEvents and signal store their change
 * first, then tell the source's loop if it is attached to one. invalidate clears validity, then
 * has the loop drop the source and wake.
 */
#include "platform/foundation/CFRunLoopSource.h"

#include "platform/foundation/NSRunLoop.h"

namespace {
// Starts at 1 and each constructor takes the next value atomically, so ids stay distinct across
// threads.
std::atomic<uint64_t> g_nextSourceId{1};
}

CFRunLoopSource::CFRunLoopSource(int fd, unsigned events, Callback callback, uint64_t descriptorToken)
    : id_(g_nextSourceId++), fd_(fd), token_(descriptorToken), events_(events), callback_(std::move(callback))
{
}

Ref<CFRunLoopSource> CFRunLoopSource::create(Callback callback)
{
    // fd -1 with no events watched, so only signal() makes this source ready.
    return Ref<CFRunLoopSource>(new CFRunLoopSource(-1, 0, std::move(callback)));
}

Ref<CFRunLoopSource> CFRunLoopSource::createForFd(int fd, unsigned events, Callback callback, uint64_t descriptorToken)
{
    return Ref<CFRunLoopSource>(new CFRunLoopSource(fd, events, std::move(callback), descriptorToken));
}

void CFRunLoopSource::setEvents(unsigned events)
{
    events_ = events;
    // A source on no loop only records the new events.
    if (Ref<NSRunLoop> loop = this->loop()) {
        loop->sourceEventsChanged(*this);
    }
}

void CFRunLoopSource::signal()
{
    signalled_ = true;
    if (Ref<NSRunLoop> loop = this->loop()) {
        loop->sourceSignalled(*this);
    }
}

Ref<NSRunLoop> CFRunLoopSource::loop() const
{
    std::lock_guard lock(mutex_);
    return loop_.lock();
}

void CFRunLoopSource::invalidate()
{
    // Validity is cleared before the loop is told.
    valid_ = false;
    Ref<NSRunLoop> loop;
    {
        // The lock is held only to copy the loop pointer; the loop is called after it is released.
        std::lock_guard lock(mutex_);
        loop = loop_.lock();
    }
    if (loop) {
        loop->sourceInvalidated(*this);
        loop->wakeIfWaiting();
    }
}
