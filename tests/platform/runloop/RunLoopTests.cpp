// Run loops: modes, one item per runMode, stop, running out of sources, descriptor and signalled sources.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/CFRunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/foundation/NSTimer.h"

namespace {

constexpr char kPrivate[] = "HTTPRequestRunLoopMode";
constexpr char kTracking[] = "UITrackingRunLoopMode";

class RunLoopTest : public ::testing::Test {
protected:
    MainThreadScope main_;
};

// Which registrations a running mode serves, for every kind of work.
TEST_F(RunLoopTest, ModeDecidesWhatIsServedAndTheRestStaysPending)
{
    struct Case {
        RunLoopModes registered;
        bool trackingIsCommon;
        std::string running;
        bool served;
    };
    const Case cases[] = {
        {{kCFRunLoopDefaultMode}, false, kCFRunLoopDefaultMode, true},
        {{kCFRunLoopDefaultMode}, false, kPrivate, false},
        {{kCFRunLoopCommonModes}, false, kCFRunLoopDefaultMode, true},
        {{kCFRunLoopCommonModes}, false, kPrivate, false},
        {{kCFRunLoopCommonModes}, false, kTracking, false},
        {{kCFRunLoopCommonModes}, true, kTracking, true},
        {{kPrivate}, false, kPrivate, true},
        {{kPrivate}, false, kCFRunLoopDefaultMode, false},
        {{kCFRunLoopDefaultMode, kPrivate}, false, kPrivate, true},
    };
    enum class Kind { Task, Timer, Source };
    for (Kind kind : {Kind::Task, Kind::Timer, Kind::Source}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << ", running " << c.running
                                              << ", registered " << c.registered.front() << " (+"
                                              << c.registered.size() - 1 << ")");
            auto loop = std::make_shared<NSRunLoop>();
            if (c.trackingIsCommon) {
                loop->addCommonMode(kTracking);
            }
            int runs = 0;
            Ref<CFRunLoopSource> source;
            switch (kind) {
            case Kind::Task:
                loop->performBlock([&] { ++runs; }, c.registered);
                break;
            case Kind::Timer: {
                auto timer = NSTimer::timerWithFireDate(Clock::now(), 0, false, [&](NSTimer&) { ++runs; });
                for (const auto& m : c.registered) {
                    loop->addTimer(timer, m);
                }
                break;
            }
            case Kind::Source:
                source = CFRunLoopSource::create([&](unsigned events) {
                    EXPECT_EQ(events, CFRunLoopSource::kSignalled);
                    ++runs;
                });
                for (const auto& m : c.registered) {
                    loop->addSource(source, m);
                }
                source->signal();
                break;
            }
            EXPECT_EQ(loop->drain(c.running), c.served ? 1 : 0);
            EXPECT_EQ(runs, c.served ? 1 : 0);
            // What was not served is still pending for its own mode.
            loop->drain(c.registered.back() == kCFRunLoopCommonModes ? kCFRunLoopDefaultMode : c.registered.back());
            EXPECT_EQ(runs, 1);
        }
    }
}

TEST_F(RunLoopTest, DefaultModeTaskWaitsWhileThePrivateModeRunsThenRunsAfterwards)
{
    auto loop = NSRunLoop::currentRunLoop();
    std::vector<std::string> ran;
    std::thread poster([&] {
        loop->performBlock([&] { ran.push_back("default"); }, {kCFRunLoopDefaultMode});
        loop->performBlock([&] { ran.push_back("common"); });
        loop->performBlock([&] { ran.push_back("private"); }, {kPrivate});
    });
    poster.join();

    EXPECT_TRUE(loop->runMode(kPrivate, Clock::now() + 5));
    EXPECT_EQ(ran, std::vector<std::string>{"private"});
    EXPECT_EQ(loop->drain(kPrivate), 0);

    // One item per runMode, in the order posted.
    EXPECT_TRUE(loop->runMode(kCFRunLoopDefaultMode, Clock::now() + 5));
    EXPECT_EQ(ran, (std::vector<std::string>{"private", "default"}));
    EXPECT_TRUE(loop->runMode(kCFRunLoopDefaultMode, Clock::now() + 5));
    EXPECT_EQ(ran, (std::vector<std::string>{"private", "default", "common"}));
}

