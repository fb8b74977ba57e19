// The cache of decoded music: one WAVE per source content, named by a hash
// of the source's bytes and length and of the decoder's output version, so
// that a changed file is decoded again and a moved or copied one is not.
#include "decode.h"

#include "failure.h"
#include "host_files.h"
#include "qzmusic/music_ctl.h"

#include <cstring>
#include <vector>

namespace {

// Changes whenever the decoder would write another WAVE for the same
// source: entries of an older version are then never found again, and age
// out of the cache.
const uint64_t DECODE_FORMAT_VERSION = 1;

uint64_t rotl(uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

uint64_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

// Two 64-bit lanes over the little-endian words of the content: not meant to
// resist a forger (the worst a collision can do is play another of the
// user's own tracks), only to tell apart the files a game ships.
struct ContentHash {
    uint64_t a = 0x9E3779B97F4A7C15ull ^ DECODE_FORMAT_VERSION;
    uint64_t b = 0xC2B2AE3D27D4EB4Full + DECODE_FORMAT_VERSION;
    uint64_t length = 0;

    void word(uint64_t w)
    {
        a = rotl(a ^ (w * 0x87C37B91114253D5ull), 31) * 0x4CF5AD432745937Full;
        b = rotl(b + (w * 0x52DCE729ull), 27) * 0x9E3779B97F4A7C15ull ^ a;
    }

    void bytes(const unsigned char* p, size_t n)
    {
        length += n;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w = 0;
            for (int k = 7; k >= 0; k--)
                w = (w << 8) | p[i + k];
            word(w);
        }
        uint64_t tail = 0;
        for (size_t k = n; k > i; k--)
            tail = (tail << 8) | p[k - 1];
        if (i < n)
            word(tail ^ (static_cast<uint64_t>(n - i) << 56));
    }

    std::string hex() const
    {
        uint64_t h1 = mix(a ^ length), h2 = mix(b ^ rotl(length, 32) ^ h1);
        char text[33];
        snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(h1),
                 static_cast<unsigned long long>(h2));
        return text;
    }
};

bool content_key(const char* source, std::string* key, std::string* why)
{
    FILE* file = qz_open_source(source, why);
    if (file == nullptr)
        return false;
    // Whole buffers of a multiple of 8 bytes, so that only the last read
    // leaves a tail.
    std::vector<unsigned char> buffer(1 << 16);
    ContentHash hash;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), file)) > 0)
        hash.bytes(buffer.data(), n);
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        *why = "cannot read it";
        return false;
    }
    *key = hash.hex();
    return true;
}

}  // namespace

bool qz_cache_lookup(const char* source, std::string* entry, bool* present, char* err, size_t errSize)
{
    std::string key, why;
    if (!content_key(source, &key, &why))
        return fail(err, errSize, "%s: %s", source, why.c_str());
    std::string folder;
    if (!qz_cache_folder(&folder, &why) || !qz_make_folders(folder, &why))
        return fail(err, errSize, "cannot decode %s: %s", source, why.c_str());
    std::string path = folder + qz_separator() + key + ".wav";
    if (path.size() >= QZHOST_CTL_PATH_SIZE)
        return fail(err, errSize,
                    "cannot play %s: the cache folder's path is too long for the player (%lu bytes of at most %lu): %s",
                    source, static_cast<unsigned long>(path.size()), static_cast<unsigned long>(QZHOST_CTL_PATH_SIZE - 1),
                    folder.c_str());
    *entry = path;
    *present = qz_is_file(path);
    if (*present)
        qz_touch(path);
    return true;
}

void qz_cache_touch(const char* entry)
{
    qz_touch(entry);
}
