// Every offset of the chunk walk stays at or below the file size S, and every
// test compares against what remains (S - offset) rather than adding past the
// end, so no size can make an offset wrap around.
#include "wave/chunk_walk.h"

#include <cstdlib>
#include <cstring>

#define ID_RIFF 0x46464952u  // "RIFF"
#define ID_WAVE 0x45564157u  // "WAVE"
#define ID_FMT 0x20746D66u   // "fmt "
#define ID_DATA 0x61746164u  // "data"

#define FIRST_CHUNK 12
#define CHUNK_HEADER 8
// Where nBlockAlign lies in a format body.
#define BLOCK_ALIGN_AT 12

// The image is plain bytes with no alignment, so fields are copied out.
static DWORD read_u32(const BYTE* p)
{
    DWORD v;
    memcpy(&v, p, sizeof v);
    return v;
}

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

// nBlockAlign as the format record holds it: a body that ends inside the
// field supplies only the bytes it covers, the rest are zero.
static DWORD block_align(const BYTE* body, DWORD len)
{
    DWORD align = 0;
    if (len > BLOCK_ALIGN_AT)
        align = body[BLOCK_ALIGN_AT];
    if (len > BLOCK_ALIGN_AT + 1)
        align |= static_cast<DWORD>(body[BLOCK_ALIGN_AT + 1]) << 8;
    return align;
}

// Walks every chunk to the end of the image; the last "fmt " and the last
// "data" win, in either order.
ChunkWalk walk_wave_chunks(const BYTE* image, DWORD size)
{
    ChunkWalk walk;
    memset(&walk, 0, sizeof walk);
    if (size < MIN_WAVE_SIZE) {
        walk.fault = WAVE_TOO_SHORT;
        return walk;
    }
    if (read_u32(image) != ID_RIFF || read_u32(image + 8) != ID_WAVE) {
        walk.fault = WAVE_NOT_RIFF_WAVE;
        return walk;
    }

    bool haveFmt = false;
    bool haveData = false;
    DWORD h = FIRST_CHUNK;
    while (size - h >= CHUNK_HEADER) {
        DWORD id = read_u32(image + h);
        DWORD len = read_u32(image + h + 4);
        DWORD body = h + CHUNK_HEADER;
        if (len > size - body)
            len = size - body;

        if (id == ID_FMT) {
            walk.fmtAt = body;
            walk.fmtLen = len;
            haveFmt = true;
        } else if (id == ID_DATA) {
            walk.dataAt = body;
            walk.dataLen = len;
            haveData = true;
        }

        h = body + len;
        // A pad byte that the file does not hold ends the walk like any other
        // header that would not fit.
        if (len & 1) {
            if (h == size)
                break;
            h++;
        }
    }
    if (!haveFmt) {
        walk.fault = WAVE_NO_FORMAT;
        return walk;
    }
    if (!haveData) {
        walk.fault = WAVE_NO_DATA;
        return walk;
    }

    // A partial last block is never played.
    DWORD align = block_align(image + walk.fmtAt, walk.fmtLen);
    if (align != 0)
        walk.dataLen -= walk.dataLen % align;
    if (walk.dataLen == 0)
        walk.fault = WAVE_NO_WHOLE_BLOCK;
    return walk;
}
