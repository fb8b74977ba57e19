/*
 * Stores the last error per thread, so threads never see each other's codes.
 */
#include "winapi.h"

static thread_local DWORD t_lastError;

DWORD GetLastError(void)
{
    return t_lastError;
}

void SetLastError(DWORD error)
{
    t_lastError = error;
}
