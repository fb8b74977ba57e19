// On Windows the player and the host use the real system headers; the Linux
// build has its own platform/linux/winapi.h under the same name.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
