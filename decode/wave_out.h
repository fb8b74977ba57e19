// A 16-bit PCM WAVE written as it streams: the header first with the sizes
// left open, the samples, then the sizes once the length is known.
#pragma once

#include <cstdint>
#include <cstdio>

struct WaveOut {
    FILE* file;
    uint32_t channels;
    uint32_t headerBytes;
    uint64_t dataBytes;
};

// The largest data chunk a WAVE's 32-bit sizes can hold with its header.
const uint64_t WAVE_MAX_DATA = 0xFFFFFFFFu - 128;

bool wave_begin(WaveOut* out, FILE* file, uint32_t rate, uint32_t channels);
bool wave_write(WaveOut* out, const int16_t* samples, uint64_t frames);
// Writes the final sizes; the file stays open.
bool wave_end(WaveOut* out);
