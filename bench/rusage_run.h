// A process's own accounting of itself: user and system CPU time, peak
// resident memory and voluntary context switches (every thread's), as
// wait4() reports them for a child that has ended.
#pragma once

#include <string>
#include <vector>

struct ProcUsage {
    double user_s;
    double sys_s;
    long maxrss_kb;
    long nvcsw;
    int exitCode;
};

// Runs argv[0] (a full path) with argv, `env` ("NAME=VALUE" entries added
// to this program's environment) and its output discarded; waits for it.
bool run_measured(const std::vector<std::string>& argv, const std::vector<std::string>& env, ProcUsage* usage);

// The --rusage-wrap mode of this program: "--rusage-wrap OUT PROGRAM ARGS"
// runs PROGRAM as a child, writes its usage to OUT and exits with its code.
// The player is started through it by the host library, so that its own
// accounting reaches the benchmark.
int rusage_wrap_main(int argc, char** argv);
bool read_wrapped_usage(const std::string& path, ProcUsage* usage);
