#include "playback/binding.h"

#include <cstdio>

decltype(&waveOutOpen) r_waveOutOpen;
decltype(&waveOutClose) r_waveOutClose;
decltype(&waveOutReset) r_waveOutReset;
decltype(&waveOutPrepareHeader) r_waveOutPrepareHeader;
decltype(&waveOutUnprepareHeader) r_waveOutUnprepareHeader;
decltype(&waveOutWrite) r_waveOutWrite;
decltype(&waveOutSetVolume) r_waveOutSetVolume;

// GetProcAddress returns a generic function pointer; each entry point is
// converted to the type the platform declares for it.
template <typename Fn>
static void bind(Fn& slot, HMODULE module, const char* name)
{
    slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

bool bind_wave_out()
{
    char systemDir[MAX_PATH];
    char libraryPath[MAX_PATH];

    // The library is loaded by its full path in the system directory, never
    // by its bare name, so that no other copy along a search path is bound.
    // A directory or path that does not fit its buffer fails the binding
    // rather than loading from a truncated path.
    UINT dirLen = GetSystemDirectoryA(systemDir, MAX_PATH);
    if (dirLen == 0 || dirLen >= MAX_PATH)
        return false;
    int pathLen = _snprintf(libraryPath, MAX_PATH, "%s\\winmm.dll", systemDir);
    if (pathLen < 0 || pathLen >= MAX_PATH)
        return false;
    HMODULE module = LoadLibraryA(libraryPath);
    if (module == nullptr)
        return false;

    bind(r_waveOutOpen, module, "waveOutOpen");
    bind(r_waveOutClose, module, "waveOutClose");
    bind(r_waveOutReset, module, "waveOutReset");
    bind(r_waveOutPrepareHeader, module, "waveOutPrepareHeader");
    bind(r_waveOutUnprepareHeader, module, "waveOutUnprepareHeader");
    bind(r_waveOutWrite, module, "waveOutWrite");
    bind(r_waveOutSetVolume, module, "waveOutSetVolume");

    return r_waveOutOpen != nullptr && r_waveOutClose != nullptr && r_waveOutReset != nullptr &&
           r_waveOutPrepareHeader != nullptr && r_waveOutUnprepareHeader != nullptr && r_waveOutWrite != nullptr;
}
