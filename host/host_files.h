// The host's file calls on UTF-8 paths (on Windows through the UTF-16
// names), for the format sniff and the cache.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Opens `path` for reading; null with the reason ("no such file", "is a
// directory", "permission denied", "not a regular file") when it can't.
FILE* qz_open_source(const char* path, std::string* why);

// The folder decoded music is cached in: $XDG_CACHE_HOME/qzmusic, else
// ~/.cache/qzmusic; on Windows %LOCALAPPDATA%\qzmusic. False with the reason
// when neither is known.
bool qz_cache_folder(std::string* folder, std::string* why);
// Creates `folder` and the folders above it that are missing.
bool qz_make_folders(const std::string& folder, std::string* why);
// Whether `path` is a regular file.
bool qz_is_file(const std::string& path);
// Sets the file's modification time to now.
void qz_touch(const std::string& path);
void qz_remove_file(const std::string& path);
// The size of `path`, 0 when it has none.
uint64_t qz_file_size(const std::string& path);
// The separator of the platform's paths.
char qz_separator();
// The path of the running program; empty when it can't be told.
std::string qz_running_program();

#ifdef _WIN32
// UTF-8 to the wide calls' strings and back; empty for malformed input.
std::wstring qz_widen(const char* utf8);
std::string qz_narrow(const wchar_t* wide);
// The path of the module (program or library) that holds `address`; null
// stands for the program.
std::string qz_module_of(const void* address);
#endif
