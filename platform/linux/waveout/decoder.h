// Turns the blocks of a compressed format (MS ADPCM, IMA ADPCM, GSM 6.10)
// into 16-bit linear PCM, one whole block at a time, through libsndfile.
#pragma once

#include "backend.h"

#include <cstdint>

struct Decoder;

// Starts a decoder for a format that parse_format accepted as compressed.
// Returns null when out of memory.
Decoder* decoder_open(const WaveFormat* format);
void decoder_close(Decoder* d);

// Decodes one block of format->blockAlign bytes into samplesPerBlock frames
// of interleaved samples. A block that its codec could not have written
// plays as that many frames of silence.
void decoder_decode(Decoder* d, const BYTE* block, int16_t* frames);

// Forgets what earlier blocks left behind (GSM 6.10 carries its filters
// from block to block), as at the start of a stream.
void decoder_restart(Decoder* d);
