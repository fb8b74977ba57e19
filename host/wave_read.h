// A WAVE file's chunk headers and format record, read from the file as the
// player's loader finds them but without reading its data: the host checks
// a file of any length in a few small reads.
#pragma once

#include "wave/chunk_walk.h"
#include "wave/wave_format.h"

// Walks the file at `path` (UTF-8) and, when it is usable, fills `format`.
// The fault is the one the loader would meet, but for WAVE_NO_MEMORY,
// which only a whole read can run into.
WaveFault read_wave_headers(const char* path, ChunkWalk* walk, WaveFormat* format);
