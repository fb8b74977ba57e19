/*
 * Helpers shared by the whole-process benchmarks: a monotonic nanosecond clock, sleeps that
 * survive signals, a seeded random delay, a writer for a looping test WAVE file, scratch-directory
 * helpers, program lookup along PATH, nearest-rank statistics and the closing table of goals.
 * summary_add appends to one process-wide list and summary_print prints it in the order the lines
 * were added.
 */
#include "bench_common.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Seconds are widened to 64 bits before scaling to nanoseconds, so the sum cannot overflow a
    // 32-bit value.
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void sleep_ms(double ms)
{
    timespec t;
    // The milliseconds are split in two: 1500.5 ms gives tv_sec 1 and tv_nsec 500.5 * 1e6 =
    // 500500000.
    t.tv_sec = time_t(ms / 1000);
    t.tv_nsec = long(std::fmod(ms, 1000.0) * 1e6);
    // When a signal interrupts it, nanosleep writes the time still left into t, so the loop sleeps
    // only the remainder instead of starting over.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

double random_ms(double lo, double hi)
{
    // The generator is static and has a fixed seed, so every run of the program draws the same
    // sequence of delays.
    static std::mt19937 gen(12345);
    return std::uniform_real_distribution<double>(lo, hi)(gen);
}

static void put(FILE* f, uint32_t v, int bytes)
{
    // Little-endian, lowest byte first, as RIFF fields are stored; `bytes` is 2 or 4 here.
    for (int i = 0; i < bytes; i++)
        fputc(int((v >> (8 * i)) & 0xFF), f);
}

bool write_sine_wave(const std::string& path, double seconds)
{
    // For example, 10 s gives 441000 frames, and at 4 bytes a frame (two 16-bit channels) 1764000
    // data bytes.
    uint32_t frames = uint32_t(seconds * AUDIO_RATE);
    uint32_t data = frames * 4;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    fputs("RIFF", f);
    // The RIFF size counts everything after this field: 36 bytes of "WAVE", the fmt chunk and the
    // data chunk header, then the samples. The whole header is 44 bytes.
    put(f, 36 + data, 4);
    fputs("WAVEfmt ", f);
    put(f, 16, 4);
    // PCM, 2 channels, the rate, bytes per second, 4-byte frames and 16 bits per sample.
    put(f, 1, 2);
    put(f, 2, 2);
    put(f, AUDIO_RATE, 4);
    put(f, AUDIO_BYTES_PER_SEC, 4);
    put(f, 4, 2);
    put(f, 16, 2);
    fputs("data", f);
    put(f, data, 4);
    // 441 Hz: a whole number of periods per second, so the loop is seamless.
    for (uint32_t k = 0; k < frames; k++) {
        // An amplitude of 20000 stays below the 16-bit limit of 32767, and both channels get the
        // same sample.
        int16_t s = int16_t(std::lround(20000 * std::sin(2 * M_PI * 441.0 * k / AUDIO_RATE)));
        put(f, uint16_t(s), 2);
        put(f, uint16_t(s), 2);
    }
    // The result comes from fclose, which flushes the buffered writes.
    return fclose(f) == 0;
}

int64_t file_size(const std::string& path)
{
    struct stat st;
    // Gives -1 when stat fails, for example when the file does not exist.
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

std::string make_dir(const std::string& parent, const char* name)
{
    std::string path = parent + "/" + name;
    // mkdir's result is ignored, so a directory that already exists is reused, and the path is
    // returned either way.
    mkdir(path.c_str(), 0777);
    return path;
}

void remove_tree(const std::string& path)
{
    DIR* d = opendir(path.c_str());
    if (d != nullptr) {
        // Depth first: every entry is removed before rmdir is called on its directory.
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            remove_tree(path + "/" + e->d_name);
        }
        closedir(d);
        rmdir(path.c_str());
    } else {
        // Anything opendir cannot open as a directory is unlinked as a file.
        unlink(path.c_str());
    }
}

bool write_alsa_home(const std::string& home, const std::string& out)
{
    mkdir(home.c_str(), 0777);
    FILE* rc = fopen((home + "/.asoundrc").c_str(), "w");
    if (rc == nullptr)
        return false;
    // The default PCM becomes the file plugin: raw samples go to `out` and the null slave discards
    // them.
    fprintf(rc, "pcm.!default { type file; slave.pcm \"null\"; file \"%s\"; format \"raw\" }\n", out.c_str());
    return fclose(rc) == 0;
}

std::string find_program(const char* name)
{
    const char* path = getenv("PATH");
    // Falls back to "/usr/bin:/bin" when PATH is unset.
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The `<=` lets the entry after the last colon be tried too. With "/a:/b", start 0 finds "/a"
    // and start 3 finds "/b"; start then becomes 6, past the size of 5, and the loop ends.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

Stats stats_of(std::vector<double> values)
{
    // When values is empty, n still records the count and every figure is 0.
    Stats s = {0, 0, 0, 0, 0, values.size()};
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    // Nearest rank.
    auto rank = [&](double p) {
        // Nearest rank with 10 values: p = 0.9 gives k = 9 and so values[8]; p = 0.99 gives
        // ceil(9.9) = 10, which is values[9], the maximum. With a single value, every rank is
        // values[0].
        size_t k = size_t(std::ceil(p * double(values.size())));
        return values[k == 0 ? 0 : k - 1];
    };
    s.min = values.front();
    s.median = rank(0.5);
    s.p90 = rank(0.9);
    s.p99 = rank(0.99);
    s.max = values.back();
    return s;
}

struct SummaryLine {
    std::string what, measured, goal;
    bool met;
};

static std::vector<SummaryLine> s_summary;

void summary_add(const std::string& what, const std::string& measured, const std::string& goal, bool met)
{
    s_summary.push_back({what, measured, goal, met});
}

void summary_print()
{
    // The goal text is printed in the "target" column, and an unmet goal shows "NO".
    printf("\n%-44s %-34s %-26s %s\n", "goal", "measured", "target", "met");
    for (const SummaryLine& l : s_summary)
        printf("%-44s %-34s %-26s %s\n", l.what.c_str(), l.measured.c_str(), l.goal.c_str(), l.met ? "yes" : "NO");
}
