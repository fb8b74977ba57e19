// Damaged files: each is refused with a reason that names it, or decodes to
// what can be decoded; never a hang, and never a partial entry or a
// temporary file left in the cache.
#include "decode_wait.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Returns the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes the bytes as given, replacing any file already there.
void write_all(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

enum Outcome { REFUSED, DECODES };

// One case: a label for the trace, the codec to encode with, the function that damages the encoded
// bytes, and whether the decode must be refused or must yield audio.
struct DamageCase {
    const char* what;
    Codec codec;
    std::string (*damage)(const std::string& bytes);
    Outcome outcome;
};

// Keeps only the first 60 bytes, so the stream ends inside its headers.
std::string header_only(const std::string& b)
{
    return b.substr(0, 60);
}

std::string cut_in_half(const std::string& b)
{
    return b.substr(0, b.size() / 2);
}

// Zeros 4096 bytes starting a third of the way in, stopping at the end of a shorter file; the
// length is unchanged.
std::string zeroed_middle(const std::string& b)
{
    std::string d = b;
    for (size_t i = d.size() / 3; i < d.size() / 3 + 4096 && i < d.size(); i++)
        d[i] = '\0';
    return d;
}

// Keeps the first 8 bytes, so the format is still recognised by its start. The rest is replaced by
// bytes from a fixed-seed linear congruential sequence, the same on every run and as long as the
// original.
std::string noise_after_start(const std::string& b)
{
    std::string d = b.substr(0, 8);
    uint32_t x = 99;
    for (size_t i = 8; i < b.size(); i++) {
        x = x * 1103515245u + 12345u;
        d += static_cast<char>(x >> 16);
    }
    return d;
}

// XORs one byte in every 997, from offset 200 on, with 0x5A, spreading damage over the whole file
// without changing its length.
std::string flipped_bits(const std::string& b)
{
    std::string d = b;
    for (size_t i = 200; i < d.size(); i += 997)
        d[i] = static_cast<char>(d[i] ^ 0x5A);
    return d;
}

TEST(DamagedFiles, AreRefusedWithTheirNameOrDecodeWhatTheyHold)
{
    const DamageCase cases[] = {
        {"Vorbis, headers cut", CODEC_VORBIS, header_only, REFUSED},
        {"Vorbis, cut in half", CODEC_VORBIS, cut_in_half, DECODES},
        {"Vorbis, zeros in the middle", CODEC_VORBIS, zeroed_middle, DECODES},
        {"Vorbis, noise after the magic", CODEC_VORBIS, noise_after_start, REFUSED},
        {"Vorbis, bits flipped", CODEC_VORBIS, flipped_bits, REFUSED},
        {"Opus, headers cut", CODEC_OPUS, header_only, REFUSED},
        {"Opus, cut in half", CODEC_OPUS, cut_in_half, REFUSED},
        {"Opus, bits flipped", CODEC_OPUS, flipped_bits, REFUSED},
        {"FLAC, headers cut", CODEC_FLAC, header_only, REFUSED},
        {"FLAC, cut in half", CODEC_FLAC, cut_in_half, REFUSED},
        {"FLAC, noise after the magic", CODEC_FLAC, noise_after_start, REFUSED},
        {"FLAC, bits flipped", CODEC_FLAC, flipped_bits, REFUSED},
        {"MP3, noise after the first frame's header", CODEC_MP3, noise_after_start, REFUSED},
        {"MP3, cut in half", CODEC_MP3, cut_in_half, DECODES},
        {"MP3, bits flipped", CODEC_MP3, flipped_bits, DECODES},
    };
    TempFolder dir;
    use_cache(dir / "cache");
    write_wave(dir / "input.wav", test_signal(44100, 2, 66000));
    // Each case encodes a fresh file and damages it. A refusal's reason must begin with the path
    // and ": ". A decode must give at least one frame and at most the 66000 input frames plus two
    // MP3 frames of 1152.
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string good = dir / "good";
        ASSERT_TRUE(encode(c.codec, dir / "input.wav", good));
        std::string music = dir / "damaged music";
        write_all(music, c.damage(read_all(good)));
        DecodeEnd end = decode_to_end(music);
        if (c.outcome == REFUSED) {
            EXPECT_EQ(end.state, QZ_DECODE_FAILED);
            EXPECT_EQ(end.result.compare(0, music.size() + 2, music + ": "), 0) << end.result;
        } else {
            ASSERT_EQ(end.state, QZ_DECODE_DONE) << end.result;
            Pcm decoded;
            ASSERT_TRUE(read_wave(end.result, &decoded));
            EXPECT_GT(decoded.frames(), 0u);
            EXPECT_LE(decoded.frames(), 66000u + 2 * 1152u);
        }
        // After each case, no .part file may remain, and a refused file may leave no entry at all.
        // The folder is then emptied so the next case starts clean.
        for (const std::string& name : files_in(dir / "cache/qzmusic")) {
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
            if (c.outcome == REFUSED)
                ADD_FAILURE() << "an entry for a refused file: " << name;
        }
        run("rm -f '" + dir.path + "'/cache/qzmusic/*");
    }
}

}  // namespace
