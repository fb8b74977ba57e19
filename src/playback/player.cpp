#include "playback/player.h"

#include <cstdlib>
#include <cstring>

#include "playback/binding.h"
#include "playback/fill.h"
#include "playback/state.h"

// How long the player thread sleeps between two scans of its headers when
// the device has not signalled.
static const DWORD SCAN_INTERVAL_MS = 100;

// Each test of the stop flag is a fresh read; acquire pairs with the
// exchange in stop_music.
static bool stop_requested()
{
    return g_stop.load(std::memory_order_acquire) != 0;
}

// The device sets and clears header flags from its own thread; an acquire
// load pairs with its release store of WHDR_DONE, after which it no longer
// reads the buffer.
static DWORD header_flags(int i)
{
    return __atomic_load_n(&g_hdr[i].dwFlags, __ATOMIC_ACQUIRE);
}

static void queue(int i)
{
    r_waveOutPrepareHeader(g_hwo, &g_hdr[i], sizeof(WAVEHDR));
    r_waveOutWrite(g_hwo, &g_hdr[i], sizeof(WAVEHDR));
}

void start_music()
{
    for (int i = 0; i < NUM_BUFS; i++) {
        g_buf[i] = static_cast<BYTE*>(malloc(BUF_SIZE));
        if (g_buf[i] == nullptr) {
            stop_music();
            return;
        }
    }
    g_stop.store(0, std::memory_order_relaxed);
    g_pos = 0;
    // Everything the thread reads is written above; creating the thread
    // publishes it.
    g_evt = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (g_evt == nullptr) {
        stop_music();
        return;
    }
    g_thread = CreateThread(nullptr, 0, player_thread, nullptr, 0, nullptr);
    if (g_thread == nullptr)
        stop_music();
}

DWORD WINAPI player_thread(LPVOID)
{
    if (r_waveOutOpen(&g_hwo, WAVE_MAPPER, &g_wfx.wfx, reinterpret_cast<DWORD_PTR>(g_evt), 0, CALLBACK_EVENT) !=
        MMSYSERR_NOERROR) {
        g_hwo = nullptr;
        return 0;
    }
    // Loudness is the software volume's alone.
    if (r_waveOutSetVolume != nullptr)
        r_waveOutSetVolume(g_hwo, 0xFFFFFFFF);

    // All buffers are queued before the flag is first looked at, so the
    // teardown below always finds a consistent set of headers.
    for (int i = 0; i < NUM_BUFS; i++) {
        memset(&g_hdr[i], 0, sizeof(WAVEHDR));
        g_hdr[i].lpData = reinterpret_cast<LPSTR>(g_buf[i]);
        g_hdr[i].dwBufferLength = BUF_SIZE;
        fill(i);
        queue(i);
    }

    while (!stop_requested()) {
        // A device signal, the stop's signal and a time-out all lead to the
        // same scan of every header.
        WaitForSingleObject(g_evt, SCAN_INTERVAL_MS);
        for (int i = 0; i < NUM_BUFS; i++) {
            if (stop_requested())
                break;
            if ((header_flags(i) & WHDR_DONE) == 0)
                continue;
            r_waveOutUnprepareHeader(g_hwo, &g_hdr[i], sizeof(WAVEHDR));
            if (stop_requested())
                break;
            fill(i);
            queue(i);
        }
    }

    r_waveOutReset(g_hwo);
    for (int i = 0; i < NUM_BUFS; i++) {
        if (header_flags(i) & WHDR_PREPARED)
            r_waveOutUnprepareHeader(g_hwo, &g_hdr[i], sizeof(WAVEHDR));
    }
    r_waveOutClose(g_hwo);
    g_hwo = nullptr;
    return 0;
}
