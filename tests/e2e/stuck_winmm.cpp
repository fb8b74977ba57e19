// A wave output library for Windows whose device gets stuck: it takes every
// buffer and never finishes one, and its waveOutReset never returns, as a
// driver that hangs would. The stuck-device case installs it where the
// player binds its wave output library; on Linux fault_winmm.cpp plays this
// part.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

const DWORD DONE = 0x00000001;
const DWORD PREPARED = 0x00000002;

// The leading fields of the platform's buffer header, the only ones used.
struct Header {
    LPSTR data;
    DWORD length;
    DWORD recorded;
    DWORD_PTR user;
    DWORD flags;
};

}  // namespace

extern "C" {

__declspec(dllexport) UINT WINAPI waveOutOpen(HANDLE* device, UINT, const void*, DWORD_PTR, DWORD_PTR, DWORD)
{
    *device = reinterpret_cast<HANDLE>(1);
    return 0;
}

__declspec(dllexport) UINT WINAPI waveOutClose(HANDLE)
{
    return 0;
}

__declspec(dllexport) UINT WINAPI waveOutReset(HANDLE)
{
    for (;;)
        Sleep(1000);
}

__declspec(dllexport) UINT WINAPI waveOutPrepareHeader(HANDLE, Header* header, UINT)
{
    header->flags |= PREPARED;
    return 0;
}

__declspec(dllexport) UINT WINAPI waveOutUnprepareHeader(HANDLE, Header* header, UINT)
{
    header->flags &= ~PREPARED;
    return 0;
}

__declspec(dllexport) UINT WINAPI waveOutWrite(HANDLE, Header* header, UINT)
{
    header->flags &= ~DONE;
    return 0;
}

__declspec(dllexport) UINT WINAPI waveOutSetVolume(HANDLE, DWORD)
{
    return 0;
}
}
