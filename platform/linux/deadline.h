// Time-outs in milliseconds turned into points on the monotonic clock, so
// that a wait restarted after an interruption does not start its time anew.
#pragma once

#include "winapi.h"

#include <ctime>

timespec qz_deadline(DWORD milliseconds);
// Milliseconds left until `deadline`, rounded up, 0 once it has passed.
int qz_remaining_ms(const timespec* deadline);
