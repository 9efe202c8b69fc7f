#pragma once

#include <memory>
#include <mutex>

namespace kov::selvo
{
// The process's one T: made by make() for the first caller, ended with its last owner, made again by the next
// caller after that. One instance per T, whichever function makes it.
template <typename T> std::shared_ptr<T> processWide(std::shared_ptr<T> (*make)())
{
    static std::mutex lock;
    static std::weak_ptr<T> instance;
    const std::lock_guard<std::mutex> guard(lock);
    auto shared = instance.lock();
    if (shared == nullptr)
    {
        shared = make();
        instance = shared;
    }
    return shared;
}
} // namespace kov::selvo
