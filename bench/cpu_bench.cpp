#include "cpu_bench.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "paced_fifo.h"
#include "qzmusic/qzhost.h"
#include "winapi.h"
#include "rusage_run.h"

namespace {

struct Sink {
    const char* name;
    std::string waveOut;  // QZMUSIC_WAVE_OUT for the player
    std::string home;     // HOME for ALSA's configuration, or ""
    std::string out;      // where the audio lands
    int64_t header;       // bytes of `out` that are no audio
    PacedFifo* fifo;      // when `out` is a FIFO read in real time
};

struct Figures {
    double audio_s;
    double cpu_s;
    long maxrss_kb;
    bool ok;
};

double per_minute_ms(const Figures& f)
{
    return f.audio_s > 0 ? f.cpu_s * 1000 * 60 / f.audio_s : 0;
}

double audio_seconds(const Sink& sink)
{
    int64_t bytes = sink.fifo != nullptr ? sink.fifo->consumed.load() : file_size(sink.out) - sink.header;
    return bytes > 0 ? double(bytes) / AUDIO_BYTES_PER_SEC : 0;
}

bool open_sink(const Sink& sink)
{
    if (sink.fifo != nullptr)
        return paced_fifo_start(sink.fifo);
    unlink(sink.out.c_str());
    return true;
}

// Once the program has ended: what reached the sink, in seconds.
double close_sink(const Sink& sink, bool now)
{
    if (sink.fifo != nullptr)
        paced_fifo_finish(sink.fifo, now);
    return audio_seconds(sink);
}

void use_sink(const Sink& sink)
{
    setenv("QZMUSIC_WAVE_OUT", sink.waveOut.c_str(), 1);
}

std::vector<std::string> sink_env(const Sink& sink)
{
    std::vector<std::string> env;
    if (!sink.home.empty())
        env.push_back("HOME=" + sink.home);
    env.push_back("AUDIODRIVER=alsa");
    return env;
}

// Starts the player through this program's --rusage-wrap mode (and, when
// `tool` is given, under that command), has it loop `file` at `volume`
// until the sink holds `seconds` of audio (or, without a file, idle for
// that long), asks it to quit and collects its accounting.
Figures run_player(const BenchEnv& env, const Sink& sink, const std::string& file, double seconds,
                   const std::string& tool, int32_t volume = HALF_VOLUME)
{
    Figures f = {0, 0, 0, false};
    if (!open_sink(sink))
        return f;
    use_sink(sink);
    std::string oldHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
    if (!sink.home.empty())
        setenv("HOME", sink.home.c_str(), 1);
    std::string usageFile = env.dir + "/usage.txt";
    unlink(usageFile.c_str());

    QzHostOptions options;
    qzhost_options_init(&options);
    options.volume = volume;
    if (!file.empty()) {
        options.seq = 0;
        options.cmd = CMD_PLAY;
        snprintf(options.path, sizeof options.path, "%s", file.c_str());
    }
    std::string args = "--rusage-wrap " + usageFile + " " + (tool.empty() ? "" : tool + " ") + env.player +
                       " @NAME " + std::to_string(getpid());
    options.rawArgs = args.c_str();
    QzHostSession* session = nullptr;
    char err[256];
    bool started = qzhost_start(env.self.c_str(), &options, &session, err, sizeof err);
    if (!oldHome.empty())
        setenv("HOME", oldHome.c_str(), 1);
    if (!started) {
        fprintf(stderr, "bench: %s\n", err);
        close_sink(sink, true);
        return f;
    }
    int64_t deadline = now_ns() + int64_t((seconds * 4 + 60) * 1e9);
    if (file.empty())
        sleep_ms(seconds * 1000);
    else
        while (audio_seconds(sink) < seconds && now_ns() < deadline)
            sleep_ms(2);
    qzhost_quit(session, nullptr, 0);
    uint32_t code = 1;
    bool ended = qzhost_wait(session, 60000, &code);
    qzhost_close(session);
    f.audio_s = close_sink(sink, !ended);
    ProcUsage usage;
    if (!ended || code != 0 || !read_wrapped_usage(usageFile, &usage)) {
        fprintf(stderr, "bench: the player did not end cleanly\n");
        return f;
    }
    f.cpu_s = usage.user_s + usage.sys_s;
    f.maxrss_kb = usage.maxrss_kb;
    f.ok = true;
    return f;
}

Figures run_peer(const Sink& sink, const std::vector<std::string>& argv)
{
    Figures f = {0, 0, 0, false};
    if (!open_sink(sink))
        return f;
    ProcUsage usage;
    bool ok = run_measured(argv, sink_env(sink), &usage) && usage.exitCode == 0;
    f.audio_s = close_sink(sink, !ok);
    if (!ok) {
        fprintf(stderr, "bench: %s failed\n", argv[0].c_str());
        return f;
    }
    f.cpu_s = usage.user_s + usage.sys_s;
    f.maxrss_kb = usage.maxrss_kb;
    f.ok = true;
    return f;
}

std::vector<std::string> aplay_args(const BenchEnv& env, const std::string& file)
{
    return {env.aplay, "-q", file};
}

// sox's play at the same 50 % volume as the player.
std::vector<std::string> sox_play_args(const BenchEnv& env, const std::string& file)
{
    return {env.sox_play, "-q", "-v", "0.5", file};
}

Figures run_poll_loop(const BenchEnv& env, double seconds)
{
    Figures f = {0, 0, 0, false};
    ProcUsage usage;
    if (!run_measured({env.self, "--poll-loop", std::to_string(seconds)}, {}, &usage) || usage.exitCode != 0)
        return f;
    f.cpu_s = usage.user_s + usage.sys_s;
    f.maxrss_kb = usage.maxrss_kb;
    f.ok = true;
    return f;
}

Sink capture_sink(const BenchEnv& env)
{
    std::string dir = env.dir + "/capture";
    return {"capture (real time)", "capture:" + dir, "", dir + "/0001.wav", 44, nullptr};
}

Sink alsa_file_sink(const BenchEnv& env)
{
    std::string home = env.dir + "/alsa-home";
    std::string out = env.dir + "/alsa.raw";
    write_alsa_home(home, out);
    return {"ALSA file, flat out", "alsa", home, out, 0, nullptr};
}

Sink alsa_fifo_sink(const BenchEnv& env, PacedFifo* fifo)
{
    std::string home = env.dir + "/alsa-rt-home";
    std::string out = env.dir + "/alsa.fifo";
    write_alsa_home(home, out);
    paced_fifo_create(fifo, out, AUDIO_BYTES_PER_SEC);
    return {"ALSA file, real time", "alsa", home, out, 0, fifo};
}

double median_of(std::vector<double> v)
{
    return stats_of(v).median;
}

void print_row(const char* sink, const char* program, const Figures& f)
{
    if (!f.ok) {
        printf("  %-22s %-17s %s\n", sink, program, "failed");
        return;
    }
    printf("  %-22s %-17s %6.1f %10.1f %12.1f %10.2f\n", sink, program, f.audio_s, f.cpu_s * 1000, per_minute_ms(f),
           f.maxrss_kb / 1024.0);
}

void print_idle_row(const char* program, const Figures& f, double seconds)
{
    if (!f.ok) {
        printf("  %-22s %-17s %s\n", "none (idle)", program, "failed");
        return;
    }
    printf("  %-22s %-17s %6.1f %10.1f %12.1f %10.2f\n", "none (idle)", program, 0.0, f.cpu_s * 1000,
           f.cpu_s * 1000 * 60 / seconds, f.maxrss_kb / 1024.0);
}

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
    if (perMin.empty())
        return Figures{0, 0, 0, false};
    double m = median_of(perMin);
    for (const Figures& f : runs)
        if (f.ok && per_minute_ms(f) == m)
            return f;
    return runs.front();
}

