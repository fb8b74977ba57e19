/*
 * Runs the player as a child process and steers it through a named shared-memory control block.
 * qzhost_start creates the mapping under a per-process name and writes the initial block from the
 * options. It then starts the player with that name, and the host's process id, on its command
 * line. The session owns the mapping, the view and the process handle until qzhost_close. A
 * command writes the path and cmd and then advances seq with release ordering, which is the
 * player's cue to act; volume and quit are single atomic stores. Closing asks the player to quit,
 * waits, kills it if it has not ended, and only then unmaps the block.
 */
#include "qzmusic/qzhost.h"

#include "failure.h"
#include "winapi.h"

#include "orphans.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

// One player and its block. `exited` and `exitCode` keep the result of the first successful wait,
// so later waits and kills leave the process alone.
struct qzhost_session {
    HANDLE mapping;
    void* view;
    uint32_t viewSize;
    char name[64];
    qzhost_process process;
    bool exited;
    uint32_t exitCode;
};

// Used both in the names built by create_mapping and to find orphaned blocks to remove.
static const char BLOCK_PREFIX[] = "qzmusic-";

// How long qzhost_close gives a player to end on its own before killing it.
static const DWORD CLOSE_WAIT_MS = 5000;

// Shared by every session in this process. Being atomic, it gives each attempt in concurrent
// starts a distinct number.
static std::atomic<unsigned> s_nextMapping{0};

void qzhost_options_init(qzhost_options* options)
{
    // Zeroing first leaves cmd, quit, path, rawArgs, restart, startCheckMs and entryTouchMs all at
    // 0.
    memset(options, 0, sizeof *options);
    options->mappingSize = QZHOST_CTL_SIZE;
    options->magic = QZHOST_CTL_MAGIC;
    options->seq = QZHOST_SEQ_NONE;
    options->volume = QZHOST_VOLUME_UNSCALED;
    options->hostPid = GetCurrentProcessId();
}

bool qzhost_self_path(char* buffer, size_t size, char* err, size_t errSize)
{
#ifdef _WIN32
    // When the buffer is too short, GetModuleFileNameA truncates the path and returns `size`, so
    // `n >= size` counts as a failure.
    DWORD n = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
    if (n == 0 || n >= size)
        return fail(err, errSize, "cannot find the running program's path");
#else
    // readlink writes no NUL and may fill the whole buffer. Requiring `n < size` both rules out a
    // truncated path and leaves room for the terminator written at the end.
    ssize_t n = readlink("/proc/self/exe", buffer, size);
    if (n <= 0 || static_cast<size_t>(n) >= size)
        return fail(err, errSize, "cannot find the running program's path");
    buffer[n] = '\0';
#endif
    return true;
}

bool qzhost_default_player(char* buffer, size_t size, char* err, size_t errSize)
{
#ifdef _WIN32
    static const char PLAYER[] = "qzmusic.exe";
#else
    static const char PLAYER[] = "qzmusic";
#endif
    char self[1024];
    if (!qzhost_self_path(self, sizeof self, err, errSize))
        return false;
    std::string dir(self);
    // For example, "/opt/q/bin/tool" keeps "/opt/q/bin/" and becomes "/opt/q/bin/qzmusic". A path
    // with no slash gives the bare player name.
    size_t slash = dir.find_last_of("/\\");
    dir.resize(slash == std::string::npos ? 0 : slash + 1);
    std::string player = dir + PLAYER;
    // The path must leave room for its NUL, which the memcpy copies along with it.
    if (player.size() >= size)
        return fail(err, errSize, "player path too long: %s", player.c_str());
    memcpy(buffer, player.c_str(), player.size() + 1);
    return true;
}

// Least significant byte first: 0x01020304 is stored as the bytes 04 03 02 01.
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
    // All QZHOST_CTL_PATH_SIZE bytes are copied as they are; the terminator has to come from
    // `options->path` itself.
    memcpy(image + offsetof(qzhost_block, path), options->path, QZHOST_CTL_PATH_SIZE);
    // For example, a 16-byte mapping receives the first 16 bytes of the image.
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
        // A name such as "qzmusic-1234-0". The counter advances on every attempt, whether that
        // attempt succeeds or not.
        snprintf(s->name, sizeof s->name, "%s%lu-%u", BLOCK_PREFIX, static_cast<unsigned long>(GetCurrentProcessId()),
                 s_nextMapping.fetch_add(1));
        // Backed by the paging file, not by a file on disk. The loop tries the next name only when
        // this call returns null, for at most 100 tries.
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
    // qzhost_get_block compares this size with the block's size to decide whether the whole block
    // is reachable.
    s->viewSize = size;
    return true;
}

