#pragma once

// Passes requests from audio threads on to ordinary threads without polling. An audio thread calls wake()
// (wait-free: at most one system call that wakes a sleeping thread); one thread shared by every client in
// the process then runs each client's forward callback. Nothing runs while nobody asks.

#include "dsp/convolution/RealtimeSemaphore.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kov::selvo
{
class RequestForwarder
{
public:
    // The process's forwarder, started on first use and stopped when the last holder lets go. Not on the
    // audio thread.
    static std::shared_ptr<RequestForwarder> getShared();

    ~RequestForwarder();

    RequestForwarder(const RequestForwarder&) = delete;
    RequestForwarder& operator=(const RequestForwarder&) = delete;

    // forward runs on the forwarder's thread after a wake() (any client's). Not on the audio thread.
    void add(const void* owner, std::function<void()> forward);

    // Once it returns, owner's callback is not running and never runs again.
    void remove(const void* owner);

    // Safe on the audio thread.
    void wake() noexcept { semaphore.post(); }

private:
    RequestForwarder();
    void run();

    std::mutex lock;
    std::vector<std::pair<const void*, std::function<void()>>> clients;
    RealtimeSemaphore semaphore;
    std::atomic<bool> quit{false};
    std::thread thread;
};
} // namespace kov::selvo
