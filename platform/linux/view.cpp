// Views of a mapping. munmap needs the length that MapViewOfFile mapped,
// which UnmapViewOfFile is not given, so every view is kept in a registry.
#include "handle.h"
#include "mapping.h"

#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static std::mutex s_lock;
static std::map<const void*, size_t> s_views;

LPVOID MapViewOfFile(HANDLE handle, DWORD, DWORD offsetHigh, DWORD offsetLow, size_t bytes)
{
    qz_object* object;
    int fd = qz_mapping_fd(handle, &object);
    if (fd < 0)
        return nullptr;
    uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    struct stat status;
    void* view = nullptr;
    // The object's size is checked now: a view past its end would map, and
    // fault only on the first access beyond it.
    if (fstat(fd, &status) == 0 && offset % static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) == 0 &&
        offset <= static_cast<uint64_t>(status.st_size)) {
        uint64_t available = static_cast<uint64_t>(status.st_size) - offset;
        if (bytes == 0)
            bytes = static_cast<size_t>(available);
        if (bytes != 0 && bytes <= available) {
            view = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
            if (view == MAP_FAILED) {
                view = nullptr;
            } else {
                std::lock_guard<std::mutex> guard(s_lock);
                s_views[view] = bytes;
            }
        }
    }
    qz_object_release(object);
    return view;
}

BOOL UnmapViewOfFile(LPCVOID view)
{
    size_t bytes;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        auto found = s_views.find(view);
        if (found == s_views.end())
            return FALSE;
        bytes = found->second;
        s_views.erase(found);
    }
    munmap(const_cast<void*>(view), bytes);
    return TRUE;
}
