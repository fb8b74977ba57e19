// The thread of a session: it notes the player's end, starts a new player
// on the same block after an end nobody asked for, and carries a play
// through its decode.
#include "session.h"

#include "failure.h"
#include "host_files.h"

#ifndef _WIN32
#include "process.h"

#include <csignal>
#include <cstring>
#include <pthread.h>
#endif

#include <cstdarg>
#include <cstdio>

// How often the thread looks at a decode, and the longest a close waits for
// it to notice.
static const DWORD TICK_MS = 50;
static void set_reason(qzhost_session* s, const char* format, ...) __attribute__((format(printf, 2, 3)));

static void set_reason(qzhost_session* s, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(s->status.reason, sizeof s->status.reason, format, args);
    va_end(args);
}

// Keeps the ended player's handle for the waits that may still hold it.
static void retire_process(qzhost_session* s)
{
    if (s->process.handle != nullptr)
        s->retired.push_back(s->process.handle);
    s->process.handle = nullptr;
    if (s->waiters == 0) {
        for (HANDLE h : s->retired)
            CloseHandle(h);
        s->retired.clear();
    }
}

void qz_record_end(qzhost_session* s)
{
    if (s->exited || s->process.handle == nullptr)
        return;
    DWORD code = 0;
    if (!GetExitCodeProcess(s->process.handle, &code) || code == STILL_ACTIVE)
        return;
    s->exited = true;
    s->exitCode = code;
    s->status.running = 0;
    s->status.lastCode = static_cast<int32_t>(code);
    const char* why = s->quitAsked ? " after a quit" : "";
#ifndef _WIN32
    int signal = qz_process_end_signal(s->process.handle);
    if (s->killed)
        signal = SIGKILL;
    if (code == QZ_EXIT_CODE_UNKNOWN && !s->killed) {
        s->status.lastEnd = QZHOST_END_EXIT;
        set_reason(s, "the player ended; how is unknown (this system's kernel keeps no exit status of a child that "
                      "a SIGCHLD set to be ignored had reaped)%s", why);
    } else if (signal != 0) {
        s->status.lastEnd = QZHOST_END_SIGNAL;
        s->status.lastCode = signal;
        set_reason(s, "the player was killed by signal %d (%s)%s", signal, strsignal(signal), why);
    }
#else
    // Windows can't tell a process that was terminated from one that
    // exited with the same code. A player that runs ends by itself only when
    // asked to (or when its host, this process, has gone), so any other end
    // is taken for a termination, an exception's among them.
    if (s->killed || !s->quitAsked) {
        s->status.lastEnd = QZHOST_END_SIGNAL;
        set_reason(s, "the player was terminated with code %lu (0x%lX)", static_cast<unsigned long>(code),
                   static_cast<unsigned long>(code));
    }
#endif
    else {
        s->status.lastEnd = QZHOST_END_EXIT;
        set_reason(s, "the player exited with code %lu%s", static_cast<unsigned long>(code), why);
    }
    s->killed = false;
    if (s->restart && !s->quitAsked)
        s->restartDue = true;
}

// The entry that the block names was evicted all the same (by hand, or
// while this process was stopped): the player starts silent, and plays once
// the source is decoded again. The source is hashed anew, for it may have
// changed since its play.
static void decode_again(qzhost_session* s)
{
    std::string source = s->entrySource, entry;
    if (s->decode != nullptr) {
        // The play that follows is decoding already; the player waits for
        // it in silence.
        std::string shown = s->status.path;
        qz_write_command(s, 0, "", 0, nullptr, 0);
        s->status.playing = 1;
        snprintf(s->status.path, sizeof s->status.path, "%s", shown.c_str());
        return;
    }
    bool present = false;
    char err[512];
    qz_write_command(s, 0, "", 0, nullptr, 0);
    if (qz_cache_lookup(source.c_str(), &entry, &present, err, sizeof err)) {
        if (present && qz_play_entry(s, entry, source.c_str(), err, sizeof err))
            return;
        if (!present)
            s->decode = qz_decode_start(s->player.c_str(), source.c_str(), entry, err, sizeof err);
        if (s->decode != nullptr) {
            s->status.decoding = 1;
            s->status.playing = 1;
            snprintf(s->status.path, sizeof s->status.path, "%s", source.c_str());
            return;
        }
    }
    s->status.lastEnd = QZHOST_END_DECODE_FAILED;
    s->status.lastCode = 0;
    set_reason(s, "%s", err);
}

