// An ALSA PCM that behaves like a sound card, for measuring and testing
// programs against one: its hardware pointer moves one period at a time on
// the monotonic clock, it wakes a writer only once avail_min frames are
// free, and, as the kernel does for a card, a stream whose free frames
// reach the stop threshold (the whole buffer, unless the program chose
// otherwise) or that runs out within a period has an xrun. It honours
// whatever period, buffer, avail_min and stop threshold each program asks
// for, so that the choice of them is priced as a card prices it.
//
// Loaded by alsa-lib as an external plugin ("pcm_type.qzpaced"); the PCM's
// configuration may name
//   stats "PATH"  a line per open is appended at close: the parameters, the
//                 frames played, the wake-ups and the xruns (paced_stats.h)
//   file "PATH"   the frames as the pointer passes them, raw, appended at
//                 each open
//   fault "PATH"  a file whose first word, read at every call, makes the PCM
//                 fail as a sound server's plugin fails (see Fault)
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

enum class Fault {
    NONE,
    // Every write fails with an underrun, and every prepare succeeds: the
    // plugin of a server that was killed.
    XRUN_WRITES,
    // Opens fail, and a handle that saw this stays dead for good, as after a
    // server exit; a server that comes back serves new handles only.
    GONE,
    // Every call waits until the word changes: a frozen server.
    BLOCK,
};

Fault read_fault(const char* path)
{
    if (!path)
        return Fault::NONE;
    FILE* f = fopen(path, "r");
    if (!f)
        return Fault::NONE;
    char word[16] = "";
    int n = fscanf(f, "%15s", word);
    fclose(f);
    if (n != 1)
        return Fault::NONE;
    if (strcmp(word, "xrun") == 0)
        return Fault::XRUN_WRITES;
    if (strcmp(word, "gone") == 0)
        return Fault::GONE;
    if (strcmp(word, "block") == 0)
        return Fault::BLOCK;
    return Fault::NONE;
}

struct Paced {
    snd_pcm_ioplug_t io;
    int timer;       // the poll descriptor: readable once the writer may go on
    FILE* out;       // or null
    char* stats;     // or null
    unsigned char* ring;
    size_t ringBytes;
    size_t frameBytes;
    snd_pcm_uframes_t availMin;
    snd_pcm_uframes_t stopThreshold;
    bool running;    // started and not yet stopped or run dry
    bool xrun;
    int64_t startNs;
    uint64_t ticks;  // periods elapsed since the start
    uint64_t hw;     // frames played since the prepare
    uint64_t appl;   // frames written since the prepare
    bool armedAhead; // the timer waits for a period still to come
    bool counted;    // its expiry was counted as a wake-up
    uint64_t played, wakeups, xruns;
    char* fault;     // or null
    bool dead;       // saw its server go
};

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// When period `k` after the start ends, rounded up so that a clock read at
// that moment already counts the period as elapsed.
// Both split whole seconds from the rest, so that no product overflows 64
// bits (32-bit x86 has no 128-bit integers).
int64_t tick_ns(const Paced* p, uint64_t k)
{
    uint64_t frames = k * p->io.period_size;
    uint64_t rate = p->io.rate;
    uint64_t ns = frames / rate * 1000000000u + (frames % rate * 1000000000u + rate - 1) / rate;
    return p->startNs + int64_t(ns);
}

uint64_t ticks_due(const Paced* p, int64_t now)
{
    if (now <= p->startNs)
        return 0;
    uint64_t elapsed = uint64_t(now - p->startNs);
    uint64_t frames = elapsed / 1000000000u * p->io.rate + elapsed % 1000000000u * p->io.rate / 1000000000u;
    return frames / p->io.period_size;
}

void set_timer(Paced* p, int64_t atNs)
{
    itimerspec t = {};
    t.it_value.tv_sec = time_t(atNs / 1000000000);
    t.it_value.tv_nsec = long(atNs % 1000000000);
    timerfd_settime(p->timer, TFD_TIMER_ABSTIME, &t, nullptr);
}

void fire_now(Paced* p)
{
    set_timer(p, 1);  // long past: readable at once
    p->armedAhead = false;
}

void fire_at(Paced* p, int64_t atNs)
{
    set_timer(p, atNs);
    p->armedAhead = true;
    p->counted = false;
}

void disarm(Paced* p)
{
    itimerspec t = {};
    timerfd_settime(p->timer, 0, &t, nullptr);
    p->armedAhead = false;
}

uint64_t avail(const Paced* p)
{
    return p->io.buffer_size - (p->appl - p->hw);
}

void consume(Paced* p, uint64_t frames)
{
    if (p->out && p->ring) {
        uint64_t left = frames;
        uint64_t at = p->hw % p->io.buffer_size;
        while (left > 0) {
            uint64_t run = p->io.buffer_size - at < left ? p->io.buffer_size - at : left;
            fwrite(p->ring + at * p->frameBytes, p->frameBytes, run, p->out);
            left -= run;
            at = 0;
        }
    }
    p->hw += frames;
    p->played += frames;
}

