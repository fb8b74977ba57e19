// Attaching to the control block at start-up and letting go of it at the end.
#pragma once

#include "winapi.h"

// Opens the mapping `name`, maps CTL_SIZE bytes into g_ctl and checks the
// magic. Returns the mapping handle, or null (with nothing left open) when
// any step fails.
HANDLE attach_control(const char* name);

// Unmaps g_ctl and closes the mapping handle.
void detach_control(HANDLE mapping);