// A new player on the same block: the block still holds the last command
// and the volume, and a player carries out the command it finds at its
// start.
static void restart(qzhost_session* s)
{
    uint64_t now = qz_now_ms();
    std::vector<uint64_t>& times = s->restartTimes;
    while (!times.empty() && now - times.front() >= QZHOST_RESTART_WINDOW_MS)
        times.erase(times.begin());
    if (times.size() >= QZHOST_RESTART_LIMIT) {
        s->restartDue = false;
        s->status.gaveUp = 1;
        size_t length = strlen(s->status.reason);
        snprintf(s->status.reason + length, sizeof s->status.reason - length,
                 "; left ended: %d restarts already tried within %d s", QZHOST_RESTART_LIMIT,
                 QZHOST_RESTART_WINDOW_MS / 1000);
        return;
    }
    times.push_back(now);
    retire_process(s);
    if (!s->entry.empty() && !qz_is_file(s->entry))
        decode_again(s);
    char err[256];
    qzhost_process started = {nullptr, 0};
    if (!qzhost_spawn(s->player.c_str(), s->commandLine.c_str(), &started, err, sizeof err)) {
        s->status.lastEnd = QZHOST_END_START_FAILED;
        s->status.lastCode = static_cast<int32_t>(GetLastError());
        set_reason(s, "%s", err);
        return;
    }
    s->restartDue = false;
    s->process = started;
    s->exited = false;
    s->status.running = 1;
    s->status.playerPid = started.pid;
    s->status.restarts++;
}

static void drive_decode(qzhost_session* s)
{
    double fraction = 0;
    std::string result;
    QzDecodeState state = qz_decode_poll(s->decode, 0, &fraction, &result);
    if (state == QZ_DECODE_RUNNING)
        return;
    std::string shown = s->status.path;
    qz_drop_decode(s);
    char err[256];
    if (state == QZ_DECODE_DONE && qz_play_entry(s, result, shown.c_str(), err, sizeof err))
        return;
    qz_write_command(s, 0, "", 0, nullptr, 0);
    s->status.lastEnd = QZHOST_END_DECODE_FAILED;
    s->status.lastCode = 0;
    set_reason(s, "%s", state == QZ_DECODE_FAILED ? result.c_str() : err);
}

static DWORD WINAPI watch(LPVOID parameter)
{
    qzhost_session* s = static_cast<qzhost_session*>(parameter);
#ifndef _WIN32
    // The game's signals are for its own threads.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
    while (!s->stopping.load()) {
        HANDLE process;
        {
            QzGuard guard(s->lock);
            process = s->exited ? nullptr : s->process.handle;
            s->waiters++;
        }
        bool ended = process != nullptr && WaitForSingleObject(process, TICK_MS) == WAIT_OBJECT_0;
        if (process == nullptr)
            Sleep(TICK_MS);
        QzGuard guard(s->lock);
        s->waiters--;
        if (ended && process == s->process.handle)
            qz_record_end(s);
        if (s->restartDue && !s->quitAsked && !s->stopping.load())
            restart(s);
        if (s->decode != nullptr)
            drive_decode(s);
        if (!s->entry.empty() && qz_now_ms() - s->entryTouched >= s->entryTouchMs) {
            qz_cache_touch(s->entry.c_str());
            s->entryTouched = qz_now_ms();
        }
    }
    return 0;
}

bool qz_watch(qzhost_session* s, char* err, size_t errSize)
{
    s->watcher = CreateThread(nullptr, 0, watch, s, 0, nullptr);
    if (s->watcher == nullptr)
        return fail(err, errSize, "cannot start the session's thread");
    return true;
}

bool qz_stop_watching(qzhost_session* s, uint32_t timeoutMs)
{
    s->stopping.store(true);
    return s->watcher == nullptr || WaitForSingleObject(s->watcher, timeoutMs) == WAIT_OBJECT_0;
}
