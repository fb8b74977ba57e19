// Compressed music as a game plays it: each format through qzhost_play,
// decoded once into the cache and looped by the player, equals what the
// format's reference decoder made of the same file, loop after loop, within
// one step of rounding; a loop holds exactly the samples the encoder was
// given. The files and their reference decodes are made on Linux
// (scripts/make-format-fixtures.sh) in the folder QZ_FORMAT_FIXTURES names,
// so that the Windows builds compare against the same decodes under Wine.
// There, where no capture sink exists, the decoded entry that the player
// was sent is compared.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "capture_file.h"
#include "decode.h"
#include "e2e.h"
#include "qzhost_internal.h"
#include "session.h"
#include "tool_process.h"
#include "wav_fixture.h"

namespace fs = std::filesystem;

namespace {

// Enough loops of every fixture (at most 1.5 s) to see three loop points.
const size_t COMPARED_LOOPS = 4;
// How long a decode may take: a bound for a hang, not a figure.
const uint32_t DECODE_WAIT_MS = 60000;

std::string fixture_dir()
{
    const char* dir = getenv("QZ_FORMAT_FIXTURES");
    if (dir == nullptr || dir[0] == '\0') {
        skip_test("QZ_FORMAT_FIXTURES names no folder of compressed fixtures (scripts/make-format-fixtures.sh)");
        return std::string();
    }
    return dir;
}

struct Stage {
    std::string dir;
    std::string capture;
};

// A fresh folder with the player's capture and the cache in it.
bool make_stage(const char* test, Stage* stage)
{
    fs::path dir = make_test_folder(test);
    std::error_code ec;
    if (dir.empty() || !fs::create_directories(dir / "capture", ec))
        return false;
    stage->dir = dir.string();
    stage->capture = (dir / "capture").string();
    set_env("QZMUSIC_WAVE_OUT", "capture-fast:" + stage->capture);
#ifdef _WIN32
    set_env("LOCALAPPDATA", (dir / "cache").string());
#else
    set_env("XDG_CACHE_HOME", (dir / "cache").string());
#endif
    return true;
}

void drop_stage(const Stage& stage)
{
    remove_test_folder(stage.dir);
}

int16_t sample_at(const std::vector<unsigned char>& data, size_t i)
{
    return static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
}

// The largest difference between `data` and `loop` repeated from its start,
// over the whole samples of `data`.
int worst_looped_difference(const std::vector<unsigned char>& data, const std::vector<unsigned char>& loop)
{
    size_t samples = data.size() / 2, loopSamples = loop.size() / 2;
    int worst = 0;
    for (size_t i = 0; i < samples && loopSamples > 0; i++) {
        int d = std::abs(sample_at(data, i) - sample_at(loop, i % loopSamples));
        worst = d > worst ? d : worst;
    }
    return worst;
}

// Waits until the session's decode is over; false when it still runs.
bool wait_decoded(qzhost_session* session, qzhost_status* status)
{
    for (uint32_t waited = 0; waited < DECODE_WAIT_MS; waited += 20) {
        char err[256];
        if (!qzhost_get_status(session, status, err, sizeof err)) {
            note("%s", err);
            return false;
        }
        if (!status->decoding)
            return true;
        Sleep(20);
    }
    return false;
}

// Starts a player on the default options and plays `music` on it until its
// decode is over; `session` stays null when any of that fails.
void play_until_decoded(const std::string& music, qzhost_session** session, qzhost_status* status)
{
    *session = nullptr;
    qzhost_options options;
    qzhost_options_init(&options);
    qzhost_session* started = start_player(&options);
    REQUIRE(started != nullptr);
    char err[512];
    REQUIRE(qzhost_play(started, music.c_str(), err, sizeof err));
    REQUIRE(wait_decoded(started, status));
    *session = started;
}

void play_format(const char* test, const char* file, const char* input, const char* format)
{
    std::string fixtures = fixture_dir();
    if (fixtures.empty())
        return;
    Stage stage;
    REQUIRE(make_stage(test, &stage));
    std::string music = (fs::path(fixtures) / file).string();
    Capture reference, source;
    REQUIRE(read_capture(music + ".ref.wav", 64u << 20, &reference));
    REQUIRE(read_capture((fs::path(fixtures) / input).string(), 64u << 20, &source));
    // The reference decoder gives back exactly what the encoder was given.
    CHECK_EQ(reference.data.size(), source.data.size());

    qzhost_file_info info;
    char err[512];
    REQUIRE(qzhost_check_file(music.c_str(), &info, err, sizeof err));
    CHECK(strcmp(info.format, format) == 0);
    CHECK_EQ(info.decoded, 1);
    CHECK_EQ(info.sampleRate, reference.format.rate);
    CHECK_EQ(info.channels, reference.format.channels);
    CHECK_EQ(info.bitsPerSample, 16);

    qzhost_session* session;
    qzhost_status status;
    play_until_decoded(music, &session, &status);
    REQUIRE(session != nullptr);
    CHECK_EQ(status.lastEnd, QZHOST_END_NONE);
    CHECK(strcmp(status.path, music.c_str()) == 0);
    std::vector<unsigned char> played;
    PcmFormat playedFormat = {0, 0, 0};
#ifdef _WIN32
    // No capture sink: the decoded entry that the player was sent.
    close_player(session);
    std::string entry;
    bool present = false;
    REQUIRE(qz_cache_lookup(music.c_str(), &entry, &present, err, sizeof err));
    REQUIRE(present);
    Capture decoded;
    REQUIRE(read_capture(entry, 64u << 20, &decoded));
    CHECK_EQ(decoded.data.size(), reference.data.size());
    played = decoded.data;
    playedFormat = decoded.format;
#else
    std::string capture = (fs::path(stage.capture) / "0001.wav").string();
    size_t wanted = 44 + COMPARED_LOOPS * reference.data.size();
    REQUIRE(wait_for_size(capture, wanted));
    close_player(session);
    Capture captured;
    REQUIRE(read_capture(capture, COMPARED_LOOPS * reference.data.size(), &captured));
    CHECK_EQ(captured.data.size(), COMPARED_LOOPS * reference.data.size());
    played = captured.data;
    playedFormat = captured.format;
#endif
    CHECK_EQ(playedFormat.rate, reference.format.rate);
    CHECK_EQ(playedFormat.channels, reference.format.channels);
    CHECK_EQ(playedFormat.bits, 16);
    int worst = worst_looped_difference(played, reference.data);
    note("%s: worst difference from the reference decoder %d, loop %lu frames, encoder's input %lu frames", format,
         worst, static_cast<unsigned long>(reference.data.size() / 2 / reference.format.channels),
         static_cast<unsigned long>(source.data.size() / 2 / source.format.channels));
    CHECK(worst <= 1);
    drop_stage(stage);
}

void vorbis_loops_as_its_reference_decode()
{
    play_format("vorbis", "vorbis.ogg", "input-44100.wav", "Ogg Vorbis");
}

void vorbis_mono_loops_as_its_reference_decode()
{
    play_format("vorbis-mono", "vorbis-mono.ogg", "input-22050-mono.wav", "Ogg Vorbis");
}

void opus_loops_as_its_reference_decode()
{
    play_format("opus", "opus.opus", "input-48000.wav", "Opus");
}

void flac_loops_as_its_reference_decode()
{
    play_format("flac", "flac.flac", "input-44100.wav", "FLAC");
}

void mp3_loops_as_its_reference_decode()
{
    play_format("mp3", "mp3.mp3", "input-44100.wav", "MP3");
}

// Plays the Vorbis fixture in a session that restarts its player, until it
// is decoded; `entry` gets its cache entry. Null when it could not.
qzhost_session* play_decoded(const std::string& music, std::string* entry, qzhost_status* status,
                             uint32_t entryTouchMs = 0)
{
    qzhost_options options;
    qzhost_options_init(&options);
    options.restart = 1;
    options.entryTouchMs = entryTouchMs;
    qzhost_session* session = start_player(&options);
    char err[512];
    bool present = false;
    if (session == nullptr || !qzhost_play(session, music.c_str(), err, sizeof err) ||
        !wait_decoded(session, status) || !qz_cache_lookup(music.c_str(), entry, &present, err, sizeof err) ||
        !present)
        return nullptr;
    return session;
}

#ifndef _WIN32
// The cache entry that a session plays was evicted under it (by hand, or
// after the game had been stopped): the player started again after a crash
// finds it decoded anew, and plays it. On Windows the player holds the entry
// open, which no one can remove meanwhile.
void an_evicted_entry_is_decoded_again_for_a_restarted_player()
{
    std::string fixtures = fixture_dir();
    if (fixtures.empty())
        return;
    Stage stage;
    REQUIRE(make_stage("evicted", &stage));
    std::string music = (fs::path(fixtures) / "vorbis.ogg").string(), entry, full;
    qzhost_status status;
    qzhost_session* session = play_decoded(music, &entry, &status);
    REQUIRE(session != nullptr);
    char err[512];
    REQUIRE(qz_block_path(entry.c_str(), &full, err, sizeof err));
    std::error_code ec;
    REQUIRE(fs::remove(entry, ec));
    // As a crash would.
    kill(static_cast<pid_t>(status.playerPid), SIGKILL);
    bool back = false;
    for (uint32_t waited = 0; waited < DECODE_WAIT_MS && !back; waited += 20) {
        Sleep(20);
        REQUIRE(qzhost_get_status(session, &status, err, sizeof err));
        back = status.restarts == 1 && status.running == 1 && !status.decoding;
    }
    REQUIRE(back);
    CHECK_EQ(status.lastEnd, QZHOST_END_SIGNAL);
    CHECK_EQ(status.playing, 1);
    CHECK(strcmp(status.path, music.c_str()) == 0);
    CHECK(fs::is_regular_file(entry, ec));
    qzhost_block* block = qzhost_get_block(session);
    REQUIRE(block != nullptr);
    CHECK(strcmp(block->path, full.c_str()) == 0);
    CHECK_EQ(block->cmd, QZHOST_CMD_PLAY);
    close_player(session);
    drop_stage(stage);
}
#endif

// Eviction spares only entries touched within five minutes: the session
// marks the entry it plays as in use again and again (once a minute; here,
// so that the case needn't wait a minute, every half second), however long
// it plays it.
void the_entry_that_plays_is_kept_in_use()
{
    std::string fixtures = fixture_dir();
    if (fixtures.empty())
        return;
    Stage stage;
    REQUIRE(make_stage("in-use", &stage));
    std::string music = (fs::path(fixtures) / "vorbis.ogg").string(), entry;
    qzhost_status status;
    qzhost_session* session = play_decoded(music, &entry, &status, 500);
    REQUIRE(session != nullptr);
    // The time is set through a handle opened for writing. On Windows the
    // player shares the entry only for reading while it reads it whole, just
    // after the decode, so the change is tried again until that read is over.
    std::error_code ec;
    fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(entry, old, ec);
    for (uint32_t waited = 0; ec && waited < exit_wait_ms(); waited += 50) {
        Sleep(50);
        fs::last_write_time(entry, old, ec);
    }
    if (ec)
        printf("  cannot set the entry's time: %s\n", ec.message().c_str());
    REQUIRE(!ec);
    bool touched = false;
    for (uint32_t waited = 0; waited < exit_wait_ms() && !touched; waited += 100) {
        Sleep(100);
        touched = fs::last_write_time(entry, ec) > old + std::chrono::minutes(30);
    }
    CHECK(touched);
    close_player(session);
    drop_stage(stage);
}

#ifdef _WIN32
// The decoder inherits the pipe it writes to and no other inheritable handle
// of the game: the write end of a game's pipe, closed by the game while the
// decoder runs, leaves the pipe broken. Judged only while the decode was
// still running after the look, so that an early end proves nothing false.
void the_decoder_inherits_no_handle_of_the_game()
{
    std::string fixtures = fixture_dir();
    if (fixtures.empty())
        return;
    Stage stage;
    REQUIRE(make_stage("inherit", &stage));
    std::string music = (fs::path(fixtures) / "flac.flac").string(), entry;
    char err[512];
    bool present = false;
    REQUIRE(qz_cache_lookup(music.c_str(), &entry, &present, err, sizeof err));
    int conclusive = 0;
    for (int attempt = 0; attempt < 5 && conclusive == 0; attempt++) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        REQUIRE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
        QzDecode* decode = qz_decode_start(player_path(), music.c_str(), entry, err, sizeof err);
        CloseHandle(writeEnd);
        DWORD available = 0;
        bool broken = !PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) &&
                      GetLastError() == ERROR_BROKEN_PIPE;
        if (decode == nullptr) {
            note("%s", err);
            CloseHandle(readEnd);
            REQUIRE(decode != nullptr);
        }
        if (qz_decode_poll(decode, 0, nullptr, nullptr) == QZ_DECODE_RUNNING) {
            conclusive++;
            CHECK(broken);
        }
        qz_decode_free(decode);
        CloseHandle(readEnd);
    }
    if (conclusive == 0)
        note("every decode ended before the pipe was looked at: nothing shown");
    drop_stage(stage);
}
#endif

