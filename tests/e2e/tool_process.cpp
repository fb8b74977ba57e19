/*
 * Starts a program of this build as a child process with standard input read from one file and
 * standard output and standard error written together into another, then waits for it, interrupts
 * it or ends it. tool_start hands back a heap ToolProcess that every other call takes, and
 * tool_close must come last: it kills a child that still runs, waits for it and frees the object.
 * On Windows the object holds the process handle; elsewhere it holds the pid and caches the exit
 * code once waitpid has reaped the child. On Linux tool_child finds, through /proc, a process the
 * tool itself started.
 */
#include "tool_process.h"

#include <cstdio>
#include <cstdlib>

#include "e2e.h"

#ifdef _WIN32
#include "winapi.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
// Passed to posix_spawn so the child gets this process's current environment.
extern char** environ;
#endif

// tool_wait counts its timeout in these sleeps, not in measured time, so a wait of 25 ms sleeps
// three times (0, 10, 20) before giving up at 30.
static const uint32_t POLL_MS = 10;

std::string program_beside_self(const char* name)
{
    // Keeps everything up to and including the last slash or backslash; with neither, the
    // directory is empty and the bare name is used.
    std::string dir(self_path());
    size_t slash = dir.find_last_of("/\\");
    dir.resize(slash == std::string::npos ? 0 : slash + 1);
#ifdef _WIN32
    return dir + name + ".exe";
#else
    return dir + name;
#endif
}

std::string read_text(const std::string& path)
{
    std::string text;
    // A file that cannot be opened reads as empty text, the same as an empty file.
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    int c;
    // Dropping every carriage return lets output written with CRLF line ends compare equal to text
    // with LF ones.
    while ((c = fgetc(f)) != EOF)
        if (c != '\r')
            text += static_cast<char>(c);
    fclose(f);
    return text;
}

#ifdef _WIN32

struct ToolProcess {
    HANDLE process;
};

// The handle is made inheritable so CreateProcessA, called with inheritance on, can give it to the
// child; a write handle creates or truncates the file, a read one needs it to exist.
static HANDLE inheritable_file(const std::string& path, bool write)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

ToolProcess* tool_start(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                        const std::string& output)
{
    // Each word is wrapped in double quotes so an argument holding blanks stays one argument.
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args)
        line += " \"" + arg + "\"";
    HANDLE in = inheritable_file(input, false);
    HANDLE out = inheritable_file(output, true);
    ToolProcess* tool = nullptr;
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE) {
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        // Standard error shares the output handle, so both streams land in one file in the order
        // written.
        startup.hStdError = out;
        PROCESS_INFORMATION info = {};
        if (CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                           &startup, &info)) {
            CloseHandle(info.hThread);
            tool = new ToolProcess{info.hProcess};
        }
    }
    // The child holds its own inherited copies, so the parent closes its handles whether or not
    // the start succeeded.
    if (in != INVALID_HANDLE_VALUE)
        CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    return tool;
}

long tool_wait(ToolProcess* tool, uint32_t timeoutMs)
{
    DWORD code = 0;
    // A timeout, a failed wait or a failed read of the exit code all give -1.
    if (WaitForSingleObject(tool->process, timeoutMs) != WAIT_OBJECT_0 || !GetExitCodeProcess(tool->process, &code))
        return -1;
    return static_cast<long>(code);
}

void tool_interrupt(ToolProcess* tool)
{
    // 130 is 128 plus SIGINT's number 2, the code tool_wait reports on POSIX for a child that
    // SIGINT ended.
    TerminateProcess(tool->process, 130);
}

void tool_close(ToolProcess* tool)
{
    // A zero timeout only checks; a tool still running is terminated with 99 and waited for
    // without limit before its handle is closed.
    if (tool_wait(tool, 0) < 0) {
        TerminateProcess(tool->process, 99);
        WaitForSingleObject(tool->process, INFINITE);
    }
    CloseHandle(tool->process);
    delete tool;
}

#else

struct ToolProcess {
    pid_t pid;
    bool reaped;
    long code;
};

ToolProcess* tool_start(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                        const std::string& output)
{
    // argv[0] is the program path; words owns the strings argv points into, so it must live until
    // posix_spawn returns.
    std::vector<std::string> words(1, program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // code stays -1 until tool_wait reaps the child.
    return error == 0 ? new ToolProcess{pid, false, -1} : nullptr;
}

long tool_wait(ToolProcess* tool, uint32_t timeoutMs)
{
    // Once reaped, the cached code is returned without polling again; a child ended by a signal
    // gives 128 plus its number, so SIGKILL gives 137.
    for (uint32_t waited = 0; !tool->reaped; waited += POLL_MS) {
        int status = 0;
        if (waitpid(tool->pid, &status, WNOHANG) == tool->pid) {
            tool->reaped = true;
            tool->code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (waited >= timeoutMs) {
            return -1;
        } else {
            Sleep(POLL_MS);
        }
    }
    return tool->code;
}

void tool_interrupt(ToolProcess* tool)
{
    // A reaped child's pid may already belong to another process, so it is not signalled.
    if (!tool->reaped)
        kill(tool->pid, SIGINT);
}

int tool_pid(const ToolProcess* tool)
{
    return tool->pid;
}

// The parent's id from /proc/PID/stat: the fourth field, after the name in
// parentheses, which may itself hold blanks and parentheses.
static long parent_of(const char* pid)
{
    std::string stat = read_text(std::string("/proc/") + pid + "/stat");
    // The name may hold ')', so the last one ends it; in "12 (a) b) S 7 ..." the parent id starts
    // four characters after it, past the blank, state letter and blank.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size())
        return -1;
    return strtol(stat.c_str() + close + 4, nullptr, 10);
}

int tool_child(const ToolProcess* tool)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    long child = -1;
    // Keeps the largest pid among numeric entries whose parent is the tool; -1 when none matches
    // or /proc cannot be opened.
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        // The end check accepts only names that are all digits, skipping entries such as "self".
        if (end != entry->d_name && *end == '\0' && parent_of(entry->d_name) == tool->pid && pid > child)
            child = pid;
    }
    closedir(proc);
    return static_cast<int>(child);
}

void tool_close(ToolProcess* tool)
{
    // The killed child is waited for so it is reaped before the object is freed.
    if (tool_wait(tool, 0) < 0) {
        kill(tool->pid, SIGKILL);
        tool_wait(tool, exit_wait_ms());
    }
    delete tool;
}

#endif
