/* qzhost: background music for a game, played by the qzmusic player in a
 * process of its own. A session starts the player on a shared-memory control
 * block and keeps it for the game's whole run: play a file in an endless
 * gapless loop, stop, change the volume, read the session's state, close.
 *
 * Files are WAVE, Ogg Vorbis, Opus, FLAC or MP3, told apart by their
 * content. A WAVE goes to the player as it is; the other formats are decoded
 * once, in a process of their own, into a 16-bit WAVE in the user's cache
 * (qzhost_prepare), so that a damaged or hostile file can't harm the game.
 *
 * The session watches its player from a thread of its own: a player that
 * ends without being asked (killed, crashed) is started again on the same
 * block within about a second and plays on where the block says, at the same
 * volume; one that keeps ending is left after QZHOST_RESTART_LIMIT restarts
 * within QZHOST_RESTART_WINDOW_MS, and the state says why.
 *
 * A C interface (C99, and C++11 and later): opaque handles, fixed-width
 * types, every name qzhost_ or QZHOST_. Every string in and out is UTF-8, on
 * Windows too. No call changes any process-wide state (signal handlers and
 * dispositions, the locale, the environment, the ALSA error handler), and
 * every wait is bounded.
 *
 * Every function that can fail returns false and, when `err` is not null,
 * writes a one-line reason of at most `errSize` bytes into it, NUL included.
 * A null session is refused with a reason, never a crash.
 *
 * Version 2 of the interface: libqzhost.so.2 on Linux, qzhost.dll on
 * Windows. */
#ifndef QZMUSIC_QZHOST_H
#define QZMUSIC_QZHOST_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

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

#define QZHOST_VERSION_MAJOR 2
#define QZHOST_VERSION_MINOR 0
#define QZHOST_VERSION_PATCH 0

/* Restarts of a player that ends without being asked: at most this many
 * within this window, then the session leaves it ended. */
#define QZHOST_RESTART_LIMIT 5
#define QZHOST_RESTART_WINDOW_MS 30000

/* The library's version, "2.0.0". */
QZHOST_API const char* QZHOST_CALL qzhost_version(void);

/* A player, its control block, and the thread that watches them. */
typedef struct qzhost_session qzhost_session;

/* Starts a player on a new control block, idle at full volume. `player` is
 * the player executable's path (UTF-8), or null for the default: the
 * qzmusic beside the running program, else the one installed with this
 * library. Fails with the reason (no such file, permission denied, not an
 * executable, a player that ended at once) and `*session` null. */
QZHOST_API bool QZHOST_CALL qzhost_start(const char* player, qzhost_session** session, char* err, size_t errSize);

/* Plays `path` (UTF-8; a relative path is taken against the current
 * directory) in an endless gapless loop, and returns at once. A WAVE file
 * plays within about 20 ms; another format plays from the cache, or once a
 * decode that this call starts has finished (qzhost_status.decoding). A file
 * that can't be played (missing, a directory, an unknown or damaged format)
 * is refused with the reason and the music that plays goes on. A decode
 * that fails later leaves the player silent and is told in the state. A
 * later play, stop or close wins over a decode still running. */
QZHOST_API bool QZHOST_CALL qzhost_play(qzhost_session* session, const char* path, char* err, size_t errSize);

/* Stops the music; the player stays, idle. */
QZHOST_API bool QZHOST_CALL qzhost_stop(qzhost_session* session, char* err, size_t errSize);

/* The volume, 0 (silence) to 100 (the samples as stored); anything else is
 * refused. It is heard once the sound already queued has played (about
 * 0.4 s of 44.1 kHz 16-bit stereo). */
QZHOST_API bool QZHOST_CALL qzhost_set_volume(qzhost_session* session, int32_t percent, char* err, size_t errSize);

/* The volume as a linear gain from 0.0 (silence) to 1.0 (as stored); a gain
 * outside that range, or not a number, is refused. */
QZHOST_API bool QZHOST_CALL qzhost_set_gain(qzhost_session* session, double gain, char* err, size_t errSize);

