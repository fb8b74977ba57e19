/*
 * Exports two C-linkage functions: one returns a constant, the other sets the given event.
 */
#include "winapi.h"

extern "C" int qz_test_answer(void)
{
    return 42;
}

extern "C" BOOL qz_test_signal(HANDLE event)
{
    return SetEvent(event);
}
