/*
 * Turns millisecond time-outs into absolute monotonic-clock points, and those points back into
 * whole milliseconds left.
 */
#include "deadline.h"

timespec qz_deadline(DWORD milliseconds)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += milliseconds / 1000;
    now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // Carries a nanosecond overflow into seconds: 999 ms added to 600000000 ns gives 1599000000,
    // which becomes one more second and 599000000.
    if (now.tv_nsec >= 1000000000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1000000000L;
    }
    return now;
}

int qz_remaining_ms(const timespec* deadline)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (static_cast<long long>(deadline->tv_sec) - now.tv_sec) * 1000000000LL +
                   (deadline->tv_nsec - now.tv_nsec);
    if (ns <= 0)
        return 0;
    // Rounding up means a wait never ends early: 1 ns left gives 1 ms.
    return static_cast<int>((ns + 999999) / 1000000);
}
