/*
 * Opens a named mapping, maps the control block into g_ctl and checks its magic before returning
 * the mapping handle; detach_control unmaps that view and closes the handle at the end.
 */
#include "control/attach.h"

#include "music_ctl.h"

MusicCtl* g_ctl = nullptr;

HANDLE attach_control(const char* name)
{
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (mapping == nullptr)
        return nullptr;
    g_ctl = static_cast<MusicCtl*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, CTL_SIZE));
    if (g_ctl == nullptr) {
        CloseHandle(mapping);
        return nullptr;
    }
    // A mapping whose first word is not CTL_MAGIC is refused as not being the control block.
    if (g_ctl->magic.load(std::memory_order_acquire) != CTL_MAGIC) {
        CloseHandle(mapping);
        return nullptr;
    }
    return mapping;
}

void detach_control(HANDLE mapping)
{
    UnmapViewOfFile(g_ctl);
    CloseHandle(mapping);
}
