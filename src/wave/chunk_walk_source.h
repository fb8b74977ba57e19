// The chunk walk over any source of a file's bytes: the loader's image in
// memory, or the file itself read header by header (the host's check, which
// seeks over the data). One walk for both, so that they always agree.
//
// Every offset of the walk stays at or below the file size S, and every
// test compares against what remains (S - offset) rather than adding past the
// end, so no size can make an offset wrap around.
#pragma once

#include <cstring>

#include "wave/chunk_walk.h"

#define WAVE_ID_RIFF 0x46464952u  // "RIFF"
#define WAVE_ID_WAVE 0x45564157u  // "WAVE"
#define WAVE_ID_FMT 0x20746D66u   // "fmt "
#define WAVE_ID_DATA 0x61746164u  // "data"

#define WAVE_FIRST_CHUNK 12
#define WAVE_CHUNK_HEADER 8
// Where nBlockAlign lies in a format body.
#define WAVE_BLOCK_ALIGN_AT 12

// The file's bytes are plain, with no alignment, so fields are copied out.
inline DWORD wave_u32(const BYTE* p)
{
    DWORD v;
    memcpy(&v, p, sizeof v);
    return v;
}

// `Source` reads `n` bytes at offset `at` (always inside the file) with
// read(at, out, n), false when the bytes cannot be read. The walk reads the
// RIFF header, each chunk's header, and the two bytes of nBlockAlign.
template <typename Source>
ChunkWalk walk_wave_source(Source& source, DWORD size)
{
    ChunkWalk walk;
    memset(&walk, 0, sizeof walk);
    if (size < MIN_WAVE_SIZE) {
        walk.fault = WAVE_TOO_SHORT;
        return walk;
    }
    BYTE head[12];
    if (!source.read(0, head, sizeof head)) {
        walk.fault = WAVE_CANNOT_READ;
        return walk;
    }
    if (wave_u32(head) != WAVE_ID_RIFF || wave_u32(head + 8) != WAVE_ID_WAVE) {
        walk.fault = WAVE_NOT_RIFF_WAVE;
        return walk;
    }

    bool haveFmt = false;
    bool haveData = false;
    DWORD h = WAVE_FIRST_CHUNK;
    while (size - h >= WAVE_CHUNK_HEADER) {
        BYTE header[WAVE_CHUNK_HEADER];
        if (!source.read(h, header, sizeof header)) {
            walk.fault = WAVE_CANNOT_READ;
            return walk;
        }
        DWORD id = wave_u32(header);
        DWORD len = wave_u32(header + 4);
        DWORD body = h + WAVE_CHUNK_HEADER;
        DWORD declared = len;
        if (len > size - body)
            len = size - body;

        if (id == WAVE_ID_FMT) {
            walk.fmtAt = body;
            walk.fmtLen = len;
            haveFmt = true;
        } else if (id == WAVE_ID_DATA) {
            walk.dataAt = body;
            walk.dataLen = len;
            walk.dataDeclared = declared;
            walk.dataHeld = len;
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

    // A partial last block is never played. A body that ends inside
    // nBlockAlign supplies only the bytes it covers, the rest are zero.
    BYTE alignBytes[2] = {0, 0};
    DWORD have = walk.fmtLen > WAVE_BLOCK_ALIGN_AT ? walk.fmtLen - WAVE_BLOCK_ALIGN_AT : 0;
    if (have > 2)
        have = 2;
    if (have > 0 && !source.read(walk.fmtAt + WAVE_BLOCK_ALIGN_AT, alignBytes, have)) {
        walk.fault = WAVE_CANNOT_READ;
        return walk;
    }
    DWORD align = alignBytes[0] | static_cast<DWORD>(alignBytes[1]) << 8;
    if (align != 0)
        walk.dataLen -= walk.dataLen % align;
    if (walk.dataLen == 0)
        walk.fault = WAVE_NO_WHOLE_BLOCK;
    return walk;
}
