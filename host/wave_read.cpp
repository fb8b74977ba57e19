#include "wave_read.h"

#include <cstdio>
#include <string>

#include "wave/chunk_walk_source.h"

#ifdef _WIN32
#define seek_file _fseeki64
#define tell_file _ftelli64
#else
#define seek_file fseeko
#define tell_file ftello
#endif

namespace {

FILE* open_file(const char* path)
{
#ifdef _WIN32
    // By its wide name, so that no name is out of reach of the ANSI code page.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0)
        return nullptr;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &wide[0], n);
    return _wfopen(wide.c_str(), L"rb");
#else
    return fopen(path, "rb");
#endif
}

struct FileSource {
    FILE* file;
    bool read(DWORD at, void* out, DWORD n) const
    {
        return seek_file(file, at, SEEK_SET) == 0 && fread(out, 1, n, file) == n;
    }
};

WaveFault walk_file(FILE* file, ChunkWalk* walk, WaveFormat* format)
{
    if (seek_file(file, 0, SEEK_END) != 0)
        return WAVE_CANNOT_READ;
    long long size = tell_file(file);
    if (size < 0)
        return WAVE_CANNOT_READ;
    // The loader's limits: 32-bit offsets, and at least a bare header.
    if (size >= 0xFFFFFFFFll)
        return WAVE_TOO_LARGE;
    if (size < MIN_WAVE_SIZE)
        return WAVE_TOO_SHORT;
    FileSource source = {file};
    *walk = walk_wave_source(source, static_cast<DWORD>(size));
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
    FILE* file = open_file(path);
    if (file == nullptr)
        return WAVE_CANNOT_OPEN;
    WaveFault fault = walk_file(file, walk, format);
    fclose(file);
    return fault;
}
