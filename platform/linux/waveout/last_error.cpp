#include "last_error.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Per thread, as each caller asks about its own open.
thread_local char t_reason[1024];

}  // namespace

void clear_last_error()
{
    t_reason[0] = '\0';
}

void set_last_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(t_reason, sizeof t_reason, format, args);
    va_end(args);
}

const char* qzmusic_waveout_last_error(void)
{
    return t_reason;
}
