// Faults around the player: its host killed, a wave output library that
// hangs, fails or never hands a buffer back, and a storm of commands.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "capture_file.h"
#include "hostile_support.h"
#include "wav_fixture.h"

namespace fs = std::filesystem;

#ifndef QZ_FAULT_SYSTEM_DIR
#error "QZ_FAULT_SYSTEM_DIR must name the fault-injecting wave output library's directory"
#endif

static const int HOST_KILLS = 50;
// Measured, not asserted tightly: a stop gives up on a stuck thread after
// 3000 ms, and quit stops once more.
static const DWORD STUCK_EXIT_WAIT_MS = 20000;
static const DWORD CPU_WINDOW_MS = 3000;
static const int STORM_COMMANDS = 3000;

static long long ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The players started while it lives load the fault-injecting library in
// `mode`; with no mode, the real library.
struct FaultMode {
    explicit FaultMode(const char* mode)
    {
        if (mode == nullptr)
            return;
        setenv("QZMUSIC_SYSTEM_DIR", QZ_FAULT_SYSTEM_DIR, 1);
        setenv("QZ_FAULT_WAVE", mode, 1);
    }
    ~FaultMode()
    {
        unsetenv("QZMUSIC_SYSTEM_DIR");
        unsetenv("QZ_FAULT_WAVE");
    }
};

static qzhost_session* start_for_host(uint32_t hostPid)
{
    qzhost_options options;
    qzhost_options_init(&options);
    options.hostPid = hostPid;
    return start_player(&options);
}

static void host_killed_while_playing()
{
    Scratch s;
    REQUIRE(scratch_make("fault-host", &s));
    int ended = 0;
    long long slowest = 0;
    for (int round = 0; round < HOST_KILLS; round++) {
        qzhost_process host;
        REQUIRE(spawn_process(self_path(), "e2e_tests --idle", &host));
        qzhost_session* session = start_for_host(host.pid);
        if (session == nullptr) {
            qzhost_process_kill(&host);
            qzhost_process_close(&host);
            REQUIRE(false);
        }
        play_path(session, s.valid);
        Sleep(static_cast<DWORD>(round % 5) * 20);
        // SIGKILL: the host gets no chance to tell the player anything.
        kill(static_cast<pid_t>(host.pid), SIGKILL);
        auto killed = std::chrono::steady_clock::now();
        long code = exit_code_within(session, exit_wait_ms());
        long long took = ms_since(killed);
        if (code == 0)
            ended++;
        else
            note("round %d: exit code %ld", round, code);
        if (took > slowest)
            slowest = took;
        qzhost_process_kill(&host);
        qzhost_process_close(&host);
        close_player(session);
    }
    note("%d of %d players ended with 0 after their host was killed; slowest %lld ms", ended, HOST_KILLS,
         slowest);
    CHECK_EQ(ended, HOST_KILLS);
    scratch_drop(s);
}

// A wave output call that never returns: the stop gives up on the thread
// after its wait, nothing is released under it, later plays stay silent and
// quit still ends the process with 0.
static void stuck_device_call()
{
    const char* modes[] = {"write-hang", "reset-hang"};
    for (const char* mode : modes) {
        note("%s", mode);
        Scratch s;
        REQUIRE(scratch_make(mode, &s));
        FaultMode fault(mode);
        qzhost_options options;
        qzhost_options_init(&options);
        qzhost_session* session = start_player(&options);
        REQUIRE(session != nullptr);
        play_path(session, s.valid);
        CHECK(capture_appears(s, s.nextOpen++));
        Sleep(200);
        auto stopped = std::chrono::steady_clock::now();
        CHECK(qzhost_stop(session, nullptr, 0));
        Sleep(500);
        play_path(session, s.valid);
        // The play waits behind the stop, which waits for the stuck thread.
        Sleep(4000);
        CHECK_EQ(capture_size(s, s.nextOpen), -1);
        play_path(session, s.valid);
        Sleep(4000);
        CHECK_EQ(capture_size(s, s.nextOpen), -1);
        CHECK(qzhost_quit(session, nullptr, 0));
        auto quit = std::chrono::steady_clock::now();
        long code = exit_code_within(session, STUCK_EXIT_WAIT_MS);
        CHECK_EQ(code, 0);
        note("quit ended the player %lld ms after it was asked (%lld ms after the first stop)", ms_since(quit),
             ms_since(stopped));
        close_player(session);
        scratch_drop(s);
    }
}

