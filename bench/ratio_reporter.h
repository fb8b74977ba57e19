// Google Benchmark's console output, followed by each benchmark's time as a
// ratio to a baseline measured in the same run.
#pragma once

// Runs the benchmarks registered in this program and prints, after the
// usual table, "NAME / BASE" ratios of the CPU time per iteration (on a shared
// machine the real time also counts the time spent waiting for a core). A
// benchmark named KIND/ARGS is compared with BASE/ARGS when that exists,
// else with BASE itself. With repetitions the medians are compared.
int run_with_ratios(int argc, char** argv, const char* base);
