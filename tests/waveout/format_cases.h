// Format records that the wave output library must accept, and ones it
// must refuse.
#pragma once

#include <vector>

#include "harness.h"

struct NamedFormat {
    const char* name;
    FormatRecord format;
};

std::vector<NamedFormat> accepted_formats();
std::vector<NamedFormat> rejected_formats();
