// Why the last open or query of this thread failed, in one line, for a host
// that wants to tell its user more than a result code: no device, a bad
// QZMUSIC_WAVE_OUT, an ALSA PCM that does not open and ALSA's reason.
#pragma once

// Empties the reason at the start of an open.
void clear_last_error();
void set_last_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

extern "C" {
// The one export beyond the seven entry points; the player never binds it.
__attribute__((visibility("default"))) const char* qzmusic_waveout_last_error(void);
}
