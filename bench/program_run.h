// Running the whole player (through the host library) and its peers against
// a sink, and what each run cost.
#pragma once

#include <string>
#include <vector>

#include "bench_common.h"
#include "paced_home.h"

struct Sink {
    const char* name;
    std::string waveOut;  // QZMUSIC_WAVE_OUT for the player
    std::string home;     // HOME for ALSA's configuration, or ""
    std::string out;      // where the audio lands, or "" (the paced PCM)
    int64_t header;       // bytes of `out` that are no audio
    std::string stats;    // the paced PCM's statistics, or ""
};

struct Figures {
    double audio_s;
    double cpu_s;
    long maxrss_kb;
    long nvcsw;        // voluntary context switches
    PacedStats paced;  // on the paced PCM
    bool ok;
};

double per_minute(const Figures& f, double value);
double per_minute_ms(const Figures& f);

// Starts the player through this program's --rusage-wrap mode (and, when
// `tool` is given, under that command), has it loop `file` at `volume`
// for `seconds` of audio (on the paced PCM: of wall time, since it tells
// what it played only at its close), or, without a file, idle for that
// long, asks it to quit and collects its accounting. `buildDir`, unless
// empty, is another build whose player (bin/qzmusic) and wave output
// library (lib/qzmusic) run instead. On a sink that tells nothing of what
// it played (a sound server), the audio is left at 0 for the caller to set.
Figures run_player(const BenchEnv& env, const Sink& sink, const std::string& file, double seconds,
                   const std::string& tool, int32_t volume = HALF_VOLUME, const std::string& buildDir = "");
// Runs a peer to its end with the sink as ALSA's default device.
Figures run_peer(const Sink& sink, const std::vector<std::string>& argv);
// Runs this program in one of its own modes ("--poll-loop", "--floor" ...).
Figures run_self(const BenchEnv& env, const Sink& sink, const std::vector<std::string>& args);

std::vector<std::string> aplay_args(const BenchEnv& env, const std::string& file);
// sox's play at the same 50 % volume as the player.
std::vector<std::string> sox_play_args(const BenchEnv& env, const std::string& file);

// "%.1f"-style text that lives until eight more have been made.
char* fmt(const char* format, double a, double b = 0);
