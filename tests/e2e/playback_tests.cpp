// Playback end to end: what a play command makes the player hand to the wave
// output library. On Linux the library's capture sink writes each device
// open to DIR/0001.wav, DIR/0002.wav, ... with exactly the bytes played.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "capture_file.h"
#include "e2e.h"
#include "wav_fixture.h"

namespace fs = std::filesystem;

static const PcmFormat FORMAT = {2, 44100, 16};
// Neither length divides the 16384-byte output buffer, so the loop point
// falls inside a buffer.
static const size_t FRAMES_A = 1000;
static const size_t FRAMES_B = 1500;
// Enough for several loops and more than the four primed buffers.
static const size_t ENOUGH_BYTES = 5 * 16384;
// Bounds the part of a fast capture that is compared.
static const size_t MAX_COMPARED = 4u << 20;

// One capture directory with two fixture files in it.
struct Stage {
    std::string dir;
    std::string fileA, fileB;
    std::vector<unsigned char> pcmA, pcmB;
};

static bool capture_supported()
{
#ifdef _WIN32
    skip_test("the capture sink is the Linux wave output library's");
    return false;
#else
    return true;
#endif
}

// Makes a fresh directory and points the wave output library of players
// started from now on at it.
static bool make_stage(const char* test, const char* sink, Stage* stage)
{
    fs::path dir = make_test_folder(test);
    if (dir.empty())
        return false;
    stage->dir = dir.string();
    stage->fileA = (dir / "a.wav").string();
    stage->fileB = (dir / "b.wav").string();
    stage->pcmA = make_pcm16(FRAMES_A, FORMAT.channels, 1);
    stage->pcmB = make_pcm16(FRAMES_B, FORMAT.channels, 2);
    set_env("QZMUSIC_WAVE_OUT", std::string(sink) + ":" + stage->dir);
    return write_wav(stage->fileA, FORMAT, stage->pcmA) && write_wav(stage->fileB, FORMAT, stage->pcmB);
}

static void drop_stage(const Stage& stage)
{
    remove_test_folder(stage.dir);
}

static std::string capture_path(const Stage& stage, int open)
{
    char name[16];
    snprintf(name, sizeof name, "%04d.wav", open);
    return (fs::path(stage.dir) / name).string();
}

// Waits until the capture of device open `open` holds at least `bytes`
// bytes.
static bool wait_for_capture(const Stage& stage, int open, size_t bytes)
{
    return wait_for_size(capture_path(stage, open), bytes);
}

// Checks that capture `open` is `pcm` looped from its start, scaled by
// `volume`, for more than one loop.
static void check_capture(const Stage& stage, int open, const std::vector<unsigned char>& pcm, int32_t volume)
{
    Capture capture;
    REQUIRE(read_capture(capture_path(stage, open), MAX_COMPARED, &capture));
    CHECK_EQ(capture.format.channels, FORMAT.channels);
    CHECK_EQ(capture.format.rate, FORMAT.rate);
    CHECK_EQ(capture.format.bits, FORMAT.bits);
    CHECK(capture.data.size() > pcm.size());
    long mismatch = first_mismatch16(capture.data, pcm, volume);
    if (mismatch >= 0)
        note("capture %d differs at byte %ld of %lu (loop length %lu)", open, mismatch,
             static_cast<unsigned long>(capture.data.size()), static_cast<unsigned long>(pcm.size()));
    CHECK_EQ(mismatch, -1);
}

static qzhost_session* start_with(int32_t volume)
{
    qzhost_options options;
    qzhost_options_init(&options);
    options.volume = volume;
    return start_player(&options);
}

static void play_or_fail(qzhost_session* session, const std::string& path)
{
    char err[512];
    if (!qzhost_play_unchecked(session, path.c_str(), err, sizeof err))
        note("%s", err);
}

static void looped_pcm_is_scaled_by_volume_until_quit()
{
    if (!capture_supported())
        return;
    const int32_t volumes[] = {32768, 65535, 65536, 1000000, 0, -1};
    for (int32_t volume : volumes) {
        Stage stage;
        REQUIRE(make_stage("volume", "capture-fast", &stage));
        qzhost_session* session = start_with(volume);
        REQUIRE(session != nullptr);
        play_or_fail(session, stage.fileA);
        bool played = wait_for_capture(stage, 1, ENOUGH_BYTES);
        CHECK(played);
        CHECK(qzhost_quit(session, nullptr, 0));
        CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
        close_player(session);
        if (played) {
            note("volume %ld", static_cast<long>(volume));
            check_capture(stage, 1, stage.pcmA, volume);
        }
        drop_stage(stage);
    }
}

