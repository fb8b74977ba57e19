// The decoder process's input: any bytes, opened by libsndfile from memory
// as the decoder opens a file, taken only when they are one of the four
// compressed formats, and decoded to the end into a WAVE as the decoder
// writes its cache entry. libsndfile guesses the container from the
// content, so one target reaches Ogg Vorbis, Opus, FLAC and MP3.
#include "decode_stream.h"
#include "source.h"

#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Memory {
    const uint8_t* data;
    sf_count_t size;
    sf_count_t at;
};

sf_count_t length(void* user)
{
    return static_cast<Memory*>(user)->size;
}

sf_count_t seek(sf_count_t offset, int whence, void* user)
{
    Memory* m = static_cast<Memory*>(user);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->size;
    sf_count_t to = base + offset;
    if (to < 0 || to > m->size)
        return -1;
    m->at = to;
    return to;
}

sf_count_t read(void* out, sf_count_t count, void* user)
{
    Memory* m = static_cast<Memory*>(user);
    sf_count_t n = count < m->size - m->at ? count : m->size - m->at;
    memcpy(out, m->data + m->at, static_cast<size_t>(n));
    m->at += n;
    return n;
}

sf_count_t write(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t tell(void* user)
{
    return static_cast<Memory*>(user)->at;
}

// A WAVE of at most this much data: the decoder's bound, kept small so
// that an input that decodes long ends soon.
const uint64_t LIMIT = 8u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Memory memory = {data, static_cast<sf_count_t>(size), 0};
    SF_VIRTUAL_IO io = {length, seek, read, write, tell};
    SF_INFO info = {};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (file == nullptr)
        return 0;
    Source source;
    std::string why;
    if (!source_adopt(file, &info, "input", &source, &why))
        return 0;
    static FILE* sink = fopen("/dev/null", "wb");
    if (sink == nullptr || fseek(sink, 0, SEEK_SET) != 0)
        return 0;
    int code = 0;
    decode_into(&source, "input", sink, LIMIT, nullptr, &why, &code);
    source_close(&source);
    return 0;
}
