// One open wave output device: the caller's queue of headers and the thread
// that hands them to the backend in order.
#pragma once

#include "backend.h"

#include <pthread.h>

struct Device {
    pthread_mutex_t lock;
    pthread_cond_t wake;    // to the device thread: work, a reset or the end
    pthread_cond_t answer;  // from the device thread: a reset done, the backend closed

    // Queued headers, linked through lpNext, which the platform leaves to
    // the device while a header is queued.
    WAVEHDR* head;
    WAVEHDR* tail;
    size_t headOffset;  // bytes of the head already taken by the backend

    // A reset returns the queue at once and leaves the backend's own reset
    // to the device thread, which may be held up in a sink that stopped
    // answering. The counts tell a reset done apart from one still owed,
    // and a chunk handed to the backend before a reset from one after it.
    unsigned resetsAsked;
    unsigned resetsDone;
    bool quit;
    bool closed;    // the thread has closed the backend and is ending
    bool orphaned;  // the stop stopped waiting: the thread frees the device
    bool drained;   // nothing was dropped since the last buffer was taken

    // What the backend is handed: a copy made under the lock, so that a
    // reset can give the caller its buffers back while the backend is
    // still busy with the chunk.
    BYTE* stage;

    HANDLE event;  // null when the caller asked for no notification
    DWORD volume;
    int wakeFd;  // readable while a reset or the end waits on the thread

    const BackendOps* ops;
    void* backend;
    pthread_t thread;

    unsigned users;  // calls in progress; guarded by the registry's lock
};

// The caller may read dwFlags at any moment, without a lock: it is changed
// in one release store, after everything the device did to the buffer, and
// read with an acquire load.
inline DWORD header_flags(const WAVEHDR* header)
{
    return __atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE);
}

inline void header_change_flags(WAVEHDR* header, DWORD set, DWORD clear)
{
    __atomic_store_n(&header->dwFlags, (header_flags(header) & ~clear) | set, __ATOMIC_RELEASE);
}

// The queue and the thread (device_thread.cpp).
MMRESULT device_start(Device* dev);
void device_write(Device* dev, WAVEHDR* header);
// Marks every queued header done and returns how many; the backend drops
// what it holds on the device thread, waited for only briefly.
size_t device_reset(Device* dev);
// Ends the thread and closes the backend; the queue must be empty. Returns
// false when the backend did not close in time: the thread then closes it
// later and frees `dev` itself.
bool device_stop(Device* dev);
void device_signal(const Device* dev, size_t times);

// Handles (registry.cpp). A handle is a serial number, never an address,
// and never reused, so a stale one is told apart from a live device.
HWAVEOUT registry_add(Device* dev);
// Finds the device and holds it against a concurrent close until
// registry_release.
Device* registry_acquire(HWAVEOUT handle);
void registry_release(Device* dev);
// Unlinks the device if `can_close` agrees (called with the device locked)
// and waits until no other call uses it. Returns null if the handle is
// unknown; `*refused` tells a refusal apart.
Device* registry_remove(HWAVEOUT handle, bool (*can_close)(Device*), bool* refused);
