// Each format decoded through the host's interface equals what its
// reference decoder makes of the same file, within one step of rounding,
// and holds exactly the samples the encoder was given.
#include "decode_wait.h"
#include "fixtures.h"

#include <gtest/gtest.h>

namespace {

struct FormatCase {
    Codec codec;
    uint32_t rate;
    uint32_t channels;
};

// Lengths that are no multiple of any codec's frame or block.
const size_t FRAMES = 70001;

std::string case_name(const testing::TestParamInfo<FormatCase>& info)
{
    static const char* names[] = {"Vorbis", "Opus", "Flac", "Mp3", "Mp3WithoutTag"};
    return std::string(names[info.param.codec]) + "_" + std::to_string(info.param.rate) + "_" +
           std::to_string(info.param.channels);
}

class DecodeFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(DecodeFormat, EqualsTheReferenceDecoderWithTheEncodersLength)
{
    const FormatCase& c = GetParam();
    TempFolder dir;
    use_cache(dir / "cache");
    Pcm input = test_signal(c.rate, c.channels, FRAMES);
    write_wave(dir / "input.wav", input);
    std::string music = dir / "music";
    ASSERT_TRUE(encode(c.codec, dir / "input.wav", music));
    ASSERT_TRUE(reference_decode(c.codec, music, dir / "reference.wav"));
    Pcm reference;
    ASSERT_TRUE(read_wave(dir / "reference.wav", &reference));

    DecodeEnd end = decode_to_end(music);
    ASSERT_EQ(end.state, QZ_DECODE_DONE) << end.result;
    Pcm decoded;
    ASSERT_TRUE(read_wave(end.result, &decoded));
    EXPECT_EQ(decoded.bits, 16u);
    EXPECT_EQ(decoded.rate, c.rate);
    EXPECT_EQ(decoded.channels, c.channels);
    ASSERT_EQ(decoded.samples.size(), reference.samples.size());
    EXPECT_LE(max_difference(decoded.samples, reference.samples), 1);
    if (c.codec == CODEC_MP3_NO_TAG) {
        // Without the encoder's header nothing tells its delay and padding:
        // the decode holds whole frames, as the reference decoder's does.
        EXPECT_GT(decoded.frames(), FRAMES);
        EXPECT_EQ(decoded.frames() % 1152, 0u);
    } else {
        EXPECT_EQ(decoded.frames(), FRAMES);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeFormat,
                         testing::Values(FormatCase{CODEC_VORBIS, 44100, 2}, FormatCase{CODEC_VORBIS, 22050, 1},
                                         FormatCase{CODEC_OPUS, 48000, 2}, FormatCase{CODEC_OPUS, 48000, 1},
                                         FormatCase{CODEC_FLAC, 44100, 2}, FormatCase{CODEC_FLAC, 96000, 1},
                                         FormatCase{CODEC_MP3, 44100, 2}, FormatCase{CODEC_MP3, 32000, 1},
                                         FormatCase{CODEC_MP3_NO_TAG, 44100, 2}),
                         case_name);

// Opus is decoded at the rate its codec works at, whatever the rate the
// encoder was given: the same samples as the reference decoder at 48 kHz.
TEST(DecodeOpus, PlaysAt48kHzWhateverTheInputRate)
{
    TempFolder dir;
    use_cache(dir / "cache");
    write_wave(dir / "input.wav", test_signal(44100, 2, 44100));
    ASSERT_TRUE(encode(CODEC_OPUS, dir / "input.wav", dir / "music.opus"));
    ASSERT_TRUE(reference_decode(CODEC_OPUS, dir / "music.opus", dir / "reference.wav"));
    Pcm reference, decoded;
    ASSERT_TRUE(read_wave(dir / "reference.wav", &reference));
    DecodeEnd end = decode_to_end(dir / "music.opus");
    ASSERT_EQ(end.state, QZ_DECODE_DONE) << end.result;
    ASSERT_TRUE(read_wave(end.result, &decoded));
    EXPECT_EQ(decoded.rate, 48000u);
    EXPECT_EQ(decoded.frames(), 48000u);
    ASSERT_EQ(decoded.samples.size(), reference.samples.size());
    EXPECT_LE(max_difference(decoded.samples, reference.samples), 1);
}

// A 24-bit source is reduced to 16 bits by dropping the low byte: each
// sample is the source's divided by 256 rounded down, with no dither.
TEST(DecodeFlac, Reduces24BitsByDroppingTheLowByte)
{
    TempFolder dir;
    use_cache(dir / "cache");
    Pcm input = test_signal(48000, 2, 30001, 24);
    write_wave(dir / "input.wav", input);
    ASSERT_TRUE(encode(CODEC_FLAC, dir / "input.wav", dir / "music.flac"));
    DecodeEnd end = decode_to_end(dir / "music.flac");
    ASSERT_EQ(end.state, QZ_DECODE_DONE) << end.result;
    Pcm decoded;
    ASSERT_TRUE(read_wave(end.result, &decoded));
    ASSERT_EQ(decoded.samples.size(), input.samples.size());
    std::vector<int32_t> dropped;
    for (int32_t s : input.samples)
        dropped.push_back(s >> 8);
    EXPECT_EQ(max_difference(decoded.samples, dropped), 0);
}

}  // namespace
