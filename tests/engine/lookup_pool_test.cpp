// The engine's shared name lookup (crthttp.h, "name lookup") against a name server the test plays:
// no lookup waits behind one that hangs, the threads lookups hold stay bounded and what a name gets
// beyond that bound, which names' lookups ended, and an address found staying with its ref.
#include "engine/crthttp.h"

#include "load_average.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

namespace {
namespace lookup_pool_test_cpp {

using namespace std::chrono_literals;
using enginetest::loadAverage;

uint32_t dotted(const char* text)
{
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// The name server: a name it holds hangs in the resolver until the test lets it go (with an address,
// or 0 for a failure); any other name answers 127.0.0.1 at once. It counts the lookups of each name,
// the lookups inside it now and the most at once. A held lookup is bounded (60 s), so that a failing
// test still ends.
class HeldNames {
public:
    static HeldNames& shared()
    {
        static HeldNames& names = *new HeldNames;
        return names;
    }

    static uint32_t resolve(const char* host, int* port)
    {
        if (port != nullptr) {
            *port = 0;
        }
        return shared().lookup(host != nullptr ? host : "");
    }

    // Called when lookups ended (the pool's watcher): wakes the test's waits.
    static void watcher() { shared().changed(); }

    void reset()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        names_.clear();
        most_ = 0;
        allgone_ = false;
    }
    void hold(const std::string& host)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        names_[host].held = true;
    }
    // The name's lookups end now, and later ones answer at once: `address`, 0 for not found.
    void let(const std::string& host, uint32_t address)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        Name& n = names_[host];
        n.held = false;
        n.answer = address;
        ++events_;
        changed_.notify_all();
    }
    // Every held lookup fails now (the end of a test).
    void letAllGo()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        allgone_ = true;
        ++events_;
        changed_.notify_all();
    }

    size_t lookups(const std::string& host)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto found = names_.find(host);
        return found != names_.end() ? found->second.lookups : 0;
    }
    int inside()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return inside_;
    }
    int mostAtOnce()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return most_;
    }

    void changed()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ++events_;
        changed_.notify_all();
    }

    // Waits until `condition` holds, at most `timeout`: re-checked whenever a lookup enters or leaves
    // the resolver or the pool's watcher is called, and every few milliseconds (the pool's own state,
    // such as its thread count, changes without telling anyone). Checked with no lock of ours held.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            const uint64_t seen = events_;
            lock.unlock();
            if (condition()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            lock.lock();
            changed_.wait_for(lock, 5ms, [&] { return events_ != seen; });
        }
    }

private:
    struct Name {
        bool held = false;
        uint32_t answer = dotted("127.0.0.1");
        size_t lookups = 0;
    };

    uint32_t lookup(const std::string& host)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        Name& n = names_[host];
        ++n.lookups;
        most_ = std::max(most_, ++inside_);
        ++events_;
        changed_.notify_all();
        changed_.wait_for(lock, 60s, [&] { return !n.held || allgone_; });
        --inside_;
        ++events_;
        changed_.notify_all();
        return n.held ? 0 : n.answer;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Name> names_;
    int inside_ = 0;
    int most_ = 0;
    bool allgone_ = false;
    uint64_t events_ = 0;
};

class LookupPool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Lookups of an earlier test in the same process (each ends once its name server lets it go)
        // would hold places this test counts on.
        ASSERT_TRUE(names.waitFor([] { return crtfun::net_lookupthreads() == 0; }, 30s));
        names.reset();
        crtfun::net_setresolver(&HeldNames::resolve);
        crtfun::net_setlookupwatcher(&HeldNames::watcher);
    }

    void TearDown() override
    {
        // Every held lookup ends and its thread with it, so that no thread of this test outlives it.
        names.letAllGo();
        EXPECT_TRUE(names.waitFor([] { return crtfun::net_lookupthreads() == 0; }, 30s));
        crtfun::net_setlookupwatcher(nullptr);
        crtfun::net_setresolver(nullptr);
        crtfun::net_setlookupkeepms(crtfun::kLookupKeepMs);
    }

    static crtfun::netlookupstate state(const crtfun::netlookupref& lookup)
    {
        return crtfun::net_lookupinfo(lookup).state;
    }

    HeldNames& names = HeldNames::shared();
};

// ---- no lookup waits behind a hung one --------------------------------------------------------------

struct HungCase {
    const char* name;
    const char* order;  // the names in the order asked: 'h' a name that hangs, 'g' a good one
    bool failLate;      // the hung names fail in the end (a name server that gives up after a long while)
};

