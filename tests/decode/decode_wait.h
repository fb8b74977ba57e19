// Running a decode through the host's interface to its end, in a cache
// folder of the test's own.
#pragma once

#include "decode.h"

#include <string>

struct DecodeEnd {
    QzDecodeState state;
    std::string result;  // the entry, or the reason
};

// Sets XDG_CACHE_HOME for the decodes that follow.
void use_cache(const std::string& folder);
// Starts a decode of `source` and polls it to its end (at most a minute).
DecodeEnd decode_to_end(const std::string& source);
