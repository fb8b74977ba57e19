// End-to-end tests: the real qzmusic process driven through the host
// library. Usage: e2e_tests [--emulated] [--player PATH] [TEST...]
// The player defaults to the one beside this program. The runners of the
// fully emulated stages pass --emulated (see emulated()). With --idle the
// program only sleeps: the tests start it as a stand-in host process.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "e2e.h"

// An idle stand-in host exits by itself in case nobody kills it.
static const DWORD IDLE_MS = 60000;

static char s_player[1024];
static char s_self[1024];
static std::vector<qzhost_session*> s_sessions;
static bool s_emulated;

const char* player_path()
{
    return s_player;
}

const char* self_path()
{
    return s_self;
}

bool emulated()
{
    return s_emulated;
}

uint32_t capture_wait_ms()
{
    return s_emulated ? EMULATED_CAPTURE_WAIT_MS : CAPTURE_WAIT_MS;
}

uint32_t exit_wait_ms()
{
    return s_emulated ? EMULATED_EXIT_WAIT_MS : EXIT_WAIT_MS;
}

// Wine's CreateProcess now and then refuses a start that the next attempt
// makes, on a loaded machine: a fault of the environment, not of what these
// cases test. There a start is tried again, and every refusal is shown; on
// Linux a start is tried once.
#ifdef _WIN32
static const int START_TRIES = 3;
#else
static const int START_TRIES = 1;
#endif
static const DWORD START_RETRY_MS = 500;

qzhost_session* start_player(const qzhost_options* options, const char* player)
{
    qzhost_session* session = nullptr;
    char err[512];
    for (int attempt = 1; !qzhost_start_with(player != nullptr ? player : s_player, options, &session, err, sizeof err);
         attempt++) {
        note("%s", err);
        if (attempt == START_TRIES)
            return nullptr;
        Sleep(START_RETRY_MS);
    }
    s_sessions.push_back(session);
    return session;
}

qzhost_session* start_session(const char* player, char* err, size_t errSize)
{
    qzhost_session* session = nullptr;
    if (!qzhost_start(player, &session, err, errSize))
        return nullptr;
    s_sessions.push_back(session);
    return session;
}

bool spawn_process(const char* application, const char* commandLine, qzhost_process* process)
{
    char err[512];
    for (int attempt = 1; !qzhost_spawn(application, commandLine, process, err, sizeof err); attempt++) {
        note("%s", err);
        if (attempt == START_TRIES)
            return false;
        Sleep(START_RETRY_MS);
    }
    return true;
}

void close_player(qzhost_session* session)
{
    s_sessions.erase(std::remove(s_sessions.begin(), s_sessions.end(), session), s_sessions.end());
    qzhost_close(session, 5000);
}

static void close_leftover_players()
{
    if (!s_sessions.empty())
        note("closing %lu session(s) that the test left open", static_cast<unsigned long>(s_sessions.size()));
    while (!s_sessions.empty())
        close_player(s_sessions.back());
}

void set_env(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

std::string make_test_folder(const char* test)
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec) /
                                ("qzmusic-e2e-" + std::to_string(GetCurrentProcessId()) + "-" + test);
    std::filesystem::remove_all(dir, ec);
    if (!std::filesystem::create_directories(dir, ec))
        return std::string();
    return dir.string();
}

void remove_test_folder(const std::string& dir)
{
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

long exit_code_within(qzhost_session* session, uint32_t timeoutMs)
{
    uint32_t code = 0;
    if (!qzhost_wait(session, timeoutMs, &code))
        return -1;
    return static_cast<long>(code);
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--idle") == 0) {
        Sleep(IDLE_MS);
        return 0;
    }
    char err[512];
    int first = 1;
    if (argc >= 2 && strcmp(argv[1], "--emulated") == 0) {
        s_emulated = true;
        first = 2;
    }
    if (argc >= first + 2 && strcmp(argv[first], "--player") == 0) {
        snprintf(s_player, sizeof s_player, "%s", argv[first + 1]);
        first += 2;
    }
    Shard shard = {0, 1};
    if (argc >= first + 2 && strcmp(argv[first], "--shard") == 0) {
        unsigned k = 0, n = 0;
        char end = 0;
        if (sscanf(argv[first + 1], "%u/%u%c", &k, &n, &end) != 2 || n == 0 || k == 0 || k > n) {
            fprintf(stderr, "e2e_tests: --shard wants K/N with 1 <= K <= N, not %s\n", argv[first + 1]);
            return 2;
        }
        shard = {k - 1, n};
        first += 2;
    }
    if (s_player[0] == '\0' && !qzhost_default_player(s_player, sizeof s_player, err, sizeof err)) {
        fprintf(stderr, "e2e_tests: %s\n", err);
        return 1;
    }
    if (!qzhost_self_path(s_self, sizeof s_self, err, sizeof err)) {
        fprintf(stderr, "e2e_tests: %s\n", err);
        return 1;
    }
    FILE* player = fopen(s_player, "rb");
    if (player == nullptr) {
        fprintf(stderr, "e2e_tests: no player at %s\n", s_player);
        return 1;
    }
    fclose(player);
    printf("player: %s%s\n", s_player, s_emulated ? " (emulated: silence inside a stream is no fault)" : "");

    const TestCase* tables[] = {STARTUP_TESTS, PLAYBACK_TESTS, WINDOWS_PLAYBACK_TESTS, HOST_TOOL_TESTS, SESSION_TESTS,
                                FORMAT_TESTS,
#ifndef _WIN32
                                HOSTILE_TESTS, FAULT_TESTS, PACED_ALSA_TESTS,
#endif
    };
    const size_t counts[] = {STARTUP_TEST_COUNT, PLAYBACK_TEST_COUNT, WINDOWS_PLAYBACK_TEST_COUNT, HOST_TOOL_TEST_COUNT,
                             SESSION_TEST_COUNT, FORMAT_TEST_COUNT,
#ifndef _WIN32
                             HOSTILE_TEST_COUNT, FAULT_TEST_COUNT, PACED_ALSA_TEST_COUNT,
#endif
    };
    return run_tests(tables, counts, sizeof tables / sizeof tables[0], argv + first,
                     static_cast<size_t>(argc - first), shard, close_leftover_players);
}
