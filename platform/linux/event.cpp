/*
 * Implements unnamed events as handle-table objects that wrap a qz_signal. CreateEventA allocates
 * and registers one, SetEvent signals it through a counted reference, and WaitForSingleObject
 * reaches wait_event through the object's wait hook; the last release runs destroy_event.
 */
#include "fault.h"
#include "handle.h"
#include "waitable.h"

#include <new>

struct qz_event {
    qz_object base;  // first, so that the record and its header share an address
    qz_signal signal;
};

// Runs only from the last release, so no set or wait can still be using the signal.
static void destroy_event(qz_object* object)
{
    qz_event* event = reinterpret_cast<qz_event*>(object);
    qz_signal_destroy(&event->signal);
    delete event;
}

static DWORD wait_event(qz_object* object, DWORD milliseconds)
{
    return qz_signal_wait(&reinterpret_cast<qz_event*>(object)->signal, milliseconds);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    // Named events would need a system-wide name space; nothing uses one.
    if (name != nullptr || qz_fault_hit(QZ_FAULT_CREATE_EVENT))
        return nullptr;
    // With nothrow, a failed allocation returns null like the other failures instead of throwing.
    qz_event* event = new (std::nothrow) qz_event;
    if (event == nullptr)
        return nullptr;
    qz_object_init(&event->base, QZ_KIND_EVENT, destroy_event, wait_event);
    qz_signal_init(&event->signal, manualReset != FALSE, initialState != FALSE);
    return qz_handle_register(&event->base);
}

BOOL SetEvent(HANDLE handle)
{
    // The acquired reference keeps the event alive even if another thread closes its handle during
    // the set.
    qz_object* object = qz_handle_acquire(handle, QZ_KIND_EVENT);
    if (object == nullptr)
        return FALSE;
    qz_signal_set(&reinterpret_cast<qz_event*>(object)->signal);
    qz_object_release(object);
    return TRUE;
}
