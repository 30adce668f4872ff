// Perform requests and dispatch queues: main-thread rules, cancellation, serial order, sync.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/foundation/NSThread.h"
#include "platform/foundation/Perform.h"

namespace {

// Every test here runs with a MainThreadScope held for its whole body.
class PerformTest : public ::testing::Test {
protected:
    MainThreadScope main_;
};

// Cancelling with a target, selector and null argument drops only the requests that match all
// three, duplicates included; cancelling with the target alone drops each of its requests,
// whatever the selector or argument.
TEST_F(PerformTest, CancelPreviousDropsExactlyTheMatchingRequests)
{
    ScopedManualClock clock;
    int a = 0;
    int b = 0;
    int argument = 0;
    std::set<std::string> ran;
    // The name is captured by value because the block runs later, after this call returns; ran is
    // shared by reference and read by the checks.
    auto perform = [&](const void* target, const char* selector, const void* arg, std::string name) {
        performSelectorAfterDelay({target, selector, arg}, [&ran, name] { ran.insert(name); }, 1.0);
    };
    perform(&a, "refresh", nullptr, "a.refresh");
    perform(&a, "refresh", nullptr, "a.refresh twice");
    perform(&a, "hide", nullptr, "a.hide");
    perform(&a, "refresh", &argument, "a.refresh(arg)");
    perform(&b, "refresh", nullptr, "b.refresh");
    cancelPreviousPerformRequestsWithTarget(&a, "refresh", nullptr);
    // Advancing the manual clock by two seconds passes the one-second delay, so every request
    // still queued fires here.
    clock.advance(2);
    EXPECT_EQ(ran, (std::set<std::string>{"a.hide", "a.refresh(arg)", "b.refresh"}));

    ran.clear();
    perform(&a, "refresh", nullptr, "a.refresh");
    perform(&a, "hide", &argument, "a.hide(arg)");
    perform(&b, "hide", nullptr, "b.hide");
    cancelPreviousPerformRequestsWithTarget(&a);
    clock.advance(2);
    EXPECT_EQ(ran, std::set<std::string>{"b.hide"});
}

TEST_F(PerformTest, WaitingPerformOnMainFromMainRunsInlineOtherwiseItIsPosted)
{
    bool ran = false;
    // Even while main spins a private mode (a synchronous request's callbacks).
    NSRunLoop::mainRunLoop()->performBlock(
        [&] {
            performSelectorOnMainThread([&] { ran = true; }, true);
            // ran is already true when the call returns, which shows the block ran inline.
            EXPECT_TRUE(ran);
        },
        {"HTTPRequestRunLoopMode"});
    // The count of 1 is the outer block alone; the inline call posted nothing of its own.
    EXPECT_EQ(NSRunLoop::mainRunLoop()->drain("HTTPRequestRunLoopMode"), 1);

    bool posted = false;
    performSelectorOnMainThread([&] { posted = true; }, false);
    EXPECT_FALSE(posted);
    EXPECT_EQ(drainMain("HTTPRequestRunLoopMode"), 0);  // posted in the common modes only
    // A plain drain serves the block that was posted in the common modes.
    EXPECT_EQ(drainMain(), 1);
    EXPECT_TRUE(posted);
}

TEST_F(PerformTest, WaitingForMainFromAWorkerCompletesOnlyWhenMainIsPumped)
{
    // Each entry pairs a trace name with a call that blocks the calling thread until the block has
    // run on main.
    const std::pair<const char*, std::function<void(std::function<void()>)>> ways[] = {
        {"dispatch_sync", [](std::function<void()> fn) { dispatch_sync(dispatch_get_main_queue(), std::move(fn)); }},
        {"performSelectorOnMainThread", [](std::function<void()> fn) { performSelectorOnMainThread(std::move(fn), true); }},
    };
    for (const auto& [name, wait] : ways) {
        SCOPED_TRACE(name);
        std::atomic<bool> returned{false};
        bool ranOnMain = false;
        bool workerWasWaiting = false;
        // The init-capture copies the structured binding, which a lambda cannot capture directly
        // before C++20.
        std::thread worker([&, wait = wait] {
            wait([&] {
                ranOnMain = NSThread::isMainThread();
                // returned can still be false while the block runs only if the worker is blocked
                // inside wait.
                workerWasWaiting = !returned;
            });
            returned = true;
        });
        // Nothing runs main's work unless this thread pumps it, so the worker can return only
        // during this loop.
        EXPECT_TRUE(pumpMainUntil([&] { return returned.load(); }));
        worker.join();
        EXPECT_TRUE(ranOnMain);
        EXPECT_TRUE(workerWasWaiting);
    }
}

TEST_F(PerformTest, PerformOnAThreadRunsOnItsLoop)
{
    std::atomic<bool> quit{false};
    auto thread = NSThread::detachNewThreadWithBlock([&] {
        // The thread keeps running its own loop until quit is set, for at most thirty seconds.
        NSRunLoop::currentRunLoop()->runUntil([&] { return quit.load(); }, std::chrono::seconds(30));
    });
    Ref<NSThread> ranOn;
    // The waiting perform returns only after the block has run, so ranOn can be compared at once.
    performSelectorOnThread(thread, [&] { ranOn = NSThread::currentThread(); }, true);
    EXPECT_EQ(ranOn, thread);
    EXPECT_FALSE(thread->isMain());
    quit = true;
    // Once quit is set, the loop's predicate ends the thread; main is pumped until the thread
    // reports finished.
    EXPECT_TRUE(pumpMainUntil([&] { return thread->isFinished(); }));
}

// The main-thread check is answered without a lock; it must still follow a designation made by another
// thread, on every thread, both ways.
TEST_F(PerformTest, MainThreadCheckFollowsADesignationMadeElsewhere)
{
    const Ref<NSThread> self = NSThread::currentThread();
    ASSERT_TRUE(NSThread::isMainThread());
    std::mutex mutex;
    std::condition_variable changed;
    int step = 0;  // 1: the worker took over; 2: the test thread took back
    bool workerBefore = true, workerAfterTakingOver = false, workerIsMain = false, workerAfterGivingBack = true;
    bool mainIsWorker = false;
    std::thread worker([&] {
        workerBefore = NSThread::isMainThread();
        NSThread::designateCurrentThreadAsMain();
        workerAfterTakingOver = NSThread::isMainThread();
        workerIsMain = NSThread::currentThread()->isMain();
        mainIsWorker = NSThread::mainThread() == NSThread::currentThread();
        {
            std::lock_guard lock(mutex);
            step = 1;
        }
        changed.notify_all();
        std::unique_lock lock(mutex);
        // wait_for with a predicate returns false if step never reaches 2 within ten seconds.
        const bool tookBack = changed.wait_for(lock, std::chrono::seconds(10), [&] { return step == 2; });
        // On timeout the value is left true, so the later EXPECT_FALSE fails instead of passing
        // without a real check.
        workerAfterGivingBack = tookBack ? NSThread::isMainThread() : true;
    });
    bool testThreadWhileWorkerIsMain = true;
    bool selfIsMainWhileWorkerIsMain = true;
    {
        std::unique_lock lock(mutex);
        // The test thread reads its own view only after the worker has announced its takeover
        // under the mutex.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return step == 1; }));
        testThreadWhileWorkerIsMain = NSThread::isMainThread();
        selfIsMainWhileWorkerIsMain = self->isMain();
    }
    // Main is taken back before step 2 is published, so the worker's last check sees the change.
    designateMainThread();
    {
        std::lock_guard lock(mutex);
        step = 2;
    }
    changed.notify_all();
    worker.join();
    EXPECT_FALSE(workerBefore);
    EXPECT_TRUE(workerAfterTakingOver);
    EXPECT_TRUE(workerIsMain);
    EXPECT_TRUE(mainIsWorker);
    EXPECT_FALSE(testThreadWhileWorkerIsMain);
    EXPECT_FALSE(selfIsMainWhileWorkerIsMain);
    EXPECT_FALSE(workerAfterGivingBack);
    EXPECT_TRUE(NSThread::isMainThread());
    EXPECT_TRUE(self->isMain());
}

TEST_F(PerformTest, SerialQueueRunsOneBlockAtATimeInOrder)
{
    auto queue = dispatch_queue_create("AudioQueue", DISPATCH_QUEUE_SERIAL);
    EXPECT_STREQ(dispatch_queue_get_label(queue), "AudioQueue");
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::vector<int> order;  // written by the queue's blocks only
    for (int i = 0; i < 50; ++i) {
        dispatch_async(queue, [&, i] {
            // A non-zero previous count means another block was still running, which would break
            // serial execution.
            if (running.fetch_add(1) != 0) {
                ++overlaps;
            }
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    // A sync from the queue's own block runs inline instead of deadlocking.
    bool inner = false;
    // The outer sync is queued behind the fifty async blocks, so by the time it returns they have
    // all run in order, and order can be read without a lock.
    dispatch_sync(queue, [&] { dispatch_sync(queue, [&] { inner = true; }); });
    EXPECT_TRUE(inner);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_EQ(overlaps, 0);
}

// The releasing block is queued after sixteen blocked waiters, so the test passes only if the
// global queue starts it while all of them hold their threads.
TEST_F(PerformTest, GlobalQueueNeverStarvesABlockThatAnotherIsWaitingFor)
{
    auto global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    constexpr int kWaiters = 16;  // more than the machine has cores
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false;
        std::atomic<int> finished{0};
    };
    auto gate = std::make_shared<Gate>();  // shared: blocks may still be returning when the test ends
    for (int i = 0; i < kWaiters; ++i) {
        dispatch_async(global, [gate] {
            std::unique_lock lock(gate->mutex);
            // The predicate covers both a spurious wake-up and a release that happened before this
            // block began waiting.
            gate->cv.wait(lock, [&] { return gate->released; });
            ++gate->finished;
        });
    }
    dispatch_async(global, [gate] {
        {
            std::lock_guard lock(gate->mutex);
            gate->released = true;
        }
        gate->cv.notify_all();
    });
    EXPECT_TRUE(pumpMainUntil([&] { return gate->finished == kWaiters; }));
}

TEST_F(PerformTest, DispatchOnceRunsOnceAcrossThreads)
{
    dispatch_once_t once;  // usually a static; local so that repeated runs start afresh
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Eight threads race on the same once token; the call after the joins must also be
        // skipped, leaving a single increment.
        threads.emplace_back([&] { dispatch_once(&once, [&] { ++calls; }); });
    }
    for (auto& t : threads) {
        t.join();
    }
    dispatch_once(&once, [&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

}  // namespace