// A device that never opens, and one that never hands a buffer back: no
// sound, the thread does not spin, and stop and quit still work.
static void device_that_never_plays()
{
    struct Case {
        const char* what;
        const char* mode;   // fault library mode, or null for the real one
        const char* sink;   // null: the scratch's capture sink
    };
    const Case cases[] = {
        {"every open fails", nullptr, "no-such-sink"},
        {"no buffer ever done", "never-done", nullptr},
    };
    for (const Case& c : cases) {
        note("%s", c.what);
        Scratch s;
        REQUIRE(scratch_make("never-plays", &s));
        if (c.sink != nullptr)
            setenv("QZMUSIC_WAVE_OUT", c.sink, 1);
        FaultMode fault(c.mode);
        qzhost_session* session = start_player(nullptr);
        REQUIRE(session != nullptr);
        play_path(session, s.valid);
        Sleep(300);
        long before = player_cpu_ms(session);
        Sleep(CPU_WINDOW_MS);
        long after = player_cpu_ms(session);
        REQUIRE(before >= 0 && after >= 0);
        note("player CPU time over %u ms while it cannot play: %ld ms", CPU_WINDOW_MS, after - before);
        CHECK(after - before < static_cast<long>(CPU_WINDOW_MS) / 2);
        CHECK(capture_size(s, 1) <= 44);
        // The stop completes: the next play opens the device again.
        CHECK(qzhost_stop(session, nullptr, 0));
        if (c.mode != nullptr) {
            play_path(session, s.valid);
            Sleep(300);
            CHECK(capture_size(s, 2) >= 0);
        }
        auto quit = std::chrono::steady_clock::now();
        quit_and_check(session);
        note("quit took %lld ms", ms_since(quit));
        scratch_drop(s);
    }
}

// Points alsa-lib at a HOME of its own, whose .asoundrc names one PCM, while
// it lives; players started meanwhile play to it.
struct AlsaHome {
    std::string home;
    std::string saved;
    bool hadHome;
    AlsaHome(const std::string& dir, const std::string& pcmConfig)
        : home(dir + "/home"), hadHome(getenv("HOME") != nullptr)
    {
        if (hadHome)
            saved = getenv("HOME");
        mkdir(home.c_str(), 0700);
        std::ofstream(home + "/.asoundrc") << pcmConfig << "\n";
        setenv("HOME", home.c_str(), 1);
    }
    ~AlsaHome()
    {
        if (hadHome)
            setenv("HOME", saved.c_str(), 1);
        else
            unsetenv("HOME");
    }
};

// ALSA's file plugin onto the null PCM takes any amount at once. The
// player must still be held to the clock: what has reached the file is at
// no moment more than the four queued buffers plus ALSA's own buffer
// (two periods of at most 100 ms) ahead of the time since the play, and it
// is exactly the looped data.
static void sink_that_never_blocks()
{
    const double RATE = 44100 * 4;
    const double QUEUE = 4 * 16384;
    const double MAX_RING = 0.2 * RATE;
    const DWORD WATCH_MS = 2000;
    Scratch s;
    REQUIRE(scratch_make("never-blocks", &s));
    std::string raw = s.capture + "/pcm.raw";
    AlsaHome alsa(s.dir, "pcm.qz_file { type file; slave.pcm \"null\"; file \"" + raw + "\"; format \"raw\" }");
    setenv("QZMUSIC_WAVE_OUT", "alsa:qz_file", 1);
    qzhost_session* session = start_player(nullptr);
    REQUIRE(session != nullptr);
    auto played = std::chrono::steady_clock::now();
    play_path(session, s.valid);
    REQUIRE(wait_for_size(raw, 1));
    long cpuBefore = player_cpu_ms(session);
    double worst = -1e18;
    for (long long t = 0; t < WATCH_MS; t = ms_since(played)) {
        double ahead = double(file_size(raw)) - double(ms_since(played)) * RATE / 1000;
        if (ahead > worst)
            worst = ahead;
        // A sink that is not held back fills the disk at hundreds of MB a
        // second: stop looking at the first sign of it.
        if (worst > QUEUE + MAX_RING)
            break;
        Sleep(20);
    }
    long cpuAfter = player_cpu_ms(session);
    long long watched = ms_since(played);
    quit_and_check(session);
    note("at most %.0f ms of sound ahead of the clock; player CPU %ld ms over %lld ms", worst * 1000 / RATE,
         cpuAfter - cpuBefore, watched);
    CHECK(worst <= QUEUE + MAX_RING);
    std::ifstream in(raw, std::ios::binary);
    std::vector<unsigned char> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes wav = valid_wav(4000);
    std::vector<unsigned char> pcm(wav.end() - 4000, wav.end());
    CHECK(got.size() > pcm.size());
    CHECK_EQ(first_mismatch16(got, pcm, QZHOST_VOLUME_UNSCALED), -1);
    scratch_drop(s);
}

