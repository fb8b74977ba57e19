/*
 * Formats a reason into the caller's buffer, when given, and always returns false.
 */
#include "failure.h"

#include <cstdarg>
#include <cstdio>

bool fail(char* err, size_t errSize, const char* format, ...)
{
    if (err != nullptr && errSize > 0) {
        va_list args;
        va_start(args, format);
        vsnprintf(err, errSize, format, args);
        va_end(args);
    }
    return false;
}
