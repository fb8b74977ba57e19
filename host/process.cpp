// Starting a program and waiting for it, with the system's reason when it
// can't be started.
#include "session.h"

#include "failure.h"
#include "host_files.h"

#include <cstring>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

// How long a kill waits for the process to be gone.
static const DWORD KILL_WAIT_MS = 5000;

// Turns a system error code into short words for a message. On Windows the system supplies the
// text; elsewhere only the codes listed below get words, and any other code reads "unknown error".
std::string qz_error_text(uint32_t code)
{
#ifdef _WIN32
    wchar_t* text = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address in
    // `text`, which is why it must be released with LocalFree once it has been narrowed into
    // `words`.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string words;
    if (n != 0 && text != nullptr) {
        words = qz_narrow(text);
        LocalFree(text);
    }
    // The system's messages end in a full stop and a line break.
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' ||
                              words.back() == ' '))
        words.pop_back();
    // A code with no message, or one whose text is nothing but stops, blanks and line breaks,
    // still yields readable words.
    return words.empty() ? "unknown error" : words;
#else
    // Without the system's message table, each known error constant gets its own fixed phrase; for
    // example, ERROR_ACCESS_DENIED reads "permission denied".
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
        return "no such file";
    case ERROR_PATH_NOT_FOUND:
        return "no such folder";
    case ERROR_ACCESS_DENIED:
        return "permission denied";
    case ERROR_BAD_EXE_FORMAT:
        return "not an executable";
    case ERROR_FILENAME_EXCED_RANGE:
        return "the path is too long";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "not enough memory";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "too many open files";
    default:
        return "unknown error";
    }
#endif
}

// True only when the path exists and is a directory. A missing path, or a failed query, gives
// false, so the start goes ahead and the system reports its own reason.
static bool is_folder(const char* path)
{
#ifdef _WIN32
    DWORD attributes = GetFileAttributesW(qz_widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat about;
    return stat(path, &about) == 0 && S_ISDIR(about.st_mode);
#endif
}

bool qzhost_spawn(const char* application, const char* commandLine, qzhost_process* process, char* err,
                  size_t errSize)
{
    if (application == nullptr || commandLine == nullptr || process == nullptr)
        return fail(err, errSize, "cannot start a program: no path, command line or process (a null pointer)");
    // Checked before the start so that the message calls a folder a folder instead of giving only
    // a system code.
    if (is_folder(application))
        return fail(err, errSize, "cannot start %s: a folder, not a program", application);
    PROCESS_INFORMATION info;
    memset(&info, 0, sizeof info);
#ifdef _WIN32
    // The wide call, so that a path outside the ANSI code page works.
    std::wstring path = qz_widen(application);
    std::wstring line = qz_widen(commandLine);
    // An empty wide result counts as a failed conversion, except for a command line that was empty
    // to begin with, which is allowed.
    if (path.empty() || (line.empty() && commandLine[0] != '\0'))
        return fail(err, errSize, "cannot start %s: not a UTF-8 path or command line", application);
    // CreateProcessW may write into its command-line argument, so it gets a writable copy that
    // ends in a NUL.
    std::vector<wchar_t> writable(line.begin(), line.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    // FALSE: the child inherits none of this process's handles. CREATE_NEW_PROCESS_GROUP puts it
    // in a group of its own, so a console Ctrl-C aimed at the host's group does not reach it.
    BOOL started = CreateProcessW(path.c_str(), writable.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                                  nullptr, nullptr, &startup, &info);
#else
    std::vector<char> line(commandLine, commandLine + strlen(commandLine) + 1);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    BOOL started = CreateProcessA(application, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                                  nullptr, nullptr, &startup, &info);
#endif
    if (!started) {
        // The code is read at once. After the message has been built it is set again, so a caller
        // that reads GetLastError still finds the start's own error.
        DWORD code = GetLastError();
        fail(err, errSize, "cannot start %s: %s (system error %lu)", application, qz_error_text(code).c_str(),
             static_cast<unsigned long>(code));
        SetLastError(code);
        return false;
    }
    // Only the process handle is kept; qzhost_process_close releases it later.
    if (info.hThread != nullptr)
        CloseHandle(info.hThread);
    process->handle = info.hProcess;
    process->pid = info.dwProcessId;
    return true;
}

// False on a null process or handle, on a timeout, or on a failed wait; a timeout of 0 only polls.
// When the exit code can't be read, the caller gets 0xFFFFFFFF.
bool qzhost_process_wait(qzhost_process* process, uint32_t timeoutMs, uint32_t* exitCode)
{
    if (process == nullptr || process->handle == nullptr ||
        WaitForSingleObject(process->handle, timeoutMs) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    if (!GetExitCodeProcess(process->handle, &code))
        code = 0xFFFFFFFFu;
    if (exitCode != nullptr)
        *exitCode = code;
    return true;
}

// The process ends with exit code 99, and the wait lasts at most KILL_WAIT_MS. The handle stays
// open until qzhost_process_close.
void qzhost_process_kill(qzhost_process* process)
{
    if (process == nullptr || process->handle == nullptr)
        return;
    TerminateProcess(process->handle, 99);
    WaitForSingleObject(process->handle, KILL_WAIT_MS);
}

// The handle is reset to null, so a second close, wait or kill finds nothing to act on.
void qzhost_process_close(qzhost_process* process)
{
    if (process == nullptr)
        return;
    if (process->handle != nullptr)
        CloseHandle(process->handle);
    process->handle = nullptr;
}
