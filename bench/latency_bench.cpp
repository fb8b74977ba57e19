/*
 * Measures how quickly the player answers its host and how quickly it starts, from the host's side
 * through the host library. Both benches set QZMUSIC_WAVE_OUT to a capture directory and watch it
 * with inotify. The time of a sample or file close is taken when the event is read. bench_latency
 * times play to first sample, stop to the capture file's close, and quit or host death to exit.
 * bench_startup times start-up to exit, start-up to first sample, and aplay --version as a
 * reference. Before every timed command the watch is drained, so events left from the previous
 * step cannot end the next wait.
 */
#include "latency_bench.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qzhost_internal.h"
#include "winapi.h"

namespace {

// Bytes of the capture file before its first sample.
const int64_t CAPTURE_HEADER = 44;
// Time-out in milliseconds for every inotify wait and every qzhost_wait here.
const int WAIT_MS = 5000;

// Watches the capture directory: every event is stamped when it is read,
// within microseconds of the write that caused it.
struct Watch {
    // Non-blocking, so watch_drain's read loop ends as soon as the queue is empty instead of
    // blocking.
    int fd;
    // Event names are relative to the watched directory; this prefix turns them into paths that
    // file_size and unlink can use.
    std::string dir;
};

// Returns false if either the inotify instance or the watch cannot be set up; callers then skip
// the whole bench.
bool watch_open(Watch* w, const std::string& dir)
{
    w->dir = dir;
    w->fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    return w->fd >= 0 && inotify_add_watch(w->fd, dir.c_str(), IN_MODIFY | IN_CLOSE_WRITE) >= 0;
}

void watch_drain(Watch* w)
{
    char buffer[8192];
    // On the non-blocking descriptor, read returns -1 once nothing is queued, which ends the loop
    // and discards older events.
    while (read(w->fd, buffer, sizeof buffer) > 0) {
    }
}

// Waits for the next event that `want` accepts; returns its time, or -1 on
// a time-out. `want` sees the event's mask and file name.
template <typename Want>
int64_t watch_until(Watch* w, int timeoutMs, Want want)
{
    // An absolute deadline, so the total wait stays within timeoutMs however many polls and
    // unwanted events come before it.
    int64_t deadline = now_ns() + int64_t(timeoutMs) * 1000000;
    // Aligned so the casts to inotify_event below point at properly aligned headers.
    char buffer[8192] __attribute__((aligned(__alignof__(inotify_event))));
    for (;;) {
        // Truncated to whole milliseconds; with under 1 ms left, poll gets 0 and returns at once,
        // and the loop ends when this turns negative.
        int left = int((deadline - now_ns()) / 1000000);
        if (left < 0)
            return -1;
        pollfd p = {w->fd, POLLIN, 0};
        // A poll time-out or failure only loops back; the deadline check above is what ends the
        // wait.
        if (poll(&p, 1, left) <= 0)
            continue;
        ssize_t n = read(w->fd, buffer, sizeof buffer);
        // Every event in this batch gets the same stamp, the time of the read, not the time of its
        // own write.
        int64_t at = now_ns();
        // Records vary in length: each is the fixed header plus e->len bytes of name. A failed
        // read leaves n at -1 and skips the walk.
        for (ssize_t off = 0; off < n;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + off);
            // Events with no name concern the directory itself and are passed over.
            if (e->len > 0 && want(e->mask, std::string(w->dir + "/" + e->name)))
                return at;
            off += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
}

// The first sample of a newly opened capture file; `path` names the file.
int64_t wait_first_byte(Watch* w, std::string* path = nullptr)
{
    return watch_until(w, WAIT_MS, [&](uint32_t mask, const std::string& name) {
        // A modify event counts only once the file holds more than the 44-byte header, that is, at
        // least one sample byte.
        if ((mask & IN_MODIFY) == 0 || file_size(name) <= CAPTURE_HEADER)
            return false;
        // The matching file's path is handed back so the caller can unlink it after the round.
        if (path != nullptr)
            *path = name;
        return true;
    });
}

double ms_since(int64_t t0, int64_t t1)
{
    // Nanoseconds to milliseconds, e.g. 12,500,000 ns gives 12.5.
    return double(t1 - t0) / 1e6;
}

qzhost_session* start_player(const BenchEnv& env, const qzhost_options& options)
{
    qzhost_session* session = nullptr;
    char err[256];
    // On failure the library's error text is printed and null returned; every caller stops its
    // loop on null.
    if (!qzhost_start_with(env.player.c_str(), &options, &session, err, sizeof err)) {
        fprintf(stderr, "bench: %s\n", err);
        return nullptr;
    }
    return session;
}

void preset_play(qzhost_options* options, const std::string& file)
{
    // Makes the player start playing `file` at launch without a separate play command; snprintf
    // truncates a path longer than the options buffer.
    options->seq = 0;
    options->cmd = QZHOST_CMD_PLAY;
    snprintf(options->path, sizeof options->path, "%s", file.c_str());
}

void print_stats(const char* what, const std::vector<double>& values)
{
    Stats s = stats_of(values);
    // The columns line up with those print_header writes.
    printf("  %-40s %5zu %8.2f %8.2f %8.2f %8.2f %8.2f\n", what, s.n, s.min, s.median, s.p90, s.p99, s.max);
}

void goal(const char* what, const std::vector<double>& values)
{
    Stats s = stats_of(values);
    char measured[96];
    snprintf(measured, sizeof measured, "median %.1f, p99 %.1f ms", s.median, s.p99);
    // Passes only with at least one sample and both limits met: median 8 with p99 30 fails.
    summary_add(what, measured, "median < 12, p99 < 25 ms", s.n > 0 && s.median < 12 && s.p99 < 25);
}

void print_header(const char* title)
{
    printf("\n== %s\n", title);
    printf("  %-40s %5s %8s %8s %8s %8s %8s\n", "ms", "n", "min", "median", "p90", "p99", "max");
}

}  // namespace

void bench_latency(const BenchEnv& env, int samples)
{
    std::string dir = make_dir(env.dir, "latency");
    // Set before any player starts, so each player's output goes to files in this directory.
    setenv("QZMUSIC_WAVE_OUT", ("capture:" + dir).c_str(), 1);
    Watch w;
    if (!watch_open(&w, dir)) {
        perror("bench: inotify");
        return;
    }

    // Play and stop, in turns, on one idle player.
    std::vector<double> play, stop, lastByte;
    qzhost_options options;
    qzhost_options_init(&options);
    options.volume = HALF_VOLUME;
    qzhost_session* session = start_player(env, options);
    if (session == nullptr)
        return;
    // Gives the new player time to settle before the first timed play.
    sleep_ms(100);
    for (int i = 0; i < samples; i++) {
        // The stop before was taken at a poll: without a random pause the
        // play would always come just after the next one.
        sleep_ms(random_ms(0, 40));
        // Drops events from the previous round, such as the last stop's close.
        watch_drain(&w);
        int64_t t0 = now_ns();
        qzhost_play_unchecked(session, env.wave1.c_str(), nullptr, 0);
        std::string capture;
        int64_t t1 = wait_first_byte(&w, &capture);
        // A time-out ends sampling, so a series may hold fewer than `samples` values.
        if (t1 < 0)
            break;
        play.push_back(ms_since(t0, t1));
        // Plays for 50 to 150 ms before the stop is timed.
        sleep_ms(random_ms(50, 150));
        watch_drain(&w);
        t0 = now_ns();
        qzhost_stop(session, nullptr, 0);
        // The capture file takes each buffer whole when the device starts
        // it; its close is the device's end, after the reset.
        int64_t last = t0;
        // Every modify event sets `last` to its own callback time; the wait ends on the first
        // close-after-write.
        t1 = watch_until(&w, WAIT_MS, [&](uint32_t mask, const std::string&) {
            if (mask & IN_MODIFY)
                last = now_ns();
            return (mask & IN_CLOSE_WRITE) != 0;
        });
        if (t1 < 0)
            break;
        stop.push_back(ms_since(t0, t1));
        lastByte.push_back(ms_since(t0, last));
        // The sink looks for the highest file number at every open: keep
        // the directory short.
        unlink(capture.c_str());
    }
    qzhost_close(session, 5000);

    // Quit and the host's end, each on a fresh player that is playing.
    std::vector<double> quit, hostEnd;
    // Twice as many passes, alternating: even i times a quit, odd i kills the host, so each series
    // gets up to `samples` values.
    for (int i = 0; i < samples * 2; i++) {
        bool byKill = i % 2 == 1;
        // Zeroed so that the quit passes, which never spawn, have nothing to kill or close.
        qzhost_process host = {nullptr, 0};
        qzhost_options_init(&options);
        options.volume = HALF_VOLUME;
        preset_play(&options, env.wave1);
        if (byKill) {
            // A stand-in host that the benchmark can kill.
            if (!qzhost_spawn("/bin/sleep", "sleep 60", &host, nullptr, 0))
                break;
            // The player is given the sleep process as its host, so killing that process is the
            // host's end being timed.
            options.hostPid = host.pid;
        }
        watch_drain(&w);
        session = start_player(env, options);
        std::string capture;
        // Waiting for the first sample makes sure the player is playing before it is told to quit
        // or loses its host.
        if (session == nullptr || wait_first_byte(&w, &capture) < 0)
            break;
        sleep_ms(random_ms(0, 40));
        int64_t t0 = now_ns();
        if (byKill)
            qzhost_process_kill(&host);
        else
            qzhost_quit(session, nullptr, 0);
        // Preset to 1 so that a code the wait never sets counts as a failure.
        uint32_t code = 1;
        bool ended = qzhost_wait(session, WAIT_MS, &code);
        // Taken after qzhost_wait returns, so the figure includes the wait's own wake-up.
        int64_t t1 = now_ns();
        qzhost_close(session, 5000);
        if (byKill)
            qzhost_process_close(&host);
        unlink(capture.c_str());
        // A failed or unclean exit ends the loop and drops this pass; the session, host and
        // capture file are already released above.
        if (!ended || code != 0)
            break;
        (byKill ? hostEnd : quit).push_back(ms_since(t0, t1));
    }
    close(w.fd);
    remove_tree(dir);

    print_header("Responsiveness through the host library (capture sink, player playing where it matters)");
    print_stats("play command -> first byte at the sink", play);
    print_stats("stop command -> sink closed (device end)", stop);
    print_stats("stop command -> last byte written", lastByte);
    print_stats("quit set -> process exit", quit);
    print_stats("host killed -> player exit", hostEnd);
    goal("play -> first byte", play);
    goal("stop -> sink closed", stop);
    goal("quit -> exit", quit);
    goal("host killed -> exit", hostEnd);
}

void bench_startup(const BenchEnv& env, int samples)
{
    std::string dir = make_dir(env.dir, "startup");
    setenv("QZMUSIC_WAVE_OUT", ("capture:" + dir).c_str(), 1);
    Watch w;
    if (!watch_open(&w, dir)) {
        perror("bench: inotify");
        return;
    }
    std::vector<double> toExit, toSound, peer;
    // aplay's banner goes to the bench's own output: silenced meanwhile.
    fflush(stdout);
    // Kept so fd 1 can be restored right after each aplay spawn.
    int savedOut = dup(1);
    int null = open("/dev/null", O_WRONLY);
    for (int i = 0; i < samples; i++) {
        qzhost_options options;
        qzhost_options_init(&options);
        // The quit preset makes the player exit once started: t0 to exit is bare start-up.
        options.quit = 1;
        int64_t t0 = now_ns();
        qzhost_session* session = start_player(env, options);
        uint32_t code = 1;
        if (session == nullptr || !qzhost_wait(session, WAIT_MS, &code) || code != 0)
            break;
        toExit.push_back(ms_since(t0, now_ns()));
        qzhost_close(session, 5000);

        qzhost_options_init(&options);
        options.volume = HALF_VOLUME;
        preset_play(&options, env.wave1);
        watch_drain(&w);
        t0 = now_ns();
        session = start_player(env, options);
        std::string capture;
        // -1 when the player failed to start, so the same check ends the loop.
        int64_t t1 = session != nullptr ? wait_first_byte(&w, &capture) : -1;
        if (t1 < 0)
            break;
        toSound.push_back(ms_since(t0, t1));
        qzhost_close(session, 5000);
        unlink(capture.c_str());

        if (!env.aplay.empty()) {
            // Only the spawn and wait run with stdout on /dev/null; it is restored before anything
            // is printed.
            dup2(null, 1);
            qzhost_process aplay;
            t0 = now_ns();
            // The time covers both the spawn and the wait for exit.
            bool ok = qzhost_spawn(env.aplay.c_str(), "aplay --version", &aplay, nullptr, 0) &&
                      qzhost_process_wait(&aplay, WAIT_MS, &code);
            t1 = now_ns();
            dup2(savedOut, 1);
            if (!ok)
                break;
            qzhost_process_close(&aplay);
            peer.push_back(ms_since(t0, t1));
        }
    }
    close(null);
    close(savedOut);
    close(w.fd);
    remove_tree(dir);

    print_header("Start-up (process start, measured by the host)");
    print_stats("start, quit preset -> exit", toExit);
    print_stats("start, play preset -> first byte at sink", toSound);
    print_stats("aplay --version: start -> exit", peer);
    Stats a = stats_of(toExit), b = stats_of(peer);
    if (a.n > 0 && b.n > 0) {
        // Ratio of medians, e.g. 30 ms against 10 ms prints 3.00x.
        printf("  start to exit with quit preset / aplay --version (medians): %.2fx\n", a.median / b.median);
        char measured[96];
        snprintf(measured, sizeof measured, "%.1f ms vs %.1f ms (%.2fx)", a.median, b.median, a.median / b.median);
        // Always recorded as passing: the ratio is reported as a figure, not judged.
        summary_add("start-up to quit vs aplay --version", measured, "(figure)", true);
    }
}