bool qzhost_spawn(const char* application, const char* commandLine, qzhost_process* process, char* err,
                  size_t errSize)
{
    // CreateProcessA may write into its command line, so it gets a writable, NUL-terminated copy.
    std::vector<char> line(commandLine, commandLine + strlen(commandLine) + 1);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    memset(&info, 0, sizeof info);
    if (!CreateProcessA(application, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info))
        return fail(err, errSize, "cannot start %s (system error %lu)", application,
                    static_cast<unsigned long>(GetLastError()));
    if (info.hThread != nullptr)
        CloseHandle(info.hThread);
    process->handle = info.hProcess;
    process->pid = info.dwProcessId;
    return true;
}

bool qzhost_process_wait(qzhost_process* process, uint32_t timeoutMs, uint32_t* exitCode)
{
    if (WaitForSingleObject(process->handle, timeoutMs) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    if (!GetExitCodeProcess(process->handle, &code))
        code = 0xFFFFFFFFu;
    if (exitCode != nullptr)
        *exitCode = code;
    return true;
}

void qzhost_process_kill(qzhost_process* process)
{
    // Exit code 99. The wait has no limit, and the handle stays open.
    TerminateProcess(process->handle, 99);
    WaitForSingleObject(process->handle, INFINITE);
}

void qzhost_process_close(qzhost_process* process)
{
    if (process->handle != nullptr)
        CloseHandle(process->handle);
    process->handle = nullptr;
}

// Handles a session at any stage of construction: `new qzhost_session()` value-initialises every
// field, so parts that were never created are still null and are skipped.
static void release(qzhost_session* s)
{
    if (s->view != nullptr)
        UnmapViewOfFile(s->view);
    if (s->mapping != nullptr)
        CloseHandle(s->mapping);
    qzhost_process_close(&s->process);
    delete s;
}

// Each search resumes just past the name that was inserted, so a name that itself contains "@NAME"
// is never replaced again. For example, "-m @NAME" with the name "qzmusic-7-0" becomes "-m
// qzmusic-7-0".
static std::string expand_name(const char* rawArgs, const char* name)
{
    static const char PLACEHOLDER[] = "@NAME";
    std::string args(rawArgs);
    for (size_t at = args.find(PLACEHOLDER); at != std::string::npos;
         at = args.find(PLACEHOLDER, at + strlen(name)))
        args.replace(at, sizeof PLACEHOLDER - 1, name);
    return args;
}

bool qzhost_start(const char* player, const qzhost_options* options, qzhost_session** session, char* err,
                  size_t errSize)
{
    qzhost_options defaults;
    if (options == nullptr) {
        qzhost_options_init(&defaults);
        options = &defaults;
    }
    *session = nullptr;
    if (options->mappingSize == 0)
        return fail(err, errSize, "a mapping needs at least one byte");

    qzhost_session* s = new qzhost_session();
    if (!create_mapping(s, options->mappingSize, err, errSize)) {
        release(s);
        return false;
    }
    // Written before the player exists, so its first read already sees the starting state.
    write_initial_block(s->view, s->viewSize, options);

    // The player's path goes separately as the application, so that blanks
    // in it need no quoting; the command line's first word only stands for
    // the program's name.
    std::string args = "qzmusic ";
    // Without rawArgs the line is, for example, "qzmusic qzmusic-1234-0 1234".
    if (options->rawArgs != nullptr)
        args += expand_name(options->rawArgs, s->name);
    else
        args += std::string(s->name) + " " + std::to_string(options->hostPid);
    if (!qzhost_spawn(player, args.c_str(), &s->process, err, errSize)) {
        // The message is rewritten with the player's path, and release() then frees the mapping
        // created above.
        fail(err, errSize, "cannot start player %s (system error %lu)", player,
             static_cast<unsigned long>(GetLastError()));
        release(s);
        return false;
    }
    *session = s;
    return true;
}

const char* qzhost_name(const qzhost_session* session)
{
    return session->name;
}

uint32_t qzhost_player_pid(const qzhost_session* session)
{
    return session->process.pid;
}

qzhost_block* qzhost_get_block(qzhost_session* session)
{
    // Null when the mapping is too short, so callers never reach fields beyond the view.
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
    // An offset that is not a multiple of 4, such as 2, is refused, as is any offset past the quit
    // field.
    return field <= QZHOST_FIELD_QUIT && field % 4 == 0;
}

uint32_t qzhost_block_load(const qzhost_block* block, uint32_t field)
{
    if (!is_field(field))
        return 0;
    // The const_cast only produces a pointer type; the load itself never writes.
    return __atomic_load_n(field_word(const_cast<qzhost_block*>(block), field), __ATOMIC_ACQUIRE);
}

void qzhost_block_store(qzhost_block* block, uint32_t field, uint32_t value)
{
    if (!is_field(field))
        return;
    __atomic_store_n(field_word(block, field), value, __ATOMIC_RELEASE);
}

static qzhost_block* writable_block(qzhost_session* session, char* err, size_t errSize)
{
    qzhost_block* block = qzhost_get_block(session);
    if (block == nullptr)
        fail(err, errSize, "the mapping is shorter than the control block");
    return block;
}

bool qzhost_command_raw(qzhost_session* session, int32_t cmd, const char* path, size_t len, char* err,
                        size_t errSize)
{
    qzhost_block* block = writable_block(session, err, errSize);
    if (block == nullptr)
        return false;
    // The check allows `len == QZHOST_CTL_PATH_SIZE`, in which case the block holds no terminating
    // NUL.
    if (len > QZHOST_CTL_PATH_SIZE)
        return fail(err, errSize, "a path holds at most %d bytes", QZHOST_CTL_PATH_SIZE);
    // The player copies the path and reads cmd only after it has seen a new
    // seq, so both are written first and the new seq is published last,
    // with release ordering.
    char buffer[QZHOST_CTL_PATH_SIZE];
    // Zero-padding the buffer keeps the tail of a longer earlier path from surviving. For example,
    // with `len` 10, bytes 10 onward become 0.
    memset(buffer, 0, sizeof buffer);
    memcpy(buffer, path, len);
    memcpy(block->path, buffer, sizeof buffer);
    // Relaxed ordering is enough here, because the release store of seq below makes this write
    // visible before the new seq.
    __atomic_store_n(field_word(block, QZHOST_FIELD_CMD), static_cast<uint32_t>(cmd), __ATOMIC_RELAXED);
    // Starting from QZHOST_SEQ_NONE, the unsigned add wraps to 0, which differs from the value the
    // player remembers.
    uint32_t seq = __atomic_load_n(field_word(block, QZHOST_FIELD_SEQ), __ATOMIC_RELAXED) + 1;
    qzhost_block_store(block, QZHOST_FIELD_SEQ, seq);
    return true;
}

#ifdef _WIN32
static std::wstring widen(const char* utf8)
{
    // The input length of -1 makes the count include the NUL, which the resize below drops.
    // MB_ERR_INVALID_CHARS makes invalid UTF-8 return 0, so the result is an empty string.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

// `wide` in the ANSI code page, false when a character has no exact
// counterpart there (no best-fit look-alike is taken).
static bool to_ansi(const std::wstring& wide, std::string* ansi)
{
    BOOL lost = FALSE;
    // The first pass only measures. `lost` reports any character that has no exact counterpart in
    // the code page.
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, &lost);
    if (n <= 0 || lost)
        return false;
    ansi->assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, &(*ansi)[0], n, nullptr, &lost);
    ansi->resize(static_cast<size_t>(n - 1));
    return !lost;
}
#endif

