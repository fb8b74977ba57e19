// Files are opened for reading only, and only when they are regular files: a
// device, a directory or a FIFO named by a play command fails at once instead
// of blocking or feeding the loader endless data. A '\' in a path is kept as
// it is, since it is a legal character of a Linux file name.
#include "fault.h"
#include "handle.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

struct qz_file {
    qz_object base;
    int fd;
};

static void destroy_file(qz_object* object)
{
    qz_file* file = reinterpret_cast<qz_file*>(object);
    close(file->fd);
    delete file;
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE)
{
    if (path == nullptr || access != GENERIC_READ || disposition != OPEN_EXISTING ||
        qz_fault_hit(QZ_FAULT_CREATE_FILE))
        return INVALID_HANDLE_VALUE;
    // O_NONBLOCK lets the open of a FIFO return at once; fstat then refuses it.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    struct stat status;
    qz_file* file = nullptr;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && fcntl(fd, F_SETFL, 0) == 0)
        file = new (std::nothrow) qz_file;
    if (file == nullptr) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    qz_object_init(&file->base, QZ_KIND_FILE, destroy_file, nullptr);
    file->fd = fd;
    return qz_handle_register(&file->base);
}

static int file_fd(qz_object* object)
{
    return reinterpret_cast<qz_file*>(object)->fd;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh)
{
    qz_object* object = qz_handle_acquire(handle, QZ_KIND_FILE);
    if (object == nullptr)
        return INVALID_FILE_SIZE;
    struct stat status;
    int result = fstat(file_fd(object), &status);
    qz_object_release(object);
    if (result != 0)
        return INVALID_FILE_SIZE;
    uint64_t size = static_cast<uint64_t>(status.st_size);
    if (sizeHigh != nullptr)
        *sizeHigh = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    if (bytesRead != nullptr)
        *bytesRead = 0;
    if (overlapped != nullptr || (buffer == nullptr && bytesToRead != 0))
        return FALSE;
    qz_object* object = qz_handle_acquire(handle, QZ_KIND_FILE);
    if (object == nullptr)
        return FALSE;
    if (bytesToRead != 0 && qz_fault_hit(QZ_FAULT_READ_FILE))
        bytesToRead--;
    int fd = file_fd(object);
    char* at = static_cast<char*>(buffer);
    DWORD done = 0;
    BOOL ok = TRUE;
    // read() may return less than asked, and at most about 2 GiB at once.
    while (done < bytesToRead) {
        ssize_t got = read(fd, at + done, bytesToRead - done);
        if (got > 0) {
            done += static_cast<DWORD>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            ok = FALSE;
            break;
        }
    }
    qz_object_release(object);
    if (bytesRead != nullptr)
        *bytesRead = done;
    return ok;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method)
{
    if (method != FILE_BEGIN)
        return INVALID_SET_FILE_POINTER;
    int64_t offset = distanceHigh != nullptr
                         ? static_cast<int64_t>(static_cast<uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32 |
                                                static_cast<DWORD>(distance))
                         : distance;
    if (offset < 0)
        return INVALID_SET_FILE_POINTER;
    qz_object* object = qz_handle_acquire(handle, QZ_KIND_FILE);
    if (object == nullptr)
        return INVALID_SET_FILE_POINTER;
    off_t at = lseek(file_fd(object), static_cast<off_t>(offset), SEEK_SET);
    qz_object_release(object);
    if (at < 0)
        return INVALID_SET_FILE_POINTER;
    if (distanceHigh != nullptr)
        *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(at) >> 32);
    return static_cast<DWORD>(at);
}
