/*
 * Provides the host's file helpers twice, over the Windows wide-character calls and over POSIX,
 * chosen at compile time. On Windows each UTF-8 path is widened before use and names from the
 * system are narrowed back. qz_open_source checks what kind of file the path names before opening
 * it, so it can give a short reason. The cache helpers find, create, size, touch and remove files.
 * qz_touch and qz_remove_file report nothing, and qz_file_size reports failure as 0.
 */
#include "host_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

std::wstring qz_widen(const char* utf8)
{
    // The first call asks for the length including the terminator. MB_ERR_INVALID_CHARS makes
    // malformed UTF-8 fail with 0, which gives an empty string.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &wide[0], n);
    // Drops the terminator counted in n: "abc" gives n = 4 and a three-character string.
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

std::string qz_narrow(const wchar_t* wide)
{
    // Measures with the terminator first, then converts and trims it, as qz_widen does.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], n, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(n - 1));
    return utf8;
}

std::string qz_module_of(const void* address)
{
    HMODULE module = nullptr;
    // A null address skips the lookup and leaves the module null, which makes GetModuleFileNameW
    // name the program. The unchanged reference count leaves nothing to release.
    if (address != nullptr &&
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return std::string();
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::string();
        // A result equal to the buffer size means the name was cut short, so the buffer doubles
        // from MAX_PATH until the name fits.
        if (n < buffer.size()) {
            buffer.resize(n);
            return qz_narrow(buffer.c_str());
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string qz_running_program()
{
    return qz_module_of(nullptr);
}

FILE* qz_open_source(const char* path, std::string* why)
{
    std::wstring wide = qz_widen(path);
    // A path that does not widen goes through the same branch as a missing file.
    DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        *why = error == ERROR_ACCESS_DENIED ? "permission denied" : "no such file";
        return nullptr;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *why = "is a directory";
        return nullptr;
    }
    FILE* file = _wfopen(wide.c_str(), L"rb");
    if (file == nullptr)
        *why = errno == EACCES ? "permission denied" : std::string("cannot open it: ") + strerror(errno);
    return file;
}

bool qz_cache_folder(std::string* folder, std::string* why)
{
    // LOCALAPPDATA is the only source; there is no fallback.
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || local[0] == L'\0') {
        *why = "no cache folder for decoded music: LOCALAPPDATA is not set";
        return false;
    }
    *folder = qz_narrow(local) + "\\qzmusic";
    return true;
}

bool qz_make_folders(const std::string& folder, std::string* why)
{
    std::wstring wide = qz_widen(folder.c_str());
    // The search starts at index 3, past a drive root such as "C:\", and creates each parent in
    // turn; their failures are ignored because the final call decides the result.
    for (size_t at = wide.find_first_of(L"\\/", 3); at != std::wstring::npos; at = wide.find_first_of(L"\\/", at + 1))
        CreateDirectoryW(wide.substr(0, at).c_str(), nullptr);
    // A folder that already exists counts as success.
    if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *why = "cannot create the cache folder " + folder + " (system error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

bool qz_is_file(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(qz_widen(path.c_str()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void qz_touch(const std::string& path)
{
    // Opened only to write attributes and shared in every mode, so it succeeds while others hold
    // the file open. A missing file is left alone.
    HANDLE file = CreateFileW(qz_widen(path.c_str()).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Only the last-write time changes; the null creation and access times stay as they are.
    SetFileTime(file, nullptr, nullptr, &now);
    CloseHandle(file);
}

void qz_remove_file(const std::string& path)
{
    DeleteFileW(qz_widen(path.c_str()).c_str());
}

uint64_t qz_file_size(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(qz_widen(path.c_str()).c_str(), GetFileExInfoStandard, &data))
        return 0;
    // A failed query gives 0, the same as an empty file.
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

char qz_separator()
{
    return '\\';
}

#else

std::string qz_running_program()
{
    std::vector<char> buffer(4096);
    // readlink does not terminate the result. A length that fills the buffer may be cut short, so
    // an empty string is returned instead of a partial path.
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return std::string();
    return std::string(buffer.data(), static_cast<size_t>(n));
}

FILE* qz_open_source(const char* path, std::string* why)
{
    struct stat status;
    if (stat(path, &status) != 0) {
        // ENOTDIR covers a path whose earlier part is a file, so it also reads as missing.
        if (errno == ENOENT || errno == ENOTDIR)
            *why = "no such file";
        else
            *why = errno == EACCES ? "permission denied" : std::string("cannot open it: ") + strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(status.st_mode)) {
        *why = "is a directory";
        return nullptr;
    }
    // Anything that is neither a directory nor a regular file, such as a FIFO or a device, is
    // refused.
    if (!S_ISREG(status.st_mode)) {
        *why = "not a regular file";
        return nullptr;
    }
    // Close-on-exec keeps this descriptor out of processes the host starts, such as the decoder.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    FILE* file = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (file == nullptr) {
        *why = errno == EACCES ? "permission denied" : std::string("cannot open it: ") + strerror(errno);
        // When fdopen fails, the descriptor is closed here so it does not leak.
        if (fd >= 0)
            close(fd);
    }
    return file;
}

bool qz_cache_folder(std::string* folder, std::string* why)
{
    const char* xdg = getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is invalid and to be ignored.
    if (xdg != nullptr && xdg[0] == '/') {
        *folder = std::string(xdg) + "/qzmusic";
        return true;
    }
    const char* home = getenv("HOME");
    // An unset or relative HOME falls back to the password entry's home folder, which must be
    // absolute.
    if (home == nullptr || home[0] != '/') {
        struct passwd entry;
        struct passwd* found = nullptr;
        char buffer[4096];
        if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/')
            home = found->pw_dir;
        else {
            *why = "no cache folder for decoded music: neither XDG_CACHE_HOME nor HOME is set";
            return false;
        }
    }
    *folder = std::string(home) + "/.cache/qzmusic";
    return true;
}

bool qz_make_folders(const std::string& folder, std::string* why)
{
    // The search starts at 1, past the root slash. "/home/u/.cache/qzmusic" creates /home, /home/u
    // and /home/u/.cache, ignoring their errors; the last mkdir decides, and EEXIST counts as
    // success.
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        mkdir(folder.substr(0, at).c_str(), 0755);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        *why = "cannot create the cache folder " + folder + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool qz_is_file(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void qz_touch(const std::string& path)
{
    // Null times set both the access and modification times to now; errors are ignored.
    utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
}

void qz_remove_file(const std::string& path)
{
    unlink(path.c_str());
}

uint64_t qz_file_size(const std::string& path)
{
    struct stat status;
    // A failed stat gives 0, the same as an empty file.
    return stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

char qz_separator()
{
    return '/';
}

#endif
