#pragma once
// A lock for an object's fields, copied in or out: held briefly, never while calling out to other
// objects. Taking and leaving it is one atomic exchange and one store, inline, where a mutex costs two
// calls and two atomic operations; an object that guards its properties with it may take it dozens of
// times a step, nearly always free. A thread that finds it taken spins a little, then yields the
// processor until it is free (the holder may be appending to a buffer or a file meanwhile).
// Usable with std::lock_guard / std::unique_lock (lock, unlock, try_lock).
#include <atomic>

class FieldLock {
public:
    FieldLock() = default;
    FieldLock(const FieldLock&) = delete;
    FieldLock& operator=(const FieldLock&) = delete;

    void lock() noexcept
    {
        if (!taken_.exchange(true, std::memory_order_acquire)) {
            return;
        }
        lockContended();
    }
    bool try_lock() noexcept
    {
        return !taken_.load(std::memory_order_relaxed) && !taken_.exchange(true, std::memory_order_acquire);
    }
    void unlock() noexcept { taken_.store(false, std::memory_order_release); }

private:
    void lockContended() noexcept;

    std::atomic<bool> taken_{false};
};
