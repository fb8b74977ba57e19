/*
 * Starts the decoder as a child process whose standard output and error share one pipe, reads that
 * pipe for a bounded time, kills and reaps the child, and gives a monotonic millisecond clock,
 * with one implementation for Windows and one for POSIX. decoder_spawn fills a DecoderProcess.
 * decoder_read appends output and, once the child has ended, sets ended and, where it can be had,
 * the exit code or signal. decoder_kill ends the child and waits for it. decoder_close must follow
 * either way to release the pipe and handle; once ended is set, reads and kills do nothing.
 */
#include "decode_process.h"

#include "host_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn, so the decoder gets the game's environment.
extern char** environ;
#endif

#ifdef _WIN32

namespace {

// One argument as the C runtime's command-line parser reads it back:
// quoted, with the backslashes before a quote (and before the closing
// quote) doubled.
std::wstring quote(const std::wstring& arg)
{
    // A backslash is held back until the next character: before a quote, n backslashes become
    // 2n+1; elsewhere they stay as they are. For `a\"b` the result is `"a\\\"b"`, and for `c:\d\`
    // it is `"c:\d\\"`, so the closing quote stays a quote.
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

}  // namespace

bool decoder_spawn(const std::string& program, const std::vector<std::string>& args, DecoderProcess* process,
                   std::string* why)
{
    *process = DecoderProcess();
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    // Both ends are inheritable, with a 64 KiB buffer that decoder_read relies on being larger
    // than all the decoder writes.
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16)) {
        *why = "cannot create a pipe (system error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // The read end stays with the game; only the write end is meant for the child.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = quote(qz_widen(program.c_str()));
    for (const std::string& arg : args)
        line += L" " + quote(qz_widen(arg.c_str()));
    // The decoder inherits the pipe's end and nothing else of the game's:
    // inheriting every inheritable handle would keep the game's files,
    // sockets and pipes open in it for as long as it decodes.
    SIZE_T listSize = 0;
    // This first call only reports the size the list needs; a size of zero is taken as failure
    // below.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listBytes(listSize);
    LPPROC_THREAD_ATTRIBUTE_LIST list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    if (listSize == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
        DWORD error = GetLastError();
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        *why = "cannot list the decoder's handles (system error " + std::to_string(error) + ")";
        return false;
    }
    HANDLE inherited[] = {writeEnd};
    // If the handle list can't be set, CreateProcessW is skipped and the error comes from this
    // call.
    BOOL listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                            nullptr, nullptr);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = writeEnd;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION info = {};
    // Handle inheritance must be on for the handle list to apply; the child gets no window and a
    // process group of its own.
    BOOL started = listed && CreateProcessW(qz_widen(program.c_str()).c_str(), &line[0], nullptr, nullptr, TRUE,
                                            CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT,
                                            nullptr, nullptr, &startup.StartupInfo, &info);
    // Read before the cleanup calls below, which can change the last error.
    DWORD error = GetLastError();
    DeleteProcThreadAttributeList(list);
    // The game's copy of the write end is closed, so that the decoder holds the only one.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        *why = "cannot start the decoder " + program + " (system error " + std::to_string(error) + ")";
        return false;
    }
    // Only the process handle is kept, to wait on; the thread handle is not needed.
    CloseHandle(info.hThread);
    process->handle = info.hProcess;
    process->pipe = readEnd;
    // The pid names the temporary file that is removed when the decode is ended early.
    process->pid = static_cast<int>(info.dwProcessId);
    return true;
}

