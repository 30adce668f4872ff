// Locks and conditions across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FieldLock.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSCondition.h"
#include "platform/foundation/NSLock.h"
#include "platform/foundation/NSThread.h"

namespace {

// The owner takes the lock twice and must release it twice; in between, another thread's tryLock
// must fail, and only after both unlocks can the lock be taken again.
TEST(LockTest, RecursiveLockIsReentrantForItsOwnerOnly)
{
    MainThreadScope main;
    auto lock = NSRecursiveLock::create();
    lock->lock();
    lock->lock();
    std::atomic<int> otherGot{-1};
    // The block copies the lock reference, which keeps the lock alive, but writes otherGot by
    // reference, so it sets the result only after releasing anything it took.
    NSThread::detachNewThreadWithBlock([&otherGot, lock] {
        const bool got = lock->tryLock();
        if (got) {
            lock->unlock();
        }
        otherGot = got ? 1 : 0;  // last touch of the test's stack
    });
    // -1 means the worker has not reported yet; the main thread is pumped while waiting.
    ASSERT_TRUE(pumpMainUntil([&] { return otherGot != -1; }));
    EXPECT_EQ(otherGot, 0);
    lock->unlock();
    lock->unlock();
    EXPECT_TRUE(lock->tryLock());
    lock->unlock();
}

TEST(LockTest, FieldLockKeepsFieldsWholeUnderContentionAndIsTriedWithoutWaiting)
{
    FieldLock lock;
    std::string text;  // grows by whole words; a torn update would leave a word cut or doubled
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard guard(lock);
                ++counter;
                if (i % 1000 == 0) {
                    text += "word" + std::to_string(t) + ' ';  // may allocate while held
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    // Words are added when i is 0, 1000, …, 19000, which is twenty per thread, and each word is
    // six characters ("word", one digit, a space): 4 × 20 × 6 = 480.
    EXPECT_EQ(text.size(), size_t{kThreads} * (kRounds / 1000) * 6);

    ASSERT_TRUE(lock.try_lock());
    // A second try on the thread that already holds the lock fails, so the lock is not reentrant.
    EXPECT_FALSE(lock.try_lock());
    bool otherGot = true;
    std::thread([&] { otherGot = lock.try_lock(); }).join();
    EXPECT_FALSE(otherGot);
    lock.unlock();
    std::thread([&] {
        otherGot = lock.try_lock();
        lock.unlock();
    }).join();
    EXPECT_TRUE(otherGot);
}

TEST(LockTest, ConditionHandsItemsFromProducerToConsumer)
{
    MainThreadScope main;
    auto condition = NSCondition::create();
    std::deque<int> items;
    std::atomic<int> sum{0};
    std::atomic<bool> consumerDone{false};
    NSThread::detachNewThreadWithBlock([&] {
        for (int received = 0; received < 100; ++received) {
            condition->lock();
            // Waits in a loop because a wake-up alone does not prove an item is there.
            while (items.empty()) {
                condition->wait();
            }
            sum += items.front();
            items.pop_front();
            condition->unlock();
        }
        consumerDone = true;
    });
    for (int i = 1; i <= 100; ++i) {
        std::lock_guard guard(*condition);
        items.push_back(i);
        condition->signal();
    }
    ASSERT_TRUE(pumpMainUntil([&] { return consumerDone.load(); }));
    // The consumer took a hundred items, and their sum must equal 1 + 2 + … + 100 = 5050.
    EXPECT_EQ(sum, 5050);
}

}  // namespace
