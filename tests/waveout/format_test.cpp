// Which formats open, what the capture file says about them, and what a
// refused open leaves behind.
#include "fixture.h"
#include "format_cases.h"

namespace {

// Used only by OpenArgumentsOtherThanTheFormat as a valid record, so each call there fails because
// of one other argument.
const FormatRecord CD = pcm_format(WAVE_FORMAT_PCM, 2, 44100, 16);

class AcceptedFormat : public WaveOutTest, public testing::WithParamInterface<NamedFormat> {};
class RejectedFormat : public WaveOutTest, public testing::WithParamInterface<NamedFormat> {};

}  // namespace

TEST_P(AcceptedFormat, OpensAndCapturesWithTheSameFormat)
{
    const FormatRecord& f = GetParam().format;
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, f), MMSYSERR_NOERROR);
    std::vector<BYTE> bytes;
    // 100 frames of the record's block size, e.g. 4 bytes per frame for 16-bit stereo gives 400
    // bytes; the fact check below relies on this count of 100.
    fill_pattern(bytes, f.wfx.nBlockAlign * 100u, 7);
    WAVEHDR hdr = {};
    hdr.lpData = reinterpret_cast<LPSTR>(bytes.data());
    hdr.dwBufferLength = DWORD(bytes.size());
    api.prepare(hwo, &hdr, sizeof hdr);
    api.write(hwo, &hdr, sizeof hdr);
    // Waits for the one completion signal, so the capture holds the whole buffer before close.
    await_signals(1);
    EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR);

    // The capture directory is fresh per test, so the first open writes 0001.wav.
    WavFile wav = read_wav(dir + "/0001.wav");
    ASSERT_TRUE(wav.wellFormed) << wav.problem;
    EXPECT_EQ(wav.data, bytes);
    const BYTE* raw = reinterpret_cast<const BYTE*>(&f);
    bool integerPcm = f.wfx.wFormatTag == WAVE_FORMAT_PCM;
    // The fmt chunk must be the caller's record byte for byte: 40 bytes (18-byte header plus 22
    // extension bytes) for extensible, 16 for plain integer PCM without cbSize, 18 for the other
    // tags.
    if (f.wfx.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        EXPECT_EQ(wav.fmt, std::vector<BYTE>(raw, raw + 40));
        // For extensible records, the subformat's first byte decides whether the samples count as
        // integer PCM.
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
        // Little-endian 100, the frame count written above.
        EXPECT_EQ(wav.fact, std::vector<BYTE>({BYTE(frames), 0, 0, 0}));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AcceptedFormat, testing::ValuesIn(accepted_formats()),
                         [](const testing::TestParamInfo<NamedFormat>& p) { return std::string(p.param.name); });

TEST_P(RejectedFormat, FailsTheOpenAndLeavesNothingBehind)
{
    int threads = thread_count();
    // Sentinel handle: a refused open must not write through the pointer.
    HWAVEOUT hwo = reinterpret_cast<HWAVEOUT>(0x77);
    EXPECT_EQ(open(&hwo, GetParam().format), WAVERR_BADFORMAT);
    FormatRecord f = GetParam().format;
    // Copies the record because open takes a non-const pointer; a format query must refuse it the
    // same way as an open.
    EXPECT_EQ(api.open(nullptr, WAVE_MAPPER, &f.wfx, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    EXPECT_EQ(hwo, reinterpret_cast<HWAVEOUT>(0x77));
    // An unchanged thread count and an empty capture directory show the failed open started no
    // thread and created no file.
    EXPECT_EQ(thread_count(), threads);
    EXPECT_TRUE(list_dir(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, RejectedFormat, testing::ValuesIn(rejected_formats()),
                         [](const testing::TestParamInfo<NamedFormat>& p) { return std::string(p.param.name); });

TEST_F(WaveOutTest, OpenArgumentsOtherThanTheFormat)
{
    FormatRecord f = CD;
    HWAVEOUT hwo = nullptr;
    // Device id 1 instead of WAVE_MAPPER must be refused as a bad device.
    EXPECT_EQ(api.open(&hwo, 1, &f.wfx, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(api.open(&hwo, WAVE_MAPPER, &f.wfx, 0, 0, 0x00030000u), MMSYSERR_INVALFLAG) << "callback function";
    EXPECT_EQ(api.open(&hwo, WAVE_MAPPER, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(api.open(nullptr, WAVE_MAPPER, &f.wfx, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    // A query with a valid record succeeds, yet leaves the handle null and creates no capture
    // file.
    EXPECT_EQ(api.open(&hwo, WAVE_MAPPER, &f.wfx, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(hwo, nullptr) << "a query opens nothing";
    EXPECT_TRUE(list_dir(dir).empty());
}
