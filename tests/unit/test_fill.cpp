// fill: the looping copy into an output buffer and the software volume.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/attach.h"
#include "playback/fill.h"
#include "playback/state.h"

namespace {

typedef std::vector<BYTE> Bytes;

// Distinct far beyond 256 bytes, so that an offset error of any size shows.
BYTE byte_at(size_t k)
{
    // Keeps bits 24 to 31 of k times an odd constant, so neighbouring offsets give unrelated
    // bytes: k = 0 gives 0 and k = 1 gives 0x9E.
    return static_cast<BYTE>((k * 2654435761u) >> 24);
}

// Shared by every test. SetUp puts volume back to 65536 and points g_ctl at it, so a test that
// detaches or changes volume cannot leak into the next.
MusicCtl ctl;

class Fill : public ::testing::Test {
protected:
    Bytes pcm;

    void SetUp() override
    {
        for (int i = 0; i < NUM_BUFS; i++) {
            g_buf[i] = static_cast<BYTE*>(malloc(BUF_SIZE));
            // 0xCC marks bytes that fill never wrote, so a short copy shows up as a mismatch.
            memset(g_buf[i], 0xCC, BUF_SIZE);
        }
        // The 0x5A pattern lets OnlyTheFilledHeaderChanges see a write to any header byte.
        memset(g_hdr, 0x5A, sizeof g_hdr);
        memset(&g_wfx, 0, sizeof g_wfx);
        ctl.volume.store(65536);
        g_ctl = &ctl;
    }

    void TearDown() override
    {
        for (int i = 0; i < NUM_BUFS; i++) {
            free(g_buf[i]);
            g_buf[i] = nullptr;
        }
        // g_pcm points into this fixture's pcm vector, which dies with the fixture, so the globals
        // are cleared before the next test can see them.
        g_ctl = nullptr;
        g_pcm = nullptr;
        g_pcmLen = 0;
        g_pos = 0;
    }

    // The fixture keeps the data, so g_pcm stays valid for the whole test. Only the tag and bits
    // are set; the rest of g_wfx stays as SetUp zeroed it, nBlockAlign included.
    void play(Bytes data, DWORD pos, WORD bits)
    {
        pcm = std::move(data);
        g_pcm = pcm.data();
        g_pcmLen = pcm.size();
        g_pos = pos;
        g_wfx.wfx.wFormatTag = WAVE_FORMAT_PCM;
        g_wfx.wfx.wBitsPerSample = bits;
    }
};

// newPos is the position after one fill, (pos + 16384) % len: 10000 bytes from 9999 give 26383 %
// 10000 = 6383, and a pos equal to len acts as 0.
struct WrapCase {
    DWORD len;
    DWORD pos;
    DWORD newPos;
};

void PrintTo(const WrapCase& c, std::ostream* os)
{
    *os << c.len << " bytes from " << c.pos;
}

class FillWrap : public Fill, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(FillWrap, CopiesTheLoopFromThePosition)
{
    const WrapCase& c = GetParam();
    Bytes data(c.len);
    for (DWORD k = 0; k < c.len; k++)
        data[k] = byte_at(k);
    play(data, c.pos, 16);
    // The buffer index varies with len, so a fill that ignored its argument would fail some cases.
    const int i = c.len % NUM_BUFS;

    fill(i);