// The path as the player must find it: absolute, since the player's current
// directory was fixed when it started, and on Windows in the ANSI code page
// the player reads the block in (UTF-8 in, as every string of this library;
// where the code page can't hold the name, the file's short name).
static bool block_path(const char* path, std::string* out, char* err, size_t errSize)
{
#ifdef _WIN32
    std::wstring wide = widen(path);
    if (wide.empty())
        return fail(err, errSize, "not a UTF-8 path: %s", path);
    // Called with no buffer, this returns the size needed including the NUL; the second call
    // returns the length without it, so a fit means `n < full.size()`.
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    n = n == 0 ? 0 : GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size())
        return fail(err, errSize, "cannot make the path absolute: %s", path);
    full.resize(n);
    if (to_ansi(full, out))
        return true;
    // Short names may not exist at all; then `s` is 0 and the path is refused.
    DWORD s = GetShortPathNameW(full.c_str(), nullptr, 0);
    std::wstring shortName(s, L'\0');
    s = s == 0 ? 0 : GetShortPathNameW(full.c_str(), &shortName[0], s);
    if (s > 0 && s < shortName.size()) {
        shortName.resize(s);
        if (to_ansi(shortName, out))
            return true;
    }
    return fail(err, errSize, "the path has characters outside the ANSI code page and no short name: %s", path);
