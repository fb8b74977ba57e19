#include "winapi.h"

#include <cerrno>
#include <ctime>

void Sleep(DWORD milliseconds)
{
    timespec left;
    left.tv_sec = milliseconds / 1000;
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // A signal handler must not cut the player's poll interval short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
