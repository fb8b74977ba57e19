// The player as a whole process: its cost while playing beside aplay and
// sox's play, its answers to the host, and its start-up. Prints tables and
// a closing summary of the goals; judges nothing by its exit code.
//
//   bench_player [--quick] [--baseline DIR] [--rounds N] [--seconds S] [--only P,Q]
//                [--server-pids PID,...] [startup|latency|cpu|paced|callgrind|pulseaudio|pipewire ...]
//     --quick: fewer samples, shorter runs; sections: all but the servers
//       when none named
//     --baseline DIR: an earlier build (bin/qzmusic, lib/qzmusic) whose
//       player runs beside the current one in the real-time rounds
//     --rounds, --seconds, --only: the real-time rounds' count, length and
//       programs
//     pulseaudio, pipewire: the real-time rounds through the server that
//       ALSA's "default" reaches in this environment (scripts/bench.sh
//       starts them), whose processes --server-pids names
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
#include "cpu_bench.h"
#include "floor_program.h"
#include "latency_bench.h"
#include "paced_bench.h"
#include "qzhost_internal.h"
#include "winapi.h"
#include "rusage_run.h"

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "--rusage-wrap") == 0)
        return rusage_wrap_main(argc, argv);
    if (argc > 2 && strcmp(argv[1], "--poll-loop") == 0)
        return poll_loop_main(atof(argv[2]));
    if (argc > 3 && strcmp(argv[1], "--floor") == 0)
        return floor_main(argv[2], atof(argv[3]));
    // Each round's line shows as it is measured, through a pipe as well.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bool quick = false;
    RoundsOptions rounds;
    double seconds = 0;
    int roundCount = 0;
    std::vector<int> serverPids;
    std::vector<std::string> sections;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (strcmp(argv[i], "--baseline") == 0 && i + 1 < argc)
            rounds.baselineBuild = argv[++i];
        else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            roundCount = atoi(argv[++i]);
        else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = atof(argv[++i]);
        else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            rounds.only = argv[++i];
        else if (strcmp(argv[i], "--server-pids") == 0 && i + 1 < argc)
            for (char* p = argv[++i]; *p;) {
                serverPids.push_back(int(strtol(p, &p, 10)));
                p += *p == ',';
            }
        else
            sections.push_back(argv[i]);
    }
    rounds.seconds = seconds > 0 ? seconds : quick ? 5 : 20;
    rounds.rounds = roundCount > 0 ? roundCount : quick ? 2 : 5;
    auto named = [&](const char* name) {
        return std::find(sections.begin(), sections.end(), name) != sections.end();
    };
    auto wanted = [&](const char* name) { return sections.empty() || named(name); };

    BenchEnv env;
    char path[4096];
    char err[256];
    if (!qzhost_default_player(path, sizeof path, err, sizeof err)) {
        fprintf(stderr, "bench_player: %s\n", err);
        return 1;
    }
    env.player = path;
    if (!qzhost_self_path(path, sizeof path, err, sizeof err)) {
        fprintf(stderr, "bench_player: %s\n", err);
        return 1;
    }
    env.self = path;
    const char* tmp = getenv("TMPDIR");
    snprintf(path, sizeof path, "%s/qzbench-XXXXXX", tmp != nullptr && *tmp ? tmp : "/tmp");
    if (mkdtemp(path) == nullptr) {
        perror("bench_player: mkdtemp");
        return 1;
    }
    env.dir = path;
    env.wave10 = env.dir + "/music10.wav";
    env.wave30 = env.dir + "/music30.wav";
    env.wave1 = env.dir + "/music1.wav";
    if (!write_sine_wave(env.wave10, 10) || !write_sine_wave(env.wave30, 30) || !write_sine_wave(env.wave1, 1)) {
        fprintf(stderr, "bench_player: cannot write test files in %s\n", env.dir.c_str());
        return 1;
    }
    env.aplay = find_program("aplay");
    env.sox_play = find_program("play");
    env.valgrind = find_program("valgrind");

    if (wanted("startup"))
        bench_startup(env, quick ? 20 : 100);
    if (wanted("latency"))
        bench_latency(env, quick ? 20 : 200);
    if (wanted("cpu"))
        bench_cpu(env, quick ? 5 : 30, quick ? 2 : 5);
    if (wanted("paced"))
        bench_paced(env, rounds);
    for (const char* server : {"pulseaudio", "pipewire"})
        if (named(server))
            bench_server(env, rounds, server, serverPids);
    if (wanted("callgrind"))
        bench_callgrind(env, quick ? 3 : 10);

    printf("\n== Summary (player)");
    summary_print();
    remove_tree(env.dir);
    return 0;
}