// Reads only as much as PeekNamedPipe reports is waiting, so it never blocks; it stops once the
// pipe is empty or a read fails.
static void drain(DecoderProcess* process, std::string* output)
{
    char buffer[4096];
    DWORD available = 0;
    while (PeekNamedPipe(process->pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD n = 0;
        if (!ReadFile(process->pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &n, nullptr) ||
            n == 0)
            break;
        output->append(buffer, n);
    }
}

void decoder_read(DecoderProcess* process, uint32_t waitMs, std::string* output)
{
    if (process->ended)
        return;
    // The pipe holds far more than the decoder writes, so the process never
    // waits on it: waiting on the process and then draining the pipe misses
    // nothing.
    DWORD result = WaitForSingleObject(process->handle, waitMs);
    drain(process, output);
    // No signal exists here, so signal stays 0 and the exit code alone tells the result.
    if (result == WAIT_OBJECT_0) {
        DWORD code = 0;
        process->ended = true;
        process->exitKnown = GetExitCodeProcess(process->handle, &code) != 0;
        process->exitCode = static_cast<int>(code);
    }
}

void decoder_kill(DecoderProcess* process)
{
    if (process->ended)
        return;
    // Exit code 99, then an unbounded wait, so that ended is set only once the process is gone.
    TerminateProcess(process->handle, 99);
    WaitForSingleObject(process->handle, INFINITE);
    process->ended = true;
}

void decoder_close(DecoderProcess* process)
{
    if (process->handle != nullptr)
        CloseHandle(process->handle);
    if (process->pipe != nullptr)
        CloseHandle(process->pipe);
    // Both are cleared, so that closing twice does nothing.
    process->handle = process->pipe = nullptr;
}

uint64_t decoder_clock_ms()
{
    return GetTickCount64();
}

#else

bool decoder_spawn(const std::string& program, const std::vector<std::string>& args, DecoderProcess* process,
                   std::string* why)
{
    *process = DecoderProcess();
    // With -1 here, decoder_close does nothing when the spawn fails.
    process->fd = -1;
    int ends[2];
    // O_CLOEXEC keeps both ends from any other child the game starts; dup2 in the child gives fds
    // 1 and 2 without that flag.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        *why = std::string("cannot create a pipe: ") + strerror(errno);
        return false;
    }
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    // argv points into words, which must live until posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    // Every descriptor from 3 up is closed in the child, so only its standard input, output and
    // error come from the game.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The game's signal mask and dispositions are its own: the decoder gets
    // the defaults, and a group of its own, out of reach of a terminal's
    // Ctrl-C meant for the game.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // Process group 0 puts the child in a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end, so that read returns 0 once the decoder has closed its copy.
    close(ends[1]);
    if (error != 0) {
        close(ends[0]);
        *why = "cannot start the decoder " + program + ": " + strerror(error);
        return false;
    }
    process->pid = pid;
    process->fd = ends[0];
    return true;
}

// Blocks until the child has ended, retrying waitpid when a signal interrupts it.
static void reap(DecoderProcess* process)
{
    int status = 0;
    pid_t r;
    do
        r = waitpid(process->pid, &status, 0);
    while (r < 0 && errno == EINTR);
    process->ended = true;
    // A game that ignores SIGCHLD has its children reaped for it: the end is
    // then known, its code not.
    if (r != process->pid)
        return;
    process->exitKnown = true;
    if (WIFEXITED(status))
        process->exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        process->signal = WTERMSIG(status);
}

void decoder_read(DecoderProcess* process, uint32_t waitMs, std::string* output)
{
    if (process->ended)
        return;
    // Once the deadline has passed, the timeout is 0, so output already waiting is still read; a
    // waitMs of 0 drains the pipe without waiting.
    uint64_t deadline = decoder_clock_ms() + waitMs;
    for (;;) {
        uint64_t now = decoder_clock_ms();
        int timeout = now >= deadline ? 0 : static_cast<int>(deadline - now);
        struct pollfd p = {process->fd, POLLIN, 0};
        // An interrupted poll is retried with what is left of the wait.
        int ready = poll(&p, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        char buffer[4096];
        ssize_t n = read(process->fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file or a read error is taken as the end, and reap then waits for the child's
        // exit.
        if (n <= 0) {
            // The decoder closes its end only by ending.
            reap(process);
            return;
        }
        output->append(buffer, static_cast<size_t>(n));
    }
}

void decoder_kill(DecoderProcess* process)
{
    if (process->ended)
        return;
    // SIGKILL can't be caught, so reap does not wait long, and it records the signal when the
    // status is known.
    kill(process->pid, SIGKILL);
    reap(process);
}

void decoder_close(DecoderProcess* process)
{
    if (process->fd >= 0)
        close(process->fd);
    process->fd = -1;
}

uint64_t decoder_clock_ms()
{
    struct timespec t;
    // CLOCK_MONOTONIC does not move when the wall clock is changed, so deadlines and the decode
    // limit hold.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

#endif
