// Sessions: the control block's mapping, the player's start, the commands
// written into the block, and the session's end.
#include "session.h"

#include "failure.h"

#include "orphans.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

static const char BLOCK_PREFIX[] = "qzmusic-";

// After a kill, the most a close waits for the player's end.
static const uint32_t KILL_WAIT_MS = 1000;
// How long a close waits for the session's thread, which ends within one of
// its ticks.
static const uint32_t WATCHER_WAIT_MS = 2000;

static std::atomic<unsigned> s_nextMapping{0};

uint64_t qz_now_ms()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void qzhost_options_init(qzhost_options* options)
{
    if (options == nullptr)
        return;
    memset(options, 0, sizeof *options);
    options->mappingSize = QZHOST_CTL_SIZE;
    options->magic = QZHOST_CTL_MAGIC;
    options->seq = QZHOST_SEQ_NONE;
    options->volume = QZHOST_VOLUME_UNSCALED;
    options->hostPid = GetCurrentProcessId();
}

static void put_word(unsigned char* image, size_t offset, uint32_t value)
{
    // The block is little-endian on every target the player runs on.
    for (int i = 0; i < 4; i++)
        image[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The block is written before the player exists, so plain byte copies are
// enough; a mapping shorter than the block gets only the part that fits.
static void write_initial_block(void* view, uint32_t viewSize, const qzhost_options* options)
{
    unsigned char image[QZHOST_CTL_SIZE];
    put_word(image, QZHOST_FIELD_MAGIC, options->magic);
    put_word(image, QZHOST_FIELD_SEQ, options->seq);
    put_word(image, QZHOST_FIELD_CMD, static_cast<uint32_t>(options->cmd));
    put_word(image, QZHOST_FIELD_VOLUME, static_cast<uint32_t>(options->volume));
    put_word(image, QZHOST_FIELD_QUIT, static_cast<uint32_t>(options->quit));
    memcpy(image + offsetof(qzhost_block, path), options->path, QZHOST_CTL_PATH_SIZE);
    memcpy(view, image, viewSize < QZHOST_CTL_SIZE ? viewSize : QZHOST_CTL_SIZE);
}

static bool create_mapping(qzhost_session* s, uint32_t size, char* err, size_t errSize)
{
    // Blocks are named BLOCK_PREFIX<pid>-<n>, after the process that creates
    // them. Where a block can outlive its creator (a host that was killed),
    // those of creators that no longer run are removed first.
    qz_remove_orphaned_mappings(BLOCK_PREFIX);
    // A name left behind by an earlier process with the same id is skipped.
    for (int attempt = 0; attempt < 100; attempt++) {
        snprintf(s->name, sizeof s->name, "%s%lu-%u", BLOCK_PREFIX, static_cast<unsigned long>(GetCurrentProcessId()),
                 s_nextMapping.fetch_add(1));
        s->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, s->name);
        if (s->mapping != nullptr)
            break;
    }
    if (s->mapping == nullptr)
        return fail(err, errSize, "cannot create a shared-memory mapping of %lu bytes",
                    static_cast<unsigned long>(size));
    s->view = MapViewOfFile(s->mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (s->view == nullptr) {
        CloseHandle(s->mapping);
        s->mapping = nullptr;
        return fail(err, errSize, "cannot map the shared-memory mapping %s", s->name);
    }
    s->viewSize = size;
    return true;
}

static void release(qzhost_session* s)
{
    if (s->view != nullptr)
        UnmapViewOfFile(s->view);
    if (s->mapping != nullptr)
        CloseHandle(s->mapping);
    qzhost_process_close(&s->process);
    for (HANDLE h : s->retired)
        CloseHandle(h);
    if (s->watcher != nullptr)
        CloseHandle(s->watcher);
    qz_decode_free(s->decode);
    delete s;
}

static std::string expand_name(const char* rawArgs, const char* name)
{
    static const char PLACEHOLDER[] = "@NAME";
    std::string args(rawArgs);
    for (size_t at = args.find(PLACEHOLDER); at != std::string::npos;
         at = args.find(PLACEHOLDER, at + strlen(name)))
        args.replace(at, sizeof PLACEHOLDER - 1, name);
    return args;
}

static int32_t percent_of(int32_t raw)
{
    if (raw <= 0)
        return 0;
    if (raw >= QZHOST_VOLUME_UNSCALED)
        return 100;
    return static_cast<int32_t>((static_cast<int64_t>(raw) * 100 + QZHOST_VOLUME_UNSCALED / 2) /
                                QZHOST_VOLUME_UNSCALED);
}

bool qzhost_start_with(const char* player, const qzhost_options* options, qzhost_session** session, char* err,
                       size_t errSize)
{
    if (session == nullptr)
        return fail(err, errSize, "no place for the session (a null pointer)");
    *session = nullptr;
    qzhost_options defaults;
    if (options == nullptr) {
        qzhost_options_init(&defaults);
        options = &defaults;
    }
    if (options->mappingSize == 0)
        return fail(err, errSize, "a mapping needs at least one byte");
    char found[4096];
    if (player == nullptr) {
        if (!qzhost_default_player(found, sizeof found, err, errSize))
            return false;
        player = found;
    }

    qzhost_session* s = new qzhost_session();
    s->player = player;
    s->restart = options->restart != 0;
    s->status.volume = percent_of(options->volume);
    if (!create_mapping(s, options->mappingSize, err, errSize)) {
        release(s);
        return false;
    }
    write_initial_block(s->view, s->viewSize, options);

    // The player's path goes separately as the application, so that blanks
    // in it need no quoting; the command line's first word only stands for
    // the program's name.
    s->commandLine = "qzmusic ";
    if (options->rawArgs != nullptr)
        s->commandLine += expand_name(options->rawArgs, s->name);
    else
        s->commandLine += std::string(s->name) + " " + std::to_string(options->hostPid);
    if (!qzhost_spawn(player, s->commandLine.c_str(), &s->process, err, errSize)) {
        release(s);
        return false;
    }
    // A player that can't attach to its block (a wrong player, a library it
    // lacks) ends at once: that is a failed start, not a session.
    uint32_t code = 0;
    if (options->startCheckMs != 0 && qzhost_process_wait(&s->process, options->startCheckMs, &code)) {
        fail(err, errSize, "the player %s ended at once with exit code %lu", player, static_cast<unsigned long>(code));
        release(s);
        return false;
    }
    s->status.running = 1;
    s->status.playerPid = s->process.pid;
    s->entryTouchMs = options->entryTouchMs != 0 ? options->entryTouchMs : QZ_ENTRY_TOUCH_MS;
    if (!qz_watch(s, err, errSize)) {
        qzhost_process_kill(&s->process);
        release(s);
        return false;
    }
    *session = s;
    return true;
}

bool qzhost_start(const char* player, qzhost_session** session, char* err, size_t errSize)
{
    // Long enough for a player to attach or end, short enough for a start.
    static const uint32_t START_CHECK_MS = 150;
    qzhost_options options;
    qzhost_options_init(&options);
    options.restart = 1;
    options.startCheckMs = START_CHECK_MS;
    return qzhost_start_with(player, &options, session, err, errSize);
}

const char* qzhost_name(const qzhost_session* session)
{
    return session != nullptr ? session->name : "";
}

uint32_t qzhost_player_pid(const qzhost_session* session)
{
    if (session == nullptr)
        return 0;
    qzhost_session* s = const_cast<qzhost_session*>(session);
    QzGuard guard(s->lock);
    return s->process.pid;
}

qzhost_block* qzhost_get_block(qzhost_session* session)
{
    if (session == nullptr)
        return nullptr;
    return session->viewSize >= QZHOST_CTL_SIZE ? static_cast<qzhost_block*>(session->view) : nullptr;
}

// The player reads the block while the host writes it: every integer field
// is read and written as one aligned 32-bit atomic word.
static uint32_t* field_word(qzhost_block* block, uint32_t field)
{
    return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(block) + field);
}

// Only the five integer fields: any other offset reads 0 and writes nothing.
static bool is_field(uint32_t field)
{
    return field <= QZHOST_FIELD_QUIT && field % 4 == 0;
}

uint32_t qzhost_block_load(const qzhost_block* block, uint32_t field)
{
    if (block == nullptr || !is_field(field))
        return 0;
    return __atomic_load_n(field_word(const_cast<qzhost_block*>(block), field), __ATOMIC_ACQUIRE);
}

void qzhost_block_store(qzhost_block* block, uint32_t field, uint32_t value)
{
    if (block == nullptr || !is_field(field))
        return;
    __atomic_store_n(field_word(block, field), value, __ATOMIC_RELEASE);
}

static qzhost_block* writable_block(qzhost_session* session, char* err, size_t errSize)
{
    if (session == nullptr) {
        fail(err, errSize, "no session (a null pointer)");
        return nullptr;
    }
    qzhost_block* block = qzhost_get_block(session);
    if (block == nullptr)
        fail(err, errSize, "the mapping is shorter than the control block");
    return block;
}

bool qz_write_command(qzhost_session* s, int32_t cmd, const char* path, size_t len, char* err, size_t errSize)
{
    qzhost_block* block = writable_block(s, err, errSize);
    if (block == nullptr)
        return false;
    if (len > QZHOST_CTL_PATH_SIZE)
        return fail(err, errSize, "a path holds at most %d bytes", QZHOST_CTL_PATH_SIZE);
    // The player copies the path and reads cmd only after it has seen a new
    // seq, so both are written first and the new seq is published last,
    // with release ordering.
    char buffer[QZHOST_CTL_PATH_SIZE];
    memset(buffer, 0, sizeof buffer);
    memcpy(buffer, path, len);
    memcpy(block->path, buffer, sizeof buffer);
    __atomic_store_n(field_word(block, QZHOST_FIELD_CMD), static_cast<uint32_t>(cmd), __ATOMIC_RELAXED);
    uint32_t seq = __atomic_load_n(field_word(block, QZHOST_FIELD_SEQ), __ATOMIC_RELAXED) + 1;
    qzhost_block_store(block, QZHOST_FIELD_SEQ, seq);
    s->status.playing = cmd == QZHOST_CMD_PLAY;
    s->entry.clear();
    s->entrySource.clear();
    size_t shown = len < sizeof s->status.path ? len : sizeof s->status.path - 1;
    memcpy(s->status.path, buffer, shown);
    s->status.path[shown] = '\0';
    return true;
}

bool qzhost_command_raw(qzhost_session* session, int32_t cmd, const char* path, size_t len, char* err,
                        size_t errSize)
{
    if (session == nullptr)
        return fail(err, errSize, "no session (a null pointer)");
    if (path == nullptr && len != 0)
        return fail(err, errSize, "no path (a null pointer)");
    QzGuard guard(session->lock);
    qz_drop_decode(session);
    return qz_write_command(session, cmd, path == nullptr ? "" : path, len, err, errSize);
}

void qz_drop_decode(qzhost_session* s)
{
    qz_decode_free(s->decode);
    s->decode = nullptr;
}

static void note_path(qzhost_session* s, const char* path)
{
    snprintf(s->status.path, sizeof s->status.path, "%s", path);
}

bool qzhost_play_unchecked(qzhost_session* session, const char* path, char* err, size_t errSize)
{
    if (session == nullptr)
        return fail(err, errSize, "no session (a null pointer)");
    if (path == nullptr || path[0] == '\0')
        return fail(err, errSize, "empty path");
    std::string full;
    if (!qz_block_path(path, &full, err, errSize))
        return false;
    if (full.size() >= QZHOST_CTL_PATH_SIZE)
        return fail(err, errSize, "path longer than %d characters once made absolute (%lu): %s",
                    QZHOST_CTL_PATH_SIZE - 1, static_cast<unsigned long>(full.size()), full.c_str());
    QzGuard guard(session->lock);
    qz_drop_decode(session);
    if (!qz_write_command(session, QZHOST_CMD_PLAY, full.c_str(), full.size(), err, errSize))
        return false;
    note_path(session, path);
    return true;
}

bool qz_play_entry(qzhost_session* s, const std::string& entry, const char* source, char* err, size_t errSize)
{
    std::string full;
    if (!qz_block_path(entry.c_str(), &full, err, errSize))
        return false;
    if (full.size() >= QZHOST_CTL_PATH_SIZE)
        return fail(err, errSize, "the cache entry's path is longer than %d characters: %s", QZHOST_CTL_PATH_SIZE - 1,
                    full.c_str());
    if (!qz_write_command(s, QZHOST_CMD_PLAY, full.c_str(), full.size(), err, errSize))
        return false;
    note_path(s, source);
    s->entry = entry;
    s->entrySource = source;
    s->entryTouched = qz_now_ms();
    return true;
}

bool qzhost_stop(qzhost_session* session, char* err, size_t errSize)
{
    return qzhost_command_raw(session, 0, "", 0, err, errSize);
}

static bool store_volume(qzhost_session* session, int32_t raw, char* err, size_t errSize)
{
    qzhost_block* block = writable_block(session, err, errSize);
    if (block == nullptr)
        return false;
    QzGuard guard(session->lock);
    qzhost_block_store(block, QZHOST_FIELD_VOLUME, static_cast<uint32_t>(raw));
    session->status.volume = percent_of(raw);
    return true;
}

bool qzhost_set_raw_volume(qzhost_session* session, int32_t raw, char* err, size_t errSize)
{
    return store_volume(session, raw, err, errSize);
}

bool qzhost_set_volume(qzhost_session* session, int32_t percent, char* err, size_t errSize)
{
    if (percent < 0 || percent > 100)
        return fail(err, errSize, "a volume of %ld%%: it is 0 to 100", static_cast<long>(percent));
    int32_t raw = 0;
    qzhost_volume_from_percent(percent, &raw);
    return store_volume(session, raw, err, errSize);
}

bool qzhost_set_gain(qzhost_session* session, double gain, char* err, size_t errSize)
{
    if (!(gain >= 0.0 && gain <= 1.0))
        return fail(err, errSize, "a gain of %g: it is 0.0 to 1.0", gain);
    return store_volume(session, static_cast<int32_t>(std::lround(gain * QZHOST_VOLUME_UNSCALED)), err, errSize);
}

bool qzhost_quit(qzhost_session* session, char* err, size_t errSize)
{
    qzhost_block* block = writable_block(session, err, errSize);
    if (block == nullptr)
        return false;
    QzGuard guard(session->lock);
    session->quitAsked = true;
    session->restartDue = false;
    qzhost_block_store(block, QZHOST_FIELD_QUIT, 1);
    return true;
}

bool qzhost_volume_from_percent(int64_t percent, int32_t* raw)
{
    if (percent < 0 || raw == nullptr)
        return false;
    *raw = percent >= 100 ? QZHOST_VOLUME_UNSCALED : static_cast<int32_t>(percent * 65536 / 100);
    return true;
}

bool qzhost_wait(qzhost_session* session, uint32_t timeoutMs, uint32_t* exitCode)
{
    if (session == nullptr)
        return false;
    HANDLE process;
    {
        QzGuard guard(session->lock);
        if (session->exited) {
            if (exitCode != nullptr)
                *exitCode = session->exitCode;
            return true;
        }
        process = session->process.handle;
        session->waiters++;
    }
    // The thread may retire this handle meanwhile (a restart) but closes it
    // only once no wait holds it.
    bool ended = WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
    QzGuard guard(session->lock);
    session->waiters--;
    if (!ended)
        return false;
    if (process == session->process.handle) {
        qz_record_end(session);
        if (exitCode != nullptr)
            *exitCode = session->exitCode;
        return true;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code))
        code = 0xFFFFFFFFu;
    if (exitCode != nullptr)
        *exitCode = code;
    return true;
}

