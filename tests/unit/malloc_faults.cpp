/*
 * Stands between the player and malloc and free: once armed, requests of exactly BUF_SIZE bytes
 * are counted, the nth of them returns null and the rest are recorded in fixed arrays. Every
 * non-null free is recorded as well. One mutex guards all the counters.
 */
#include "malloc_faults.h"

#include <algorithm>
#include <cstddef>
#include <mutex>

#include "playback/state.h"

extern "C" void* __real_malloc(size_t size);
extern "C" void __real_free(void* p);

namespace {

// Fixed-size records: the wrappers must not allocate themselves.
const int MAX_RECORDS = 64;

std::mutex g_lock;
bool g_recording;
int g_failAt;
int g_seen;
void* g_taken[MAX_RECORDS];
int g_takenCount;
void* g_freed[MAX_RECORDS];
int g_freedCount;

}  // namespace

extern "C" void* __wrap_malloc(size_t size)
{
    // Requests of any other size skip the lock and the count.
    if (size == BUF_SIZE) {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_recording) {
            // g_seen starts at 0 and is raised before the compare, so nth 1 fails the next buffer
            // and nth 0 never matches.
            if (++g_seen == g_failAt)
                return nullptr;
            void* p = __real_malloc(size);
            if (g_takenCount < MAX_RECORDS)
                g_taken[g_takenCount++] = p;
            return p;
        }
    }
    return __real_malloc(size);
}

extern "C" void __wrap_free(void* p)
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_recording && p != nullptr && g_freedCount < MAX_RECORDS)
            g_freed[g_freedCount++] = p;
    }
    // Frees of any size are recorded, and the real free runs after the lock is released.
    __real_free(p);
}

void malloc_faults_arm(int nth)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_recording = true;
    g_failAt = nth;
    g_seen = 0;
    g_takenCount = 0;
    g_freedCount = 0;
}

std::vector<void*> malloc_faults_taken()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return std::vector<void*>(g_taken, g_taken + g_takenCount);
}

bool malloc_faults_was_freed(void* p)
{
    std::lock_guard<std::mutex> hold(g_lock);
    return std::find(g_freed, g_freed + g_freedCount, p) != g_freed + g_freedCount;
}
