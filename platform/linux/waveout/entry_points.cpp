// The seven wave output entry points that the player binds by name. They
// check their arguments and the header flags; the queue and the thread are
// in device_thread.cpp.
#include "device.h"
#include "format.h"
#include "last_error.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool header_ok(const WAVEHDR* header, UINT size)
{
    return header && size >= sizeof(WAVEHDR);
}

bool queue_empty(Device* dev)
{
    return dev->head == nullptr;
}

// Prepare and unprepare differ only in the flag they leave: neither may
// touch a header that is queued.
MMRESULT mark_prepared(HWAVEOUT device, LPWAVEHDR header, UINT size, bool prepared)
{
    Device* dev = registry_acquire(device);
    if (!dev)
        return MMSYSERR_INVALHANDLE;
    MMRESULT result = MMSYSERR_NOERROR;
    if (!header_ok(header, size))
        result = MMSYSERR_INVALPARAM;
    else if (header_flags(header) & WHDR_INQUEUE)
        result = WAVERR_STILLPLAYING;
    else if (prepared)
        header_change_flags(header, WHDR_PREPARED, 0);
    else
        header_change_flags(header, 0, WHDR_PREPARED);
    registry_release(dev);
    return result;
}

}  // namespace

extern "C" {

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags)
{
    (void)instance;  // only callback functions receive it
    if (deviceId != WAVE_MAPPER && deviceId != 0)
        return MMSYSERR_BADDEVICEID;
    DWORD callbackType = flags & CALLBACK_TYPEMASK;
    if (callbackType != CALLBACK_EVENT && callbackType != CALLBACK_NULL)
        return MMSYSERR_INVALFLAG;
    clear_last_error();
    WaveFormat parsed;
    MMRESULT result = parse_format(format, &parsed);
    if (result != MMSYSERR_NOERROR) {
        if (result == WAVERR_BADFORMAT) {
            // A record too short to hold a sample size reads as 0 bits.
            char bits[24] = "no sample size";
            if (format->wBitsPerSample != 0)
                snprintf(bits, sizeof bits, "%u-bit", unsigned(format->wBitsPerSample));
            set_last_error("format tag 0x%04X, %u channel%s, %s, %u Hz is not one this output plays",
                           unsigned(format->wFormatTag), unsigned(format->nChannels),
                           format->nChannels == 1 ? "" : "s", bits, unsigned(format->nSamplesPerSec));
        }
        return result;
    }
    if (!device && !(flags & WAVE_FORMAT_QUERY))
        return MMSYSERR_INVALPARAM;

    const BackendOps* ops;
    const char* arg;
    if (!select_backend(&ops, &arg)) {
        set_last_error("QZMUSIC_WAVE_OUT=%s names no output (it takes alsa, alsa:PCM, capture:DIR or "
                       "capture-fast:DIR)",
                       getenv("QZMUSIC_WAVE_OUT"));
        return MMSYSERR_BADDEVICEID;
    }
    // A query tries the sink itself, so that a missing device or a PCM that
    // does not open is found before anything is played.
    if (flags & WAVE_FORMAT_QUERY) {
        if (ops->query)
            return ops->query(arg, &parsed);
        void* state = nullptr;
        result = ops->open(arg, &parsed, &state);
        if (result == MMSYSERR_NOERROR)
            ops->close(state, false);
        return result;
    }
    Device* dev = static_cast<Device*>(calloc(1, sizeof(Device)));
    if (!dev)
        return MMSYSERR_NOMEM;
    dev->ops = ops;
    dev->event = callbackType == CALLBACK_EVENT ? reinterpret_cast<HANDLE>(callback) : nullptr;
    dev->volume = 0xFFFFFFFFu;
    result = ops->open(arg, &parsed, &dev->backend);
    if (result != MMSYSERR_NOERROR) {
        free(dev);
        return result;
    }
    result = device_start(dev);
    if (result != MMSYSERR_NOERROR) {
        ops->close(dev->backend, false);
        free(dev);
        return result;
    }
    HWAVEOUT handle = registry_add(dev);
    if (!handle) {
        if (device_stop(dev))
            free(dev);
        return MMSYSERR_NOMEM;
    }
    *device = handle;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device)
{
    bool refused;
    Device* dev = registry_remove(device, queue_empty, &refused);
    if (!dev)
        return refused ? WAVERR_STILLPLAYING : MMSYSERR_INVALHANDLE;
    if (device_stop(dev))
        free(dev);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device)
{
    Device* dev = registry_acquire(device);
    if (!dev)
        return MMSYSERR_INVALHANDLE;
    size_t returned = device_reset(dev);
    device_signal(dev, returned);
    registry_release(dev);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size)
{
    return mark_prepared(device, header, size, true);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size)
{
    return mark_prepared(device, header, size, false);
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size)
{
    Device* dev = registry_acquire(device);
    if (!dev)
        return MMSYSERR_INVALHANDLE;
    MMRESULT result = MMSYSERR_NOERROR;
    if (!header_ok(header, size) || (!header->lpData && header->dwBufferLength > 0))
        result = MMSYSERR_INVALPARAM;
    else if (!(header_flags(header) & WHDR_PREPARED))
        result = WAVERR_UNPREPARED;
    else if (header_flags(header) & WHDR_INQUEUE)
        result = WAVERR_STILLPLAYING;
    else
        device_write(dev, header);
    registry_release(dev);
    return result;
}

// Stored and otherwise without effect: the player scales its samples
// itself and always asks for full volume here.
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume)
{
    Device* dev = registry_acquire(device);
    if (!dev)
        return MMSYSERR_INVALHANDLE;
    pthread_mutex_lock(&dev->lock);
    dev->volume = volume;
    pthread_mutex_unlock(&dev->lock);
    registry_release(dev);
    return MMSYSERR_NOERROR;
}
}
