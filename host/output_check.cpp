// Asking the wave output library that the player will load whether its
// device opens with a file's format, before the player is told to play it:
// the player itself reports nothing, and a device that will not open leaves
// it silent.
#include "qzhost_internal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "failure.h"
#include "wave_read.h"
#include "winapi.h"

#ifndef _WIN32
#include <climits>
#include <dlfcn.h>
#endif

namespace {

typedef decltype(&waveOutOpen) OpenFn;
typedef const char* (*LastErrorFn)(void);

// The library's handle and its two functions; the reason is empty where
// the library tells none.
struct Output {
    void* module;
    OpenFn open;
    LastErrorFn lastError;
};

#ifdef _WIN32

// The system's own, as the player loads it: by its full path in the system
// directory.
bool load_output(const char*, Output* out, std::string* why)
{
    char dir[MAX_PATH];
    UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        *why = "the system directory is unknown";
        return false;
    }
    std::string path = std::string(dir) + "\\winmm.dll";
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        *why = "no wave output library at " + path;
        return false;
    }
    out->module = module;
    out->open = reinterpret_cast<OpenFn>(reinterpret_cast<void (*)()>(GetProcAddress(module, "waveOutOpen")));
    out->lastError = nullptr;
    return true;
}

void unload_output(Output* out)
{
    FreeLibrary(static_cast<HMODULE>(out->module));
}

#else

// The player's own library, found as the player finds it: the directory
// that QZMUSIC_SYSTEM_DIR names (the player inherits this environment), or
// the fixed path from the player's folder, symbolic links resolved.
bool library_path(const char* player, std::string* path, std::string* why)
{
    const char* dir = getenv("QZMUSIC_SYSTEM_DIR");
    if (dir != nullptr && dir[0] != '\0') {
        *path = std::string(dir) + "/winmm.dll";
        return true;
    }
    char real[PATH_MAX];
    if (realpath(player, real) == nullptr) {
        *why = std::string("no player at ") + player;
        return false;
    }
    std::string folder(real);
    folder.resize(folder.find_last_of('/'));
    std::string relative = QZ_SYSTEM_DIR_FROM_BIN;
    while (relative.compare(0, 3, "../") == 0) {
        folder.resize(folder.find_last_of('/'));
        relative.erase(0, 3);
    }
    *path = folder + "/" + relative + "/winmm.dll";
    return true;
}

bool load_output(const char* player, Output* out, std::string* why)
{
    std::string path;
    if (!library_path(player, &path, why))
        return false;
    // Lazily bound: the library takes SetEvent from the player, which a
    // query never calls and a host need not have.
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) {
        *why = "no wave output library at " + path;
        return false;
    }
    out->module = module;
    out->open = reinterpret_cast<OpenFn>(dlsym(module, "waveOutOpen"));
    out->lastError = reinterpret_cast<LastErrorFn>(dlsym(module, "qzmusic_waveout_last_error"));
    return true;
}

void unload_output(Output* out)
{
    dlclose(out->module);
}

#endif

// One line for a refusal: the library's own reason where it gives one.
std::string refusal(MMRESULT result, const char* detail)
{
    std::string d = detail != nullptr ? detail : "";
    switch (result) {
    case MMSYSERR_BADDEVICEID:
        return d.empty() ? "no sound device" : d;
    case MMSYSERR_NODRIVER:
        return d.empty() ? "no sound device" : "no sound device: " + d;
    case WAVERR_BADFORMAT:
        return d.empty() ? "the sound device refuses this format" : "the sound device refuses this format: " + d;
    case MMSYSERR_ALLOCATED:
        return "the sound device is in use";
    case MMSYSERR_NOMEM:
        return "not enough memory to open the sound device";
    }
    return "the sound device does not open (error " + std::to_string(result) + ")" + (d.empty() ? "" : ": " + d);
}

}  // namespace

bool qzhost_check_output(const char* player, const char* path, char* err, size_t errSize)
{
    ChunkWalk walk;
    WaveFormat format;
    if (read_wave_headers(path, &walk, &format) != WAVE_USABLE)
        return qzhost_check_wave(path, nullptr, err, errSize);
    Output out;
    std::string why;
    if (!load_output(player, &out, &why))
        return fail(err, errSize, "%s", why.c_str());
    bool ok = true;
    if (out.open == nullptr) {
        ok = fail(err, errSize, "the wave output library has no waveOutOpen");
    } else {
        // The player opens the mapper with the record as the file holds it.
        MMRESULT result = out.open(nullptr, WAVE_MAPPER, &format.wfx, 0, 0, WAVE_FORMAT_QUERY | CALLBACK_NULL);
        if (result != MMSYSERR_NOERROR)
            ok = fail(err, errSize, "%s", refusal(result, out.lastError ? out.lastError() : nullptr).c_str());
    }
    unload_output(&out);
    return ok;
}
