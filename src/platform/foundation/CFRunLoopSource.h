#pragma once
// A run-loop source: a callback the loop runs when the source is ready, in the modes it was added for.
// A source is ready when it has been signalled (from any thread), or, when it watches a file
// descriptor, when that descriptor is readable or writable as asked. Descriptors are watched
// level-triggered: one whose mode is not running stays pending and is served when the mode runs.
// A source that is never signalled and watches nothing keeps a loop from running out of sources.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/foundation/NSObject.h"

class NSRunLoop;

class CFRunLoopSource : public NSObject {
public:
    // Event bits, for the watched set and for what the callback receives.
    enum : unsigned {
        kReadable = 1u << 0,
        kWritable = 1u << 1,
        kError = 1u << 2,  // error or hang-up on the descriptor (always reported)
        kSignalled = 1u << 3,
    };
    using Callback = std::function<void(unsigned events)>;

    // A source served only when signalled.
    static Ref<CFRunLoopSource> create(Callback callback);
    // A source watching `fd` for `events` (kReadable, kWritable). Remove or invalidate it before
    // closing the descriptor.
    // `descriptorToken`, when not 0, names the open file behind `fd` (a connection's serial): a source
    // that replaces another with the same number and token on a loop takes over its registration
    // without a system call. 0 means unknown: the loop registers the descriptor afresh.
    static Ref<CFRunLoopSource> createForFd(int fd, unsigned events, Callback callback, uint64_t descriptorToken = 0);

    int fd() const { return fd_; }
    uint64_t descriptorToken() const { return token_; }
    unsigned events() const { return events_.load(); }
    // Changes the watched events (for example: writable only while there is something to send).
    void setEvents(unsigned events);
    // Marks the source ready; its loop runs the callback once, with kSignalled. Thread-safe.
    void signal();
    // Removes the source from every mode of its loop. Thread-safe.
    void invalidate();
    bool isValid() const { return valid_.load(); }

    // Counts the looks the calling thread's run loop has taken at its descriptors, each wait included;
    // the counts of two threads never meet. The same count before and after some work means this thread
    // saw no descriptor's readiness in between.
    static uint64_t descriptorLooksOnThisThread();
    // Whether the calling thread's loop still holds the registration of `fd` for the open file
    // `descriptorToken`, watching it for reading, with no source on it any more: then none of the loop's
    // looks since its last source left it has seen the descriptor readable, hung up or in error (such
    // an event deletes a registration without a source).
    static bool descriptorLeftQuietOnThisThread(int fd, uint64_t descriptorToken);
    // Counts the source entries the calling thread's run loop has examined while serving its turns
    // (arming descriptors, reading a look's findings, choosing the next source, pruning). A turn
    // examines the sources that changed, were found ready or were signalled, not those that wait.
    static uint64_t sourceVisitsOnThisThread();

private:
    CFRunLoopSource(int fd, unsigned events, Callback callback, uint64_t descriptorToken = 0);
    Ref<NSRunLoop> loop() const;

    friend class NSRunLoop;
    const uint64_t id_;  // unique for the process: registrations are told apart by it, not by address
    const int fd_;
    const uint64_t token_;
    std::atomic<unsigned> events_;
    std::atomic<bool> signalled_{false};
    std::atomic<bool> valid_{true};
    Callback callback_;
    mutable std::mutex mutex_;  // guards loop_
    std::weak_ptr<NSRunLoop> loop_;
};
