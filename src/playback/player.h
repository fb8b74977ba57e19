// Starting playback of a loaded file, and the thread that feeds the device.
#pragma once

#include "winapi.h"

// Allocates the buffers, creates the event and starts player_thread; on any
// failure calls stop_music, leaving the player silent.
void start_music();

// Opens the device on g_wfx, keeps NUM_BUFS buffers queued until g_stop is
// raised, then resets and closes the device. Always returns 0.
DWORD WINAPI player_thread(LPVOID parameter);
