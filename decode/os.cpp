/*
 * Implements the platform calls the decoder makes, with the same behaviour on either build: the
 * Windows branch converts each UTF-8 path to UTF-16 through widen and uses the wide Win32 and C
 * runtime calls, and turns names and arguments coming back into UTF-8 through narrow; the other
 * branch passes paths straight to POSIX and Linux calls. Files are created exclusively, flushed to
 * disk and then renamed over their target, in that order.
 */
#include "os.h"

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#include <shellapi.h>
#else
#include <cerrno>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

// The first call, with length -1, asks for the size including the terminator; the second fills it,
// and the terminator is then cut off: "abc" gives n = 4, resized to 3. A failed conversion gives
// an empty string.
static std::wstring widen(const std::string& utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

static std::string narrow(const wchar_t* wide)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], n, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(n - 1));
    return utf8;
}

std::vector<std::string> qzd_arguments(int, char**)
{
    std::vector<std::string> args;
    int n = 0;
    // argc and argv are ignored here; the arguments are split again from the UTF-16 command line,
    // so non-ANSI characters survive.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 0; wide != nullptr && i < n; i++)
        args.push_back(narrow(wide[i]));
    LocalFree(wide);
    return args;
}

FILE* qzd_open_read(const std::string& path)
{
    return _wfopen(widen(path).c_str(), L"rb");
}

int64_t qzd_seek(FILE* file, int64_t offset, int whence)
{
    return _fseeki64(file, offset, whence) == 0 ? _ftelli64(file) : -1;
}

FILE* qzd_create(const std::string& path)
{
    // The "x" mode makes the open fail when the file already exists, as O_EXCL does on the other
    // build.
    return _wfopen(widen(path).c_str(), L"wbx");
}

// Nothing to start on Windows; qzd_flush does all the waiting.
void qzd_write_behind(FILE*)
{
}

bool qzd_flush(FILE* file)
{
    // fflush must come first, to move the stdio buffer into the OS before FlushFileBuffers pushes
    // the OS's copy to disk.
    return fflush(file) == 0 &&
           FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != 0;
}

bool qzd_rename_over(const std::string& from, const std::string& to)
{
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool qzd_remove(const std::string& path)
{
    return DeleteFileW(widen(path).c_str()) != 0;
}

static int64_t unix_seconds(FILETIME t)
{
    uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    // FILETIME counts 100 ns ticks since 1601; dividing by 10^7 gives seconds, and 11644473600 is
    // the number of seconds from 1601 to 1970. A value of 116444736000000000 ticks gives 0.
    return static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
}

std::vector<QzdEntry> qzd_list(const std::string& dir)
{
    std::vector<QzdEntry> entries;
    WIN32_FIND_DATAW data;
    // A folder that can't be opened yields an empty list. Subfolders, including "." and "..", are
    // skipped below.
    HANDLE find = FindFirstFileW(widen(dir + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return entries;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        entries.push_back({narrow(data.cFileName), size, unix_seconds(data.ftLastWriteTime)});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

int64_t qzd_now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return unix_seconds(now);
}

uint32_t qzd_pid()
{
    return GetCurrentProcessId();
}

bool qzd_process_runs(uint32_t pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    // A zero-timeout wait returns WAIT_TIMEOUT only while the process has not ended.
    bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

#else

std::vector<std::string> qzd_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

FILE* qzd_open_read(const std::string& path)
{
    return fopen(path.c_str(), "rbe");
}

int64_t qzd_seek(FILE* file, int64_t offset, int whence)
{
    return fseeko64(file, static_cast<off64_t>(offset), whence) == 0 ? static_cast<int64_t>(ftello64(file)) : -1;
}

FILE* qzd_create(const std::string& path)
{
    // O_EXCL fails with EEXIST if the name is taken; O_CLOEXEC keeps the descriptor from being
    // inherited.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "wb");
    // When fdopen fails, the descriptor is closed here, since no FILE owns it.
    if (file == nullptr)
        close(fd);
    return file;
}

void qzd_write_behind(FILE* file)
{
    // The stdio buffer is flushed first, or the writeback would miss it. Offsets 0, 0 cover the
    // whole file, and SYNC_FILE_RANGE_WRITE starts the writeback without waiting for it.
    if (fflush(file) == 0)
        sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool qzd_flush(FILE* file)
{
    return fflush(file) == 0 && fsync(fileno(file)) == 0;
}

bool qzd_rename_over(const std::string& from, const std::string& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

bool qzd_remove(const std::string& path)
{
    return unlink(path.c_str()) == 0;
}

std::vector<QzdEntry> qzd_list(const std::string& dir)
{
    std::vector<QzdEntry> entries;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return entries;
    while (dirent* e = readdir(d)) {
        struct stat st;
        // With AT_SYMLINK_NOFOLLOW a link is judged as itself, not as its target, so links are
        // skipped along with directories.
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        entries.push_back({e->d_name, static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)});
    }
    closedir(d);
    return entries;
}

int64_t qzd_now()
{
    return static_cast<int64_t>(time(nullptr));
}

uint32_t qzd_pid()
{
    return static_cast<uint32_t>(getpid());
}

bool qzd_process_runs(uint32_t pid)
{
    // Signal 0 only tests whether the process exists; EPERM means it exists under another user. A
    // pid of 0 is refused, because kill would address the process group.
    return pid != 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

#endif
