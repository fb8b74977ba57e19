/*
 * Runs the player, an optional older build, peer players, the floor program and a bare poll loop
 * in interleaved rounds on one sink, then compares their CPU use. Each Program holds a closure
 * that performs one run, and run_rounds appends every result to that program's runs. When server
 * processes are given, their CPU over the same run goes to serverMs at the same index. print_table
 * reduces the runs to medians with min–max over successful runs, and player_ratios divides the
 * player's median by the others'. bench_paced uses a paced ALSA PCM with its own HOME and stats
 * file, while bench_server uses whatever server ALSA's default already reaches. Only the ratio
 * against the floor, context switches and xruns are judged in the summary.
 */
#include "paced_bench.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "program_run.h"

namespace {

// Limit on the player's median voluntary context switches per minute of audio on the paced PCM;
// checked in bench_paced.
const double CTX_PER_MIN_GOAL = 4400;
// The player against the floor program: on a card-like PCM, and through
// a server's plugin, whose own costs are the same for both.
const double PACED_FLOOR_GOAL = 1.1;
// Limit on the player-to-floor CPU ratio through a sound server; passed to player_ratios by
// bench_server.
const double SERVER_FLOOR_GOAL = 1.2;

struct Program {
    std::string name;
    // Captures locals of bench_paced or bench_server by reference, so it may be called only while
    // that function runs.
    std::function<Figures()> run;
    bool wallClock;  // no audio: per minute of wall time
    // Failed runs stay here with ok false; every median skips them, but xrun totals still count
    // them.
    std::vector<Figures> runs;
    // Filled alongside runs, one entry per run, so index i in both refers to the same run.
    std::vector<double> serverMs;  // the server's CPU during each run
};

struct Spread {
    double median, min, max;
};

Spread spread_of(const std::vector<double>& v)
{
    Stats s = stats_of(v);
    return {s.median, s.min, s.max};
}

// CPU per minute over successful runs only, as median with min and max.
Spread cpu_spread(const Program& p)
{
    std::vector<double> v;
    for (const Figures& f : p.runs)
        if (f.ok)
            v.push_back(per_minute_ms(f));
    return spread_of(v);
}

// Each value is scaled to per minute of that run's audio before the median is taken.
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

// User + system time of every process in `pids`, from /proc.
double cpu_ms_of(const std::vector<int>& pids)
{
    // Clock ticks summed over all listed processes; a pid whose stat file cannot be opened adds
    // nothing.
    double ticks = 0;
    for (int pid : pids) {
        std::string path = "/proc/" + std::to_string(pid) + "/stat";
        FILE* f = fopen(path.c_str(), "r");
        if (!f)
            continue;
        char line[1024];
        // Reads at most 1023 bytes, leaving room for the terminator.
        size_t n = fread(line, 1, sizeof line - 1, f);
        fclose(f);
        line[n] = 0;
        // The fields after the command's closing parenthesis; utime and
        // stime are the 14th and 15th of the line.
        const char* p = strrchr(line, ')');
        unsigned long utime = 0, stime = 0;
        // p + 2 skips ") " to the state field; the format skips fields 3 to 13, so the two %lu
        // land on utime and stime. A line that does not parse adds nothing.
        if (p && sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
            ticks += double(utime + stime);
    }
    // Ticks to milliseconds, e.g. 250 ticks at 100 ticks per second gives 2500 ms.
    return ticks * 1000 / double(sysconf(_SC_CLK_TCK));
}

void print_run(int round, const Program& p, const Figures& f, bool server)
{
    if (!f.ok) {
        printf("  round %d  %-16s failed\n", round, p.name.c_str());
        return;
    }
    printf("  round %d  %-16s %6.1f s %8.1f ms/min %7.0f cs/min", round, p.name.c_str(), f.audio_s, per_minute_ms(f),
           per_minute(f, double(f.nvcsw)));
    // Wake-up and xrun figures exist only when the paced PCM was opened during the run.
    if (f.paced.opens > 0)
        printf(" %6.0f wakes/min %llu xruns", per_minute(f, double(f.paced.wakeups)),
               (unsigned long long)f.paced.xruns);
    // Uses the last serverMs entry, which run_rounds pushes just before calling this, so it
    // belongs to this run.
    if (server)
        printf(" server %6.1f ms/min", per_minute(f, p.serverMs.back()));
    printf("\n");
}

void print_table(const std::string& sink, const std::vector<Program>& programs, bool server)
{
    if (server)
        printf("\n  %-16s %-26s %-10s %-26s\n", "program", "CPU ms/min median (min-max)", "vol cs/min",
               "server CPU ms/min median (min-max)");
    else
        printf("\n  %-16s %-26s %-9s %-10s %-6s %-23s\n", "program", "CPU ms/min median (min-max)", "vol cs/min",
               "wakes/min", "xruns", "period / buffer / avail_min");
    for (const Program& p : programs) {
        if (ok_runs(p) == 0) {
            printf("  %-16s failed\n", p.name.c_str());
            continue;
        }
        Spread cpu = cpu_spread(p);
        double cs = median_per_minute(p, [](const Figures& f) { return double(f.nvcsw); });
        char range[64];
        snprintf(range, sizeof range, "%.0f (%.0f-%.0f)", cpu.median, cpu.min, cpu.max);
        // One line per program that the plot is drawn from.
        printf("  figure\t%s\t%s\t%.1f\t%.1f\t%.1f\n", sink.c_str(), p.name.c_str(), cpu.median, cpu.min, cpu.max);
        // The last successful run; its PCM settings are printed as the program's own.
        Figures last = {};
        for (const Figures& f : p.runs)
            if (f.ok)
                last = f;
        if (server) {
            std::vector<double> serverPerMin;
            for (size_t i = 0; i < p.runs.size(); i++)
                if (p.runs[i].ok)
                    serverPerMin.push_back(per_minute(p.runs[i], p.serverMs[i]));
            Spread s = spread_of(serverPerMin);
            printf("  %-16s %-26s %-10.0f %.0f (%.0f-%.0f)%s\n", p.name.c_str(), range, cs, s.median, s.min, s.max,
                   p.wallClock ? "  (no sound; per minute of wall time)" : "");
        } else if (last.paced.opens == 0) {
            printf("  %-16s %-26s %-9.0f  %-10s %-6s %s\n", p.name.c_str(), range, cs, "-", "-",
                   "(no sound; per minute of wall time)");
        } else {
            double wakes = median_per_minute(p, [](const Figures& f) { return double(f.paced.wakeups); });
            unsigned long long xruns = 0;
            // Summed over every run, including failed ones.
            for (const Figures& f : p.runs)
                xruns += f.paced.xruns;
            const PacedStats& s = last.paced;
            // Frames to milliseconds: 1024 frames at 44100 Hz gives 23.2 ms.
            printf("  %-16s %-26s %-9.0f  %-10.0f %-6llu %u / %u / %u frames (%.1f / %.1f ms)\n", p.name.c_str(),
                   range, cs, wakes, xruns, s.period, s.buffer, s.availMin, s.period * 1000.0 / s.rate,
                   s.buffer * 1000.0 / s.rate);
        }
        if (ok_runs(p) < p.runs.size())
            printf("  %-16s (%zu of %zu runs failed and are left out of the medians)\n", "",
                   p.runs.size() - ok_runs(p), p.runs.size());
    }
}

const Program* find(const std::vector<Program>& programs, const std::string& name)
{
    // Only programs with at least one successful run are found, so no ratio is taken from an empty
    // median.
    for (const Program& p : programs)
        if (name == p.name && ok_runs(p) > 0)
            return &p;
    return nullptr;
}

bool wanted(const RoundsOptions& options, const std::string& name)
{
    if (options.only.empty())
        return true;
    // Commas on both ends make only whole names match: ",qzmusic before," does not contain
    // ",qzmusic,".
    std::string list = "," + options.only + ",";
    return list.find("," + name + ",") != std::string::npos;
}

// Each round starts one program later, so that the load of the machine's
// other jobs falls on all of them alike.
void run_rounds(const RoundsOptions& options, std::vector<Program>& programs, const std::vector<int>& serverPids)
{
    size_t n = programs.size();
    for (int r = 0; r < options.rounds; r++)
        for (size_t k = 0; k < n; k++) {
            // With three programs, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0.
            Program& p = programs[(size_t(r) + k) % n];
            // Read right before and after the run; with no server pids both reads are 0, so every
            // entry is 0.
            double serverBefore = cpu_ms_of(serverPids);
            Figures f = p.run();
            p.serverMs.push_back(cpu_ms_of(serverPids) - serverBefore);
            // Without the paced PCM's count, each program played for its
            // run's length: the player and the floor by the clock, the
            // peers a file of that length.
            if (p.wallClock || (f.paced.opens == 0 && f.audio_s == 0))
                f.audio_s = options.seconds;
            p.runs.push_back(f);
            print_run(r + 1, p, f, !serverPids.empty());
        }
}

void ratio_line(const std::string& sink, const char* what, double ratio, double goal)
{
    std::string line = sink + ": " + what;
    printf("  %-52s %.2fx  <= %.2g\n", line.c_str(), ratio, goal);
    // Passes when the ratio is at most the goal; %.2g prints 1.1 as 1.1.
    summary_add(line, fmt("%.2fx", ratio), fmt("<= %.2g", goal), ratio <= goal);
}

void player_ratios(const std::string& sink, const std::vector<Program>& programs, double floorGoal,
                   const std::vector<std::string>& peers)
{
    const Program* player = find(programs, "qzmusic");
    if (player == nullptr)
        return;
    double cpu = cpu_spread(*player).median;
    printf("\n");
    // Only the floor ratio goes into the summary; the older build and the peers are printed
    // without a goal.
    if (const Program* floor = find(programs, "floor"))
        ratio_line(sink, "qzmusic / floor, CPU per min of audio", cpu / cpu_spread(*floor).median, floorGoal);
    if (const Program* before = find(programs, "qzmusic before")) {
        std::string line = sink + ": qzmusic / before, same rounds";
        printf("  %-52s %.2fx\n", line.c_str(), cpu / cpu_spread(*before).median);
    }
    for (const std::string& peer : peers)
        if (const Program* p = find(programs, peer)) {
            std::string line = sink + ": qzmusic / " + peer;
            printf("  %-52s %.2fx\n", line.c_str(), cpu / cpu_spread(*p).median);
        }
}

}  // namespace

void bench_paced(const BenchEnv& env, const RoundsOptions& options)
{
    std::string home = env.dir + "/paced-home";
    std::string stats = env.dir + "/paced.stats";
    // The paced PCM's configuration lives in a HOME of its own, and it writes its counts to the
    // stats file that each Figures reads.
    write_paced_home(home, stats, "");
    Sink paced = {"paced ALSA PCM", "alsa", home, "", 0, stats};
    Sink none = {"none", "", "", "", 0, ""};
    std::string peerWave = env.dir + "/peer.wav";
    // Peers get a file as long as one run, so they play about as long as the player and the floor.
    write_sine_wave(peerWave, options.seconds);
    std::string secs = std::to_string(options.seconds);
    double seconds = options.seconds;

    std::vector<Program> all;
    // The closures refer to env, paced, seconds, secs and peerWave here; those stay alive because
    // every run happens inside this function.
    all.push_back({"qzmusic", [&] { return run_player(env, paced, env.wave10, seconds, ""); }, false, {}, {}});
    if (!options.baselineBuild.empty())
        all.push_back({"qzmusic before",
                       [&] { return run_player(env, paced, env.wave10, seconds, "", HALF_VOLUME, options.baselineBuild); },
                       false, {}, {}});
    if (!env.aplay.empty())
        all.push_back({"aplay", [&] { return run_peer(paced, aplay_args(env, peerWave)); }, false, {}, {}});
    if (!env.sox_play.empty())
        all.push_back({"sox play", [&] { return run_peer(paced, sox_play_args(env, peerWave)); }, false, {}, {}});
    all.push_back({"floor", [&] { return run_self(env, paced, {"--floor", env.wave10, secs}); }, false, {}, {}});
    // Plays nothing, so it runs on the "none" sink and is measured by wall time.
    all.push_back({"bare 20 ms loop", [&] { return run_self(env, none, {"--poll-loop", secs}); }, true, {}, {}});
    // Keeps only the programs named in options.only, in the order they were added.
    std::vector<Program> programs;
    for (Program& p : all)
        if (wanted(options, p.name))
            programs.push_back(p);

    printf("\n== Real time on a PCM paced like a sound card (paced ALSA PCM as \"default\"; 44.1 kHz 16-bit stereo;\n"
           "   qzmusic at volume 32768, sox play at -v 0.5, aplay unscaled; %d interleaved rounds of %.0f s;\n"
           "   CPU is each process's own user + system time per minute of the audio it played)\n",
           options.rounds, seconds);
    // No server pids: no server CPU column and no per-run server figure.
    run_rounds(options, programs, {});
    print_table("paced", programs, false);
    player_ratios("paced", programs, PACED_FLOOR_GOAL, {"aplay", "sox play"});

    if (const Program* player = find(programs, "qzmusic")) {
        double cs = median_per_minute(*player, [](const Figures& f) { return double(f.nvcsw); });
        printf("  %-52s %.0f  <= %.0f\n", "paced: qzmusic voluntary ctx switches/min", cs, CTX_PER_MIN_GOAL);
        summary_add("paced: qzmusic voluntary ctx switches/min", fmt("%.0f", cs), fmt("<= %.0f", CTX_PER_MIN_GOAL),
                    cs <= CTX_PER_MIN_GOAL);
    }
    // Every program and run must be free of xruns for this entry to pass.
    unsigned long long xruns = 0;
    for (const Program& p : programs)
        for (const Figures& f : p.runs)
            xruns += f.paced.xruns;
    summary_add("paced: xruns, every program and run", fmt("%.0f", double(xruns)), "0", xruns == 0);
    unlink(peerWave.c_str());
}

void bench_server(const BenchEnv& env, const RoundsOptions& options, const std::string& server,
                  const std::vector<int>& serverPids)
{
    // The environment already leads ALSA's "default" to the server.
    Sink sink = {"server", "alsa", "", "", 0, ""};
    std::string peerWave = env.dir + "/peer.wav";
    write_sine_wave(peerWave, options.seconds);
    std::string secs = std::to_string(options.seconds);
    double seconds = options.seconds;
    // The server's own client is pw-play for "pipewire" and paplay otherwise; if find_program
    // finds nothing, it is left out.
    std::string clientName = server == "pipewire" ? "pw-play" : "paplay";
    std::string client = find_program(clientName.c_str());

    std::vector<Program> all;
    all.push_back({"qzmusic", [&] { return run_player(env, sink, env.wave10, seconds, ""); }, false, {}, {}});
    if (!options.baselineBuild.empty())
        all.push_back({"qzmusic before",
                       [&] { return run_player(env, sink, env.wave10, seconds, "", HALF_VOLUME, options.baselineBuild); },
                       false, {}, {}});
    if (!env.aplay.empty())
        all.push_back({"aplay", [&] { return run_peer(sink, aplay_args(env, peerWave)); }, false, {}, {}});
    if (!client.empty())
        all.push_back({clientName, [&] { return run_peer(sink, {client, peerWave}); }, false, {}, {}});
    all.push_back({"floor", [&] { return run_self(env, sink, {"--floor", env.wave10, secs}); }, false, {}, {}});
    std::vector<Program> programs;
    for (Program& p : all)
        if (wanted(options, p.name))
            programs.push_back(p);

    printf("\n== Real time through %s (its ALSA plugin as \"default\", a null sink at 44.1 kHz; 44.1 kHz 16-bit\n"
           "   stereo; qzmusic at volume 32768, aplay and %s unscaled; %d interleaved rounds of %.0f s; CPU is\n"
           "   each process's own user + system time per minute of audio, and the server's beside it)\n",
           server.c_str(), clientName.c_str(), options.rounds, seconds);
    // The server's processes are read around every run, so their CPU is charged to the program
    // that ran.
    run_rounds(options, programs, serverPids);
    print_table(server, programs, true);
    player_ratios(server, programs, SERVER_FLOOR_GOAL, {"aplay", clientName});
    unlink(peerWave.c_str());
}
