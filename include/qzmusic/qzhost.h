/* qzhost: the host's side of the control block. It creates the named
 * mapping, initialises the block, starts the player with the mapping's name
 * and a host process id, and writes commands so that the player reads each
 * one whole. The qzmusic-host tool and the end-to-end tests are built on it.
 *
 * A C interface (C99 and C++11 alike) with no process-wide side effect: it
 * installs no signal handler and changes no process-wide setting.
 *
 * Every function that can fail returns false and, when `err` is not null,
 * writes a one-line reason into it. */
#ifndef QZMUSIC_QZHOST_H
#define QZMUSIC_QZHOST_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "music_ctl.h"

/* Windows: plain C calls (no decoration), whatever the caller's default
 * convention. The library's own build marks the exported names visible;
 * everything else in it stays hidden. */
#if defined(_WIN32)
#define QZHOST_CALL __cdecl
#define QZHOST_API
#elif defined(__GNUC__)
#define QZHOST_CALL
#define QZHOST_API __attribute__((visibility("default")))
#else
#define QZHOST_CALL
#define QZHOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The counter value that the player remembers before its first pass: a block
 * that holds it at start carries no command. */
#define QZHOST_SEQ_NONE 0xFFFFFFFFu
/* The volume at which samples are played as stored. */
#define QZHOST_VOLUME_UNSCALED 65536

typedef struct qzhost_options {
    /* Bytes of the mapping; the player needs at least QZHOST_CTL_SIZE. */
    uint32_t mappingSize;
    /* The block as it stands when the player starts. Only the fields that
     * fit into mappingSize are written. */
    uint32_t magic;
    uint32_t seq;
    int32_t cmd;
    int32_t volume;
    int32_t quit;
    char path[QZHOST_CTL_PATH_SIZE];
    /* The process id passed to the player as its host's. */
    uint32_t hostPid;
    /* When not null, the whole command line after the program's name,
     * instead of "NAME HOSTPID"; each "@NAME" in it stands for the mapping's
     * name. */
    const char* rawArgs;
} qzhost_options;

/* A started player and its block. */
typedef struct qzhost_session qzhost_session;

/* Fills `options` with a block that is ready and idle: the magic set, seq at
 * QZHOST_SEQ_NONE, volume unscaled, quit clear, this process as the host. */
QZHOST_API void QZHOST_CALL qzhost_options_init(qzhost_options* options);

/* The player executable that sits beside the running program. */
QZHOST_API bool QZHOST_CALL qzhost_default_player(char* buffer, size_t size, char* err, size_t errSize);
/* The running program's own executable. */
QZHOST_API bool QZHOST_CALL qzhost_self_path(char* buffer, size_t size, char* err, size_t errSize);

/* Creates the mapping under a name unique to this process, initialises it
 * from `options` (defaults when null) and starts `player`. */
QZHOST_API bool QZHOST_CALL qzhost_start(const char* player, const qzhost_options* options,
                                         qzhost_session** session, char* err, size_t errSize);

/* The mapping name handed to the player. */
QZHOST_API const char* QZHOST_CALL qzhost_name(const qzhost_session* session);
QZHOST_API uint32_t QZHOST_CALL qzhost_player_pid(const qzhost_session* session);
/* The whole control block, or null when the mapping is shorter than it. */
QZHOST_API qzhost_block* QZHOST_CALL qzhost_get_block(qzhost_session* session);
/* Atomic access to the integer field at byte offset `field` (one of the
 * QZHOST_FIELD_ values): the load acquires, the store releases. */
QZHOST_API uint32_t QZHOST_CALL qzhost_block_load(const qzhost_block* block, uint32_t field);
QZHOST_API void QZHOST_CALL qzhost_block_store(qzhost_block* block, uint32_t field, uint32_t value);

/* Play `path` (UTF-8). A relative path is made absolute against this
 * process's current directory, since the player's was fixed when it
 * started; on Windows the path goes into the block in the ANSI code page, as
 * the file's short name where that code page can't hold the name. A path
 * that can't be so written, or that would then not fit the block with its
 * NUL, is refused with the reason. */
QZHOST_API bool QZHOST_CALL qzhost_play(qzhost_session* session, const char* path, char* err, size_t errSize);
/* Any command with `len` bytes of path (at most QZHOST_CTL_PATH_SIZE): with
 * len == QZHOST_CTL_PATH_SIZE the block holds no terminating NUL. */
