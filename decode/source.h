// A compressed source as libsndfile reads it: which of the four formats it
// is, and its PCM as 16-bit samples.
#pragma once

#include <cstdint>
#include <string>

struct sf_private_tag;

struct Source {
    sf_private_tag* file;
    const char* format;  // "Ogg Vorbis", "Opus", "FLAC", "MP3"
    uint32_t rate;
    uint32_t channels;
    uint64_t frames;     // as the headers tell, 0 where they don't
};

// Opens `path`; false with the reason, which names the file.
bool source_open(const std::string& path, Source* source, std::string* why);
void source_close(Source* source);
