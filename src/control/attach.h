// Attaching to the control block at start-up and letting go of it at the end.
#pragma once

#include "music_ctl.h"
#include "winapi.h"

static_assert(CTL_PATH_SIZE == MAX_PATH, "the block's path is one platform path");

// The mapped block; null until start-up has attached it, then never changed.
extern MusicCtl* g_ctl;

// Opens the mapping `name`, maps CTL_SIZE bytes into g_ctl and checks the
// magic. Returns the mapping handle, or null (with nothing left open) when
// any step fails.
HANDLE attach_control(const char* name);

// Unmaps g_ctl and closes the mapping handle.
void detach_control(HANDLE mapping);
