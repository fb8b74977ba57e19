// The system directory holds the installation's wave output library. It is
// found from the program's own place, at the fixed path that leads from the
// program's folder to the library folder, which the build tree lays out as
// an install does: so the build tree, an install under any prefix, a staged
// copy and a moved install all find their own library. The environment may
// name another directory (tests, fault-injecting libraries).
#include "system_dir.h"
#include "winapi.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#ifndef QZ_SYSTEM_DIR_FROM_BIN
#error "QZ_SYSTEM_DIR_FROM_BIN must lead from the program's folder to its library folder"
#endif

bool qz_library_dir_of(const char* program, char* directory, size_t size)
{
    char own[PATH_MAX];
    size_t programLen = std::strlen(program);
    if (programLen >= sizeof own)
        return false;
    std::memcpy(own, program, programLen + 1);
    // The path has every symbolic link resolved, so each leading ".." of the
    // relative path is exactly the parent folder.
    const char* relative = QZ_SYSTEM_DIR_FROM_BIN;
    char* end = std::strrchr(own, '/');
    if (end == nullptr)
        return false;
    *end = '\0';
    while (std::strncmp(relative, "../", 3) == 0) {
        end = std::strrchr(own, '/');
        if (end != nullptr)
            *end = '\0';
        relative += 3;
    }
    size_t dirLen = std::strlen(own), relLen = std::strlen(relative);
    if (dirLen + 1 + relLen >= size)
        return false;
    std::memcpy(directory, own, dirLen);
    directory[dirLen] = '/';
    std::memcpy(directory + dirLen + 1, relative, relLen + 1);
    return true;
}

// The library folder of the running program, or false when the program's
// own path can't be read or the result would not fit `size`.
static bool own_system_dir(char* directory, size_t size)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof self)
        return false;
    self[n] = '\0';
    return qz_library_dir_of(self, directory, size);
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    char own[PATH_MAX];
    const char* directory = std::getenv("QZMUSIC_SYSTEM_DIR");
    if (directory == nullptr || directory[0] == '\0') {
        if (!own_system_dir(own, sizeof own))
            return 0;
        directory = own;
    }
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
