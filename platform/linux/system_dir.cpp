// The system directory holds the installation's wave output library. The
// environment may move it (tests, a relocated install); otherwise it is the
// one fixed when the player was built.
#include "winapi.h"

#include <cstdlib>
#include <cstring>

#ifndef QZ_SYSTEM_DIR
#error "QZ_SYSTEM_DIR must name the installation's system directory"
#endif

UINT GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    const char* directory = std::getenv("QZMUSIC_SYSTEM_DIR");
    if (directory == nullptr || directory[0] == '\0')
        directory = QZ_SYSTEM_DIR;
    size_t length = std::strlen(directory);
    if (length == 0 || length >= 0xFFFFFFFFu)
        return 0;
    // As on Windows: the length without the NUL when it fits, else the size
    // needed including the NUL, with nothing written.
    if (buffer == nullptr || length >= size)
        return static_cast<UINT>(length + 1);
    std::memcpy(buffer, directory, length + 1);
    return static_cast<UINT>(length);
}
