// How fast the player answers its host, measured from the host's side with
// the host library, and how fast it starts.
#pragma once

#include "bench_common.h"

void bench_latency(const BenchEnv& env, int samples);
void bench_startup(const BenchEnv& env, int samples);
