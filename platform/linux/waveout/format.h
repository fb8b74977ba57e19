#pragma once

#include "backend.h"

// Checks a caller's format record and fills `out`. Returns MMSYSERR_NOERROR,
// WAVERR_BADFORMAT for anything this library can't play, or
// MMSYSERR_INVALPARAM for a null record.
MMRESULT parse_format(const WAVEFORMATEX* format, WaveFormat* out);

// The sub-format identifiers of WAVE_FORMAT_EXTENSIBLE: the plain format tag
// in the first two bytes, then a fixed tail.
void sub_format_guid(WORD encoding, BYTE guid[16]);
