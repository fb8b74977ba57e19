// Which formats open, what the capture file says about them, and what a
// refused open leaves behind.
#include "fixture.h"

namespace {

struct Accepted {
    const char* name;
    FormatRecord format;
};

const Accepted ACCEPTED[] = {
    {"pcm8_mono_8k", pcm_format(WAVE_FORMAT_PCM, 1, 8000, 8)},
    {"pcm16_stereo_44k", pcm_format(WAVE_FORMAT_PCM, 2, 44100, 16)},
    {"pcm24_stereo_96k", pcm_format(WAVE_FORMAT_PCM, 2, 96000, 24)},
    {"pcm32_8ch_192k", pcm_format(WAVE_FORMAT_PCM, 8, 192000, 32)},
    {"float32_stereo_48k", pcm_format(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32)},
    {"ext_pcm16_stereo", extensible_format(false, 2, 44100, 16, 16, 0x3)},
    {"ext_pcm24in32_6ch", extensible_format(false, 6, 48000, 32, 24, 0x3F)},
    {"ext_pcm20in24_mono", extensible_format(false, 1, 22050, 24, 20, 0x4)},
    {"ext_float_quad", extensible_format(true, 4, 48000, 32, 32, 0x33)},
    {"alaw_mono_8k", pcm_format(WAVE_FORMAT_ALAW, 1, 8000, 8)},
    {"mulaw_stereo_44k", pcm_format(WAVE_FORMAT_MULAW, 2, 44100, 8)},
};

struct Rejected {
    const char* name;
    FormatRecord format;
};

FormatRecord with(FormatRecord f, void (*change)(FormatRecord&))
{
    change(f);
    return f;
}

const FormatRecord CD = pcm_format(WAVE_FORMAT_PCM, 2, 44100, 16);
const FormatRecord EXT = extensible_format(false, 2, 44100, 16, 16, 0x3);

const Rejected REJECTED[] = {
    {"adpcm_tag", with(CD, [](FormatRecord& f) { f.wfx.wFormatTag = 2; })},
    {"pcm12", pcm_format(WAVE_FORMAT_PCM, 2, 44100, 12)},
    {"pcm64", pcm_format(WAVE_FORMAT_PCM, 1, 44100, 64)},
    {"float16", pcm_format(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 16)},
    {"no_channels", pcm_format(WAVE_FORMAT_PCM, 0, 44100, 16)},
    {"nine_channels", pcm_format(WAVE_FORMAT_PCM, 9, 44100, 16)},
    {"rate_too_low", pcm_format(WAVE_FORMAT_PCM, 2, 7999, 16)},
    {"rate_too_high", pcm_format(WAVE_FORMAT_PCM, 2, 192001, 16)},
    {"block_align_off", with(CD, [](FormatRecord& f) { f.wfx.nBlockAlign = 3; })},
    {"byte_rate_off", with(CD, [](FormatRecord& f) { f.wfx.nAvgBytesPerSec += 4; })},
    {"ext_too_short", with(EXT, [](FormatRecord& f) { f.wfx.cbSize = 21; })},
    {"ext_unknown_guid", with(EXT, [](FormatRecord& f) { f.ext[6] = 2; })},
    {"ext_guid_tail", with(EXT, [](FormatRecord& f) { f.ext[21] ^= 1; })},
    {"ext_valid_past_container", with(EXT, [](FormatRecord& f) { f.ext[0] = 17; })},
    {"ext_float16", extensible_format(true, 2, 44100, 16, 16, 0x3)},
    {"alaw16", pcm_format(WAVE_FORMAT_ALAW, 1, 8000, 16)},
    {"mulaw_block_align_off", with(pcm_format(WAVE_FORMAT_MULAW, 2, 8000, 8), [](FormatRecord& f) { f.wfx.nBlockAlign = 1; })},
    {"ext_alaw", with(extensible_format(false, 1, 8000, 8, 8, 0x4), [](FormatRecord& f) { f.ext[6] = 6; })},
};

class AcceptedFormat : public WaveOutTest, public testing::WithParamInterface<Accepted> {};
class RejectedFormat : public WaveOutTest, public testing::WithParamInterface<Rejected> {};

}  // namespace

TEST_P(AcceptedFormat, OpensAndCapturesWithTheSameFormat)
{
    const FormatRecord& f = GetParam().format;
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, f), MMSYSERR_NOERROR);
    std::vector<BYTE> bytes;
    fill_pattern(bytes, f.wfx.nBlockAlign * 100u, 7);
    WAVEHDR hdr = {};
    hdr.lpData = reinterpret_cast<LPSTR>(bytes.data());
    hdr.dwBufferLength = DWORD(bytes.size());
    api.prepare(hwo, &hdr, sizeof hdr);
    api.write(hwo, &hdr, sizeof hdr);
    await_signals(1);
    EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR);

    WavFile wav = read_wav(dir + "/0001.wav");
    ASSERT_TRUE(wav.wellFormed) << wav.problem;
    EXPECT_EQ(wav.data, bytes);
    const BYTE* raw = reinterpret_cast<const BYTE*>(&f);
    bool integerPcm = f.wfx.wFormatTag == WAVE_FORMAT_PCM;
    if (f.wfx.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        EXPECT_EQ(wav.fmt, std::vector<BYTE>(raw, raw + 40));
        integerPcm = f.ext[6] == WAVE_FORMAT_PCM;
    } else if (integerPcm) {
        EXPECT_EQ(wav.fmt, std::vector<BYTE>(raw, raw + 16));
    } else {
        EXPECT_EQ(wav.fmt, std::vector<BYTE>(raw, raw + 18));
    }
    // Every other encoding states its length in samples per channel.
    if (integerPcm) {
        EXPECT_TRUE(wav.fact.empty());
    } else {
        const DWORD frames = 100;
        EXPECT_EQ(wav.fact, std::vector<BYTE>({BYTE(frames), 0, 0, 0}));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AcceptedFormat, testing::ValuesIn(ACCEPTED),
                         [](const testing::TestParamInfo<Accepted>& p) { return std::string(p.param.name); });

TEST_P(RejectedFormat, FailsTheOpenAndLeavesNothingBehind)
{
    int threads = thread_count();
    HWAVEOUT hwo = reinterpret_cast<HWAVEOUT>(0x77);
    EXPECT_EQ(open(&hwo, GetParam().format), WAVERR_BADFORMAT);
    FormatRecord f = GetParam().format;
    EXPECT_EQ(api.open(nullptr, WAVE_MAPPER, &f.wfx, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    EXPECT_EQ(hwo, reinterpret_cast<HWAVEOUT>(0x77));
    EXPECT_EQ(thread_count(), threads);
    EXPECT_TRUE(list_dir(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, RejectedFormat, testing::ValuesIn(REJECTED),
                         [](const testing::TestParamInfo<Rejected>& p) { return std::string(p.param.name); });

TEST_F(WaveOutTest, OpenArgumentsOtherThanTheFormat)
{
    FormatRecord f = CD;
    HWAVEOUT hwo = nullptr;
    EXPECT_EQ(api.open(&hwo, 1, &f.wfx, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(api.open(&hwo, WAVE_MAPPER, &f.wfx, 0, 0, 0x00030000u), MMSYSERR_INVALFLAG) << "callback function";
    EXPECT_EQ(api.open(&hwo, WAVE_MAPPER, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(api.open(nullptr, WAVE_MAPPER, &f.wfx, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(api.open(&hwo, WAVE_MAPPER, &f.wfx, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(hwo, nullptr) << "a query opens nothing";
    EXPECT_TRUE(list_dir(dir).empty());
}
