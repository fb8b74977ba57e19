#include "wave_read.h"

#include <string>

#include "wave/chunk_walk_source.h"

namespace {

// The loader's own calls, so that what either can open and read agrees.
HANDLE open_file(const char* path)
{
#ifdef _WIN32
    // By its wide name, so that no name is out of reach of the ANSI code page.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0)
        return INVALID_HANDLE_VALUE;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &wide[0], n);
    return CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
#else
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
#endif
}

struct FileSource {
    HANDLE file;
    bool read(DWORD at, void* out, DWORD n) const
    {
        // Every offset lies below the size, itself below 0xFFFFFFFF: that
        // value can only be the failure.
        LONG high = 0;
        if (SetFilePointer(file, static_cast<LONG>(at), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
            return false;
        DWORD got = 0;
        return ReadFile(file, out, n, &got, nullptr) && got == n;
    }
};

WaveFault walk_file(HANDLE file, ChunkWalk* walk, WaveFormat* format)
{
    // The loader's limits: 32-bit offsets, and at least a bare header.
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    if (high != 0 || size == 0xFFFFFFFFu)
        return WAVE_TOO_LARGE;
    if (size < MIN_WAVE_SIZE)
        return WAVE_TOO_SHORT;
    FileSource source = {file};
    *walk = walk_wave_source(source, size);
    if (walk->fault != WAVE_USABLE)
        return walk->fault;
    // Only as much of the body as the record and its kept extension take.
    BYTE body[sizeof(WAVEFORMATEX) + WFX_EXTRA_MAX];
    DWORD len = walk->fmtLen < sizeof body ? walk->fmtLen : static_cast<DWORD>(sizeof body);
    if (len > 0 && !source.read(walk->fmtAt, body, len))
        return WAVE_CANNOT_READ;
    take_wave_format(body, len, format);
    return WAVE_USABLE;
}

}  // namespace

WaveFault read_wave_headers(const char* path, ChunkWalk* walk, WaveFormat* format)
{
    HANDLE file = open_file(path);
    if (file == INVALID_HANDLE_VALUE)
        return WAVE_CANNOT_OPEN;
    WaveFault fault = walk_file(file, walk, format);
    CloseHandle(file);
    return fault;
}
