// Start-up, attach and the ways the player ends, independent of playback.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "e2e.h"
#include "wav_fixture.h"

namespace fs = std::filesystem;

// No process has this id on Linux (above the largest pid_max) nor on
// Windows (ids there are multiples of 4).
static const uint32_t UNUSED_PID = 0x7FFFFFFEu;
// How long a stop waits for the player thread before it gives up on it.
static const DWORD STOP_WAIT_MS = 3000;
// Shorter than that wait: a quit answered within it has not waited for a
// stuck thread once more. The margin covers ThreadSanitizer's second at exit.
static const DWORD STUCK_QUIT_ANSWER_MS = 2500;

// Each case runs with a valid block whose quit is set, so a player that
// wrongly accepted the command line would end with 0, not 1.
static void bad_command_lines_fail_the_start()
{
    struct Case {
        const char* args;
        long exitCode;
    };
    const std::string pid = std::to_string(GetCurrentProcessId());
    const std::string withTail = "@NAME " + pid + " and more words";
    const std::string quoted = "\"@NAME\" " + pid;
    const std::string missing = "qzmusic-e2e-no-such-mapping " + pid;
    const Case cases[] = {
        {"", 1},                 // nothing after the program's name
        {"@NAME", 1},            // a name alone
        {"@NAME abc", 1},        // no decimal number after the name
        {quoted.c_str(), 1},     // quotes stay part of the name
        {missing.c_str(), 1},    // no mapping of that name
        {withTail.c_str(), 0},   // text after the number is ignored
        // Host ids are 32 bits: a larger one is refused, never cut.
        {"@NAME 4294967295", 0},
        {"@NAME 4294967296", 1},
        {"@NAME 4294967297", 1},
        {"@NAME 99999999999999999999", 1},
        {"@NAME -1", 1},
    };
    for (const Case& c : cases) {
        qzhost_options options;
        qzhost_options_init(&options);
        options.quit = 1;
        options.rawArgs = c.args;
        qzhost_session* session = start_player(&options);
        REQUIRE(session != nullptr);
        long code = exit_code_within(session, exit_wait_ms());
        if (code != c.exitCode)
            note("command line tail \"%s\"", c.args);
        CHECK_EQ(code, c.exitCode);
        close_player(session);
    }
}

struct BlockCase {
    const char* what;
    uint32_t mappingSize;
    uint32_t magic;
};

// A bad block must fail the start even though quit is set in it.
static void check_blocks_fail_the_start(const BlockCase* cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        qzhost_options options;
        qzhost_options_init(&options);
        options.mappingSize = cases[i].mappingSize;
        options.magic = cases[i].magic;
        options.quit = 1;
        qzhost_session* session = start_player(&options);
        REQUIRE(session != nullptr);
        long code = exit_code_within(session, exit_wait_ms());
        if (code != 1)
            note("case: %s", cases[i].what);
        CHECK_EQ(code, 1);
        close_player(session);
    }
}

static void wrong_magic_fails_the_start()
{
    const BlockCase cases[] = {
        {"zero magic", QZHOST_CTL_SIZE, 0},
        {"magic with its bytes swapped", QZHOST_CTL_SIZE, 0x31555A51u},
        {"magic off by one", QZHOST_CTL_SIZE, QZHOST_CTL_MAGIC + 1},
    };
    check_blocks_fail_the_start(cases, sizeof cases / sizeof cases[0]);
}

static void short_mapping_fails_the_start()
{
#ifdef _WIN32
    // Windows rounds a mapping up to whole pages, so a view of the block's
    // size maps anyway and only the page's zeros follow the host's bytes.
    skip_test("a short mapping still maps on Windows");
#else
    const BlockCase cases[] = {
        {"mapping of 4 bytes", 4, QZHOST_CTL_MAGIC},
        {"mapping one byte short", QZHOST_CTL_SIZE - 1, QZHOST_CTL_MAGIC},
    };
    check_blocks_fail_the_start(cases, sizeof cases / sizeof cases[0]);
#endif
}

static void quit_set_at_start_ends_with_0()
{
    qzhost_options options;
    qzhost_options_init(&options);
    options.quit = 1;
    qzhost_session* session = start_player(&options);
    REQUIRE(session != nullptr);
    CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
    close_player(session);
}

static void valid_block_runs_until_quit()
{
    qzhost_session* session = start_player(nullptr);
    REQUIRE(session != nullptr);
    CHECK_EQ(exit_code_within(session, ALIVE_WAIT_MS), -1);
    CHECK(qzhost_quit(session, nullptr, 0));
    CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
    close_player(session);
}

// Host id 0 names no host: the player is not watched and ends only on quit.
// An id that names no process at all is a host that has already ended,
// perhaps before the player could open it: the player ends at once with 0.
static void host_ids_that_name_no_running_host()
{
    qzhost_process gone;
    REQUIRE(spawn_process(self_path(), "e2e_tests --idle", &gone));
    qzhost_process_kill(&gone);
    qzhost_process_close(&gone);

    struct Case {
        const char* what;
        uint32_t hostPid;
        bool ends;
    };
    const Case cases[] = {
        {"host id 0", 0, false},
        {"no process of that id", UNUSED_PID, true},
        {"a host that has ended and been reaped", gone.pid, true},
    };
    for (const Case& c : cases) {
        note("%s", c.what);
        qzhost_options options;
        qzhost_options_init(&options);
        options.hostPid = c.hostPid;
        qzhost_session* session = start_player(&options);
        REQUIRE(session != nullptr);
        if (c.ends) {
            CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
        } else {
            CHECK_EQ(exit_code_within(session, ALIVE_WAIT_MS), -1);
            CHECK(qzhost_quit(session, nullptr, 0));
            CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
        }
        close_player(session);
    }
}

