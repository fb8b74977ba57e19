// The player's cost while it plays, against aplay and sox's play.
#pragma once

#include "bench_common.h"

// CPU time per minute of audio and peak memory: the player idle, on the
// real-time capture sink, and with its peers on ALSA's file plugin, once
// paced in real time for `seconds` and `rounds` times flat out.
void bench_cpu(const BenchEnv& env, double seconds, int rounds);
// The --poll-loop mode: the command loop's idle passes and nothing else.
int poll_loop_main(double seconds);
// Instructions per second of audio under callgrind.
void bench_callgrind(const BenchEnv& env, double paced_seconds);
