#include "paced_bench.h"

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "program_run.h"

namespace {

// The player's CPU per minute of audio on this sink before its ALSA
// backend woke once per buffer (25 ms periods, 150 ms buffer).
const double TODAY_MS_PER_MIN = 254;
const double CTX_PER_MIN_GOAL = 4400;

struct Program {
    const char* name;
    std::function<Figures()> run;
    bool wallClock;  // no audio: per minute of wall time
    std::vector<Figures> runs;
};

struct Spread {
    double median, min, max;
};

Spread spread_of(const std::vector<double>& v)
{
    Stats s = stats_of(v);
    return {s.median, s.min, s.max};
}

Spread cpu_spread(const Program& p)
{
    std::vector<double> v;
    for (const Figures& f : p.runs)
        if (f.ok)
            v.push_back(per_minute_ms(f));
    return spread_of(v);
}

double median_per_minute(const Program& p, const std::function<double(const Figures&)>& value)
{
    std::vector<double> v;
    for (const Figures& f : p.runs)
        if (f.ok)
            v.push_back(per_minute(f, value(f)));
    return spread_of(v).median;
}

size_t ok_runs(const Program& p)
{
    size_t n = 0;
    for (const Figures& f : p.runs)
        n += f.ok;
    return n;
}

void print_run(int round, const Program& p, const Figures& f)
{
    if (!f.ok) {
        printf("  round %d  %-16s failed\n", round, p.name);
        return;
    }
    printf("  round %d  %-16s %6.1f s %8.1f ms/min %7.0f cs/min", round, p.name, f.audio_s, per_minute_ms(f),
           per_minute(f, double(f.nvcsw)));
    if (f.paced.opens > 0)
        printf(" %6.0f wakes/min %llu xruns", per_minute(f, double(f.paced.wakeups)),
               (unsigned long long)f.paced.xruns);
    printf("\n");
}

void print_table(const std::vector<Program>& programs)
{
    printf("\n  %-16s %-26s %-9s %-10s %-6s %-23s\n", "program", "CPU ms/min median (min-max)", "vol cs/min",
           "wakes/min", "xruns", "period / buffer / avail_min");
    for (const Program& p : programs) {
        if (ok_runs(p) == 0) {
            printf("  %-16s failed\n", p.name);
            continue;
        }
        Spread cpu = cpu_spread(p);
        double cs = median_per_minute(p, [](const Figures& f) { return double(f.nvcsw); });
        char range[64];
        snprintf(range, sizeof range, "%.0f (%.0f-%.0f)", cpu.median, cpu.min, cpu.max);
        Figures last = {};
        for (const Figures& f : p.runs)
            if (f.ok)
                last = f;
        if (last.paced.opens == 0) {
            printf("  %-16s %-26s %-9.0f  %-10s %-6s %s\n", p.name, range, cs, "-", "-", "(no sound; per minute of wall time)");
            continue;
        }
        double wakes = median_per_minute(p, [](const Figures& f) { return double(f.paced.wakeups); });
        unsigned long long xruns = 0;
        for (const Figures& f : p.runs)
            xruns += f.paced.xruns;
        const PacedStats& s = last.paced;
        printf("  %-16s %-26s %-9.0f  %-10.0f %-6llu %u / %u / %u frames (%.1f / %.1f ms)\n", p.name, range, cs, wakes,
               xruns, s.period, s.buffer, s.availMin, s.period * 1000.0 / s.rate, s.buffer * 1000.0 / s.rate);
        if (ok_runs(p) < p.runs.size())
            printf("  %-16s (%zu of %zu runs failed and are left out of the medians)\n", "",
                   p.runs.size() - ok_runs(p), p.runs.size());
    }
}

const Program* find(const std::vector<Program>& programs, const std::string& name)
{
    for (const Program& p : programs)
        if (name == p.name && ok_runs(p) > 0)
            return &p;
    return nullptr;
}

void ratio_line(const char* what, double ratio, const char* goal, bool met)
{
    printf("  %-44s %.2fx  %s\n", what, ratio, goal);
    summary_add(what, fmt("%.2fx", ratio), goal, met);
}

}  // namespace

