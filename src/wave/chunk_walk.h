// Where a WAVE file's format and PCM data lie: reading the file whole, and
// the chunk walk over its image in memory. Neither touches the playback
// state, so the player's loader and the host's check of a file both use them
// and always agree.
#pragma once

#include "winapi.h"

#define MIN_WAVE_SIZE 44

// Why a file cannot be played; WAVE_USABLE when it can.
enum WaveFault {
    WAVE_USABLE,
    WAVE_CANNOT_OPEN,
    WAVE_CANNOT_READ,
    WAVE_NO_MEMORY,
    WAVE_TOO_SHORT,       // fewer than MIN_WAVE_SIZE bytes
    WAVE_TOO_LARGE,       // 0xFFFFFFFF bytes or more
    WAVE_NOT_RIFF_WAVE,
    WAVE_NO_FORMAT,
    WAVE_NO_DATA,
    WAVE_NO_WHOLE_BLOCK,  // the data holds less than one block
};

// What the walk found: offsets into the image. The format body is the last
// "fmt " chunk's and the data the last "data" chunk's, both cut at the end
// of the image; the data length is trimmed to whole blocks and never 0 for
// a usable file.
struct ChunkWalk {
    WaveFault fault;
    DWORD fmtAt;
    DWORD fmtLen;
    DWORD dataAt;
    DWORD dataLen;
    // The data chunk's length as its header states it, and what of it the
    // file holds, before the trim to whole blocks.
    DWORD dataDeclared;
    DWORD dataHeld;
};

ChunkWalk walk_wave_chunks(const BYTE* image, DWORD size);

// Reads the whole file at `path` into a block from malloc, which the caller
// frees, and sets `size`. Returns null, holding nothing and with no handle
// open, when the file cannot be read or its size rules it out; `fault` says
// why.
BYTE* read_wave_file(const char* path, DWORD* size, WaveFault* fault);
