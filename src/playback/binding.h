// The wave output entry points, bound at start-up from the system directory.
#pragma once

#include "winapi.h"

extern decltype(&waveOutOpen) r_waveOutOpen;
extern decltype(&waveOutClose) r_waveOutClose;
extern decltype(&waveOutReset) r_waveOutReset;
extern decltype(&waveOutPrepareHeader) r_waveOutPrepareHeader;
extern decltype(&waveOutUnprepareHeader) r_waveOutUnprepareHeader;
extern decltype(&waveOutWrite) r_waveOutWrite;
extern decltype(&waveOutSetVolume) r_waveOutSetVolume;  // optional: may stay null

// Loads winmm.dll from the system directory by its full path and binds the
// seven entry points. False when the library or a required entry is missing.
bool bind_wave_out();
