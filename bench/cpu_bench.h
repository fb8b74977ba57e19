// The player's cost while it plays, against aplay and sox's play.
#pragma once

#include "bench_common.h"

// CPU time per minute of audio and peak memory: the player idle and on the
// real-time capture sink for `seconds`, and with its peers on ALSA's file
// plugin flat out, `rounds` times.
void bench_cpu(const BenchEnv& env, double seconds, int rounds);
// Instructions per second of audio under callgrind.
void bench_callgrind(const BenchEnv& env, double paced_seconds);