// A file that turns out not to decode: play took it (its start looked
// right), the decode fails, the state tells why and names the file, and the
// player stays silent.
void a_damaged_file_is_told_in_the_state()
{
    std::string fixtures = fixture_dir();
    if (fixtures.empty())
        return;
    Stage stage;
    REQUIRE(make_stage("damaged", &stage));
    FILE* in = fopen((fs::path(fixtures) / "flac.flac").string().c_str(), "rb");
    REQUIRE(in != nullptr);
    std::vector<unsigned char> bytes(1u << 20);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), in));
    fclose(in);
    bytes.resize(bytes.size() / 2);
    std::string music = (fs::path(stage.dir) / "cut.flac").string();
    REQUIRE(write_bytes(music, bytes));
    char err[512];
    CHECK(!qzhost_prepare(music.c_str(), nullptr, nullptr, err, sizeof err));
    CHECK(strncmp(err, music.c_str(), music.size()) == 0);
    qzhost_session* session;
    qzhost_status status;
    play_until_decoded(music, &session, &status);
    REQUIRE(session != nullptr);
    CHECK_EQ(status.lastEnd, QZHOST_END_DECODE_FAILED);
    CHECK(strncmp(status.reason, music.c_str(), music.size()) == 0);
#ifndef _WIN32
    Sleep(SETTLE_MS);
    CHECK_EQ(file_size((fs::path(stage.capture) / "0001.wav").string()), -1);