void bench_paced(const BenchEnv& env, double seconds, int rounds, const std::string& baselineSystemDir)
{
    std::string home = env.dir + "/paced-home";
    std::string stats = env.dir + "/paced.stats";
    write_paced_home(home, stats, "");
    Sink paced = {"paced ALSA PCM", "alsa", home, "", 0, stats};
    Sink none = {"none", "", "", "", 0, ""};
    std::string peerWave = env.dir + "/peer.wav";
    write_sine_wave(peerWave, seconds);
    std::string secs = std::to_string(seconds);

    std::vector<Program> programs;
    programs.push_back({"qzmusic", [&] { return run_player(env, paced, env.wave10, seconds, ""); }, false, {}});
    if (!baselineSystemDir.empty())
        programs.push_back({"qzmusic before",
                            [&] { return run_player(env, paced, env.wave10, seconds, "", HALF_VOLUME, baselineSystemDir); },
                            false, {}});
    if (!env.aplay.empty())
        programs.push_back({"aplay", [&] { return run_peer(paced, aplay_args(env, peerWave)); }, false, {}});
    if (!env.sox_play.empty())
        programs.push_back({"sox play", [&] { return run_peer(paced, sox_play_args(env, peerWave)); }, false, {}});
    programs.push_back({"floor", [&] { return run_self(env, paced, {"--floor", env.wave10, secs}); }, false, {}});
    programs.push_back({"bare 20 ms loop", [&] { return run_self(env, none, {"--poll-loop", secs}); }, true, {}});

    printf("\n== Real time on a PCM paced like a sound card (paced ALSA PCM as \"default\"; 44.1 kHz 16-bit stereo;\n"
           "   qzmusic at volume 32768, sox play at -v 0.5, aplay unscaled; %d interleaved rounds of %.0f s;\n"
           "   CPU is each process's own user + system time per minute of the audio it played)\n",
           rounds, seconds);
    size_t n = programs.size();
    for (int r = 0; r < rounds; r++)
        for (size_t k = 0; k < n; k++) {
            Program& p = programs[(size_t(r) + k) % n];
            Figures f = p.run();
            if (p.wallClock)
                f.audio_s = seconds;
            p.runs.push_back(f);
            print_run(r + 1, p, f);
        }
    print_table(programs);

    const Program* player = find(programs, "qzmusic");
    if (player == nullptr)
        return;
    double cpu = cpu_spread(*player).median;
    printf("\n");
    if (const Program* floor = find(programs, "floor"))
        ratio_line("paced: qzmusic / floor, CPU per min of audio", cpu / cpu_spread(*floor).median, "<= 1.2",
                   cpu <= 1.2 * cpu_spread(*floor).median);
    if (const Program* before = find(programs, "qzmusic before"))
        ratio_line("paced: qzmusic / before, same rounds", cpu / cpu_spread(*before).median, "<= 0.75",
                   cpu <= 0.75 * cpu_spread(*before).median);
    ratio_line(fmt("paced: qzmusic / %.0f ms/min (issue's figure)", TODAY_MS_PER_MIN), cpu / TODAY_MS_PER_MIN,
               "<= 0.75", cpu <= 0.75 * TODAY_MS_PER_MIN);
    for (const char* peer : {"aplay", "sox play"})
        if (const Program* p = find(programs, peer)) {
            double ratio = cpu / cpu_spread(*p).median;
            printf("  %-44s %.2fx\n", ("paced: qzmusic / " + std::string(peer)).c_str(), ratio);
        }
    double cs = median_per_minute(*player, [](const Figures& f) { return double(f.nvcsw); });
    printf("  %-44s %.0f  <= %.0f\n", "paced: qzmusic voluntary ctx switches/min", cs, CTX_PER_MIN_GOAL);
    summary_add("paced: qzmusic voluntary ctx switches/min", fmt("%.0f", cs), fmt("<= %.0f", CTX_PER_MIN_GOAL),
                cs <= CTX_PER_MIN_GOAL);
    unsigned long long xruns = 0;
    for (const Program& p : programs)
        for (const Figures& f : p.runs)
            xruns += f.paced.xruns;
    summary_add("paced: xruns, every program and run", fmt("%.0f", double(xruns)), "0", xruns == 0);
    unlink(peerWave.c_str());
}
