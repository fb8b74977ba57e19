/*
 * Runs the player and its peers as child processes and tabulates either CPU time and peak memory
 * (bench_cpu) or instruction counts under callgrind (bench_callgrind). Both use two sinks: a
 * real-time capture into the scratch directory, and ALSA's file plugin reached through a private
 * home directory, which takes samples as fast as they come. Children start through run_player,
 * run_self and run_peer; figures per minute of audio come from per_minute_ms; each comparison also
 * goes to summary_add for the closing table. bench_callgrind sets GLIBC_TUNABLES for every child
 * it starts and clears it when it returns.
 */
#include "cpu_bench.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

#include "program_run.h"
#include "qzhost_internal.h"
#include "winapi.h"

namespace {

Sink capture_sink(const BenchEnv& env)
{
    std::string dir = env.dir + "/capture";
    return {"capture (real time)", "capture:" + dir, "", dir + "/0001.wav", 44, ""};
}

Sink alsa_file_sink(const BenchEnv& env)
{
    std::string home = env.dir + "/alsa-home";
    std::string out = env.dir + "/alsa.raw";
    // The result of write_alsa_home is ignored, and each call writes the home's .asoundrc again.
    write_alsa_home(home, out);
    return {"ALSA file, flat out", "alsa", home, out, 0, ""};
}

double median_of(std::vector<double> v)
{
    // The median is by nearest rank, so it is always one of the values: with 4 values it is the
    // second smallest, not an average of two.
    return stats_of(v).median;
}

void print_row(const char* sink, const char* program, const Figures& f)
{
    if (!f.ok) {
        printf("  %-22s %-17s %s\n", sink, program, "failed");
        return;
    }
    // cpu_s is shown in milliseconds and maxrss_kb in MiB.
    printf("  %-22s %-17s %6.1f %10.1f %12.1f %10.2f\n", sink, program, f.audio_s, f.cpu_s * 1000, per_minute_ms(f),
           f.maxrss_kb / 1024.0);
}

void print_idle_row(const char* program, const Figures& f, double seconds)
{
    if (!f.ok) {
        printf("  %-22s %-17s %s\n", "none (idle)", program, "failed");
        return;
    }
    // Idle rows are scaled by wall time: 30 ms of CPU over 10 s gives 30 * 60 / 10 = 180 ms per
    // minute.
    printf("  %-22s %-17s %6.1f %10.1f %12.1f %10.2f\n", "none (idle)", program, 0.0, f.cpu_s * 1000,
           f.cpu_s * 1000 * 60 / seconds, f.maxrss_kb / 1024.0);
}

// A program's run as a closure, and the figures of every round it has run.
struct Series {
    const char* name;
    std::function<Figures()> run;
    std::vector<Figures> results;
};

// The run whose CPU per minute of audio is the median of the series.
Figures median_run(const std::vector<Figures>& runs)
{
    std::vector<double> perMin;
    for (const Figures& f : runs)
        if (f.ok)
            perMin.push_back(per_minute_ms(f));
    // With no successful run, a default-constructed Figures is returned.
    if (perMin.empty())
        return Figures{};
    // The exact comparison below can match because the nearest-rank median is one of the values
    // that per_minute_ms produced.
    double m = median_of(perMin);
    for (const Figures& f : runs)
        if (f.ok && per_minute_ms(f) == m)
            return f;
    return runs.front();
}

}  // namespace

