#include "playback/state.h"

#include <cstdlib>

BYTE* g_file;
BYTE* g_pcm;
DWORD g_pcmLen;
DWORD g_pos;
WaveFormat g_wfx;
BYTE* g_buf[NUM_BUFS];
WAVEHDR g_hdr[NUM_BUFS];
HWAVEOUT g_hwo;
HANDLE g_evt;
HANDLE g_thread;
std::atomic<LONG> g_stop;

// How long a stop waits for the player thread to finish its refill in hand
// and close the device.
static const DWORD STOP_WAIT_MS = 3000;

// Set once a stop has waited in vain for the player thread. A thread that
// did not end in STOP_WAIT_MS is stuck in the device: the later stops of
// every command and of the orderly end only look whether it has ended
// since, so that quit and the host's end are answered within a poll.
static bool g_threadStuck;

void stop_music()
{
    if (g_thread != nullptr) {
        // A locked exchange: a full barrier, so the thread's next fresh read
        // of the flag sees it.
        g_stop.exchange(1, std::memory_order_seq_cst);
        if (g_evt != nullptr)
            SetEvent(g_evt);
        // A thread stuck inside the device keeps using the buffers, headers,
        // event, format and PCM data: none of it may be freed or reused
        // under it, so the state stays as it is and the next stop tries again.
        if (WaitForSingleObject(g_thread, g_threadStuck ? 0 : STOP_WAIT_MS) != WAIT_OBJECT_0) {
            g_threadStuck = true;
            return;
        }
        g_threadStuck = false;
        CloseHandle(g_thread);
        g_thread = nullptr;
    }
    if (g_evt != nullptr) {
        CloseHandle(g_evt);
        g_evt = nullptr;
    }
    for (int i = 0; i < NUM_BUFS; i++) {
        if (g_buf[i] != nullptr) {
            free(g_buf[i]);
            g_buf[i] = nullptr;
        }
    }
    release_file();
}

void release_file()
{
    if (g_file != nullptr) {
        free(g_file);
        g_file = nullptr;
    }
    g_pcm = nullptr;
    g_pcmLen = 0;
}
