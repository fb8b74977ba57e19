// The player's real ALSA backend on a PCM paced like a sound card
// (tests/paced_pcm): what the card played, as its pointer passed it, is the
// file's PCM looped and scaled, byte for byte.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "capture_file.h"
#include "e2e.h"
#include "paced_home.h"
#include "scoped_env.h"
#include "wav_fixture.h"

static const PcmFormat FORMAT = {2, 44100, 16};
// The loop point falls inside the player's buffers and the card's periods.
static const size_t FRAMES = 3001;
// About a second and a half of sound: many loops, several of the backend's
// buffers, and short enough for a quick suite.
static const size_t PLAYED_BYTES = 66150 * 4;
static const int32_t VOLUME = 32768;

static std::vector<unsigned char> read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

static void alsa_backend_on_a_paced_card_plays_the_looped_pcm()
{
    char dirTemplate[] = "/tmp/qzmusic-e2e-paced-XXXXXX";
    REQUIRE(mkdtemp(dirTemplate) != nullptr);
    std::string dir = dirTemplate;
    std::string wav = dir + "/music.wav";
    std::string stats = dir + "/card.stats";
    std::string played = dir + "/played.raw";
    std::vector<unsigned char> pcm = make_pcm16(FRAMES, FORMAT.channels, 3);
    REQUIRE(write_wav(wav, FORMAT, pcm));
    REQUIRE(write_paced_home(dir + "/home", stats, played));
    {
        ScopedEnv home("HOME", dir + "/home");
        ScopedEnv waveOut("QZMUSIC_WAVE_OUT", "alsa");
        qzhost_options options;
        qzhost_options_init(&options);
        options.volume = VOLUME;
        qzhost_session* session = start_player(&options);
        REQUIRE(session != nullptr);
        char err[512];
        if (!qzhost_play(session, wav.c_str(), err, sizeof err))
            note("%s", err);
        CHECK(wait_for_size(played, PLAYED_BYTES));
        CHECK(qzhost_quit(session, nullptr, 0));
        CHECK_EQ(exit_code_within(session, EXIT_WAIT_MS), 0);
        close_player(session);
    }

    PacedStats card;
    REQUIRE(read_paced_stats(stats, &card));
    CHECK_EQ(card.opens, 1);
    CHECK_EQ(card.rate, FORMAT.rate);
    CHECK(card.format == "S16_LE");
    // Timing is the machine's: xruns are shown, not judged.
    note("card: period %u, buffer %u, avail_min %u frames; %llu wake-ups, %llu xruns", card.period, card.buffer,
         card.availMin, static_cast<unsigned long long>(card.wakeups), static_cast<unsigned long long>(card.xruns));
    std::vector<unsigned char> data = read_all(played);
    CHECK_EQ(data.size(), card.played * 4);
    CHECK(data.size() >= PLAYED_BYTES);
    long mismatch = first_mismatch16(data, pcm, VOLUME);
    if (mismatch >= 0)
        note("played sound differs at byte %ld of %lu", mismatch, static_cast<unsigned long>(data.size()));
    CHECK_EQ(mismatch, -1);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

const TestCase PACED_ALSA_TESTS[] = {
    {"alsa_backend_on_a_paced_card_plays_the_looped_pcm", alsa_backend_on_a_paced_card_plays_the_looped_pcm},
};
const size_t PACED_ALSA_TEST_COUNT = sizeof PACED_ALSA_TESTS / sizeof PACED_ALSA_TESTS[0];
