// What the whole-process benchmarks share: a scratch directory, test
// files, a monotonic clock, percentiles, and the summary of goals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 44.1 kHz, 16-bit, stereo: the format every whole-process figure uses.
#define AUDIO_RATE 44100
#define AUDIO_BYTES_PER_SEC (AUDIO_RATE * 4)
// The volume at which the player scales: 50 %.
#define HALF_VOLUME 32768

struct BenchEnv {
    std::string dir;       // scratch directory, removed at the end
    std::string player;    // the qzmusic executable
    std::string self;      // this program, for its --rusage-wrap mode
    std::string wave10;    // 10 s of audio: what the player loops
    std::string wave30;    // the same audio three times: what the peers play
    std::string wave1;     // 1 s, for the command latencies
    std::string aplay;     // empty when not installed
    std::string sox_play;  // empty when not installed
    std::string valgrind;  // empty when not installed
};

int64_t now_ns();
void sleep_ms(double ms);
// A uniformly random delay in [lo, hi) milliseconds, so that commands meet
// the player's poll at every phase.
double random_ms(double lo, double hi);

bool write_sine_wave(const std::string& path, double seconds);
int64_t file_size(const std::string& path);
std::string make_dir(const std::string& parent, const char* name);
void remove_tree(const std::string& path);
// An ALSA configuration whose default device writes raw samples to `out`
// through the file plugin and discards them.
bool write_alsa_home(const std::string& home, const std::string& out);
// The full path of `name` along PATH, or "".
std::string find_program(const char* name);

struct Stats {
    double min, median, p90, p99, max;
    size_t n;
};
Stats stats_of(std::vector<double> values);

// One line of the closing table: a goal, what was measured, the target.
void summary_add(const std::string& what, const std::string& measured, const std::string& goal, bool met);
void summary_print();
