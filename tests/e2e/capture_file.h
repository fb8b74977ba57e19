// Watching the capture files that the player's wave output device writes.
#pragma once

#include <cstddef>
#include <string>

// A stopped device's capture must stay unchanged for this long.
#define SETTLE_MS 400u

// The size of `path` in bytes, or -1 when it does not exist.
long long file_size(const std::string& path);

// Waits until `path` holds at least `bytes` bytes; false when it still does
// not after capture_wait_ms().
bool wait_for_size(const std::string& path, size_t bytes);

// Waits until `path` stops growing; its final size, or -2 if it never does.
long long settled_size(const std::string& path);