char* fmt(const char* format, double a, double b = 0)
{
    static char text[8][128];
    static int next = 0;
    char* t = text[next++ % 8];
    snprintf(t, 128, format, a, b);
    return t;
}

}  // namespace

void bench_cpu(const BenchEnv& env, double seconds, int rounds)
{
    Sink capture = capture_sink(env);
    PacedFifo fifo;
    Sink realtime = alsa_fifo_sink(env, &fifo);
    Sink flat = alsa_file_sink(env);
    // The peers play a file as long as the player's run; the player loops
    // its 10 s file.
    std::string peerWave = env.dir + "/peer.wav";
    write_sine_wave(peerWave, seconds);

    printf("\n== CPU and memory while playing (44.1 kHz 16-bit stereo; qzmusic at volume 50%%, \"100%%\" unscaled,\n"
           "   sox play at -v 0.5, aplay unscaled)\n");
    printf("  %-22s %-17s %6s %10s %12s %10s\n", "sink", "program", "audio s", "cpu ms", "cpu ms/min", "peak MiB");

    // Idle for as long as a run plays: the command loop's polls alone, and
    // the same number of bare 20 ms sleeps for the machine's own cost.
    Figures idle = run_player(env, capture, "", seconds, "");
    print_idle_row("qzmusic idle", idle, seconds);
    Figures bare = run_poll_loop(env, seconds);
    print_idle_row("bare 20 ms sleeps", bare, seconds);
    Figures paced = run_player(env, capture, env.wave10, seconds, "");
    print_row(capture.name, "qzmusic", paced);

    std::vector<std::pair<const char*, Figures>> rt;
    rt.push_back({"qzmusic", run_player(env, realtime, env.wave10, seconds, "")});
    if (!env.aplay.empty())
        rt.push_back({"aplay", run_peer(realtime, aplay_args(env, peerWave))});
    if (!env.sox_play.empty())
        rt.push_back({"sox play", run_peer(realtime, sox_play_args(env, peerWave))});
    for (auto& r : rt)
        print_row(realtime.name, r.first, r.second);

    // Over the null device the file plugin takes samples as fast as they
    // come: every program runs flat out, and the cost is per minute of the
    // audio that reached the file.
    std::vector<Series> series;
    series.push_back({"qzmusic", [&] { return run_player(env, flat, env.wave10, 30, ""); }, {}});
    series.push_back(
        {"qzmusic 100%", [&] { return run_player(env, flat, env.wave10, 30, "", QZHOST_VOLUME_UNSCALED); }, {}});
    if (!env.aplay.empty())
        series.push_back({"aplay", [&] { return run_peer(flat, aplay_args(env, env.wave30)); }, {}});
    if (!env.sox_play.empty())
        series.push_back({"sox play", [&] { return run_peer(flat, sox_play_args(env, env.wave30)); }, {}});
    for (int r = 0; r < rounds; r++)
        for (Series& s : series)
            s.results.push_back(s.run());
    for (Series& s : series)
        print_row(flat.name, s.name, median_run(s.results));
    printf("  (idle rows: per minute of wall time; real-time rows: one run each; flat-out rows: median of %d\n"
           "   interleaved runs)\n",
           rounds);

    for (size_t i = 1; i < rt.size(); i++) {
        const Figures& player = rt[0].second;
        const Figures& peer = rt[i].second;
        if (!player.ok || !peer.ok)
            continue;
        double ratio = per_minute_ms(player) / per_minute_ms(peer);
        printf("  real time: qzmusic / %-10s CPU per minute of audio: %.2fx\n", rt[i].first, ratio);
        summary_add(std::string("CPU/min of audio vs ") + rt[i].first + " (real time)",
                    fmt("%.1f vs %.1f ms/min", per_minute_ms(player), per_minute_ms(peer)), "less than the peer",
                    ratio < 1);
    }
    Figures player = median_run(series[0].results);
    for (size_t i = 2; i < series.size(); i++) {
        Figures peer = median_run(series[i].results);
        if (!player.ok || !peer.ok)
            continue;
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
        double limitMiB = file_size(env.wave10) / 1048576.0 + 1;
        printf("  peak RSS above the idle player: %.2f MiB for a %.2f MiB file\n", extraMiB,
               file_size(env.wave10) / 1048576.0);
        summary_add("peak RSS above idle player", fmt("%.2f MiB", extraMiB), fmt("<= file + 1 = %.2f MiB", limitMiB),
                    extraMiB <= limitMiB);
    }
    unlink(peerWave.c_str());
}

