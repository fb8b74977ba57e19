// A compressed source as libsndfile reads it: which of the four formats it
// is, and its PCM as 16-bit samples.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct sf_private_tag;

struct Source {
    sf_private_tag* file;
    FILE* stream;        // what libsndfile reads through, when opened by path
    char* streamBuffer;  // the stream's buffer, freed after it is closed
    const char* format;  // "Ogg Vorbis", "Opus", "FLAC", "MP3"
    uint32_t rate;
    uint32_t channels;
    uint64_t frames;     // as the headers tell, 0 where they don't
};

// Opens `path`; false with the reason, which names the file.
bool source_open(const std::string& path, Source* source, std::string* why);
// Takes over a file that libsndfile opened (with `info` as it was opened),
// `name` for the reasons; closes it when it is none of the four.
bool source_adopt(sf_private_tag* file, void* info, const std::string& name, Source* source, std::string* why);
void source_close(Source* source);
