/*
 * Runs the registered callbacks on one thread that sleeps on a semaphore until someone posts. One
 * mutex covers both the client list and the calls, so removing a client waits for a running pass,
 * and a callback must not add or remove clients itself.
 */
#include "plugin/RequestForwarder.h"

#include "dsp/convolution/ProcessWide.h"
#include "dsp/convolution/ThreadPriority.h"

#include <algorithm>

namespace kov::selvo
{
std::shared_ptr<RequestForwarder> RequestForwarder::getShared()
{
    return processWide<RequestForwarder>(
        [] { return std::shared_ptr<RequestForwarder>(new RequestForwarder()); });
}

RequestForwarder::RequestForwarder()
{
    thread = std::thread([this] { run(); });
}

RequestForwarder::~RequestForwarder()
{
    // Set before the post, so the woken thread sees it and leaves; the other order could put it
    // back to sleep and hang the join.
    quit.store(true);
    semaphore.post();
    thread.join();
}

void RequestForwarder::add(const void* owner, std::function<void()> forward)
{
    const std::lock_guard<std::mutex> guard(lock);
    clients.emplace_back(owner, std::move(forward));
}

void RequestForwarder::remove(const void* owner)
{
    const std::lock_guard<std::mutex> guard(lock);
    clients.erase(std::remove_if(clients.begin(), clients.end(),
                                 [owner](const auto& client) { return client.first == owner; }),
                  clients.end());
}

void RequestForwarder::run()
{
    // Ordinary work, whichever thread created the forwarder.
    setCurrentThreadPriority({});
    setCurrentThreadName("selvo forwarder");
    for (;;)
    {
        semaphore.wait();
        if (quit.load())
            return;
        const std::lock_guard<std::mutex> guard(lock);
        for (const auto& client : clients)
            client.second();
    }
}
} // namespace kov::selvo
