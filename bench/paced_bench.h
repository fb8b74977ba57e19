// The player against its peers and the floor programs in real time on one
// sink: the paced ALSA PCM, which prices each program's period and buffer
// as a sound card does, or a sound server reached through its ALSA plugin.
#pragma once

#include <string>
#include <vector>

#include "bench_common.h"

struct RoundsOptions {
    double seconds = 20;  // each program's run
    int rounds = 5;       // interleaved
    // Another build (bin/qzmusic, lib/qzmusic) whose player runs beside
    // this one as "qzmusic before"; empty: none.
    std::string baselineBuild;
    // Only the programs named here (comma-separated), or all.
    std::string only;
};

// On the paced PCM as "default" (HOME pointed at a configuration of its own).
void bench_paced(const BenchEnv& env, const RoundsOptions& options);
// On the sound server that ALSA's "default" reaches in this environment
// ("pulseaudio" or "pipewire"), whose processes are `serverPids`: their CPU
// during each run is reported beside the program's own.
void bench_server(const BenchEnv& env, const RoundsOptions& options, const std::string& server,
                  const std::vector<int>& serverPids);
