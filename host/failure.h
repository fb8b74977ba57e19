// How the host library's calls report a failure: false, and the one-line
// reason written into the caller's buffer when it gave one.
#pragma once

#include <cstddef>

bool fail(char* err, size_t errSize, const char* format, ...) __attribute__((format(printf, 3, 4)));