#endif
    close_player(session);
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(stage.dir) / "cache" / "qzmusic", ec))
        CHECK(e.path().extension() != ".part" && e.path().extension() != ".wav");
    drop_stage(stage);
}

// The tool: prepare decodes ahead and says what each file holds, or why
// not, with exit code 1 when one can't be decoded; the interactive play of
// a prepared file answers as for a WAVE.
void the_tool_prepares_and_plays_compressed_files()
{
    std::string fixtures = fixture_dir();
    if (fixtures.empty())
        return;
    Stage stage;
    REQUIRE(make_stage("tool", &stage));
    std::string ogg = (fs::path(fixtures) / "vorbis.ogg").string();
    std::string mp3 = (fs::path(fixtures) / "mp3.mp3").string();
    std::string text = (fs::path(stage.dir) / "notes.ogg").string();
    REQUIRE(write_bytes(text, Bytes(100, 'x')));
    std::string input = (fs::path(stage.dir) / "input.txt").string();
    std::string output = (fs::path(stage.dir) / "output.txt").string();
    REQUIRE(write_bytes(input, Bytes()));
    ToolProcess* tool = tool_start(program_beside_self("qzmusic-host"), {"--player", player_path(), "prepare", ogg, text, mp3},
                                   input, output);
    REQUIRE(tool != nullptr);
    CHECK_EQ(tool_wait(tool, DECODE_WAIT_MS), 1);
    tool_close(tool);
    std::string expected = "prepared " + ogg + ": Ogg Vorbis, 44100 Hz, stereo, 1.50 s loop\n" +
                           "qzmusic-host: cannot prepare " + text +
                           ": not a format qzmusic plays (WAVE, Ogg Vorbis, Opus, FLAC or MP3)\n" + "prepared " + mp3 +
                           ": MP3, 44100 Hz, stereo, 1.50 s loop\n";
    std::string got = read_text(output);
    if (got != expected)
        note("got \"%s\", expected \"%s\"", got.c_str(), expected.c_str());
    CHECK(got == expected);

    std::string script = "play " + ogg + "\nquit\n";
    REQUIRE(write_bytes(input, Bytes(script.begin(), script.end())));
    tool = tool_start(program_beside_self("qzmusic-host"), {"--player", player_path(), "interactive"}, input, output);
    REQUIRE(tool != nullptr);
    CHECK_EQ(tool_wait(tool, DECODE_WAIT_MS), 0);
    tool_close(tool);
    expected = "ready (play FILE, stop, volume PCT, rawvolume N, quit)\nok playing " + ogg +
               ": Ogg Vorbis, 44100 Hz, stereo, 1.50 s loop\nok quit\n";
    got = read_text(output);
    if (got != expected)
        note("got \"%s\", expected \"%s\"", got.c_str(), expected.c_str());
    CHECK(got == expected);
    drop_stage(stage);
}

}  // namespace

