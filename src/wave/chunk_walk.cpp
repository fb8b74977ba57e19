#include "wave/chunk_walk.h"

#include <cstdlib>
#include <cstring>

#include "wave/chunk_walk_source.h"

namespace {

// The image in memory: every read lies inside it.
struct MemorySource {
    const BYTE* image;
    bool read(DWORD at, void* out, DWORD n) const
    {
        memcpy(out, image + at, n);
        return true;
    }
};

}  // namespace

BYTE* read_wave_file(const char* path, DWORD* size, WaveFault* fault)
{
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *fault = WAVE_CANNOT_OPEN;
        return nullptr;
    }

    // 4 GiB and more do not fit the 32-bit offsets of the walk: refused.
    DWORD high = 0;
    DWORD s = GetFileSize(h, &high);
    // One comparison rejects 0..43 (which wrap to the top) and 0xFFFFFFFF.
    if (high != 0 || s - MIN_WAVE_SIZE > 0xFFFFFFFFu - MIN_WAVE_SIZE - 1) {
        CloseHandle(h);
        *fault = high != 0 || s == 0xFFFFFFFFu ? WAVE_TOO_LARGE : WAVE_TOO_SHORT;
        return nullptr;
    }

    BYTE* image = static_cast<BYTE*>(malloc(s));
    if (image == nullptr) {
        CloseHandle(h);
        *fault = WAVE_NO_MEMORY;
        return nullptr;
    }

    DWORD got = 0;
    BOOL ok = ReadFile(h, image, s, &got, nullptr);
    CloseHandle(h);
    if (!ok || got != s) {
        free(image);
        *fault = WAVE_CANNOT_READ;
        return nullptr;
    }
    *size = s;
    *fault = WAVE_USABLE;
    return image;
}

ChunkWalk walk_wave_chunks(const BYTE* image, DWORD size)
{
    MemorySource source = {image};
    return walk_wave_source(source, size);
}
