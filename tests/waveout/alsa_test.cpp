// The ALSA backend, played into ALSA's file plugin (see main.cpp).
#include "alsa_home.h"
#include "fixture.h"

#include <fstream>
#include <iterator>

namespace {

std::vector<BYTE> read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(WaveOutTest, AlsaDefaultReceivesThePlayersBytes)
{
    use_backend("alsa");
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, pcm_format(WAVE_FORMAT_PCM, 2, 44100, 16)), MMSYSERR_NOERROR);
    size_t waited = 0;
    std::vector<BYTE> written = play_like_player(api, hwo, 4, 16384, 300, [&] { waited = signals_wait(event, waited); });
    EXPECT_EQ(signals_of(event), 300u);
    std::vector<BYTE> arrived = read_all(alsa_output("default"));
    ASSERT_EQ(arrived.size(), written.size());
    EXPECT_TRUE(arrived == written);
}

TEST_F(WaveOutTest, AlsaNamedPcmKeepsSplitFrames)
{
    // 24-bit stereo packs 6 bytes a frame, so 16384-byte buffers split
    // frames, and the last buffer ends on one.
    use_backend("alsa:qz_named");
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, pcm_format(WAVE_FORMAT_PCM, 2, 48000, 24)), MMSYSERR_NOERROR);
    std::vector<std::vector<BYTE>> bufs(5);
    std::vector<WAVEHDR> hdr(5);
    std::vector<BYTE> written;
    for (size_t i = 0; i < bufs.size(); ++i) {
        fill_pattern(bufs[i], i == 4 ? 16382 : 16384, unsigned(i));
        written.insert(written.end(), bufs[i].begin(), bufs[i].end());
        hdr[i] = {};
        hdr[i].lpData = reinterpret_cast<LPSTR>(bufs[i].data());
        hdr[i].dwBufferLength = DWORD(bufs[i].size());
        api.prepare(hwo, &hdr[i], sizeof(WAVEHDR));
        ASSERT_EQ(api.write(hwo, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    await_signals(bufs.size());
    for (WAVEHDR& h : hdr)
        api.unprepare(hwo, &h, sizeof(WAVEHDR));
    ASSERT_EQ(api.close(hwo), MMSYSERR_NOERROR);
    std::vector<BYTE> arrived = read_all(alsa_output("qz_named"));
    ASSERT_EQ(arrived.size(), written.size());
    EXPECT_TRUE(arrived == written);
}

TEST_F(WaveOutTest, AlsaFloatAndEightBitOpen)
{
    use_backend("alsa");
    for (const FormatRecord& f : {pcm_format(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32), pcm_format(WAVE_FORMAT_PCM, 1, 8000, 8),
                                  extensible_format(false, 6, 48000, 32, 24, 0x3F)}) {
        HWAVEOUT hwo = nullptr;
        EXPECT_EQ(open(&hwo, f), MMSYSERR_NOERROR) << f.wfx.wFormatTag << "/" << f.wfx.wBitsPerSample;
        if (hwo) {
            EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR);
        }
    }
}
