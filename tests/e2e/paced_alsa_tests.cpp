// The player's real ALSA backend on a PCM paced like a sound card
// (tests/paced_pcm): what the card played, as its pointer passed it, is the
// file's PCM looped and scaled, byte for byte.

#include <sndfile.h>

#include <cmath>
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
        if (!qzhost_play_unchecked(session, wav.c_str(), err, sizeof err))
            note("%s", err);
        CHECK(wait_for_size(played, PLAYED_BYTES));
        CHECK(qzhost_quit(session, nullptr, 0));
        CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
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

// Longer than the player waits for a stop before it takes its thread for
// stuck and drops the plays after it.
static const DWORD FROZEN_MS = 3500;

// A sound server frozen while the player plays: the stop must not hang in
// the device, so the play sent straight after it goes ahead (its open waits
// for the thaw, as a frozen server's client does) instead of being dropped.
static void play_after_a_stop_on_a_frozen_server_is_heard()
{
    char dirTemplate[] = "/tmp/qzmusic-e2e-frozen-XXXXXX";
    REQUIRE(mkdtemp(dirTemplate) != nullptr);
    std::string dir = dirTemplate;
    std::string wav = dir + "/music.wav";
    std::string played = dir + "/played.raw";
    std::string fault = dir + "/fault";
    REQUIRE(write_wav(wav, FORMAT, make_pcm16(FRAMES, FORMAT.channels, 3)));
    REQUIRE(write_paced_home(dir + "/home", dir + "/card.stats", played, fault));
    {
        ScopedEnv home("HOME", dir + "/home");
        ScopedEnv waveOut("QZMUSIC_WAVE_OUT", "alsa");
        qzhost_options options;
        qzhost_options_init(&options);
        qzhost_session* session = start_player(&options);
        REQUIRE(session != nullptr);
        REQUIRE(qzhost_play_unchecked(session, wav.c_str(), nullptr, 0));
        CHECK(wait_for_size(played, PLAYED_BYTES / 4));
        REQUIRE(set_paced_fault(fault, "block"));
        Sleep(200);
        CHECK(qzhost_stop(session, nullptr, 0));
        CHECK(qzhost_play_unchecked(session, wav.c_str(), nullptr, 0));
        Sleep(FROZEN_MS);
        long long thawedAt = file_size(played);
        REQUIRE(set_paced_fault(fault, ""));
        CHECK(wait_for_size(played, size_t(thawedAt) + PLAYED_BYTES / 4));
        CHECK(qzhost_quit(session, nullptr, 0));
        CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
        close_player(session);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// An IMA ADPCM file of `frames` mono frames written by libsndfile, and
// libsndfile's own decode of it.
static bool write_ima_adpcm(const std::string& path, size_t frames, std::vector<unsigned char>* decoded)
{
    SF_INFO info = {};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::vector<double> wave(frames);
    for (size_t i = 0; i < frames; ++i)
        wave[i] = 0.5 * std::sin(i * 0.05) + 0.3 * std::sin(i * 0.71);
    sf_writef_double(f, wave.data(), sf_count_t(frames));
    sf_close(f);
    info = {};
    f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return false;
    decoded->resize(size_t(info.frames) * 2);
    sf_count_t got = sf_readf_short(f, reinterpret_cast<short*>(decoded->data()), info.frames);
    sf_close(f);
    return got == info.frames && got > 0;
}

// The player hands the device the file's blocks, looped; the device
// decodes them, and the card plays libsndfile's decode of the file, looped.
// Compressed sound is played as stored, whatever the volume.
static void alsa_backend_on_a_paced_card_plays_ima_adpcm_decoded()
{
    char dirTemplate[] = "/tmp/qzmusic-e2e-paced-XXXXXX";
    REQUIRE(mkdtemp(dirTemplate) != nullptr);
    std::string dir = dirTemplate;
    std::string wav = dir + "/music.wav";
    std::string stats = dir + "/card.stats";
    std::string played = dir + "/played.raw";
    std::vector<unsigned char> decoded;
    // Not a whole number of the player's buffers, so that the loop point
    // falls inside one, and blocks are split across buffers.
    REQUIRE(write_ima_adpcm(wav, 5000, &decoded));
    const size_t playedBytes = 22050 * 2;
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
        if (!qzhost_play_unchecked(session, wav.c_str(), err, sizeof err))
            note("%s", err);
        CHECK(wait_for_size(played, playedBytes));
        CHECK(qzhost_quit(session, nullptr, 0));
        CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
        close_player(session);
    }

    PacedStats card;
    REQUIRE(read_paced_stats(stats, &card));
    CHECK_EQ(card.opens, 1);
    CHECK_EQ(card.rate, 22050);
    CHECK(card.format == "S16_LE");
    std::vector<unsigned char> data = read_all(played);
    CHECK(data.size() >= playedBytes);
    long mismatch = first_mismatch16(data, decoded, 65536);
    if (mismatch >= 0)
        note("played sound differs at byte %ld of %lu", mismatch, static_cast<unsigned long>(data.size()));
    CHECK_EQ(mismatch, -1);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

const TestCase PACED_ALSA_TESTS[] = {
    {"alsa_backend_on_a_paced_card_plays_the_looped_pcm", alsa_backend_on_a_paced_card_plays_the_looped_pcm},
    {"play_after_a_stop_on_a_frozen_server_is_heard", play_after_a_stop_on_a_frozen_server_is_heard},
    {"alsa_backend_on_a_paced_card_plays_ima_adpcm_decoded", alsa_backend_on_a_paced_card_plays_ima_adpcm_decoded},
};
const size_t PACED_ALSA_TEST_COUNT = sizeof PACED_ALSA_TESTS / sizeof PACED_ALSA_TESTS[0];
