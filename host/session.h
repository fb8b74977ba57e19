// The record behind a qzhost_session, shared by the calls and the thread
// that watches the player.
#pragma once

#include "qzhost_internal.h"

#include "decode.h"
#include "lock.h"
#include "winapi.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// How often a session marks the cache entry it plays as in use by default:
// well within the five minutes for which eviction spares an entry.
static const uint64_t QZ_ENTRY_TOUCH_MS = 60000;

struct qzhost_session {
    HANDLE mapping;
    void* view;
    uint32_t viewSize;
    char name[64];
    std::string player;       // the player's path, UTF-8
    std::string commandLine;  // as the player was started, for a restart
    bool restart;
    HANDLE watcher;
    std::atomic<bool> stopping;

    QzLock lock;  // guards everything below
    qzhost_process process;
    bool exited;            // the current player has ended and its end is recorded
    uint32_t exitCode;
    bool quitAsked;         // by qzhost_quit or close: no restart
    bool killed;            // by qzhost_kill or close
    bool restartDue;        // an unasked end waits for its restart
    std::vector<uint64_t> restartTimes;  // milliseconds, those within the window
    std::vector<HANDLE> retired;  // ended players' handles that a wait may still hold
    int waiters;
    QzDecode* decode;
    // The cache entry that the block's play names, and the file it was
    // decoded from, so that a restart whose entry was evicted decodes it
    // again; empty when the block names no entry.
    std::string entry;
    std::string entrySource;
    uint64_t entryTouched;  // milliseconds
    uint64_t entryTouchMs;  // how often the entry is touched
    qzhost_status status;
};

// Milliseconds on a clock that only goes forward.
uint64_t qz_now_ms();

// Writes the command, its path first and the new seq last, and notes it in
// the status; the caller holds the lock.
bool qz_write_command(qzhost_session* s, int32_t cmd, const char* path, size_t len, char* err, size_t errSize);
// Sends the player the cache entry decoded from `source` and keeps it from
// eviction while it plays; the caller holds the lock.
bool qz_play_entry(qzhost_session* s, const std::string& entry, const char* source, char* err, size_t errSize);
// The path as the player must find it in the block, or false with the reason.
bool qz_block_path(const char* path, std::string* out, char* err, size_t errSize);
// Ends a pending decode; the caller holds the lock.
void qz_drop_decode(qzhost_session* s);

// Starts the session's thread.
bool qz_watch(qzhost_session* s, char* err, size_t errSize);
// Records the end of the current player, once; the caller holds the lock.
void qz_record_end(qzhost_session* s);
// Stops the session's thread, waiting for it at most `timeoutMs`.
bool qz_stop_watching(qzhost_session* s, uint32_t timeoutMs);

// The system's text for an error code of GetLastError, e.g. "no such file".
std::string qz_error_text(uint32_t code);
