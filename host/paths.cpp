// Paths in and out of the library: UTF-8 everywhere, and on Windows turned
// into what each consumer reads (the wide calls, the player's ANSI block).
#include "session.h"

#include "failure.h"
#include "host_files.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// `wide` in the ANSI code page, false when a character has no exact
// counterpart there (no best-fit look-alike is taken).
static bool to_ansi(const std::wstring& wide, std::string* ansi)
{
    BOOL lost = FALSE;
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
// the player reads the block in (where the code page can't hold the name,
// the file's short name).
bool qz_block_path(const char* path, std::string* out, char* err, size_t errSize)
{
#ifdef _WIN32
    std::wstring wide = qz_widen(path);
    if (wide.empty())
        return fail(err, errSize, "not a UTF-8 path: %s", path);
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    n = n == 0 ? 0 : GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size())
        return fail(err, errSize, "cannot make the path absolute: %s", path);
    full.resize(n);
    if (to_ansi(full, out))
        return true;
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
    if (path[0] == '/') {
        *out = path;
        return true;
    }
    std::vector<char> cwd(4096);
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE)
            return fail(err, errSize, "cannot make the path absolute (no current directory): %s", path);
        cwd.resize(cwd.size() * 2);
    }
    *out = cwd.data();
    if (out->empty() || out->back() != '/')
        *out += '/';
    *out += path;
    return true;
#endif
}

static bool copy_out(const std::string& path, char* buffer, size_t size, char* err, size_t errSize)
{
    if (buffer == nullptr || path.size() >= size)
        return fail(err, errSize, "the path does not fit a buffer of %lu bytes: %s", static_cast<unsigned long>(size),
                    path.c_str());
    memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

bool qzhost_self_path(char* buffer, size_t size, char* err, size_t errSize)
{
    std::string self = qz_running_program();
    if (self.empty())
        return fail(err, errSize, "cannot find the running program's path");
    return copy_out(self, buffer, size, err, errSize);
}

static std::string folder_of(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

static bool is_program(const std::string& path)
{
#ifdef _WIN32
    DWORD attributes = GetFileAttributesW(qz_widen(path.c_str()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    return access(path.c_str(), X_OK) == 0;
#endif
}

// Where the library itself sits: the player installed with it is found
// from there, wherever the package was unpacked.
static std::string library_folder()
{
#ifdef _WIN32
    return folder_of(qz_module_of(reinterpret_cast<const void*>(&library_folder)));
#else
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&library_folder), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    return folder_of(info.dli_fname) + QZ_BIN_FROM_LIB + "/";
#endif
}

bool qzhost_default_player(char* buffer, size_t size, char* err, size_t errSize)
{
#ifdef _WIN32
    static const char PLAYER[] = "qzmusic.exe";
#else
    static const char PLAYER[] = "qzmusic";
#endif
    std::vector<std::string> places;
    std::string self = qz_running_program();
    if (!self.empty())
        places.push_back(folder_of(self) + PLAYER);
    std::string library = library_folder();
    if (!library.empty())
        places.push_back(library + PLAYER);
#ifndef _WIN32
    places.push_back(std::string(QZ_INSTALL_BINDIR) + "/" + PLAYER);
#endif
    for (const std::string& place : places)
        if (is_program(place))
            return copy_out(place, buffer, size, err, errSize);
    std::string tried;
    for (const std::string& place : places)
        tried += (tried.empty() ? "" : ", ") + place;
    return fail(err, errSize, "no player found (looked for %s)", tried.c_str());
}
