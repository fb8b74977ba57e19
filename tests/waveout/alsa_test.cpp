// The ALSA backend, played into ALSA's file plugin (see main.cpp).
#include "alsa_home.h"
#include "fixture.h"

#include <alsa/asoundlib.h>
#include <chrono>
#include <fstream>
#include <iterator>

namespace {

// The highest rate and widest frame, so that many buffers pass quickly now
// that every PCM is held to real time.
const FormatRecord FAST = pcm_format(WAVE_FORMAT_PCM, 8, 192000, 32);

std::vector<BYTE> read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Declared by alsa-lib's header outside its extern "C" block.
extern "C" snd_local_error_handler_t set_local_handler(snd_local_error_handler_t handler) __asm__(
    "snd_lib_error_set_local");

size_t g_gameMessages = 0;

void game_handler(const char*, int, const char*, int, const char*, ...)
{
    ++g_gameMessages;
}

}  // namespace

// A game that loads the library (to play, or only to ask whether a device
// opens) keeps ALSA's process-wide error handler as it was, alsa-lib's own
// or one of its own, which still hears what ALSA says during the library's
// calls; and the calling thread's handler is given back after each call.
TEST_F(WaveOutTest, AlsaErrorHandlersOfTheProcessAndCallerAreLeftAsTheyWere)
{
    snd_lib_error_set_handler(nullptr);
    const snd_lib_error_handler_t alsaOwn = snd_lib_error;
    for (snd_lib_error_handler_t handler : {alsaOwn, snd_lib_error_handler_t(game_handler)}) {
        SCOPED_TRACE(handler == alsaOwn ? "alsa-lib's handler" : "the game's handler");
        snd_lib_error_set_handler(handler == alsaOwn ? nullptr : handler);
        g_gameMessages = 0;

        use_backend("alsa");
        HWAVEOUT hwo = nullptr;
        ASSERT_EQ(open(&hwo, FAST), MMSYSERR_NOERROR);
        EXPECT_EQ(snd_lib_error, handler);
        size_t waited = 0;
        play_like_player(api, hwo, 4, 16384, 8, [&] { waited = signals_wait(event, waited); });
        EXPECT_EQ(snd_lib_error, handler);

        use_backend("alsa:qz_missing");
        EXPECT_EQ(open(&hwo, FAST), MMSYSERR_NODRIVER);
        EXPECT_EQ(api.open(nullptr, WAVE_MAPPER, &FAST.wfx, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NODRIVER);
        EXPECT_EQ(snd_lib_error, handler);
        EXPECT_EQ(set_local_handler(nullptr), nullptr);
        if (handler != alsaOwn) {
            EXPECT_GT(g_gameMessages, 0u) << "ALSA's complaint about the missing PCM went elsewhere";
        }
    }
    snd_lib_error_set_handler(nullptr);
}

TEST_F(WaveOutTest, AlsaDefaultReceivesThePlayersBytes)
{
    use_backend("alsa");
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, FAST), MMSYSERR_NOERROR);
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
                                  extensible_format(false, 6, 48000, 32, 24, 0x3F),
                                  pcm_format(WAVE_FORMAT_ALAW, 1, 8000, 8), pcm_format(WAVE_FORMAT_MULAW, 2, 44100, 8)}) {
        HWAVEOUT hwo = nullptr;
        EXPECT_EQ(open(&hwo, f), MMSYSERR_NOERROR) << f.wfx.wFormatTag << "/" << f.wfx.wBitsPerSample;
        if (hwo) {
            EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR);
        }
    }
}

// The file plugin onto the null PCM, and the null PCM itself, take whatever
// they are given at once. The player's queue must still be handed over at
// the rate it plays: at no moment more than the queue plus ALSA's buffer
// (two periods, none over 100 ms) ahead of the clock.
TEST_F(WaveOutTest, AlsaSinkWithoutClockIsHeldToRealTime)
{
    const size_t QUEUED = 4, BUF = 16384, TOTAL = 16;
    const FormatRecord CD = pcm_format(WAVE_FORMAT_PCM, 2, 44100, 16);
    const double RATE = CD.wfx.nAvgBytesPerSec;
    const double MAX_RING_S = 0.2;
    for (const char* sink : {"alsa", "alsa:null"}) {
        SCOPED_TRACE(sink);
        signals_reset();
        use_backend(sink);
        remove(alsa_output("default").c_str());
        auto opened = std::chrono::steady_clock::now();
        HWAVEOUT hwo = nullptr;
        ASSERT_EQ(open(&hwo, CD), MMSYSERR_NOERROR);
        size_t waited = 0;
        double worst = -1e9;
        std::vector<BYTE> written = play_like_player(api, hwo, QUEUED, BUF, TOTAL, [&] {
            waited = signals_wait(event, waited);
            double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
            double handedOver = double(waited + QUEUED) * BUF;
            double ahead = handedOver - QUEUED * BUF - elapsed * RATE;
            if (ahead > worst)
                worst = ahead;
        });
        printf("%s: at most %.0f ms ahead of the clock beside the queue\n", sink, worst * 1000 / RATE);
        EXPECT_LE(worst, MAX_RING_S * RATE);
        if (strcmp(sink, "alsa") == 0) {
            EXPECT_TRUE(read_all(alsa_output("default")) == written);
        }
    }
}