// Plays the periods that have elapsed. A period that finds less than a
// period queued plays what there is, and a draining stream then ends.
void advance(Paced* p, int64_t now)
{
    if (!p->running)
        return;
    uint64_t due = ticks_due(p, now);
    while (p->ticks < due) {
        p->ticks++;
        uint64_t queued = p->appl - p->hw;
        uint64_t take = queued < p->io.period_size ? queued : p->io.period_size;
        consume(p, take);
        bool dry = take < p->io.period_size;
        if (p->io.state == SND_PCM_STATE_DRAINING) {
            if (dry)
                p->running = false;
        } else if (dry || avail(p) >= p->stopThreshold) {
            p->xrun = true;
            p->xruns++;
            p->running = false;
        }
        if (!p->running)
            return;
    }
}

// Sets the timer for the moment the writer may go on: avail_min frames
// free, or, while draining, the end of the next period.
void rearm(Paced* p)
{
    if (p->xrun) {
        fire_now(p);
        return;
    }
    if (!p->running) {
        if (avail(p) >= p->availMin)
            fire_now(p);
        else
            disarm(p);
        return;
    }
    if (p->io.state == SND_PCM_STATE_DRAINING) {
        fire_at(p, tick_ns(p, p->ticks + 1));
        return;
    }
    uint64_t free = avail(p);
    if (free >= p->availMin) {
        fire_now(p);
        return;
    }
    uint64_t periods = (p->availMin - free + p->io.period_size - 1) / p->io.period_size;
    fire_at(p, tick_ns(p, p->ticks + periods));
}

Paced* of(snd_pcm_ioplug_t* io)
{
    return static_cast<Paced*>(io->private_data);
}

// The fault the call meets: waits out a block, and returns the error the
// call fails with, or 0.
int meet_fault(Paced* p)
{
    Fault f = read_fault(p->fault);
    while (f == Fault::BLOCK) {
        timespec step = {0, 5000000};
        nanosleep(&step, nullptr);
        f = read_fault(p->fault);
    }
    if (f == Fault::GONE)
        p->dead = true;
    return p->dead ? -ENODEV : 0;
}

int paced_start(snd_pcm_ioplug_t* io)
{
    Paced* p = of(io);
    if (int err = meet_fault(p))
        return err;
    p->startNs = now_ns();
    p->ticks = 0;
    p->running = true;
    rearm(p);
    return 0;
}

int paced_stop(snd_pcm_ioplug_t* io)
{
    Paced* p = of(io);
    meet_fault(p);
    p->running = false;
    disarm(p);
    return 0;
}

snd_pcm_sframes_t paced_pointer(snd_pcm_ioplug_t* io)
{
    Paced* p = of(io);
    if (int err = meet_fault(p))
        return err;
    advance(p, now_ns());
    if (p->xrun)
        return -EPIPE;
    // Wraps at the boundary (SND_PCM_IOPLUG_FLAG_BOUNDARY_WA), which a
    // 64-bit count since the prepare never reaches.
    return snd_pcm_sframes_t(p->hw);
}

snd_pcm_sframes_t paced_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                                 snd_pcm_uframes_t size)
{
    Paced* p = of(io);
    if (int err = meet_fault(p))
        return err;
    if (read_fault(p->fault) == Fault::XRUN_WRITES)
        return -EPIPE;
    if (p->out && p->ring) {
        const unsigned char* src = static_cast<const unsigned char*>(snd_pcm_channel_area_addr(&areas[0], offset));
        uint64_t left = size;
        uint64_t at = p->appl % io->buffer_size;
        while (left > 0) {
            uint64_t run = io->buffer_size - at < left ? io->buffer_size - at : left;
            memcpy(p->ring + at * p->frameBytes, src, run * p->frameBytes);
            src += run * p->frameBytes;
            left -= run;
            at = 0;
        }
    }
    p->appl += size;
    rearm(p);
    return snd_pcm_sframes_t(size);
}

int paced_prepare(snd_pcm_ioplug_t* io)
{
    Paced* p = of(io);
    if (int err = meet_fault(p))
        return err;
    p->frameBytes = size_t(snd_pcm_format_physical_width(io->format)) * io->channels / 8;
    size_t bytes = io->buffer_size * p->frameBytes;
    if (p->out && bytes != p->ringBytes) {
        free(p->ring);
        p->ring = static_cast<unsigned char*>(malloc(bytes));
        p->ringBytes = p->ring ? bytes : 0;
        if (!p->ring)
            return -ENOMEM;
    }
    if (p->stopThreshold == 0)
        p->stopThreshold = io->buffer_size;
    p->hw = p->appl = 0;
    p->ticks = 0;
    p->running = false;
    p->xrun = false;
    rearm(p);
    return 0;
}

