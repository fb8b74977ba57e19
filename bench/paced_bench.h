// The player against aplay, sox's play and the floor programs, all on the
// paced ALSA PCM, which prices each program's period and buffer as a sound
// card does.
#pragma once

#include <string>

#include "bench_common.h"

// `rounds` interleaved rounds, each program playing `seconds`. With
// `baselineSystemDir`, the player also runs with the wave output library
// found there, as a "before" in the same rounds.
void bench_paced(const BenchEnv& env, double seconds, int rounds, const std::string& baselineSystemDir);
