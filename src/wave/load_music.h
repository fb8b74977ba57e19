// Reading a WAVE file whole and finding its format and PCM data.
#pragma once

#include "wave/chunk_walk.h"
#include "winapi.h"

// Reads the file at `path` into g_file and sets g_pcm, g_pcmLen and g_wfx
// from its last "fmt " and last "data" chunks. Returns false, holding
// nothing and with no handle open, when the file is unusable.
bool load_music(const char* path);