int paced_sw_params(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params)
{
    Paced* p = of(io);
    snd_pcm_uframes_t availMin = 0;
    snd_pcm_uframes_t stopThreshold = io->buffer_size;
    snd_pcm_sw_params_get_avail_min(params, &availMin);
    snd_pcm_sw_params_get_stop_threshold(params, &stopThreshold);
    p->availMin = availMin > 0 ? availMin : 1;
    p->stopThreshold = stopThreshold;
    rearm(p);
    return 0;
}

int paced_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    Paced* p = of(io);
    if (int err = meet_fault(p))
        return err;
    bool fired = nfds > 0 && (pfd[0].revents & POLLIN);
    advance(p, now_ns());
    if (p->xrun) {
        // alsa-lib's wait reads the state to tell an xrun from a broken
        // device (-EIO), and the pointer may not have been read since.
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
        *revents = POLLOUT | POLLERR;
        return 0;
    }
    bool ready = io->state == SND_PCM_STATE_DRAINING ? fired : avail(p) >= p->availMin;
    if (fired && ready && p->armedAhead && !p->counted) {
        p->wakeups++;
        p->counted = true;
    }
    // A timer left readable would make a writer that is not ready spin.
    if (!ready || io->state == SND_PCM_STATE_DRAINING)
        rearm(p);
    *revents = ready ? POLLOUT : 0;
    return 0;
}

void write_stats(const Paced* p)
{
    FILE* f = fopen(p->stats, "a");
    if (!f)
        return;
    fprintf(f, "rate %u channels %u format %s period %lu buffer %lu avail_min %lu played %llu wakeups %llu xruns %llu\n",
            p->io.rate, p->io.channels, snd_pcm_format_name(p->io.format), (unsigned long)p->io.period_size,
            (unsigned long)p->io.buffer_size, (unsigned long)p->availMin, (unsigned long long)p->played,
            (unsigned long long)p->wakeups, (unsigned long long)p->xruns);
    fclose(f);
}

int paced_close(snd_pcm_ioplug_t* io)
{
    Paced* p = of(io);
    meet_fault(p);
    if (p->stats)
        write_stats(p);
    if (p->out)
        fclose(p->out);
    close(p->timer);
    free(p->stats);
    free(p->fault);
    free(p->ring);
    free(p);
    return 0;
}

const snd_pcm_ioplug_callback_t CALLBACKS = [] {
    snd_pcm_ioplug_callback_t c = {};
    c.start = paced_start;
    c.stop = paced_stop;
    c.pointer = paced_pointer;
    c.transfer = paced_transfer;
    c.close = paced_close;
    c.sw_params = paced_sw_params;
    c.prepare = paced_prepare;
    c.poll_revents = paced_poll_revents;
    return c;
}();

int set_constraints(snd_pcm_ioplug_t* io)
{
    static const unsigned ACCESS[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned FORMATS[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S24_3LE,
                                       SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_FLOAT_LE};
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, ACCESS)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, sizeof FORMATS / sizeof FORMATS[0],
                                             FORMATS)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 8 << 20)) < 0)
        return err;
    return 0;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(qzpaced)
{
    (void)root;
    if (stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;
    const char* outPath = nullptr;
    const char* statsPath = nullptr;
    const char* faultPath = nullptr;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
            continue;
        if (strcmp(id, "file") == 0 && snd_config_get_string(n, &outPath) >= 0)
            continue;
        if (strcmp(id, "stats") == 0 && snd_config_get_string(n, &statsPath) >= 0)
            continue;
        if (strcmp(id, "fault") == 0 && snd_config_get_string(n, &faultPath) >= 0)
            continue;
        SNDERR("qzpaced: unknown or bad field %s", id);
        return -EINVAL;
    }

    Fault fault = read_fault(faultPath);
    if (fault == Fault::GONE)
        return -ENODEV;
    Paced* p = static_cast<Paced*>(calloc(1, sizeof(Paced)));
    if (!p)
        return -ENOMEM;
    p->fault = faultPath ? strdup(faultPath) : nullptr;
    p->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    p->stats = statsPath ? strdup(statsPath) : nullptr;
    p->out = outPath ? fopen(outPath, "ab") : nullptr;
    if (p->timer < 0 || (outPath && !p->out) || (statsPath && !p->stats) || (faultPath && !p->fault)) {
        int err = p->timer < 0 ? -errno : -EIO;
        if (p->out)
            fclose(p->out);
        if (p->timer >= 0)
            close(p->timer);
        free(p->stats);
        free(p->fault);
        free(p);
        return err;
    }
    p->availMin = 1;
    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "paced like a sound card";
    p->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
    p->io.poll_fd = p->timer;
    p->io.poll_events = POLLIN;
    p->io.mmap_rw = 0;
    p->io.callback = &CALLBACKS;
    p->io.private_data = p;
    int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (err < 0) {
        if (p->out)
            fclose(p->out);
        close(p->timer);
        free(p->stats);
        free(p->fault);
        free(p);
        return err;
    }
    if ((err = set_constraints(&p->io)) < 0) {
        snd_pcm_ioplug_delete(&p->io);
        return err;
    }
    *pcmp = p->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(qzpaced)

}  // extern "C"
