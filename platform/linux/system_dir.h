// Where a program of this installation finds its wave output library.
#pragma once

#include <cstddef>

// The library folder of the program at `program`, a path with every symbolic
// link resolved, as that program computes it for itself when
// QZMUSIC_SYSTEM_DIR is unset. False when the result would not fit `size`.
bool qz_library_dir_of(const char* program, char* directory, size_t size);
