// Decoding a source into an open WAVE file, chunk by chunk: the decoder's
// work, and what its fuzzer drives.
#pragma once

#include "source.h"

#include <cstdint>
#include <cstdio>
#include <string>

const int EXIT_UNDECODABLE = 1;
const int EXIT_CACHE = 3;

// Decodes `source` into `out` as a 16-bit WAVE of at most `limit` data
// bytes; false with the reason (naming `path`) and the exit code it calls
// for. Progress goes to `progress` (may be null) as "progress F" lines.
bool decode_into(Source* source, const std::string& path, FILE* out, uint64_t limit, FILE* progress,
                 std::string* why, int* code);