static void end_of_host_ends_the_player_with_0()
{
    std::string line = std::string("e2e_tests --idle");
    qzhost_process host;
    REQUIRE(spawn_process(self_path(), line.c_str(), &host));
    qzhost_options options;
    qzhost_options_init(&options);
    options.hostPid = host.pid;
    qzhost_session* session = start_player(&options);
    if (session == nullptr) {
        qzhost_process_kill(&host);
        qzhost_process_close(&host);
        REQUIRE(false);
    }
    CHECK_EQ(exit_code_within(session, ALIVE_WAIT_MS), -1);

    auto killed = std::chrono::steady_clock::now();
    qzhost_process_kill(&host);
    long code = exit_code_within(session, exit_wait_ms());
    auto ended = std::chrono::steady_clock::now();
    CHECK_EQ(code, 0);
    note("player ended %lld ms after its host was killed",
         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - killed).count()));
    qzhost_process_close(&host);
    close_player(session);
}

struct EnvSetting {
    std::string name;
    std::string value;
};

static void change_env(std::vector<EnvSetting>* saved, const std::string& name, const std::string& value)
{
    const char* old = getenv(name.c_str());
    saved->push_back({name, old != nullptr ? old : ""});
    set_env(name.c_str(), value);
}

static void restore_env(const std::vector<EnvSetting>& saved)
{
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        set_env(it->name.c_str(), it->value);
}

// The player to start, and the environment to start it in, so that it binds
// a wave output library whose waveOutReset never returns; false when there
// is none. On Linux it is the fault library beside the tests, in front of
// the capture sink in `dir`. On Windows the player always binds the system's
// library; the test's runner may provide, in QZ_STUCK_PLAYER, a copy of the
// player that binds one that gets stuck instead (scripts/test-windows.sh
// does, under wine64).
static bool stuck_device(const std::string& dir, std::string* player, std::vector<EnvSetting>* settings)
{
#ifdef QZ_FAULT_SYSTEM_DIR
    *player = player_path();
    *settings = {{"QZMUSIC_SYSTEM_DIR", QZ_FAULT_SYSTEM_DIR},
                 {"QZ_FAULT_WAVE", "reset-hang"},
                 {"QZMUSIC_WAVE_OUT", "capture:" + dir}};
    return true;
#else
    (void)dir;
    (void)settings;
    const char* stuck = getenv("QZ_STUCK_PLAYER");
    if (stuck == nullptr || stuck[0] == '\0')
        return false;
    *player = stuck;
    return true;
#endif
}

// A device stuck in its reset: the stop gives up on the player thread after
// its wait; from then on quit is answered within a poll, not after another
// wait for the thread.
static void quit_after_a_stop_gave_up_on_a_stuck_device()
{
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec) / ("qzmusic-e2e-" + std::to_string(GetCurrentProcessId()) + "-stuck");
    fs::remove_all(dir, ec);
    REQUIRE(fs::create_directories(dir, ec));
    std::string file = (dir / "loop.wav").string();
    const PcmFormat format = {2, 44100, 16};
    REQUIRE(write_wav(file, format, make_pcm16(4410, format.channels, 1)));
    std::string player;
    std::vector<EnvSetting> settings, saved;
    if (!stuck_device(dir.string(), &player, &settings)) {
        skip_test("no wave output library that gets stuck: QZ_STUCK_PLAYER is not set");
        fs::remove_all(dir, ec);
        return;
    }
    for (const EnvSetting& setting : settings)
        change_env(&saved, setting.name, setting.value);
    qzhost_session* session = start_player(nullptr, player.c_str());
    restore_env(saved);
    REQUIRE(session != nullptr);
    CHECK(qzhost_play_unchecked(session, file.c_str(), nullptr, 0));
    Sleep(500);
    CHECK(qzhost_stop(session, nullptr, 0));
    Sleep(STOP_WAIT_MS + 1000);

    CHECK(qzhost_quit(session, nullptr, 0));
    auto quit = std::chrono::steady_clock::now();
    long answered = exit_code_within(session, STUCK_QUIT_ANSWER_MS);
    long code = answered != -1 ? answered : exit_code_within(session, exit_wait_ms());
    note("quit ended the player %lld ms after it was asked",
         static_cast<long long>(
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quit).count()));
    CHECK_EQ(answered, 0);
    CHECK_EQ(code, 0);
    close_player(session);
    fs::remove_all(dir, ec);
}

const TestCase STARTUP_TESTS[] = {
    {"bad_command_lines_fail_the_start", bad_command_lines_fail_the_start},
    {"wrong_magic_fails_the_start", wrong_magic_fails_the_start},
    {"short_mapping_fails_the_start", short_mapping_fails_the_start},
    {"quit_set_at_start_ends_with_0", quit_set_at_start_ends_with_0},
    {"valid_block_runs_until_quit", valid_block_runs_until_quit},
    {"host_ids_that_name_no_running_host", host_ids_that_name_no_running_host},
    {"end_of_host_ends_the_player_with_0", end_of_host_ends_the_player_with_0},
    {"quit_after_a_stop_gave_up_on_a_stuck_device", quit_after_a_stop_gave_up_on_a_stuck_device},
};
const size_t STARTUP_TEST_COUNT = sizeof STARTUP_TESTS / sizeof STARTUP_TESTS[0];
