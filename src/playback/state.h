// The playback state: everything that belongs to the file being played.
// The main thread alone creates and releases it (load_music, start_music,
// stop_music); while a player thread runs, that thread and fill() use it and
// the main thread touches nothing but g_stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "wave/wave_format.h"
#include "winapi.h"

#define NUM_BUFS 4
#define BUF_SIZE 16384

static_assert(sizeof(void*) != 4 || sizeof(WAVEHDR) == 32, "WAVEHDR is 32 bytes on 32-bit Windows");

extern BYTE* g_file;          // the whole file as read
extern BYTE* g_pcm;           // first byte of PCM data, inside g_file
extern DWORD g_pcmLen;        // bytes of PCM, whole blocks, never 0 while playing
extern DWORD g_pos;           // where the next fill begins; below g_pcmLen
extern WaveFormat g_wfx;      // the file's format
extern BYTE* g_buf[NUM_BUFS]; // output buffers, BUF_SIZE bytes each
extern WAVEHDR g_hdr[NUM_BUFS];
extern HWAVEOUT g_hwo;
extern HANDLE g_evt;
extern HANDLE g_thread;       // non-null from a successful start to the stop
extern std::atomic<LONG> g_stop;

// Stops the player thread (waiting up to 3000 ms for it) and releases the
// whole playback state. Safe in any state. If the thread has not ended in
// time, nothing it can touch is released and g_thread stays set; a later
// call tries again, without waiting: it releases everything if the thread
// has ended meanwhile.
void stop_music();

// Frees the file image and forgets its PCM data: the last step of a stop,
// and how the loader lets go of a file it rejects.
void release_file();
