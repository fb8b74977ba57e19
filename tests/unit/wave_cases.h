// WAVE files built byte by byte for the loader's and the host check's tests,
// and the table of files with what the loader must make of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "winapi.h"

typedef std::vector<BYTE> Bytes;

void put16(Bytes& b, uint32_t v);
void put32(Bytes& b, uint32_t v);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes head(const Bytes& b, size_t n);
// Chunk header with a declared length, then the bytes actually present.
Bytes chunk_as(const char* id, uint32_t declared, const Bytes& body);
// A well-formed chunk, with its pad byte when the body is odd.
Bytes chunk(const char* id, const Bytes& body);
Bytes riff_as(const char* riff, uint32_t declared, const char* form, const Bytes& chunks);
Bytes riff(const Bytes& chunks);
// The 18-byte record as a file stores it.
Bytes record(uint32_t tag, uint32_t align, uint32_t bits, uint32_t cbSize);
// The common 16-byte PCM body.
Bytes fmt16(uint32_t align);
// Bytes that tell their position apart, so an offset error shows.
Bytes pattern(size_t n, BYTE seed = 1);
Bytes zeros(size_t n);

struct LoadCase {
    std::string name;
    Bytes file;
    bool ok;
    size_t pcmAt;  // offset of g_pcm in the image
    DWORD pcmLen;
    Bytes wfx;     // expected leading bytes of g_wfx; the rest must be zero
};

void PrintTo(const LoadCase& c, std::ostream* os);
LoadCase accept(std::string name, Bytes file, size_t pcmAt, DWORD pcmLen, Bytes wfx);
LoadCase reject(std::string name, Bytes file);
// Files that the loader takes or refuses, each with what it must hold after.
std::vector<LoadCase> load_cases();

// A directory of this test run's own, and a file written into it.
std::string temp_dir();
std::string write_file(const std::string& name, const Bytes& bytes);
// `bytes`, then a hole up to 4 GiB past their end, so that the file's size
// modulo 2^32 is theirs. Empty when the file system has no such files.
std::string write_file_beyond_4gib(const std::string& name, const Bytes& bytes);