// Every command other than a play with a path stops the output.
static void stop_commands_end_the_output()
{
    if (!capture_supported())
        return;
    struct Case {
        const char* what;
        int32_t cmd;
        bool withPath;
    };
    const Case cases[] = {
        {"cmd 0", 0, false},
        {"cmd 2 with a path", 2, true},
        {"cmd -1", -1, false},
        {"cmd 1 with an empty path", QZHOST_CMD_PLAY, false},
    };
    Stage stage;
    REQUIRE(make_stage("stop", "capture", &stage));
    qzhost_session* session = start_with(QZHOST_VOLUME_UNSCALED);
    REQUIRE(session != nullptr);
    int open = 1;
    for (const Case& c : cases) {
        note("%s", c.what);
        play_or_fail(session, stage.fileA);
        REQUIRE(wait_for_capture(stage, open, ENOUGH_BYTES / 4));
        const std::string& path = c.withPath ? stage.fileA : std::string();
        CHECK(qzhost_command_raw(session, c.cmd, path.c_str(), path.size(), nullptr, 0));
        long long size = settled_size(capture_path(stage, open));
        CHECK(size > 0);
        Sleep(SETTLE_MS);
        CHECK_EQ(file_size(capture_path(stage, open)), size);
        CHECK_EQ(file_size(capture_path(stage, open + 1)), -1);
        check_capture(stage, open, stage.pcmA, QZHOST_VOLUME_UNSCALED);
        open++;
    }
    CHECK(qzhost_quit(session, nullptr, 0));
    CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
    close_player(session);
    drop_stage(stage);
}

static void play_while_playing_switches_files()
{
    if (!capture_supported())
        return;
    Stage stage;
    REQUIRE(make_stage("switch", "capture", &stage));
    qzhost_session* session = start_with(QZHOST_VOLUME_UNSCALED);
    REQUIRE(session != nullptr);
    play_or_fail(session, stage.fileA);
    CHECK(wait_for_capture(stage, 1, ENOUGH_BYTES / 4));
    play_or_fail(session, stage.fileB);
    CHECK(wait_for_capture(stage, 2, ENOUGH_BYTES / 4));
    CHECK(qzhost_quit(session, nullptr, 0));
    CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
    close_player(session);
    check_capture(stage, 1, stage.pcmA, QZHOST_VOLUME_UNSCALED);
    check_capture(stage, 2, stage.pcmB, QZHOST_VOLUME_UNSCALED);
    CHECK_EQ(file_size(capture_path(stage, 3)), -1);
    drop_stage(stage);
}

// A play command written before the player starts is taken at once unless
// seq holds the value the player starts from.
static void command_written_before_start()
{
    if (!capture_supported())
        return;
    struct Case {
        uint32_t seq;
        bool taken;
    };
    const Case cases[] = {{QZHOST_SEQ_NONE, false}, {0, true}, {7, true}};
    for (const Case& c : cases) {
        note("seq %lu at start", static_cast<unsigned long>(c.seq));
        Stage stage;
        REQUIRE(make_stage("preset", "capture", &stage));
        qzhost_options options;
        qzhost_options_init(&options);
        options.seq = c.seq;
        options.cmd = QZHOST_CMD_PLAY;
        snprintf(options.path, sizeof options.path, "%s", stage.fileA.c_str());
        qzhost_session* session = start_player(&options);
        REQUIRE(session != nullptr);
        if (c.taken) {
            CHECK(wait_for_capture(stage, 1, ENOUGH_BYTES / 4));
            check_capture(stage, 1, stage.pcmA, QZHOST_VOLUME_UNSCALED);
        } else {
            Sleep(SETTLE_MS);
            CHECK_EQ(file_size(capture_path(stage, 1)), -1);
            // The sink works: the next command plays.
            play_or_fail(session, stage.fileB);
            CHECK(wait_for_capture(stage, 1, ENOUGH_BYTES / 4));
            check_capture(stage, 1, stage.pcmB, QZHOST_VOLUME_UNSCALED);
        }
        CHECK(qzhost_quit(session, nullptr, 0));
        CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
        close_player(session);
        drop_stage(stage);
    }
}

static void quit_set_at_start_takes_no_command()
{
    if (!capture_supported())
        return;
    Stage stage;
    REQUIRE(make_stage("quitfirst", "capture", &stage));
    qzhost_options options;
    qzhost_options_init(&options);
    options.seq = 0;
    options.cmd = QZHOST_CMD_PLAY;
    options.quit = 1;
    snprintf(options.path, sizeof options.path, "%s", stage.fileA.c_str());
    qzhost_session* session = start_player(&options);
    REQUIRE(session != nullptr);
    CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
    close_player(session);
    CHECK_EQ(file_size(capture_path(stage, 1)), -1);
    drop_stage(stage);
}

