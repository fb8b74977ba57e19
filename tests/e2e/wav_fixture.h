// WAVE files for the playback cases: the file given to the player, and the
// capture that the Linux wave output library writes of what it was handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<unsigned char> Bytes;

void put16(Bytes& b, uint32_t v);
void put32(Bytes& b, uint32_t v);
// "RIFF", a length, "WAVE", then `chunks`.
Bytes riff(const Bytes& chunks);
// A chunk header declaring `declared` bytes, then `body` as given.
Bytes chunk(const char* id, uint32_t declared, const Bytes& body);
// A 16-byte PCM format body.
Bytes pcm_format(uint16_t channels, uint32_t rate, uint16_t bits);
bool write_bytes(const std::string& path, const Bytes& bytes);

struct PcmFormat {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
};

// `frames` frames of 16-bit samples that include the extremes and odd
// negative values, from a seed so that two fixtures differ.
std::vector<unsigned char> make_pcm16(size_t frames, uint16_t channels, uint32_t seed);

// The format tags of the encodings the cases use.
#define TAG_PCM 1
#define TAG_ALAW 6
#define TAG_MULAW 7

// A WAVE file of `pcm` in `format`, encoded as `tag` says: any tag but PCM
// gets the 18-byte format record and a fact chunk.
bool write_wav(const std::string& path, const PcmFormat& format, const std::vector<unsigned char>& pcm,
               uint16_t tag = TAG_PCM);

// An A-law or mu-law byte as the 16-bit sample it stands for.
int16_t alaw_to_linear(unsigned char a);
int16_t mulaw_to_linear(unsigned char u);

struct Capture {
    uint16_t tag;
    PcmFormat format;
    std::vector<unsigned char> data;
};
// Reads at most `maxData` bytes of a capture's data chunk. A capture still
// being written may declare a length that the file has not reached yet, so
// the data runs to the end of the file.
bool read_capture(const std::string& path, size_t maxData, Capture* capture);
// True when the file at `path` is a RIFF/WAVE file as it stands: its RIFF
// size and its chunks, a data chunk among them, account for every byte.
bool wave_file_whole(const std::string& path);

// A 16-bit sample as the player's software volume leaves it.
int16_t scale_sample16(int16_t sample, int32_t volume);
// The offset of the first byte where `data` differs from `pcm` looped from
// its start with every 16-bit sample scaled by `volume`, or -1 when it
// matches throughout. Only whole samples of `data` are compared.
long first_mismatch16(const std::vector<unsigned char>& data, const std::vector<unsigned char>& pcm, int32_t volume);
