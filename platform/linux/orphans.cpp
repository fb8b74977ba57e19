#include "orphans.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/mman.h>

// Where the C library keeps the objects of shm_open.
static const char SHM_DIR[] = "/dev/shm";

// A decimal number as "%lu" or "%u" writes it: digits only, no leading zero
// unless it is 0 itself, at most `largest`. Moves `text` past it.
static bool read_decimal(const char** text, uint64_t largest, uint64_t* value)
{
    const char* p = *text;
    if (*p < '0' || *p > '9' || (p[0] == '0' && p[1] >= '0' && p[1] <= '9'))
        return false;
    uint64_t n = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + static_cast<uint64_t>(*p - '0');
        if (n > largest)
            return false;
    }
    *value = n;
    *text = p;
    return true;
}

// The creator's process id in a name PREFIX<pid>-<n>, or 0 when the name
// has another shape.
static pid_t creator_of(const char* name, const char* prefix)
{
    size_t prefixLength = strlen(prefix);
    if (strncmp(name, prefix, prefixLength) != 0)
        return 0;
    const char* rest = name + prefixLength;
    uint64_t pid, counter;
    if (!read_decimal(&rest, INT32_MAX, &pid) || *rest++ != '-' || !read_decimal(&rest, UINT32_MAX, &counter) ||
        *rest != '\0')
        return 0;
    return static_cast<pid_t>(pid);
}

void qz_remove_orphaned_mappings(const char* prefix)
{
    DIR* dir = opendir(SHM_DIR);
    if (dir == nullptr)
        return;
    while (dirent* entry = readdir(dir)) {
        pid_t creator = creator_of(entry->d_name, prefix);
        // Only a process that is certainly gone: one that runs under another
        // user (EPERM) keeps its blocks.
        if (creator <= 0 || kill(creator, 0) == 0 || errno != ESRCH)
            continue;
        char object[sizeof entry->d_name + 1];
        snprintf(object, sizeof object, "/%s", entry->d_name);
        shm_unlink(object);
    }
    closedir(dir);
}
