/*
 * Keeps a per-handle signal count and an optional hook behind one mutex: SetEvent raises the
 * count, wakes waiters, then runs the hook outside the lock.
 */
#include "signals.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
std::map<HANDLE, size_t> g_counts;
std::function<void(HANDLE)> g_hook;

}  // namespace

extern "C" BOOL SetEvent(HANDLE event)
{
    std::function<void(HANDLE)> hook;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        ++g_counts[event];
        // The hook is copied and run unlocked, so a hook that calls back into these functions
        // cannot deadlock on the non-recursive mutex.
        hook = g_hook;
    }
    g_changed.notify_all();
    if (hook)
        hook(event);
    return TRUE;
}

void signals_reset()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_counts.clear();
    g_hook = nullptr;
}

size_t signals_of(HANDLE event)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // An unseen handle gets a zero entry and returns 0.
    return g_counts[event];
}

size_t signals_wait(HANDLE event, size_t seen)
{
    std::unique_lock<std::mutex> guard(g_lock);
    // On timeout the count may still equal `seen`.
    g_changed.wait_for(guard, std::chrono::seconds(1), [&] { return g_counts[event] > seen; });
    return g_counts[event];
}

void signals_set_hook(std::function<void(HANDLE)> hook)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_hook = hook;
}
