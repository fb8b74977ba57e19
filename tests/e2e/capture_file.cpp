/*
 * Polls file sizes through std::filesystem to follow the capture files the player writes, waiting
 * either until one reaches a size or until it stops changing.
 */
#include "capture_file.h"

#include <filesystem>
#include <system_error>

#include "e2e.h"

namespace fs = std::filesystem;

static const DWORD POLL_MS = 10;

long long file_size(const std::string& path)
{
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // Any error, not only a missing file, reads as -1.
    return ec ? -1 : static_cast<long long>(size);
}

bool wait_for_size(const std::string& path, size_t bytes)
{
    for (DWORD waited = 0; waited < capture_wait_ms(); waited += POLL_MS) {
        if (file_size(path) >= static_cast<long long>(bytes))
            return true;
        Sleep(POLL_MS);
    }
    return false;
}

long long settled_size(const std::string& path)
{
    long long size = file_size(path);
    // Returns once two reads SETTLE_MS apart agree; only the sleeps count toward the limit.
    for (DWORD waited = 0; waited < exit_wait_ms(); waited += SETTLE_MS) {
        Sleep(SETTLE_MS);
        long long now = file_size(path);
        if (now == size)
            return size;
        size = now;
    }
    return -2;
}
