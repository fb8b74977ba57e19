// CreateProcessA. The child is cloned with the caller's memory until its
// exec (as vfork), so that a program that cannot be run makes the call fail
// with the exec's own error, carried into GetLastError, instead of leaving a
// child that exits at once. The child gets no descriptor beyond 0, 1 and 2,
// whatever the caller has open, and the default disposition and an empty
// mask for every signal.
//
// Its end is signalled to no one (its exit signal is 0), so that no handler
// of the caller's runs for it. A caller that ignores SIGCHLD still has the
// kernel reap it, and a caller's own waitpid(-1, ...) can still collect it;
// its process handle then reads the status from the pidfd's exit
// information, which kernels from 6.15 on keep. On older kernels the end is
// still seen, but its code is unknown (QZ_EXIT_CODE_UNKNOWN).
//
// The program is `application` as given or, without it, the first word of
// the command line; either is used as a path, never looked up along PATH.
// Only a null environment (the caller's) is supported; `inheritHandles` and
// the creation flags have nothing to act on here and are ignored.
#include "process.h"

#include "pidfd.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;
extern "C" int __clone(int (*function)(void*), void* stack, int flags, void* argument, ...);

static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

static std::vector<std::string> split_at_blanks(const char* line)
{
    std::vector<std::string> words;
    if (line == nullptr)
        return words;
    const char* p = line;
    while (*p != '\0') {
        while (is_blank(*p))
            p++;
        const char* start = p;
        while (*p != '\0' && !is_blank(*p))
            p++;
        if (p != start)
            words.emplace_back(start, p);
    }
    return words;
}

struct Child {
    const char* program;
    char* const* argv;
    const char* directory;
    bool newGroup;
    int error;  // the errno of the step that failed, written by the child
};

// Runs in the child on its own stack, sharing the caller's memory: only
// system calls, no allocation and no lock. Its errno is the suspended
// caller thread's, which has no use for it. A thread sanitizer would take
// its writes for the caller thread's own.
__attribute__((no_sanitize("thread"))) static int run_child(void* argument)
{
    Child* child = static_cast<Child*>(argument);
    // All zero whichever layout the kernel's record has: SIG_DFL, no flags,
    // an empty mask (SIGKILL and SIGSTOP refuse it, as they may).
    struct sigaction fallback = {};
    for (int signal = 1; signal < NSIG; signal++)
        syscall(SYS_rt_sigaction, signal, &fallback, nullptr, NSIG / 8);
    // A process group of its own keeps a terminal's Ctrl-C, meant for the
    // host, from reaching the child.
    long failed = child->newGroup ? syscall(SYS_setpgid, 0, 0) : 0;
    if (failed == 0 && child->directory != nullptr)
        failed = syscall(SYS_chdir, child->directory);
    if (failed == 0) {
        syscall(SYS_close_range, 3u, ~0u, 0u);
        sigset_t none;
        sigemptyset(&none);
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, NSIG / 8);
        failed = syscall(SYS_execve, child->program, child->argv, environ);
    }
    child->error = errno;
    syscall(SYS_exit, 127);
    return 127;
}

static DWORD spawn_error(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD:
        return ERROR_BAD_EXE_FORMAT;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
    case EAGAIN:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// Where the clone is refused (qemu's user-mode emulation, which runs the
// 32-bit builds' tests, takes no pidfd from clone), the C library's spawn
// starts the child; it then ends with SIGCHLD, which a caller's handling of
// that signal can take away.
static pid_t spawn_posix(Child* child, int* pidfd)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (child->directory != nullptr)
        posix_spawn_file_actions_addchdir_np(&actions, child->directory);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (child->newGroup) {
        spawnFlags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, spawnFlags);
    pid_t pid = -1;
    int error = posix_spawn(&pid, child->program, &actions, &attributes, child->argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        SetLastError(spawn_error(error));
        return -1;
    }
    // The child is not reaped yet, so its id cannot have been reused.
    *pidfd = qz_pidfd_open(pid);
    if (*pidfd < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    return pid;
}

// The child's process id and a pidfd for it, or -1 with the error set.
static pid_t spawn(Child* child, int* pidfd)
{
    static const size_t STACK_BYTES = 64 * 1024;
    void* stack = mmap(nullptr, STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    // No handler of the caller's may run in the child before it has set
    // every disposition back to the default.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    child->error = 0;
    // The exit signal, the flags' low byte, is 0. The C library's own name
    // for its clone, which sanitizers leave alone: theirs can't share the
    // caller's memory with a child.
    pid_t pid = __clone(run_child, static_cast<char*>(stack) + STACK_BYTES, CLONE_VM | CLONE_VFORK | CLONE_PIDFD,
                      child, pidfd);
    int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    munmap(stack, STACK_BYTES);
    if (pid < 0 && cloneError == EINVAL)
        return spawn_posix(child, pidfd);
    if (pid < 0) {
        SetLastError(spawn_error(cloneError));
        return -1;
    }
    if (child->error != 0) {
        // The child has ended at its exec's failure; it is collected here.
        siginfo_t info;
        waitid(P_PIDFD, static_cast<id_t>(*pidfd), &info, WEXITED | __WALL);
        close(*pidfd);
        SetLastError(spawn_error(child->error));
        return -1;
    }
    return pid;
}

BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD flags, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION processInformation)
{
    if (processInformation == nullptr || environment != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> words = split_at_blanks(commandLine);
    if (words.empty()) {
        if (application == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        words.emplace_back(application);
    }
    std::string program = application != nullptr ? application : words[0];
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    Child child = {program.c_str(), argv.data(), currentDirectory, (flags & CREATE_NEW_PROCESS_GROUP) != 0, 0};
    int pidfd = -1;
    pid_t pid = spawn(&child, &pidfd);
    if (pid < 0)
        return FALSE;
    HANDLE process = qz_process_handle(pid, pidfd, true);
    if (process == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    processInformation->hProcess = process;
    processInformation->hThread = nullptr;
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = 0;
    return TRUE;
}
