// The capture sinks: file numbering, a file that is valid while it grows,
// and backends that can't start.
#include "fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

const FormatRecord CD = pcm_format(WAVE_FORMAT_PCM, 2, 44100, 16);

// Opens with the CD record on whichever backend the fixture has selected and closes at once,
// writing no buffers. Each call should add one file with an empty data chunk. The ASSERTs here
// leave only this helper, not the calling test.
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
    // The planted 0007.wav holds one byte and is no WAV at all. The next number comes from the
    // names alone, so 0008.wav follows it and no new file fills the gap at 0003.
    open_and_close(*this);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"0001.wav", "0002.wav", "0007.wav", "0008.wav"}));
}

// Numbers of any length count, beyond what any integer type holds, and the
// next file is the one after the highest, however many are taken.
TEST_F(WaveOutTest, NumberingGoesOnAfterTheHighestOfAnyLength)
{
    // `there` lists the names planted before the open. `next` is the single name that the open
    // must add.
    struct Case {
        const char* what;
        std::vector<std::string> there;
        std::string next;
    };
    // 999999999 plus 1000000000 through 1000000999 are all taken, so the expected next file is
    // 1000001000.wav.
    std::vector<std::string> thousandTaken = {"999999999.wav"};
    for (int n = 0; n < 1000; ++n)
        thousandTaken.push_back(std::to_string(1000000000 + n) + ".wav");
    // Worked values: in "past 64 bits" the highest number exceeds any 64-bit value and the next is
    // one above it. In "leading zeros" 12 is the highest, so 13 comes next. None of the "other
    // names" count, so numbering starts at 0001.
    const Case cases[] = {
        {"ten digits", {"999999999.wav"}, "1000000000.wav"},
        {"ten digits above nine", {"999999999.wav", "1000000005.wav"}, "1000000006.wav"},
        {"the thousand after nine digits taken", thousandTaken, "1000001000.wav"},
        {"past 64 bits", {"7.wav", "0099999999999999999999.wav"}, "100000000000000000000.wav"},
        {"leading zeros", {"0.wav", "00000.wav", "12.wav", "0011.wav"}, "0013.wav"},
        {"other names", {"x1.wav", "5.wave", "7.wav.tmp", ".wav", "3 .wav"}, "0001.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an emptied directory, and a failed mkdir ends the whole test.
        remove_tree(dir);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        for (const std::string& name : c.there)
            std::ofstream(dir + "/" + name).put('x');
        open_and_close(*this);
        std::vector<std::string> now = list_dir(dir);
        std::vector<std::string> there = c.there;
        // set_difference needs both ranges sorted. The test relies on list_dir returning names in
        // sorted order, as the exact vector comparisons elsewhere do too.
        std::sort(there.begin(), there.end());
        std::vector<std::string> added;
        std::set_difference(now.begin(), now.end(), there.begin(), there.end(), std::back_inserter(added));
        EXPECT_EQ(added, std::vector<std::string>{c.next});
    }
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
    // Ten 801-byte buffers, two at a time, make 8010 bytes, which is 1.00 s at 8000 bytes a
    // second. After each wait the file is read mid-growth: it must parse and already hold every
    // finished buffer.
    written = play_like_player(api, hwo, 2, 801, 10, [&] {
        waited = signals_wait(event, waited);
        WavFile wav = read_wav(dir + "/0001.wav", true);
        EXPECT_TRUE(wav.wellFormed) << wav.problem;
        EXPECT_GE(wav.data.size(), waited * 801);
        ++checks;
    });
    // The timing is only printed, never asserted.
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
    // Each refused open must leave no thread behind, so the thread count after all cases must
    // match this one.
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
