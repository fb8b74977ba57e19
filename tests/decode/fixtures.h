// Music made in the test: a generated signal written as a WAVE, encoded by
// a format's reference encoder and decoded by its reference decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A folder of the test's own, removed with everything in it at its end.
struct TempFolder {
    std::string path;
    TempFolder();
    ~TempFolder();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The names in `folder`, but those that begin with a dot, sorted.
std::vector<std::string> files_in(const std::string& folder);

struct Pcm {
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
    std::vector<int32_t> samples;  // interleaved, as stored
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// A signal that no two stretches of repeat (tones that glide, and noise),
// `frames` long at `rate`, at `bits` (16 or 24).
Pcm test_signal(uint32_t rate, uint32_t channels, size_t frames, uint32_t bits = 16);
void write_wave(const std::string& path, const Pcm& pcm);
// A PCM WAVE (16 or 24 bits); false when it isn't one.
bool read_wave(const std::string& path, Pcm* pcm);

// Runs a shell command; its exit status.
int run(const std::string& command);

enum Codec { CODEC_VORBIS, CODEC_OPUS, CODEC_FLAC, CODEC_MP3, CODEC_MP3_NO_TAG };
const char* codec_name(Codec codec);
// Encodes `wave` into `out` with the codec's reference encoder.
bool encode(Codec codec, const std::string& wave, const std::string& out);
// Decodes `in` into `wave` with the codec's reference decoder (Opus at 48 kHz,
// undithered).
bool reference_decode(Codec codec, const std::string& in, const std::string& wave);

// The largest difference between two sample sequences of the same length.
int32_t max_difference(const std::vector<int32_t>& a, const std::vector<int32_t>& b);

// The decoder program of the build.
std::string decoder_program();
