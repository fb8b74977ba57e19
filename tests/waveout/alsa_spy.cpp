/*
 * Wraps alsa-lib's hw_params, writei and poll-revents calls to record the period and buffer that
 * each open settles on and, when asked, to halve writes. Each wrapper looks up the real function
 * once and passes the call on to it. All shared state sits behind g_lock. A short write sets
 * g_afterShort, and the next write counts as unawaited unless a revents call clears the flag
 * first.
 */
#include "alsa_spy.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <mutex>

namespace {

std::mutex g_lock;
AlsaSpy g_spy;
bool g_cut;
bool g_afterShort;

// alsa-lib itself, which the wave output library has loaded already.
template <typename F>
F real(const char* name)
{
    // RTLD_NOLOAD gives a handle only when libasound is already loaded, so a lookup made before
    // then yields null.
    void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}

}  // namespace

void spy_reset()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_spy = AlsaSpy();
    g_cut = false;
    g_afterShort = false;
}

void spy_cut_writes(bool on)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_cut = on;
}

AlsaSpy spy_read()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_spy;
}

extern "C" {

int snd_pcm_hw_params(snd_pcm_t* pcm, snd_pcm_hw_params_t* params)
{
    static auto next = real<int (*)(snd_pcm_t*, snd_pcm_hw_params_t*)>("snd_pcm_hw_params");
    static auto periodOf = real<int (*)(const snd_pcm_hw_params_t*, snd_pcm_uframes_t*, int*)>(
        "snd_pcm_hw_params_get_period_size");
    static auto bufferOf =
        real<int (*)(const snd_pcm_hw_params_t*, snd_pcm_uframes_t*)>("snd_pcm_hw_params_get_buffer_size");
    int result = next(pcm, params);
    snd_pcm_uframes_t period = 0, buffer = 0;
    // Period and buffer are stored only when the real call and both reads succeed, so a failed
    // open leaves the previous values in place.
    if (result >= 0 && periodOf(params, &period, nullptr) >= 0 && bufferOf(params, &buffer) >= 0) {
        std::lock_guard<std::mutex> hold(g_lock);
        g_spy.period = period;
        g_spy.buffer = buffer;
    }
    return result;
}

snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t size)
{
    static auto next = real<snd_pcm_sframes_t (*)(snd_pcm_t*, const void*, snd_pcm_uframes_t)>("snd_pcm_writei");
    bool cut;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_afterShort)
            ++g_spy.writesUnawaited;
        g_afterShort = false;
        // Single-frame writes pass through whole. A cut write of 4096 frames hands over 2048, and
        // one of 3 frames hands over 1.
        cut = g_cut && size > 1;
    }
    snd_pcm_sframes_t n = next(pcm, buffer, cut ? size / 2 : size);
    // A negative result is an error, not a short write, so it is not counted and does not set the
    // flag.
    if (cut && n >= 0) {
        std::lock_guard<std::mutex> hold(g_lock);
        ++g_spy.shortWrites;
        g_afterShort = true;
    }
    return n;
}

// Called once poll() has said the PCM may have room.
int snd_pcm_poll_descriptors_revents(snd_pcm_t* pcm, struct pollfd* pfds, unsigned int nfds,
                                     unsigned short* revents)
{
    static auto next = real<int (*)(snd_pcm_t*, struct pollfd*, unsigned int, unsigned short*)>(
        "snd_pcm_poll_descriptors_revents");
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_afterShort = false;
    }
    return next(pcm, pfds, nfds, revents);
}
}
