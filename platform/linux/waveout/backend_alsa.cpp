// Plays through an ALSA PCM: "default" unless a name is given, so that
// desktop sound servers are reached through their ALSA plugins. A buffer is
// done once ALSA has taken all of it into its own ring of two periods, which
// keeps the caller's queue plus at most 200 ms ahead of what is heard. A PCM
// that never makes the writer wait (the null PCM, the file plugin) is held
// to the same lead on the monotonic clock, so that it costs what a sound
// card costs.
//
// A sound server reached through its plugin may die, restart or freeze
// under the player. The PCM is never allowed to make the device thread
// spin: a write that fails straight after a successful recovery marks the
// device broken, which then keeps time on the clock and tries a fresh open
// of the same PCM about once a second. Every open reads ALSA's
// configuration afresh, since which server "default" means is decided when
// the configuration is read.
#include "backend.h"
#include "diag.h"
#include "last_error.h"
#include "pacing.h"

#include <alsa/asoundlib.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>

namespace {

// The player hands over 16 KiB at a time and waits at most 100 ms for a
// buffer to come back. A period of one such buffer wakes the device thread
// once per buffer; a longer one would leave the player waking on its
// time-out as well.
const snd_pcm_uframes_t CALLER_BUFFER = 16384;
const unsigned PERIODS_PER_SECOND_MIN = 10;
const unsigned PERIODS = 2;
const size_t MAX_FDS = 8;
const size_t MAX_FRAME = 8 * 8;
const int64_t NS = 1000000000;
// How often a broken device tries to open its PCM again.
const int64_t RETRY_NS = NS;
// How long the tail of the stream may take to play out at a close, beyond
// the ring's own length; a PCM that doesn't play it by then is dropped.
const int64_t DRAIN_SLACK_NS = 50 * 1000000;
const long DRAIN_STEP_NS = 10 * 1000000;

struct Alsa {
    snd_pcm_t* pcm;
    snd_config_t* config;  // the configuration the PCM was opened from
    char* name;
    WaveFormat format;
    int64_t retryNs;  // when a broken device next tries to open again
    bool retried;     // since it broke
    WORD blockAlign;
    // Buffers need not end on a frame: the bytes of a split frame wait
    // here for the rest of it.
    BYTE carry[MAX_FRAME];
    size_t carryLen;
    // After an error that even a fresh prepare can't mend, the stream
    // goes on in silence at the real rate instead of racing the caller.
    bool broken;
    // Bytes written on a schedule that restarts whenever the PCM's own
    // clock makes the writer wait for room.
    Pacer pacer;
    size_t ringBytes;  // ALSA's buffer: how far the writer may be ahead
};

// The library that alsa-lib could not load during this thread's current
// call, as "LIB: WHY", or empty. A 32-bit program on a 64-bit system that
// lacks the 32-bit ALSA plugins fails every open with a bare "No such file
// or directory" from a configuration hook or PCM type whose library is not
// there: only alsa-lib's complaint names it.
thread_local char t_unloaded[512];

const char DLOPEN_COMPLAINT[] = "Cannot open shared library ";

// The player logs nothing; alsa-lib would otherwise print its complaints.
// Only this thread's handler is set, and only for the length of one of the
// backend's calls: the process-wide one belongs to whoever loaded this
// library (a game that only asked whether a device opens keeps its own, and
// is left no pointer into a library it may unload). A process-wide handler
// that the program set itself is still the one alsa-lib calls, and then the
// library that did not load goes untold.
void quiet(const char*, int, const char*, int, const char* format, va_list args)
{
    if (t_unloaded[0] != '\0' || strncmp(format, DLOPEN_COMPLAINT, sizeof DLOPEN_COMPLAINT - 1) != 0)
        return;
    char text[sizeof t_unloaded];
    vsnprintf(text, sizeof text, format, args);
    // "LIB (WHY)" becomes "LIB: WHY".
    const char* library = text + sizeof DLOPEN_COMPLAINT - 1;
    const char* open = strstr(library, " (");
    size_t length = strlen(library);
    if (open == nullptr || library[length - 1] != ')') {
        snprintf(t_unloaded, sizeof t_unloaded, "%s", library);
        return;
    }
    int named = int(open - library);
    const char* why = open + 2;
    // The loader's own words start with the path again.
    if (strncmp(why, library, size_t(named)) == 0 && strncmp(why + named, ": ", 2) == 0)
        why += named + 2;
    snprintf(t_unloaded, sizeof t_unloaded, "%.*s: %.*s", named, library, int(library + length - 1 - why), why);
}

// alsa-lib's header declares this one after the end of its extern "C"
// block, which would make it a C++ name here.
extern "C" snd_local_error_handler_t set_local_handler(snd_local_error_handler_t handler) __asm__(
    "snd_lib_error_set_local");

struct Quiet {
    snd_local_error_handler_t before = set_local_handler(quiet);
    Quiet() { t_unloaded[0] = '\0'; }
    ~Quiet() { set_local_handler(before); }
};

// Where alsa-lib could not load a library, the refusal's end that names it.
const char* unloaded_note(char* note, size_t size)
{
    if (t_unloaded[0] == '\0')
        return "";
    snprintf(note, size, "; ALSA could not load %s", t_unloaded);
    return note;
}

snd_pcm_format_t pcm_format(const WaveFormat* f)
{
    switch (f->encoding) {
    case WAVE_FORMAT_IEEE_FLOAT:
        return f->containerBits == 64 ? SND_PCM_FORMAT_FLOAT64_LE : SND_PCM_FORMAT_FLOAT_LE;
    case WAVE_FORMAT_ALAW:
        return SND_PCM_FORMAT_A_LAW;
    case WAVE_FORMAT_MULAW:
        return SND_PCM_FORMAT_MU_LAW;
    }
    switch (f->containerBits) {
    case 8:
        return SND_PCM_FORMAT_U8;
    case 16:
        return SND_PCM_FORMAT_S16_LE;
    case 24:
        return SND_PCM_FORMAT_S24_3LE;
    default:
        return SND_PCM_FORMAT_S32_LE;
    }
}

// Both return 0, or the negative error code of the setting refused.
int set_hw_params(snd_pcm_t* pcm, const WaveFormat* f)
{
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = f->rate;
    snd_pcm_uframes_t longest = f->rate / PERIODS_PER_SECOND_MIN;
    snd_pcm_uframes_t period = CALLER_BUFFER / f->blockAlign;
    if (period > longest)
        period = longest;
    int err;
    if ((err = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
        (err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(pcm, hw, pcm_format(f))) < 0 ||
        (err = snd_pcm_hw_params_set_channels(pcm, hw, f->channels)) < 0 ||
        (err = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) < 0)
        return err;
    // A rate more than 0.5 % off would be heard as a change of pitch.
    if (rate * 200u < f->rate * 199u || rate * 200u > f->rate * 201u)
        return -EINVAL;
    // A PCM whose periods can't be that short still plays, with the
    // shortest it has.
    snd_pcm_hw_params_set_period_size_max(pcm, hw, &longest, nullptr);
    if ((err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0)
        return err;
    snd_pcm_uframes_t buffer = PERIODS * period;
    if ((err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0)
        return err;
    return snd_pcm_hw_params(pcm, hw);
}

int set_sw_params(snd_pcm_t* pcm)
{
    snd_pcm_uframes_t buffer, period;
    int err;
    if ((err = snd_pcm_get_params(pcm, &buffer, &period)) < 0)
        return err;
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    // Start as soon as a period is in, so a caller that writes one short
    // buffer hears it.
    if ((err = snd_pcm_sw_params_current(pcm, sw)) < 0 ||
        (err = snd_pcm_sw_params_set_start_threshold(pcm, sw, period)) < 0 ||
        (err = snd_pcm_sw_params_set_avail_min(pcm, sw, period)) < 0)
        return err;
    return snd_pcm_sw_params(pcm, sw);
}

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * NS + t.tv_nsec;
}

// The configuration as the files (and the hooks they run) say now, read
// into a tree of this PCM's own: the process-wide one that snd_pcm_open
// uses is read once and kept, and freeing it under other open PCMs is not
// safe.
snd_config_t* read_config()
{
    snd_config_t* top = nullptr;
    snd_config_update_t* update = nullptr;
    int err = snd_config_update_r(&top, &update, nullptr);
    if (update)
        snd_config_update_free(update);
    if (err < 0 && top) {
        snd_config_delete(top);
        top = nullptr;
    }
    return top;
}

void close_pcm(snd_pcm_t* pcm, snd_config_t* config)
{
    snd_pcm_close(pcm);
    snd_config_delete(config);
}

// Opens `name` on `format`, non-blocking, so that no write waits anywhere
// but in wait_writable, beside the wake-up; `ring` receives ALSA's buffer in
// frames. A refusal is told unless `retrying`: a broken device that tries
// again every second tells only its first attempt.
MMRESULT open_pcm(const char* name, const WaveFormat* format, bool retrying, snd_pcm_t** pcm, snd_config_t** config,
                  snd_pcm_uframes_t* ring)
{
    *config = read_config();
    if (!*config) {
        if (!retrying)
            diag("ALSA PCM \"%s\" not opened: the ALSA configuration can't be read", name);
        char note[sizeof t_unloaded + 32];
        set_last_error("the ALSA configuration can't be read%s", unloaded_note(note, sizeof note));
        return MMSYSERR_NODRIVER;
    }
    int err = snd_pcm_open_lconf(pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, *config);
    if (err < 0) {
        if (!retrying)
            diag("ALSA PCM \"%s\" not opened: %s", name, snd_strerror(err));
        char note[sizeof t_unloaded + 32];
        set_last_error("ALSA PCM \"%s\" does not open: %s%s", name, snd_strerror(err), unloaded_note(note, sizeof note));
        snd_config_delete(*config);
        return MMSYSERR_NODRIVER;
    }
    snd_pcm_uframes_t period = 0;
    if ((err = set_hw_params(*pcm, format)) < 0 || (err = set_sw_params(*pcm)) < 0 ||
        (err = snd_pcm_get_params(*pcm, ring, &period)) < 0) {
        if (!retrying)
            diag("ALSA PCM \"%s\" refused %s, %u Hz, %u channels: %s", name, snd_pcm_format_name(pcm_format(format)),
                 unsigned(format->rate), unsigned(format->channels), snd_strerror(err));
        set_last_error("ALSA PCM \"%s\" refuses %s, %u Hz, %u channels: %s", name,
                       snd_pcm_format_name(pcm_format(format)), unsigned(format->rate), unsigned(format->channels),
                       snd_strerror(err));
        close_pcm(*pcm, *config);
        return WAVERR_BADFORMAT;
    }
    diag("ALSA PCM \"%s\" opened: %s, %u Hz, %u channels, period %lu frames, buffer %lu frames", name,
         snd_pcm_format_name(pcm_format(format)), unsigned(format->rate), unsigned(format->channels),
         (unsigned long)period, (unsigned long)*ring);
    return MMSYSERR_NOERROR;
}

MMRESULT open_alsa(const char* arg, const WaveFormat* format, void** state)
{
    Quiet hush;
    const char* name = *arg ? arg : "default";
    Alsa* a = static_cast<Alsa*>(calloc(1, sizeof(Alsa)));
    if (!a)
        return MMSYSERR_NOMEM;
    a->name = strdup(name);
    if (!a->name) {
        free(a);
        return MMSYSERR_NOMEM;
    }
    snd_pcm_uframes_t ring;
    MMRESULT result = open_pcm(name, format, false, &a->pcm, &a->config, &ring);
    if (result != MMSYSERR_NOERROR) {
        free(a->name);
        free(a);
        return result;
    }
    a->format = *format;
    a->blockAlign = format->blockAlign;
    a->ringBytes = ring * format->blockAlign;
    pacer_start(&a->pacer, format->avgBytesPerSec);
    *state = a;
    return MMSYSERR_NOERROR;
}

// Blocks until the PCM has room or `wakeFd` is readable (false).
bool wait_writable(Alsa* a, int wakeFd)
{
    pollfd fds[MAX_FDS + 1];
    int n = snd_pcm_poll_descriptors(a->pcm, fds, MAX_FDS);
    if (n < 0)
        n = 0;
    fds[n] = {wakeFd, POLLIN, 0};
    for (;;) {
        for (int i = 0; i <= n; ++i)
            fds[i].revents = 0;
        if (poll(fds, nfds_t(n + 1), -1) < 0) {
            if (errno == EINTR)
                continue;
            return true;
        }
        if (fds[n].revents)
            return false;
        unsigned short revents = 0;
        if (snd_pcm_poll_descriptors_revents(a->pcm, fds, unsigned(n), &revents) < 0 || revents)
            return true;
    }
}

// A full ring: the PCM's clock now says when there is room, and the
// schedule follows it, so a card that runs a little fast never drains.
bool wait_for_room(Alsa* a, int wakeFd)
{
    pacer_restart(&a->pacer, a->ringBytes);
    return wait_writable(a, wakeFd);
}

// An underrun, a suspend or another error that a fresh prepare may mend.
// snd_pcm_recover is not used: after a suspend it waits, a second at a
// time, for as long as the PCM can't resume.
bool recover(Alsa* a, int err)
{
    if (!(err == -ESTRPIPE && snd_pcm_resume(a->pcm) == 0) && snd_pcm_prepare(a->pcm) < 0)
        return false;
    diag("ALSA PCM \"%s\": %s, recovered", a->name, err == -EPIPE ? "underrun" : snd_strerror(err));
    return true;
}

// Writes up to `frames` frames; returns how many were taken, or the error
// that left the PCM past saving.
snd_pcm_sframes_t write_frames(Alsa* a, const BYTE* data, snd_pcm_uframes_t frames, int wakeFd)
{
    snd_pcm_uframes_t done = 0;
    bool clocked = false;    // the PCM made this write wait for room
    bool recovered = false;  // since the last write that went through
    while (done < frames) {
        snd_pcm_sframes_t n = snd_pcm_writei(a->pcm, data + done * a->blockAlign, frames - done);
        if (n >= 0) {
            recovered = false;
            done += snd_pcm_uframes_t(n);
            pacer_add(&a->pacer, size_t(n) * a->blockAlign);
            // A short write filled the ring: asking again would only be
            // told there is no room.
            if (done < frames) {
                clocked = true;
                if (!wait_for_room(a, wakeFd))
                    break;
            }
        } else if (n == -EAGAIN) {
            clocked = true;
            if (!wait_for_room(a, wakeFd))
                break;
        } else if (n != -EINTR) {
            // A plugin whose server has gone may report every prepare as
            // done and fail every write after it: only the first failure
            // after a write that went through is worth a recovery.
            if (recovered || !recover(a, int(n)))
                return n;
            recovered = true;
        }
    }
    // A PCM that took everything without a wait may have no clock at all:
    // hold it to what its ring could hold. One that made the writer wait
    // has just kept time itself, and a second wait on another clock would
    // only wake the thread twice. A wake-up cuts the wait short; what was
    // written is taken all the same.
    if (!clocked)
        pacer_wait(&a->pacer, a->ringBytes, wakeFd);
    return snd_pcm_sframes_t(done);
}

size_t play_broken(Alsa* a, size_t bytes, int wakeFd)
{
    pacer_add(&a->pacer, bytes);
    if (pacer_wait(&a->pacer, 0, wakeFd))
        return bytes;
    pacer_reset(&a->pacer);
    return 0;
}

// A broken device opens its PCM again, at most once per RETRY_NS, so that
// a sound server that comes back is heard again without a word from the
// caller: the stream goes on from where it is, in the same format.
bool revive(Alsa* a)
{
    int64_t now = now_ns();
    if (now < a->retryNs)
        return false;
    a->retryNs = now + RETRY_NS;
    snd_pcm_t* pcm;
    snd_config_t* config;
    snd_pcm_uframes_t ring;
    bool retrying = a->retried;
    a->retried = true;
    if (open_pcm(a->name, &a->format, retrying, &pcm, &config, &ring) != MMSYSERR_NOERROR)
        return false;
    diag("ALSA PCM \"%s\" back", a->name);
    // The old handle belongs to a server that is gone: it closes at once.
    close_pcm(a->pcm, a->config);
    a->pcm = pcm;
    a->config = config;
    a->ringBytes = ring * a->blockAlign;
    a->carryLen = 0;
    a->broken = false;
    pacer_reset(&a->pacer);
    return true;
}

void mark_broken(Alsa* a, int err)
{
    diag("ALSA PCM \"%s\" lost: %s; playing on in silence, trying it again every second", a->name, snd_strerror(err));
    a->broken = true;
    a->retried = false;
    a->retryNs = now_ns() + RETRY_NS;
}

size_t play(void* state, const char* data, size_t bytes, int wakeFd)
{
    Quiet hush;
    Alsa* a = static_cast<Alsa*>(state);
    if (a->broken && !revive(a))
        return play_broken(a, bytes, wakeFd);
    const BYTE* p = reinterpret_cast<const BYTE*>(data);
    size_t taken = 0;
    if (a->carryLen > 0) {
        size_t k = a->blockAlign - a->carryLen;
        if (k > bytes)
            k = bytes;
        memcpy(a->carry + a->carryLen, p, k);
        a->carryLen += k;
        taken = k;
        if (a->carryLen < a->blockAlign)
            return taken;
    }
    // A full carry can be left from a call that a wake-up cut short.
    if (a->carryLen == a->blockAlign) {
        snd_pcm_sframes_t n = write_frames(a, a->carry, 1, wakeFd);
        if (n < 0) {
            mark_broken(a, int(n));
            return taken;
        }
        if (n == 0)
            return taken;
        a->carryLen = 0;
    }
    snd_pcm_uframes_t frames = (bytes - taken) / a->blockAlign;
    snd_pcm_sframes_t n = write_frames(a, p + taken, frames, wakeFd);
    if (n < 0) {
        mark_broken(a, int(n));
        return taken;
    }
    taken += size_t(n) * a->blockAlign;
    if (snd_pcm_uframes_t(n) == frames) {
        a->carryLen = bytes - taken;
        memcpy(a->carry, p + taken, a->carryLen);
        taken = bytes;
    }
    return taken;
}

void reset(void* state)
{
    Quiet hush;
    Alsa* a = static_cast<Alsa*>(state);
    a->carryLen = 0;
    pacer_reset(&a->pacer);
    snd_pcm_drop(a->pcm);
    snd_pcm_prepare(a->pcm);
}

// Lets the tail of the stream play out, for no longer than the ring
// lasts: a PCM that has stopped answering is dropped at the close.
void drain(Alsa* a)
{
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_state(a->pcm) == SND_PCM_STATE_PREPARED && snd_pcm_delay(a->pcm, &delay) == 0 && delay > 0)
        snd_pcm_start(a->pcm);
    int64_t ringNs = int64_t(a->ringBytes) * NS / a->format.avgBytesPerSec;
    int64_t until = now_ns() + ringNs + DRAIN_SLACK_NS;
    while (now_ns() < until) {
        if (snd_pcm_state(a->pcm) != SND_PCM_STATE_RUNNING || snd_pcm_avail_update(a->pcm) < 0 ||
            snd_pcm_delay(a->pcm, &delay) < 0 || delay <= 0)
            return;
        timespec step = {0, DRAIN_STEP_NS};
        nanosleep(&step, nullptr);
    }
}

void close_alsa(void* state, bool drainTail)
{
    Quiet hush;
    Alsa* a = static_cast<Alsa*>(state);
    if (drainTail && !a->broken)
        drain(a);
    close_pcm(a->pcm, a->config);
    free(a->name);
    free(a);
}

}  // namespace

const BackendOps g_alsaBackend = {open_alsa, play, reset, close_alsa, nullptr};