int poll_loop_main(double seconds)
{
    // What the command loop does when there is no command: look at the
    // host without waiting, sleep 20 ms.
    int host = int(syscall(SYS_pidfd_open, getppid(), 0));
    for (long pass = 0; pass < long(seconds * 50); pass++) {
        pollfd p = {host, POLLIN, 0};
        poll(&p, 1, 0);
        sleep_ms(20);
    }
    return 0;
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
    if (ir <= 0 || audio_s <= 0) {
        printf("  %-22s %-17s %s\n", sink, program, "failed");
        return;
    }
    printf("  %-22s %-17s %6.1f %14.0f %14.0f\n", sink, program, audio_s, ir, ir / audio_s);
}

}  // namespace

void bench_callgrind(const BenchEnv& env, double paced_seconds)
{
    if (env.valgrind.empty()) {
        printf("\n== Instructions under callgrind: valgrind is not installed\n");
        return;
    }
    Sink capture = capture_sink(env);
    Sink alsa = alsa_file_sink(env);
    std::string out = env.dir + "/callgrind.out";
    std::string log = env.dir + "/valgrind.log";
    std::string tool = env.valgrind + " --tool=callgrind --log-file=" + log + " --callgrind-out-file=" + out;
    // valgrind counts each step of a "rep movsb" as an instruction, so the
    // copies that glibc makes that way would count a byte each: every
    // program is run with the vector copies instead.
    const char* tunables = "glibc.cpu.x86_rep_movsb_threshold=1073741824:glibc.cpu.x86_rep_stosb_threshold=1073741824";
    setenv("GLIBC_TUNABLES", tunables, 1);
    printf("\n== Instructions under valgrind --tool=callgrind (whole process, start-up included)\n");
    printf("  %-22s %-17s %6s %14s %14s\n", "sink", "program", "audio s", "instructions", "per audio s");

    unlink(out.c_str());
    Figures f = run_player(env, capture, env.wave10, paced_seconds, tool);
    double paced = f.ok ? callgrind_total(out) : 0;
    print_ir(capture.name, "qzmusic", paced, f.audio_s);

    unlink(out.c_str());
    f = run_player(env, alsa, env.wave10, 30, tool);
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
            double ratio = player / (ir / pf.audio_s);
            printf("  qzmusic / %-10s instructions per audio second: %.2fx\n", p.name, ratio);
            summary_add(std::string("instructions/audio s vs ") + p.name + " (ALSA file)",
                        fmt("%.3g vs %.3g", player, ir / pf.audio_s), "less than the peer", ratio < 1);
            if (unscaled > 0)
                printf("  qzmusic 100%% / %-10s instructions per audio second: %.2fx\n", p.name,
                       unscaled / (ir / pf.audio_s));
        }
    }
    unsetenv("GLIBC_TUNABLES");
    unlink(out.c_str());
}