QZHOST_API bool QZHOST_CALL qzhost_command_raw(qzhost_session* session, int32_t cmd, const char* path, size_t len,
                                               char* err, size_t errSize);
QZHOST_API bool QZHOST_CALL qzhost_stop(qzhost_session* session, char* err, size_t errSize);
QZHOST_API bool QZHOST_CALL qzhost_set_volume(qzhost_session* session, int32_t raw, char* err, size_t errSize);
QZHOST_API bool QZHOST_CALL qzhost_quit(qzhost_session* session, char* err, size_t errSize);

/* The raw block volume for a percentage: 100 and above play unscaled.
 * Negative percentages are refused. */
QZHOST_API bool QZHOST_CALL qzhost_volume_from_percent(int64_t percent, int32_t* raw);

/* True when the player has exited within `timeoutMs`, with its exit code. */
QZHOST_API bool QZHOST_CALL qzhost_wait(qzhost_session* session, uint32_t timeoutMs, uint32_t* exitCode);
QZHOST_API void QZHOST_CALL qzhost_kill(qzhost_session* session);
/* Asks a player that still runs to quit, waits a little, kills it if it
 * will not end, and releases the mapping and the handles. */
QZHOST_API void QZHOST_CALL qzhost_close(qzhost_session* session);

/* A WAVE file as the player will read it: its format record as handed to
 * the device, and the PCM bytes of one loop. */
typedef struct qzhost_wave {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    /* Extension bytes handed to the device after the 18-byte record. */
    uint16_t extensionSize;
    /* For an extensible format: the valid bits and the sub-format's tag (the
     * first two bytes of its identifier), and whether (1) or not (0) the rest
     * of the identifier is the standard one; zero otherwise. */
    uint16_t validBits;
    uint16_t subFormatTag;
    uint8_t standardSubFormat;
    /* For MS ADPCM, IMA ADPCM and GSM 6.10: the samples a block decodes to
     * (the first two extension bytes); zero otherwise. */
    uint16_t samplesPerBlock;
    uint32_t dataBytes;
    /* Why the platform's sound device may refuse this format, and a data
     * chunk that declares more than the file holds; empty when neither. */
    char warning[256];
} qzhost_wave;

/* Walks the chunks of `path` (UTF-8) exactly as the player's loader does,
 * reading only the chunk headers and the format record.
 * True when the player would play it, with `wave` filled; false with the
 * reason ("FILE: no data chunk") when it would stay silent. */
QZHOST_API bool QZHOST_CALL qzhost_check_wave(const char* path, qzhost_wave* wave, char* err, size_t errSize);
/* Asks the wave output library that `player` will load whether its device
 * opens with the format of the WAVE file `path`, as the player will open it:
 * on Linux the player's own library from its system directory, which tries
 * the sink itself; on Windows the system's, through the wave mapper. False
 * with a one-line reason when it will not (no sound device, a
 * QZMUSIC_WAVE_OUT that names no output, an ALSA PCM that does not open, a
 * format refused), or when the file itself is not playable. */
QZHOST_API bool QZHOST_CALL qzhost_check_output(const char* player, const char* path, char* err, size_t errSize);
/* "44100 Hz, 16-bit, stereo, 10.00 s loop", "IMA ADPCM, 22050 Hz, mono, 3.20 s loop" */
QZHOST_API void QZHOST_CALL qzhost_describe_wave(const qzhost_wave* wave, char* buffer, size_t size);

/* Any other process, started the same way as the player (application path
 * and a command line whose first word is the program's name). */
typedef struct qzhost_process {
    void* handle; /* the platform's process handle */
    uint32_t pid;
} qzhost_process;
QZHOST_API bool QZHOST_CALL qzhost_spawn(const char* application, const char* commandLine, qzhost_process* process,
                                         char* err, size_t errSize);
QZHOST_API bool QZHOST_CALL qzhost_process_wait(qzhost_process* process, uint32_t timeoutMs, uint32_t* exitCode);
QZHOST_API void QZHOST_CALL qzhost_process_kill(qzhost_process* process);
QZHOST_API void QZHOST_CALL qzhost_process_close(qzhost_process* process);

#ifdef __cplusplus
}
#endif

#endif
