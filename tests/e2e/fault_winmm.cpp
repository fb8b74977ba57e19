// A wave output library that misbehaves on request, for the fault tests. It
// lives in a system directory of its own and forwards every call to the
// real library, except where QZ_FAULT_WAVE makes it fail:
//   write-hang   the sixth waveOutWrite never returns
//   reset-hang   waveOutReset never returns
//   never-done   waveOutWrite takes the header and never hands it back
// A call that never returns goes on reading every buffer it was given and
// the format, so that memory freed or reused under it shows in a sanitizer
// build, and keeps signalling the event as a device that still plays would,
// up to the process's very end.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "winapi.h"

#ifndef QZ_REAL_WINMM
#error "QZ_REAL_WINMM must name the real wave output library"
#endif

namespace {

const int WRITE_THAT_HANGS = 6;
const int MAX_HEADERS = 16;

template <typename Fn>
Fn real(const char* name)
{
    static void* library = dlopen(QZ_REAL_WINMM, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        abort();
    return reinterpret_cast<Fn>(dlsym(library, name));
}

bool mode_is(const char* mode)
{
    const char* value = getenv("QZ_FAULT_WAVE");
    return value != nullptr && strcmp(value, mode) == 0;
}

// Only the player thread calls in, one call at a time.
const WAVEHDR* s_headers[MAX_HEADERS];
int s_headerCount;
const WAVEFORMATEX* s_format;
HANDLE s_event;
int s_writes;

void remember(const WAVEHDR* header)
{
    for (int i = 0; i < s_headerCount; i++)
        if (s_headers[i] == header)
            return;
    if (s_headerCount < MAX_HEADERS)
        s_headers[s_headerCount++] = header;
}

[[noreturn]] void hang()
{
    for (;;) {
        unsigned sum = 0;
        for (int i = 0; i < s_headerCount; i++) {
            const volatile BYTE* data = reinterpret_cast<const volatile BYTE*>(s_headers[i]->lpData);
            for (DWORD k = 0; k < s_headers[i]->dwBufferLength; k += 512)
                sum += data[k];
        }
        if (s_format != nullptr)
            sum += *reinterpret_cast<const volatile WORD*>(&s_format->nBlockAlign);
        (void)sum;
        SetEvent(s_event);
        usleep(1000);
    }
}

}  // namespace

extern "C" {

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags)
{
    s_format = format;
    s_event = reinterpret_cast<HANDLE>(callback);
    s_headerCount = 0;
    s_writes = 0;
    return real<decltype(&waveOutOpen)>("waveOutOpen")(device, deviceId, format, callback, instance, flags);
}

MMRESULT waveOutClose(HWAVEOUT device)
{
    return real<decltype(&waveOutClose)>("waveOutClose")(device);
}

MMRESULT waveOutReset(HWAVEOUT device)
{
    if (mode_is("reset-hang"))
        hang();
    return real<decltype(&waveOutReset)>("waveOutReset")(device);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size)
{
    return real<decltype(&waveOutPrepareHeader)>("waveOutPrepareHeader")(device, header, size);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size)
{
    return real<decltype(&waveOutUnprepareHeader)>("waveOutUnprepareHeader")(device, header, size);
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size)
{
    remember(header);
    if (mode_is("never-done")) {
        header->dwFlags &= ~WHDR_DONE;
        return MMSYSERR_NOERROR;
    }
    if (mode_is("write-hang") && ++s_writes == WRITE_THAT_HANGS)
        hang();
    return real<decltype(&waveOutWrite)>("waveOutWrite")(device, header, size);
}

MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume)
{
    return real<decltype(&waveOutSetVolume)>("waveOutSetVolume")(device, volume);
}
}
