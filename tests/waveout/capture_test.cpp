// The capture sinks: file numbering, a file that is valid while it grows,
// and backends that can't start.
#include "fixture.h"

#include <fstream>

namespace {

const FormatRecord CD = pcm_format(WAVE_FORMAT_PCM, 2, 44100, 16);

void open_and_close(WaveOutTest& t)
{
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(t.open(&hwo, CD), MMSYSERR_NOERROR);
    ASSERT_EQ(WaveOutTest::api.close(hwo), MMSYSERR_NOERROR);
}

}  // namespace

TEST_F(WaveOutTest, EachOpenWritesTheNextFile)
{
    open_and_close(*this);
    open_and_close(*this);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"0001.wav", "0002.wav"}));
    WavFile empty = read_wav(dir + "/0002.wav");
    EXPECT_TRUE(empty.wellFormed) << empty.problem;
    EXPECT_TRUE(empty.data.empty());

    // Numbering goes on after the highest file there, not into a gap.
    std::ofstream(dir + "/0007.wav").put('x');
    open_and_close(*this);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"0001.wav", "0002.wav", "0007.wav", "0008.wav"}));
}

TEST_F(WaveOutTest, PacedFileIsWellFormedWhileItGrows)
{
    use_backend("capture:" + dir);
    HWAVEOUT hwo = nullptr;
    // 100 ms buffers of 8-bit mono, odd-sized so the pad byte comes and goes.
    FormatRecord f = pcm_format(WAVE_FORMAT_PCM, 1, 8000, 8);
    ASSERT_EQ(open(&hwo, f), MMSYSERR_NOERROR);
    auto started = std::chrono::steady_clock::now();
    std::vector<BYTE> written;
    size_t waited = 0;
    unsigned checks = 0;
    written = play_like_player(api, hwo, 2, 801, 10, [&] {
        waited = signals_wait(event, waited);
        WavFile wav = read_wav(dir + "/0001.wav", true);
        EXPECT_TRUE(wav.wellFormed) << wav.problem;
        EXPECT_GE(wav.data.size(), waited * 801);
        ++checks;
    });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printf("paced capture: 1.00 s of sound took %.3f s\n", seconds);
    EXPECT_GT(checks, 0u);
    WavFile wav = read_wav(dir + "/0001.wav");
    ASSERT_TRUE(wav.wellFormed) << wav.problem;
    EXPECT_TRUE(wav.data == written);
}

TEST_F(WaveOutTest, BackendThatCannotStartFailsTheOpen)
{
    struct Case {
        std::string value;
        MMRESULT expected;
    };
    const Case cases[] = {
        {"capture:/proc/no/such/dir", MMSYSERR_NODRIVER},
        {"capture-fast:/proc/self", MMSYSERR_NODRIVER},
        {"alsa:qz_no_such_pcm", MMSYSERR_NODRIVER},
        {"capture:", MMSYSERR_BADDEVICEID},
        {"speaker", MMSYSERR_BADDEVICEID},
    };
    int threads = thread_count();
    for (const Case& c : cases) {
        use_backend(c.value);
        HWAVEOUT hwo = nullptr;
        EXPECT_EQ(open(&hwo, CD), c.expected) << c.value;
        EXPECT_EQ(hwo, nullptr) << c.value;
    }
    EXPECT_EQ(thread_count(), threads);

    // Nothing else broke: the next open on a working sink goes ahead.
    use_backend("capture-fast:" + dir);
    open_and_close(*this);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"0001.wav"});
}
