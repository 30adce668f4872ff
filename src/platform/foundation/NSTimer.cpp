/*
 * Keeps a timer's schedule and callback for its run loop: fire runs a copy of the callback outside
 * mutex_, invalidate drops the callback, and invalidate and setFireDate both wake the loop that
 * holds the timer.
 */
#include "platform/foundation/NSTimer.h"

// A repeating timer with a non-positive interval gets 0.0001 s, e.g. interval 0 stores 0.0001; a
// one-shot timer keeps its interval unchanged.
NSTimer::NSTimer(double date, double interval, bool repeats, Callback callback)
    : fireDate_(date), interval_(repeats && interval <= 0 ? 0.0001 : interval), repeats_(repeats),
      callback_(std::move(callback))
{
}

Ref<NSTimer> NSTimer::timerWithFireDate(double date, double interval, bool repeats, Callback callback)
{
    return std::make_shared<NSTimer>(date, interval, repeats, std::move(callback));
}

void NSTimer::wakeLoop()
{
    Ref<NSRunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        // loop_ is weak: if the loop is gone there is nothing to wake, and timerChanged is called
        // only after the lock is released.
        loop = loop_.lock();
    }
    if (loop) {
        loop->timerChanged();
    }
}

void NSTimer::fire()
{
    Callback callback;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) {
            return;
        }
        callback = callback_;
    }
    // Runs without mutex_ held, so the callback may invalidate or reschedule this same timer.
    if (callback) {
        callback(*this);
    }
    if (!repeats_) {
        invalidate();
    }
}

void NSTimer::invalidate()
{
    Callback dropped;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) {
            return;
        }
        valid_ = false;
        // What the callback holds (targets, requests) is released now, not when the loop drops the timer.
        dropped.swap(callback_);
    }
    wakeLoop();
}

bool NSTimer::isValid() const
{
    return valid_.load(std::memory_order_acquire);
}

double NSTimer::fireDate() const
{
    return fireDate_.load(std::memory_order_acquire);
}

void NSTimer::setFireDate(double date)
{
    {
        std::lock_guard lock(mutex_);
        fireDate_ = date;
    }
    wakeLoop();
}

double NSTimer::timeInterval() const
{
    return repeats_ ? interval_ : 0;
}