void bench_cpu(const BenchEnv& env, double seconds, int rounds)
{
    // Both sinks are built once; building the ALSA sink writes its home directory.
    Sink capture = capture_sink(env);
    Sink flat = alsa_file_sink(env);

    printf("\n== CPU and memory while playing (44.1 kHz 16-bit stereo; qzmusic at volume 50%%, \"100%%\" unscaled,\n"
           "   sox play at -v 0.5, aplay unscaled)\n");
    printf("  %-22s %-17s %6s %10s %12s %10s\n", "sink", "program", "audio s", "cpu ms", "cpu ms/min", "peak MiB");

    // Idle for as long as a run plays: the command loop's polls alone, and
    // the same number of bare 20 ms sleeps for the machine's own cost.
    Figures idle = run_player(env, capture, "", seconds, "");
    print_idle_row("qzmusic idle", idle, seconds);
    // The program itself in its --poll-loop mode, with the sink named "none".
    Figures bare = run_self(env, Sink{"none", "", "", "", 0, ""}, {"--poll-loop", std::to_string(seconds)});
    print_idle_row("bare 20 ms sleeps", bare, seconds);
    // The player really plays wave10 here, paced by the capture sink, for the same time as the
    // idle run.
    Figures paced = run_player(env, capture, env.wave10, seconds, "");
    print_row(capture.name, "qzmusic", paced);

    // Over the null device the file plugin takes samples as fast as they
    // come: every program runs flat out, and the cost is per minute of the
    // audio that reached the file.
    std::vector<Series> series;
    // series[0] must stay the plain player and series[1] the unscaled one: the comparison below
    // takes the player from index 0 and the peers from index 2 on.
    series.push_back({"qzmusic", [&] { return run_player(env, flat, env.wave10, 30, ""); }, {}});
    series.push_back(
        {"qzmusic 100%", [&] { return run_player(env, flat, env.wave10, 30, "", QZHOST_VOLUME_UNSCALED); }, {}});
    if (!env.aplay.empty())
        series.push_back({"aplay", [&] { return run_peer(flat, aplay_args(env, env.wave30)); }, {}});
    if (!env.sox_play.empty())
        series.push_back({"sox play", [&] { return run_peer(flat, sox_play_args(env, env.wave30)); }, {}});
    // The runs are interleaved: each round runs every series once, so a change in machine load
    // falls on all of them alike.
    for (int r = 0; r < rounds; r++)
        for (Series& s : series)
            s.results.push_back(s.run());
    for (Series& s : series)
        print_row(flat.name, s.name, median_run(s.results));
    printf("  (idle rows: per minute of wall time; flat-out rows: median of %d interleaved runs; real time on\n"
           "   a sink paced like a sound card: the paced section)\n",
           rounds);

    Figures player = median_run(series[0].results);
    // Starting at 2 skips the unscaled player; aplay and sox play come here only when they are
    // installed.
    for (size_t i = 2; i < series.size(); i++) {
        Figures peer = median_run(series[i].results);
        if (!player.ok || !peer.ok)
            continue;
        // A ratio below 1 means the player used less CPU per minute of audio than the peer.
        double ratio = per_minute_ms(player) / per_minute_ms(peer);
        printf("  flat out:  qzmusic / %-10s CPU per minute of audio: %.2fx\n", series[i].name, ratio);
        summary_add(std::string("CPU/min of audio vs ") + series[i].name + " (flat out)",
                    fmt("%.1f vs %.1f ms/min", per_minute_ms(player), per_minute_ms(peer)), "less than the peer",
                    ratio < 1);
    }
    if (idle.ok && bare.ok)
        summary_add("CPU/min idle player vs bare 20 ms sleeps",
                    fmt("%.1f vs %.1f ms/min", idle.cpu_s * 60000 / seconds, bare.cpu_s * 60000 / seconds),
                    "(figure: the poll's floor)", true);
    if (paced.ok)
        summary_add("CPU/min of audio, real-time capture sink", fmt("%.1f ms/min", per_minute_ms(paced)), "(figure)",
                    true);
    if (idle.ok && paced.ok) {
        double extraMiB = (paced.maxrss_kb - idle.maxrss_kb) / 1024.0;
        // At this format a 10 s file holds 1,764,000 data bytes plus its header, about 1.68 MiB,
        // so the limit is about 2.68 MiB.
        double limitMiB = file_size(env.wave10) / 1048576.0 + 1;
        printf("  peak RSS above the idle player: %.2f MiB for a %.2f MiB file\n", extraMiB,
               file_size(env.wave10) / 1048576.0);
        summary_add("peak RSS above idle player", fmt("%.2f MiB", extraMiB), fmt("<= file + 1 = %.2f MiB", limitMiB),
                    extraMiB <= limitMiB);
    }
}

namespace {

// The "totals:" (or "summary:") line of a callgrind output file.
double callgrind_total(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return 0;
    char line[512];
    double total = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
        // A "totals:" line always wins and a later one replaces an earlier one; "summary:" counts
        // only while no total has been found. atof reads the first number after the tag, and a
        // missing file or tag gives 0.
        if (strncmp(line, "totals:", 7) == 0)
            total = atof(line + 7);
        else if (total == 0 && strncmp(line, "summary:", 8) == 0)
            total = atof(line + 8);
    }
    fclose(f);
    return total;
}

