// The few calls of the decoder that differ between Windows and Linux: files
// named by UTF-8 paths, 64-bit seeks, the write to disk, the replacing
// rename, the listing of the cache folder, and whether a process still runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The program's arguments as UTF-8 (on Windows from the UTF-16 command line).
std::vector<std::string> qzd_arguments(int argc, char** argv);

// Opens a UTF-8 path for reading (on Windows through the UTF-16 one).
FILE* qzd_open_read(const std::string& path);
// Moves `file` to `offset` from `whence` (SEEK_SET, SEEK_CUR, SEEK_END) with
// 64-bit offsets on every build; the new position, or -1.
int64_t qzd_seek(FILE* file, int64_t offset, int whence);

// A new file, created exclusively, for writing.
FILE* qzd_create(const std::string& path);
// Starts writing to disk what has been written so far, without waiting for
// it, so that the flush below finds little left to wait for.
void qzd_write_behind(FILE* file);
// Makes what was written durable before the rename publishes it.
bool qzd_flush(FILE* file);
// Renames `from` over `to`, replacing it in one step.
bool qzd_rename_over(const std::string& from, const std::string& to);
bool qzd_remove(const std::string& path);

struct QzdEntry {
    std::string name;
    uint64_t size;
    int64_t mtime;  // seconds
};
// The regular files of `dir`.
std::vector<QzdEntry> qzd_list(const std::string& dir);
int64_t qzd_now();
uint32_t qzd_pid();
bool qzd_process_runs(uint32_t pid);
