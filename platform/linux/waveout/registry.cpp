/*
 * Maps handles to open devices. Each device gets an entry whose handle is a fresh numeric id
 * rather than a pointer, so a stale handle finds nothing. Acquire counts a user under the global
 * lock, and release drops the count and wakes a waiting remove. Remove unlinks an entry only if
 * can_close agrees under the device's lock, then waits for every user to release before handing
 * the device back.
 */
#include "device.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct Entry {
    uintptr_t id;
    Device* dev;
    Entry* next;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_idle = PTHREAD_COND_INITIALIZER;
Entry* g_entries;
uintptr_t g_lastId;

Entry* find_id(uintptr_t id)
{
    for (Entry* e = g_entries; e; e = e->next)
        if (e->id == id)
            return e;
    return nullptr;
}

}  // namespace

HWAVEOUT registry_add(Device* dev)
{
    Entry* e = static_cast<Entry*>(malloc(sizeof(Entry)));
    if (!e)
        return nullptr;
    pthread_mutex_lock(&g_lock);
    // Ids start at 1, so no handle returned here is null.
    e->id = ++g_lastId;
    e->dev = dev;
    dev->users = 0;
    e->next = g_entries;
    g_entries = e;
    pthread_mutex_unlock(&g_lock);
    return reinterpret_cast<HWAVEOUT>(e->id);
}

Device* registry_acquire(HWAVEOUT handle)
{
    pthread_mutex_lock(&g_lock);
    Entry* e = find_id(reinterpret_cast<uintptr_t>(handle));
    if (e)
        ++e->dev->users;
    pthread_mutex_unlock(&g_lock);
    return e ? e->dev : nullptr;
}

void registry_release(Device* dev)
{
    pthread_mutex_lock(&g_lock);
    if (--dev->users == 0)
        pthread_cond_broadcast(&g_idle);
    pthread_mutex_unlock(&g_lock);
}

Device* registry_remove(HWAVEOUT handle, bool (*can_close)(Device*), bool* refused)
{
    *refused = false;
    pthread_mutex_lock(&g_lock);
    Entry** link = &g_entries;
    while (*link && (*link)->id != reinterpret_cast<uintptr_t>(handle))
        link = &(*link)->next;
    Entry* e = *link;
    if (!e) {
        pthread_mutex_unlock(&g_lock);
        return nullptr;
    }
    // Taken while g_lock is held: the global lock always comes before a device's lock.
    pthread_mutex_lock(&e->dev->lock);
    bool ok = can_close(e->dev);
    pthread_mutex_unlock(&e->dev->lock);
    if (!ok) {
        *refused = true;
        pthread_mutex_unlock(&g_lock);
        return nullptr;
    }
    *link = e->next;
    // Calls that found the device before the unlink finish first; none can
    // find it after.
    Device* dev = e->dev;
    free(e);
    // Release broadcasts g_idle under g_lock, so the wait cannot miss the last release.
    while (dev->users > 0)
        pthread_cond_wait(&g_idle, &g_lock);
    pthread_mutex_unlock(&g_lock);
    return dev;
}
