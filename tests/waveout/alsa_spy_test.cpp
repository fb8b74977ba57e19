// The ALSA backend's period and buffer, and what it does after a short
// write, seen from the calls it makes into alsa-lib (alsa_spy.h).
#include "alsa_home.h"
#include "alsa_spy.h"
#include "fixture.h"

#include <fstream>
#include <iterator>

namespace {

struct PeriodCase {
    const char* name;
    FormatRecord format;
    unsigned long period;  // frames
};

// One period is one 16 KiB buffer of sound, so that the device thread
// wakes once per buffer, but never longer than the player's 100 ms wait.
const PeriodCase PERIODS[] = {
    {"cd_one_buffer", pcm_format(WAVE_FORMAT_PCM, 2, 44100, 16), 4096},
    {"split_frames_whole_frames", pcm_format(WAVE_FORMAT_PCM, 2, 48000, 24), 2730},
    {"fast_one_buffer", pcm_format(WAVE_FORMAT_PCM, 8, 192000, 32), 512},
    {"slow_capped_at_100ms", pcm_format(WAVE_FORMAT_PCM, 1, 8000, 8), 800},
    {"mono16_capped_at_100ms", pcm_format(WAVE_FORMAT_PCM, 1, 44100, 16), 4410},
};

void PrintTo(const PeriodCase& c, std::ostream* os)
{
    *os << c.name;
}

class AlsaPeriod : public WaveOutTest, public testing::WithParamInterface<PeriodCase> {};

}  // namespace

TEST_P(AlsaPeriod, OneBufferOfSoundTwoPeriodsARing)
{
    use_backend("alsa:null");
    spy_reset();
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, GetParam().format), MMSYSERR_NOERROR);
    AlsaSpy spy = spy_read();
    EXPECT_EQ(spy.period, GetParam().period);
    EXPECT_EQ(spy.buffer, 2 * GetParam().period);
    EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Formats, AlsaPeriod, testing::ValuesIn(PERIODS),
                         [](const testing::TestParamInfo<PeriodCase>& p) { return std::string(p.param.name); });

// A write that ALSA takes only in part means its ring is full: the device
// thread waits for room at once rather than write again to be told so, and
// the bytes still arrive whole and in order.
TEST_F(WaveOutTest, ShortWriteWaitsForRoom)
{
    use_backend("alsa");
    remove(alsa_output("default").c_str());
    spy_reset();
    spy_cut_writes(true);
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, pcm_format(WAVE_FORMAT_PCM, 8, 192000, 32)), MMSYSERR_NOERROR);
    size_t waited = 0;
    std::vector<BYTE> written = play_like_player(api, hwo, 4, 16384, 24, [&] { waited = signals_wait(event, waited); });
    AlsaSpy spy = spy_read();
    spy_cut_writes(false);
    EXPECT_GT(spy.shortWrites, 24u);
    EXPECT_EQ(spy.writesUnawaited, 0u);
    std::ifstream in(alsa_output("default"), std::ios::binary);
    std::vector<BYTE> arrived((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(arrived == written);
}