/* How the last player of a session ended, or why one could not run. */
typedef enum qzhost_end {
    QZHOST_END_NONE = 0,           /* no player has ended yet */
    QZHOST_END_EXIT = 1,           /* it exited by itself with `lastCode` */
    QZHOST_END_SIGNAL = 2,         /* killed by signal `lastCode` (Linux), or terminated (Windows: `lastCode` is the code it was given) */
    QZHOST_END_START_FAILED = 3,   /* a restart could not start a player; `lastCode` is the system's error */
    QZHOST_END_DECODE_FAILED = 4   /* the last play's decode failed (not an end of the player) */
} qzhost_end;

/* The state of a session, a snapshot taken by qzhost_get_status. Bindings
 * check their copy of this layout with qzhost_layout. */
typedef struct qzhost_status {
    int32_t running;      /* 1 while a player process runs */
    uint32_t playerPid;   /* the running player's process id, or 0 */
    int32_t playing;      /* 1 when the last command was a play (even while decoding) */
    int32_t decoding;     /* 1 while that play's file is being decoded */
    int32_t volume;       /* the volume in percent, 0 to 100, rounded */
    uint32_t restarts;    /* players started again after an unasked end */
    int32_t gaveUp;       /* 1 once the session stopped restarting (see QZHOST_RESTART_LIMIT) */
    int32_t lastEnd;      /* a qzhost_end */
    int32_t lastCode;     /* the exit code, signal or error of lastEnd */
    char path[1024];      /* the file of the last play (UTF-8), "" after a stop */
    char reason[256];     /* lastEnd in words, "" for QZHOST_END_NONE */
} qzhost_status;

/* A snapshot of the session's state. */
QZHOST_API bool QZHOST_CALL qzhost_get_status(qzhost_session* session, qzhost_status* status, char* err,
                                              size_t errSize);

/* Asks the player to quit, waits at most `timeoutMs` for it (then kills it,
 * waiting at most a further second), stops the session's thread and any
 * decode it runs, and frees everything. A null session is ignored. Never
 * causes a restart. */
QZHOST_API void QZHOST_CALL qzhost_close(qzhost_session* session, uint32_t timeoutMs);

/* A file as the session will play it. */
typedef struct qzhost_file_info {
    char format[32];         /* "WAVE", "Ogg Vorbis", "Opus", "FLAC", "MP3" */
    uint32_t sampleRate;     /* frames per second, as played */
    uint32_t channels;
    uint32_t bitsPerSample;  /* as played: 16 for a decoded format */
    int32_t decoded;         /* 1 when the format is decoded before it plays */
    uint64_t frames;         /* frames in one loop; 0 where the header doesn't tell */
    double seconds;          /* one loop's length */
    char description[160];   /* "Ogg Vorbis, 44100 Hz, stereo, 180.00 s loop" */
    char warning[256];       /* why a sound device may refuse a WAVE's format, or "" */
} qzhost_file_info;

/* Reads `path` (UTF-8) as play will, its headers only (about 1 ms): true
 * with `info` filled when it can be played, false with the reason. */
QZHOST_API bool QZHOST_CALL qzhost_check_file(const char* path, qzhost_file_info* info, char* err, size_t errSize);

/* Asks the sound output that `player` (null: the default player) will use
 * whether it opens with the format `path` will play in: false with the
 * reason when it won't (no sound device, a format refused). Changes nothing
 * in this process, and waits on no sound server for more than a moment. */
QZHOST_API bool QZHOST_CALL qzhost_check_output(const char* player, const char* path, char* err, size_t errSize);

/* Called while qzhost_prepare decodes, with the fraction done (0.0 to 1.0),
 * on the caller's thread. */
typedef void(QZHOST_CALL* qzhost_progress_fn)(void* user, double fraction);

/* Decodes `path` (UTF-8) into the cache now, if it is not there yet, so that
 * a later play of it starts at once: for a loading screen. Blocks until the
 * decode is done; `progress` (may be null) is told how far it is. A WAVE
 * needs nothing and returns true at once. */
QZHOST_API bool QZHOST_CALL qzhost_prepare(const char* path, qzhost_progress_fn progress, void* user, char* err,
                                           size_t errSize);

/* The layout of the public records, for bindings that restate them: the
 * byte offset and size of `field` in `record` ("qzhost_status",
 * "qzhost_file_info"), or with a null `field` the record's size. False for
 * a name it doesn't know. */
QZHOST_API bool QZHOST_CALL qzhost_layout(const char* record, const char* field, uint32_t* offset, uint32_t* size);

#ifdef __cplusplus
}
#endif

#endif
