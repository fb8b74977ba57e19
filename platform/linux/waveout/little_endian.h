// The RIFF headers that the capture sink writes and the decoder hands to
// libsndfile are little-endian, whatever the machine.
#pragma once

#include "winapi.h"

#include <cstdint>

inline void put16(BYTE* p, uint32_t v)
{
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}

inline void put32(BYTE* p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
