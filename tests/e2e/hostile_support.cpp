/*
 * Helpers for end-to-end tests that drive a player process through a qzhost session. scratch_make
 * builds a per-process, per-test directory holding a valid WAV input and an output folder, then
 * points QZMUSIC_WAVE_OUT at that folder as a capture target. Tests play a path and check for
 * sound by watching capture files named by a four-digit open number, which nextOpen tracks. Other
 * helpers read the player's /proc entries for memory and CPU use, and report sanitizer builds.
 */
#include "hostile_support.h"

#include "capture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// Several command-loop passes: long enough for a command to be taken.
static const DWORD POLLS_MS = 150;
// The paced sink's first buffer; any sound proves the device open.
static const long long SOME_SOUND = 44 + 4096;

// Stereo 44.1 kHz 16-bit WAV whose PCM bytes are i*37 truncated to a byte, so the data is not
// silent; byte 7 gives 259, stored as 3.
Bytes valid_wav(size_t pcmBytes)
{
    Bytes pcm(pcmBytes);
    for (size_t i = 0; i < pcmBytes; i++)
        pcm[i] = static_cast<unsigned char>(i * 37);
    Bytes fmt = chunk("fmt ", 16, pcm_format(2, 44100, 16));
    Bytes data = chunk("data", static_cast<uint32_t>(pcmBytes), pcm);
    fmt.insert(fmt.end(), data.begin(), data.end());
    return riff(fmt);
}

bool scratch_make(const char* test, Scratch* scratch)
{
    std::error_code ec;
    // The process id plus test name keep concurrent runs apart; removing first clears leftovers
    // from an earlier run with the same name.
    fs::path dir = fs::temp_directory_path(ec) /
                   ("qzmusic-e2e-" + std::to_string(GetCurrentProcessId()) + "-" + test);
    fs::remove_all(dir, ec);
    if (!fs::create_directories(dir / "in", ec) || !fs::create_directories(dir / "out", ec))
        return false;
    scratch->dir = (dir / "in").string();
    scratch->capture = (dir / "out").string();
    scratch->valid = scratch->dir + "/valid.wav";
    // Starts at 1 to match the first capture file, 0001.wav.
    scratch->nextOpen = 1;
    setenv("QZMUSIC_WAVE_OUT", ("capture:" + scratch->capture).c_str(), 1);
    return write_bytes(scratch->valid, valid_wav(4000));
}

void scratch_drop(const Scratch& scratch)
{
    std::error_code ec;
    fs::path dir = fs::path(scratch.dir).parent_path();
    // Owner rights are added back first because removal fails on directories it cannot write or
    // search; errors are ignored.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
}

long long capture_size(const Scratch& scratch, int open)
{
    char name[16];
    // Open 3 gives 0003.wav.
    snprintf(name, sizeof name, "%04d.wav", open);
    return file_size((fs::path(scratch.capture) / name).string());
}

bool capture_appears(const Scratch& scratch, int open)
{
    // Polls every 5 ms until the file holds SOME_SOUND bytes (4140), not merely exists.
    for (DWORD waited = 0; waited < exit_wait_ms(); waited += 5) {
        if (capture_size(scratch, open) >= SOME_SOUND)
            return true;
        Sleep(5);
    }
    return false;
}

void play_path(qzhost_session* session, const std::string& path)
{
    char err[512];
    if (!qzhost_play_unchecked(session, path.c_str(), err, sizeof err))
        note("%s", err);
}

bool answers_with_sound(qzhost_session* session, Scratch* scratch)
{
    play_path(session, scratch->valid);
    // Post-increment moves the expectation to the next open even when no sound appears.
    return capture_appears(*scratch, scratch->nextOpen++);
}

bool stays_silent(const Scratch& scratch)
{
    Sleep(POLLS_MS);
    // -1 means no capture file exists for the next expected open.
    return capture_size(scratch, scratch.nextOpen) == -1;
}

void quit_and_check(qzhost_session* session)
{
    CHECK(qzhost_quit(session, nullptr, 0));
    CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
    close_player(session);
}

static bool read_proc(qzhost_session* session, const char* file, std::string* text)
{
    std::string path = "/proc/" + std::to_string(qzhost_player_pid(session)) + "/" + file;
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return false;
    char buffer[4096];
    size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    text->assign(buffer, n);
    return true;
}

long player_rss_kib(qzhost_session* session)
{
    std::string status;
    if (!read_proc(session, "status", &status))
        return -1;
    size_t at = status.find("VmRSS:");
    // Skips the six characters of "VmRSS:"; strtol skips blanks and stops at " kB".
    return at == std::string::npos ? -1 : strtol(status.c_str() + at + 6, nullptr, 10);
}

long player_cpu_ms(qzhost_session* session)
{
    std::string stat;
    if (!read_proc(session, "stat", &stat))
        return -1;
    // The command name may hold blanks; the fields after it are fixed.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    unsigned long utime = 0, stime = 0;
    // After ") " come the state and fields 4 to 13, skipped; utime and stime follow, in clock
    // ticks.
    if (sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    // 250 ticks at 100 per second gives 2500 ms.
    return static_cast<long>((utime + stime) * 1000 / static_cast<unsigned long>(sysconf(_SC_CLK_TCK)));
}

bool under_sanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
