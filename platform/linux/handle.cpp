/*
 * Keeps the process-wide table of live handles under one mutex. Registering enters an object;
 * acquiring checks membership and kind and adds a reference; releasing drops one and destroys the
 * object at zero. CloseHandle takes the object out of the table before dropping the handle's own
 * reference, so later lookups fail while calls that already hold references finish.
 */
#include "handle.h"

#include <mutex>
#include <unordered_set>

static std::mutex s_lock;
static std::unordered_set<qz_object*> s_live;

void qz_object_init(qz_object* object, qz_kind kind, void (*destroy)(qz_object*),
                    DWORD (*wait)(qz_object*, DWORD))
{
    object->kind = kind;
    // The first reference belongs to the handle; CloseHandle drops it.
    object->refs = 1;
    object->destroy = destroy;
    object->wait = wait;
    object->close = nullptr;
}

HANDLE qz_handle_register(qz_object* object)
{
    std::lock_guard<std::mutex> guard(s_lock);
    s_live.insert(object);
    return object;
}

static qz_object* acquire(HANDLE handle, const qz_kind* kind)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return nullptr;
    qz_object* object = static_cast<qz_object*>(handle);
    std::lock_guard<std::mutex> guard(s_lock);
    // Membership is checked before kind is read, so a closed or foreign pointer is refused without
    // being dereferenced.
    if (s_live.count(object) == 0 || (kind != nullptr && object->kind != *kind))
        return nullptr;
    object->refs++;
    return object;
}

qz_object* qz_handle_acquire(HANDLE handle, qz_kind kind)
{
    return acquire(handle, &kind);
}

qz_object* qz_handle_acquire_any(HANDLE handle)
{
    return acquire(handle, nullptr);
}

void qz_object_release(qz_object* object)
{
    bool last;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        last = --object->refs == 0;
    }
    // destroy runs outside the lock, so a destroy that calls back into the table does not deadlock
    // on the non-recursive mutex.
    if (last)
        object->destroy(object);
}

BOOL CloseHandle(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return FALSE;
    qz_object* object = static_cast<qz_object*>(handle);
    {
        std::lock_guard<std::mutex> guard(s_lock);
        // A module is no kernel object: it is never closed, as on Windows,
        // where CloseHandle refuses one as well.
        if (s_live.count(object) == 0 || object->kind == QZ_KIND_MODULE)
            return FALSE;
        s_live.erase(object);
    }
    // close runs after the object has left the table, while the handle's reference still keeps it
    // alive.
    if (object->close != nullptr)
        object->close(object);
    qz_object_release(object);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    qz_object* object = qz_handle_acquire_any(handle);
    if (object == nullptr)
        return WAIT_FAILED;
    // A kind without a wait hook, such as a file, fails the wait.
    DWORD result = object->wait != nullptr ? object->wait(object, milliseconds) : WAIT_FAILED;
    qz_object_release(object);
    return result;
}
