#include "platform/foundation/NSLock.h"

#include <thread>

#include "platform/foundation/FieldLock.h"

std::string NSLock::name() const
{
    std::lock_guard lock(nameMutex_);
    return name_;
}

void NSLock::setName(std::string name)
{
    std::lock_guard lock(nameMutex_);
    name_ = std::move(name);
}

std::string NSRecursiveLock::name() const
{
    std::lock_guard lock(nameMutex_);
    return name_;
}

void NSRecursiveLock::setName(std::string name)
{
    std::lock_guard lock(nameMutex_);
    name_ = std::move(name);
}

void FieldLock::lockContended() noexcept
{
    // The holder copies a few fields: a few spins normally see it free. A holder that was descheduled
    // (or waits inside the allocator) is given the processor rather than spun against.
    for (int spins = 0;; ++spins) {
        while (taken_.load(std::memory_order_relaxed)) {
            if (spins < 100) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
                ++spins;
            } else {
                std::this_thread::yield();
            }
        }
        if (!taken_.exchange(true, std::memory_order_acquire)) {
            return;
        }
    }
}