void PrintTo(const HungCase& c, std::ostream* out)
{
    *out << c.name;
}

class HungNames : public LookupPool, public ::testing::WithParamInterface<HungCase> {};

TEST_P(HungNames, GoodNamesAreFoundWhileTheHungOnesHangOnBoundedThreads)
{
    const HungCase& c = GetParam();
    const std::string prefix = std::string(c.name) + "-";
    std::vector<std::string> hungnames, goodnames;
    std::vector<crtfun::netlookupref> hung, good;
    const auto start = std::chrono::steady_clock::now();
    for (const char* o = c.order; *o != 0; ++o) {
        if (*o == 'h') {
            hungnames.push_back(prefix + "hung" + std::to_string(hung.size()) + ".test");
            names.hold(hungnames.back());
            hung.push_back(crtfun::net_lookup(hungnames.back()));
        } else {
            goodnames.push_back(prefix + "good" + std::to_string(good.size()) + ".test");
            good.push_back(crtfun::net_lookup(goodnames.back()));
        }
    }

    // Nobody asks the pool again: the line moves on by itself, and every good name is found while all
    // the hung ones are still hanging in the resolver.
    const bool found = names.waitFor([&] {
        return std::all_of(good.begin(), good.end(), [](const auto& l) { return state(l) == crtfun::kLookupFound; });
    }, 60s);
    std::printf("%zu good names among %zu that hang: found in %.1f real s (slot %.1f s); load average %.2f\n",
                good.size(), hung.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                crtfun::kLookupSlotMs / 1000.0, loadAverage());
    ASSERT_TRUE(found);
    ASSERT_TRUE(names.waitFor([&] { return names.inside() == static_cast<int>(hung.size()); }, 60s));
    for (size_t i = 0; i < hung.size(); ++i) {
        EXPECT_EQ(state(hung[i]), crtfun::kLookupRunning) << hungnames[i];
        EXPECT_EQ(crtfun::net_lookup(hungnames[i]), hung[i]) << hungnames[i];  // shared, overdue or not
        EXPECT_EQ(names.lookups(hungnames[i]), 1u) << hungnames[i];
    }
    for (size_t i = 0; i < good.size(); ++i) {
        EXPECT_EQ(crtfun::net_lookupinfo(good[i]).address, dotted("127.0.0.1")) << goodnames[i];
        EXPECT_EQ(names.lookups(goodnames[i]), 1u) << goodnames[i];
    }
    EXPECT_LE(crtfun::net_lookupthreads(), crtfun::kLookupThreadsAllMost);
    EXPECT_LE(crtfun::net_lookupthreadsmost(), crtfun::kLookupThreadsAllMost);
    EXPECT_LE(names.mostAtOnce(), crtfun::kLookupThreadsAllMost);

    if (c.failLate) {
        for (const std::string& host : hungnames) {
            names.let(host, 0);
        }
        ASSERT_TRUE(names.waitFor([&] {
            return std::all_of(hung.begin(), hung.end(), [](const auto& l) { return state(l) == crtfun::kLookupFailed; });
        }, 60s));
        // A failure is not kept: the next caller asks again (and the name server answers now).
        names.let(hungnames[0], dotted("127.0.0.1"));
        const crtfun::netlookupref again = crtfun::net_lookup(hungnames[0]);
        EXPECT_NE(again, hung[0]);
        EXPECT_EQ(crtfun::net_lookupwait(again, 60000).state, crtfun::kLookupFound);
        EXPECT_EQ(names.lookups(hungnames[0]), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Lookup, HungNames,
                         ::testing::Values(HungCase{"HungFirst", "hhhhhggggg", false},
                                           HungCase{"Interleaved", "hghghghghg", false},
                                           HungCase{"FailingLateFirst", "hhhhhggggg", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- beyond the bound -------------------------------------------------------------------------------

TEST_F(LookupPool, BeyondTheBoundOfThreadsANameFailsAtOnceUntilAHungLookupEnds)
{
    const int count = crtfun::kLookupThreadsAllMost + crtfun::kLookupThreadsMost;
    std::vector<std::string> hungnames;
    std::vector<crtfun::netlookupref> hung;
    for (int i = 0; i < count; ++i) {
        hungnames.push_back("bound-hung" + std::to_string(i) + ".test");
        names.hold(hungnames.back());
        hung.push_back(crtfun::net_lookup(hungnames.back()));
    }

    // The first names take every thread the bound allows, one slot after another; the names still in
    // line when all of those hang fail, without anyone asking the pool again.
    const size_t inbound = static_cast<size_t>(crtfun::kLookupThreadsAllMost);
    ASSERT_TRUE(names.waitFor([&] {
        return names.inside() == crtfun::kLookupThreadsAllMost &&
               std::all_of(hung.begin() + inbound, hung.end(), [](const auto& l) { return state(l) == crtfun::kLookupFailed; });
    }, 60s));
    for (size_t i = 0; i < hung.size(); ++i) {
        EXPECT_EQ(state(hung[i]), i < inbound ? crtfun::kLookupRunning : crtfun::kLookupFailed) << hungnames[i];
        EXPECT_EQ(names.lookups(hungnames[i]), i < inbound ? 1u : 0u) << hungnames[i];
    }
    EXPECT_EQ(crtfun::net_lookupthreads(), crtfun::kLookupThreadsAllMost);

    // A name asked now fails at once, and its failure is not kept.
    const crtfun::netlookupref late = crtfun::net_lookup("bound-good.test");
    const crtfun::netlookupinfo info = crtfun::net_lookupinfo(late);
    EXPECT_EQ(info.state, crtfun::kLookupFailed);
    EXPECT_NE(info.ended, 0u);
    EXPECT_NE(crtfun::net_lookup("bound-good.test"), late);
    EXPECT_EQ(names.lookups("bound-good.test"), 0u);
    // A failed name asked again is a new lookup, which fails too while every thread hangs.
    const crtfun::netlookupref lateagain = crtfun::net_lookup(hungnames.back());
    EXPECT_NE(lateagain, hung.back());
    EXPECT_EQ(state(lateagain), crtfun::kLookupFailed);

    // One hung lookup ends: its thread's place lets the next name work.
    names.let(hungnames[0], 0);
    ASSERT_TRUE(names.waitFor([] { return crtfun::net_lookupthreads() < crtfun::kLookupThreadsAllMost; }, 60s));
    EXPECT_EQ(state(hung[0]), crtfun::kLookupFailed);
    const crtfun::netlookupinfo now = crtfun::net_lookupwait(crtfun::net_lookup("bound-good.test"), 60000);
    EXPECT_EQ(now.state, crtfun::kLookupFound);
    EXPECT_EQ(names.lookups("bound-good.test"), 1u);

    EXPECT_LE(crtfun::net_lookupthreadsmost(), crtfun::kLookupThreadsAllMost);
    EXPECT_LE(names.mostAtOnce(), crtfun::kLookupThreadsAllMost);
}

// ---- an address found stays with its ref ------------------------------------------------------------

TEST_F(LookupPool, AnAddressFoundStaysWithItsRefWhenThePoolNoLongerKeepsIt)
{
    names.hold("kept.test");
    const crtfun::netlookupref first = crtfun::net_lookup("kept.test");
    names.let("kept.test", dotted("127.0.0.7"));
    crtfun::netlookupinfo info = crtfun::net_lookupwait(first, 60000);
    ASSERT_EQ(info.state, crtfun::kLookupFound);
    EXPECT_EQ(crtfun::net_lookup("kept.test"), first);  // kept for the next caller

    // Kept no longer (its keeping time is over): a new caller asks again, and the holder of the first
    // lookup still reads the address it found.
    crtfun::net_setlookupkeepms(0);
    names.let("kept.test", dotted("127.0.0.8"));
    const crtfun::netlookupref second = crtfun::net_lookup("kept.test");
    EXPECT_NE(second, first);
    EXPECT_EQ(crtfun::net_lookupwait(second, 60000).address, dotted("127.0.0.8"));
    EXPECT_EQ(names.lookups("kept.test"), 2u);
    info = crtfun::net_lookupinfo(first);
    EXPECT_EQ(info.state, crtfun::kLookupFound);
    EXPECT_EQ(info.address, dotted("127.0.0.7"));

    // Forgotten (its address refused a connection) or after a new resolver, the same.
    crtfun::net_setlookupkeepms(crtfun::kLookupKeepMs);
    crtfun::net_lookupforget("kept.test", dotted("127.0.0.8"));
    crtfun::net_setresolver(&HeldNames::resolve);
    EXPECT_EQ(crtfun::net_lookupinfo(second).address, dotted("127.0.0.8"));
    EXPECT_EQ(crtfun::net_lookupinfo(first).address, dotted("127.0.0.7"));

    // A blocking caller gets the address kept.
    bool late = true;
    EXPECT_EQ(crtfun::net_resolvewithin("kept.test", 60000, &late), dotted("127.0.0.8"));
    EXPECT_FALSE(late);
}

}  // namespace lookup_pool_test_cpp
}  // namespace
