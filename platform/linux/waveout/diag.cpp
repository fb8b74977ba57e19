#include "diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

void diag(const char* format, ...)
{
    const char* on = getenv("QZMUSIC_DEBUG");
    if (!on || !*on)
        return;
    // One write per line, so that lines from two devices never interleave.
    char line[512] = "qzmusic: ";
    const size_t prefix = 9;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line + prefix, sizeof line - prefix - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    size_t len = prefix + size_t(n);
    if (len > sizeof line - 2)
        len = sizeof line - 2;
    line[len++] = '\n';
    ssize_t written = write(STDERR_FILENO, line, len);
    (void)written;  // nowhere to report a failure to report
}
