// Named shared memory. The name NAME is the POSIX shared-memory object
// /NAME. The handle that created a name removes the name when it is closed,
// the nearest match to a Windows name that lives as long as a handle is open:
// handles opened before, and views mapped from any handle, stay valid.
#pragma once

#include "winapi.h"

// The descriptor of an open mapping handle, or -1 when `mapping` is none.
// The caller releases the reference it gets through `object`.
struct qz_object;
int qz_mapping_fd(HANDLE mapping, qz_object** object);

// Keeps every view of this process from faulting when its object is
// truncated under it (view.cpp): installs a SIGBUS handler, once. Signal
// handlers belong to the whole process, so only the player's start-up
// calls it, never the host library.
void qz_protect_views();