    EXPECT_EQ(g_pos, c.newPos);
    // pos may equal len, as in the 10000-from-10000 and 1-from-1 cases, so the expected start is
    // taken modulo len.
    const DWORD start = c.pos % c.len;
    for (DWORD k = 0; k < BUF_SIZE; k++)
        ASSERT_EQ(g_buf[i][k], data[(start + k) % c.len]) << "byte " << k;
}

INSTANTIATE_TEST_SUITE_P(Runs, FillWrap,
                         ::testing::Values(WrapCase{10000, 0, 6384}, WrapCase{10000, 9999, 6383},
                                           WrapCase{10000, 5000, 1384}, WrapCase{10000, 10000, 6384},
                                           WrapCase{100, 37, 21}, WrapCase{16384, 0, 0},
                                           WrapCase{16385, 0, 16384}, WrapCase{16385, 16384, 16383},
                                           WrapCase{16385, 1, 0}, WrapCase{1, 0, 0}, WrapCase{1, 1, 0},
                                           WrapCase{40000, 30000, 6384}));

// length is the largest whole number of blocks that fits 16384 bytes, e.g. 16380 = 252 × 65 for
// GSM. A block longer than the buffer leaves the buffer full at 16384.
struct BlockCase {
    WORD blockAlign;
    WORD bits;
    DWORD length;  // what each buffer should hold
};

void PrintTo(const BlockCase& c, std::ostream* os)
{
    *os << c.blockAlign << "-byte blocks";
}

class FillBlocks : public Fill, public ::testing::WithParamInterface<BlockCase> {};

// Buffer after buffer, the device gets the loop in order and in whole
// blocks, each buffer starting on a block: a device that converts buffer by
// buffer would otherwise drop the split block and play the rest shifted.
TEST_P(FillBlocks, BuffersHoldWholeBlocksOfTheLoop)
{
    const BlockCase& c = GetParam();
    // About seven thirds of a buffer, cut down to whole blocks so that the loop ends on a block
    // boundary and wraps within the three rounds. 3-byte blocks with a length of 16383 give 38227,
    // cut to 38226; 20000-byte blocks give 38229, cut to a single block of 20000.
    const DWORD len = 7 * c.length / 3 - (7 * c.length / 3) % c.blockAlign;
    Bytes data(len);
    for (DWORD k = 0; k < len; k++)
        data[k] = byte_at(k);
    play(data, 0, c.bits);
    g_wfx.wfx.nBlockAlign = c.blockAlign;

    // Counts the bytes delivered so far; each buffer must continue at heard % len and leave g_pos
    // there.
    DWORD heard = 0;
    for (int n = 0; n < 3 * NUM_BUFS; n++) {
        const int i = n % NUM_BUFS;
        fill(i);
        ASSERT_EQ(g_hdr[i].dwBufferLength, c.length) << "buffer " << n;
        for (DWORD k = 0; k < c.length; k++)
            ASSERT_EQ(g_buf[i][k], data[(heard + k) % len]) << "buffer " << n << ", byte " << k;
        heard += c.length;
        EXPECT_EQ(g_pos, heard % len);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FillBlocks,
                         ::testing::Values(BlockCase{2, 16, 16384},       // 16-bit mono
                                           BlockCase{4, 16, 16384},       // 16-bit stereo
                                           BlockCase{3, 24, 16383},       // 24-bit mono
                                           BlockCase{6, 24, 16380},       // 24-bit stereo
                                           BlockCase{12, 16, 16380},      // 16-bit, 6 channels
                                           BlockCase{65, 0, 16380},       // GSM 6.10
                                           BlockCase{2048, 4, 16384},     // ADPCM
                                           BlockCase{20000, 4, 16384}));  // a block longer than a buffer

struct VolumeCase {
    const char* name;
    WORD bits;
    int32_t volume;
    std::vector<int> in;   // samples: signed for 16 bits, bytes otherwise
    std::vector<int> out;  // empty: the buffer is the plain copy
    bool attached;
};

void PrintTo(const VolumeCase& c, std::ostream* os)
{
    *os << c.name;
}

// 16-bit samples go out low byte first in two's complement. Any other bit depth takes one byte a
// sample, which lets the 24-, 32-, 12-, 4- and 0-bit cases feed plain bytes.
Bytes encode(WORD bits, const std::vector<int>& samples)
{
    Bytes b;
    for (int s : samples) {
        b.push_back(static_cast<BYTE>(s & 0xFF));
        if (bits == 16)
            b.push_back(static_cast<BYTE>((s >> 8) & 0xFF));
    }
    return b;
}

class FillVolume : public Fill, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(FillVolume, ScalesTheCopy)
{
    const VolumeCase& c = GetParam();
    const Bytes in = encode(c.bits, c.in);
    const Bytes out = c.out.empty() ? in : encode(c.bits, c.out);
    play(in, 0, c.bits);
    ctl.volume.store(c.volume);
    // With g_ctl null there is no volume to read, so even volume 0 must leave the copy plain.
    if (!c.attached)
        g_ctl = nullptr;

    fill(1);

    for (DWORD k = 0; k < BUF_SIZE; k++)
        ASSERT_EQ(g_buf[1][k], out[k % out.size()]) << "byte " << k;
    // Scaling works on the copy; the source loop must come out untouched.
    EXPECT_EQ(pcm, in);
}

// Extremes and values next to zero, where flooring shows: at half gain -1 stays -1 and 1 becomes
// 0.
const std::vector<int> loud16 = {-32768, -100, -2, -1, 0, 1, 100, 32767};
const std::vector<int> loud8 = {0, 1, 127, 128, 129, 192, 255, 64};

// 8- and 16-bit PCM get gain v / 65536, floored, with 8 bits taken around 128. A v of 65536 or
// more plays unscaled, 0 or below plays silence, and other bit depths are never scaled. At 65535,
// 32767 gives 32766.5, floored to 32766, so 65535 is not unity.
INSTANTIATE_TEST_SUITE_P(
    Rules, FillVolume,
    ::testing::Values(
        VolumeCase{"s16_half", 16, 32768, {-1, 1, 32767, -32768, 100, -100}, {-1, 0, 16383, -16384, 50, -50}, true},
        VolumeCase{"s16_65535_not_unity", 16, 65535, {32767, -32768, -2, 100}, {32766, -32768, -2, 99}, true},
        VolumeCase{"s16_volume_1", 16, 1, loud16, {-1, -1, -1, -1, 0, 0, 0, 0}, true},
        VolumeCase{"s16_volume_0", 16, 0, loud16, std::vector<int>(8, 0), true},
        VolumeCase{"u8_half", 8, 32768, {0, 128, 255, 192, 129, 127}, {64, 128, 191, 160, 128, 127}, true},
        VolumeCase{"u8_65535_not_unity", 8, 65535, {0, 255, 192}, {0, 254, 191}, true},
        VolumeCase{"u8_volume_0", 8, 0, loud8, std::vector<int>(8, 128), true},
        VolumeCase{"s16_65536_unscaled", 16, 65536, loud16, {}, true},
        VolumeCase{"u8_65536_unscaled", 8, 65536, loud8, {}, true},
        VolumeCase{"s16_int_max_unscaled", 16, INT32_MAX, loud16, {}, true},
        VolumeCase{"u8_int_max_unscaled", 8, INT32_MAX, loud8, {}, true},
        VolumeCase{"s16_minus_1_silent", 16, -1, loud16, std::vector<int>(8, 0), true},
        VolumeCase{"s16_minus_5_silent", 16, -5, loud16, std::vector<int>(8, 0), true},
        VolumeCase{"s16_int_min_silent", 16, INT32_MIN, loud16, std::vector<int>(8, 0), true},
        VolumeCase{"u8_minus_1_silent", 8, -1, loud8, std::vector<int>(8, 128), true},
        VolumeCase{"u8_minus_5_silent", 8, -5, loud8, std::vector<int>(8, 128), true},
        VolumeCase{"bits_24_unscaled", 24, 32768, loud8, {}, true},
        VolumeCase{"bits_32_unscaled", 32, -1, loud8, {}, true},
        VolumeCase{"bits_12_unscaled", 12, 32768, loud8, {}, true},
        VolumeCase{"bits_4_unscaled", 4, 0, loud8, {}, true},
        VolumeCase{"bits_0_unscaled", 0, 32768, loud8, {}, true},
        VolumeCase{"s16_detached_unscaled", 16, 0, loud16, {}, false},
        VolumeCase{"u8_detached_unscaled", 8, 0, loud8, {}, false}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

// The PCM sub-format of WAVE_FORMAT_EXTENSIBLE, after wValidBitsPerSample
// and dwChannelMask in the extension.
const BYTE PCM_GUID[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                           0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct FormatCase {
    const char* name;
    WORD tag;
    WORD bits;
    WORD cbSize;
    // subFormat goes to extra[6] and guidEnd to extra[21], the first and last bytes of the 16-byte
    // sub-format after the 2-byte valid bits and 4-byte channel mask.
    BYTE subFormat;  // first byte of the extensible sub-format
    BYTE guidEnd;    // last byte of it
    bool scaled;
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class FillFormat : public Fill, public ::testing::WithParamInterface<FormatCase> {};

// Only linear PCM is scaled: format tag 1, or the extensible tag whose
// sub-format is PCM. A-law and mu-law bytes would be mangled by it (mu-law
// silence 0xFF turned loud), so everything else plays as stored.
TEST_P(FillFormat, OnlyLinearPcmIsScaled)
{
    const FormatCase& c = GetParam();
    const Bytes in = encode(c.bits, c.bits == 16 ? loud16 : loud8);
    // loud16 and loud8 at half gain, floored: u8 1 becomes 128 + floor(-63.5) = 64, and 64 becomes
    // 96.
    Bytes scaledOut = c.bits == 16 ? encode(16, {-16384, -50, -1, -1, 0, 0, 50, 16383})
                                   : encode(8, {64, 64, 127, 128, 128, 160, 191, 96});
    play(in, 0, c.bits);
    g_wfx.wfx.wFormatTag = c.tag;
    g_wfx.wfx.cbSize = c.cbSize;
    // A cbSize of 22 covers the whole extension (2 + 4 + 16 bytes). The case with 21 leaves the
    // sub-format's last byte outside it, and that alone must turn scaling off.
    memcpy(g_wfx.extra + 6, PCM_GUID, sizeof PCM_GUID);
    g_wfx.extra[6] = c.subFormat;
    g_wfx.extra[21] = c.guidEnd;
    // Scaled formats are compared only at 32768; for the others every volume, 0 included, must
    // leave the copy plain.
    for (int32_t v : {0, 32768, 65535}) {
        SCOPED_TRACE(v);
        ctl.volume.store(v);
        // The 16- or 8-byte data divides a 16384-byte buffer evenly, so each repeated fill
        // restarts at byte 0 and k % size still indexes the expected sample.
        fill(2);
        if (c.scaled && v == 32768) {
            for (DWORD k = 0; k < BUF_SIZE; k++)
                ASSERT_EQ(g_buf[2][k], scaledOut[k % scaledOut.size()]) << "byte " << k;
        } else if (!c.scaled) {
            for (DWORD k = 0; k < BUF_SIZE; k++)
                ASSERT_EQ(g_buf[2][k], in[k % in.size()]) << "byte " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tags, FillFormat,
    ::testing::Values(FormatCase{"pcm16", WAVE_FORMAT_PCM, 16, 0, 0x01, 0x71, true},
                      FormatCase{"pcm8", WAVE_FORMAT_PCM, 8, 0, 0x01, 0x71, true},
                      FormatCase{"ext_pcm16", WAVE_FORMAT_EXTENSIBLE, 16, 22, 0x01, 0x71, true},
                      FormatCase{"ext_pcm8", WAVE_FORMAT_EXTENSIBLE, 8, 22, 0x01, 0x71, true},
                      FormatCase{"alaw", WAVE_FORMAT_ALAW, 8, 0, 0x01, 0x71, false},
                      FormatCase{"mulaw", WAVE_FORMAT_MULAW, 8, 0, 0x01, 0x71, false},
                      FormatCase{"adpcm_16_bits", 2, 16, 0, 0x01, 0x71, false},
                      FormatCase{"tag_0", 0, 16, 0, 0x01, 0x71, false},
                      FormatCase{"float_tag_16_bits", WAVE_FORMAT_IEEE_FLOAT, 16, 0, 0x01, 0x71, false},
                      FormatCase{"ext_float16", WAVE_FORMAT_EXTENSIBLE, 16, 22, 0x03, 0x71, false},
                      FormatCase{"ext_alaw", WAVE_FORMAT_EXTENSIBLE, 8, 22, 0x06, 0x71, false},
                      FormatCase{"ext_mulaw", WAVE_FORMAT_EXTENSIBLE, 8, 22, 0x07, 0x71, false},
                      FormatCase{"ext_guid_tail_differs", WAVE_FORMAT_EXTENSIBLE, 16, 22, 0x01, 0x70, false},
                      FormatCase{"ext_sub_format_not_kept", WAVE_FORMAT_EXTENSIBLE, 16, 21, 0x01, 0x71, false}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Every 8-bit value against the gain v / 65536 rounded toward minus infinity.
TEST_F(Fill, EightBitMatchesFlooredGain)
{
    // 256 bytes divide the buffer, so each fill restarts at sample 0 and byte k holds value k %
    // 256.
    Bytes all(256);
    for (int u = 0; u < 256; u++)
        all[u] = static_cast<BYTE>(u);
    play(all, 0, 8);
    for (int32_t v : {1, 255, 256, 4097, 32767, 32768, 40000, 65535}) {
        SCOPED_TRACE(v);
        ctl.volume.store(v);
        fill(0);
        for (int k = 0; k < BUF_SIZE; k++) {
            int u = k % 256;
            // For v = 1, u = 0 gives 128 + floor(-128 / 65536) = 127, while values from 128 up
            // stay as they are.
            int want = 128 + static_cast<int>(std::floor((u - 128) * static_cast<double>(v) / 65536.0));
            ASSERT_EQ(g_buf[0][k], want) << "sample " << u;
        }
    }
}

// Every 16-bit value, over eight buffers that walk once through the data.
TEST_F(Fill, SixteenBitMatchesFlooredGain)
{
    std::vector<int> samples;
    for (int s = -32768; s < 32768; s++)
        samples.push_back(s);
    const Bytes all = encode(16, samples);
    for (int32_t v : {1, 3, 32767, 32768, 50000, 65535}) {
        SCOPED_TRACE(v);
        play(all, 0, 16);
        ctl.volume.store(v);
        // 65536 samples make 131072 bytes, eight buffers' worth. Sample s of buffer b is b × 8192
        // + k − 32768, and the eighth fill brings g_pos back to 0.
        for (int b = 0; b < 8; b++) {
            fill(3);
            for (int k = 0; k < BUF_SIZE / 2; k++) {
                int s = b * (BUF_SIZE / 2) + k - 32768;
                int16_t got;
                memcpy(&got, g_buf[3] + 2 * k, 2);
                ASSERT_EQ(got, std::floor(s * static_cast<double>(v) / 65536.0)) << "sample " << s;
            }
        }
        EXPECT_EQ(g_pos, 0u);
    }
}

TEST_F(Fill, OnlyTheFilledHeaderChanges)
{
    // fill i may change only dwBufferLength of header i; every other byte of every header must
    // keep SetUp's 0x5A.
    play(Bytes(100, 7), 0, 16);
    for (int i = 0; i < NUM_BUFS; i++) {
        SCOPED_TRACE(i);
        // The snapshot is taken anew each round, since earlier rounds already set the lengths of
        // earlier headers.
        WAVEHDR before[NUM_BUFS];
        memcpy(before, g_hdr, sizeof g_hdr);
        before[i].dwBufferLength = BUF_SIZE;
        fill(i);
        EXPECT_EQ(0, memcmp(before, g_hdr, sizeof g_hdr));
    }
}

}  // namespace
