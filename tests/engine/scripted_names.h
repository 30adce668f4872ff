#pragma once
// A name server the test scripts, installed as the engine's resolver (_upload_setresolver, which every
// lookup of the engine goes through): each name answers the addresses it was given, one per lookup
// (the last one for every later lookup), fails, or holds its lookups until the test lets them go. It
// counts the lookups of each name and the most that ran at once. Names it was not told of answer
// 127.0.0.1, or are played by a function the test gives (play()), which may fail, hang or take its
// time as a name server would. A held lookup is bounded (60 s), so that a failing test still ends.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace enginetest {

class ScriptedNames {
public:
    static ScriptedNames& shared()
    {
        static ScriptedNames& names = *new ScriptedNames;
        return names;
    }

    static uint32_t address(const char* dotted)
    {
        in_addr a{};
        ::inet_pton(AF_INET, dotted, &a);
        return a.s_addr;
    }

    // The engine's resolver: called with the host on the engine's lookup threads.
    static uint32_t resolve(const char* host, int* port)
    {
        if (port != nullptr) {
            *port = 0;
        }
        const std::string name = host != nullptr ? host : "";
        return shared().lookup(name.substr(0, name.find(':')));  // a port after the host is no part of the name
    }

    // The name answers these addresses, one per lookup, the last one for every later lookup; none: it
    // is not found.
    void answer(const std::string& host, std::vector<std::string> addresses)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        Name& n = names_[host];
        n.told = true;
        n.held = false;
        n.answers.clear();
        for (const std::string& a : addresses) {
            n.answers.push_back(address(a.c_str()));
        }
        changed_.notify_all();
    }
    // The name's lookups hang until it is answered (answer()) or the test ends (letAllGo()).
    void hold(const std::string& host)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        names_[host].told = true;
        names_[host].held = true;
    }
    // Names it was not told of (answer(), hold()) are looked up by `player` (none: they answer
    // 127.0.0.1): called on the lookup's thread with the host and the index of this lookup of it (0 for
    // the first), without the name server's lock, it answers the address in network order (0: not
    // found) and may block as long as the name server it plays would. Its lookups count as any other.
    void play(std::function<uint32_t(const std::string& host, size_t index)> player)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        player_ = std::move(player);
    }
    void letAllGo()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    size_t lookups(const std::string& host)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return names_[host].lookups;
    }
    size_t held(const std::string& host)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return names_[host].waiting;
    }
    int mostAtOnce()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return most_;
    }
    bool waitLookups(const std::string& host, size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return names_[host].lookups >= count; });
    }

private:
    struct Name {
        bool told = false;  // given answers or held by the test (not played)
        bool held = false;
        std::vector<uint32_t> answers{address("127.0.0.1")};
        size_t lookups = 0;
        size_t waiting = 0;
    };

    uint32_t lookup(const std::string& host)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        Name& n = names_[host];
        const size_t index = n.lookups++;
        most_ = std::max(most_, ++running_);
        ++n.waiting;
        changed_.notify_all();
        uint32_t found = 0;
        if (!n.told && player_) {
            const std::function<uint32_t(const std::string&, size_t)> player = player_;
            lock.unlock();
            found = player(host, index);
            lock.lock();
        } else {
            changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !n.held || ended_; });
            found = n.held || n.answers.empty() ? 0 : n.answers[std::min(index, n.answers.size() - 1)];
        }
        --n.waiting;
        --running_;
        changed_.notify_all();
        return found;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Name> names_;  // a node stays where it is: a lookup keeps its Name across the player
    std::function<uint32_t(const std::string&, size_t)> player_;
    int running_ = 0;
    int most_ = 0;
    bool ended_ = false;
};

}  // namespace enginetest
