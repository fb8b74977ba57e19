// What the wave output tests share: the entry points bound from the built
// library, format records, a WAV file reader, and the player's own sequence
// of calls.
#pragma once

#include "winapi.h"

#include <functional>
#include <string>
#include <vector>

struct WaveOutApi {
    decltype(&waveOutOpen) open;
    decltype(&waveOutClose) close;
    decltype(&waveOutReset) reset;
    decltype(&waveOutPrepareHeader) prepare;
    decltype(&waveOutUnprepareHeader) unprepare;
    decltype(&waveOutWrite) write;
    decltype(&waveOutSetVolume) setVolume;
};

// Takes the seven entry points through `lookup`; fails the test if one is
// missing.
WaveOutApi take_entry_points(const std::function<void*(const char*)>& lookup);

// dlopen()s the library at `path` and takes its entry points.
WaveOutApi bind_library(const char* path);

// A format record with room for the extensible fields behind it.
struct FormatRecord {
    WAVEFORMATEX wfx;
    BYTE ext[22];
};
static_assert(sizeof(FormatRecord) == 40, "the extensible record is 40 bytes");

FormatRecord pcm_format(WORD tag, WORD channels, DWORD rate, WORD bits);
FormatRecord extensible_format(bool isFloat, WORD channels, DWORD rate, WORD bits, WORD validBits, DWORD mask);

struct WavFile {
    bool wellFormed;
    std::string problem;
    std::vector<BYTE> fmt;   // the fmt chunk's body
    std::vector<BYTE> fact;  // the fact chunk's body, if there is one
    std::vector<BYTE> data;
};
// Reads a RIFF/WAVE file and checks that its sizes agree with the file. A
// file that is still `growing` may hold bytes past what its RIFF size
// announces yet: they are not part of it until the header says so.
WavFile read_wav(const std::string& path, bool growing = false);

// Bytes that differ from buffer to buffer, so that a lost, doubled or
// reordered buffer shows.
void fill_pattern(std::vector<BYTE>& out, size_t bytes, unsigned seed);

std::string make_temp_dir();
void remove_tree(const std::string& dir);
std::vector<std::string> list_dir(const std::string& dir);
int thread_count();

// The player's sequence: prime `queued` buffers, refill each one that comes
// back done until `total` have been written, wait for all to come back,
// reset, unprepare, close. `wait` blocks until the device signals (or a
// short time-out). Returns every byte written, in order; `signals` receives
// nothing but is left to the caller to count.
std::vector<BYTE> play_like_player(const WaveOutApi& api, HWAVEOUT hwo, size_t queued, size_t bufferSize,
                                   size_t total, const std::function<void()>& wait);
