// Named shared memory. The name NAME is the POSIX shared-memory object
// /NAME. As on Windows, the name lives as long as a handle to it is open in
// any process, and goes with the last one (mapping.cpp): views mapped from
// any handle stay valid after it.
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
