/* What the qzmusic-host tool, the tests and the benchmarks use of the host
 * library beyond its public interface: the raw block, sessions started with
 * any block and command line, the player's process, and the WAVE check's
 * record. Not installed and not exported: the tool and the tests link the
 * internal static library (qzhost_internal). */
#ifndef QZMUSIC_QZHOST_INTERNAL_H
#define QZMUSIC_QZHOST_INTERNAL_H

#include "qzmusic/music_ctl.h"
#include "qzmusic/qzhost.h"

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
    /* 1: a player that ends without being asked is started again (what
     * qzhost_start does); 0: it is left ended, for players that end on
     * purpose. */
    int32_t restart;
    /* When not 0, a player that ends within this many milliseconds of its
     * start fails the start with its exit code. */
    uint32_t startCheckMs;
    /* How often the session marks the cache entry it plays as in use, in
     * milliseconds; 0 for the default, once a minute. */
    uint32_t entryTouchMs;
} qzhost_options;

/* Fills `options` with a block that is ready and idle: the magic set, seq at
 * QZHOST_SEQ_NONE, volume unscaled, quit clear, this process as the host, no
 * restarts and no start check. */
void qzhost_options_init(qzhost_options* options);

/* The player executable that sits beside the running program, or else the
 * one installed with this library; false when neither exists. */
bool qzhost_default_player(char* buffer, size_t size, char* err, size_t errSize);
/* The running program's own executable. */
bool qzhost_self_path(char* buffer, size_t size, char* err, size_t errSize);

/* Creates the mapping under a name unique to this process, initialises it
 * from `options` (defaults when null) and starts `player` (null: the
 * default player). */
bool qzhost_start_with(const char* player, const qzhost_options* options, qzhost_session** session, char* err,
                       size_t errSize);

/* The mapping name handed to the player. */
const char* qzhost_name(const qzhost_session* session);
/* The running player's process id, or the last one's. */
uint32_t qzhost_player_pid(const qzhost_session* session);
/* The whole control block, or null when the mapping is shorter than it. */
qzhost_block* qzhost_get_block(qzhost_session* session);
/* Atomic access to the integer field at byte offset `field` (one of the
 * QZHOST_FIELD_ values): the load acquires, the store releases. */
uint32_t qzhost_block_load(const qzhost_block* block, uint32_t field);
void qzhost_block_store(qzhost_block* block, uint32_t field, uint32_t value);

/* Play `path` (UTF-8) without looking at the file: made absolute and, on
 * Windows, written in the ANSI code page or as the short name. A path that
 * can't be so written, or that would then not fit the block with its NUL,
 * is refused with the reason. */
bool qzhost_play_unchecked(qzhost_session* session, const char* path, char* err, size_t errSize);
/* Any command with `len` bytes of path (at most QZHOST_CTL_PATH_SIZE): with
 * len == QZHOST_CTL_PATH_SIZE the block holds no terminating NUL. */
bool qzhost_command_raw(qzhost_session* session, int32_t cmd, const char* path, size_t len, char* err,
                        size_t errSize);
/* The block's volume field as it is, any value. */
bool qzhost_set_raw_volume(qzhost_session* session, int32_t raw, char* err, size_t errSize);
/* Sets the block's quit flag; the session then never restarts its player. */
bool qzhost_quit(qzhost_session* session, char* err, size_t errSize);

/* The raw block volume for a percentage: 100 and above play unscaled.
 * Negative percentages are refused. */
bool qzhost_volume_from_percent(int64_t percent, int32_t* raw);

/* True when the player has exited within `timeoutMs`, with its exit code. */
bool qzhost_wait(qzhost_session* session, uint32_t timeoutMs, uint32_t* exitCode);
/* Ends the player as a crash would (the session counts it as unasked). */
void qzhost_kill(qzhost_session* session);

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
bool qzhost_check_wave(const char* path, qzhost_wave* wave, char* err, size_t errSize);
/* "44100 Hz, 16-bit, stereo, 10.00 s loop", "IMA ADPCM, 22050 Hz, mono, 3.20 s loop" */
void qzhost_describe_wave(const qzhost_wave* wave, char* buffer, size_t size);

/* Any other process, started the same way as the player (application path,
 * UTF-8, and a command line whose first word is the program's name). */
typedef struct qzhost_process {
    void* handle; /* the platform's process handle */
    uint32_t pid;
} qzhost_process;
bool qzhost_spawn(const char* application, const char* commandLine, qzhost_process* process, char* err,
                  size_t errSize);
bool qzhost_process_wait(qzhost_process* process, uint32_t timeoutMs, uint32_t* exitCode);
void qzhost_process_kill(qzhost_process* process);
void qzhost_process_close(qzhost_process* process);

#ifdef __cplusplus
}
#endif

#endif
