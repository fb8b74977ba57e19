// A game's session end to end, through the public calls: a player that ends
// unasked comes back by itself and plays on at the same volume, one that
// keeps ending is left after the bound, a quit is never undone, a start
// that fails says why, and a game's own SIGCHLD handling takes nothing from
// the session. The state is checked after each.

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "capture_file.h"
#include "tool_process.h"
#include "e2e.h"
#include "wav_fixture.h"

#ifndef _WIN32
#include "pidfd.h"
#include "process.h"

#include <alsa/asoundlib.h>
#include <clocale>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace fs = std::filesystem;

static const PcmFormat FORMAT = {2, 44100, 16};
static const size_t FRAMES = 1000;
// Several loops, and more than the player's primed buffers.
static const size_t SOME_BYTES = 5 * 16384;
static const size_t MAX_COMPARED = 1u << 20;
// A capture that holds more than its header holds sound.
static const size_t FIRST_SOUND_BYTES = 1024;

// A fresh folder with a file to play, where the players started from now
// on write their captures (Linux).
struct Scene {
    std::string dir;
    std::string file;
    std::vector<unsigned char> pcm;
};

static bool make_scene(const char* test, Scene* scene)
{
    fs::path dir = make_test_folder(test);
    if (dir.empty())
        return false;
    scene->dir = dir.string();
    scene->file = (dir / "music.wav").string();
    scene->pcm = make_pcm16(FRAMES, FORMAT.channels, 7);
#ifndef _WIN32
    // Paced as a card plays: these players play for as long as a case
    // waits on them, which an unpaced capture would fill a disk with.
    set_env("QZMUSIC_WAVE_OUT", "capture:" + scene->dir);
#endif
    return write_wav(scene->file, FORMAT, scene->pcm);
}

static void drop_scene(const Scene& scene)
{
    remove_test_folder(scene.dir);
}

#ifndef _WIN32
static std::string capture_path(const Scene& scene, int open)
{
    char name[16];
    snprintf(name, sizeof name, "%04d.wav", open);
    return (fs::path(scene.dir) / name).string();
}
#endif

static qzhost_status status_of(qzhost_session* session)
{
    qzhost_status status;
    memset(&status, 0, sizeof status);
    char err[256];
    if (!qzhost_get_status(session, &status, err, sizeof err))
        note("status: %s", err);
    return status;
}

// Waits, within a bound, until `done` holds of the session's state; the
// last state seen is left in `status`.
template <class Done>
static bool wait_for_state(qzhost_session* session, Done done, qzhost_status* status, uint32_t timeoutMs)
{
    for (uint32_t waited = 0;; waited += 10) {
        *status = status_of(session);
        if (done(*status))
            return true;
        if (waited >= timeoutMs)
            return false;
        Sleep(10);
    }
}