void print_ir(const char* sink, const char* program, double ir, double audio_s)
{
    // A count or an audio time of zero or less marks the run as failed.
    if (ir <= 0 || audio_s <= 0) {
        printf("  %-22s %-17s %s\n", sink, program, "failed");
        return;
    }
    printf("  %-22s %-17s %6.1f %14.0f %14.0f\n", sink, program, audio_s, ir, ir / audio_s);
}

}  // namespace

void bench_callgrind(const BenchEnv& env, double paced_seconds)
{
    // Without valgrind, the only output is one line; no summary lines are added.
    if (env.valgrind.empty()) {
        printf("\n== Instructions under callgrind: valgrind is not installed\n");
        return;
    }
    Sink capture = capture_sink(env);
    Sink alsa = alsa_file_sink(env);
    std::string out = env.dir + "/callgrind.out";
    std::string log = env.dir + "/valgrind.log";
    // This string is the prefix for the player's runs; the peers get the same options as separate
    // argv entries below.
    std::string tool = env.valgrind + " --tool=callgrind --log-file=" + log + " --callgrind-out-file=" + out;
    // valgrind counts each step of a "rep movsb" as an instruction, so the
    // copies that glibc makes that way would count a byte each: every
    // program is run with the vector copies instead.
    const char* tunables = "glibc.cpu.x86_rep_movsb_threshold=1073741824:glibc.cpu.x86_rep_stosb_threshold=1073741824";
    // Set with overwrite and inherited by every child started until the unsetenv below.
    setenv("GLIBC_TUNABLES", tunables, 1);
    printf("\n== Instructions under valgrind --tool=callgrind (whole process, start-up included)\n");
    printf("  %-22s %-17s %6s %14s %14s\n", "sink", "program", "audio s", "instructions", "per audio s");

    // The output file is removed before each run, so a run that writes none cannot pick up the
    // previous run's count.
    unlink(out.c_str());
    Figures f = run_player(env, capture, env.wave10, paced_seconds, tool);
    // The paced row shows the absolute count; only the flat-out figures below are divided by audio
    // seconds.
    double paced = f.ok ? callgrind_total(out) : 0;
    print_ir(capture.name, "qzmusic", paced, f.audio_s);

    unlink(out.c_str());
    f = run_player(env, alsa, env.wave10, 30, tool);
    // The player's instructions per audio second, the figure each peer is compared with.
    double player = f.ok ? callgrind_total(out) / f.audio_s : 0;
    print_ir("ALSA file, flat out", "qzmusic", f.ok ? callgrind_total(out) : 0, f.audio_s);

    unlink(out.c_str());
    f = run_player(env, alsa, env.wave10, 30, tool, QZHOST_VOLUME_UNSCALED);
    double unscaled = f.ok ? callgrind_total(out) / f.audio_s : 0;
    print_ir("ALSA file, flat out", "qzmusic 100%", f.ok ? callgrind_total(out) : 0, f.audio_s);

    struct Peer {
        const char* name;
        std::vector<std::string> argv;
    };
    std::vector<Peer> peers;
    if (!env.aplay.empty())
        peers.push_back({"aplay", aplay_args(env, env.wave30)});
    if (!env.sox_play.empty())
        peers.push_back({"sox play", sox_play_args(env, env.wave30)});
    for (const Peer& p : peers) {
        unlink(out.c_str());
        std::vector<std::string> argv = {env.valgrind, "--tool=callgrind", "--log-file=" + log,
                                         "--callgrind-out-file=" + out};
        argv.insert(argv.end(), p.argv.begin(), p.argv.end());
        Figures pf = run_peer(alsa, argv);
        double ir = pf.ok ? callgrind_total(out) : 0;
        print_ir("ALSA file, flat out", p.name, ir, pf.audio_s);
        if (ir > 0 && player > 0 && pf.audio_s > 0) {
            // Compares instructions per audio second of both programs; below 1, the player
            // executed fewer.
            double ratio = player / (ir / pf.audio_s);
            printf("  qzmusic / %-10s instructions per audio second: %.2fx\n", p.name, ratio);
            summary_add(std::string("instructions/audio s vs ") + p.name + " (ALSA file)",
                        fmt("%.3g vs %.3g", player, ir / pf.audio_s), "less than the peer", ratio < 1);
            if (unscaled > 0)
                printf("  qzmusic 100%% / %-10s instructions per audio second: %.2fx\n", p.name,
                       unscaled / (ir / pf.audio_s));
        }
    }
    // Cleared so that whatever runs later in this process starts its children without the
    // tunables.
    unsetenv("GLIBC_TUNABLES");
    unlink(out.c_str());
}
