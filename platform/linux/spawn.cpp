// CreateProcessA. The program is started by posix_spawn, which reports a
// failed exec as its own error, so a program that cannot be run makes the
// call fail instead of leaving a child that exits at once. The child gets no
// descriptor beyond 0, 1 and 2, whatever the caller has open, and the default
// disposition and an empty mask for every signal.
//
// The program is `application` as given or, without it, the first word of
// the command line; either is used as a path, never looked up along PATH.
// Only a null environment (the caller's) is supported; `inheritHandles` and
// the creation flags have nothing to act on here and are ignored.
#include "process.h"

#include "pidfd.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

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

static pid_t spawn(const char* program, char* const* argv, DWORD flags, LPCSTR currentDirectory)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (currentDirectory != nullptr)
        posix_spawn_file_actions_addchdir_np(&actions, currentDirectory);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A process group of its own keeps a terminal's Ctrl-C, meant for the
    // host, from reaching the child.
    if (flags & CREATE_NEW_PROCESS_GROUP) {
        spawnFlags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, spawnFlags);

    pid_t pid = -1;
    int error = posix_spawn(&pid, program, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD flags, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION processInformation)
{
    if (processInformation == nullptr || environment != nullptr)
        return FALSE;
    std::vector<std::string> words = split_at_blanks(commandLine);
    if (words.empty()) {
        if (application == nullptr)
            return FALSE;
        words.emplace_back(application);
    }
    std::string program = application != nullptr ? application : words[0];
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    pid_t pid = spawn(program.c_str(), argv.data(), flags, currentDirectory);
    if (pid < 0)
        return FALSE;
    // The child is not reaped yet, so its id cannot have been reused.
    int pidfd = qz_pidfd_open(pid);
    if (pidfd < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return FALSE;
    }
    HANDLE process = qz_process_handle(pid, pidfd, true);
    if (process == nullptr) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return FALSE;
    }
    processInformation->hProcess = process;
    processInformation->hThread = nullptr;
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = 0;
    return TRUE;
}