// Sets the player's file-size limit (ulimit -f) while it idles, before it
// opens any file; RLIM_INFINITY lifts it as far as the hard limit allows.
static bool limit_file_size(qzhost_session* session, rlim_t bytes)
{
    pid_t pid = static_cast<pid_t>(qzhost_player_pid(session));
    rlimit limit;
    if (prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0)
        return false;
    limit.rlim_cur = bytes < limit.rlim_max ? bytes : limit.rlim_max;
    return prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// A file-size limit (ulimit -f) that the capture reaches: each file stops
// growing below the limit as a whole WAVE file of the looped data, the
// player lives on, takes the next play and quits with 0.
static void capture_meets_file_size_limit()
{
    const rlim_t LIMIT = 100 * 1024;
    Scratch s;
    REQUIRE(scratch_make("fsize", &s));
    qzhost_session* session = start_player(nullptr);
    REQUIRE(session != nullptr);
    REQUIRE(limit_file_size(session, LIMIT));
    Bytes wav = valid_wav(4000);
    std::vector<unsigned char> pcm(wav.end() - 4000, wav.end());
    for (int open = 1; open <= 2; open++) {
        play_path(session, s.valid);
        std::string path = s.capture + (open == 1 ? "/0001.wav" : "/0002.wav");
        long long size = settled_size(path);
        note("capture %d stopped at %lld bytes", open, size);
        // The last whole buffer that fits.
        CHECK(size > static_cast<long long>(LIMIT) - 16384 && size <= static_cast<long long>(LIMIT));
        CHECK(wave_file_whole(path));
        Capture capture;
        CHECK(read_capture(path, LIMIT, &capture));
        CHECK_EQ(first_mismatch16(capture.data, pcm, QZHOST_VOLUME_UNSCALED), -1);
        CHECK_EQ(exit_code_within(session, 0), -1);
    }
    quit_and_check(session);
    scratch_drop(s);
}

// A capture file that can be created but not written, as on a full disk
// (here: a file-size limit below the header): the open fails, leaves no
// file behind and takes no number, and the player plays once it can.
static void capture_open_that_fails()
{
    Scratch s;
    REQUIRE(scratch_make("open-fails", &s));
    qzhost_session* session = start_player(nullptr);
    REQUIRE(session != nullptr);
    REQUIRE(limit_file_size(session, 16));
    for (int i = 0; i < 3; i++) {
        play_path(session, s.valid);
        CHECK(stays_silent(s));
    }
    CHECK(fs::is_empty(s.capture));
    CHECK(limit_file_size(session, RLIM_INFINITY));
    // The first file that could be written is 0001.wav.
    CHECK(answers_with_sound(session, &s));
    quit_and_check(session);
    scratch_drop(s);
}

// A capture directory whose numbers have run past nine digits, with the
// thousand after 999999999 taken: every play still writes the next file.
static void capture_numbers_past_nine_digits()
{
    Scratch s;
    REQUIRE(scratch_make("numbering", &s));
    REQUIRE(write_bytes(s.capture + "/999999999.wav", Bytes()));
    for (int n = 0; n < 1000; n++)
        REQUIRE(write_bytes(s.capture + "/" + std::to_string(1000000000 + n) + ".wav", Bytes()));
    qzhost_session* session = start_player(nullptr);
    REQUIRE(session != nullptr);
    for (const char* next : {"/1000001000.wav", "/1000001001.wav"}) {
        play_path(session, s.valid);
        bool played = wait_for_size(s.capture + next, 44 + 4096);
        if (!played)
            note("no %s", next + 1);
        CHECK(played);
    }
    quit_and_check(session);
    scratch_drop(s);
}

// Thousands of commands at 0 to 5 ms: valid and invalid plays, stops and
// volumes across the whole range. The player survives, quits with 0 and,
// between files, is back to its idle memory.
static void command_storm()
{
    Scratch s;
    REQUIRE(scratch_make("storm", &s));
    std::string big = s.dir + "/big.wav";
    REQUIRE(write_bytes(big, valid_wav(2u << 20)));
    std::string junk = s.dir + "/junk.wav";
    REQUIRE(write_bytes(junk, Bytes(5000, 'R')));
    const std::string plays[] = {s.valid, big, junk, s.dir + "/missing.wav", s.dir, "/dev/zero"};
    const int32_t volumes[] = {-2147483647 - 1, -65536, -1, 0, 1, 255, 32768, 65535, 65536, 65537, 1 << 20,
                               2147483647};

    qzhost_session* session = start_player(nullptr);
    REQUIRE(session != nullptr);
    // Idle once a file has been played and stopped: the runtime's pools are
    // then set up.
    play_path(session, big);
    REQUIRE(capture_appears(s, 1));
    CHECK(qzhost_stop(session, nullptr, 0));
    Sleep(300);
    long idle = player_rss_kib(session);

    uint32_t rng = 12345;
    int sent = 0;
    long peak = idle;
    for (int i = 0; i < STORM_COMMANDS; i++) {
        rng = rng * 1664525u + 1013904223u;
        uint32_t pick = rng >> 8;
        bool ok;
        switch (pick % 4) {
        case 0:
        case 1:
            ok = qzhost_play_unchecked(session, plays[(pick >> 4) % 6].c_str(), nullptr, 0);
            break;
        case 2:
            ok = qzhost_stop(session, nullptr, 0);
            break;
        default:
            ok = qzhost_set_raw_volume(session, volumes[(pick >> 4) % 12], nullptr, 0);
            break;
        }
        if (ok)
            sent++;
        if (i % 100 == 0) {
            long rss = player_rss_kib(session);
            if (rss > peak)
                peak = rss;
        }
        Sleep((pick >> 12) % 6);
    }
    CHECK_EQ(exit_code_within(session, 0), -1);
    CHECK(qzhost_stop(session, nullptr, 0));
    Sleep(300);
    long after = player_rss_kib(session);
    note("%d commands sent; RSS idle %ld KiB, peak %ld KiB, after the storm %ld KiB", sent, idle, peak, after);
    CHECK_EQ(sent, STORM_COMMANDS);
    if (under_sanitizer())
        note("RSS not compared: the sanitizer's allocator holds freed blocks");
    else
        CHECK(after - idle < 4096);
    CHECK(answers_with_sound(session, &s));
    quit_and_check(session);
    scratch_drop(s);
}

const TestCase FAULT_TESTS[] = {
    {"host_killed_while_playing", host_killed_while_playing},
    {"stuck_device_call", stuck_device_call},
    {"device_that_never_plays", device_that_never_plays},
    {"sink_that_never_blocks", sink_that_never_blocks},
    {"capture_meets_file_size_limit", capture_meets_file_size_limit},
    {"capture_open_that_fails", capture_open_that_fails},
    {"capture_numbers_past_nine_digits", capture_numbers_past_nine_digits},
    {"command_storm", command_storm},
};
const size_t FAULT_TEST_COUNT = sizeof FAULT_TESTS / sizeof FAULT_TESTS[0];
