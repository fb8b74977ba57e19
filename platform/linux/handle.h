// Every HANDLE the Linux platform layer gives out points to one of these
// records. The table of live handles lets a call tell a handle it made from a
// stale or foreign pointer, and the reference count keeps an object alive
// while a call uses it, even if another thread closes its handle meanwhile
// (a wait in progress, or the wave output library signalling an event).
#pragma once

#include "winapi.h"

enum qz_kind {
    QZ_KIND_EVENT,
    QZ_KIND_THREAD,
    QZ_KIND_PROCESS,
    QZ_KIND_FILE,
    QZ_KIND_MAPPING,
    QZ_KIND_MODULE,
};

struct qz_object {
    qz_kind kind;
    int refs;  // guarded by the table's lock
    // Frees the kind's own record once the last reference has gone.
    void (*destroy)(qz_object* object);
    // Null for objects that cannot be waited on.
    DWORD (*wait)(qz_object* object, DWORD milliseconds);
    // Null unless the kind has work to do as its handle is closed, while a
    // reference is still held.
    void (*close)(qz_object* object);
};

// Sets the object up with one reference: the one its handle will hold.
void qz_object_init(qz_object* object, qz_kind kind, void (*destroy)(qz_object*),
                    DWORD (*wait)(qz_object*, DWORD));

// Enters the object into the table; its handle is the object's address.
HANDLE qz_handle_register(qz_object* object);

// A new reference to the live object behind `handle`, or null when `handle`
// is no open handle of that kind.
qz_object* qz_handle_acquire(HANDLE handle, qz_kind kind);
qz_object* qz_handle_acquire_any(HANDLE handle);

// Drops one reference; the last one destroys the object.
void qz_object_release(qz_object* object);
