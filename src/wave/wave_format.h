// The format record that a WAVE file's "fmt " chunk holds, as the player
// hands it to the device.
#pragma once

#include <cstddef>

#include "winapi.h"

// Format extension bytes kept after the 18-byte record, so that a device is
// handed everything that cbSize announces.
#define WFX_EXTRA_MAX 64

// The format record as handed to the device: WAVEFORMATEX and its extension.
struct WaveFormat {
    WAVEFORMATEX wfx;
    BYTE extra[WFX_EXTRA_MAX];
};

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is the packed 18-byte record");
static_assert(offsetof(WaveFormat, extra) == sizeof(WAVEFORMATEX), "extension bytes follow the record directly");

// Fills `wfx` from a "fmt " body of `len` bytes: the record as the file
// stores it, zeros where the body is shorter, and as many extension bytes
// as cbSize announces and the body holds, with cbSize counting those kept.
void take_wave_format(const BYTE* body, DWORD len, WaveFormat* wfx);
