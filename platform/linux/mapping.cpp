// Named mappings. On Windows a named section lives as long as a handle to
// it is open, in any process, and goes with the last one, even when its
// creator was killed. Shared-memory objects live until they are unlinked,
// so every handle holds a shared lock on its descriptor, and whoever closes
// a handle and then gets the lock exclusively, without waiting, knows that
// no other handle is open and unlinks the name. A process that ends without
// closing its handles gives its lock up with its descriptors: the next
// closer unlinks.
#include "mapping.h"

#include "handle.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

struct qz_mapping {
    qz_object base;
    int fd;
    char name[NAME_MAX + 1];  // "/NAME"
};

// The last handle, here or in any process, unlinks the name: its shared
// lock becomes exclusive only when no other is held. The name may meanwhile
// stand for a newer object (the one it named was unlinked and the name
// taken again): that one is left alone.
static void destroy_mapping(qz_object* object)
{
    qz_mapping* mapping = reinterpret_cast<qz_mapping*>(object);
    if (flock(mapping->fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat ours, named;
        int fd = shm_open(mapping->name, O_RDONLY | O_CLOEXEC, 0);
        if (fd >= 0) {
            if (fstat(fd, &named) == 0 && fstat(mapping->fd, &ours) == 0 && named.st_ino == ours.st_ino &&
                named.st_dev == ours.st_dev)
                shm_unlink(mapping->name);
            close(fd);
        }
    }
    close(mapping->fd);
    delete mapping;
}

// "/NAME" for a usable NAME: not empty, short enough, and without '/', so
// that no name can reach outside the shared-memory directory.
static bool object_name(LPCSTR name, char* out)
{
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr)
        return false;
    size_t length = std::strlen(name);
    if (length + 1 > NAME_MAX)
        return false;
    out[0] = '/';
    std::memcpy(out + 1, name, length + 1);
    return true;
}

static HANDLE make_handle(int fd, const char* name)
{
    if (flock(fd, LOCK_SH) != 0)
        return nullptr;
    qz_mapping* mapping = new (std::nothrow) qz_mapping;
    if (mapping == nullptr)
        return nullptr;
    qz_object_init(&mapping->base, QZ_KIND_MAPPING, destroy_mapping, nullptr);
    mapping->fd = fd;
    std::strcpy(mapping->name, name);
    return qz_handle_register(&mapping->base);
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCSTR name)
{
    // Only memory-backed read-write blocks of a given size are supported.
    uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    char path[NAME_MAX + 1];
    if (file != INVALID_HANDLE_VALUE || protect != PAGE_READWRITE || size == 0 || !object_name(name, path))
        return nullptr;
    // An existing name is refused rather than shared, so that a creator
    // never takes over someone else's block.
    int fd = shm_open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    HANDLE handle = nullptr;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
        handle = make_handle(fd, path);
    if (handle == nullptr) {
        shm_unlink(path);
        close(fd);
    }
    return handle;
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name)
{
    char path[NAME_MAX + 1];
    if (!object_name(name, path))
        return nullptr;
    int fd = shm_open(path, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    HANDLE handle = make_handle(fd, path);
    if (handle == nullptr)
        close(fd);
    return handle;
}

int qz_mapping_fd(HANDLE handle, qz_object** object)
{
    *object = qz_handle_acquire(handle, QZ_KIND_MAPPING);
    return *object != nullptr ? reinterpret_cast<qz_mapping*>(*object)->fd : -1;
}
