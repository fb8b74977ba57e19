// The cache's size bound and its eviction, run by the decoder after each
// entry it publishes, and the removal of what dead decoders left behind.
#pragma once

#include <cstdint>
#include <string>

// QZMUSIC_CACHE_MAX_MB in bytes, or the default of 512 MiB where it is unset
// or not a whole number.
uint64_t cache_limit_bytes();

// Removes the oldest entries of `dir` until the entries take at most
// `limit` bytes, never `keep` (a file name in `dir`) nor an entry touched
// within the last few minutes (one that a host plays), and removes the
// temporary files of decoders that no longer run.
void cache_evict(const std::string& dir, const std::string& keep, uint64_t limit);

// Whether `name` is the name of an entry, or of the temporary file of one
// (then `pid` is its decoder's process id).
bool cache_entry_name(const std::string& name);
bool cache_temp_name(const std::string& name, uint32_t* pid);
