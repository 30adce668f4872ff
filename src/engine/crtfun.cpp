/*
 * Text, URL and byte-search helpers, a per-second byte counter, the engine's clock and the start
 * of detached threads. speedcounting reads unix_time(), so a pinned wall clock also pins its
 * buckets. The clock runs in one of two modes. In the scaled mode, get_ms_tick() and mssleep()
 * stretch the real monotonic clock by time_scale(). In the manual mode, get_ms_tick() returns a
 * stored tick and mssleep() blocks on one shared mutex and condition variable. setmanualclock(),
 * advanceclock() and manualwaitcount() notify that condition, and waitmanualwaits() waits on it.
 * The manual clock must be on before a wait begins for that wait to follow it.
 */
#include "engine/crtfun.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace crtfun {

// ---- text and URL helpers -------------------------------------------------------------------------

std::string urlencode(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Reserves the worst case, where every byte becomes three characters.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble first, then low: a space (0x20) becomes "%20".
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return out;
}

std::string gethttpparam(const std::string& text, const std::string& key)
{
    size_t start = std::string::npos;
    size_t at = text.find("?" + key + "=");
    if (at != std::string::npos) {
        // Skips the one-character prefix, the key and "=": for "a?id=7&x" with key "id", at is 1
        // and start is 5, giving "7".
        start = at + key.size() + 2;
    } else if ((at = text.find("&" + key + "=")) != std::string::npos) {
        start = at + key.size() + 2;
    } else if (text.compare(0, key.size() + 1, key + "=") == 0) {
        start = key.size() + 1;
    }
    if (start == std::string::npos) {
        return std::string();
    }
    size_t end = text.find('&', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

namespace {

// Position of the "." that starts the extension of the path's file name, or npos.
size_t _extension_dot(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension, while "dir/.rc"
    // gives "rc".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string::npos;
    }
    return dot;
}

}  // namespace

std::string getfileext(const std::string& path)
{
    size_t dot = _extension_dot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string getfilename(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string replacefileext(const std::string& path, const std::string& ext)
{
    size_t dot = _extension_dot(path);
    std::string out = dot == std::string::npos ? path : path.substr(0, dot);
    if (!ext.empty()) {
        out += '.';
        out += ext;
    }
    return out;
}

std::string saveprinturl(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%') {
            // These three bytes are the UTF-8 encoding, so the output can be longer than the
            // input.
            out += "\xef\xbc\x85";  // U+FF05 FULLWIDTH PERCENT SIGN
        } else {
            out += c;
        }
    }
    return out;
}

long bin_search(const void* data, size_t length, const void* pattern, size_t patternlength)
{
    if (patternlength > length) {
        return -1;
    }
    if (patternlength == 0) {
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto* pat = static_cast<const unsigned char*>(pattern);
    // The bound i + patternlength <= length keeps memcmp inside the data; comparing the first byte
    // is a cheap filter before it.
    for (size_t i = 0; i + patternlength <= length; ++i) {
        if (bytes[i] == pat[0] && std::memcmp(bytes + i, pat, patternlength) == 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

std::string getnicetimediff(long then, long now)
{
    // Month and year steps use 30 and 360 days. For example, then=0 and now=7200 give s=7200,
    // which lands in the hours branch as "2小时前".
    const long s = now - then;
    char text[64];
    if (s <= 0) {
        return std::string();
    } else if (s < 60) {
        return "刚刚";
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%ld分钟前", s / 60);
    } else if (s < 86400) {
        std::snprintf(text, sizeof text, "%ld小时前", s / 3600);
    } else if (s < 172800) {
        return "昨天";
    } else if (s < 259200) {
        return "前天";
    } else if (s < 2592000) {
        std::snprintf(text, sizeof text, "%ld天前", s / 86400);
    } else if (s < 31104000) {
        std::snprintf(text, sizeof text, "%ld月前", s / 2592000);
    } else if (s < 62208000) {
        return "去年";
    } else if (s < 93312000) {
        return "前年";
    } else {
        std::snprintf(text, sizeof text, "%ld年前", s / 31104000);
    }
    return text;
}

std::string getspeedtext(unsigned int bytespersecond)
{
    char text[32];
    // The bounds are inclusive: 1000 gives "1000B/s" and 1001 gives "1KB/s".
    if (bytespersecond <= 1000) {
        std::snprintf(text, sizeof text, "%uB/s", bytespersecond);
    } else if (bytespersecond <= 1000000) {
        std::snprintf(text, sizeof text, "%uKB/s", bytespersecond / 1000);
    } else {
        std::snprintf(text, sizeof text, "%uMB/s", bytespersecond / 1000000);
    }
    return text;
}

// ---- stringtoken ------------------------------------------------------------------------------------

stringtoken::stringtoken(const std::string& text, const std::string& separator)
{
    init(text, separator);
}

void stringtoken::init(const std::string& text, const std::string& separator)
{
    text_ = text;
    separator_ = separator;
}

std::string stringtoken::nexttoken()
{
    // With an empty separator, the whole remaining text is one token.
    size_t at = separator_.empty() ? std::string::npos : text_.find(separator_);
    std::string token;
    if (at == std::string::npos) {
        // swap leaves text_ empty, so ismore() turns false after the last token.
        token.swap(text_);
    } else {
        token = text_.substr(0, at);
        // Removes the separator with the token, so "a,b" gives "a" and then "b". With "a," the
        // trailing empty token is never returned, because text_ is already empty.
        text_.erase(0, at + separator_.size());
    }
    return token;
}

bool stringtoken::ismore() const
{
    return !text_.empty();
}

// ---- speedcounting ----------------------------------------------------------------------------------

void speedcounting::adddata(unsigned int n)
{
    const long now = static_cast<long>(unix_time());
    if (now > lastclear_) {
        // After ten or more seconds, every bucket belongs to a second that has passed. The very
        // first call also lands here, because lastclear_ starts at 0.
        if (now - lastclear_ >= 10) {
            std::memset(buckets_, 0, sizeof buckets_);
        } else {
            // Clears only the seconds passed since the last clear: from lastclear_ 100 to now 103
            // it clears buckets 1, 2 and 3.
            for (long s = lastclear_ + 1; s <= now; ++s) {
                buckets_[s % 10] = 0;
            }
        }
        lastclear_ = now;
    }
    if (starttime_ == 0) {
        // Counting starts one second early, so the elapsed span covers the buckets filled. A start
        // at 100 and a reading at 103 divide by 4, for the seconds 100 to 103.
        starttime_ = now - 1;
    }
    buckets_[now % 10] += n;
}

unsigned int speedcounting::getspeed()
{
    const long now = static_cast<long>(unix_time());
    // Within one second the cached value is returned, so many calls per second cost one sum.
    if (now == speedtime_) {
        return speed_;
    }
    uint64_t sum = 0;
    for (unsigned int b : buckets_) {
        sum += b;
    }
    long seconds = now - starttime_;
    // Ten buckets hold at most ten seconds of bytes, so the divisor stops at 10.
    if (seconds > 10) {
        seconds = 10;
    }
    if (seconds < 1) {
        seconds = 1;
    }
    speed_ = static_cast<unsigned int>(sum / static_cast<uint64_t>(seconds));
    speedtime_ = now;
    return speed_;
}

// ---- clock ------------------------------------------------------------------------------------------

namespace {

// 0 means not pinned: unix_time() then reads the system time.
std::atomic<time_t> g_fixedwallclock{0};

// The manual clock: on, its tick, and what its waits count. mssleep's waiters sleep on the condition
// below, which advanceclock() wakes.
std::atomic<bool> g_manualclock{false};
std::atomic<uint64_t> g_manualtick{0};
std::atomic<uint64_t> g_manualwaitsbegun{0};
std::atomic<int> g_manualwaiters{0};
// Made with new and never destroyed, so threads still waiting at process exit never touch a
// destroyed mutex or condition.
std::mutex& g_manualmtx = *new std::mutex;
std::condition_variable& g_manualcond = *new std::condition_variable;

uint64_t _monotonic_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

int parsetimescale(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return 1;
    }
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // The whole text must be digits: "12x", "0" and "2000000" all give 1.
    if (*end != '\0' || value < 1 || value > 1000000) {
        return 1;
    }
    return static_cast<int>(value);
}

int time_scale()
{
    // A function-local static, so the variable is read once, on the first call.
    static const int scale = parsetimescale(std::getenv("OMBRI_ENGINE_TIME_SCALE"));
    return scale;
}

namespace {

// The engine's tick on the real monotonic clock, multiplied by the time scale.
uint64_t _scaled_tick()
{
    static const uint64_t base = _monotonic_us();
    // The base is taken on the first call, and the tick starts at 1,000,000 ms. Microseconds times
    // scale, divided by 1000, gives ms: with scale 1000, one real ms adds 1000.
    return 1000000u + (_monotonic_us() - base) * static_cast<uint64_t>(time_scale()) / 1000u;
}

}  // namespace

uint64_t get_ms_tick()
{
    if (g_manualclock.load()) {
        return g_manualtick.load();
    }
    return _scaled_tick();
}

void setmanualclock(bool on)
{
    if (on && !g_manualclock.load()) {
        // Starts the manual tick at the current scaled tick, so get_ms_tick() does not jump
        // backwards.
        g_manualtick.store(_scaled_tick());
    }
    g_manualclock.store(on);
    // Notifies under the lock, so a waiter between its check and its sleep cannot miss it. Turning
    // the clock off ends every mssleep wait through its predicate.
    std::lock_guard<std::mutex> hold(g_manualmtx);
    g_manualcond.notify_all();
}

bool manualclock()
{
    return g_manualclock.load();
}

void advanceclock(uint64_t ms)
{
    {
        std::lock_guard<std::mutex> hold(g_manualmtx);
        // Adds under the lock for the same reason: a waiter cannot test the old tick and then
        // sleep through this wake-up.
        g_manualtick.fetch_add(ms);
    }
    g_manualcond.notify_all();
}

uint64_t manualwaitsbegun()
{
    return g_manualwaitsbegun.load();
}

int manualwaiters()
{
    return g_manualwaiters.load();
}

uint64_t waitmanualwaits(uint64_t count, unsigned int realms)
{
    std::unique_lock<std::mutex> hold(g_manualmtx);
    // Returns after realms real milliseconds even when no new wait began; the caller compares the
    // returned count with its own.
    g_manualcond.wait_for(hold, std::chrono::milliseconds(realms), [count] { return g_manualwaitsbegun.load() > count; });
    return g_manualwaitsbegun.load();
}

void manualwaitcount(bool entering)
{
    if (entering) {
        {
            // Counted under the mutex, so waitmanualwaits() sees the new count and its wake-up
            // together.
            std::lock_guard<std::mutex> hold(g_manualmtx);
            g_manualwaitsbegun.fetch_add(1);
            g_manualwaiters.fetch_add(1);
        }
        g_manualcond.notify_all();
    } else {
        g_manualwaiters.fetch_sub(1);
    }
}

void mssleep(unsigned int ms)
{
    if (g_manualclock.load()) {
        manualwaitcount(true);
        std::unique_lock<std::mutex> hold(g_manualmtx);
        // The end is taken after the lock, so an advanceclock() between the two cannot shift it.
        const uint64_t end = g_manualtick.load() + ms;
        g_manualcond.wait(hold, [end] { return g_manualtick.load() >= end || !g_manualclock.load(); });
        hold.unlock();
        manualwaitcount(false);
        return;
    }
    // Scaled to real time: 10000 ms at scale 1000 gives 10,000,000 ns, which is 10 real ms.
    const uint64_t ns = static_cast<uint64_t>(ms) * 1000000u / static_cast<uint64_t>(time_scale());
    struct timespec wait;
    wait.tv_sec = static_cast<time_t>(ns / 1000000000u);
    wait.tv_nsec = static_cast<long>(ns % 1000000000u);
    // nanosleep writes the time left back into wait, so a signal resumes the sleep with the
    // remainder only.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

struct timespec monotonic_deadline(unsigned int ms)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The current nanoseconds are added before the split, so a sum of 1e9 or more carries into
    // tv_sec.
    const uint64_t ns = static_cast<uint64_t>(ms) * 1000000u / static_cast<uint64_t>(time_scale()) +
                        static_cast<uint64_t>(ts.tv_nsec);
    ts.tv_sec += static_cast<time_t>(ns / 1000000000u);
    ts.tv_nsec = static_cast<long>(ns % 1000000000u);
    return ts;
}

time_t unix_time()
{
    time_t fixed = g_fixedwallclock.load();
    // A pinned value wins; 0 falls back to the system time.
    return fixed != 0 ? fixed : std::time(nullptr);
}

void setwallclock(time_t t)
{
    g_fixedwallclock.store(t);
}

struct tm localtime_of(time_t t)
{
    struct tm local;
    // Zeroed so every field is defined even if localtime_r fails.
    std::memset(&local, 0, sizeof local);
    localtime_r(&t, &local);
    return local;
}

// ---- threads ----------------------------------------------------------------------------------------

bool startdetachedthread(void* (*routine)(void*), void* arg)
{
    // Made once and never destroyed: detached threads may start while the process exits.
    static pthread_attr_t* attr = [] {
        auto* a = new pthread_attr_t;
        pthread_attr_init(a);
        pthread_attr_setdetachstate(a, PTHREAD_CREATE_DETACHED);
        return a;
    }();
    pthread_t thread;
    // The thread handle is dropped, since a detached thread is never joined.
    return pthread_create(&thread, attr, routine, arg) == 0;
}

}  // namespace crtfun