// Ends the player from outside the session, as a crash would.
static void kill_player(uint32_t pid)
{
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (process != nullptr) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

static long elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Kill the player mid-play, several times: each time a new player plays the
// same file at the same volume, by itself, and the state tells the restart
// and the end. The time from the kill to the new player's first sound is
// printed.
static void a_killed_player_comes_back_at_the_same_volume()
{
    Scene scene;
    REQUIRE(make_scene("restart", &scene));
    char err[512] = "";
    qzhost_session* session = start_session(player_path(), err, sizeof err);
    if (session == nullptr)
        note("%s", err);
    REQUIRE(session != nullptr);
    CHECK(qzhost_set_volume(session, 50, err, sizeof err));
    CHECK(qzhost_play(session, scene.file.c_str(), err, sizeof err));
    int32_t raw = 0;
    qzhost_volume_from_percent(50, &raw);
#ifndef _WIN32
    REQUIRE(wait_for_size(capture_path(scene, 1), SOME_BYTES));
#endif
    const uint32_t KILLS = 3;
    for (uint32_t k = 1; k <= KILLS; k++) {
        qzhost_status before = status_of(session);
        REQUIRE(before.running == 1 && before.playerPid != 0);
        auto killed = std::chrono::steady_clock::now();
        kill_player(before.playerPid);
        qzhost_status after;
        bool back = wait_for_state(
            session, [k](const qzhost_status& s) { return s.restarts == k && s.running == 1; }, &after,
            exit_wait_ms());
        CHECK(back);
#ifndef _WIN32
        bool heard = wait_for_size(capture_path(scene, static_cast<int>(k) + 1), FIRST_SOUND_BYTES);
        CHECK(heard);
        note("kill %u: the new player's first sound %ld ms after the kill", k, elapsed_ms(killed));
        // Several loops in this player's capture before the next kill, so
        // that each capture can be compared with the file below.
        CHECK(wait_for_size(capture_path(scene, static_cast<int>(k) + 1), SOME_BYTES));
        CHECK_EQ(after.lastEnd, QZHOST_END_SIGNAL);
        CHECK_EQ(after.lastCode, SIGKILL);
#else
        note("kill %u: a new player %ld ms after the kill", k, elapsed_ms(killed));
        CHECK_EQ(after.lastEnd, QZHOST_END_SIGNAL);
        CHECK_EQ(after.lastCode, 1);
#endif
        CHECK(after.playerPid != 0 && after.playerPid != before.playerPid);
        CHECK_EQ(after.playing, 1);
        CHECK_EQ(after.volume, 50);
        CHECK_EQ(after.gaveUp, 0);
        CHECK(scene.file == after.path);
        note("state: %s", after.reason);
    }
#ifndef _WIN32
    for (int open = 2; open <= static_cast<int>(KILLS) + 1; open++) {
        REQUIRE(wait_for_size(capture_path(scene, open), SOME_BYTES));
        Capture capture;
        REQUIRE(read_capture(capture_path(scene, open), MAX_COMPARED, &capture));
        CHECK(capture.data.size() > scene.pcm.size());
        CHECK_EQ(first_mismatch16(capture.data, scene.pcm, raw), -1);
    }
#endif
    close_player(session);
    drop_scene(scene);
}

// A quit ends the player for good: no restart, and the state says it quit.
static void no_restart_after_a_quit()
{
    Scene scene;
    REQUIRE(make_scene("quit", &scene));
    char err[512] = "";
    qzhost_session* session = start_session(player_path(), err, sizeof err);
    REQUIRE(session != nullptr);
    CHECK(qzhost_play(session, scene.file.c_str(), err, sizeof err));
#ifndef _WIN32
    REQUIRE(wait_for_size(capture_path(scene, 1), FIRST_SOUND_BYTES));
#endif
    CHECK(qzhost_quit(session, nullptr, 0));
    CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
    // Several of the thread's ticks.
    Sleep(500);
    qzhost_status status = status_of(session);
    CHECK_EQ(status.running, 0);
    CHECK_EQ(status.playerPid, 0);
    CHECK_EQ(status.restarts, 0);
    CHECK_EQ(status.lastEnd, QZHOST_END_EXIT);
    CHECK_EQ(status.lastCode, 0);
    CHECK_EQ(status.gaveUp, 0);
#ifndef _WIN32
    CHECK_EQ(file_size(capture_path(scene, 2)), -1);
#endif
    close_player(session);
    drop_scene(scene);
}

#ifndef _WIN32
static bool write_program(const std::string& path, const std::string& text, mode_t mode)
{
    Bytes bytes(text.begin(), text.end());
    return write_bytes(path, bytes) && chmod(path.c_str(), mode) == 0;
}

// A player that ends a moment after each start: restarted up to the bound
// within the window, then left, with the reason in the state. One that can
// no longer be started (its file gone) is tried as often, then left too.
static void a_crash_loop_is_left_after_the_bound()
{
    struct Case {
        const char* what;
        const char* script;
        uint32_t restarts;
        int32_t lastEnd;
        int32_t lastCode;
        const char* reason;
    };
    const Case cases[] = {
        {"ends each time", "#!/bin/sh\nsleep 0.3\nexit 3\n", QZHOST_RESTART_LIMIT, QZHOST_END_EXIT, 3, "code 3"},
        {"is gone after its start", "#!/bin/sh\nrm -f \"$0\"\nsleep 0.3\nexit 3\n", 0, QZHOST_END_START_FAILED,
         ERROR_FILE_NOT_FOUND, "no such file"},
    };
    for (const Case& c : cases) {
        note("a player that %s", c.what);
        Scene scene;
        REQUIRE(make_scene("loop", &scene));
        std::string player = scene.dir + "/dies";
        REQUIRE(write_program(player, c.script, 0755));
        char err[512] = "";
        qzhost_session* session = start_session(player.c_str(), err, sizeof err);
        if (session == nullptr)
            note("%s", err);
        REQUIRE(session != nullptr);
        qzhost_status status;
        CHECK(wait_for_state(session, [](const qzhost_status& s) { return s.gaveUp == 1; }, &status,
                             2 * exit_wait_ms()));
        note("state: %s", status.reason);
        CHECK_EQ(status.restarts, c.restarts);
        CHECK_EQ(status.running, 0);
        CHECK_EQ(status.lastEnd, c.lastEnd);
        CHECK_EQ(status.lastCode, c.lastCode);
        CHECK(strstr(status.reason, c.reason) != nullptr);
        Sleep(500);
        CHECK_EQ(status_of(session).restarts, c.restarts);
        close_player(session);
        drop_scene(scene);
    }
}

// Each way a start can fail, in words, and no session left.
static void a_failed_start_says_why()
{
    Scene scene;
    REQUIRE(make_scene("start", &scene));
    struct Case {
        const char* what;
        const char* name;  // null: the folder itself
        const char* text;  // null: no file
        mode_t mode;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", "none", nullptr, 0, "no such file"},
        {"not executable", "plain", "#!/bin/sh\nsleep 5\n", 0644, "permission denied"},
        {"a folder", nullptr, nullptr, 0, "a folder, not a program"},
        {"no known format", "text", "just some words\n", 0755, "not an executable"},
        {"ends at once", "quits", "#!/bin/sh\nexit 7\n", 0755, "ended at once with exit code 7"},
    };
    for (const Case& c : cases) {
        std::string path = c.name != nullptr ? scene.dir + "/" + c.name : scene.dir;
        if (c.text != nullptr)
            REQUIRE(write_program(path, c.text, c.mode));
        char err[512] = "";
        qzhost_session* session = reinterpret_cast<qzhost_session*>(&err);
        bool started = qzhost_start(path.c_str(), &session, err, sizeof err);
        note("%s: %s", c.what, err);
        CHECK(!started);
        CHECK(session == nullptr);
        CHECK(strstr(err, c.reason) != nullptr);
        if (started)
            qzhost_close(session, 1000);
    }
    drop_scene(scene);
}

static void reap_every_child(int)
{
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

// A game that ignores SIGCHLD, asks not to wait for its children, or reaps
// every child in its handler: the session still gets its player's true
// end, an orderly quit's 0 and a kill's signal, and restarts a killed one.
// Where the game has the kernel reap its children and the kernel keeps no
// exit status (before Linux 6.15), the end is told as unknown.
static void a_game_s_sigchld_takes_nothing()
{
    Scene scene;
    REQUIRE(make_scene("sigchld", &scene));
    struct Mode {
        const char* what;
        void (*handler)(int);
        int flags;
        bool kernelReaps;
        bool gameReaps;
    };
    const Mode modes[] = {
        {"ignored", SIG_IGN, 0, true, false},
        {"with SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT, true, false},
        {"reaped by the game", reap_every_child, SA_RESTART, false, true},
    };
    // Where the game's waitpid(-1) sees the player, a game that reaps every
    // child takes its status when its handler runs (for another child's
    // end) before the session's own wait: on a kernel that keeps no exit
    // information the end is then told as unknown, never as another code.
    qzhost_process probe = {nullptr, 0};
    bool seen = false;
    if (spawn_process("/bin/sleep", "sleep 5", &probe)) {
        seen = waitpid(static_cast<pid_t>(probe.pid), nullptr, WNOHANG) == 0;
        qzhost_process_kill(&probe);
        qzhost_process_close(&probe);
    }
    if (seen)
        note("the game's own waitpid sees the player here");
    int self = qz_pidfd_open(getpid());
    int unused = 0;
    bool keeps = self >= 0 && qz_pidfd_exit_status(self, &unused) != QZ_PIDFD_EXIT_UNKNOWN;
    if (self >= 0)
        close(self);
    if (!keeps)
        note("this kernel keeps no exit status of a child that it reaped by itself");
    for (const Mode& mode : modes) {
        note("SIGCHLD %s", mode.what);
        struct sigaction game = {}, saved = {};
        game.sa_handler = mode.handler;
        sigemptyset(&game.sa_mask);
        game.sa_flags = mode.flags;
        REQUIRE(sigaction(SIGCHLD, &game, &saved) == 0);

        qzhost_options options;
        qzhost_options_init(&options);
        qzhost_session* quitting = start_player(&options);
        CHECK(quitting != nullptr);
        if (quitting != nullptr) {
            CHECK(qzhost_quit(quitting, nullptr, 0));
            long code = exit_code_within(quitting, exit_wait_ms());
            if (keeps || !(mode.kernelReaps || (mode.gameReaps && seen)))
                CHECK_EQ(code, 0);
            else if (mode.kernelReaps)
                CHECK_EQ(code, static_cast<long>(QZ_EXIT_CODE_UNKNOWN));
            else
                CHECK(code == 0 || code == static_cast<long>(QZ_EXIT_CODE_UNKNOWN));
            close_player(quitting);
        }

        char err[512] = "";
        qzhost_session* session = start_session(player_path(), err, sizeof err);
        CHECK(session != nullptr);
        if (session != nullptr) {
            qzhost_status status = status_of(session);
            kill_player(status.playerPid);
            CHECK(wait_for_state(session, [](const qzhost_status& s) { return s.restarts == 1; }, &status,
                                 exit_wait_ms()));
            bool told = status.lastEnd == QZHOST_END_SIGNAL && status.lastCode == SIGKILL;
            bool unknown = status.lastEnd == QZHOST_END_EXIT && status.lastCode == -1;
            if (keeps || !(mode.kernelReaps || (mode.gameReaps && seen)))
                CHECK(told);
            else if (mode.kernelReaps)
                CHECK(unknown);
            else
                CHECK(told || unknown);
            close_player(session);
        }
        sigaction(SIGCHLD, &saved, nullptr);
    }
    drop_scene(scene);
}

// The shared-memory names that process `pid` created.
static std::vector<std::string> blocks_of(int pid)
{
    std::vector<std::string> names;
    std::string prefix = "qzmusic-" + std::to_string(pid) + "-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/shm", ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// A host killed with SIGKILL leaves its block to its player, and nothing is
// left once the player has ended, as on Windows.
static void a_killed_host_leaves_no_block_behind()
{
    Scene scene;
    REQUIRE(make_scene("killed-host", &scene));
    std::string input = scene.dir + "/input.txt";
    std::string output = scene.dir + "/tool.txt";
    REQUIRE(write_bytes(input, Bytes()));
    ToolProcess* tool = tool_start(program_beside_self("qzmusic-host"), {"--player", player_path(), "play", scene.file},
                                   input, output);
    REQUIRE(tool != nullptr);
    bool heard = wait_for_size(capture_path(scene, 1), FIRST_SOUND_BYTES);
    CHECK(heard);
    int host = tool_pid(tool);
    int player = tool_child(tool);
    CHECK_EQ(blocks_of(host).size(), 1);
    kill(host, SIGKILL);
    tool_wait(tool, exit_wait_ms());
    std::string proc = "/proc/" + std::to_string(player);
    bool ended = false;
    for (uint32_t waited = 0; waited < exit_wait_ms() && !ended; waited += 10) {
        ended = access(proc.c_str(), F_OK) != 0;
        Sleep(10);
    }
    CHECK(ended);
    CHECK_EQ(blocks_of(host).size(), 0);
    tool_close(tool);
    drop_scene(scene);
}

// What a call may not change in the game's process.
struct ProcessState {
    std::vector<std::string> dispositions;  // per signal: handler, flags, mask
    std::string mask;
    std::string locale;
    std::vector<std::string> environment;
    snd_lib_error_handler_t alsaHandler;
};

// The signals in `set`, as a string of 0s and 1s.
static std::string members(const sigset_t& set)
{
    std::string bits;
    for (int signal = 1; signal < NSIG; signal++)
        bits += sigismember(&set, signal) == 1 ? '1' : '0';
    return bits;
}

static ProcessState process_state()
{
    ProcessState state;
    for (int signal = 1; signal < NSIG; signal++) {
        struct sigaction action = {};
        sigaction(signal, nullptr, &action);
        char handler[64];
        snprintf(handler, sizeof handler, "%p %x ", reinterpret_cast<void*>(action.sa_handler),
                 static_cast<unsigned>(action.sa_flags));
        state.dispositions.push_back(handler + members(action.sa_mask));
    }
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    state.mask = members(mask);
    state.locale = setlocale(LC_ALL, nullptr);
    for (char** p = environ; *p != nullptr; p++)
        state.environment.push_back(*p);
    state.alsaHandler = snd_lib_error;
    return state;
}

// What differs, in words; empty when nothing does.
static std::string state_change(const ProcessState& before, const ProcessState& after)
{
    std::string what;
    for (size_t i = 0; i < before.dispositions.size(); i++)
        if (before.dispositions[i] != after.dispositions[i])
            what += " the disposition of signal " + std::to_string(i + 1) + ";";
    if (before.mask != after.mask)
        what += " the signal mask;";
    if (before.locale != after.locale)
        what += " the locale (" + after.locale + ");";
    if (before.environment != after.environment)
        what += " the environment;";
    if (before.alsaHandler != after.alsaHandler)
        what += " ALSA's error handler;";
    return what;
}

static void on_signal(int) {}

// Each public call, those that fail as well as those that succeed, leaves
// the signal dispositions and mask, the locale, the environment and ALSA's
// error handler as the game set them. The game here has its own handlers,
// mask and locale, so that a reset to defaults shows too.
static void no_call_changes_the_game_s_process()
{
    Scene scene;
    REQUIRE(make_scene("state", &scene));
    struct sigaction own = {}, savedUsr = {}, savedChld = {};
    own.sa_handler = on_signal;
    sigemptyset(&own.sa_mask);
    own.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &own, &savedUsr);
    sigaction(SIGCHLD, &own, &savedChld);
    sigset_t blocked, savedMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &savedMask);
    std::string savedLocale = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "C.UTF-8");

    qzhost_session* session = nullptr;
    char err[512] = "";
    std::string missing = scene.dir + "/none.wav";
    qzhost_file_info info;
    uint32_t offset = 0, size = 0;
    struct Call {
        const char* what;
        std::function<void()> run;
    };
    const Call calls[] = {
        {"version", [] { qzhost_version(); }},
        {"layout", [&] { qzhost_layout("qzhost_status", "path", &offset, &size); }},
        {"start", [&] { qzhost_start(player_path(), &session, err, sizeof err); }},
        {"start of no player", [&] { qzhost_session* none = nullptr; qzhost_start(missing.c_str(), &none, err, sizeof err); }},
        {"set_volume", [&] { qzhost_set_volume(session, 40, err, sizeof err); }},
        {"set_gain", [&] { qzhost_set_gain(session, 0.5, err, sizeof err); }},
        {"play", [&] { qzhost_play(session, scene.file.c_str(), err, sizeof err); }},
        {"play of no file", [&] { qzhost_play(session, missing.c_str(), err, sizeof err); }},
        {"get_status", [&] { qzhost_status status; qzhost_get_status(session, &status, err, sizeof err); }},
        {"stop", [&] { qzhost_stop(session, err, sizeof err); }},
        {"check_file", [&] { qzhost_check_file(scene.file.c_str(), &info, err, sizeof err); }},
        {"check_output (capture)", [&] { qzhost_check_output(player_path(), scene.file.c_str(), err, sizeof err); }},
        // The variable is set back to the same value in the same place.
        {"check_output (ALSA)",
         [&] {
             set_env("QZMUSIC_WAVE_OUT", "alsa:null");
             qzhost_check_output(player_path(), scene.file.c_str(), err, sizeof err);
             set_env("QZMUSIC_WAVE_OUT", "capture:" + scene.dir);
         }},
        {"prepare", [&] { qzhost_prepare(scene.file.c_str(), nullptr, nullptr, err, sizeof err); }},
        {"a restart", [&] {
             qzhost_status status;
             qzhost_get_status(session, &status, err, sizeof err);
             kill_player(status.playerPid);
             wait_for_state(session, [](const qzhost_status& s) { return s.restarts == 1 && s.running; }, &status,
                            exit_wait_ms());
         }},
        {"close", [&] { qzhost_close(session, 2000); session = nullptr; }},
        {"close of null", [&] { qzhost_close(nullptr, 0); }},
    };
    for (const Call& call : calls) {
        ProcessState before = process_state();
        call.run();
        std::string change = state_change(before, process_state());
        if (!change.empty())
            note("%s changed:%s", call.what, change.c_str());
        CHECK(change.empty());
    }
    setlocale(LC_ALL, savedLocale.c_str());
    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    sigaction(SIGCHLD, &savedChld, nullptr);
    sigaction(SIGUSR1, &savedUsr, nullptr);
    drop_scene(scene);
}
#endif

// Every call refuses a null session or record with a reason, and values
// out of range, without touching the session.
static void calls_refuse_what_they_can_t_take()
{
    char err[256] = "";
    CHECK(!qzhost_play(nullptr, "x.wav", err, sizeof err) && err[0] != '\0');
    err[0] = '\0';
    CHECK(!qzhost_stop(nullptr, err, sizeof err) && err[0] != '\0');
    err[0] = '\0';
    CHECK(!qzhost_set_volume(nullptr, 50, err, sizeof err) && err[0] != '\0');
    err[0] = '\0';
    CHECK(!qzhost_set_gain(nullptr, 0.5, err, sizeof err) && err[0] != '\0');
    qzhost_status status;
    err[0] = '\0';
    CHECK(!qzhost_get_status(nullptr, &status, err, sizeof err) && err[0] != '\0');
    CHECK(!qzhost_start(nullptr, nullptr, err, sizeof err));
    qzhost_close(nullptr, 0);

    Scene scene;
    REQUIRE(make_scene("refuse", &scene));
    qzhost_session* session = start_session(player_path(), err, sizeof err);
    REQUIRE(session != nullptr);
    CHECK(qzhost_set_volume(session, 30, err, sizeof err));
    const int32_t percents[] = {-1, 101, INT32_MIN, INT32_MAX};
    for (int32_t percent : percents)
        CHECK(!qzhost_set_volume(session, percent, err, sizeof err));
    const double gains[] = {-0.01, 1.01, std::nan(""), std::numeric_limits<double>::infinity()};
    for (double gain : gains)
        CHECK(!qzhost_set_gain(session, gain, err, sizeof err));
    CHECK_EQ(status_of(session).volume, 30);
    CHECK(qzhost_set_gain(session, 0.25, err, sizeof err));
    CHECK_EQ(status_of(session).volume, 25);
    CHECK(!qzhost_get_status(session, nullptr, err, sizeof err));

    // A file the player would refuse leaves the music that plays alone.
    CHECK(qzhost_play(session, scene.file.c_str(), err, sizeof err));
    std::string junk = scene.dir + "/junk.wav";
    REQUIRE(write_bytes(junk, Bytes(6, 'x')));
    const std::string refused[] = {scene.dir + "/none.wav", scene.dir, junk, ""};
    for (const std::string& path : refused) {
        err[0] = '\0';
        CHECK(!qzhost_play(session, path.c_str(), err, sizeof err));
        note("play %s: %s", path.c_str(), err);
        CHECK(err[0] != '\0');
    }
    CHECK(!qzhost_play(session, nullptr, err, sizeof err));
    status = status_of(session);
    CHECK_EQ(status.playing, 1);
    CHECK(scene.file == status.path);
#ifndef _WIN32
    Sleep(200);
    CHECK_EQ(file_size(capture_path(scene, 2)), -1);
#endif
    close_player(session);
    drop_scene(scene);
}

#ifdef _WIN32
// A game installed under a folder whose name the ANSI code page can't hold:
// the player starts from it (the path in UTF-8), plays, and is started
// again from it after a kill.
static void a_player_in_a_folder_outside_the_code_page_runs()
{
    Scene scene;
    REQUIRE(make_scene("unicode", &scene));
    std::error_code ec;
    fs::path folder = fs::path(scene.dir) / fs::u8path(u8"\u97f3\u697d");
    REQUIRE(fs::create_directories(folder, ec));
    fs::path player = folder / "qzmusic.exe";
    REQUIRE(fs::copy_file(fs::u8path(player_path()), player, ec));
    std::string utf8 = player.u8string();
    char err[512] = "";
    qzhost_session* session = start_session(utf8.c_str(), err, sizeof err);
    if (session == nullptr)
        note("%s", err);
    REQUIRE(session != nullptr);
    CHECK(qzhost_play(session, scene.file.c_str(), err, sizeof err));
    qzhost_status status = status_of(session);
    CHECK_EQ(status.running, 1);
    kill_player(status.playerPid);
    CHECK(wait_for_state(session, [](const qzhost_status& s) { return s.restarts == 1 && s.running == 1; }, &status,
                         exit_wait_ms()));
    note("state: %s", status.reason);
    close_player(session);
    drop_scene(scene);
}
#endif

const TestCase SESSION_TESTS[] = {
    {"a_killed_player_comes_back_at_the_same_volume", a_killed_player_comes_back_at_the_same_volume},
    {"no_restart_after_a_quit", no_restart_after_a_quit},
    {"calls_refuse_what_they_can_t_take", calls_refuse_what_they_can_t_take},
#ifdef _WIN32
    {"a_player_in_a_folder_outside_the_code_page_runs", a_player_in_a_folder_outside_the_code_page_runs},
#else
    {"a_crash_loop_is_left_after_the_bound", a_crash_loop_is_left_after_the_bound},
    {"a_failed_start_says_why", a_failed_start_says_why},
    {"a_game_s_sigchld_takes_nothing", a_game_s_sigchld_takes_nothing},
    {"no_call_changes_the_game_s_process", no_call_changes_the_game_s_process},
    {"a_killed_host_leaves_no_block_behind", a_killed_host_leaves_no_block_behind},
#endif
};
const size_t SESSION_TEST_COUNT = sizeof SESSION_TESTS / sizeof SESSION_TESTS[0];
