#include "player_binding.h"

#include <gtest/gtest.h>

WaveOutApi bind_like_player()
{
    char dir[MAX_PATH];
    char path[MAX_PATH];
    WaveOutApi api = {};
    EXPECT_NE(GetSystemDirectoryA(dir, MAX_PATH), 0u);
    _snprintf(path, MAX_PATH, "%s\\winmm.dll", dir);
    HMODULE lib = LoadLibraryA(path);
    EXPECT_NE(lib, nullptr) << path;
    if (!lib)
        return api;
    // FARPROC stands for any entry point; the detour through void* is how
    // the caller states the real type.
    return take_entry_points(
        [lib](const char* name) { return reinterpret_cast<void*>(GetProcAddress(lib, name)); });
}
