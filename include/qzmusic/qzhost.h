// qzhost: the host's side of the control block. It creates the named
// mapping, initialises the block, starts the player with the mapping's name
// and a host process id, and writes commands so that the player reads each
// one whole. The qzmusic-host tool and the end-to-end tests are built on it.
//
// Every function that can fail returns false and, when `err` is not null,
// writes a one-line reason into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "music_ctl.h"

// The counter value that the player remembers before its first pass: a block
// that holds it at start carries no command.
#define QZHOST_SEQ_NONE 0xFFFFFFFFu
// The volume at which samples are played as stored.
#define QZHOST_VOLUME_UNSCALED 65536

struct QzHostOptions {
    // Bytes of the mapping; the player needs at least CTL_SIZE.
    uint32_t mappingSize;
    // The block as it stands when the player starts. Only the fields that
    // fit into mappingSize are written.
    uint32_t magic;
    uint32_t seq;
    int32_t cmd;
    int32_t volume;
    int32_t quit;
    char path[CTL_PATH_SIZE];
    // The process id passed to the player as its host's.
    uint32_t hostPid;
    // When not null, the whole command line after the program's name,
    // instead of "NAME HOSTPID"; each "@NAME" in it stands for the mapping's
    // name.
    const char* rawArgs;
};

struct QzHostSession;

// Fills `options` with a block that is ready and idle: the magic set, seq at
// QZHOST_SEQ_NONE, volume unscaled, quit clear, this process as the host.
void qzhost_options_init(QzHostOptions* options);

// The player executable that sits beside the running program.
bool qzhost_default_player(char* buffer, size_t size, char* err, size_t errSize);
// The running program's own executable.
bool qzhost_self_path(char* buffer, size_t size, char* err, size_t errSize);

// Creates the mapping under a name unique to this process, initialises it
// from `options` (defaults when null) and starts `player`.
bool qzhost_start(const char* player, const QzHostOptions* options, QzHostSession** session, char* err,
                  size_t errSize);

// The mapping name handed to the player.
const char* qzhost_name(const QzHostSession* session);
uint32_t qzhost_player_pid(const QzHostSession* session);
// The whole control block, or null when the mapping is shorter than it.
MusicCtl* qzhost_block(QzHostSession* session);

// Play `path`. A path that would not fit the block with its NUL is refused.
bool qzhost_play(QzHostSession* session, const char* path, char* err, size_t errSize);
// Any command with `len` bytes of path (at most CTL_PATH_SIZE): with len ==
// CTL_PATH_SIZE the block holds no terminating NUL.
bool qzhost_command_raw(QzHostSession* session, int32_t cmd, const char* path, size_t len, char* err,
                        size_t errSize);
bool qzhost_stop(QzHostSession* session, char* err, size_t errSize);
bool qzhost_set_volume(QzHostSession* session, int32_t raw, char* err, size_t errSize);
bool qzhost_quit(QzHostSession* session, char* err, size_t errSize);

// The raw block volume for a percentage: 100 and above play unscaled.
// Negative percentages are refused.
bool qzhost_volume_from_percent(long percent, int32_t* raw);

// True when the player has exited within `timeoutMs`, with its exit code.
bool qzhost_wait(QzHostSession* session, uint32_t timeoutMs, uint32_t* exitCode);
void qzhost_kill(QzHostSession* session);
// Asks a player that still runs to quit, waits a little, kills it if it
// will not end, and releases the mapping and the handles.
void qzhost_close(QzHostSession* session);

// A WAVE file as the player will read it: its format record as handed to
// the device, and the PCM bytes of one loop.
struct QzHostWave {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    // Extension bytes handed to the device after the 18-byte record.
    uint16_t extensionSize;
    // For an extensible format: the valid bits and the sub-format's tag (the
    // first two bytes of its identifier), and whether the rest of the
    // identifier is the standard one; zero otherwise.
    uint16_t validBits;
    uint16_t subFormatTag;
    bool standardSubFormat;
    uint32_t dataBytes;
    // Why the platform's sound device may refuse this format, or empty.
    char warning[256];
};

// Reads `path` and walks its chunks exactly as the player's loader does.
// True when the player would play it, with `wave` filled; false with the
// reason ("FILE: no data chunk") when it would stay silent.
bool qzhost_check_wave(const char* path, QzHostWave* wave, char* err, size_t errSize);
// "44100 Hz, 16-bit, 2 channels, 10.00 s loop"
void qzhost_describe_wave(const QzHostWave* wave, char* buffer, size_t size);

// Any other process, started the same way as the player (application path
// and a command line whose first word is the program's name).
struct QzHostProcess {
    void* handle;  // the platform's process handle
    uint32_t pid;
};
bool qzhost_spawn(const char* application, const char* commandLine, QzHostProcess* process, char* err,
                  size_t errSize);
bool qzhost_process_wait(QzHostProcess* process, uint32_t timeoutMs, uint32_t* exitCode);
void qzhost_process_kill(QzHostProcess* process);
void qzhost_process_close(QzHostProcess* process);
