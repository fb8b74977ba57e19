#include "winapi.h"

#include "fault.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Byte by byte up to the terminator, each byte read once: the source may be
// shared memory that another process writes during the copy.
LPSTR lstrcpynA(LPSTR dest, LPCSTR src, int count)
{
    if (dest == nullptr || src == nullptr)
        return nullptr;
    if (count <= 0)
        return dest;
    int at = -1;
    void (*hook)(void*) = nullptr;
    void* context = nullptr;
    bool interrupted = qz_fault_take_copy_interrupt(&at, &hook, &context);
    int length = 0;
    for (; length < count - 1; length++) {
        if (interrupted && length == at) {
            interrupted = false;
            hook(context);
        }
        char c = src[length];
        if (c == '\0')
            break;
        dest[length] = c;
    }
    dest[length] = '\0';
    if (interrupted)
        hook(context);
    return dest;
}

// The Windows form of snprintf: the whole output is written only when it is
// shorter than `count`, and only then is a NUL added. Output of exactly
// `count` characters is written without a NUL and its length returned;
// longer output is cut to `count` characters without a NUL and the result
// is negative.
int _snprintf(char* buffer, size_t count, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    int result = -1;
    if (length >= 0) {
        char* whole = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (whole != nullptr) {
            std::vsnprintf(whole, static_cast<size_t>(length) + 1, format, again);
            size_t kept = static_cast<size_t>(length) < count ? static_cast<size_t>(length) + 1 : count;
            if (kept != 0)
                std::memcpy(buffer, whole, kept);
            std::free(whole);
            if (static_cast<size_t>(length) <= count)
                result = length;
        }
    }
    va_end(again);
    return result;
}
