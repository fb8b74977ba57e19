// Music that is not WAVE: told apart by its content, decoded once by the
// decoder program (qzmusic-decode) in a process of its own into a 16-bit
// WAVE in the user's cache, which the player then loops. Nothing here
// parses more of a file than its first bytes in the caller's process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qzmusic/qzhost.h"

enum QzFormat {
    QZ_FORMAT_UNKNOWN,
    QZ_FORMAT_WAVE,
    QZ_FORMAT_VORBIS,
    QZ_FORMAT_OPUS,
    QZ_FORMAT_FLAC,
    QZ_FORMAT_MP3,
};

// "WAVE", "Ogg Vorbis", "Opus", "FLAC", "MP3", "unknown".
const char* qz_format_name(QzFormat format);

// The format of the file at `path` (UTF-8) from its first bytes. False with
// the reason ("FILE: no such file", "FILE: not a format qzmusic plays") when
// it can't be read or is none of the five.
bool qz_sniff_format(const char* path, QzFormat* format, char* err, size_t errSize);

// The cache entry that holds, or will hold, the decode of `source` (UTF-8),
// keyed by the source's content so that a changed file is decoded again;
// `present` tells whether the entry is there whole. An entry found is
// touched, so that eviction, oldest first, takes it last.
bool qz_cache_lookup(const char* source, std::string* entry, bool* present, char* err, size_t errSize);

// Marks `entry` as in use: eviction spares an entry touched within the last
// five minutes, so the session that plays one touches it about once a
// minute (a player started again reads it anew).
void qz_cache_touch(const char* entry);

// A decode running in the decoder process: it writes the entry under a
// temporary name and renames it when whole, then evicts the oldest entries
// beyond the cache's size limit, never the one it wrote.
struct QzDecode;

// Starts the decoder found beside `player` (null: the default player) on
// `source` into `entry`, the cache entry that qz_cache_lookup gave for it
// (hashing a large source twice on a game's thread would double its wait).
// Null with the reason when it can't be started.
QzDecode* qz_decode_start(const char* player, const char* source, const std::string& entry, char* err,
                          size_t errSize);

enum QzDecodeState {
    QZ_DECODE_RUNNING,
    QZ_DECODE_DONE,    // `result` is the cache entry, whole
    QZ_DECODE_FAILED,  // `result` is the reason, naming the file
};

// Waits at most `waitMs` for the decode; `fraction` (may be null) gets how
// far it is, 0.0 to 1.0.
QzDecodeState qz_decode_poll(QzDecode* decode, uint32_t waitMs, double* fraction, std::string* result);

// qzhost_prepare with the decoder of `player` (null: the default player).
bool qz_prepare(const char* player, const char* path, qzhost_progress_fn progress, void* user, char* err,
                size_t errSize);

// Ends a decode still running (its process killed, its temporary file
// removed) and frees it; a finished one is only freed. Null is ignored.
void qz_decode_free(QzDecode* decode);