#else
    // An absolute path is taken unchanged, with no resolving of ".." or of links.
    if (path[0] == '/') {
        *out = path;
        return true;
    }
    std::vector<char> cwd(4096);
    // ERANGE means the buffer was too small, so it doubles and the call is tried again; any other
    // error ends the attempt.
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE)
            return fail(err, errSize, "cannot make the path absolute (no current directory): %s", path);
        cwd.resize(cwd.size() * 2);
    }
    *out = cwd.data();
    // A separator is added only when it is missing: "/home/a" and "x.wav" give "/home/a/x.wav",
    // while a cwd of "/" gives "/x.wav".
    if (out->empty() || out->back() != '/')
        *out += '/';
    *out += path;
    return true;
#endif
}

bool qzhost_play(qzhost_session* session, const char* path, char* err, size_t errSize)
{
    if (path[0] == '\0')
        return fail(err, errSize, "empty path");
    std::string full;
    if (!block_path(path, &full, err, errSize))
        return false;
    // The path must fit with its NUL, so at most QZHOST_CTL_PATH_SIZE - 1 characters are accepted.
    if (full.size() >= QZHOST_CTL_PATH_SIZE)
        return fail(err, errSize, "path longer than %d characters once made absolute (%lu): %s",
                    QZHOST_CTL_PATH_SIZE - 1, static_cast<unsigned long>(full.size()), full.c_str());
    return qzhost_command_raw(session, QZHOST_CMD_PLAY, full.c_str(), full.size(), err, errSize);
}

bool qzhost_stop(qzhost_session* session, char* err, size_t errSize)
{
    // Command 0 with an empty path. Like play, it advances seq, so the player notices it.
    return qzhost_command_raw(session, 0, "", 0, err, errSize);
}

bool qzhost_set_volume(qzhost_session* session, int32_t raw, char* err, size_t errSize)
{
    qzhost_block* block = writable_block(session, err, errSize);
    if (block == nullptr)
        return false;
    // Stored as it stands; qzhost_volume_from_percent gives the usual range.
    qzhost_block_store(block, QZHOST_FIELD_VOLUME, static_cast<uint32_t>(raw));
    return true;
}

bool qzhost_quit(qzhost_session* session, char* err, size_t errSize)
{
    qzhost_block* block = writable_block(session, err, errSize);
    if (block == nullptr)
        return false;
    qzhost_block_store(block, QZHOST_FIELD_QUIT, 1);
    return true;
}

bool qzhost_volume_from_percent(int64_t percent, int32_t* raw)
{
    if (percent < 0)
        return false;
    *raw = percent >= 100 ? QZHOST_VOLUME_UNSCALED : static_cast<int32_t>(percent * 65536 / 100);
    return true;
}

bool qzhost_wait(qzhost_session* session, uint32_t timeoutMs, uint32_t* exitCode)
{
    // After the first successful wait, the cached exit code is returned without touching the
    // process again.
    if (!session->exited) {
        if (!qzhost_process_wait(&session->process, timeoutMs, &session->exitCode))
            return false;
        session->exited = true;
    }
    if (exitCode != nullptr)
        *exitCode = session->exitCode;
    return true;
}

void qzhost_kill(qzhost_session* session)
{
    // The handle itself is closed only by release().
    if (!session->exited)
        qzhost_process_kill(&session->process);
}

void qzhost_close(qzhost_session* session)
{
    if (session == nullptr)
        return;
    // A zero timeout first checks whether the player has already ended. Otherwise it is asked to
    // quit, given CLOSE_WAIT_MS, and killed only if it is still running.
    if (!qzhost_wait(session, 0, nullptr)) {
        qzhost_quit(session, nullptr, 0);
        if (!qzhost_wait(session, CLOSE_WAIT_MS, nullptr))
            qzhost_kill(session);
    }
    release(session);
}
