// What the device thread needs from a sound sink, and the format record it
// is opened with. A backend is chosen at every open from QZMUSIC_WAVE_OUT.
#pragma once

#include "winapi.h"

#include <cstddef>
#include <cstdint>

// Bytes of a compressed format's extension that are kept: as many as the
// player keeps of a file's fmt chunk.
const WORD MAX_FORMAT_EXTRA = 64;

// The compressed formats, decoded on their way to ALSA (decoder.h).
const WORD WAVE_FORMAT_MS_ADPCM = 0x0002;
const WORD WAVE_FORMAT_IMA_ADPCM = 0x0011;
const WORD WAVE_FORMAT_GSM610 = 0x0031;

// A format that passed validation, with the extensible fields filled in for
// every format so that a backend never has to look at the caller's record.
struct WaveFormat {
    WORD encoding;    // the plain format tag: PCM, IEEE float, A-law, mu-law or a compressed one
    bool extensible;  // opened as WAVE_FORMAT_EXTENSIBLE; capture writes it back as such
    WORD channels;
    DWORD rate;
    WORD containerBits;
    WORD validBits;
    WORD blockAlign;
    DWORD avgBytesPerSec;
    DWORD channelMask;
    // A block of blockAlign bytes holds this many frames: 1 but for the
    // compressed formats.
    WORD samplesPerBlock;
    // What the device consumes in a second of sound; the record's own
    // figure is only a hint for the compressed formats.
    DWORD byteRate;
    // A compressed format's extension, as the caller gave it.
    WORD extraSize;
    BYTE extra[MAX_FORMAT_EXTRA];
};

inline bool is_compressed(const WaveFormat* f)
{
    return f->encoding == WAVE_FORMAT_MS_ADPCM || f->encoding == WAVE_FORMAT_IMA_ADPCM ||
           f->encoding == WAVE_FORMAT_GSM610;
}

struct BackendOps {
    // Opens the sink named by `arg` (the text after "name:" in the variable,
    // or "" without it) on `format`. Returns MMSYSERR_NOERROR and a state
    // for the other calls, WAVERR_BADFORMAT for a format the sink refuses,
    // or MMSYSERR_NODRIVER when the sink can't be started.
    MMRESULT (*open)(const char* arg, const WaveFormat* format, void** state);
    // Hands over up to `bytes` bytes and returns how many the sink has taken
    // for good: the device marks a buffer done once all of it is taken. It
    // blocks while the sink is full, and returns early (possibly with 0) as
    // soon as `wakeFd` becomes readable.
    size_t (*play)(void* state, const char* data, size_t bytes, int wakeFd);
    // Drops whatever was taken and not yet heard.
    void (*reset)(void* state);
    // Called with `drain` true when the last buffer was played out rather
    // than reset, so that its tail is still heard.
    void (*close)(void* state, bool drain);
    // Answers a WAVE_FORMAT_QUERY without leaving a trace of the open (a
    // capture file); null for a sink that is simply opened and closed.
    MMRESULT (*query)(const char* arg, const WaveFormat* format);
};

extern const BackendOps g_alsaBackend;
// ALSA behind a stage that turns the formats it can't take into linear PCM.
extern const BackendOps g_decodingAlsaBackend;
extern const BackendOps g_captureBackend;      // paced like a real device
extern const BackendOps g_captureFastBackend;  // as fast as the caller writes

// Reads QZMUSIC_WAVE_OUT. Returns false for a value that names no backend.
bool select_backend(const BackendOps** ops, const char** arg);
