// Compressed and 64-bit float format records, each with the library's
// answer: the decoder's limits, which the host's warning follows too.
#pragma once

#include <vector>

#include "winapi.h"

struct CodecRecord {
    WAVEFORMATEX wfx;
    BYTE extra[64];
};

struct CodecCase {
    const char* name;
    CodecRecord record;
    MMRESULT expected;
};

std::vector<CodecCase> codec_cases();