// The block's path holds 259 characters and a NUL; one that fills all 260
// bytes is cut to its first 259.
static void longest_paths_play()
{
    if (!capture_supported())
        return;
    Stage stage;
    REQUIRE(make_stage("longpath", "capture", &stage));
    std::string longPath = stage.dir + "/";
    REQUIRE(longPath.size() < MAX_PATH - 10);
    longPath += std::string(MAX_PATH - 1 - longPath.size() - 4, 'x') + ".wav";
    REQUIRE(longPath.size() == MAX_PATH - 1);
    std::error_code ec;
    fs::copy_file(stage.fileA, longPath, ec);
    REQUIRE(!ec);
    std::string unterminated = longPath + "z";

    qzhost_session* session = start_with(QZHOST_VOLUME_UNSCALED);
    REQUIRE(session != nullptr);
    play_or_fail(session, longPath);
    CHECK(wait_for_capture(stage, 1, ENOUGH_BYTES / 4));
    CHECK(qzhost_command_raw(session, QZHOST_CMD_PLAY, unterminated.c_str(), MAX_PATH, nullptr, 0));
    CHECK(wait_for_capture(stage, 2, ENOUGH_BYTES / 4));
    CHECK(qzhost_quit(session, nullptr, 0));
    CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
    close_player(session);
    check_capture(stage, 1, stage.pcmA, QZHOST_VOLUME_UNSCALED);
    check_capture(stage, 2, stage.pcmA, QZHOST_VOLUME_UNSCALED);
    drop_stage(stage);
}

// Every byte value once, in an order that puts no two neighbours together,
// `channels` times over; the loop length does not divide the buffers.
static std::vector<unsigned char> companded_fixture(uint16_t channels)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < 256u * channels + 6; i++)
        bytes.push_back(static_cast<unsigned char>((i * 37) % 256));
    return bytes;
}

// A-law and mu-law bytes are no linear samples: scaling them would turn
// mu-law silence loud and swap loud and quiet A-law. At every volume they
// are played as stored: on Linux the capture holds the very bytes with
// their own format tag; on Windows the system decodes them, and the device
// hears the decoded samples unscaled.
static void companded_data_plays_as_stored()
{
    const int32_t volumes[] = {0, 32768, 65535};
    const PcmFormat format = {2, 44100, 8};
    const std::vector<unsigned char> bytes = companded_fixture(format.channels);
#ifdef _WIN32
    // A copy: setting a variable may move the environment that it points into.
    const char* named = device_capture();
    if (named == nullptr)
        return;
    const std::string capturePath = named;
#endif
    for (uint16_t tag : {TAG_ALAW, TAG_MULAW}) {
        for (int32_t volume : volumes) {
            note("format tag %u, volume %ld", static_cast<unsigned>(tag), static_cast<long>(volume));
            Stage stage;
            REQUIRE(make_stage("companded", "capture-fast", &stage));
            REQUIRE(write_wav(stage.fileA, format, bytes, tag));
#ifdef _WIN32
            std::vector<unsigned char> decoded;
            for (unsigned char b : bytes) {
                uint16_t s = static_cast<uint16_t>(tag == TAG_ALAW ? alaw_to_linear(b) : mulaw_to_linear(b));
                decoded.push_back(static_cast<unsigned char>(s));
                decoded.push_back(static_cast<unsigned char>(s >> 8));
            }
            play_on_default_device(capturePath.c_str(), stage.fileA, volume, decoded, QZHOST_VOLUME_UNSCALED);
#else
            qzhost_session* session = start_with(volume);
            REQUIRE(session != nullptr);
            play_or_fail(session, stage.fileA);
            CHECK(wait_for_capture(stage, 1, ENOUGH_BYTES));
            CHECK(qzhost_quit(session, nullptr, 0));
            CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
            close_player(session);
            Capture capture;
            REQUIRE(read_capture(capture_path(stage, 1), MAX_COMPARED, &capture));
            CHECK_EQ(capture.tag, tag);
            CHECK_EQ(capture.format.bits, 8);
            CHECK(capture.data.size() > bytes.size());
            long wrong = -1;
            for (size_t i = 0; i < capture.data.size() && wrong < 0; i++)
                if (capture.data[i] != bytes[i % bytes.size()])
                    wrong = static_cast<long>(i);
            CHECK_EQ(wrong, -1);
#endif
            drop_stage(stage);
        }
    }
}

const TestCase PLAYBACK_TESTS[] = {
    {"looped_pcm_is_scaled_by_volume_until_quit", looped_pcm_is_scaled_by_volume_until_quit},
    {"stop_commands_end_the_output", stop_commands_end_the_output},
    {"play_while_playing_switches_files", play_while_playing_switches_files},
    {"command_written_before_start", command_written_before_start},
    {"quit_set_at_start_takes_no_command", quit_set_at_start_takes_no_command},
    {"longest_paths_play", longest_paths_play},
    {"companded_data_plays_as_stored", companded_data_plays_as_stored},
};
const size_t PLAYBACK_TEST_COUNT = sizeof PLAYBACK_TESTS / sizeof PLAYBACK_TESTS[0];
