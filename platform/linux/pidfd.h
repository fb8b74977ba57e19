// Process file descriptors through the system calls themselves, which older
// C libraries do not wrap.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// The descriptor is close-on-exec; -1 when `pid` names no process.
inline int qz_pidfd_open(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

inline int qz_pidfd_send_signal(int pidfd, int signal)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The first version of the kernel's record for PIDFD_GET_INFO, which the C
// library's headers may not carry yet: the wait status of a process that
// has been reaped, whoever reaped it (Linux 6.15 and later).
struct qz_pidfd_info {
    uint64_t mask;
    uint64_t cgroupid;
    uint32_t ids[11];  // pid, tgid, ppid and the credentials
    int32_t exitCode;  // a wait status, as waitpid gives it
};
static_assert(sizeof(qz_pidfd_info) == 64, "the first version of the record is 64 bytes");
#define QZ_PIDFD_INFO_EXIT (1ull << 3)
#define QZ_PIDFD_GET_INFO _IOWR(0xFF, 11, qz_pidfd_info)

enum QzPidfdExit {
    QZ_PIDFD_EXIT_KNOWN,    // `status` holds it
    QZ_PIDFD_EXIT_NOT_YET,  // it runs, or is not reaped yet
    QZ_PIDFD_EXIT_UNKNOWN,  // the kernel keeps no exit information (before 6.15)
};

// The wait status of the reaped process of `pidfd`.
inline QzPidfdExit qz_pidfd_exit_status(int pidfd, int* status)
{
    qz_pidfd_info info = {};
    info.mask = QZ_PIDFD_INFO_EXIT;
    if (ioctl(pidfd, QZ_PIDFD_GET_INFO, &info) != 0)
        return errno == ENOTTY || errno == EINVAL ? QZ_PIDFD_EXIT_UNKNOWN : QZ_PIDFD_EXIT_NOT_YET;
    if (!(info.mask & QZ_PIDFD_INFO_EXIT))
        return QZ_PIDFD_EXIT_NOT_YET;
    *status = info.exitCode;
    return QZ_PIDFD_EXIT_KNOWN;
}
