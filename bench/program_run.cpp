/*
 * Runs the player through the host library, and its peers through fork and exec, each against a
 * Sink, and turns what each run cost into Figures. The player is started behind this program's
 * --rusage-wrap mode, so its accounting comes back through a usage file that run_player reads once
 * the host has seen it end; peers are measured directly by run_measured. Audio seconds come from
 * the paced PCM's statistics when the sink has them, else from the output file's size past its
 * header. Each run first clears the sink's files so that nothing left by an earlier run is
 * counted.
 */
#include "program_run.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "qzhost_internal.h"
#include "winapi.h"
#include "rusage_run.h"
#include "scoped_env.h"

namespace {

// A sink with neither an output file nor statistics (a sound server) gives 0, which the caller
// replaces.
double audio_seconds(const Sink& sink, Figures* f)
{
    if (sink.out.empty() && sink.stats.empty())
        return 0;
    if (!sink.stats.empty()) {
        // With statistics, f->paced is filled as a side effect; for example 441000 played at a
        // rate of 44100 gives 10 s, and a rate of 0 gives 0 rather than a division by zero.
        read_paced_stats(sink.stats, &f->paced);
        return f->paced.rate > 0 ? double(f->paced.played) / f->paced.rate : 0;
    }
    // A missing file, or one no longer than its header, gives a count of 0 or less and so 0
    // seconds.
    int64_t bytes = file_size(sink.out) - sink.header;
    return bytes > 0 ? double(bytes) / AUDIO_BYTES_PER_SEC : 0;
}

void clear_sink(const Sink& sink)
{
    if (!sink.out.empty())
        unlink(sink.out.c_str());
    if (!sink.stats.empty())
        unlink(sink.stats.c_str());
}

std::vector<std::string> sink_env(const Sink& sink)
{
    std::vector<std::string> env;
    if (!sink.home.empty())
        env.push_back("HOME=" + sink.home);
    env.push_back("AUDIODRIVER=alsa");
    env.push_back("AUDIODEV=default");
    return env;
}

void take_usage(const ProcUsage& usage, Figures* f)
{
    // CPU time is user plus system; ok is set only here, so a failed run can still carry audio_s
    // but never usage.
    f->cpu_s = usage.user_s + usage.sys_s;
    f->maxrss_kb = usage.maxrss_kb;
    f->nvcsw = usage.nvcsw;
    f->ok = true;
}

}  // namespace

double per_minute(const Figures& f, double value)
{
    // Scales a figure to one minute of audio: 0.5 s of CPU over 20 s of audio gives 1500 ms per
    // minute through per_minute_ms. Zero audio gives 0.
    return f.audio_s > 0 ? value * 60 / f.audio_s : 0;
}

double per_minute_ms(const Figures& f)
{
    return per_minute(f, f.cpu_s * 1000);
}

Figures run_player(const BenchEnv& env, const Sink& sink, const std::string& file, double seconds,
                   const std::string& tool, int32_t volume, const std::string& buildDir)
{
    Figures f = {};
    clear_sink(sink);
    std::string usageFile = env.dir + "/usage.txt";
    unlink(usageFile.c_str());

    qzhost_options options;
    qzhost_options_init(&options);
    options.volume = volume;
    if (!file.empty()) {
        options.seq = 0;
        options.cmd = QZHOST_CMD_PLAY;
        snprintf(options.path, sizeof options.path, "%s", file.c_str());
    }
    // A baseline build replaces both the player and its system directory together, so neither is
    // mixed with the current build's.
    std::string player = buildDir.empty() ? env.player : buildDir + "/bin/qzmusic";
    std::string systemDir = buildDir.empty() ? "" : buildDir + "/lib/qzmusic";
    // The host library starts this program again in --rusage-wrap mode, which runs the optional
    // tool and then the player as its child and writes their accounting to usageFile.
    std::string args = "--rusage-wrap " + usageFile + " " + (tool.empty() ? "" : tool + " ") + player +
                       " @NAME " + std::to_string(getpid());
    options.rawArgs = args.c_str();
    qzhost_session* session = nullptr;
    char err[256];
    bool started;
    {
        ScopedEnv waveOut("QZMUSIC_WAVE_OUT", sink.waveOut);
        ScopedEnv home("HOME", sink.home);
        ScopedEnv system("QZMUSIC_SYSTEM_DIR", systemDir);
        started = qzhost_start_with(env.self.c_str(), &options, &session, err, sizeof err);
    }
    if (!started) {
        fprintf(stderr, "bench: %s\n", err);
        return f;
    }
    // Bounds the wait if the output stops growing: 20 s asked gives 140 s.
    int64_t deadline = now_ns() + int64_t((seconds * 4 + 60) * 1e9);
    // Without a file, or without an output file to watch (the paced PCM, a server), wall time
    // stands in for audio.
    if (file.empty() || sink.out.empty())
        sleep_ms(seconds * 1000);
    else
        while (audio_seconds(sink, &f) < seconds && now_ns() < deadline)
            sleep_ms(2);
    qzhost_quit(session, nullptr, 0);
    // The code starts at 1, so a wait that delivers none reads as a failure.
    uint32_t code = 1;
    bool ended = qzhost_wait(session, 60000, &code);
    qzhost_close(session, 5000);
    // Read after the player has ended, so the statistics the paced PCM writes at its close are
    // included.
    f.audio_s = audio_seconds(sink, &f);
    ProcUsage usage;
    // The wrapper's exit code is the player's, so a 0 here covers both.
    if (!ended || code != 0 || !read_wrapped_usage(usageFile, &usage)) {
        fprintf(stderr, "bench: the player did not end cleanly\n");
        return f;
    }
    take_usage(usage, &f);
    return f;
}

Figures run_peer(const Sink& sink, const std::vector<std::string>& argv)
{
    Figures f = {};
    clear_sink(sink);
    ProcUsage usage;
    bool ok = run_measured(argv, sink_env(sink), &usage) && usage.exitCode == 0;
    f.audio_s = audio_seconds(sink, &f);
    if (!ok) {
        fprintf(stderr, "bench: %s failed\n", argv[0].c_str());
        return f;
    }
    take_usage(usage, &f);
    return f;
}

Figures run_self(const BenchEnv& env, const Sink& sink, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {env.self};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_peer(sink, argv);
}

std::vector<std::string> aplay_args(const BenchEnv& env, const std::string& file)
{
    return {env.aplay, "-q", file};
}

std::vector<std::string> sox_play_args(const BenchEnv& env, const std::string& file)
{
    return {env.sox_play, "-q", "-v", "0.5", file};
}

char* fmt(const char* format, double a, double b)
{
    // Eight static buffers are reused in turn: the ninth call overwrites the first call's text, so
    // no more than eight results may be in use at once, for example in one printf.
    static char text[8][128];
    static int next = 0;
    char* t = text[next++ % 8];
    snprintf(t, 128, format, a, b);
    return t;
}
