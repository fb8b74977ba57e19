/*
 * Builds RIFF wave files byte by byte for the tests and reads back the files the player's capture
 * output writes. put16 and put32 append little-endian values; chunk and riff wrap bodies, and
 * write_wav assembles a format chunk, an optional fact chunk and a data chunk from samples that
 * make_pcm16 derives deterministically from a seed. read_capture parses a capture's format and
 * leading data, wave_file_whole checks that every declared size fits the file, and scale_sample16
 * with first_mismatch16 predicts volume-scaled samples and finds where captured data departs from
 * them. The two G.711 decoders turn companded bytes into 16-bit linear samples.
 */
#include "wav_fixture.h"

#include <cstdio>
#include <cstring>

void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(Bytes& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

Bytes riff(const Bytes& chunks)
{
    Bytes out = {'R', 'I', 'F', 'F'};
    // The RIFF size counts "WAVE" plus the chunks but not its own 8-byte header: 36 bytes of
    // chunks give 40.
    put32(out, static_cast<uint32_t>(chunks.size() + 4));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

// declared is written as given rather than taken from the body, so a test can build a chunk whose
// size disagrees with it; no pad byte is added.
Bytes chunk(const char* id, uint32_t declared, const Bytes& body)
{
    Bytes out(id, id + 4);
    put32(out, declared);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes pcm_format(uint16_t channels, uint32_t rate, uint16_t bits)
{
    // Block align and byte rate: 2 channels of 16 bits give 4 and 44100 * 4 = 176400.
    uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    Bytes out;
    put16(out, 1);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * align);
    put16(out, align);
    put16(out, bits);
    return out;
}

bool write_bytes(const std::string& path, const Bytes& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is checked as well because buffered bytes may fail only when flushed.
    return fclose(f) == 0 && ok;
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
    // Extremes and small values around zero, placed at every seventh sample in turn: sample 0 gets
    // 32767, sample 7 gets -32768, sample 56 wraps back to 32767.
    static const int16_t EDGES[] = {32767, -32768, -1, 1, -3, 0, 3, -32767};
    std::vector<unsigned char> pcm;
    // The same seed always yields the same samples; other samples take the top 16 bits of a linear
    // congruential step, and i counts interleaved samples across channels.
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
    Bytes fmt = pcm_format(format.channels, format.rate, format.bits);
    // The tag replaces the format code 1 written by pcm_format.
    fmt[0] = static_cast<unsigned char>(tag);
    fmt[1] = static_cast<unsigned char>(tag >> 8);
    Bytes chunks;
    if (tag == TAG_PCM) {
        chunks = chunk("fmt ", 16, fmt);
    } else {
        // Other tags get an 18-byte format with a zero extension size and a fact chunk holding the
        // frame count: 8820 bytes of 2-channel 16-bit audio give 2205.
        put16(fmt, 0);
        chunks = chunk("fmt ", 18, fmt);
        Bytes frames;
        put32(frames, static_cast<uint32_t>(pcm.size() / (format.channels * format.bits / 8)));
        Bytes fact = chunk("fact", 4, frames);
        chunks.insert(chunks.end(), fact.begin(), fact.end());
    }
    Bytes data = chunk("data", static_cast<uint32_t>(pcm.size()), pcm);
    // An odd data size gets a pad byte outside its declared size, keeping chunks at even offsets.
    if (pcm.size() & 1)
        data.push_back(0);
    chunks.insert(chunks.end(), data.begin(), data.end());
    return write_bytes(path, riff(chunks));
}

// G.711: a sign bit, three bits of segment and four of mantissa; A-law
// inverts every other bit, mu-law all of them.
int16_t alaw_to_linear(unsigned char a)
{
    // Undoing the alternate-bit inversion; segment 0 is linear, higher ones add the implied
    // leading bit and half step then shift. Byte 0xD5 becomes 0x80: segment 0, mantissa 0,
    // magnitude 8, sign set, giving +8.
    a ^= 0x55;
    int mantissa = (a & 0x0F) << 4;
    int segment = (a & 0x70) >> 4;
    int magnitude = segment == 0 ? mantissa + 8 : (mantissa + 0x108) << (segment - 1);
    return static_cast<int16_t>(a & 0x80 ? magnitude : -magnitude);
}

int16_t mulaw_to_linear(unsigned char u)
{
    // Bias 0x84 is added before the shift and removed after; here a set sign bit gives a negative
    // value, so 0xFF and 0x7F both decode to 0.
    u = static_cast<unsigned char>(~u);
    int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<int16_t>(u & 0x80 ? 0x84 - magnitude : magnitude - 0x84);
}

// Reads chunks until data, then up to maxData bytes of it regardless of its declared size; false
// without RIFF and WAVE, on a short chunk before data, or when no format chunk of at least 16
// bytes came before data.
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
        // Odd bodies are read with their pad byte so the next chunk header lines up.
        std::vector<unsigned char> body(size + (size & 1));
        if (fread(body.data(), 1, body.size(), f) != body.size()) {
            ok = false;
            break;
        }
        if (memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            capture->tag = static_cast<uint16_t>(get16(&body[0]));
            capture->format.channels = static_cast<uint16_t>(get16(&body[2]));
            capture->format.rate = get32(&body[4]);
            // Bits per sample sit at offset 14; byte rate and align at 8 and 12 are not read.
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
    // True only when the RIFF size plus 8 equals the file size, every chunk fits, the chunks end
    // exactly at the file's end and one of them is data.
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
    // A negative volume silences; 65536 or more leaves the sample as it is.
    if (volume < 0)
        return 0;
    if (volume >= 65536)
        return sample;
    // Rounds toward minus infinity, as an arithmetic shift does.
    int64_t product = static_cast<int64_t>(sample) * volume;
    // Sample -1 at volume 32768 gives product -32768 and q = -(98303 / 65536) = -1, the same as
    // -32768 >> 16; sample 1 gives 0.
    int64_t q = product >= 0 ? product / 65536 : -((-product + 65535) / 65536);
    return static_cast<int16_t>(q);
}

long first_mismatch16(const std::vector<unsigned char>& data, const std::vector<unsigned char>& pcm, int32_t volume)
{
    // A trailing odd byte is not compared; the expected samples wrap around pcm, which must not be
    // empty, and the result is the byte offset of the first differing sample or -1.
    size_t whole = data.size() & ~static_cast<size_t>(1);
    for (size_t i = 0; i < whole; i += 2) {
        size_t at = i % pcm.size();
        int16_t expected = scale_sample16(static_cast<int16_t>(get16(&pcm[at])), volume);
        if (static_cast<int16_t>(get16(&data[i])) != expected)
            return static_cast<long>(i);
    }
    return -1;
}
