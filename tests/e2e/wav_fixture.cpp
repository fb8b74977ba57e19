#include "wav_fixture.h"

#include <cstdio>
#include <cstring>

static void put16(std::vector<unsigned char>& out, uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

static void put32(std::vector<unsigned char>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

static uint32_t get16(const unsigned char* p)
{
    return p[0] | (p[1] << 8);
}

static uint32_t get32(const unsigned char* p)
{
    return get16(p) | (get16(p + 2) << 16);
}

std::vector<unsigned char> make_pcm16(size_t frames, uint16_t channels, uint32_t seed)
{
    static const int16_t EDGES[] = {32767, -32768, -1, 1, -3, 0, 3, -32767};
    std::vector<unsigned char> pcm;
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < frames * channels; i++) {
        state = state * 1664525u + 1013904223u;
        int16_t s = i % 7 == 0 ? EDGES[(i / 7) % 8] : static_cast<int16_t>(state >> 16);
        put16(pcm, static_cast<uint16_t>(s));
    }
    return pcm;
}

bool write_wav(const std::string& path, const PcmFormat& format, const std::vector<unsigned char>& pcm, uint16_t tag)
{
    std::vector<unsigned char> file;
    uint16_t blockAlign = static_cast<uint16_t>(format.channels * format.bits / 8);
    bool pcmTag = tag == TAG_PCM;
    uint32_t fmtSize = pcmTag ? 16 : 18;
    uint32_t factSize = pcmTag ? 0 : 12;
    file.insert(file.end(), {'R', 'I', 'F', 'F'});
    put32(file, static_cast<uint32_t>(4 + 8 + fmtSize + factSize + 8 + pcm.size() + (pcm.size() & 1)));
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(file, fmtSize);
    put16(file, tag);
    put16(file, format.channels);
    put32(file, format.rate);
    put32(file, format.rate * blockAlign);
    put16(file, blockAlign);
    put16(file, format.bits);
    if (!pcmTag) {
        put16(file, 0);
        file.insert(file.end(), {'f', 'a', 'c', 't'});
        put32(file, 4);
        put32(file, static_cast<uint32_t>(pcm.size() / blockAlign));
    }
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    put32(file, static_cast<uint32_t>(pcm.size()));
    file.insert(file.end(), pcm.begin(), pcm.end());
    if (pcm.size() & 1)
        file.push_back(0);

    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
    return fclose(f) == 0 && ok;
}

// G.711: a sign bit, three bits of segment and four of mantissa; A-law
// inverts every other bit, mu-law all of them.
int16_t alaw_to_linear(unsigned char a)
{
    a ^= 0x55;
    int mantissa = (a & 0x0F) << 4;
    int segment = (a & 0x70) >> 4;
    int magnitude = segment == 0 ? mantissa + 8 : (mantissa + 0x108) << (segment - 1);
    return static_cast<int16_t>(a & 0x80 ? magnitude : -magnitude);
}

int16_t mulaw_to_linear(unsigned char u)
{
    u = static_cast<unsigned char>(~u);
    int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<int16_t>(u & 0x80 ? 0x84 - magnitude : magnitude - 0x84);
}

bool read_capture(const std::string& path, size_t maxData, Capture* capture)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    unsigned char header[12];
    bool ok = fread(header, 1, 12, f) == 12 && memcmp(header, "RIFF", 4) == 0 && memcmp(header + 8, "WAVE", 4) == 0;
    bool haveFormat = false;
    while (ok) {
        unsigned char chunk[8];
        if (fread(chunk, 1, 8, f) != 8) {
            ok = false;
            break;
        }
        uint32_t size = get32(chunk + 4);
        if (memcmp(chunk, "data", 4) == 0) {
            capture->data.resize(maxData);
            capture->data.resize(fread(capture->data.data(), 1, maxData, f));
            break;
        }
        std::vector<unsigned char> body(size + (size & 1));
        if (fread(body.data(), 1, body.size(), f) != body.size()) {
            ok = false;
            break;
        }
        if (memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            capture->tag = static_cast<uint16_t>(get16(&body[0]));
            capture->format.channels = static_cast<uint16_t>(get16(&body[2]));
            capture->format.rate = get32(&body[4]);
            capture->format.bits = static_cast<uint16_t>(get16(&body[14]));
            haveFormat = true;
        }
    }
    fclose(f);
    return ok && haveFormat;
}

bool wave_file_whole(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::vector<unsigned char> b;
    unsigned char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        b.insert(b.end(), block, block + n);
    fclose(f);
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0 ||
        get32(&b[4]) + 8ull != b.size())
        return false;
    bool haveData = false;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        uint64_t end = at + 8ull + get32(&b[at + 4]);
        if (end > b.size())
            return false;
        haveData = haveData || memcmp(&b[at], "data", 4) == 0;
        at = static_cast<size_t>(end + (end & 1));
    }
    return haveData && at == b.size();
}

int16_t scale_sample16(int16_t sample, int32_t volume)
{
    if (volume < 0)
        return 0;
    if (volume >= 65536)
        return sample;
    // Rounds toward minus infinity, as an arithmetic shift does.
    int64_t product = static_cast<int64_t>(sample) * volume;
    int64_t q = product >= 0 ? product / 65536 : -((-product + 65535) / 65536);
    return static_cast<int16_t>(q);
}

long first_mismatch16(const std::vector<unsigned char>& data, const std::vector<unsigned char>& pcm, int32_t volume)
{
    size_t whole = data.size() & ~static_cast<size_t>(1);
    for (size_t i = 0; i < whole; i += 2) {
        size_t at = i % pcm.size();
        int16_t expected = scale_sample16(static_cast<int16_t>(get16(&pcm[at])), volume);
        if (static_cast<int16_t>(get16(&data[i])) != expected)
            return static_cast<long>(i);
    }
    return -1;
}
