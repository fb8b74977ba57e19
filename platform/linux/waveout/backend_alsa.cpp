// Plays through an ALSA PCM: "default" unless a name is given, so that
// desktop sound servers are reached through their ALSA plugins. A buffer is
// done once ALSA has taken all of it into its own ring of two periods, which
// keeps the caller's queue plus at most 200 ms ahead of what is heard. A PCM
// that never makes the writer wait (the null PCM, the file plugin) is held
// to the same lead on the monotonic clock, so that it costs what a sound
// card costs.
#include "backend.h"
#include "pacing.h"

#include <alsa/asoundlib.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

struct Alsa {
    snd_pcm_t* pcm;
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

// The player logs nothing; alsa-lib would otherwise print its complaints.
void quiet(const char*, int, const char*, int, const char*, ...) {}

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

bool set_hw_params(snd_pcm_t* pcm, const WaveFormat* f)
{
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = f->rate;
    snd_pcm_uframes_t longest = f->rate / PERIODS_PER_SECOND_MIN;
    snd_pcm_uframes_t period = CALLER_BUFFER / f->blockAlign;
    if (period > longest)
        period = longest;
    if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, pcm_format(f)) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, f->channels) < 0 ||
        snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0)
        return false;
    // A rate more than 0.5 % off would be heard as a change of pitch.
    if (rate * 200u < f->rate * 199u || rate * 200u > f->rate * 201u)
        return false;
    // A PCM whose periods can't be that short still plays, with the
    // shortest it has.
    snd_pcm_hw_params_set_period_size_max(pcm, hw, &longest, nullptr);
    if (snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr) < 0)
        return false;
    snd_pcm_uframes_t buffer = PERIODS * period;
    if (snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0)
        return false;
    return snd_pcm_hw_params(pcm, hw) >= 0;
}

bool set_sw_params(snd_pcm_t* pcm)
{
    snd_pcm_uframes_t buffer, period;
    if (snd_pcm_get_params(pcm, &buffer, &period) < 0)
        return false;
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    // Start as soon as a period is in, so a caller that writes one short
    // buffer hears it.
    return snd_pcm_sw_params_current(pcm, sw) >= 0 && snd_pcm_sw_params_set_start_threshold(pcm, sw, period) >= 0 &&
           snd_pcm_sw_params_set_avail_min(pcm, sw, period) >= 0 && snd_pcm_sw_params(pcm, sw) >= 0;
}

MMRESULT open_alsa(const char* arg, const WaveFormat* format, void** state)
{
    snd_lib_error_set_handler(quiet);
    const char* name = *arg ? arg : "default";
    snd_pcm_t* pcm;
    // Non-blocking, so that a reset can wake the device thread out of a
    // full ring (see wait_writable).
    if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return MMSYSERR_NODRIVER;
    if (!set_hw_params(pcm, format) || !set_sw_params(pcm)) {
        snd_pcm_close(pcm);
        return WAVERR_BADFORMAT;
    }
    Alsa* a = static_cast<Alsa*>(calloc(1, sizeof(Alsa)));
    if (!a) {
        snd_pcm_close(pcm);
        return MMSYSERR_NOMEM;
    }
    snd_pcm_uframes_t buffer, period;
    if (snd_pcm_get_params(pcm, &buffer, &period) < 0) {
        snd_pcm_close(pcm);
        free(a);
        return WAVERR_BADFORMAT;
    }
    a->pcm = pcm;
    a->blockAlign = format->blockAlign;
    a->ringBytes = buffer * format->blockAlign;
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

// Writes up to `frames` frames; returns how many were taken, or -1 once
// the PCM is past saving.
snd_pcm_sframes_t write_frames(Alsa* a, const BYTE* data, snd_pcm_uframes_t frames, int wakeFd)
{
    snd_pcm_uframes_t done = 0;
    bool clocked = false;  // the PCM made this write wait for room
    while (done < frames) {
        snd_pcm_sframes_t n = snd_pcm_writei(a->pcm, data + done * a->blockAlign, frames - done);
        if (n >= 0) {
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
        } else if (snd_pcm_recover(a->pcm, int(n), 1) < 0 && snd_pcm_prepare(a->pcm) < 0) {
            return -1;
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

size_t play(void* state, const char* data, size_t bytes, int wakeFd)
{
    Alsa* a = static_cast<Alsa*>(state);
    if (a->broken)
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
            a->broken = true;
            return taken;
        }
        if (n == 0)
            return taken;
        a->carryLen = 0;
    }
    snd_pcm_uframes_t frames = (bytes - taken) / a->blockAlign;
    snd_pcm_sframes_t n = write_frames(a, p + taken, frames, wakeFd);
    if (n < 0) {
        a->broken = true;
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
    Alsa* a = static_cast<Alsa*>(state);
    a->carryLen = 0;
    pacer_reset(&a->pacer);
    snd_pcm_drop(a->pcm);
    snd_pcm_prepare(a->pcm);
}

void close_alsa(void* state, bool drain)
{
    Alsa* a = static_cast<Alsa*>(state);
    if (drain && !a->broken && snd_pcm_nonblock(a->pcm, 0) == 0)
        snd_pcm_drain(a->pcm);
    snd_pcm_close(a->pcm);
    free(a);
}

}  // namespace

const BackendOps g_alsaBackend = {open_alsa, play, reset, close_alsa};
