// The library as the player meets it: found in the system directory through
// the platform layer's run-time binding, signalling a real auto-reset event
// that the caller waits on with a time-out.
#include "alsa_home.h"
#include "harness.h"
#include "player_binding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

std::vector<BYTE> play_through(const WaveOutApi& api)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(event, nullptr);
    HWAVEOUT hwo = nullptr;
    // The fastest format, so that 300 buffers pass in under a second on a
    // sink held to real time.
    FormatRecord f = pcm_format(WAVE_FORMAT_PCM, 8, 192000, 32);
    EXPECT_EQ(api.open(&hwo, WAVE_MAPPER, &f.wfx, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    std::vector<BYTE> written;
    if (hwo)
        written = play_like_player(api, hwo, 4, 16384, 300, [&] { WaitForSingleObject(event, 100); });
    CloseHandle(event);
    return written;
}

}  // namespace

TEST(WaveOutThroughPlatform, CaptureHoldsThePlayersBytes)
{
    std::string dir = make_temp_dir();
    setenv("QZMUSIC_WAVE_OUT", ("capture-fast:" + dir).c_str(), 1);
    std::vector<BYTE> written = play_through(bind_like_player());
    WavFile wav = read_wav(dir + "/0001.wav");
    ASSERT_TRUE(wav.wellFormed) << wav.problem;
    EXPECT_EQ(wav.data.size(), written.size());
    EXPECT_TRUE(wav.data == written);
    remove_tree(dir);
}

TEST(WaveOutThroughPlatform, AlsaFilePluginReceivesThePlayersBytes)
{
    setenv("QZMUSIC_WAVE_OUT", "alsa", 1);
    std::vector<BYTE> written = play_through(bind_like_player());
    std::ifstream in(alsa_output("default"), std::ios::binary);
    std::vector<BYTE> arrived((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(arrived.size(), written.size());
    EXPECT_TRUE(arrived == written);
}