const TestCase FORMAT_TESTS[] = {
    {"vorbis_loops_as_its_reference_decode", vorbis_loops_as_its_reference_decode},
    {"vorbis_mono_loops_as_its_reference_decode", vorbis_mono_loops_as_its_reference_decode},
    {"opus_loops_as_its_reference_decode", opus_loops_as_its_reference_decode},
    {"flac_loops_as_its_reference_decode", flac_loops_as_its_reference_decode},
    {"mp3_loops_as_its_reference_decode", mp3_loops_as_its_reference_decode},
#ifndef _WIN32
    {"an_evicted_entry_is_decoded_again_for_a_restarted_player",
     an_evicted_entry_is_decoded_again_for_a_restarted_player},
#endif
    {"the_entry_that_plays_is_kept_in_use", the_entry_that_plays_is_kept_in_use},
#ifdef _WIN32
    {"the_decoder_inherits_no_handle_of_the_game", the_decoder_inherits_no_handle_of_the_game},
#endif
    {"a_damaged_file_is_told_in_the_state", a_damaged_file_is_told_in_the_state},
    {"the_tool_prepares_and_plays_compressed_files", the_tool_prepares_and_plays_compressed_files},
};
const size_t FORMAT_TEST_COUNT = sizeof FORMAT_TESTS / sizeof FORMAT_TESTS[0];