TEST_F(RunLoopTest, NestedRunServesOtherWorkButNeverTheItemInProgress)
{
    auto loop = NSRunLoop::currentRunLoop();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    int sourceCalls = 0;
    int nestedTasks = 0;
    auto source = CFRunLoopSource::createForFd(fds[0], CFRunLoopSource::kReadable, [&](unsigned events) {
        ++sourceCalls;
        EXPECT_TRUE(events & CFRunLoopSource::kReadable);
        EXPECT_EQ(loop->currentMode(), kCFRunLoopDefaultMode);
        // The descriptor is still readable: a nested run must not call this source again.
        loop->performBlock([&] { ++nestedTasks; }, {kPrivate});
        EXPECT_EQ(loop->drain(kPrivate), 1);
        EXPECT_EQ(loop->drain(kCFRunLoopDefaultMode), 0);
        char c;
        EXPECT_EQ(::read(fds[0], &c, 1), 1);
    });
    loop->addSource(source, kCFRunLoopDefaultMode);

    EXPECT_EQ(loop->drain(kPrivate), 0);  // readable, but registered for another mode
    EXPECT_EQ(loop->drain(kCFRunLoopDefaultMode), 1);
    EXPECT_EQ(sourceCalls, 1);
    EXPECT_EQ(nestedTasks, 1);
    EXPECT_EQ(loop->drain(kCFRunLoopDefaultMode), 0);  // drained: no longer readable
    EXPECT_EQ(loop->currentMode(), "");

    loop->removeSource(source, kCFRunLoopDefaultMode);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(RunLoopTest, ADescriptorNumberReusedByANewSourceIsWatchedAfresh)
{
    auto loop = NSRunLoop::currentRunLoop();
    int first[2];
    ASSERT_EQ(::pipe(first), 0);
    auto old = CFRunLoopSource::createForFd(first[0], CFRunLoopSource::kReadable, [](unsigned) {});
    loop->addSource(old, kCFRunLoopDefaultMode);
    EXPECT_EQ(loop->drain(), 0);  // registered with epoll, nothing to read
    loop->removeSource(old, kCFRunLoopDefaultMode);
    ::close(first[0]);
    ::close(first[1]);

    int second[2];
    ASSERT_EQ(::pipe(second), 0);
    ASSERT_EQ(second[0], first[0]);  // the lowest free numbers come back
    int calls = 0;
    auto fresh = CFRunLoopSource::createForFd(second[0], CFRunLoopSource::kReadable, [&](unsigned) {
        char c;
        EXPECT_EQ(::read(second[0], &c, 1), 1);
        ++calls;
    });
    loop->addSource(fresh, kCFRunLoopDefaultMode);
    ASSERT_EQ(::write(second[1], "x", 1), 1);
    EXPECT_EQ(loop->drain(), 1);
    EXPECT_EQ(calls, 1);
    loop->removeSource(fresh, kCFRunLoopDefaultMode);
    ::close(second[0]);
    ::close(second[1]);
}

// A descriptor passes from one source to the next: the next one gets the events, a source that left
// gets none, whether it was removed or invalidated, and whatever the descriptor did while nobody
// watched it; with sources that name the open file behind it (a connection's serial) the loop's
// registration is handed over, without such a name it is made again.
TEST_F(RunLoopTest, ADescriptorKeptBetweenSourcesOfTheSameFileReachesOnlyTheSourceWatchingIt)
{
    auto loop = NSRunLoop::currentRunLoop();
    auto keep = CFRunLoopSource::create([](unsigned) {});  // keeps the mode from being empty
    loop->addSource(keep, kCFRunLoopDefaultMode);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<std::string> calls;
    const auto reader = [&](std::string name, uint64_t token) {
        return CFRunLoopSource::createForFd(
            fds[0], CFRunLoopSource::kReadable,
            [&calls, name, fd = fds[0]](unsigned) {
                char c;
                EXPECT_EQ(::read(fd, &c, 1), 1);
                calls.push_back(name + ":" + c);
            },
            token);
    };
    struct Case {
        const char* name;
        uint64_t token;        // the sources' name for the open file (0: none)
        bool invalidate;       // the leaving source is invalidated rather than removed
        bool writeBetween;     // the descriptor turns readable while nobody watches it
    };
    const Case cases[] = {{"unnamed, removed, quiet", 0, false, false},
                          {"unnamed, removed, readable between", 0, false, true},
                          {"unnamed, invalidated, quiet", 0, true, false},
                          {"unnamed, invalidated, readable between", 0, true, true},
                          {"named, removed, quiet", 41, false, false},
                          {"named, removed, readable between", 41, false, true},
                          {"named, invalidated, quiet", 41, true, false},
                          {"named, invalidated, readable between", 41, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        auto first = reader("first", c.token);
        loop->addSource(first, kCFRunLoopDefaultMode);
        ASSERT_EQ(::write(fds[1], "a", 1), 1);
        EXPECT_EQ(loop->drain(), 1);
        if (c.invalidate) {
            first->invalidate();
        } else {
            loop->removeSource(first, kCFRunLoopDefaultMode);
        }
        if (c.writeBetween) {
            ASSERT_EQ(::write(fds[1], "b", 1), 1);
            EXPECT_EQ(loop->drain(), 0);  // nobody to serve
            EXPECT_EQ(loop->drain(), 0);
        }
        auto next = reader("next", c.token);
        loop->addSource(next, kCFRunLoopDefaultMode);
        ASSERT_EQ(::write(fds[1], "c", 1), 1);
        EXPECT_EQ(loop->drain(), c.writeBetween ? 2 : 1);
        EXPECT_EQ(calls, c.writeBetween ? (std::vector<std::string>{"first:a", "next:b", "next:c"})
                                        : (std::vector<std::string>{"first:a", "next:c"}));
        // A waiting run is woken by the descriptor too (the wait itself looks at it).
        ASSERT_EQ(::write(fds[1], "d", 1), 1);
        EXPECT_TRUE(loop->runMode(kCFRunLoopDefaultMode, Clock::now() + 5));
        EXPECT_EQ(calls.back(), "next:d");
        loop->removeSource(next, kCFRunLoopDefaultMode);
        EXPECT_EQ(loop->drain(), 0);
    }
    keep->invalidate();
    loop->drain();
    ::close(fds[0]);
    ::close(fds[1]);
}

// A source left the loop and its descriptor was closed while the file stayed open elsewhere (a
// duplicate), so the kernel kept the old registration; the number then went to a new pipe watched by
// a new source. The old file's events must not reach the new source, nor the old one.
TEST_F(RunLoopTest, AReusedDescriptorNumberGetsOnlyItsOwnFilesEventsThoughTheOldFileLivesOn)
{
    auto loop = NSRunLoop::currentRunLoop();
    auto keep = CFRunLoopSource::create([](unsigned) {});
    loop->addSource(keep, kCFRunLoopDefaultMode);
    int old[2];
    ASSERT_EQ(::pipe(old), 0);
    int oldCalls = 0;
    auto oldSource = CFRunLoopSource::createForFd(old[0], CFRunLoopSource::kReadable, [&](unsigned) { ++oldCalls; }, 7);
    loop->addSource(oldSource, kCFRunLoopDefaultMode);
    EXPECT_EQ(loop->drain(), 0);  // registered, nothing to read
    loop->removeSource(oldSource, kCFRunLoopDefaultMode);
    const int duplicate = ::dup(old[0]);  // keeps the old file open after its number is closed
    ASSERT_GE(duplicate, 0);
    const int number = old[0];
    ::close(old[0]);

    int fresh[2];
    ASSERT_EQ(::pipe(fresh), 0);
    ASSERT_EQ(fresh[0], number);  // the lowest free number comes back
    std::vector<std::string> got;
    auto freshSource = CFRunLoopSource::createForFd(
        fresh[0], CFRunLoopSource::kReadable,
        [&](unsigned) {
            char c;
            if (::read(fresh[0], &c, 1) == 1) {
                got.push_back(std::string(1, c));
            }
        },
        8);
    loop->addSource(freshSource, kCFRunLoopDefaultMode);
    ASSERT_EQ(::write(old[1], "o", 1), 1);  // the old file turns readable
    EXPECT_EQ(loop->drain(), 0);
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(::write(fresh[1], "n", 1), 1);
    EXPECT_EQ(loop->drain(), 1);
    EXPECT_EQ(got, std::vector<std::string>{"n"});
    EXPECT_EQ(oldCalls, 0);

    loop->removeSource(freshSource, kCFRunLoopDefaultMode);
    keep->invalidate();
    loop->drain();
    ::close(duplicate);  // the old file closes for good and leaves the epoll set
    ::close(old[1]);
    ::close(fresh[0]);
    ::close(fresh[1]);
}

// A descriptor whose source left is reported quiet on the loop's thread only while no look has seen it
// readable or hung up since, only for the same open file, and never while a source still watches it;
// and the thread's look count moves with every look and only then.
TEST_F(RunLoopTest, ALeftDescriptorIsQuietUntilALookSeesItReadableOrHungUp)
{
    struct Case {
        const char* name;
        int happens;  // 0: nothing, 1: a byte to read, 2: the writing end closes
        bool quietAfterALook;
    };
    const Case cases[] = {{"nothing happens", 0, true}, {"readable", 1, false}, {"hung up", 2, false}};
    auto loop = NSRunLoop::currentRunLoop();
    auto keep = CFRunLoopSource::create([](unsigned) {});
    loop->addSource(keep, kCFRunLoopDefaultMode);
    uint64_t token = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        auto source = CFRunLoopSource::createForFd(fds[0], CFRunLoopSource::kReadable, [](unsigned) {}, ++token);
        loop->addSource(source, kCFRunLoopDefaultMode);
        EXPECT_EQ(loop->drain(), 0);
        EXPECT_FALSE(CFRunLoopSource::descriptorLeftQuietOnThisThread(fds[0], token));  // still watched
        loop->removeSource(source, kCFRunLoopDefaultMode);
        EXPECT_TRUE(CFRunLoopSource::descriptorLeftQuietOnThisThread(fds[0], token));
        EXPECT_FALSE(CFRunLoopSource::descriptorLeftQuietOnThisThread(fds[0], token + 1000));
        EXPECT_FALSE(CFRunLoopSource::descriptorLeftQuietOnThisThread(fds[0], 0));

        if (c.happens == 1) {
            ASSERT_EQ(::write(fds[1], "x", 1), 1);
        } else if (c.happens == 2) {
            ::close(fds[1]);
            fds[1] = -1;
        }
        const uint64_t looks = CFRunLoopSource::descriptorLooksOnThisThread();
        EXPECT_EQ(CFRunLoopSource::descriptorLooksOnThisThread(), looks);
        EXPECT_EQ(loop->drain(), 0);
        EXPECT_NE(CFRunLoopSource::descriptorLooksOnThisThread(), looks);
        EXPECT_EQ(CFRunLoopSource::descriptorLeftQuietOnThisThread(fds[0], token), c.quietAfterALook);

        source.reset();
        ::close(fds[0]);
        if (fds[1] >= 0) {
            ::close(fds[1]);
        }
        loop->drain();
    }
    keep->invalidate();
    loop->drain();
    uint64_t another = 0;
    std::thread([&] { another = CFRunLoopSource::descriptorLooksOnThisThread(); }).join();
    EXPECT_NE(another, CFRunLoopSource::descriptorLooksOnThisThread());
}

// A closure may hold the last reference to an object whose destructor uses the loop (a request
// unscheduling its stream): the loop releases closures with its lock free.
TEST_F(RunLoopTest, ClosuresAreReleasedWhileTheLoopIsUnlocked)
{
    auto loop = NSRunLoop::currentRunLoop();
    int cleanups = 0;
    struct UsesLoopWhenDestroyed {
        Ref<NSRunLoop> loop;
        int& cleanups;
        ~UsesLoopWhenDestroyed()
        {
            loop->performBlock([&c = cleanups] { ++c; }, {kCFRunLoopDefaultMode});
        }
    };
    auto holder = [&] { return std::make_shared<UsesLoopWhenDestroyed>(loop, cleanups); };

    loop->performBlock([h = holder()] {}, {kCFRunLoopDefaultMode});
    loop->addTimer(NSTimer::timerWithFireDate(Clock::now(), 0, false, [h = holder()](NSTimer&) {}),
                   kCFRunLoopDefaultMode);
    // Sources invalidated together are let go of by one run call: more of them than it holds inline.
    constexpr int kSources = 7;
    for (int i = 0; i < kSources; ++i) {
        auto source = CFRunLoopSource::create([h = holder()](unsigned) {});
        loop->addSource(source, kCFRunLoopDefaultMode);
        source->signal();
        source->invalidate();
    }

    // The task and the timer, then the cleanups posted by everything they and the sources held.
    EXPECT_EQ(loop->drain(), 2 + 2 + kSources);
    EXPECT_EQ(cleanups, 2 + kSources);
}

TEST_F(RunLoopTest, SignalFromAnotherThreadWakesAWaitingLoop)
{
    auto loop = NSRunLoop::currentRunLoop();
    std::atomic<int> calls{0};
    auto source = CFRunLoopSource::create([&](unsigned) { ++calls; });
    loop->addSource(source, kCFRunLoopDefaultMode);
    std::thread signaller([&] { source->signal(); });
    // Without the wake-up this would wait the whole 30 seconds and find nothing.
    EXPECT_TRUE(loop->runMode(kCFRunLoopDefaultMode, Clock::now() + 30));
    signaller.join();
    EXPECT_EQ(calls, 1);
    source->invalidate();
    EXPECT_FALSE(loop->containsSource(source, kCFRunLoopDefaultMode));
}

TEST_F(RunLoopTest, StopEndsTheRunningCallOrTheNextOne)
{
    auto loop = NSRunLoop::currentRunLoop();
    std::thread stopper([&] { loop->stop(); });
    EXPECT_EQ(loop->runInMode(kCFRunLoopDefaultMode, 60, false), kCFRunLoopRunStopped);
    stopper.join();

    // A stop asked for from a callback ends the run that called it, not a later one.
    loop->performBlock([&] { loop->stop(); });
    loop->performBlock([] {});
    EXPECT_EQ(loop->runInMode(kCFRunLoopDefaultMode, 60, false), kCFRunLoopRunStopped);
    EXPECT_EQ(loop->runInMode(kCFRunLoopDefaultMode, 60, true), kCFRunLoopRunHandledSource);

    // The same through runMode, which returns after one item anyway: the stop is spent by that run.
    loop->performBlock([&] { loop->stop(); });
    loop->performBlock([] {});
    EXPECT_TRUE(loop->runMode(kCFRunLoopDefaultMode, NSRunLoop::distantFuture));
    EXPECT_EQ(loop->runInMode(kCFRunLoopDefaultMode, 60, true), kCFRunLoopRunHandledSource);

    // CFRunLoopRun serves item after item until stopped.
    int served = 0;
    loop->performBlock([&] { ++served; });
    loop->performBlock([&] { CFRunLoopStop(CFRunLoopGetCurrent()); });
    loop->performBlock([&] { ++served; });
    CFRunLoopRun();
    EXPECT_EQ(served, 1);
}

TEST_F(RunLoopTest, ALoopWithNothingInTheModeFinishesAtOnce)
{
    std::thread worker([] {
        auto loop = NSRunLoop::currentRunLoop();
        EXPECT_FALSE(loop->runMode(kCFRunLoopDefaultMode, NSRunLoop::distantFuture));
        loop->run();  // returns: nothing registered
        EXPECT_EQ(loop->runInMode(kCFRunLoopDefaultMode, 60, false), kCFRunLoopRunFinished);

        // A source that never fires keeps the loop waiting (the network thread's keep-alive).
        loop->addSource(CFRunLoopSource::create([](unsigned) {}), kCFRunLoopDefaultMode);
        EXPECT_EQ(loop->runInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunTimedOut);
        EXPECT_EQ(loop->runInMode(kPrivate, 0, true), kCFRunLoopRunFinished);
    });
    worker.join();
}

// A turn costs what is ready or changed, not what waits: the source entries a loop examines over a
// run of turns (a readable descriptor, a signal, a posted task, and a source added and removed each
// round) are the same with a handful of idle sources and with thousands.
TEST_F(RunLoopTest, ATurnExaminesTheSameEntriesHoweverManySourcesWait)
{
    const auto visitsFor = [](int idleDescriptors, int idleSignalled) {
        uint64_t visits = 0;
        std::thread worker([&] {
            auto loop = NSRunLoop::currentRunLoop();
            std::vector<int> fds;
            std::vector<Ref<CFRunLoopSource>> idle;
            for (int i = 0; i < idleDescriptors; ++i) {
                fds.push_back(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
                idle.push_back(CFRunLoopSource::createForFd(fds.back(), CFRunLoopSource::kReadable, [](unsigned) {}));
            }
            for (int i = 0; i < idleSignalled; ++i) {
                idle.push_back(CFRunLoopSource::create([](unsigned) {}));
            }
            for (size_t i = 0; i < idle.size(); ++i) {
                loop->addSource(idle[i], i % 2 ? kCFRunLoopCommonModes : kCFRunLoopDefaultMode);
            }
            const int busyFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            int reads = 0;
            auto busy = CFRunLoopSource::createForFd(busyFd, CFRunLoopSource::kReadable, [&](unsigned) {
                uint64_t value;
                if (::read(busyFd, &value, sizeof value) == sizeof value) ++reads;
            });
            int signals = 0;
            auto signalled = CFRunLoopSource::create([&](unsigned) { ++signals; });
            loop->addSource(busy, kCFRunLoopDefaultMode);
            loop->addSource(signalled, kCFRunLoopCommonModes);
            loop->performBlock([] {});
            ASSERT_TRUE(loop->runMode(kCFRunLoopDefaultMode, NSRunLoop::distantFuture));  // arms everything once

            const uint64_t before = CFRunLoopSource::sourceVisitsOnThisThread();
            int tasks = 0;
            constexpr int kRounds = 40;
            for (int round = 0; round < kRounds; ++round) {
                const uint64_t one = 1;
                ASSERT_EQ(::write(busyFd, &one, sizeof one), ssize_t(sizeof one));
                ASSERT_TRUE(loop->runMode(kCFRunLoopDefaultMode, NSRunLoop::distantFuture));
                signalled->signal();
                ASSERT_TRUE(loop->runMode(kCFRunLoopDefaultMode, NSRunLoop::distantFuture));
                loop->performBlock([&] { ++tasks; });
                ASSERT_TRUE(loop->runMode(kCFRunLoopDefaultMode, NSRunLoop::distantFuture));
                auto passing = CFRunLoopSource::create([](unsigned) {});
                loop->addSource(passing, kCFRunLoopDefaultMode);
                loop->performBlock([] {});
                ASSERT_TRUE(loop->runMode(kCFRunLoopDefaultMode, NSRunLoop::distantFuture));
                passing->invalidate();
            }
            visits = CFRunLoopSource::sourceVisitsOnThisThread() - before;
            EXPECT_EQ(reads, kRounds);
            EXPECT_EQ(signals, kRounds);
            EXPECT_EQ(tasks, kRounds);
            for (auto& source : idle) source->invalidate();
            busy->invalidate();
            signalled->invalidate();
            loop->drain();
            for (int fd : fds) ::close(fd);
            ::close(busyFd);
        });
        worker.join();
        return visits;
    };
    const uint64_t few = visitsFor(4, 4);
    const uint64_t many = visitsFor(300, 3000);
    EXPECT_GT(few, 0u);
    EXPECT_EQ(many, few);
}

}  // namespace