// Ends the player; the caller holds the lock.
static void terminate(qzhost_session* s)
{
    if (s->exited || s->process.handle == nullptr)
        return;
    s->killed = true;
    // The code a killed player leaves on Windows; Linux reports the signal.
    TerminateProcess(s->process.handle, 99);
}

void qzhost_kill(qzhost_session* session)
{
    if (session == nullptr)
        return;
    {
        QzGuard guard(session->lock);
        terminate(session);
    }
    qzhost_wait(session, KILL_WAIT_MS, nullptr);
}

void qzhost_close(qzhost_session* session, uint32_t timeoutMs)
{
    if (session == nullptr)
        return;
    {
        QzGuard guard(session->lock);
        qz_drop_decode(session);
        session->quitAsked = true;
        session->restartDue = false;
    }
    // The block is not touched once the player has ended: a block that was
    // cut short under the session (a hostile process) must not fault here.
    if (!qzhost_wait(session, 0, nullptr) &&
        (!qzhost_quit(session, nullptr, 0) || !qzhost_wait(session, timeoutMs, nullptr))) {
        {
            QzGuard guard(session->lock);
            terminate(session);
        }
        qzhost_wait(session, KILL_WAIT_MS, nullptr);
    }
    // A thread that does not end in time keeps the session it uses: a
    // leak, never a crash.
    if (qz_stop_watching(session, WATCHER_WAIT_MS))
        release(session);
}
